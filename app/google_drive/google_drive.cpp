/*
 * Lists, uploads and downloads files in Google Drive over its REST interface. Public calls first
 * obtain a client through driveClient, then send authorized requests: DriveApi handles the small
 * JSON calls, while file contents are streamed separately. An upload finds or creates a root
 * folder and a subfolder under a lock before it sends the content; a download writes a temporary
 * file on its own worker and moves it to the target only once its length has been checked. Results
 * are published through the object's streams, and the coroutines keep the object alive through
 * shared_from_this.
 */
#include "google_drive/google_drive.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <atomic>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>

#include "archive_catalog/archive_file_names.h"
#include "google_drive/google_drive_upload.h"
#include "core/atomic_file.h"
#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

constexpr const char* kFolderMimeType = "application/vnd.google-apps.folder";
constexpr const char* kFileMimeType = "application/octet-stream";
constexpr const char* kListingQuery = "mimeType = 'application/octet-stream' or mimeType = 'text/plain' and trashed=false";
// Drive returns just the fields named here, so nextPageToken has to be among them for getAllFiles
// to reach the second page.
constexpr const char* kListingFields = "nextPageToken, files(id, name, description, trashed)";
// A listing that keeps answering new pages beyond this is refused rather than followed for ever.
constexpr int kMaxListingPages = 10'000;

// The name is escaped because it stands between single quotes in the query; an apostrophe in it
// would otherwise end the string early.
std::string folderQueryWithName(const std::string& name) {
  return std::string("mimeType = '") + kFolderMimeType + "' and trashed=false and name = '" + driveQueryQuoted(name) + "'";
}

std::string subFolderQueryWithName(const std::string& name, const std::string& parentId) {
  return folderQueryWithName(name) + " and '" + driveQueryQuoted(parentId) + "' in parents";
}

// Gives none for a value that is not an object, a missing key or a value of another type, so
// callers need no checks of their own. The contains test must precede the lookup: operator[] on a
// const JSON object has no defined result for a missing key.
std::optional<std::string> stringField(const nlohmann::json& json, const char* key) {
  if (!json.is_object() || !json.contains(key) || !json[key].is_string()) return std::nullopt;
  return json[key].get<std::string>();
}

std::string debugTextOf(const nlohmann::json& file) {
  // Dumps the raw JSON, so a field of the wrong type shows as it came: an id sent as the number 7
  // prints 7, a string prints with its quotes.
  const auto field = [&](const char* key) { return file.contains(key) ? file[key].dump() : std::string("null"); };
  return "File(id: " + field("id") + ", name: " + field("name") + ", desc: " + field("description") +
         ", mimeType: " + field("mimeType") + ", trashed: " + field("trashed") + ", size: " + field("size") + ")";
}

// The Drive calls: every failure becomes a text, logged with the call's own message.
class DriveApi {
 public:
  DriveApi(std::shared_ptr<GoogleAuthDesktopClient> client, std::string apiRoot)
      : _client(std::move(client)), _root(std::move(apiRoot)) {}

  // The path carries no leading slash, because the root ends in one; the GoogleDrive constructor
  // sees to that.
  QUrl url(const std::string& path, const QUrlQuery& query = {}) const {
    QUrl address(QString::fromStdString(_root + path));
    address.setQuery(query);
    return address;
  }

  QCoro::Task<Result<std::string, nlohmann::json>> list(std::string query, std::optional<std::string> fields,
                                                        std::optional<std::string> pageToken) {
    QUrlQuery parameters;
    parameters.addQueryItem("q", QString::fromStdString(query));
    if (fields) parameters.addQueryItem("fields", QString::fromStdString(*fields));
    if (pageToken) parameters.addQueryItem("pageToken", QString::fromStdString(*pageToken));
    // fields and pageToken are left out when absent; the first page is asked for without a token.
    co_return logged("Failed to list files ", co_await json(url("drive/v3/files", parameters), std::nullopt));
  }

  QCoro::Task<Result<std::string, nlohmann::json>> getFields(std::string id, std::string fields) {
    QUrlQuery parameters;
    parameters.addQueryItem("fields", QString::fromStdString(fields));
    co_return logged("Failed to get file ", co_await json(url("drive/v3/files/" + encoded(id), parameters), std::nullopt));
  }

