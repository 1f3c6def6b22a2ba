#include "foundation/worker.h"

#include <QString>

#include <cstdio>
#include <vector>

#include "foundation/stranded_workers.h"

namespace quantorium {

namespace {

// Threads left running by their WorkerThread. Each is freed once it has ended: at the next
// hand-over, on strandedWorkers(), and at process exit after a bounded wait (one still running
// then is left to the process's end rather than destroyed while it runs).
class StrandedWorkers {
 public:
  struct Entry {
    std::unique_ptr<QThread> thread;
    QObject* context;
  };

  ~StrandedWorkers() {
    std::lock_guard lock(_mutex);
    for (auto& entry : _entries) {
      if (entry.thread->wait(QDeadlineTimer(kExitWait.count()))) {
        delete entry.context;
        entry.thread.reset();
      } else {
        std::fprintf(stderr, "worker %s still running at exit; left to the process's end\n",
                     entry.thread->objectName().toLocal8Bit().constData());
        (void)entry.thread.release();
      }
    }
  }

  void add(Entry entry) {
    std::lock_guard lock(_mutex);
    sweep();
    _entries.push_back(std::move(entry));
  }

  int running() {
    std::lock_guard lock(_mutex);
    sweep();
    return static_cast<int>(_entries.size());
  }

  bool waitAll(std::chrono::milliseconds timeout) {
    std::lock_guard lock(_mutex);
    const QDeadlineTimer deadline(timeout.count());
    for (auto& entry : _entries) entry.thread->wait(deadline);
    sweep();
    return _entries.empty();
  }

 private:
  static constexpr std::chrono::milliseconds kExitWait{5000};

  void sweep() {
    std::erase_if(_entries, [](Entry& entry) {
      if (!entry.thread->isFinished()) return false;
      entry.thread->wait();
      delete entry.context;
      return true;
    });
  }

  std::mutex _mutex;
  std::vector<Entry> _entries;
};

StrandedWorkers& strandedList() {
  static StrandedWorkers list;
  return list;
}

}  // namespace

WorkerThread::WorkerThread(std::string name) : _name(std::move(name)), _thread(std::make_unique<QThread>()) {
  strandedList();  // constructed first, so it outlives every worker
  _thread->setObjectName(QString::fromStdString(_name));
  _context = new QObject();
  _context->moveToThread(_thread.get());
  _thread->start();
}

WorkerThread::~WorkerThread() {
  cancel();
  if (stop(kDestructionGrace)) return;
  // The work ignores its cancellation for now: it keeps its thread, which quits once it returns.
  QObject* context = nullptr;
  {
    std::lock_guard lock(_gate->mutex);
    context = std::exchange(_context, nullptr);
  }
  strandedList().add({std::move(_thread), context});
}

void WorkerThread::post(std::function<void()> work) {
  std::lock_guard lock(_gate->mutex);
  if (!_context || _gate->closed) return;  // stopped: nothing runs any more
  QMetaObject::invokeMethod(_context, std::move(work), Qt::QueuedConnection);
}

void WorkerThread::requestQuit() {
  std::lock_guard lock(_gate->mutex);
  if (_quitRequested || !_context) return;
  _quitRequested = true;
  // Quit behind the work already posted, so nothing queued before stop() is lost.
  // The gate closes on the loop itself, before it quits: a post racing the thread's end would
  // otherwise wake an event dispatcher that the ending thread is deleting.
  QThread* thread = _thread.get();
  QMetaObject::invokeMethod(
      _context,
      [thread, gate = _gate] {
        {
          std::lock_guard lock(gate->mutex);
          gate->closed = true;
        }
        thread->quit();
      },
      Qt::QueuedConnection);
}

bool WorkerThread::stop(std::chrono::milliseconds timeout) {
  if (!_thread) return true;
  if (_thread->isRunning()) {
    requestQuit();
    if (!_thread->wait(QDeadlineTimer(timeout.count()))) return false;
  }
  // The thread has ended: its context can go from here, with anything still posted to it.
  QObject* context = nullptr;
  {
    std::lock_guard lock(_gate->mutex);
    context = std::exchange(_context, nullptr);
  }
  delete context;
  _thread.reset();
  return true;
}

void WorkerThread::finishInBackground() {
  if (!_thread) return;
  requestQuit();
  QObject* context = nullptr;
  {
    std::lock_guard lock(_gate->mutex);
    context = std::exchange(_context, nullptr);
  }
  strandedList().add({std::move(_thread), context});
}

bool WorkerThread::isRunning() const { return _thread && _thread->isRunning(); }

int WorkerThread::strandedWorkers() { return strandedList().running(); }

bool waitForStrandedWorkers(std::chrono::milliseconds timeout) { return strandedList().waitAll(timeout); }

}  // namespace quantorium
