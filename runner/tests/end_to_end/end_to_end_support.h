#pragma once
// What the end-to-end cases share: finding the widgets a user sees, waiting for a condition,
// clicking as a user does, and screenshots of the whole X display.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// Port 80 is one per network, not per machine: a run in a network of its own (end_to_end_test.sh
// gives root one) meets nobody there, so the lock file is named by the network. Runs that share
// a network take turns through it instead of failing when they meet. The turn is awaited with the
// event loop running, so the program under test goes on serving its devices and windows.
class PortLock {
 public:
  explicit PortLock(std::chrono::seconds limit = 15min) {
    struct stat network {};
    const std::string id = ::stat("/proc/self/ns/net", &network) == 0 ? std::to_string(network.st_ino) : "unknown";
    path = "/tmp/quantorium-e2e-port-80.net-" + id + ".lock";
    _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Without the file nobody can be asked: the port itself says whether it is free.
    ourTurn = _fd < 0 || ::flock(_fd, LOCK_EX | LOCK_NB) == 0;
    if (ourTurn) return;
    std::fprintf(stderr, "port 80 of this network is taken by another run (%s): waiting for its turn\n", path.c_str());
    ourTurn = pump([&] { return ::flock(_fd, LOCK_EX | LOCK_NB) == 0; }, limit);
  }
  ~PortLock() {
    if (_fd >= 0) ::close(_fd);
  }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  std::string path;
  bool ourTurn = false;

 private:
  int _fd = -1;
};

// Why this process cannot take a loopback port, or empty when it can: a bind tried and let go.
// Outside a network of its own another program may hold the port, which is no fault of ours.
inline std::string loopbackPortUnavailable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const int error = errno;
  ::close(fd);
  if (bound) return {};
  const std::string which = "port " + std::to_string(port);
  if (error == EACCES) return which + " needs root (end_to_end_test.sh then gives the run a network of its own)";
  if (error == EADDRINUSE) {
    return which + " is held by another program in this network (as root end_to_end_test.sh gives the run one of its own)";
  }
  return {};
}

// The emulator's web side (the discovery probe and the SD card's files) on the standard HTTP
// port the program probes.
class CardServer {
 public:
  explicit CardServer(const std::filesystem::path& card) {
    if (!_port.ourTurn) {
      ADD_FAILURE() << "port 80 of this network stayed taken by another run (" << _port.path << ")";
      return;
    }
    unavailable = loopbackPortUnavailable(80);
    if (!unavailable.empty()) return;
    _process.setProgram(quantorium::testing::testToolPath(TESMAR_SD_CARD_PATH));
    _process.setArguments({"--sd-card", QString::fromStdString(card.string()), "--http-port", "80"});
    _process.start();
    // The tool starts slowly on a busy machine; the program's loop runs meanwhile.
    pump([&] {
      while (_process.canReadLine()) ready = ready || _process.readLine().trimmed() == "READY";
      return ready || _process.state() == QProcess::NotRunning;
    }, 60s);
  }
  ~CardServer() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(2000)) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }
  bool ready = false;
  std::string unavailable;  // why the port could not be tried, when that is no fault of the program

 private:
  PortLock _port;  // held from before the start until the process has ended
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
