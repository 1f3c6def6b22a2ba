#pragma once
// What the device state needs of the USB force devices: the list of the last search and the
// search itself. The USB subsystem implements it; until then NoUsbConnectionHub finds nothing.
//
// Thread contract: the owner's event loop.

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/stream.h"

namespace quantorium {

// One connected USB force device as listed.
struct UsbDeviceInfo {
  std::string deviceName;
  // Absent until the device's measurement information has been read.
  std::optional<int> measurementCount;

  bool operator==(const UsbDeviceInfo&) const = default;
};

// One recording group of a download that did not become a file: its first device and recording.
struct DeviceToLoadFileFailure {
  std::string deviceName;
  int measurementIndex = 0;
  std::string error;

  std::string toString() const {
    return "DeviceToLoadFileFailure(deviceName: " + deviceName + ", measurementIndex: " +
           std::to_string(measurementIndex) + ", error: " + error + ")";
  }
  bool operator==(const DeviceToLoadFileFailure&) const = default;
};

class UsbConnectionHub {
 public:
  virtual ~UsbConnectionHub() = default;
  // A new list after each search.
  virtual Stream<std::vector<UsbDeviceInfo>> devicesStream() const = 0;
  // Searches under a time-out of its own; a Failure after the time-out or any other error.
  virtual QCoro::Task<Result<std::string>> searchForAvailableDevices() = 0;
};

// Finds no device: every search succeeds with an empty list.
class NoUsbConnectionHub final : public UsbConnectionHub {
 public:
  Stream<std::vector<UsbDeviceInfo>> devicesStream() const override { return _devices.stream(); }
  QCoro::Task<Result<std::string>> searchForAvailableDevices() override {
    _devices.add({});
    co_return Success<>::empty();
  }

 private:
  StreamController<std::vector<UsbDeviceInfo>> _devices;
};

}  // namespace quantorium
