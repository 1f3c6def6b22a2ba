/*
 * Posts a file between a head and a tail over its own HTTP/1.1 connection and reads the answer,
 * without loading the whole file into memory. The coroutine moves the blocking transfer to a
 * worker thread and passes the progress back through a message receiver. The transfer connects,
 * then sends the head, the file block by block and the tail; whenever it waits it also feeds
 * arriving bytes to the answer reader. A last step decides whether the answer or the connection's
 * trouble is the result. Each upload uses one connection, which is not reused.
 */
#include "google_drive/google_drive_upload.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <memory>

#include <fcntl.h>

namespace quantorium {

namespace {

// Both the size of a file read and the backlog above which send() waits. A block is added only
// when at most this much is unsent, so about two blocks are queued at the peak.
constexpr qint64 kBlockBytes = qint64{1} << 20;
// How often a wait wakes up to look at the token and the stall limit.
constexpr int kTickMs = 20;

GoogleHttpError noConnection(const std::string& why) { return {GoogleHttpError::Kind::noConnection, why}; }
GoogleHttpError otherError(const std::string& why) { return {GoogleHttpError::Kind::other, why}; }

// Picks the errors reported as noConnection. The rest, a failed TLS handshake among them, become
// other.
bool isConnectionTrouble(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::TemporaryError:
      return true;
    default:
      return false;
  }
}

QByteArray lower(QByteArrayView text) { return text.toByteArray().toLower(); }

// Accepts only a whole non-negative number: " 42 " gives 42, while an empty text, "42x", "-1" and
// a value too big for qint64 give nothing.
std::optional<qint64> decimal(QByteArrayView text) {
  text = text.trimmed();
  qint64 value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.isEmpty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The request line and headers: the request's own headers (less those this connection decides),
// then Host, the body's length and the close after the answer.
QByteArray requestHead(const QNetworkRequest& request, qint64 bodySize) {
  const QUrl url = request.url();
  QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
  // A request line needs a target, so an address without a path asks for "/".
  if (target.isEmpty()) target = "/";
  if (url.hasQuery()) target += "?" + url.query(QUrl::FullyEncoded).toUtf8();
  QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
  // An IPv6 host comes from QUrl without brackets, but the Host header needs them to tell the
  // address from the port.
  if (host.contains(':')) host = "[" + host + "]";
  const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
  if (url.port(defaultPort) != defaultPort) host += ":" + QByteArray::number(url.port());
  QByteArray head = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  // Copies of these from the caller could contradict the framing written here. "expect" is dropped
  // because the body is sent without waiting for an interim answer. Names are compared in lower
  // case, as header names ignore case.
  static const QList<QByteArray> kDecidedHere{"host", "content-length", "connection", "transfer-encoding", "expect"};
  for (const auto& name : request.rawHeaderList()) {
    if (kDecidedHere.contains(lower(name))) continue;
    head += name + ": " + request.rawHeader(name) + "\r\n";
  }
  // The length must match the body bytes that follow exactly. The close lets an answer without a
  // length end with the connection.
  head += "Content-Length: " + QByteArray::number(bodySize) + "\r\nConnection: close\r\n\r\n";
  return head;
}

// Waits on the worker's own event loop for the socket, a tick at a time, so that a cancelled
// token or a stalled transfer ends the wait promptly.
class Waiter {
 public:
  // The token is held by reference and must outlive the waiter. The stall clock starts here,
  // before the connection is made.
  Waiter(const CancellationToken& token, std::chrono::milliseconds stallLimit) : _token(token), _limit(stallLimit) {
    _tick.start(kTickMs);
    _quiet.start();
  }
  void moved() { _quiet.restart(); }
  // Why waiting must stop, or nothing.
  std::optional<GoogleHttpError> wait() {
    if (_token.isCancelled()) return otherError("the upload was cancelled");
    if (_quiet.elapsed() > _limit.count())
      return otherError("nothing moved for " + std::to_string(_limit.count()) + " ms");
    // This sleeps until an event arrives. The repeating timer makes sure one does even on a silent
    // socket; without it a cancel or a stall would go unnoticed.
    QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
    return std::nullopt;
  }

 private:
  const CancellationToken& _token;
  std::chrono::milliseconds _limit;
  QTimer _tick;
  QElapsedTimer _quiet;
};

// Good for one run, on the thread that created it, since the sockets and the timer depend on that
// thread's events. The upload and the progress function are held by reference and must outlive it.
class Transfer {
 public:
  Transfer(const StreamedUpload& upload, const CancellationToken& token, const UploadProgress& progress)
      : _upload(upload), _progress(progress), _waiter(token, upload.stallLimit) {}

  Result<GoogleHttpError, GoogleHttpAnswer> run() {
    QFile file(QString::fromStdString(_upload.file.string()));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
      return Failure(GoogleHttpError{GoogleHttpError::Kind::fileRead, "the file cannot be opened"});
    // Only a hint for the kernel's read-ahead, so its result is ignored.
    posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Read once, because the announced length depends on it. If the file grows later, the extra
    // bytes are not sent. A head of 300 bytes, a file of 5,000,000 and a tail of 40 announce
    // 5,000,340.
    _fileSize = file.size();
    const qint64 bodySize = _upload.head.size() + _fileSize + _upload.tail.size();
    if (auto trouble = connect()) return Failure(*trouble);
    const QByteArray head = requestHead(_upload.request, bodySize);
    // Bytes that precede the file on the wire, HTTP head included; reportProgress() subtracts
    // them.
    _beforeFile = head.size() + _upload.head.size();
    if (auto trouble = send(head + _upload.head)) return finish(*trouble);
    // Never larger than the file needs: a file of 2.5 MiB is read through one block as 1, 1 and
    // 0.5 MiB, and a smaller file gets a smaller block.
    QByteArray block(static_cast<qsizetype>(std::min(kBlockBytes, std::max<qint64>(_fileSize, 1))), Qt::Uninitialized);
    for (qint64 done = 0; done < _fileSize;) {
      const qint64 count = file.read(block.data(), std::min<qint64>(block.size(), _fileSize - done));
      // The file shrinking under the upload cannot keep the announced length either.
      if (count <= 0) return Failure(GoogleHttpError{GoogleHttpError::Kind::fileRead, "reading the file failed"});
      done += count;
      if (auto trouble = send(QByteArrayView(block.constData(), count))) return finish(*trouble);
    }
    if (auto trouble = send(_upload.tail)) return finish(*trouble);
    // write() only queues bytes, so the transfer keeps stepping until the socket has passed on the
    // rest.
    while (inFlight() > 0)
      if (auto trouble = step()) return finish(*trouble);
    reportProgress();
    return finish(std::nullopt);
  }

 private:
  // Returns nothing once the connection is ready for the request. The stall clock is not restarted
  // in between, so lookup, connection and handshake share one stall limit.
  std::optional<GoogleHttpError> connect() {
    const QUrl url = _upload.request.url();
    const bool tls = url.scheme() == QLatin1String("https");
    if (!tls && url.scheme() != QLatin1String("http")) return otherError("unsupported address " + url.scheme().toStdString());
    if (tls) {
      auto ssl = std::make_unique<QSslSocket>();
      auto configuration = ssl->sslConfiguration();
      // The request is written by hand as HTTP/1.1, so the server must not be offered HTTP/2.
      configuration.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
      ssl->setSslConfiguration(configuration);
      ssl->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
      // Kept for the TLS-only calls; _socket owns the object.
      _ssl = ssl.get();
      _socket = std::move(ssl);
    } else {
      _socket = std::make_unique<QTcpSocket>();
      // Unbuffered: a block goes straight to the kernel, only what it does not take is copied.
      _socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)), QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    // A TLS socket is in the connected state before its handshake is done, so that state alone is
    // not enough.
    const auto ready = [&] {
      return _ssl ? _ssl->isEncrypted() : _socket->state() == QAbstractSocket::ConnectedState;
    };
    while (!ready()) {
      if (_socket->state() == QAbstractSocket::UnconnectedState) return socketTrouble();
      if (auto trouble = waitOnce()) return trouble;
    }
    // Blocks are large; the last small one (the tail) must not wait for the peer's delayed ack.
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _waiter.moved();
    return std::nullopt;
  }

  // An unbuffered socket that met the peer's close while reading may keep its connected state and
  // only carry the error.
  bool closed() const {
    const auto error = _socket->error();
    // UnknownSocketError is also what Qt reports when no error has occurred, so it does not count
    // as closed.
    return _socket->state() != QAbstractSocket::ConnectedState ||
           (error != QAbstractSocket::UnknownSocketError && error != QAbstractSocket::SocketTimeoutError);
  }

  // With TLS, bytes wait in two places: plain text not yet encrypted, and encrypted data not yet
  // written.
  qint64 inFlight() const { return _socket->bytesToWrite() + (_ssl ? _ssl->encryptedBytesToWrite() : 0); }

  GoogleHttpError socketTrouble() const {
    const auto why = _socket->errorString().toStdString();
    return isConnectionTrouble(_socket->error()) ? noConnection(why) : otherError(why);
  }

  // A wait that ends the transfer when the token is cancelled or nothing moved for too long.
  std::optional<GoogleHttpError> waitOnce() {
    auto trouble = _waiter.wait();
    // Tells finish() not to go on waiting for an answer after a cancel or a stall.
    if (trouble) _stopped = true;
    return trouble;
  }

  // One wait; reads what arrived (an answer may come before the body has gone).
  std::optional<GoogleHttpError> step() {
    const qint64 before = inFlight();
    if (auto trouble = waitOnce()) return trouble;
    // A shrinking backlog counts as movement, so a slow upload is not taken for a stalled one.
    if (inFlight() < before) _waiter.moved();
    readArrived();
    // The answer is checked before the close, so a server that refuses and hangs up is still
    // heard. This text is rarely the result: when the answer is complete, finish() returns that
    // instead, for example a 401 sent before the body has gone.
    if (_reader.state() != HttpAnswerReader::State::reading) return otherError("answered early");
    if (closed()) return socketTrouble();
    return std::nullopt;
  }

  // Reads whatever is there; an unbuffered socket notices the peer's close only by reading.
  void readArrived() {
    const QByteArray data = _socket->readAll();
    if (data.isEmpty()) return;
    _waiter.moved();
    _reader.feed(data);
  }

  std::optional<GoogleHttpError> send(QByteArrayView data) {
    // Waiting before the write keeps the file from piling up in memory when the disk is faster
    // than the network.
    while (inFlight() > kBlockBytes)
      if (auto trouble = step()) return trouble;
    if (_socket->write(data.data(), data.size()) != data.size()) return socketTrouble();
    _written += data.size();
    reportProgress();
    return std::nullopt;
  }

  void reportProgress() {
    // Counts file bytes that have left the socket's queues. With 1,000 bytes before the file,
    // 1,049,576 written and 500,000 in flight, 548,576 are reported. The clamp keeps the heads and
    // the tail out of the count.
    const qint64 fileBytes = std::clamp<qint64>(_written - inFlight() - _beforeFile, 0, _fileSize);
    // Reports only ever grow, even if the TLS backlog makes the estimate drop. An empty file
    // reports nothing.
    if (fileBytes <= _reported) return;
    _reported = fileBytes;
    if (_progress) _progress(fileBytes, _fileSize);
  }

  // The answer that came (also one that came before the body had gone), or the trouble.
  Result<GoogleHttpError, GoogleHttpAnswer> finish(std::optional<GoogleHttpError> trouble) {
    // The stop came from waitOnce(), which also gave the trouble passed in, so it is set here.
    if (_stopped) return Failure(*trouble);
    for (;;) {
      // Read before looking for the close, because the last bytes of an answer can arrive together
      // with it.
      readArrived();
      if (_reader.state() != HttpAnswerReader::State::reading) break;
      if (closed()) {
        _reader.finishAtClose();
        break;
      }
      // Waiting for the server's answer falls under the same stall limit as sending.
      if (auto stop = waitOnce()) return Failure(*stop);
    }
    if (_reader.state() == HttpAnswerReader::State::complete)
      return Success(GoogleHttpAnswer{_reader.status(), _reader.body()});
    // Status 0 means that no answer head was read, so the trouble in sending explains more than
    // the reader's problem. Once a status was read, the incomplete answer is reported instead.
    if (trouble && _reader.status() == 0) return Failure(*trouble);
    if (_reader.status() == 0 && _socket->error() != QAbstractSocket::UnknownSocketError) return Failure(socketTrouble());
    return Failure(otherError("the answer could not be read: " + _reader.problem()));
  }

  const StreamedUpload& _upload;
  const UploadProgress& _progress;
  Waiter _waiter;
  std::unique_ptr<QTcpSocket> _socket;
  QSslSocket* _ssl = nullptr;
  HttpAnswerReader _reader;
  qint64 _fileSize = 0;
  qint64 _beforeFile = 0;
  qint64 _written = 0;
  qint64 _reported = 0;
  bool _stopped = false;  // cancelled or stalled
};

}  // namespace

