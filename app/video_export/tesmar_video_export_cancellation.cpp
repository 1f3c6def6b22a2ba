/*
 * Whichever of cancel() and sessionStarted() comes second finds both the request and the session
 * id recorded and goes on to the single send; callers arriving while it runs queue as waiters, and
 * later ones return at once.
 */
#include "video_export/tesmar_video_export_cancellation.h"

#include "foundation/detached_task.h"

namespace quantorium {

std::shared_ptr<TesmarVideoExportCancellation> TesmarVideoExportCancellation::create(CancelSession cancelSession) {
  return std::shared_ptr<TesmarVideoExportCancellation>(new TesmarVideoExportCancellation(std::move(cancelSession)));
}

QCoro::Task<> TesmarVideoExportCancellation::cancel() {
  auto self = shared_from_this();
  _requested = true;
  co_await cancelStartedSession();
}

QCoro::Task<> TesmarVideoExportCancellation::sessionStarted(int sessionId) {
  auto self = shared_from_this();
  _sessionId = sessionId;
  if (_requested) co_await cancelStartedSession();
}

QCoro::Task<> TesmarVideoExportCancellation::cancelStartedSession() {
  auto self = shared_from_this();
  if (!_sessionId || _finished) co_return;
  Completer<bool> mine;
  // Queued before the send starts: a cancel function that ends without suspending releases the
  // waiters inside runDetached, and a later entry would wait forever.
  _waiters.push_back(mine);
  if (!_sent) {
    _sent = true;
    runDetached(send(*_sessionId));
  }
  (void)co_await mine.outcome();
}

// The cancel function is expected to report its own failures; whatever it ends with, the waiters
// are released.
QCoro::Task<> TesmarVideoExportCancellation::send(int sessionId) {
  auto self = shared_from_this();
  std::exception_ptr error;
  try {
    co_await _cancelSession(sessionId);
  } catch (...) {
    error = std::current_exception();
  }
  // Set before the release, so code resumed by a waiter cannot queue again.
  _finished = true;
  auto waiters = std::move(_waiters);
  _waiters.clear();
  for (auto& waiter : waiters) waiter.complete(true);
  if (error) std::rethrow_exception(error);
}

}  // namespace quantorium
