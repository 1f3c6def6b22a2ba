/*
 * Moves files between this host and a device over HTTP and turns whatever ends a transfer into a
 * typed result. uploadFile starts its request directly, while uploadBytes and downloadFile hand
 * theirs to the dispatcher's queue as a job. Both directions follow one pattern: watchReply ties
 * cancellation and an inactivity timer to the reply, signal handlers re-arm the timer, and the
 * coroutine waits for the reply to finish. Token, timer and local refusals all end in abort(), so
 * flags in RequestState tell the causes apart afterwards. Downloaded chunks go to a DownloadFile,
 * whose worker does the disk work.
 */
#include "link/device/device_file_transfer.h"

#include <QBuffer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

#include <atomic>

#include "foundation/file_name_part.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "link/transport/command_dispatcher.h"
#include "link/protocol/status_commands.h"

namespace quantorium {

namespace {

using FileFailure = FileManagementSensorControllerFailure;

// Characters, not bytes, as the device counts them.
std::size_t characterCount(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so what is counted is the
  // lead bytes: "ä.txt" takes six bytes and counts as 5.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The reply is deleted later, and until then Qt may still read its request body (a device that
// answers before the body is read leaves it half sent), so the body lives as long as the reply.
struct ReplyDeleter {
  std::shared_ptr<QIODevice> body;
  void operator()(QNetworkReply* reply) const {
    // Nothing may call back into the coroutine frame that owned the reply.
    reply->disconnect();
    reply->abort();
    // The lambda does nothing but hold a share of the body, and Qt drops it together with the
    // connection when the reply is destroyed. Connected before disconnect(), it would be removed
    // at once and the body could go too early.
    if (body) QObject::connect(reply, &QObject::destroyed, [body = body] {});
    reply->deleteLater();
  }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// What every request tracks; declared before the reply so that it outlives the reply's signals.
struct RequestState {
  // The flags are set before abort() is called, since abort() can finish the reply, and so resume
  // the waiting coroutine, before it returns.
  bool timedOut = false;
  bool sizeRefused = false;
  bool writeFailed = false;
  int lastLoggedPercent = -1;
  Timer watchdog;
};

// Aborts the reply when the token is cancelled, or when `inactivity` passes without a sign of
// progress; the returned function re-arms that watchdog and is called on every sign of progress.
std::function<void()> watchReply(QPointer<QNetworkReply> handle, RequestState& state, TransferCancellationToken& token,
                                 Clock& clock, Duration inactivity) {
  // The token can outlive the reply, so the callback holds a QPointer, which reads as null once
  // the reply is deleted; a late cancellation then does nothing.
  token.onCancel([handle] {
    if (handle) handle->abort();
  });
  auto rearm = [&state, handle, &clock, inactivity] {
    state.watchdog = clock.singleShot(inactivity, [&state, handle] {
      state.timedOut = true;
      if (handle) handle->abort();
    });
  };
  rearm();
  return rearm;
}

std::string httpStatusOf(QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return status.isValid() ? std::to_string(status.toInt()) : std::string();
}

// The client's error in words, with the fallback when it gives none.
std::string describeHttpError(QNetworkReply& reply, const std::string& fallback) {
  // The status speaks only for an error answer; a link lost inside a good answer has its own words.
  const std::string status = httpStatusOf(reply);
  // A 404 gives "HTTP error: 404 Not Found" if the device sends that reason phrase. A link lost
  // after a 200 falls through to the client's own text, as 200 is below 300.
  if (!status.empty() && std::stoi(status) >= 300) {
    const std::string reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    return "HTTP error: " + status + (reason.empty() ? "" : " " + reason);
  }
  const std::string own = reply.errorString().toStdString();
  return own.empty() ? fallback : own;
}

// The number is Qt's enum value: a reply ended by abort() has OperationCanceledError, which is 5,
// and gives "QNetworkReply::NetworkError(5)".
std::string clientErrorName(QNetworkReply& reply) {
  return "QNetworkReply::NetworkError(" + std::to_string(static_cast<int>(reply.error())) + ")";
}

// The file side of a download, on a worker of its own: a file of up to 2 GB is written, flushed,
// synced and renamed over the target there, in arrival order, while the caller's loop runs on.
// Written beside the target, which it replaces only once complete.
class DownloadFile {
 public:
  explicit DownloadFile(std::filesystem::path target)
      : _target(std::move(target)), _worker("download-writer"), _state(std::make_shared<State>()) {}
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  // An uncommitted file is discarded; the worker finishes what was queued, then ends.
  ~DownloadFile() {
    // QSaveFile's destructor throws away what was not committed. It has to run on the worker,
    // where the file is used, so the job takes a share of the state and the pointer is cleared
    // there.
    _worker.post([state = _state] { state->file.reset(); });
  }

  QCoro::Task<Result<std::string>> open() {
    // Jobs capture the shared state and not this, so that a job still queued when the DownloadFile
    // goes away finds its data alive.
    return runOnWorker(_worker, [state = _state, target = _target]() -> Result<std::string> {
      state->file = std::make_unique<QSaveFile>(QString::fromStdString(target.string()));
      if (state->file->open(QIODevice::WriteOnly)) return Success<>::empty();
      const std::string error = state->file->errorString().toStdString();
      state->file.reset();
      return Failure(error);
    });
  }

  void write(QByteArray chunk) {
    _worker.post([state = _state, chunk = std::move(chunk)] {
      // After the first failure the remaining queued chunks are dropped: a later write could
      // succeed and leave a hole in the file, and error keeps the first reason.
      if (!state->file || state->failed) return;
      if (state->file->write(chunk) != chunk.size()) {
        state->error = state->file->errorString().toStdString();
        // The release store pairs with the acquire load in failed(): a caller that sees true also
        // sees the finished error text, which is not written again.
        state->failed.store(true, std::memory_order_release);
      }
    });
  }
  // A write already failed: the caller stops the transfer.
  bool failed() const { return _state->failed.load(std::memory_order_acquire); }
  std::string error() const { return failed() ? _state->error : std::string(); }

  // After every chunk written before: the rename that makes the download visible.
  QCoro::Task<Result<std::string>> commit() {
    return runOnWorker(_worker, [state = _state]() -> Result<std::string> {
      if (!state->file) return Failure(std::string("the file is not open"));
      // Looks at failed again, as a chunk can fail after the caller's last look; jobs run in the
      // order they were posted, so the result of each earlier write is known here.
      const bool committed = !state->failed && state->file->commit();
      const std::string error = state->failed ? state->error : state->file->errorString().toStdString();
      state->file.reset();
      if (committed) return Success<>::empty();
      return Failure(error);
    });
  }

  void cancel() {
    _worker.post([state = _state] {
      if (state->file) state->file->cancelWriting();
      state->file.reset();
    });
  }

 private:
  struct State {
    std::unique_ptr<QSaveFile> file;  // created, used and destroyed on the worker
    std::atomic<bool> failed{false};
    std::string error;  // written before failed is set
  };
  std::filesystem::path _target;
  WorkerThread _worker;
  std::shared_ptr<State> _state;
};

}  // namespace

DeviceFileTransfer::DeviceFileTransfer(std::string ip, VersionNumber firmware, std::shared_ptr<CommandDispatcher> dispatcher,
                                       std::function<DeviceTask<>()> interruptTransfer, std::string logPrefix,
                                       Settings settings, Clock& clock)
    : _ip(std::move(ip)), _firmware(firmware), _dispatcher(std::move(dispatcher)),
      _interruptTransfer(std::move(interruptTransfer)), _settings(settings), _clock(clock),
      _log(std::move(logPrefix), tesmarCommunicationLog()), _http(std::make_unique<QNetworkAccessManager>()) {
  // The device is always addressed directly.
  _http->setProxy(QNetworkProxy::NoProxy);
}

// Defaulted here because the header merely declares QNetworkAccessManager, and the unique_ptr
// needs the full type to delete it.
DeviceFileTransfer::~DeviceFileTransfer() = default;

// Acts on two endings, a cancelled transfer and a stalled one; after others the device is not
// contacted. The stall is recognised by its detail text, which uploadRequest and downloadRequest
// must spell exactly alike. The callback may be empty, and its own failure is dropped so that the
// caller still returns the transfer's result.
DeviceTask<> DeviceFileTransfer::interruptAfter(const SensorControllerFailure& failure) {
  if (failure.cancelled() || failure.detail() == "Transfer stalled") {
    if (_interruptTransfer) (void)co_await _interruptTransfer();
  }
  co_return Success<>::empty();
}

// ---------------------------------------------------------------------------------------------
// Upload

DeviceTask<std::string> DeviceFileTransfer::uploadFile(std::filesystem::path source, std::string target,
                                                       TransferCancellationToken token) {
  // A name of 64 characters passes on any firmware; from 65 on the firmware must have the
  // long-name feature. Checked before the file is opened or a request made.
  if (characterCount(target) > 64) {
    _log.debug("File path exceeds 64 chars, checking fw version if supported");
    if (!isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::longFileNames, _firmware)) {
      co_return Failure(FileFailure("File name too long", false, "File name too long"));
    }
  }
  _log.debug("Uploading file: " + source.string() + ", to: " + target);
  _log.debug("File name length: " + std::to_string(characterCount(target)));
  auto file = std::make_shared<QFile>(QString::fromStdString(source.string()));
  if (!file->open(QIODevice::ReadOnly)) {
    _log.error("Failed to upload file: cannot read " + source.string() + ": " + file->errorString().toStdString(),
               {.stackTrace = StackTrace::current()});
    co_return Failure(FileFailure("Failed to upload file", false, "Failed to upload file"));
  }
  // Streamed from the file as the request goes out.
  auto result = co_await uploadRequest(std::move(file), target, token);
  if (result.hasFailureValue()) (void)co_await interruptAfter(*result.failure());
  co_return result;
}

DeviceTask<std::string> DeviceFileTransfer::uploadBytes(std::vector<std::uint8_t> bytes, std::string target,
                                                        TransferCancellationToken token) {
  _log.debug("Uploading bytes to: " + target);
  _log.debug("Bytes length: " + std::to_string(bytes.size()));
  // Up to 127 characters pass here, without a look at the firmware; 128 or more are refused before
  // a job is queued.
  if (characterCount(target) >= 128) {
    co_return Failure(FileFailure("File name too long", false, "File name too long"));
  }
  // One copy into the request body; the job reads it from there.
  auto body = std::make_shared<QBuffer>();
  body->setData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  bytes = {};
  // QBuffer ignores setData() while it is open, so opening comes after the data is in.
  body->open(QIODevice::ReadOnly);
  // The job is a plain function that returns uploadRequest's task. That coroutine takes its
  // parameters by value, so the running request does not depend on the job object staying alive.
  std::function<DeviceTask<std::string>()> job = [this, body, target, token]() {
    body->seek(0);
    return uploadRequest(body, target, token);
  };
  auto result = co_await _dispatcher->addToQueue(std::move(job));
  if (result.hasFailureValue()) (void)co_await interruptAfter(*result.failure());
  co_return result;
}

DeviceTask<std::string> DeviceFileTransfer::uploadRequest(std::shared_ptr<QIODevice> body, std::string target,
                                                          TransferCancellationToken token) {
  QUrl url;
  url.setScheme("http");
  url.setHost(QString::fromStdString(_ip));
  url.setPort(_settings.httpPort);
  url.setPath("/upload_file");
  // toPercentEncoding escapes separators as well, and StrictMode takes the result as it is:
  // "/logs/a&b.txt" goes out as filename=%2Flogs%2Fa%26b.txt, so the "&" cannot start a second
  // parameter.
  url.setQuery("filename=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(target))),
               QUrl::StrictMode);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
  request.setHeader(QNetworkRequest::ContentLengthHeader, body->size() - body->pos());

  RequestState state;
  ReplyPtr reply(_http->post(request, body.get()), ReplyDeleter{body});
  QPointer<QNetworkReply> handle(reply.get());
  const auto rearm = watchReply(handle, state, token, _clock, _settings.inactivityTimeout);
  // Captures locals by reference, which holds because reply is declared after them: it is
  // destroyed first, and its deleter disconnects this handler.
  QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), [&, rearm](qint64 sent, qint64 total) {
    rearm();
    if (total <= 0) return;
    const int percent = static_cast<int>(sent * 100 / total);
    // Logs whole tens that are actually hit, once in a row: 450 of 1500 bytes give 30 and a line,
    // 460 give 30 again and none; a jump from 29 to 31 logs nothing.
    if (percent % 10 == 0 && percent != state.lastLoggedPercent) {
      _log.debug("Upload progress of file to " + target + ": " + std::to_string(percent) + "%");
      state.lastLoggedPercent = percent;
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [rearm](qint64, qint64) { rearm(); });
  // Covers a token cancelled before the request existed, for instance while the job waited in the
  // queue. The reply is then finished already and the wait below returns at once.
  if (token.isCancelled()) reply->abort();

  co_await qCoro(reply.get()).waitForFinished();
  state.watchdog.cancel();

  if (reply->error() == QNetworkReply::NoError) {
    const std::string status = httpStatusOf(*reply);
    // Qt reports no error for other 2xx answers, so the status is compared too: a 204 becomes a
    // failure with the detail "HTTP 204".
    if (status == "200") co_return Success(target);
    const std::string message = "Failed to upload file (status code: " + status + ")";
    _log.error(message);
    co_return Failure(FileFailure(message, false, "HTTP " + status));
  }
  if (reply->error() == QNetworkReply::OperationCanceledError) {
    // Both the timer and the token end in this error. A stall is a failure with cancelled false
    // and the detail that interruptAfter looks for, a token's abort one with cancelled true; the
    // default limit of 30 seconds reads "30000 ms" in the message.
    if (state.timedOut) {
      const std::string message = "Upload stalled: nothing moved for " +
                                  std::to_string(_settings.inactivityTimeout.count()) + " ms";
      _log.error(message);
      co_return Failure(FileFailure(message, false, "Transfer stalled"));
    }
    co_return Failure(FileFailure("Upload cancelled", true, clientErrorName(*reply)));
  }
  const std::string message = describeHttpError(*reply, "Failed to upload file");
  _log.error(message, {.stackTrace = StackTrace::current()});
  co_return Failure(FileFailure(message, false, clientErrorName(*reply)));
}

// ---------------------------------------------------------------------------------------------
// Download

DeviceTask<std::filesystem::path> DeviceFileTransfer::downloadFile(std::string source, std::filesystem::path target,
                                                                   DownloadProgress progress,
                                                                   TransferCancellationToken token) {
  if (characterCount(source) > 64) {
    _log.debug("File path length exceeds 64 characters: " + source +
               ", checking if firmware version supports longer filenames...");
    const bool supported = isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::longFileNames, _firmware);
    _log.debug(std::string("Firmware version supports long file names: ") + (supported ? "true" : "false"));
    if (!supported) {
      co_return Failure(FileFailure("Firmware version does not support long file names", false,
                                    "Firmware version does not support long file names"));
    }
  }
  // Losing the link ends the download as a cancellation.
  Subscription onDisposed = _dispatcher->disposedStream().listen([token](const DispatcherDisposed&) mutable { token.cancel(); });
  // Runs when the queue reaches it, with the subscription already in place: a link lost while the
  // job waits is noticed as well, and downloadRequest looks at the token once its request is made.
  std::function<DeviceTask<std::filesystem::path>()> job = [this, source, target, progress, token]() {
    return downloadRequest(source, target, progress, token);
  };
  auto result = co_await _dispatcher->addToQueue(std::move(job));
  if (result.hasFailureValue()) (void)co_await interruptAfter(*result.failure());
  onDisposed.cancel();
  co_return result;
}

DeviceTask<std::filesystem::path> DeviceFileTransfer::downloadRequest(std::string source, std::filesystem::path target,
                                                                      DownloadProgress progress,
                                                                      TransferCancellationToken token) {
  _log.debug("Downloading file: " + source + ", to: " + target.string());
  // Written beside the target on a worker and renamed over it only once the body is complete.
  DownloadFile file(target);
  // Opened before the request is made, so an unwritable target fails without a request to the
  // device. The object is declared ahead of the reply, whose handlers write to it.
  auto opening = file.open();
  auto opened = co_await std::move(opening);
  if (opened.isFailure()) {
    const std::string message = "Failed to download file: cannot write " + target.string() + ": " + *opened.failure();
    _log.error(message, {.stackTrace = StackTrace::current()});
    co_return Failure(FileFailure(message, false, "Failed to download file"));
  }

  QUrl url;
  url.setScheme("http");
  url.setHost(QString::fromStdString(_ip));
  url.setPort(_settings.httpPort);
  url.setPath("/download_file");
  url.setQuery("filename=" + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(source))),
               QUrl::StrictMode);
  QNetworkRequest request(url);

  RequestState state;
  ReplyPtr reply(_http->get(request));
  QPointer<QNetworkReply> handle(reply.get());
  const auto rearm = watchReply(handle, state, token, _clock, _settings.inactivityTimeout);
  QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&, handle] {
    // The worker reports a failed write late, so it is noticed with a following chunk; a failure
    // among the last chunks is caught by commit().
    if (file.failed()) {
      state.writeFailed = true;
      handle->abort();
      return;
    }
    file.write(handle->readAll());
  });
  auto refuseSize = [&, handle](qint64 total) {
    // Accepts 1 to 1999999999 bytes. 2000000000, 0 and the -1 used for an unknown length are
    // refused.
    if (total < kMaxDownloadBytes && total > 0) return false;
    if (!state.sizeRefused) {
      _log.error("Download not allowed: Content-Length is " + std::to_string(total));
      state.sizeRefused = true;
      handle->abort();
    }
    return true;
  };
  // The length is judged as soon as the headers are in; the client's last progress report of a
  // body without a length would give the received size as the total.
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&, handle, refuseSize] {
    // An error answer carries no file; its status speaks for itself.
    const int status = handle->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) return;
    const QVariant length = handle->header(QNetworkRequest::ContentLengthHeader);
    refuseSize(length.isValid() ? length.toLongLong() : -1);
  });
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                   [&, handle, rearm, refuseSize](qint64 received, qint64 total) {
                     rearm();
                     if (state.sizeRefused) return;
                     const int status = handle->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                     if (status >= 200 && status <= 299 && refuseSize(total)) return;
                     if (total <= 0) return;
                     const int percent = static_cast<int>(received * 100 / total);
                     if (percent % 10 == 0 && percent != state.lastLoggedPercent) {
                       _log.debug("Download progress of file to " + target.string() + ": " + std::to_string(percent) +
                                  "%");
                       state.lastLoggedPercent = percent;
                     }
                     if (progress) progress(received, total);
                   });
  if (token.isCancelled()) reply->abort();

  co_await qCoro(reply.get()).waitForFinished();
  // Stopped before the commit, so that the time the disk takes is not counted as a stall.
  state.watchdog.cancel();

  // Ends a download as a failure that is not a cancellation: drops the partial file, logs, and
  // passes the detail on, which is how "Transfer stalled" reaches interruptAfter. Cancelling the
  // file a second time has no effect, as the worker then finds a null pointer.
  auto failurePath = [&](std::string message, std::string detail) -> Result<SensorControllerFailure, std::filesystem::path> {
    file.cancel();
    _log.error("Failed to download file: " + message, {.stackTrace = StackTrace::current()});
    return Failure(FileFailure(std::move(message), false, std::move(detail)));
  };

  if (reply->error() == QNetworkReply::NoError) {
    const std::string status = httpStatusOf(*reply);
    if (status != "200") co_return failurePath("HTTP status " + status, "HTTP " + status);
    // Takes bytes that no readyRead has delivered yet. The write is queued ahead of the commit,
    // and an empty chunk counts as written.
    file.write(reply->readAll());
    auto committing = file.commit();
    auto committed = co_await std::move(committing);
    if (committed.isFailure()) {
      co_return failurePath("cannot write " + target.string() + ": " + *committed.failure(), "Failed to download file");
    }
    co_return Success(target);
  }
  file.cancel();
  // The refusals come before the error kind is looked at: they also ended in abort() and would
  // otherwise pass for a cancellation by the token.
  if (state.sizeRefused) {
    co_return Failure(FileTooBigSensorControllerFailure("Download cancelled due to file size limit", false,
                                                        "Download cancelled due to file size limit"));
  }
  if (state.writeFailed) {
    co_return failurePath("cannot write " + target.string() + ": " + file.error(), "Failed to download file");
  }
  if (reply->error() == QNetworkReply::OperationCanceledError) {
    if (state.timedOut) {
      co_return failurePath("Download stalled: nothing moved for " +
                                std::to_string(_settings.inactivityTimeout.count()) + " ms",
                            "Transfer stalled");
    }
    co_return Failure(FileFailure("Download cancelled", true, clientErrorName(*reply)));
  }
  co_return failurePath(describeHttpError(*reply, "Failed to download file"), clientErrorName(*reply));
}

