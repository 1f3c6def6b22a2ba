/*
 * Drives the two sides of a device through the LibFT4222 binding: setup opens an interface and
 * brings it to a requested state, and the other methods pass single commands to the flash behind
 * the A side. Both setups remember the state they were asked for and return at once when the
 * interface is open and the state is unchanged. Sequences run inside bailOnFail, where ~ on a step
 * ends the sequence if that step failed. Apart from setDie no command names a die, so the die has
 * to be selected first.
 */
#include "usb_force/libft4222/usb_interfaces.h"

#include <algorithm>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {
constexpr auto kSpiInitPause = std::chrono::milliseconds(60);

// Used by both readDataInto versions when the number of bytes read differs from the size of the
// span.
LibFtResult<> shortRead() {
  return Failure(LibFTFailure{FailureType::cantReadWriteSingle, opcodeOf(CommandsOperationCode::read)});
}

template <class T>
LibFtResult<> withoutValue(const LibFtResult<T>& result) {
  // A failure may carry no value, so this is tested before failure() is dereferenced, and a
  // failure without a value stays one.
  if (result.isFailure()) return result.hasFailureValue() ? LibFtResult<>(Failure(*result.failure())) : LibFtResult<>(Failure());
  return Success<>::empty();
}
}  // namespace

LibFtResult<> UsbBDevice::setup(Gpio gpio) {
  return bailOnFail([&]() -> LibFtResult<> {
    // The remembered gpio counts only while the interface is open; a closed one is connected and
    // set up again even for the same value.
    const bool open = _entry.handle() != nullptr;
    if (!open) {
      libftLog()->trace("connect " + _entry.toString());
      ~_lib.connect(_entry);
    } else if (_gpio == gpio) {
      libftLog()->trace("setup " + _entry.toString() + " already set to " + toString(gpio));
      return Success<>::empty();
    }
    _gpio = gpio;
    libftLog()->trace("setup " + _entry.toString() + " to " + toString(gpio));
    ~_lib.setUpFT4222BTo(_entry, gpio);
    // The level is set through the open interface, so closing it can only follow.
    if (gpio == Gpio::outputHigh) {
      libftLog()->trace("disconnecting because output of " + _entry.toString() + " is high");
      ~_lib.disconnect(_entry);
    }
    return Success<>::empty();
  });
}

LibFtResult<> UsbADevice::setup(SpiMode mode) {
  return bailOnFail([&]() -> LibFtResult<> {
    // An open interface asked for another mode skips connect but goes through the whole
    // initialization again.
    if (!isSetup()) {
      libftLog()->debug("connect " + logName());
      ~_lib.connect(_entry);
    } else if (_spiMode == mode) {
      libftLog()->debug("setup " + logName() + " already connected");
      return Success<>::empty();
    }
    _spiMode = mode;
    libftLog()->debug("initialize " + logName() + " spimode: " + toString(mode));
    auto initialized = _lib.initializeFT422A(_entry);
    // The pause comes before the result is checked, so a failed initialization waits as well.
    _lib.clock().sleep(kSpiInitPause);
    if (initialized.isFailure()) {
      libftLog()->info("initialize " + logName() + " failed");
      return initialized;
    }
    libftLog()->debug("Setup each dies protection and configuration register");
    // setRegister takes no die, so each die is selected before its registers are written. die1 is
    // the one selected last when setup returns.
    for (Die die : {Die::die0, Die::die1}) {
      ~setDie(die);
      ~setRegister(Register::protection, ProtectionRegister{}.value());
      ~setRegister(Register::configuration, 0x00);
    }
    return Success<>::empty();
  });
}

LibFtResult<> UsbADevice::disconnect() {
  return bailOnFail([&]() -> LibFtResult<> {
    // Cleared first, so that a later setup cannot take its early return even if a step below
    // fails.
    _spiMode.reset();
    libftLog()->debug("disconnect " + logName());
    libftLog()->debug("Reset each dies configuration register to buffered mode");
    for (Die die : {Die::die0, Die::die1}) {
      ~setDie(die);
      ~setRegister(Register::configuration, ConfigurationRegister{ReadMode::buffered, false}.value());
    }
    // The register writes above need the connection, so it is closed after them.
    return _lib.disconnect(_entry);
  });
}

