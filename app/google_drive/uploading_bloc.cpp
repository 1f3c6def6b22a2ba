/*
 * Turns one file's Drive upload run into button states. The constructor and startUpload both hand
 * a run to follow, which subscribes to its progress and outcome streams; the outcome ends the
 * progress subscription and settles the state as done or failure.
 */
#include "google_drive/uploading_bloc.h"

#include "foundation/named_loggers.h"

namespace quantorium {

std::string toString(const UploadingState& state) {
  switch (state.kind) {
    case UploadingState::Kind::ready: return "UploadReady()";
    case UploadingState::Kind::inProgress: return "UploadInProgress(" + std::to_string(state.progress) + ")";
    case UploadingState::Kind::done: return "UploadDone()";
    case UploadingState::Kind::failure:
      return "UploadFailure(" + (state.failure ? state.failure->message : std::string()) + ")";
  }
  return "UploadReady()";
}

UploadingBloc::UploadingBloc(std::shared_ptr<GoogleDrive> drive, LocalUlmeraxFile file)
    : Cubit(UploadingState{}), _drive(std::move(drive)), _file(std::move(file)) {
  if (_drive) {
    if (auto running = _drive->runningUpload(_file.path())) follow(running);
  }
}

UploadingBloc::~UploadingBloc() { close(); }

void UploadingBloc::startUpload() {
  // Only inProgress blocks a start, so a failed or finished upload can be started again; a closed
  // bloc or a null drive makes this a no-op.
  if (!_drive || isClosed() || state().kind == UploadingState::Kind::inProgress) return;
  follow(_drive->shareUpload(_file));
}

void UploadingBloc::follow(const std::shared_ptr<DriveUploadRun>& run) {
  // The subscriptions to an earlier run end first, so that this state follows one run at a time.
  _progress.cancel();
  _outcome.cancel();
  _run = run;
  // A joined run may be well under way: its latest fraction, say 0.4, is shown at once, or 0.0
  // when it has none yet.
  emit(UploadingState{UploadingState::Kind::inProgress, run->progress.value().value_or(0.0), std::nullopt});
  _progress = run->progress.stream().listen([this](double fraction) {
    if (state().kind == UploadingState::Kind::done) {
      archiveLog()->debug("Ignoring progress update after done.");
      return;
    }
    if (state().kind == UploadingState::Kind::inProgress) emit(UploadingState{UploadingState::Kind::inProgress, fraction, std::nullopt});
  });
  _outcome = run->outcome.stream().listen([this](const Result<CloudFailure, bool>& outcome) {
    _progress.cancel();
    _run.reset();
    if (outcome.isSuccess()) emit(UploadingState{UploadingState::Kind::done, 1.0, std::nullopt});
    else emit(UploadingState{UploadingState::Kind::failure, 0, outcome.failure().value_or(CloudFailure::other())});
  });
}

void UploadingBloc::close() {
  if (isClosed()) return;
  _progress.cancel();
  _outcome.cancel();
  Cubit::close();
}

}  // namespace quantorium
