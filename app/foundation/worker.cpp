#include "foundation/worker.h"

#include <QString>

namespace quantorium {

WorkerThread::WorkerThread(std::string name) : _name(std::move(name)), _thread(std::make_unique<QThread>()) {
  _thread->setObjectName(QString::fromStdString(_name));
  _context = new QObject();
  _context->moveToThread(_thread.get());
  _thread->start();
}

WorkerThread::~WorkerThread() {
  cancel();
  stop();
}

void WorkerThread::post(std::function<void()> work) {
  if (!_context) return;  // stopped: nothing runs any more
  QMetaObject::invokeMethod(_context, std::move(work), Qt::QueuedConnection);
}

bool WorkerThread::stop(std::chrono::milliseconds timeout) {
  if (!_thread) return true;
  if (_thread->isRunning()) {
    // Quit behind the work already posted, so nothing queued before stop() is lost.
    QThread* thread = _thread.get();
    QMetaObject::invokeMethod(_context, [thread] { thread->quit(); }, Qt::QueuedConnection);
    if (!_thread->wait(QDeadlineTimer(timeout.count()))) return false;
  }
  // The thread has ended: its context can go from here, with anything still posted to it.
  delete _context;
  _context = nullptr;
  _thread.reset();
  return true;
}

bool WorkerThread::isRunning() const { return _thread && _thread->isRunning(); }

}  // namespace quantorium