LibFtResult<> UsbADevice::setDie(Die die) {
  libftLog()->debug("setDie " + logName() + " die: " + toString(die));
  auto result = withoutValue(_lib.setDie(_entry, die));
  if (result.isFailure()) libftLog()->info("setDie " + logName() + " failed");
  return result;
}

LibFtResult<> UsbADevice::setBlockForReadingStart(int block) {
  libftLog()->trace("setBlockForReadingStart " + logName() + " block: " + std::to_string(block));
  return withoutValue(_lib.setPageForReadingStart(block, _entry));
}

LibFtResult<> UsbADevice::setBlockForReadingEnd(int block) {
  libftLog()->trace("setBlockForReadingEnd " + logName() + " block: " + std::to_string(block));
  return withoutValue(_lib.setPageForReadingEnd(block, _entry));
}

LibFtResult<> UsbADevice::setPageForReading(int block, int page) {
  // Once per page of a download: the line is made only for a logger that keeps it.
  if (const auto& log = libftLog(); log->wants(LogLevel::trace)) {
    log->trace("setPageForReading " + logName() + " block: " + std::to_string(block) + " page: " + std::to_string(page));
  }
  return withoutValue(_lib.setPageForReading(block, _entry, page));
}

LibFtResult<std::vector<std::uint8_t>> UsbADevice::readData(int count) {
  if (const auto& log = libftLog(); log->wants(LogLevel::trace)) log->trace("readData " + logName());
  return retryOnFailureSync([&](int) { return _lib.readData(_entry, count); });
}

LibFtResult<> LibFtADevice::readDataInto(std::span<std::uint8_t> into) {
  auto data = readData(static_cast<int>(into.size()));
  if (data.isFailure()) return withoutValue(data);
  // Checked before the copy, so a read of the wrong length leaves the destination untouched.
  if (data.value().size() != into.size()) return shortRead();
  std::copy(data.value().begin(), data.value().end(), into.begin());
  return Success<>::empty();
}

LibFtResult<> UsbADevice::readDataInto(std::span<std::uint8_t> into) {
  if (const auto& log = libftLog(); log->wants(LogLevel::trace)) log->trace("readData " + logName());
  // The binding is given the destination itself, which saves the copy made by the base version.
  // After a failure the contents of into are therefore not to be relied on.
  auto count = retryOnFailureSync([&](int) { return _lib.readDataInto(_entry, into); });
  if (count.isFailure()) return withoutValue(count);
  if (count.value() != into.size()) return shortRead();
  return Success<>::empty();
}

LibFtResult<> UsbADevice::setRegister(Register reg, std::uint8_t value) {
  libftLog()->debug("setRegister " + logName() + " register: " + toString(reg) + " value: " + binary8(value));
  return _lib.setRegister(_entry, reg, value);
}

LibFtResult<> UsbADevice::enableWrite() {
  libftLog()->debug("enableWrite " + logName());
  return withoutValue(_lib.enableWrite(_entry));
}

LibFtResult<> UsbADevice::resetMemory() {
  libftLog()->debug("resetMemory " + logName());
  return withoutValue(_lib.resetMemory(_entry));
}

// Issues the erase alone: unlike programPage it neither clears the protection register nor calls
// enableWrite first.
LibFtResult<> UsbADevice::erase(int block) {
  libftLog()->debug("erase " + logName() + " block: " + std::to_string(block));
  return withoutValue(_lib.erase(block, _entry));
}

LibFtResult<> UsbADevice::programPage(std::span<const std::uint8_t> bytes, int pageAddress) {
  return bailOnFail([&]() -> LibFtResult<> {
    libftLog()->debug("programPage " + logName() + " page: " + std::to_string(pageAddress) +
                      " size: " + std::to_string(bytes.size()));
    // The order matters: protection is cleared after the reset and before writing is enabled, and
    // flash takes a program command only after a write enable, so enableWrite stands directly
    // before it. The protection register stays at 0 afterwards.
    ~resetMemory();
    ~setRegister(Register::protection, 0);
    ~enableWrite();
    ~_lib.programPage(bytes, _entry, pageAddress);
    return Success<>::empty();
  });
}

}  // namespace quantorium
