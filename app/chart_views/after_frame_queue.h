#pragma once
// Callbacks to run after the current turn of the UI event loop (the widgets have no frame
// scheduler; one turn stands for one frame). They run in the order they were registered; one
// registered while the queue runs waits for the next turn. Destroying the queue drops what is
// pending, so a callback never outlives the element that owns the queue.

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace quantorium {

class AfterFrameQueue {
 public:
  AfterFrameQueue() = default;
  AfterFrameQueue(const AfterFrameQueue&) = delete;
  AfterFrameQueue& operator=(const AfterFrameQueue&) = delete;

  void post(std::function<void()> callback);
  // After the second turn: a callback that posts the callback.
  void postAfterTwo(std::function<void()> callback);
  bool isPending() const { return !_pending.empty(); }

 private:
  void run();

  std::vector<std::function<void()>> _pending;
  bool _armed = false;
  std::unique_ptr<QObject> _context = std::make_unique<QObject>();
};

}  // namespace quantorium
