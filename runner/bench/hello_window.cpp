// The start-up benchmark's reference: a plain Qt window with one label, shown maximised as the
// program's first start shows its window, ending after its first paint as the program does.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "first_paint_probe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new QLabel("Hello", &window));
  window.showMaximized();
  quantorium::FirstPaintProbe probe([] { QApplication::exit(0); });
  if (quantorium::firstPaintProbeRequested()) probe.watch(window);
  return QApplication::exec();
}
