#pragma once
// The two sides of a force device: the SPI side in front of the flash (LibFtADevice) and the GPIO
// side (LibFtBDevice), with their USB implementations over the binding. Each object belongs to the
// worker that drives its device; nothing here locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usb_force/libft4222/lib_ft4222.h"

namespace quantorium {

class LibFtBDevice {
 public:
  virtual ~LibFtBDevice() = default;
  virtual LibFtResult<> setup(Gpio gpio) = 0;
};

class LibFtADevice {
 public:
  virtual ~LibFtADevice() = default;
  virtual LibFtResult<> setup(SpiMode mode) = 0;
  virtual LibFtResult<> disconnect() = 0;
  virtual LibFtResult<> setDie(Die die) = 0;
  virtual LibFtResult<> setBlockForReadingStart(int block) = 0;
  virtual LibFtResult<> setBlockForReadingEnd(int block) = 0;
  virtual LibFtResult<> setPageForReading(int block, int page) = 0;
  virtual LibFtResult<std::vector<std::uint8_t>> readData(int count) = 0;
  // Exactly into.size() bytes read into `into`, as readData would give them (fewer fail): a
  // download's pages go straight into their block. Through readData unless a side reads directly.
  virtual LibFtResult<> readDataInto(std::span<std::uint8_t> into);
  virtual LibFtResult<> setRegister(Register reg, std::uint8_t value) = 0;
  virtual LibFtResult<> enableWrite() = 0;
  virtual LibFtResult<> resetMemory() = 0;
  virtual LibFtResult<> erase(int block) = 0;
  virtual LibFtResult<> programPage(std::span<const std::uint8_t> bytes, int pageAddress) = 0;
  virtual void setName(std::optional<std::string> name) = 0;
  virtual std::optional<std::string> name() const = 0;
};

class UsbBDevice final : public LibFtBDevice {
 public:
  UsbBDevice(LibFT4222 lib, DeviceListEntry entry) : _lib(std::move(lib)), _entry(std::move(entry)) {}

  LibFtResult<> setup(Gpio gpio) override;

  const DeviceListEntry& entry() const { return _entry; }
  std::optional<Gpio> gpio() const { return _gpio; }

 private:
  LibFT4222 _lib;
  DeviceListEntry _entry;
  std::optional<Gpio> _gpio;
};

class UsbADevice final : public LibFtADevice {
 public:
  UsbADevice(LibFT4222 lib, DeviceListEntry entry) : _lib(std::move(lib)), _entry(std::move(entry)) {}

  LibFtResult<> setup(SpiMode mode) override;
  LibFtResult<> disconnect() override;
  LibFtResult<> setDie(Die die) override;
  LibFtResult<> setBlockForReadingStart(int block) override;
  LibFtResult<> setBlockForReadingEnd(int block) override;
  LibFtResult<> setPageForReading(int block, int page) override;
  LibFtResult<std::vector<std::uint8_t>> readData(int count) override;
  LibFtResult<> readDataInto(std::span<std::uint8_t> into) override;
  LibFtResult<> setRegister(Register reg, std::uint8_t value) override;
  LibFtResult<> enableWrite() override;
  LibFtResult<> resetMemory() override;
  LibFtResult<> erase(int block) override;
  LibFtResult<> programPage(std::span<const std::uint8_t> bytes, int pageAddress) override;
  void setName(std::optional<std::string> name) override { _name = std::move(name); }
  std::optional<std::string> name() const override { return _name; }

  const DeviceListEntry& entry() const { return _entry; }
  std::optional<SpiMode> spiMode() const { return _spiMode; }
  bool isSetup() const { return _entry.handle() != nullptr; }

 private:
  std::string logName() const { return _name ? *_name : _entry.toString(); }
  LibFT4222 _lib;
  DeviceListEntry _entry;
  std::optional<std::string> _name;
  std::optional<SpiMode> _spiMode;
};

}  // namespace quantorium
