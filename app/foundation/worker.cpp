#include "foundation/worker.h"

#include <QString>

#include <cstdio>
#include <vector>

#include "foundation/stranded_workers.h"

namespace quantorium {

namespace detail {

// Threads left running by their WorkerThread. Each is freed once it has ended: at the next
// hand-over, on running(), and at the owner's end after a bounded wait (one still running then is
// left to the process's end rather than destroyed while it runs).
class StrandedThreads {
 public:
  struct Entry {
    std::unique_ptr<QThread> thread;
    QObject* context;
  };

  void add(Entry entry) {
    std::unique_lock lock(_mutex);
    if (_ended) {
      lock.unlock();
      lastWait(std::move(entry));
      return;
    }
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

  // The owner's end; a thread handed over later gets the same last wait at once.
  void end() {
    std::lock_guard lock(_mutex);
    _ended = true;
    for (auto& entry : _entries) lastWait(std::move(entry));
    _entries.clear();
  }

 private:
  static constexpr std::chrono::milliseconds kExitWait{5000};

  static void lastWait(Entry entry) {
    if (entry.thread->wait(QDeadlineTimer(kExitWait.count()))) {
      delete entry.context;
      entry.thread.reset();
      return;
    }
    std::fprintf(stderr, "worker %s still running at exit; left to the process's end\n",
                 entry.thread->objectName().toLocal8Bit().constData());
    (void)entry.thread.release();
  }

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
  bool _ended = false;
};

}  // namespace detail

namespace {

// The owner in effect on this thread, not owned: the StrandedWorkers made last here, or the one of
// the worker running this thread.
std::weak_ptr<detail::StrandedThreads>& strandedInEffect() {
  thread_local std::weak_ptr<detail::StrandedThreads> current;
  return current;
}

}  // namespace

StrandedWorkers::StrandedWorkers()
    : _threads(std::make_shared<detail::StrandedThreads>()), _former(std::exchange(strandedInEffect(), _threads)) {}

StrandedWorkers::~StrandedWorkers() {
  _threads->end();
  strandedInEffect() = _former;
}

int StrandedWorkers::running() const { return _threads->running(); }

bool waitForStrandedWorkers(StrandedWorkers& workers, std::chrono::milliseconds timeout) {
  return workers._threads->waitAll(timeout);
}

std::shared_ptr<StrandedWorkers> makeStrandedWorkers() { return std::make_shared<StrandedWorkers>(); }

WorkerThread::WorkerThread(std::string name)
    : _name(std::move(name)), _stranded(strandedInEffect().lock()), _thread(std::make_unique<QThread>()) {
  _thread->setObjectName(QString::fromStdString(_name));
  _context = new QObject();
  _context->moveToThread(_thread.get());
  _thread->start();
  // First on the loop: the workers made on this one hand their threads to the same owner.
  if (_stranded) {
    QMetaObject::invokeMethod(
        _context, [owner = std::weak_ptr(_stranded)] { strandedInEffect() = owner; }, Qt::QueuedConnection);
  }
}

WorkerThread::~WorkerThread() {
  cancel();
  if (stop(kDestructionGrace)) return;
  // The work ignores its cancellation for now: it keeps its thread, which quits once it returns.
  handOver();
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
  handOver();
}

void WorkerThread::handOver() {
  QObject* context = nullptr;
  {
    std::lock_guard lock(_gate->mutex);
    context = std::exchange(_context, nullptr);
  }
  if (_stranded) {
    _stranded->add(detail::StrandedThreads::Entry{std::move(_thread), context});
    return;
  }
  // Made where no owner was in effect (the fuzz replay, a developer tool): nobody could wait for
  // the thread at exit, so the caller waits for it here rather than leaving it to a thread of its own.
  _thread->wait();
  delete context;
  _thread.reset();
}

bool WorkerThread::isRunning() const { return _thread && _thread->isRunning(); }

}  // namespace quantorium