  QCoro::Task<Result<std::string, nlohmann::json>> createFolder(nlohmann::json metadata) {
    co_return logged("Failed to create file ", co_await json(url("drive/v3/files"), metadata.dump()));
  }

  GoogleAuthDesktopClient& client() { return *_client; }
  const std::shared_ptr<GoogleAuthDesktopClient>& clientPointer() const { return _client; }

  // Keeps an id within one path segment: "a/b" becomes "a%2Fb" and cannot add a level to the
  // address.
  static std::string encoded(const std::string& id) {
    return QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString();
  }

  // The failure text of an answer that is not a 2xx.
  static std::optional<std::string> refusalOf(const Result<GoogleHttpError, GoogleHttpAnswer>& answer) {
    if (answer.isFailure()) return answer.failure().value().message;
    const int status = answer.value().status;
    // An HTTP error can arrive as a completed answer, so the status is tested apart from the
    // transport failure: 204 passes, 404 gives "status 404".
    if (status < 200 || status > 299) return "status " + std::to_string(status);
    return std::nullopt;
  }

 private:
  static Result<std::string, nlohmann::json> logged(const char* what, Result<std::string, nlohmann::json> result) {
    if (result.isFailure()) archiveLog()->error(what + result.failure().value_or("unknown"));
    return result;
  }

  // The body selects the method: with one the request is a POST, without one a GET. Authorization,
  // transport, status and parsing are checked in that order, and the first to fail supplies the
  // text.
  QCoro::Task<Result<std::string, nlohmann::json>> json(QUrl address, std::optional<std::string> body) {
    auto client = _client;
    QNetworkRequest plain(address);
    if (body) plain.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=UTF-8");
    auto request = co_await client->authorize(plain);
    if (request.isFailure()) co_return Failure(request.failure().value().message);
    auto* reply = body ? client->network().post(request.value(), QByteArray::fromStdString(*body))
                       : client->network().get(request.value());
    auto answer = co_await googleAnswerOf(reply);
    if (auto refusal = refusalOf(answer)) co_return Failure(*refusal);
    // With exceptions turned off, malformed text yields a discarded value. That is not an object
    // either, so the next check covers both cases.
    auto parsed = nlohmann::json::parse(answer.value().body.toStdString(), nullptr, false);
    if (!parsed.is_object()) co_return Failure(std::string("the answer is not a JSON object"));
    co_return Success(std::move(parsed));
  }

  std::shared_ptr<GoogleAuthDesktopClient> _client;
  std::string _root;
};

}  // namespace

// The date is taken from the file name and not from the file system, so a measurement and an
// export whose names carry the same date go to the same subfolder.
std::string subFolderNameFrom(const std::string& fileName) {
  return archive::createSubFolderNameFrom(archive::dateFromFilename(fileName));
}

