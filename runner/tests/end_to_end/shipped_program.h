#pragma once
// The program as it ships, started in this process the way main() starts it: its names, the
// bridge, the window with its plug-ins and the application inside it, waited for until the window
// is on the display.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "application_start.h"
#include "dde_bridge.h"
#include "shell/main_page.h"
#include "test_support.h"
#include "velgar_window.h"

namespace quantorium::testing::e2e {

class ShippedProgram {
 public:
  ShippedProgram() {
    QCoreApplication::setApplicationName("zelvo_quantorium");
    QCoreApplication::setOrganizationName("zelvo");
    QCoreApplication::setApplicationVersion("0.0.0");
  }
  ~ShippedProgram() {
    if (_started) {
      application.shutDown();
      testing::drainEvents();
    }
  }
  ShippedProgram(const ShippedProgram&) = delete;
  ShippedProgram& operator=(const ShippedProgram&) = delete;

  // Call under ASSERT_NO_FATAL_FAILURE; afterwards `page` is the main page on the display.
  void start() {
    ASSERT_TRUE(window.create(bridge, &ddeServer, channels));
    testing::runTask(application.start(&window, {}));
    _started = true;
    ASSERT_FALSE(application.error().has_value()) << *application.error();
    page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
  }

  GlobalDependencyInjection& root() { return *application.root(); }

  MethodChannelRegistry channels;
  DdeBridge bridge{channels};
  DdeServer ddeServer;
  VelgarWindow window;
  RunningApplication application{channels};
  MainPage* page = nullptr;

 private:
  bool _started = false;
};

}  // namespace quantorium::testing::e2e
