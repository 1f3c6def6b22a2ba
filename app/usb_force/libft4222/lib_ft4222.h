#pragma once
// The lowest layer of the USB force devices: FTDI's status codes, the failure value of the device
// layer, the enumeration of FTDI interfaces, opening and closing one, the SPI master set-up, the
// GPIO set-up of interface B, and the SPI NAND commands sent through interface A. Everything here
// is synchronous and blocks (native calls, fixed pauses on the injected BlockingClock); callers run
// it in a worker, one thread per device at a time.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enum_names.h"
#include "domain/ombrilex_device.h"
#include "foundation/result.h"
#include "usb_force/libft4222/ft4222_natives.h"

namespace quantorium {

// ---------------------------------------------------------------------------------------------
// Status codes and failures

#define QUANTORIUM_FT4222_STATUSES(X)                                                                   \
  X(FT4222_OK, 0) X(FT4222_INVALID_HANDLE, 1) X(FT4222_DEVICE_NOT_FOUND, 2) X(FT4222_DEVICE_NOT_OPENED, 3) \
  X(FT4222_IO_ERROR, 4) X(FT4222_INSUFFICIENT_RESOURCES, 5) X(FT4222_INVALID_PARAMETER, 6)                 \
  X(FT4222_INVALID_BAUD_RATE, 7) X(FT4222_DEVICE_NOT_OPENED_FOR_ERASE, 8)                                 \
  X(FT4222_DEVICE_NOT_OPENED_FOR_WRITE, 9) X(FT4222_FAILED_TO_WRITE_DEVICE, 10)                           \
  X(FT4222_EEPROM_READ_FAILED, 11) X(FT4222_EEPROM_WRITE_FAILED, 12) X(FT4222_EEPROM_ERASE_FAILED, 13)     \
  X(FT4222_EEPROM_NOT_PRESENT, 14) X(FT4222_EEPROM_NOT_PROGRAMMED, 15) X(FT4222_INVALID_ARGS, 16)          \
  X(FT4222_NOT_SUPPORTED, 17) X(FT4222_OTHER_ERROR, 18) X(FT4222_DEVICE_LIST_NOT_READY, 19)                \
  X(FT4222_DEVICE_NOT_SUPPORTED, 1000) X(FT4222_CLK_NOT_SUPPORTED, 1001)                                  \
  X(FT4222_VENDER_CMD_NOT_SUPPORTED, 1002) X(FT4222_IS_NOT_SPI_MODE, 1003) X(FT4222_IS_NOT_I2C_MODE, 1004) \
  X(FT4222_IS_NOT_SPI_SINGLE_MODE, 1005) X(FT4222_IS_NOT_SPI_MULTI_MODE, 1006)                            \
  X(FT4222_WRONG_I2C_ADDR, 1007) X(FT4222_INVAILD_FUNCTION, 1008) X(FT4222_INVALID_POINTER, 1009)          \
  X(FT4222_EXCEEDED_MAX_TRANSFER_SIZE, 1010) X(FT4222_FAILED_TO_READ_DEVICE, 1011)                        \
  X(FT4222_I2C_NOT_SUPPORTED_IN_THIS_MODE, 1012) X(FT4222_GPIO_NOT_SUPPORTED_IN_THIS_MODE, 1013)          \
  X(FT4222_GPIO_EXCEEDED_MAX_PORTNUM, 1014) X(FT4222_GPIO_WRITE_NOT_SUPPORTED, 1015)                      \
  X(FT4222_GPIO_PULLUP_INVALID_IN_INPUTMODE, 1016) X(FT4222_GPIO_PULLDOWN_INVALID_IN_INPUTMODE, 1017)     \
  X(FT4222_GPIO_OPENDRAIN_INVALID_IN_OUTPUTMODE, 1018) X(FT4222_INTERRUPT_NOT_SUPPORTED, 1019)            \
  X(FT4222_GPIO_INPUT_NOT_SUPPORTED, 1020) X(FT4222_EVENT_NOT_SUPPORTED, 1021) X(FT4222_FUN_NOT_SUPPORT, 1022)

enum class FT4222_STATUS : int {
#define QUANTORIUM_FT4222_STATUS_MEMBER(name, value) name = value,
  QUANTORIUM_FT4222_STATUSES(QUANTORIUM_FT4222_STATUS_MEMBER)
#undef QUANTORIUM_FT4222_STATUS_MEMBER
};

// The status of a raw number; any other number throws std::invalid_argument
// "Unknown value for FT4222_STATUS: <n>".
FT4222_STATUS ft4222StatusFromValue(int value);
// "FT4222_STATUS.FT4222_OK"
std::string toString(FT4222_STATUS status);

enum class FT4222_SPIMode : int { SPI_IO_NONE = 0, SPI_IO_SINGLE = 1, SPI_IO_DUAL = 2, SPI_IO_QUAD = 4 };
std::string toString(FT4222_SPIMode mode);
enum class GPIO_Port : int { GPIO_PORT0 = 0, GPIO_PORT1 = 1, GPIO_PORT2 = 2, GPIO_PORT3 = 3 };
std::string toString(GPIO_Port port);

enum class Gpio { outputLow, outputHigh };
template <>
struct EnumNames<Gpio> {
  static constexpr std::string_view typeName = "Gpio";
  static constexpr std::array<std::string_view, 2> names = {"outputLow", "outputHigh"};
};

enum class FailureType {
  cantCreateDeviceInfoList,
  cantGetDeviceInfoList,
  cantOpenDevice,
  cantUnintialize,
  cantCloseDevice,
  cantInitializeSPI,
  cantReadWriteSingle,
  cantReadStatusRegister,
  programPageTooLarge,
  triedToDownloadBlocksFromEndToStart,
  firmwarePayloadsEmpty,
  firmwareVerificationFailed,
};
template <>
struct EnumNames<FailureType> {
  static constexpr std::string_view typeName = "FailureType";
  static constexpr std::array<std::string_view, 12> names = {
      "cantCreateDeviceInfoList", "cantGetDeviceInfoList", "cantOpenDevice", "cantUnintialize",
      "cantCloseDevice", "cantInitializeSPI", "cantReadWriteSingle", "cantReadStatusRegister",
      "programPageTooLarge", "triedToDownloadBlocksFromEndToStart", "firmwarePayloadsEmpty",
      "firmwareVerificationFailed"};
};

struct LibFTFailure {
  FailureType failure;
  std::optional<int> detail;