// Blocks the calling thread until the transfer ends and handles that thread's events meanwhile.
Result<GoogleHttpError, GoogleHttpAnswer> sendStreamedUploadHere(const StreamedUpload& upload,
                                                                 const CancellationToken& token,
                                                                 const UploadProgress& progress) {
  return Transfer(upload, token, progress).run();
}

// Takes its arguments by value, because the coroutine may still run after the caller's own objects
// are gone.
QCoro::Task<Result<GoogleHttpError, GoogleHttpAnswer>> sendStreamedUpload(StreamedUpload upload, UploadProgress progress) {
  // Declared before the worker and therefore destroyed after it.
  MessageReceiver<std::pair<qint64, qint64>> reports([progress = std::move(progress)](std::pair<qint64, qint64> report) {
    if (progress) progress(report.first, report.second);
  });
  // The worker's own token: destroying this task destroys the worker, which cancels it.
  auto worker = std::make_unique<WorkerThread>("drive-upload");
  auto answer = co_await runOnWorker(*worker, [upload = std::move(upload), token = worker->token(), sender = reports.sender()] {
    return sendStreamedUploadHere(upload, token, [&sender](qint64 sent, qint64 fileSize) { sender.send({sent, fileSize}); });
  });
  worker->stop();
  co_return answer;
}

