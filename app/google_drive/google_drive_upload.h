#pragma once
// The Drive store's upload request, sent on a connection of its own from a worker thread. Qt's
// network access hands a streamed request body to its HTTP thread 16 KiB per round trip between
// threads, a fraction of what a connection carries; here the body (a head, the file's bytes read
// from disk as they go out, a tail) is written in 1 MiB blocks with at most two blocks in flight,
// so no file is held in memory. HTTP/1.1, TLS for https addresses (the system's certificate
// checks), one request per connection; the answer is read whole.
//
//   StreamedUpload upload{authorizedRequest, head, file, tail, stallLimit};
//   auto answer = co_await sendStreamedUpload(upload, [](qint64 sent, qint64 fileSize) { ... });
//
// Thread contract: sendStreamedUpload is awaited on an event loop (the UI's) and runs the
// connection in a worker; progress arrives on the caller's loop, in order, before the answer. The
// transfer ends when nothing moves for the stall limit, or when its worker is stopped.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "google_drive/google_sign_in.h"
#include "foundation/result.h"
#include "foundation/worker.h"

namespace quantorium {

struct StreamedUpload {
  QNetworkRequest request;  // a POST to its address with its headers (Authorization, Content-Type)
  QByteArray head;
  std::filesystem::path file;
  QByteArray tail;
  // A transfer in which no byte moves for this long ends.
  std::chrono::milliseconds stallLimit{60'000};
};

// Reports the file's bytes that have left, with the file's length, each time more have.
using UploadProgress = std::function<void(qint64 sent, qint64 fileSize)>;

// The answer, or why there was none; a file that cannot be read fails with Kind::fileRead.
QCoro::Task<Result<GoogleHttpError, GoogleHttpAnswer>> sendStreamedUpload(StreamedUpload upload, UploadProgress progress);

// The same, on the calling thread (a worker's: it blocks until the answer is read). Cancelling the
// token ends the transfer within a few tens of milliseconds.
Result<GoogleHttpError, GoogleHttpAnswer> sendStreamedUploadHere(const StreamedUpload& upload,
                                                                 const CancellationToken& token,
                                                                 const UploadProgress& progress);

// An HTTP/1.1 answer read as it arrives: interim 1xx answers are skipped; the body is delimited
// by Content-Length, by chunks or by the peer's close.
class HttpAnswerReader {
 public:
  static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
  static constexpr qsizetype kMaxBodyBytes = 4 * 1024 * 1024;
  enum class State { reading, complete, malformed };

  State feed(QByteArrayView data);
  // The peer closed the connection after what was fed.
  State finishAtClose();
  State state() const { return _state; }
  int status() const { return _status; }
  const QByteArray& body() const { return _body; }
  const std::string& problem() const { return _problem; }

 private:
  enum class Phase { head, sized, chunkSize, chunkData, chunkEnd, trailers, untilClose, done };
  State parse();
  bool parseHead(QByteArrayView head);
  State fail(std::string why);
  bool takeBodyBytes();

  QByteArray _pending;
  Phase _phase = Phase::head;
  State _state = State::reading;
  int _status = 0;
  qint64 _remaining = 0;
  QByteArray _body;
  std::string _problem;
};

}  // namespace quantorium
