// The answers to the network check's requests: a loopback peer answers the check's GET with the
// input and hangs up. The check ends once, with a status or the client's reason, whatever came.

#include <cstdint>
#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include "fuzz_support.h"
#include "network_check/url_check.h"

using namespace quantorium;

namespace {

struct Peer {
  QTcpServer server;
  QByteArray answer;
  Peer() {
    if (!server.listen(QHostAddress::LocalHost, 0)) __builtin_trap();
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (auto* socket = server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(answer);
        socket->disconnectFromHost();
      }
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  fuzz::coreApplication();
  static Peer peer;
  static QNetworkAccessManager network;
  static const bool direct = [] {
    network.setProxy(QNetworkProxy::NoProxy);
    return true;
  }();
  (void)direct;
  peer.answer = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  int calls = 0;
  std::optional<UrlAnswer> answer;
  checkUrl(network, QUrl("http://127.0.0.1:" + QString::number(peer.server.serverPort()) + "/"),
           [&](UrlAnswer a) {
             ++calls;
             answer = std::move(a);
           },
           std::chrono::milliseconds(2000));
  QElapsedTimer waited;
  waited.start();
  while (!answer && waited.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // Ended within its limit, once, with a status or a reason.
  if (!answer) __builtin_trap();
  if (answer->status ? !answer->error.isEmpty() : answer->error.isEmpty()) __builtin_trap();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  if (calls != 1) __builtin_trap();
  return 0;
}