// ----- answer -----

// Moves what is pending of the current sized part into the body; false when the body would grow
// past its limit.
bool HttpAnswerReader::takeBodyBytes() {
  // Takes no more than the current part holds, as later bytes belong to the next chunk's framing.
  // With 100 remaining and 30 pending it takes 30 and leaves 70 to wait for.
  const qint64 take = std::min<qint64>(_remaining, _pending.size());
  if (_body.size() + take > kMaxBodyBytes) return false;
  _body.append(QByteArrayView(_pending).first(take));
  _pending.remove(0, take);
  _remaining -= take;
  return true;
}

// Malformed is final: feed() and finishAtClose() return it unchanged from then on.
HttpAnswerReader::State HttpAnswerReader::fail(std::string why) {
  _problem = std::move(why);
  _state = State::malformed;
  return _state;
}

// The data may be cut anywhere, even inside a line; the unfinished rest stays in _pending for the
// next call.
HttpAnswerReader::State HttpAnswerReader::feed(QByteArrayView data) {
  if (_state != State::reading) return _state;
  _pending.append(data);
  return parse();
}

// A close completes only a body that has no announced length. In other unfinished phases it means
// that bytes are missing.
HttpAnswerReader::State HttpAnswerReader::finishAtClose() {
  if (_state != State::reading) return _state;
  if (_phase == Phase::untilClose) {
    _phase = Phase::done;
    _state = State::complete;
    return _state;
  }
  return fail(_phase == Phase::head ? "the connection closed before an answer" : "the answer was cut short");
}

