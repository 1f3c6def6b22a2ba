#pragma once
// Files to and from a TESMAR device's SD card over the device's HTTP endpoints:
//   POST http://ip/upload_file?filename=PATH     body: the bytes, application/octet-stream -> 200
//   GET  http://ip/download_file?filename=PATH   body: the file, with its content length  -> 200
//
// Uploads of bytes and downloads run as jobs of the device's command queue, so no command
// overtakes them. Because of that a stalled transfer would hold back every command, stop
// included: each transfer ends with a failure once no byte has moved for the inactivity time-out.
// A download is written beside its target and renamed into place only when complete, so a failed
// download never harms an earlier copy.
//
// Thread contract: the owner's event loop; the object must outlive the transfers it runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QIODevice;

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "domain/tesmar_device.h"
#include "domain/version_number.h"

class QNetworkAccessManager;

namespace quantorium {

class CommandDispatcher;

class DeviceFileTransfer {
 public:
  // A download announced at this size or more, or without a length, is refused.
  static constexpr std::int64_t kMaxDownloadBytes = 2'000'000'000;
  static constexpr std::chrono::seconds kDefaultInactivityTimeout{30};
  static constexpr int kDefaultHttpPort = 80;

  struct Settings {
    int httpPort = kDefaultHttpPort;
    std::chrono::milliseconds inactivityTimeout = kDefaultInactivityTimeout;
  };

  // interruptTransfer tells the device to stop its side after a cancelled or stalled transfer.
  DeviceFileTransfer(std::string ip, VersionNumber firmware, std::shared_ptr<CommandDispatcher> dispatcher,
                     std::function<DeviceTask<>()> interruptTransfer, std::string logPrefix, Settings settings,
                     Clock& clock = Clock::system());
  DeviceFileTransfer(std::string ip, VersionNumber firmware, std::shared_ptr<CommandDispatcher> dispatcher,
                     std::function<DeviceTask<>()> interruptTransfer, std::string logPrefix = {})
      : DeviceFileTransfer(std::move(ip), firmware, std::move(dispatcher), std::move(interruptTransfer),
                           std::move(logPrefix), Settings{}) {}
  ~DeviceFileTransfer();
  DeviceFileTransfer(const DeviceFileTransfer&) = delete;
  DeviceFileTransfer& operator=(const DeviceFileTransfer&) = delete;

  // Reads the whole file and sends it without waiting in the command queue.
  DeviceTask<std::string> uploadFile(std::filesystem::path source, std::string target, TransferCancellationToken token);
  DeviceTask<std::string> uploadBytes(std::vector<std::uint8_t> bytes, std::string target,
                                      TransferCancellationToken token);
  // Ends as cancelled when the dispatcher is disposed meanwhile (the link to the device is lost).
  DeviceTask<std::filesystem::path> downloadFile(std::string source, std::filesystem::path target,
                                                 DownloadProgress progress, TransferCancellationToken token);

 private:
  // The body is read from the device as the request goes out, never held whole in memory again.
  DeviceTask<std::string> uploadRequest(std::shared_ptr<QIODevice> body, std::string target,
                                        TransferCancellationToken token);
  DeviceTask<std::filesystem::path> downloadRequest(std::string source, std::filesystem::path target,
                                                    DownloadProgress progress, TransferCancellationToken token);
  DeviceTask<> interruptAfter(const SensorControllerFailure& failure);

  std::string _ip;
  VersionNumber _firmware;
  std::shared_ptr<CommandDispatcher> _dispatcher;
  std::function<DeviceTask<>()> _interruptTransfer;
  Settings _settings;
  Clock& _clock;
  PrefixLogger _log;
  std::unique_ptr<QNetworkAccessManager> _http;
};

// The interrupt-transfer command when the firmware has it; a success without sending otherwise,
// since the local side of the transfer stops anyway.
DeviceTask<> sendInterruptTransfer(CommandDispatcher& dispatcher, const VersionNumber& firmware);

// A name from the device's SD card as a local file name: separators, control characters and the
// characters Windows forbids become "_", ".." runs become "_", and the result is at most 200 bytes
// of whole UTF-8 characters and never empty, "." or "..".
std::string localFileNameOf(std::string_view sdCardName);
// The local path of an SD-card file name inside folder; always directly inside it.
std::filesystem::path localPathFor(const std::filesystem::path& folder, std::string_view sdCardName);

}  // namespace quantorium