// ---------------------------------------------------------------------------------------------

DeviceTask<> sendInterruptTransfer(CommandDispatcher& dispatcher, const VersionNumber& firmware) {
  if (isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::interruptTransfer, firmware)) {
    tesmarCommunicationLog()->debug("Sending interrupt transfer command to device");
    auto result = co_await dispatcher.sendCommand(Commands::sdCardOperationCommands().interruptTransfer());
    if (result.isFailure()) co_return result.hasFailureValue() ? Result<SensorControllerFailure>(Failure(*result.failure())) : Failure();
    co_return Success<>::empty();
  }
  tesmarCommunicationLog()->debug(
      "Firmware does not support interrupt transfer command, skipping sending command but not returning failure because "
      "we still want to interrupt the transfer on our side");
  co_return Success<>::empty();
}

std::string localFileNameOf(std::string_view sdCardName) {
  return fileNamePart(sdCardName, {.dotRunsToOne = true, .maxBytes = 200});
}

std::filesystem::path localPathFor(const std::filesystem::path& folder, std::string_view sdCardName) {
  // The path operator drops its left side when the right one is absolute, so an unconverted
  // "/etc/x" would leave folder. With separators turned into "_" the name is a single part.
  return folder / localFileNameOf(sdCardName);
}

}  // namespace quantorium
