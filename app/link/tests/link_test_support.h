/*
 * Runs the device emulator as a child process and lets a test wait for coroutines and sockets by
 * processing Qt events itself. A started task puts its result into a shared slot, and the waiting
 * helpers pump the event loop until that slot fills or a real-time limit passes. The emulator
 * prints its ports and then READY, so a test checks the ready flag before it connects. Connected
 * sockets and the reported UDP port then go into a dispatcher through which commands reach the
 * emulator.
 */
#pragma once
// The device emulator as a child process, and helpers to drive coroutines against it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/clock.h"
#include "link/command_dispatcher.h"
#include "test_support.h"

namespace quantorium {
// Stays in the namespace of Result, because GoogleTest finds PrintTo by argument-dependent lookup.
template <class F, class T>
void PrintTo(const Result<F, T>& result, std::ostream* out) {
  *out << result.toString();
}
}  // namespace quantorium

namespace quantorium::testing {

// Processes events for real time until the condition holds or the limit passes.
inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    // The condition is tested before the time, so one that already holds returns true without
    // processing an event, even with a zero limit.
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(200);
  }
  return true;
}

// The condition never holds, so the loop runs to its limit and the false result is dropped.
inline void pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

// A task's value, once it is there; the task runs on while the test advances clocks.
template <class T>
class Pending {
 public:
  // A QCoro task starts at once, so a task that never suspends is done when this constructor
  // returns.
  explicit Pending(QCoro::Task<T> task) : _value(std::make_shared<std::optional<T>>()) {
    _runner = std::make_unique<QCoro::Task<>>(store(std::move(task), _value));
  }
  bool done() const { return _value->has_value(); }
  // Call it only after done() is true; the optional is dereferenced unchecked.
  const T& value() const { return **_value; }
  bool waitDone(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return pumpUntil([this] { return done(); }, limit);
  }

 private:
  // Static, with the slot held by value in the coroutine frame, so the task can still write its
  // result after the Pending is gone.
  static QCoro::Task<> store(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) { *out = co_await std::move(task); }
  std::shared_ptr<std::optional<T>> _value;
  std::unique_ptr<QCoro::Task<>> _runner;
};

// Runs the event loop until the task completes; unlike QCoro::waitFor it needs no default
// constructor of T (a Result has none).
template <class T>
T await(QCoro::Task<T> task) {
  Pending<T> pending(std::move(task));
  pending.waitDone(std::chrono::seconds(30));
  // Throws rather than read an empty optional.
  if (!pending.done()) throw std::runtime_error("task did not complete within 30 s");
  return pending.value();
}

class EmulatorProcess {
 public:
  explicit EmulatorProcess(const std::vector<std::string>& arguments = {}) {
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    _process.setProgram(TESMAR_EMULATOR_PATH);
    _process.setArguments(args);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start();
    if (!_process.waitForStarted(5000)) return;
    // One read can bring several lines, so buffered lines are tested too. The 5 s apply to each
    // wait, and when one runs out without READY, ready stays false.
    while (_process.waitForReadyRead(5000) || _process.canReadLine()) {
      while (_process.canReadLine()) {
        const QString line = QString::fromUtf8(_process.readLine()).trimmed();
        if (line.startsWith("TCP ")) tcpPort = static_cast<quint16>(line.mid(4).toUInt());
        if (line.startsWith("UDP ")) udpPort = static_cast<quint16>(line.mid(4).toUInt());
        if (line == "READY") {
          ready = true;
          return;
        }
      }
    }
  }
  // The end of its standard input asks the emulator to finish; it is killed if it still runs after
  // 2 s.
  ~EmulatorProcess() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(2000)) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }
  // Lines the emulator printed after READY.
  QString readOutput() { return QString::fromUtf8(_process.readAllStandardOutput()); }

  bool ready = false;
  quint16 tcpPort = 0;
  quint16 udpPort = 0;

 private:
  QProcess _process;
};

inline std::unique_ptr<QTcpSocket> connectTo(quint16 port) {
  auto socket = std::make_unique<QTcpSocket>();
  socket->connectToHost(QHostAddress::LocalHost, port);
  if (!socket->waitForConnected(5000)) return nullptr;
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  return socket;
}

inline std::unique_ptr<QUdpSocket> boundUdpSocket() {
  // Port 0 lets the system pick a free port, so tests do not collide.
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(QHostAddress::LocalHost, 0)) return nullptr;
  return socket;
}

// A dispatcher connected to a running emulator.
inline std::shared_ptr<CommandDispatcher> dispatcherFor(const EmulatorProcess& emulator, Clock& clock = Clock::system()) {
  auto tcp = connectTo(emulator.tcpPort);
  auto udp = boundUdpSocket();
  // Either socket may have failed, so callers must check for null.
  if (!tcp || !udp) return nullptr;
  auto dispatcher = CommandDispatcher::create("127.0.0.1", std::move(tcp), std::move(udp), clock);
  dispatcher->setDeviceInterfacePort(emulator.udpPort);
  return dispatcher;
}

}  // namespace quantorium::testing