  // "LibFTFailure(failure: cantOpenDevice)" or "LibFTFailure(failure: cantReadWriteSingle, 19)"
  std::string toString() const;
  bool operator==(const LibFTFailure&) const = default;
};

template <class T = void>
using LibFtResult = Result<LibFTFailure, T>;

// ---------------------------------------------------------------------------------------------
// Time: the fixed pauses and the busy-wait limit run on this clock, so tests need not wait.

class BlockingClock {
 public:
  virtual ~BlockingClock() = default;
  virtual void sleep(std::chrono::microseconds duration) = 0;
  virtual std::chrono::microseconds now() const = 0;
  // Real sleeps on the steady clock.
  static std::shared_ptr<BlockingClock> system();
};

// Time moves only when something sleeps; nothing really waits.
class ManualBlockingClock final : public BlockingClock {
 public:
  void sleep(std::chrono::microseconds duration) override { _now += duration; _slept += duration; }
  std::chrono::microseconds now() const override { return _now; }
  std::chrono::microseconds slept() const { return _slept; }

 private:
  std::chrono::microseconds _now{0};
  std::chrono::microseconds _slept{0};
};

// ---------------------------------------------------------------------------------------------
// The device list

// The node array of one enumeration, shared by every entry (and so every device) made from it.
class DeviceListNodes {
 public:
  explicit DeviceListNodes(std::size_t count) : _bytes(count * kDeviceListNodeSize, 0) {}
  std::uint8_t* data() { return _bytes.data(); }
  std::size_t count() const { return _bytes.size() / kDeviceListNodeSize; }

 private:
  std::vector<std::uint8_t> _bytes;
};

class DeviceListEntry {
 public:
  DeviceListEntry(std::shared_ptr<DeviceListNodes> nodes, int index) : _nodes(std::move(nodes)), _index(index) {}

