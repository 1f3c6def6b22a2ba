// The file transfers of a connected (or measuring) Wi-Fi device.

#include "link/device/device_file_transfer.h"
#include "link/device/tesmar_wifi_device.h"

namespace quantorium {

// Built on first use and then kept, so later transfers of this state share one object. It takes
// the firmware version, dispatcher and HTTP port that the connection has at that moment.
DeviceFileTransfer& InternalTesmarDeviceStateConnected::fileTransfer() {
  if (!_fileTransfer) {
    auto dev = device();
    // The state holds its device weakly; if the device is gone, the system clock takes over.
    Clock& clock = dev ? dev->clock() : Clock::system();
    const std::string prefix = "TesmarWifiDevice(" + ip() + ":" + std::to_string(port()) + ") - ";
    // The interrupt runs while the forwarder keeps this state alive.
    _fileTransfer = std::make_shared<DeviceFileTransfer>(
        ip(), _connection->firmwareVersion, _connection->dispatcher, [this] { return setInterruptTransfer(); }, prefix,
        DeviceFileTransfer::Settings{_connection->httpPort, DeviceFileTransfer::kDefaultInactivityTimeout}, clock);
  }
  return *_fileTransfer;
}

// Sends the interrupt through the command dispatcher, not through the transfer object that calls
// it. The local copies keep this state and the dispatcher alive until the reply arrives.
DeviceTask<> InternalTesmarDeviceStateConnected::setInterruptTransfer() {
  auto self = shared_from_this();
  auto dispatcher = _connection->dispatcher;
  auto sending = sendInterruptTransfer(*dispatcher, _connection->firmwareVersion);
  co_return co_await std::move(sending);
}

DeviceTask<std::string> InternalTesmarDeviceStateConnected::uploadFile(std::filesystem::path localPath,
                                                                       std::string devicePath,
                                                                       TransferCancellationToken token) {
  // fileTransfer() returns a reference to a member of this state, and the device may switch states
  // during a long upload, so the coroutine holds the state until the transfer ends.
  auto self = shared_from_this();
  auto transfer = fileTransfer().uploadFile(std::move(localPath), std::move(devicePath), std::move(token));
  co_return co_await std::move(transfer);
}

DeviceTask<std::string> InternalTesmarDeviceStateConnected::uploadBytes(std::vector<std::uint8_t> bytes,
                                                                        std::string devicePath,
                                                                        TransferCancellationToken token) {
  // Held for the same reason as in uploadFile(); the bytes are moved on to avoid copying a large
  // buffer.
  auto self = shared_from_this();
  auto transfer = fileTransfer().uploadBytes(std::move(bytes), std::move(devicePath), std::move(token));
  co_return co_await std::move(transfer);
}

DeviceTask<std::filesystem::path> InternalTesmarDeviceStateConnected::downloadFile(std::string devicePath,
                                                                                   std::filesystem::path localPath,
                                                                                   DownloadProgress progress,
                                                                                   TransferCancellationToken token) {
  // Keeps the state, and with it the transfer object, alive until the download has finished or
  // failed.
  auto self = shared_from_this();
  auto transfer =
      fileTransfer().downloadFile(std::move(devicePath), std::move(localPath), std::move(progress), std::move(token));
  co_return co_await std::move(transfer);
}

}  // namespace quantorium
