#pragma once
// Turns the flat FTDI interface list into force devices: keeps the FT4222 A and B interfaces, pairs
// them by serial number, then what is left by ascending LocId. An interface whose serial or
// description is not UTF-8 is skipped with a warning, so one odd interface never hides the others.

#include <memory>
#include <vector>

#include "usb_force/libft4222/lib_ft_device.h"

namespace quantorium {

using LibFtDevices = std::vector<std::shared_ptr<LibFtDevice>>;

class DeviceFactory {
 public:
  virtual ~DeviceFactory() = default;
  virtual LibFtResult<LibFtDevices> getConnectedDevices() const = 0;
};

class UsbDeviceFactory final : public DeviceFactory {
 public:
  explicit UsbDeviceFactory(LibFT4222 lib = LibFT4222()) : _lib(std::move(lib)) {}

  LibFtResult<LibFtDevices> getConnectedDevices() const override;

  std::vector<DeviceListEntry> filterDevicesThatAreNotFt4222(const std::vector<DeviceListEntry>& entries) const;
  LibFtDevices pairFt4222DevicesBySerialAndLocId(const std::vector<DeviceListEntry>& entries) const;

 private:
  LibFT4222 _lib;
};

}  // namespace quantorium
