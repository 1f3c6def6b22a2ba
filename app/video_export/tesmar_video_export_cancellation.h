#pragma once
// Makes sure the encoder session of one export is cancelled exactly once, whether the user cancels
// before or after the session has started: a cancel before the start is only recorded, and the
// start report then cancels the session at once; every later caller awaits the same cancellation.
//
// Thread contract: the UI loop.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/completer.h"

namespace quantorium {

class TesmarVideoExportCancellation : public std::enable_shared_from_this<TesmarVideoExportCancellation> {
 public:
  using CancelSession = std::function<QCoro::Task<>(int sessionId)>;

  static std::shared_ptr<TesmarVideoExportCancellation> create(CancelSession cancelSession);

  QCoro::Task<> cancel();
  QCoro::Task<> sessionStarted(int sessionId);

  bool requested() const { return _requested; }
  std::optional<int> sessionId() const { return _sessionId; }

 private:
  explicit TesmarVideoExportCancellation(CancelSession cancelSession) : _cancelSession(std::move(cancelSession)) {}
  QCoro::Task<> cancelStartedSession();
  QCoro::Task<> send(int sessionId);

  CancelSession _cancelSession;
  bool _requested = false;
  std::optional<int> _sessionId;
  bool _sent = false;
  bool _finished = false;
  std::vector<Completer<bool>> _waiters;  // every caller waiting for the one cancellation
};

}  // namespace quantorium