bool HttpAnswerReader::parseHead(QByteArrayView head) {
  // Splitting at the line feed leaves a carriage return on each line, which the trimming removes.
  const auto lines = head.toByteArray().split('\n');
  const QByteArray statusLine = lines.front().trimmed();
  const auto parts = statusLine.split(' ');
  if (parts.size() < 2 || !parts[0].startsWith("HTTP/1.")) return false;
  const auto status = decimal(parts[1]);
  // The status must be exactly three characters, so "HTTP/1.1 200 OK" gives 200 and "HTTP/1.1 20
  // OK" is refused. A missing reason text is accepted.
  if (!status || parts[1].size() != 3) return false;
  std::optional<qint64> length;
  bool chunked = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty()) continue;
    const auto colon = line.indexOf(':');
    if (colon <= 0) return false;
    const QByteArray name = lower(line.left(colon));
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
      const auto parsed = decimal(value);
      // A repeated length is accepted when the values agree. Two different ones would leave the
      // body's end undecided.
      if (!parsed || (length && *length != *parsed)) return false;
      length = parsed;
    } else if (name == "transfer-encoding") {
      // Chunked must be the last coding, as in "gzip, chunked", to mark where the body ends.
      chunked = lower(value).endsWith("chunked");
    }
  }
  _status = static_cast<int>(*status);
  if (_status / 100 == 1) {
    _phase = Phase::head;  // an interim answer; the final one follows
  } else if (_status == 204 || _status == 304) {
    // These statuses have no body whatever their headers say, so this is tested before the
    // lengths.
    _phase = Phase::done;
  } else if (chunked) {
    // Chunked framing takes precedence over a Content-Length, as HTTP requires.
    _phase = Phase::chunkSize;
  } else if (length) {
    _remaining = *length;
    _phase = *length == 0 ? Phase::done : Phase::sized;
  } else {
    _phase = Phase::untilClose;
  }
  return true;
}

