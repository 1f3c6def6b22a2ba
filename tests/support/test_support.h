#pragma once
// Helpers shared by the test executables.

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <utility>

namespace quantorium::testing {

// Runs the event loop until the task completes and returns its value (rethrows its exception).
template <class T>
T runTask(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

inline void runTask(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }

// Delivers everything already posted to this thread's event loop.
inline void drainEvents() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace quantorium::testing
