// The program: hosts the application in its top-level window.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "foundation/named_loggers.h"

extern "C" const char* quantoriumAppVersion();

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zelvo Quantorium");
  QApplication::setApplicationVersion(quantoriumAppVersion());

  QMainWindow window;
  window.setWindowTitle("Zelvo Quantorium");
  window.setMinimumSize(1100, 720);
  window.resize(1280, 800);
  auto* label = new QLabel(QString("Zelvo Quantorium %1").arg(quantoriumAppVersion()));
  label->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(label);
  window.show();

  quantorium::zelvoLog()->info("Zelvo Quantorium started");
  return QApplication::exec();
}
