#pragma once
// The archive's copies on Google Drive: a root folder "zelvo quantorium" with one folder per day,
// files under their local names and the measurement comment as the Drive description. Lists all
// archive files, uploads one file in a multipart request streamed from disk, and downloads one
// file streamed into a temporary file beside its target, which is renamed into place only when
// no file is there (an archive file is never replaced).
//
//   auto drive = std::make_shared<GoogleDrive>(login, apiRoot, clock);
//   co_await drive->upload(path, comment, [](double fraction) { ... });
//   co_await drive->downloadFile(name, id, target, progress);
//
// Drive entries and account data are logged at debug level only.
//
// Thread contract: the UI event loop; the download's flush and rename run in a worker.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "google_drive/google_sign_in.h"
#include "archive_catalog/ulmerax_file.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "foundation/stream.h"

namespace quantorium {

struct CloudFailure {
  enum class Kind { auth, other };
  Kind kind = Kind::other;
  std::string message;
  static CloudFailure auth() { return {Kind::auth, "Authentication failed"}; }
  static CloudFailure other() { return {Kind::other, "Something went wrong"}; }
  // A download whose target exists already.
  static CloudFailure targetExists() { return {Kind::other, "The file exists already"}; }
  std::string toString() const { return message; }
  bool operator==(const CloudFailure&) const = default;
};

// Where a finished download was put.
struct DownloadedDriveFile {
  std::string filename;  // the Drive name
  std::filesystem::path path;
  bool operator==(const DownloadedDriveFile&) const = default;
};

using DriveProgressSink = std::function<void(double fraction)>;

// The day folder of an archive file name: its date as yyyy-MM-dd.
std::string subFolderNameFrom(const std::string& fileName);

// A text inside a Drive query's single quotes: ' and \ escaped.
std::string driveQueryQuoted(const std::string& text);

// One running upload of a local file, watched by everyone who asked for it: its fractions, then
// its outcome (a listener that comes late gets the latest of each at once).
struct DriveUploadRun {
  ValueStreamController<double> progress;
  ValueStreamController<Result<CloudFailure, bool>> outcome;
};

class GoogleDrive : public std::enable_shared_from_this<GoogleDrive> {
 public:
  static constexpr const char* kRootFolderName = "zelvo quantorium";
  static constexpr Duration kFolderLockWait = std::chrono::seconds(20);
  // The most of a download held in memory before it is written.
  static constexpr std::int64_t kDownloadBufferBytes = std::int64_t{4} << 20;

  // apiRoot: Google's API root ("https://www.googleapis.com/"), Drive lives under "drive/v3/".
  GoogleDrive(std::shared_ptr<GoogleLogIn> login, std::string apiRoot, Clock& clock = Clock::system());
  ~GoogleDrive();

  // Every archive file on Drive, not trashed; on success also published on files().
  QCoro::Task<Result<CloudFailure, std::vector<CloudUlmeraxFile>>> getAllFiles();
  QCoro::Task<Result<CloudFailure, bool>> uploadFile(std::filesystem::path file, std::string name, std::string folder,
                                                     DriveProgressSink progress, std::string description);
  // The file under its own name into the folder of its date.
  QCoro::Task<Result<CloudFailure, bool>> upload(std::filesystem::path file, std::string description,
                                                 DriveProgressSink progress);
  // May open the browser consent when no one is signed in; its failure leaves as an exception.
  QCoro::Task<Result<CloudFailure, bool>> downloadFile(std::string name, std::string id, std::filesystem::path target,
                                                       DriveProgressSink progress);

  // The archive file under its own name into the folder of its date, its comment as the
  // description; while one upload of the same file runs, that one is handed out instead of a
  // second. A comment that cannot be read fails the upload: its error text is never the
  // description.
  std::shared_ptr<DriveUploadRun> shareUpload(const LocalUlmeraxFile& file);
  // The file's upload started through shareUpload that still runs, if any.
  std::shared_ptr<DriveUploadRun> runningUpload(const std::string& path) const;

  Stream<std::vector<CloudUlmeraxFile>> files() const { return _files.stream(); }
  Stream<std::string> uploadedFileStream() const { return _uploaded.stream(); }
  Stream<DownloadedDriveFile> downloadedFileStream() const { return _downloaded.stream(); }
  // The running uploads' progress sinks by file name; a new listener gets the current map.
  Stream<std::map<std::string, DriveProgressSink>> uploadProgressControllers() const { return _progress.stream(); }

 private:
  class FolderLock;
  QCoro::Task<Result<CloudFailure, std::shared_ptr<GoogleAuthDesktopClient>>> driveClient(bool onlySilent);
  QCoro::Task<Result<CloudFailure, std::string>> rootSubFolderId(std::shared_ptr<GoogleAuthDesktopClient> client,
                                                                 std::string folder);
  void setProgress(const std::string& name, std::optional<DriveProgressSink> sink);
  QCoro::Task<> runSharedUpload(LocalUlmeraxFile file, std::shared_ptr<DriveUploadRun> run);

  std::shared_ptr<GoogleLogIn> _login;
  std::string _apiRoot;
  Clock* _clock;
  std::unique_ptr<FolderLock> _lock;
  StreamController<std::vector<CloudUlmeraxFile>> _files;
  StreamController<std::string> _uploaded;
  StreamController<DownloadedDriveFile> _downloaded;
  ValueStreamController<std::map<std::string, DriveProgressSink>> _progress{{}};
  std::map<std::string, std::shared_ptr<DriveUploadRun>> _runs;  // by local path, while they run
};

}  // namespace quantorium
