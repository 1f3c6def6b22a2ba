// tesmar_sd_card: the HTTP side of a TESMAR device on 127.0.0.1, serving an SD card held in a
// folder of its own.
//
//   tesmar_sd_card --sd-card DIR [--http-port N] [--upload-status CODE] [--no-upload-reply]
//                  [--no-content-length] [--announce-length N] [--chunk BYTES:MS] [--stall-after BYTES]
//                  [--cut-after BYTES]
//
//   POST /upload_file?filename=PATH    stores the body at DIR/PATH, answers 200 (or --upload-status)
//   GET  /download_file?filename=PATH  answers the file at DIR/PATH, 404 when there is none
//   GET  /                             answers 200 with a short page (the discovery probe)
//
// --chunk sends a download body in pieces of BYTES every MS milliseconds; --stall-after stops
// sending after that many body bytes and keeps the connection open; --cut-after closes the
// connection after that many body bytes; --announce-length gives a
// Content-Length other than the file's. On start it prints "HTTP <port>" and "READY"; it ends when
// its stdin closes. Device paths never leave the folder: "..", and empty segments are refused.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

struct Options {
  QString sdCard;
  quint16 port = 0;
  int uploadStatus = 200;
  bool noUploadReply = false;
  bool noContentLength = false;
  qint64 announceLength = -1;
  int chunkBytes = 0;
  int chunkMs = 0;
  qint64 stallAfter = -1;
  qint64 cutAfter = -1;
};

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-upload-reply") { o.noUploadReply = true; continue; }
    if (arg == "--no-content-length") { o.noContentLength = true; continue; }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (arg == "--sd-card") o.sdCard = QString::fromLocal8Bit(v);
    else if (arg == "--http-port") o.port = static_cast<quint16>(std::atoi(v));
    else if (arg == "--upload-status") o.uploadStatus = std::atoi(v);
    else if (arg == "--announce-length") o.announceLength = std::atoll(v);
    else if (arg == "--stall-after") o.stallAfter = std::atoll(v);
    else if (arg == "--cut-after") o.cutAfter = std::atoll(v);
    else if (arg == "--chunk" && std::sscanf(v, "%d:%d", &o.chunkBytes, &o.chunkMs) == 2) {}
    else return false;
  }
  return !o.sdCard.isEmpty();
}

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

class SdCardServer : public QObject {
 public:
  explicit SdCardServer(Options options) : _o(std::move(options)) {}

  bool start() {
    if (!QDir().mkpath(_o.sdCard)) return false;
    if (!_server.listen(QHostAddress::LocalHost, _o.port)) return false;
    connect(&_server, &QTcpServer::newConnection, this, &SdCardServer::accept);
    std::printf("HTTP %u\nREADY\n", _server.serverPort());
    std::fflush(stdout);
    return true;
  }

 private:
  struct Connection {
    QByteArray buffer;
    bool headerDone = false;
    QByteArray method;
    QUrl url;
    qint64 bodyLength = 0;
  };

  void accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
      auto c = std::make_shared<Connection>();
      connect(socket, &QTcpSocket::readyRead, this, [this, socket, c] {
        c->buffer += socket->readAll();
        if (!c->headerDone) {
          const qsizetype end = c->buffer.indexOf("\r\n\r\n");
          if (end < 0) return;
          const QList<QByteArray> lines = c->buffer.left(end).split('\n');
          const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
          c->method = requestLine.value(0);
          c->url = QUrl(QString::fromLatin1(requestLine.value(1)));
          for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
              c->bodyLength = line.mid(colon + 1).trimmed().toLongLong();
            }
          }
          c->buffer.remove(0, end + 4);
          c->headerDone = true;
        }
        if (c->buffer.size() < c->bodyLength) return;
        handle(socket, *c);
        *c = Connection{};
      });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  }

  // The file of a device path inside the card folder, or none for a path that would leave it.
  std::optional<QString> fileOf(const QString& devicePath) const {
    const QStringList parts = devicePath.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    for (const QString& part : parts) {
      if (part == "." || part == ".." || part.contains('\\')) return std::nullopt;
    }
    return _o.sdCard + "/" + parts.join('/');
  }

  static void respond(QTcpSocket* socket, int status, const QByteArray& body = {}) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reasonOf(status) + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
  }

  void handle(QTcpSocket* socket, Connection& c) {
    const QString name = QUrlQuery(c.url).queryItemValue("filename", QUrl::FullyDecoded);
    const auto file = fileOf(name);
    std::printf("%s %s\n", c.method.constData(), name.toUtf8().constData());
    std::fflush(stdout);
    if (c.method == "GET" && c.url.path() == "/") return respond(socket, 200, "<html>TESMAR</html>");
    if (!file) return respond(socket, 400);
    if (c.method == "POST" && c.url.path() == "/upload_file") {
      if (_o.noUploadReply) return;  // takes the body and never answers
      QDir().mkpath(QFileInfo(*file).path());
      QFile out(*file);
      if (!out.open(QIODevice::WriteOnly) || out.write(c.buffer.left(c.bodyLength)) != c.bodyLength) {
        return respond(socket, 500);
      }
      return respond(socket, _o.uploadStatus);
    }
    if (c.method == "GET" && c.url.path() == "/download_file") {
      QFile in(*file);
      if (!in.open(QIODevice::ReadOnly)) return respond(socket, 404);
      QByteArray body = in.readAll();
      if (_o.stallAfter >= 0) body = body.left(_o.stallAfter);
      if (_o.cutAfter >= 0) body = body.left(_o.cutAfter);
      QByteArray head = "HTTP/1.1 200 OK\r\n";
      if (!_o.noContentLength) {
        const qint64 length = _o.announceLength >= 0 ? _o.announceLength : in.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
      }
      head += "Connection: close\r\n\r\n";
      socket->write(head);
      const bool keepOpen = _o.stallAfter >= 0 || _o.announceLength > in.size();
      if (_o.chunkBytes <= 0) {
        socket->write(body);
        if (!keepOpen) socket->disconnectFromHost();
        return;
      }
      QPointer<QTcpSocket> target(socket);
      for (qsizetype at = 0, n = 1; at < body.size(); at += _o.chunkBytes, ++n) {
        const QByteArray piece = body.mid(at, _o.chunkBytes);
        const bool last = at + _o.chunkBytes >= body.size();
        QTimer::singleShot(static_cast<int>(n * _o.chunkMs), socket, [target, piece, last, keepOpen] {
          if (!target) return;
          target->write(piece);
          if (last && !keepOpen) target->disconnectFromHost();
        });
      }
      return;
    }
    respond(socket, 404);
  }

  Options _o;
  QTcpServer _server;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: see the head of tools/tesmar_emulator/sd_card_http.cpp\n");
    return 2;
  }
  SdCardServer server(options);
  if (!server.start()) {
    std::fprintf(stderr, "tesmar_sd_card: cannot serve %s\n", options.sdCard.toLocal8Bit().constData());
    return 1;
  }
  QSocketNotifier stdinWatch(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&stdinWatch, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}