// Each phase either uses up bytes and goes round again, or returns when it needs more. One call
// can thus read a whole answer, or an interim head and the final one behind it.
HttpAnswerReader::State HttpAnswerReader::parse() {
  for (;;) {
    switch (_phase) {
      case Phase::head: {
        const auto end = _pending.indexOf("\r\n\r\n");
        if (end < 0) {
          if (_pending.size() > kMaxHeadBytes) return fail("the answer's head is too long");
          return _state;
        }
        if (!parseHead(QByteArrayView(_pending).first(end))) return fail("the answer's head is not HTTP/1.1");
        // Drops the head and the blank line's four bytes; what remains is the body's start or the
        // next head.
        _pending.remove(0, end + 4);
        break;
      }
      case Phase::sized: {
        if (!takeBodyBytes()) return fail("the answer is too long");
        if (_remaining > 0) return _state;
        _phase = Phase::done;
        break;
      }
      case Phase::chunkSize: {
        const auto end = _pending.indexOf("\r\n");
        if (end < 0) {
          if (_pending.size() > 1024) return fail("a chunk size line is too long");
          return _state;
        }
        QByteArrayView line = QByteArrayView(_pending).first(end);
        // Anything after a semicolon is a chunk extension and is ignored: "1a;x=y" is a chunk of
        // 26 bytes.
        if (const auto semicolon = line.indexOf(';'); semicolon >= 0) line = line.first(semicolon);
        line = line.trimmed();
        qint64 size = 0;
        const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        // The whole text must be used up, so "0x1a" is refused at the x. from_chars accepts a
        // minus sign, hence the test for negative sizes.
        if (line.isEmpty() || error != std::errc() || stop != line.data() + line.size() || size < 0)
          return fail("a chunk size is not hexadecimal");
        _pending.remove(0, end + 2);
        _remaining = size;
        // A chunk of size 0 ends the body; only trailer lines may follow.
        _phase = size == 0 ? Phase::trailers : Phase::chunkData;
        break;
      }
      case Phase::chunkData: {
        if (!takeBodyBytes()) return fail("the answer is too long");
        if (_remaining > 0) return _state;
        _phase = Phase::chunkEnd;
        break;
      }
      case Phase::chunkEnd:
        // The two bytes may arrive separately, so a lone carriage return is not yet an error.
        if (_pending.size() < 2) return _state;
        if (!_pending.startsWith("\r\n")) return fail("a chunk does not end with CRLF");
        _pending.remove(0, 2);
        _phase = Phase::chunkSize;
        break;
      case Phase::trailers: {
        const auto end = _pending.indexOf("\r\n");
        if (end < 0) {
          if (_pending.size() > kMaxHeadBytes) return fail("the answer's trailers are too long");
          return _state;
        }
        _pending.remove(0, end + 2);
        // Trailer lines are dropped unread until an empty one, whose CRLF stands at position 0,
        // ends the answer.
        if (end == 0) _phase = Phase::done;
        break;
      }
      case Phase::untilClose:
        if (_body.size() + _pending.size() > kMaxBodyBytes) return fail("the answer is too long");
        _body.append(_pending);
        _pending.clear();
        // Stays in the reading state, since only finishAtClose() can tell that this body is
        // complete.
        return _state;
      case Phase::done:
        _state = State::complete;
        return _state;
    }
  }
}

}  // namespace quantorium
