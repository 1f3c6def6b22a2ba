#pragma once
// The per-controller serial queue of the platform layer: each action starts when the previous one
// has ended, successfully or not, and answers its own value or error. It is the foundation's
// AsyncQueue (never cleared here, so every job runs).

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <utility>

#include "camera/oculane/camera_platform.h"
#include "foundation/async_queue.h"

namespace quantorium::oculane {

template <class R>
QCoro::Task<R> runSerialized(AsyncQueue& queue, std::function<QCoro::Task<R>()> action) {
  auto result = co_await queue.add<R>(std::move(action));
  if (!result) throw CameraPlatformError("camera queue was cleared");
  co_return std::move(*result);
}

// Disposes the camera; true for the queue, which carries values.
inline QCoro::Task<bool> disposeReturningTrue(std::shared_ptr<InitializedCamera> camera) {
  co_await camera->dispose();
  co_return true;
}

}  // namespace quantorium::oculane
