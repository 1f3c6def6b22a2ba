// What a device's HTTP side answers to the SD-card transfers: the input's first byte picks an
// upload of 256 KB (even) or a download (odd), the rest is the whole answer. The device writes it
// as soon as the request arrives, before reading any of an upload's body, and then closes.

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "link/device/device_file_transfer.h"
#include "link/transport/command_dispatcher.h"

using namespace quantorium;

namespace {

struct FakeDevice {
  QTcpServer http;
  QTcpServer commands;  // the dispatcher's link, which stays silent
  QByteArray answer;
  std::shared_ptr<CommandDispatcher> dispatcher;
  std::unique_ptr<DeviceFileTransfer> transfer;
  std::filesystem::path downloadTarget;

  FakeDevice() {
    if (!http.listen(QHostAddress::LocalHost) || !commands.listen(QHostAddress::LocalHost)) __builtin_trap();
    QObject::connect(&http, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = http.nextPendingConnection()) {
        socket->write(answer);
        socket->disconnectFromHost();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    auto tcp = std::make_unique<QTcpSocket>();
    tcp->connectToHost(QHostAddress::LocalHost, commands.serverPort());
    auto udp = std::make_unique<QUdpSocket>();
    if (!tcp->waitForConnected(5000) || !udp->bind(QHostAddress::LocalHost, 0)) __builtin_trap();
    dispatcher = CommandDispatcher::create("127.0.0.1", std::move(tcp), std::move(udp));
    transfer = std::make_unique<DeviceFileTransfer>(
        "127.0.0.1", VersionNumber{3, 1, 0, 0}, dispatcher, []() -> DeviceTask<> { co_return Success<>::empty(); },
        "Fuzz - ", DeviceFileTransfer::Settings{http.serverPort(), std::chrono::seconds(2)});
    downloadTarget = fuzz::inputFile(nullptr, 0, "download.bin");
  }
};

QCoro::Task<> upload(DeviceFileTransfer& transfer, bool& done) {
  (void)co_await transfer.uploadBytes(std::vector<std::uint8_t>(256 * 1024, 0x5A), "/fuzz.bin", {});
  done = true;
}

QCoro::Task<> download(DeviceFileTransfer& transfer, std::filesystem::path target, bool& done) {
  (void)co_await transfer.downloadFile("/fuzz.bin", std::move(target), {}, {});
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  fuzz::coreApplication();
  if (size < 1) return 0;
  static FakeDevice device;
  device.answer = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  {
    bool done = false;
    auto task = (data[0] & 1) == 0 ? upload(*device.transfer, done) : download(*device.transfer, device.downloadTarget, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  // The transfer's frames are gone, as after any awaited transfer; then the replies' deferred
  // deletions, where a reply that outlived its upload body read freed memory.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  return 0;
}
