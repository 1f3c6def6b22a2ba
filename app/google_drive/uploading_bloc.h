#pragma once
// The state of one preview's Drive upload button: ready, the running upload's fraction, done, or
// the failure. Every button of one file watches the same upload: a button made or pressed while
// the file uploads joins that upload and ends with its outcome.
//
// Thread contract: the UI event loop.
#include <memory>
#include <optional>
#include <string>

#include "google_drive/google_drive.h"
#include "archive_catalog/ulmerax_file.h"
#include "foundation/state_holder.h"

namespace quantorium {

struct UploadingState {
  enum class Kind { ready, inProgress, done, failure };
  Kind kind = Kind::ready;
  double progress = 0;  // 0-1, while in progress
  std::optional<CloudFailure> failure;
  bool operator==(const UploadingState&) const = default;
};
std::string toString(const UploadingState& state);

class UploadingBloc final : public Cubit<UploadingState> {
 public:
  // Joins the file's running upload, if there is one.
  UploadingBloc(std::shared_ptr<GoogleDrive> drive, LocalUlmeraxFile file);
  ~UploadingBloc() override;

  const LocalUlmeraxFile& file() const { return _file; }
  std::string subpath() const { return subFolderNameFrom(_file.filename()); }
  // Starts the upload, or joins the one of the same file that runs; nothing while this one runs.
  void startUpload();
  void close() override;

 private:
  void follow(const std::shared_ptr<DriveUploadRun>& run);

  std::shared_ptr<GoogleDrive> _drive;
  LocalUlmeraxFile _file;
  std::shared_ptr<DriveUploadRun> _run;
  Subscription _progress;
  Subscription _outcome;
};

}  // namespace quantorium
