// The program: one instance per user. A later start hands its measurement files to the running
// one and ends; the first opens the bridge channel, shows the main window and runs the
// application in it until the window closes.

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include <cstdlib>

#include "application_start.h"
#include "dde_bridge.h"
#include "foundation/named_loggers.h"
#include "single_instance.h"
#include "velgar_window.h"

extern "C" const char* quantoriumAppVersion();

namespace {

QPalette darkPalette() {
  QPalette palette;
  const QColor window(0x1a, 0x1c, 0x1e), base(0x22, 0x25, 0x28), text(0xe2, 0xe2, 0xe6), accent(0x7c, 0xb8, 0xff);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, base);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::black);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x84, 0x8a));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x84, 0x8a));
  return palette;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("zelvo_quantorium");
  QApplication::setOrganizationName("zelvo");
  QApplication::setApplicationVersion(quantoriumAppVersion());
  using namespace quantorium;
  const std::vector<std::string> arguments(argv + 1, argv + argc);

  SingleInstanceLock instance;
  if (instance.outcome() == SingleInstanceLock::Outcome::second) {
    NoFileHandOver sender;
    handOverToRunningInstance(arguments, sender);
    zelvoLog()->info("Another instance is running; handed over to it");
    return 0;
  }
  if (!std::getenv("QUANTORIUM_CAMERA_CAPTURE_CPU")) ::setenv("QUANTORIUM_CAMERA_CAPTURE_CPU", "1", 0);
  // File associations and the DDE, copy-data and hand-over receivers have no counterpart here.

  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setPalette(darkPalette());
  DdeBridge bridge;
  DdeServer server;
  VelgarWindow window;
  if (!window.create(bridge, &server, MethodChannelRegistry::instance())) {
    instance.release();
    return 1;
  }
  QApplication::setQuitOnLastWindowClosed(true);

  RunningApplication application;
  auto starting = application.start(&window, arguments);
  const int code = QApplication::exec();
  application.shutDown();
  instance.release();
  return code;
}