  int index() const { return _index; }
  const std::uint8_t* node() const { return _nodes->data() + static_cast<std::size_t>(_index) * kDeviceListNodeSize; }
  std::uint32_t locId() const;
  std::span<const std::uint8_t> serialNumberBytes() const { return {node() + 16, 16}; }
  std::span<const std::uint8_t> descriptionBytes() const { return {node() + 32, 64}; }
  // Throw std::invalid_argument on malformed UTF-8.
  std::string serialNumber() const;
  std::string description() const;
  // The open handle; null while the interface is closed. Every holder of the entry sees changes.
  void* handle() const;
  void setHandle(void* handle) const;

  // "DeviceListEntry(index: 0, node: 0x...)"
  std::string toString() const;
  bool operator==(const DeviceListEntry& other) const { return node() == other.node(); }

 private:
  std::uint8_t* mutableNode() const { return _nodes->data() + static_cast<std::size_t>(_index) * kDeviceListNodeSize; }
  std::shared_ptr<DeviceListNodes> _nodes;
  int _index;
};

// The bytes from the start up to the first zero byte or up to length, as UTF-8; malformed input
// throws std::invalid_argument.
std::string toText(std::span<const std::uint8_t> bytes, std::size_t length);

// ---------------------------------------------------------------------------------------------
// SPI NAND commands

enum class CommandsOperationCode {
  readStatusRegister,
  writeStatusRegister,
  blockErase,
  writeEnabled,
  programDataLoad,
  programExecute,
  pageReadData,
  read,
  deviceReset,
  softwareDieSelect,
};
template <>
struct EnumNames<CommandsOperationCode> {
  static constexpr std::string_view typeName = "CommandsOperationCode";
  static constexpr std::array<std::string_view, 10> names = {
      "readStatusRegister", "writeStatusRegister", "blockErase", "writeEnabled", "programDataLoad",
      "programExecute", "pageReadData", "read", "deviceReset", "softwareDieSelect"};
};
// The opcode byte of the flash fitted in the devices.
std::uint8_t opcodeOf(CommandsOperationCode code);

// One command: its opcode byte followed by its arguments.
class Command {
 public:
  CommandsOperationCode opCode() const { return _opCode; }
  const std::vector<std::uint8_t>& arguments() const { return _arguments; }
  std::vector<std::uint8_t> bytes() const;
  std::size_t writeBufferSize() const { return 1 + _arguments.size(); }
  // "{ReadStatusRegister: opCode: CommandsOperationCode.readStatusRegister, ...}"; made only when a
  // log line needs it.
  std::string toString() const;

  static Command readStatusRegister(std::uint8_t registerAddress);
  static Command writeStatusRegister(std::uint8_t value, std::uint8_t registerAddress);
  static Command blockErase(std::uint8_t lower, std::uint8_t upper);
  static Command pageReadData(std::uint8_t lower, std::uint8_t upper);
  static Command programExecute(std::uint8_t lower, std::uint8_t upper);
  static Command programDataLoad(std::span<const std::uint8_t> data);
  static Command read();
  static Command writeEnabled();
  static Command deviceReset();
  static Command softwareDieSelect(std::uint8_t die);

 private:
  Command(CommandsOperationCode opCode, std::vector<std::uint8_t> arguments)
      : _opCode(opCode), _arguments(std::move(arguments)) {}
  CommandsOperationCode _opCode;
  std::vector<std::uint8_t> _arguments;
};

enum class Register { protection, configuration };
template <>
struct EnumNames<Register> {
  static constexpr std::string_view typeName = "Register";
  static constexpr std::array<std::string_view, 2> names = {"protection", "configuration"};
};
std::uint8_t addressOf(Register reg);
// "Register(protection: (0xa0))"
std::string toString(Register reg);

inline constexpr std::uint8_t kStatusRegisterAddress = 0xC0;

struct StatusRegister {
  bool busy = false;
  static StatusRegister fromValue(std::uint8_t value) { return {(value & 0x01) != 0}; }
};

enum class ReadMode { continuous, buffered };

struct ConfigurationRegister {
  ReadMode readMode = ReadMode::buffered;
  bool isEccEnabled = false;
  static constexpr Register reg = Register::configuration;
  std::uint8_t value() const {
    return static_cast<std::uint8_t>((readMode == ReadMode::buffered ? 0x08 : 0) | (isEccEnabled ? 0x10 : 0));
  }
  // "ConfigurationRegister(value: 0b00011000, isEccEnabled: true)"
  std::string toString() const;
};

struct ProtectionRegister {
  static constexpr Register reg = Register::protection;
  std::uint8_t value() const { return 0; }
  std::string toString() const { return "ProtectionRegister(value: 0b00000000)"; }
};

enum class SpiMode { single };
std::string toString(SpiMode mode);

// "0b00011000"
std::string binary8(std::uint8_t value);

// Page address inside a die: block × 64 + page, sent as upper and lower byte.
inline constexpr int kPagesPerBlock = 64;
inline constexpr int kPageSize = 2048;
inline constexpr std::size_t kMaxProgramPageBytes = 4097;

// ---------------------------------------------------------------------------------------------
// The binding's operations

struct LibFt4222Options {
  std::shared_ptr<Ft4222Natives> natives = Ft4222Natives::processDefault();
  std::shared_ptr<BlockingClock> clock = BlockingClock::system();
  // A flash that reports busy for longer than this fails the command, so a stuck chip cannot hang
  // the worker.
  std::chrono::microseconds busyWaitLimit = std::chrono::seconds(2);
};

class LibFT4222 {
 public:
  explicit LibFT4222(LibFt4222Options options = {});

