#include "chart_views/after_frame_queue.h"

#include <QPointer>
#include <QTimer>

namespace quantorium {

void AfterFrameQueue::post(std::function<void()> callback) {
  _pending.push_back(std::move(callback));
  if (_armed) return;
  _armed = true;
  QTimer::singleShot(0, _context.get(), [this] { run(); });
}

void AfterFrameQueue::postAfterTwo(std::function<void()> callback) {
  post([this, callback = std::move(callback)]() mutable { post(std::move(callback)); });
}

void AfterFrameQueue::run() {
  _armed = false;
  auto batch = std::move(_pending);
  _pending.clear();
  // A callback may destroy the queue's owner; the context pointer tells whether it still lives.
  QPointer<QObject> alive(_context.get());
  for (auto& callback : batch) {
    callback();
    if (!alive) return;
  }
}

}  // namespace quantorium