std::string driveQueryQuoted(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size());
  for (const char c : text) {
    // Both characters get a backslash: it's becomes it\'s. The backslash itself needs one too, or
    // a name ending in it would escape the closing quote of the query.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// Mutual exclusion on the event loop with a limit on the wait: a release hands the lock to the
// longest waiter whose wait has not ended.
class GoogleDrive::FolderLock {
 public:
  // Returns true when the caller now holds the lock and must release it once, false when the wait
  // ran out and it must not.
  QCoro::Task<bool> acquire(Clock& clock, Duration limit) {
    if (!_held) {
      _held = true;
      co_return true;
    }
    Completer<bool> turn;
    _waiters.push_back(turn);
    auto granted = co_await withTimeout(clock, limit, turn);
    co_return granted.has_value();
  }
  void release() {
    // Waiters already done are dropped on the way. When one is granted, _held stays true, so the
    // lock passes over directly and no newcomer can take it in between; it becomes free only when
    // nobody is left waiting.
    while (!_waiters.empty()) {
      auto next = _waiters.front();
      _waiters.pop_front();
      if (!next.isDone()) {
        next.complete(true);
        return;
      }
    }
    _held = false;
  }

 private:
  bool _held = false;
  std::deque<Completer<bool>> _waiters;
};

GoogleDrive::GoogleDrive(std::shared_ptr<GoogleLogIn> login, std::string apiRoot, Clock& clock)
    : _login(std::move(login)), _apiRoot(std::move(apiRoot)), _clock(&clock), _lock(std::make_unique<FolderLock>()) {
  // Paths are appended to the root as plain text, so it must end in a slash; an empty root becomes
  // "/".
  if (_apiRoot.empty() || _apiRoot.back() != '/') _apiRoot += '/';
}

// Defined here because the unique_ptr to FolderLock needs the complete class to delete it.
GoogleDrive::~GoogleDrive() = default;

// Publishes a changed copy of the whole map. A sink adds or replaces the entry, none removes it.
// Entries are keyed by file name, so two uploads of the same name share one entry.
void GoogleDrive::setProgress(const std::string& name, std::optional<DriveProgressSink> sink) {
  auto map = _progress.value().value_or(std::map<std::string, DriveProgressSink>{});
  if (sink) map[name] = std::move(*sink);
  else map.erase(name);
  _progress.add(map);
}

// Tries the cheapest way first: the client already held, then a silent login, and only with
// onlySilent false the interactive login. The client is read again after each login, since its
// presence, not the login's result, decides. Listing and uploading pass true and fail with an auth
// failure instead of asking the user; downloading passes false.
QCoro::Task<Result<CloudFailure, std::shared_ptr<GoogleAuthDesktopClient>>> GoogleDrive::driveClient(bool onlySilent) {
  auto self = shared_from_this();
  if (_login->isAuthorized()) archiveLog()->info("GoogleDrive: already authorized");
  auto client = _login->client();
  if (client.isNone()) {
    co_await _login->silentLogin();
    client = _login->client();
  }
  if (client.isNone()) {
    if (onlySilent) {
      archiveLog()->warning("Failed to login silently, only silent? true");
      co_return Failure(CloudFailure::auth());
    }
    co_await _login->login();
    client = _login->client();
    if (client.isNone()) {
      archiveLog()->warning("Failed to login");
      co_return Failure(CloudFailure::auth());
    }
  }
  co_return Success(client.value());
}

QCoro::Task<Result<CloudFailure, std::vector<CloudUlmeraxFile>>> GoogleDrive::getAllFiles() {
  auto self = shared_from_this();
  archiveLog()->info("Getting all files from Google Drive");
  auto client = co_await driveClient(true);
  if (client.isFailure()) {
    archiveLog()->error("Failed to get all files " + client.failure().value().message);
    co_return Failure(client.failure().value());
  }
  DriveApi api(client.value(), _apiRoot);
  archiveLog()->debug(std::string("Listing all files with query ") + kListingQuery);
  std::vector<nlohmann::json> driveFiles;
  std::optional<std::string> pageToken;
  for (int page = 0;; ++page) {
    // Tested before the request, so page numbers 0 to 9999 are fetched and the listing is refused
    // when another page would follow.
    if (page == kMaxListingPages) {
      archiveLog()->error("Failed to get all files: the listing did not end");
      co_return Failure(CloudFailure::other());
    }
    auto listed = co_await api.list(kListingQuery, std::string(kListingFields), pageToken);
    if (listed.isFailure()) {
      archiveLog()->error("Failed to get all files " + listed.failure().value_or("unknown"));
      co_return Failure(CloudFailure::other());
    }
    const auto& json = listed.value();
    if (json.contains("files") && json["files"].is_array())
      for (const auto& file : json["files"]) driveFiles.push_back(file);
    // A missing or empty token marks the last page.
    pageToken = stringField(json, "nextPageToken");
    if (!pageToken || pageToken->empty()) break;
  }
  std::vector<CloudUlmeraxFile> entries;
  for (const auto& file : driveFiles) {
    // Trashed entries are dropped here too, whatever the query let through; an entry without a
    // boolean trashed field is kept.
    if (file.is_object() && file.contains("trashed") && file["trashed"].is_boolean() && file["trashed"].get<bool>()) continue;
    const auto id = stringField(file, "id");
    const auto name = stringField(file, "name");
    if (!id) {
      archiveLog()->debug("File with null id: " + debugTextOf(file));
      continue;
    }
    if (!name) {
      archiveLog()->debug("File with null name: " + debugTextOf(file));
      continue;
    }
    // Only the id and the name are required. A missing description is passed on as none.
    entries.push_back(CloudUlmeraxFile::from(stringField(file, "description"), *id, *name));
  }
  _files.add(entries);
  archiveLog()->info("Got " + std::to_string(entries.size()) + " files");
  co_return Success(std::move(entries));
}

// Returns the id of the subfolder, creating it and the root folder where they are missing. Lookup
// and creation happen under one lock, because Drive allows several folders of the same name: two
// uploads that both found the folder missing would each create one. A failure at any step, a
// timed-out lock included, is reported as an auth failure.
QCoro::Task<Result<CloudFailure, std::string>> GoogleDrive::rootSubFolderId(std::shared_ptr<GoogleAuthDesktopClient> client,
                                                                            std::string folder) {
  auto self = shared_from_this();
  const auto fail = [](const std::string& why) {
    archiveLog()->error("Failed to get root folder " + why);
    return Failure(CloudFailure::auth());
  };
  if (!co_await _lock->acquire(*_clock, kFolderLockWait)) co_return fail("the folder lock was not free within 20 s");
  // Built only after the lock was granted, so it releases exactly what was acquired on every way
  // out. It is destroyed before self, which keeps the lock's owner alive until then.
  struct Release {
    FolderLock* lock;
    ~Release() { lock->release(); }
  } release{_lock.get()};

  DriveApi api(std::move(client), _apiRoot);
  // A coroutine lambda reads its captures from the lambda object, so it has to be a named local
  // that outlives the awaits below; api is captured by reference on the same terms.
  const auto folderId = [&api](std::string name, std::string query,
                               std::optional<std::string> parent) -> QCoro::Task<Result<std::string, std::string>> {
    auto listed = co_await api.list(query, std::nullopt, std::nullopt);
    if (listed.isFailure()) co_return Failure(listed.failure().value_or("the folder lookup failed"));
    const auto& json = listed.value();
    if (!json.contains("files") || !json["files"].is_array()) {
      archiveLog()->error("Failed to list folders for query " + query);
      co_return Failure("no folder list for " + name);
    }
    nlohmann::json found;
    if (!json["files"].empty()) {
      // With several folders of that name the first one listed is used.
      found = json["files"].front();
    } else {
      nlohmann::json metadata{{"mimeType", kFolderMimeType}, {"name", name}};
      // Without a parent, as for the root folder, the field is left out; the subfolder gets a list
      // with the root's id as its one element.
      if (parent) metadata["parents"] = {*parent};
      auto created = co_await api.createFolder(metadata);
      if (created.isFailure()) co_return Failure(created.failure().value_or("the folder could not be created"));
      found = created.value();
    }
    const auto id = stringField(found, "id");
    if (!id) {
      archiveLog()->error("Folder id is null for folder " + name);
      co_return Failure("no folder id for " + name);
    }
    co_return Success(*id);
  };
  auto root = co_await folderId(kRootFolderName, folderQueryWithName(kRootFolderName), std::nullopt);
  if (root.isFailure()) co_return fail(root.failure().value_or("unknown"));
  auto day = co_await folderId(folder, subFolderQueryWithName(folder, root.value()), root.value());
  if (day.isFailure()) co_return fail(day.failure().value_or("unknown"));
  co_return Success(day.value());
}

std::shared_ptr<DriveUploadRun> GoogleDrive::runningUpload(const std::string& path) const {
  const auto found = _runs.find(path);
  return found == _runs.end() ? nullptr : found->second;
}

// Callers asking for the same path while an upload runs get the same run, and so one transfer with
// shared progress and outcome.
std::shared_ptr<DriveUploadRun> GoogleDrive::shareUpload(const LocalUlmeraxFile& file) {
  if (auto running = runningUpload(file.path())) return running;
  auto run = std::make_shared<DriveUploadRun>();
  // Entered before the task starts, because a QCoro task runs at once up to its first wait and
  // runSharedUpload removes the entry at its end. Entered afterwards, a run that finished
  // immediately would stay listed and be handed to later callers.
  _runs[file.path()] = run;
  runDetached(runSharedUpload(file, run));
  return run;
}

QCoro::Task<> GoogleDrive::runSharedUpload(LocalUlmeraxFile file, std::shared_ptr<DriveUploadRun> run) {
  auto self = shared_from_this();
  // Starts as a failure, so an unreadable comment or an exception still leaves an outcome to
  // publish.
  Result<CloudFailure, bool> outcome = Failure(CloudFailure::other());
  try {
    const auto comment = co_await file.readComment();
    if (comment.isFailure()) {
      archiveLog()->error("Not uploading " + file.filename() + ": its comment cannot be read: " +
                          comment.failure().value_or(""));
    } else {
      outcome = co_await uploadFile(file.file(), file.filename(), subFolderNameFrom(file.filename()),
                                    [run](double fraction) { run->progress.add(fraction); }, comment.value());
    }
  } catch (const std::exception& error) {
    archiveLog()->error(std::string("Upload failed: ") + error.what());
  }
  // The entry goes before the outcome is announced, so a listener that reacts by calling
  // shareUpload starts a new run. The comparison keeps this from removing another run under the
  // same path.
  if (const auto found = _runs.find(file.path()); found != _runs.end() && found->second == run) _runs.erase(found);
  run->outcome.add(outcome);
}

QCoro::Task<Result<CloudFailure, bool>> GoogleDrive::upload(std::filesystem::path file, std::string description,
                                                            DriveProgressSink progress) {
  // Name and folder are worked out before file and name are moved into the call.
  auto name = file.filename().string();
  auto folder = subFolderNameFrom(name);
  return uploadFile(std::move(file), std::move(name), std::move(folder), std::move(progress), std::move(description));
}

QCoro::Task<Result<CloudFailure, bool>> GoogleDrive::uploadFile(std::filesystem::path file, std::string name,
                                                                std::string folder, DriveProgressSink progress,
                                                                std::string description) {
  auto self = shared_from_this();
  archiveLog()->debug("Uploading file " + name + " to " + folder);
  auto client = co_await driveClient(true);
  if (client.isFailure()) {
    archiveLog()->error("Failed to upload file " + client.failure().value().message);
    co_return Failure(client.failure().value());
  }
  // Client and folder come before the progress entry, so failures up to here have nothing to
  // clear; the exits that return after it is set remove it.
  auto folderId = co_await rootSubFolderId(client.value(), folder);
  if (folderId.isFailure()) {
    archiveLog()->error("Failed to upload file " + folderId.failure().value().message);
    co_return Failure(folderId.failure().value());
  }
  setProgress(name, progress);

  const auto boundary = QByteArray::fromStdString("quantorium-" + randomHex());
  const nlohmann::json metadata{{"name", name},
                                {"parents", {folderId.value()}},
                                {"mimeType", kFileMimeType},
                                {"description", description}};
  StreamedUpload upload;
  // A multipart/related body has two parts, the JSON metadata and then the content. The file is
  // passed as a path between head and tail, so its bytes need not be put into this string. The
  // boundary must match the one in the Content-Type header below.
  upload.head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                QByteArray::fromStdString(metadata.dump()) + "\r\n--" + boundary +
                "\r\nContent-Type: application/octet-stream\r\n\r\n";
  upload.file = file;
  upload.tail = "\r\n--" + boundary + "--\r\n";
  upload.stallLimit = std::chrono::milliseconds(client.value()->network().transferTimeout());

  QUrlQuery query;
  query.addQueryItem("uploadType", "multipart");
  QUrl address(QString::fromStdString(_apiRoot + "upload/drive/v3/files"));
  address.setQuery(query);
  QNetworkRequest plain(address);
  plain.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/related; boundary=" + boundary);
  auto authorized = co_await client.value()->authorize(plain);
  if (authorized.isFailure()) {
    setProgress(name, std::nullopt);
    archiveLog()->error("Failed to create file " + authorized.failure().value().message);
    co_return Failure(CloudFailure::other());
  }
  upload.request = authorized.value();
  auto answer = co_await sendStreamedUpload(std::move(upload), [progress](qint64 sent, qint64 fileSize) {
    // An empty file reports no progress, which avoids a division by zero; 250 of 1000 bytes gives
    // 0.25.
    if (progress && fileSize > 0) progress(static_cast<double>(sent) / static_cast<double>(fileSize));
  });
  setProgress(name, std::nullopt);
  // A local read error is told apart only to log it as such; the caller gets the same kind of
  // failure as for a refused request.
  if (answer.isFailure() && answer.failure()->kind == GoogleHttpError::Kind::fileRead) {
    archiveLog()->error("Failed to upload file: " + answer.failure()->message);
    co_return Failure(CloudFailure::other());
  }
  if (auto refusal = DriveApi::refusalOf(answer)) {
    archiveLog()->error("Failed to create file " + *refusal);
    co_return Failure(CloudFailure::other());
  }
  _uploaded.add(name);
  co_return Success(true);
}

QCoro::Task<Result<CloudFailure, bool>> GoogleDrive::downloadFile(std::string name, std::string id,
                                                                  std::filesystem::path target, DriveProgressSink progress) {
  auto self = shared_from_this();
  archiveLog()->debug("Downloading file " + name + " with id " + id);
  auto client = co_await driveClient(false);
  if (client.isFailure()) {
    archiveLog()->error("Failed to download file " + client.failure().value().message);
    co_return Failure(client.failure().value());
  }
  const auto failed = [](const std::string& why) {
    archiveLog()->error("Failed to download file " + why);
    return Failure(CloudFailure::other());
  };
  DriveApi api(client.value(), _apiRoot);
  auto metadata = co_await api.getFields(id, "size");
  if (metadata.isFailure()) co_return failed(metadata.failure().value_or("unknown"));
  std::optional<qint64> size;
  // Drive sends the size as a JSON string of digits. If it is absent, unreadable or negative, the
  // download still runs, without progress and without the check against this size.
  if (auto text = stringField(metadata.value(), "size")) {
    bool ok = false;
    const auto parsed = QString::fromStdString(*text).toLongLong(&ok);
    if (ok && parsed >= 0) size = parsed;
  }

  // Every file step (the folder, the temporary file beside the target, each write, the flush) runs
  // on the download's own worker; the event loop only hands it the bytes that arrived.
  auto writer = std::make_shared<WorkerThread>("drive-download");
  struct Sink {
    std::unique_ptr<QFile> file;
    std::atomic<bool> failed{false};
    std::atomic<qint64> queued{0};  // bytes handed to the worker and not yet written
  };
  auto sink = std::make_shared<Sink>();
  auto prepared = co_await runOnWorker(*writer, [target, sink]() -> Result<std::string, std::filesystem::path> {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return Failure("Cannot create " + target.parent_path().string() + ": " + error.message());
    // Refuses early, before any content is transferred. The commit at the end does not replace
    // either, which covers a target that appears in the meantime.
    if (std::filesystem::exists(target, error)) return Failure(target.string() + " exists already");
    const auto temporary = temporaryPathBeside(target);
    sink->file = std::make_unique<QFile>(QString::fromStdString(temporary.string()));
    // NewOnly makes the open fail if the temporary name is taken, so no other file is overwritten.
    if (!sink->file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) return Failure("cannot create " + temporary.string());
    return Success(temporary);
  });
  if (prepared.isFailure()) {
    // The file may not even have been created at this point, so only the worker has to be ended.
    writer->stop();
    co_return failed(prepared.failure().value_or("unknown"));
  }
  const auto temporary = prepared.value();
  // Closes and removes the temporary file on the worker, behind writes still queued there, then
  // ends the worker. Closing comes first because Windows does not remove an open file.
  const auto discard = [writer, sink, temporary]() -> QCoro::Task<> {
    co_await runOnWorker(*writer, [sink, temporary] {
      sink->file->close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
    });
    writer->stop();
  };
  // Written behind the bytes posted before; a failed write makes the rest no-ops.
  const auto write = [writer, sink](QByteArray bytes) {
    // Counted before the post, so the worker cannot subtract bytes that were not yet added.
    sink->queued += bytes.size();
    writer->post([sink, bytes] {
      // A short write counts as a failure, as on a full disk; the byte count goes down either way,
      // so it stays in step with the queue.
      if (!sink->failed && sink->file->write(bytes) != bytes.size()) sink->failed = true;
      sink->queued -= bytes.size();
    });
  };

  QUrlQuery query;
  query.addQueryItem("alt", "media");
  auto authorized = co_await client.value()->authorize(QNetworkRequest(api.url("drive/v3/files/" + DriveApi::encoded(id), query)));
  if (authorized.isFailure()) {
    co_await discard();
    archiveLog()->error("Failed to get file " + authorized.failure().value().message);
    co_return failed(authorized.failure().value().message);
  }
  auto* reply = client.value()->network().get(authorized.value());
  // Bounded, so a disk slower than the network holds the sender back instead of filling memory:
  // the reply's buffer, and what waits for the worker, are each kept to this size.
  reply->setReadBufferSize(kDownloadBufferBytes);
  auto received = std::make_shared<qint64>(0);
  auto replyDone = std::make_shared<bool>(false);
  // Moves what the reply holds to the worker. It runs on readyRead and again when the worker has
  // caught up, so it must cope with being called when there is nothing to take or the reply is
  // finished. After a failed write it aborts the reply, since the rest would be useless.
  auto take = std::make_shared<std::function<void()>>([reply, sink, write, received, replyDone, size, progress] {
    if (*replyDone || sink->failed) {
      if (sink->failed && !*replyDone) reply->abort();
      return;
    }
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) return;  // an error page is not the file
    // Leaving the bytes in the reply fills its bounded buffer, and that slows the sender.
    if (sink->queued >= kDownloadBufferBytes) return;  // taken again once the worker has written
    const auto chunk = reply->readAll();
    if (chunk.isEmpty()) return;
    write(chunk);
    *received += chunk.size();
    if (size && *size > 0 && progress) progress(static_cast<double>(*received) / static_cast<double>(*size));
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [take] { (*take)(); });
  // The worker asks for more once it has caught up: the reply sends no readyRead for bytes it holds.
  MessageReceiver<bool> caughtUp([take](bool) { (*take)(); });
  auto more = caughtUp.sender();
  auto announcer = writer;  // posted behind each write, so the ask follows the bytes written
  // Qt calls slots in the order they were connected, so this post follows the write made by the
  // connection above.
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [announcer, more] { announcer->post([more] { more.send(true); }); });
  // Qt's network access now and then finishes a body cut short by the peer's close without an
  // error, so the length the answer announced is checked too (unless it counts compressed bytes).
  auto announced = std::make_shared<std::optional<qint64>>();
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, announced] {
    const auto length = reply->header(QNetworkRequest::ContentLengthHeader);
    const auto encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (length.isValid() && (encoding.isEmpty() || encoding == "identity")) *announced = length.toLongLong();
  });
  auto answer = co_await googleAnswerOf(reply);
  // The reply is let go now: nothing may reach it any more.
  *replyDone = true;
  // An ask still on its way from the worker must not reach the reply now.
  caughtUp.close();
  // Comes before the refusal check: a failed write aborts the reply, and the disk error is the
  // real cause, not the aborted request.
  if (sink->failed) {
    co_await discard();
    co_return failed("cannot write " + temporary.string());
  }
  if (auto refusal = DriveApi::refusalOf(answer)) {
    co_await discard();
    archiveLog()->error("Failed to get file " + *refusal);
    co_return failed(*refusal);
  }
  if (!answer.value().body.isEmpty()) {
    // What arrived after the last bytes taken.
    write(answer.value().body);
    *received += answer.value().body.size();
  }
  // Both lengths are checked where known: 600 bytes received of an expected 1000 discards the
  // file. The count covers bytes handed to the worker; whether they reached the disk is settled
  // next.
  for (const auto& expected : {size, *announced}) {
    if (expected && *received != *expected) {
      co_await discard();
      co_return failed("the content ended after " + std::to_string(*received) + " of " + std::to_string(*expected) + " bytes");
    }
  }
  // Runs after the queued writes, so the failed flag is final here. The flush brings out errors in
  // bytes still buffered, which close would not return.
  const bool written = co_await runOnWorker(*writer, [sink] {
    const bool whole = !sink->failed && sink->file->flush();
    sink->file->close();
    return whole;
  });
  if (!written) {
    co_await discard();
    co_return failed("cannot write " + temporary.string());
  }
  // The target name appears only with this step, so a broken-off download never shows up as a
  // finished file. The worker is stopped after it, and listeners hear of the file only once it is
  // in place.
  auto committed = co_await runOnWorker(*writer, [temporary, target] { return commitTemporaryFileWithoutReplacing(temporary, target); });
  writer->stop();
  if (committed.isFailure()) co_return failed(committed.failure().value_or("unknown"));
  _downloaded.add(DownloadedDriveFile{name, target});
  co_return Success(true);
}

}  // namespace quantorium