  Ft4222Natives& natives() const { return *_options.natives; }
  BlockingClock& clock() const { return *_options.clock; }

  // 24.101
  LibFtResult<std::vector<DeviceListEntry>> getListOfDeviceListInfoNode() const;
  LibFtResult<> connect(const DeviceListEntry& entry) const;
  LibFtResult<> disconnect(const DeviceListEntry& entry) const;
  LibFtResult<> initializeFT422A(const DeviceListEntry& entry) const;
  LibFtResult<> setUpFT4222BTo(const DeviceListEntry& entry, Gpio gpio) const;
  LibFtResult<> setupGpio(const DeviceListEntry& entry, Gpio gpio) const;

  // 24.102. The transfer: the bytes read after the command's own bytes.
  LibFtResult<std::vector<std::uint8_t>> memoryDataSendReceiveCommand(const Command& command,
                                                                     const DeviceListEntry& entry,
                                                                     std::optional<int> readBufferSize = {},
                                                                     bool wait = true) const;
  // A failure without a value when the status cannot be read.
  LibFtResult<bool> isBusy(const DeviceListEntry& entry) const;
  // Fails only when the flash stays busy past the limit; a failing status read ends the wait.
  LibFtResult<> waitUntilNotBusy(const DeviceListEntry& entry, CommandsOperationCode after) const;
  LibFtResult<std::vector<std::uint8_t>> setPageForReadingStart(int block, const DeviceListEntry& entry) const;
  LibFtResult<std::vector<std::uint8_t>> setPageForReadingEnd(int block, const DeviceListEntry& entry) const;
  LibFtResult<std::vector<std::uint8_t>> setPageForReading(int block, const DeviceListEntry& entry, int page) const;
  LibFtResult<> setRegister(const DeviceListEntry& entry, Register reg, std::uint8_t value) const;
  LibFtResult<std::vector<std::uint8_t>> erase(int block, const DeviceListEntry& entry) const;
  LibFtResult<std::vector<std::uint8_t>> enableWrite(const DeviceListEntry& entry) const;
  LibFtResult<std::vector<std::uint8_t>> resetMemory(const DeviceListEntry& entry) const;
  LibFtResult<std::vector<std::uint8_t>> setDie(const DeviceListEntry& entry, Die die) const;
  LibFtResult<> programPage(std::span<const std::uint8_t> bytes, const DeviceListEntry& entry, int pageAddress) const;
  LibFtResult<std::vector<std::uint8_t>> readData(const DeviceListEntry& entry, int count) const;
  // The read's bytes straight into the front of `into`: how many came, as readData's size.
  LibFtResult<std::size_t> readDataInto(const DeviceListEntry& entry, std::span<std::uint8_t> into) const;

 private:
  // One transfer of `command` followed by `readBytes` bytes; take(bytes read after the command's
  // own) runs before the busy wait, which reuses the transfer buffers.
  template <class Take>
  LibFtResult<> sendReceive(const Command& command, const DeviceListEntry& entry, std::size_t readBytes, bool wait,
                            Take&& take) const;
  LibFtResult<std::vector<std::uint8_t>> setPageForReadingAt(int pageAddress, const DeviceListEntry& entry) const;
  LibFt4222Options _options;
};

}  // namespace quantorium
