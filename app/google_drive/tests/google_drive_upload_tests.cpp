/*
 * Checks the raw HTTP side of an upload: HttpAnswerReader, which parses an answer fed to it in
 * pieces, and sendStreamedUpload, which sends a head, a file and a tail and returns the answer or
 * the reason there is none. The reader is fed fixed texts without a network. The sender talks to
 * real loopback sockets, where a ScriptedServer plays one behaviour per test and an UploadRig
 * supplies the file and the request. Client and server share the event loop that runTask drives,
 * so server scripts must work through signals and never block.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>

#include "google_drive/google_drive_upload.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using State = HttpAnswerReader::State;

// closeAtEnd tells the reader that the connection ended after the last byte. The body is compared
// only for complete answers, as a malformed one has no usable body.
TEST(HttpAnswerReaderTest, ReadsTheFinalAnswerWhateverItsFramingAndHowItArrives) {
  struct Case {
    const char* name;
    std::string wire;
    bool closeAtEnd;
    State state;
    int status;
    std::string body;
  };
  // Chunk sizes are hexadecimal, so A announces the ten digits, and with the three bytes before
  // them the body has 13. The status stays 0 until a whole head has been accepted: two differing
  // lengths give 0 although the status line was fine, while a body cut short keeps its 200.
  const std::vector<Case> cases{
      {"sized", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::complete, 200, "hello"},
      {"chunked with an extension and a trailer",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3;x=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", false,
       State::complete, 200, "abc0123456789"},
      {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno",
       false, State::complete, 401, "no"},
      {"up to the close", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"id\":1}", true, State::complete,
       200, "{\"id\":1}"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::complete, 204, ""},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, State::malformed, 200, ""},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, State::malformed, 200, ""},
      {"closed before any answer", "", true, State::malformed, 0, ""},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, State::malformed, 0, ""},
      {"a chunk size that is not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       State::malformed, 200, ""},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, State::malformed, 0, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Whole, and a byte at a time: every boundary inside a line or a chunk must be handled.
    for (const bool byteByByte : {false, true}) {
      // The reader keeps its position between calls, so each pass needs a new one.
      HttpAnswerReader reader;
      if (byteByByte) {
        // The view only points at the loop variable, so the reader has to take over the byte
        // before feed returns.
        for (const char c : test.wire) reader.feed(QByteArrayView(&c, 1));
      } else {
        reader.feed(QByteArrayView(test.wire.data(), static_cast<qsizetype>(test.wire.size())));
      }
      // For an answer with neither length nor chunks the close is the regular end; for the other
      // framings it means that something is missing.
      if (test.closeAtEnd) reader.finishAtClose();
      EXPECT_EQ(reader.state(), test.state) << reader.problem();
      EXPECT_EQ(reader.status(), test.status);
      if (test.state == State::complete) EXPECT_EQ(reader.body().toStdString(), test.body);
    }
  }
}

TEST(HttpAnswerReaderTest, RefusesAnAnswerLargerThanItsLimit) {
  HttpAnswerReader reader;
  // One byte above the limit, the smallest length that has to be refused.
  reader.feed("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(HttpAnswerReader::kMaxBodyBytes + 1) + "\r\n\r\n");
  // The test leaves open when the refusal comes, at the announced length or while the body grows.
  // The loop ends in either case, and a reader without a limit would come out as complete and fail
  // below.
  const QByteArray block(64 * 1024, 'x');
  while (reader.state() == State::reading) reader.feed(block);
  EXPECT_EQ(reader.state(), State::malformed);
  EXPECT_LE(reader.body().size(), HttpAnswerReader::kMaxBodyBytes);
}

// A server on loopback that does what a test tells it with each connection.
class ScriptedServer {
 public:
  using Script = std::function<void(QTcpSocket*)>;
  // No port is given, so the system picks a free one and url reports it. The lambda holds this, so
  // the object has to stay where it was built.
  explicit ScriptedServer(Script script) : _script(std::move(script)) {
    _server.listen(QHostAddress::LocalHost);
    // One signal can stand for several waiting connections, so all of them are taken. The sockets
    // are children of the server and go with it.
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (auto* socket = _server.nextPendingConnection()) _script(socket);
    });
  }
  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/upload?uploadType=multipart").arg(_server.serverPort())); }

 private:
  QTcpServer _server;
  Script _script;
};

// The folder must come before file, whose initial value is a path inside it.
struct UploadRig {
  testing::TempDir folder;
  std::filesystem::path file = folder.path() / "media.bin";

  // The stream closes at the end of the statement, so the bytes are on disk before an upload opens
  // the file.
  explicit UploadRig(std::size_t bytes) { std::ofstream(file, std::ios::binary) << std::string(bytes, 'm'); }
  // The text around the file adds 6 + 6 = 12 bytes to the length of the body. The stall limit
  // defaults to 10 s; tests that wait for a stall pass a shorter one.
  StreamedUpload upload(const QUrl& url, std::chrono::milliseconds stallLimit = std::chrono::seconds(10)) const {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer access-7");
    return StreamedUpload{request, "head\r\n", file, "\r\ntail", stallLimit};
  }
};

// Drive may refuse a request (a rejected token) as soon as it has its head, without reading the
// body: that answer is the outcome, not the broken-off transfer.
TEST(StreamedUploadTest, AnAnswerThatComesBeforeTheBodyHasGoneIsTheOutcome) {
  // 32 MiB, far more than the socket buffers take, so the body cannot have gone by the time the
  // answer comes.
  UploadRig rig(32 << 20);
  // Shared with the server's lambdas, which fill it while the test reads it afterwards.
  auto head = std::make_shared<QByteArray>();
  ScriptedServer server([head](QTcpSocket* socket) {
    // Reads no more after the answer (nor closes, which could reset the answer away): a client
    // that waits for its body to go before it reads stalls.
    socket->setReadBufferSize(64 * 1024);
    // With the socket as context the connection ends when the socket does. After the first blank
    // line nothing more is read, so the answer is written once.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head] {
      if (head->contains("\r\n\r\n")) return;
      head->append(socket->readAll());
      if (head->contains("\r\n\r\n"))
        socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 13\r\nConnection: close\r\n\r\ninvalid token");
    });
  });
  const auto answer = testing::runTask(sendStreamedUpload(rig.upload(server.url(), std::chrono::seconds(2)), {}));
  ASSERT_TRUE(answer.isSuccess()) << answer.failure()->message;
  EXPECT_EQ(answer.value().status, 401);
  EXPECT_EQ(answer.value().body, "invalid token");
  // The last read may have brought some of the body along, so everything from the blank line on is
  // cut off.
  const auto request = head->left(head->indexOf("\r\n\r\n"));
  EXPECT_TRUE(request.startsWith("POST /upload?uploadType=multipart HTTP/1.1\r\n")) << request.toStdString();
  EXPECT_TRUE(request.contains("\r\nAuthorization: Bearer access-7")) << request.toStdString();
  // The length covers the whole body: 33,554,432 bytes of file and 12 around them, 33,554,444.
  EXPECT_TRUE(request.contains("\r\nContent-Length: " + QByteArray::number((32 << 20) + 12))) << request.toStdString();
}

// The reason is a piece of text that the failure's message has to contain.
TEST(StreamedUploadTest, TransfersWithoutAnAnswerEndWithTheirReason) {
  struct Case {
    const char* name;
    ScriptedServer::Script script;
    GoogleHttpError::Kind kind;
    const char* reason;
  };
  // A transfer that stalls and a connection that is closed are told apart: silence ends as other
  // once the stall limit is up, a close without an answer as noConnection.
  const std::vector<Case> cases{
      // Nothing read: the socket buffers fill and nothing moves.
      {"a server that never reads", [](QTcpSocket* socket) { socket->setReadBufferSize(64 * 1024); },
       GoogleHttpError::Kind::other, "nothing moved"},
      {"a server that reads everything but never answers",
       [](QTcpSocket* socket) { QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); }); },
       GoogleHttpError::Kind::other, "nothing moved"},
      {"a server that closes without an answer",
       [](QTcpSocket* socket) {
         QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
           socket->readAll();
           socket->disconnectFromHost();
         });
       },
       GoogleHttpError::Kind::noConnection, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // 16 MiB, so a server that does not read leaves the client with bytes it cannot get rid of.
    UploadRig rig(16 << 20);
    ScriptedServer server(test.script);
    QElapsedTimer clock;
    clock.start();
    const auto answer = testing::runTask(sendStreamedUpload(rig.upload(server.url(), std::chrono::milliseconds(300)), {}));
    ASSERT_TRUE(answer.hasFailureValue());
    EXPECT_EQ(answer.failure()->kind, test.kind) << answer.failure()->message;
    EXPECT_NE(answer.failure()->message.find(test.reason), std::string::npos) << answer.failure()->message;
    // Well above the 300 ms limit to allow for slow machines, yet below the default of 10 s, so it
    // shows that the limit passed in is the one applied.
    EXPECT_LT(clock.elapsed(), 5000);
  }
}

TEST(StreamedUploadTest, ANoConnectionOrAMissingFileFailsWithItsKind) {
  UploadRig rig(10);
  // The probe takes a free port and gives it up at the end of its block, which leaves an address
  // where nobody listens.
  QUrl closedPort;
  {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    closedPort = QUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(probe.serverPort()));
  }
  auto refused = testing::runTask(sendStreamedUpload(rig.upload(closedPort), {}));
  ASSERT_TRUE(refused.hasFailureValue());
  EXPECT_EQ(refused.failure()->kind, GoogleHttpError::Kind::noConnection);

  // The address is still the closed port, yet the failure has to be fileRead: the unreadable file
  // is reported ahead of the connection.
  auto missing = rig.upload(closedPort);
  missing.file = rig.folder.path() / "gone.bin";
  auto unread = testing::runTask(sendStreamedUpload(missing, {}));
  ASSERT_TRUE(unread.hasFailureValue());
  EXPECT_EQ(unread.failure()->kind, GoogleHttpError::Kind::fileRead);
}

// A certificate for 127.0.0.1 that nobody vouches for, and its key, as PEM.
std::pair<QByteArray, QByteArray> selfSignedCertificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // Valid from now for 3600 seconds, so being out of date is not what makes the client refuse it.
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The same name as subject and issuer makes it self-signed. Signing has to come last, as the
  // signature covers the fields set before it.
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  // Collects what the writer puts into a memory BIO. The data pointer belongs to the BIO, so the
  // text is copied into the QByteArray before BIO_free.
  const auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray text(data, size);
    BIO_free(bio);
    return text;
  };
  // The key is written without a cipher, so it can be loaded without a passphrase.
  auto result = std::pair(pem([&](BIO* bio) { PEM_write_bio_X509(bio, certificate); }),
                          pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); }));
  // Both objects are freed only after their PEM text exists. The certificate holds its own
  // reference to the key, so the order of the two calls does not matter.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return result;
}

// The bearer token goes only to a server whose certificate the system trusts.
TEST(StreamedUploadTest, AnHttpsServerWithAnUntrustedCertificateGetsNoRequest) {
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS back end";
  const auto [certificate, key] = selfSignedCertificate();
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(QSslCertificate(certificate));
  // QSslKey has to be told the algorithm, and Ec matches the P-256 key generated above.
  configuration.setPrivateKey(QSslKey(key, QSsl::Ec));
  QSslServer server;
  server.setSslConfiguration(configuration);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  auto received = std::make_shared<qint64>(0);
  auto handshakes = std::make_shared<int>(0);
  // Counts the handshakes, because zero bytes received would prove nothing if the client had never
  // reached the server.
  QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [handshakes](QSslSocket*) { ++*handshakes; });
  // Counts what can be read after decryption, which is where the request and its token would show
  // up.
  QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&server, received] {
    while (auto* socket = server.nextPendingConnection())
      QObject::connect(socket, &QIODevice::readyRead, socket, [socket, received] { *received += socket->readAll().size(); });
  });
  UploadRig rig(1000);

  const auto answer = testing::runTask(
      sendStreamedUpload(rig.upload(QUrl(QStringLiteral("https://127.0.0.1:%1/upload").arg(server.serverPort()))), {}));

  ASSERT_TRUE(answer.hasFailureValue());
  EXPECT_EQ(answer.failure()->kind, GoogleHttpError::Kind::other) << answer.failure()->message;
  EXPECT_EQ(*handshakes, 1);
  // Lets reads that are still queued reach the counter, so a late request would be seen.
  testing::drainEvents();
  EXPECT_EQ(*received, 0);
}

}  // namespace
}  // namespace quantorium
