#pragma once
// What the end-to-end cases share: finding the widgets a user sees, waiting for a condition,
// clicking as a user does, and screenshots of the whole X display.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>

#include "device_config/device_information.h"
#include "hub/device_connection_bloc.h"
#include "shell/global_dependency_injection.h"
#include "test_support.h"
#include "test_tools.h"

namespace quantorium::testing::e2e {

using namespace std::chrono_literals;

template <class W>
W* shown(QWidget* root) {
  if (!root) return nullptr;
  for (auto* w : root->findChildren<QWidget*>()) {
    if (auto* match = dynamic_cast<W*>(w); match && w->isVisibleTo(root)) return match;
  }
  return nullptr;
}

template <class W = QWidget>
W* shownNamed(QWidget* root, const char* name) {
  if (!root) return nullptr;
  for (auto* w : root->findChildren<W*>(name)) {
    if (w->isVisibleTo(root)) return w;
  }
  return nullptr;
}

inline bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
  return quantorium::testing::pumpUntil(done, limit);
}

// Runs what is pending (layouts, deferred builds, zero timers) and paints every window at once, so
// the X server holds the finished picture before anyone reads it.
inline void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  for (auto* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) w->repaint();
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The whole X display, as the user sees it. The event loop runs on while xwd reads the display: a
// blocked loop would starve a running measurement of its timer ticks.
inline void screenshot(const std::string& step) {
  const char* folder = std::getenv("QUANTORIUM_E2E_SHOTS");
  if (!folder) return;
  std::filesystem::create_directories(folder);
  settle();
  QProcess shot;
  shot.start("sh", {"-c", QString("xwd -root -silent | convert xwd:- 'png:%1/%2.png'").arg(folder, QString::fromStdString(step))});
  EXPECT_TRUE(pump([&] { return shot.state() == QProcess::NotRunning; }, 60s)) << step;
  EXPECT_EQ(shot.exitCode(), 0) << step << ": " << shot.readAllStandardError().toStdString();
}

inline void click(QAbstractButton* button, std::source_location where = std::source_location::current()) {
  ASSERT_NE(button, nullptr) << "at line " << where.line();
  ASSERT_TRUE(pump([&] { return button->isVisible() && button->isEnabled() && !button->rect().isEmpty(); }))
      << button->objectName().toStdString() << " at line " << where.line();
  QTest::mouseClick(button, Qt::LeftButton);
}

inline QDialog* openDialog(const char* name) {
  for (auto* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == name) return d;
  }
  return nullptr;
}

// Port 80 is one for the whole machine: test runs of other checkouts take turns at it through a
// lock file instead of failing when they meet.
class MachineWidePortLock {
 public:
  MachineWidePortLock() : _fd(::open("/tmp/quantorium-e2e-port-80.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (_fd >= 0) (void)::flock(_fd, LOCK_EX);
  }
  ~MachineWidePortLock() {
    if (_fd >= 0) ::close(_fd);
  }
  MachineWidePortLock(const MachineWidePortLock&) = delete;
  MachineWidePortLock& operator=(const MachineWidePortLock&) = delete;

 private:
  int _fd;
};

// The emulator's web side (the discovery probe and the SD card's files) on the standard HTTP
// port the program probes.
class CardServer {
 public:
  explicit CardServer(const std::filesystem::path& card) {
    _process.setProgram(quantorium::testing::testToolPath(TESMAR_SD_CARD_PATH));
    _process.setArguments({"--sd-card", QString::fromStdString(card.string()), "--http-port", "80"});
    _process.start();
    if (!_process.waitForStarted(5000)) return;
    while (!ready && _process.waitForReadyRead(5000)) {
      while (_process.canReadLine()) ready = ready || _process.readLine().trimmed() == "READY";
    }
  }
  ~CardServer() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(2000)) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }
  bool ready = false;

 private:
  MachineWidePortLock _port;  // held from before the start until the process has ended
  QProcess _process;
};

// Presses Connect on the devices tab's first shown card until `count` devices are connected, then
// waits until each has its configuration (the one on its card). `content` shows the devices tab.
inline void connectMatsUntilConfigured(const std::function<QWidget*()>& content, GlobalDependencyInjection& root,
                                       std::size_t count) {
  auto devices = root.read<DeviceConnectionBloc>();
  for (std::size_t connected = 1; connected <= count; ++connected) {
    QAbstractButton* connect = nullptr;
    ASSERT_TRUE(pump([&] { return (connect = shownNamed<QAbstractButton>(content(), "connectButton")) != nullptr; }));
    click(connect);
    ASSERT_TRUE(pump([&] { return devices->state().connectedDevices().size() == connected; }));
  }
  auto information = root.read<DeviceInformationCubit>();
  ASSERT_TRUE(pump([&] {
    for (const auto& device : devices->state().connectedDevices()) {
      const auto entry = information->state().active(device->id());
      if (!entry || !entry->configuration()) return false;
    }
    return true;
  }, 120s));
}

// The visible page of type Page with this object name, if the window shows one.
template <class Page>
Page* shownPage(const char* objectName) {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* page = dynamic_cast<Page*>(widget);
    if (page && page->objectName() == objectName && page->isVisible()) return page;
  }
  return nullptr;
}

}  // namespace quantorium::testing::e2e
