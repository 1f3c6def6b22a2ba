/*
 * Talks to a flash memory over the FT4222 bridge: it lists the USB interfaces, opens and closes
 * them, sets up SPI and GPIO, and sends the flash commands. The flash commands all go through
 * sendReceive, which makes one transfer of the opcode, the arguments and room for the answer, and
 * then by request polls the status register until the flash is idle. The native handle is kept in
 * the listed node, so connect has to fill it before the other device calls, and disconnect clears
 * it. Exceptions thrown while listing or opening pass through to the caller; those of an SPI
 * transfer become failure results.
 */
#include "usb_force/libft4222/lib_ft4222.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "core/log_record_codec.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

// Put in place of a status when the native call threw. It is not 0, so the ordinary status check
// after the catch block turns the exception into a failure result.
constexpr int kCaughtNativeError = -1000;
constexpr auto kGpioPause = std::chrono::milliseconds(200);
constexpr auto kBusyPollPause = std::chrono::milliseconds(1);

class SystemBlockingClock final : public BlockingClock {
 public:
  void sleep(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
  // The steady clock does not jump when the system time is set, which keeps the busy limit
  // reliable. Its values mean something just as differences.
  std::chrono::microseconds now() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
};

std::string statusText(int status) { return std::to_string(status); }

void logCaught(const std::exception& error) {
  libftLog()->warning(error.what());
  libftLog()->warning(StackTrace::current().toString());
}

std::string opText(CommandsOperationCode code) { return toString(code); }

}  // namespace

// ---------------------------------------------------------------------------------------------

FT4222_STATUS ft4222StatusFromValue(int value) {
  // The cases are generated from the same list as the names in toString, so a status added there
  // is known to both. A number outside the list throws, and callers in this file catch that and
  // treat the call as failed.
  switch (value) {
#define QUANTORIUM_FT4222_STATUS_CASE(name, number) \
  case number:                                      \
    return FT4222_STATUS::name;
    QUANTORIUM_FT4222_STATUSES(QUANTORIUM_FT4222_STATUS_CASE)
#undef QUANTORIUM_FT4222_STATUS_CASE
  }
  throw std::invalid_argument("Unknown value for FT4222_STATUS: " + std::to_string(value));
}

std::string toString(FT4222_STATUS status) {
  switch (status) {
#define QUANTORIUM_FT4222_STATUS_NAME(name, number) \
  case FT4222_STATUS::name:                         \
    return "FT4222_STATUS." #name;
    QUANTORIUM_FT4222_STATUSES(QUANTORIUM_FT4222_STATUS_NAME)
#undef QUANTORIUM_FT4222_STATUS_NAME
  }
  return "FT4222_STATUS." + std::to_string(static_cast<int>(status));
}

std::string toString(FT4222_SPIMode mode) {
  switch (mode) {
    case FT4222_SPIMode::SPI_IO_NONE: return "FT4222_SPIMode.SPI_IO_NONE";
    case FT4222_SPIMode::SPI_IO_SINGLE: return "FT4222_SPIMode.SPI_IO_SINGLE";
    case FT4222_SPIMode::SPI_IO_DUAL: return "FT4222_SPIMode.SPI_IO_DUAL";
    case FT4222_SPIMode::SPI_IO_QUAD: return "FT4222_SPIMode.SPI_IO_QUAD";
  }
  return "FT4222_SPIMode." + std::to_string(static_cast<int>(mode));
}

std::string toString(GPIO_Port port) { return "GPIO_Port.GPIO_PORT" + std::to_string(static_cast<int>(port)); }
std::string toString(SpiMode) { return "SpiMode.single"; }

std::string LibFTFailure::toString() const {
  std::string text = "LibFTFailure(failure: " + std::string(nameOf(failure));
  // The detail is printed in decimal: a failed transfer of opcode 0x13 ends in ", 19)".
  if (detail) text += ", " + std::to_string(*detail);
  return text + ")";
}

std::shared_ptr<BlockingClock> BlockingClock::system() {
  static const auto clock = std::make_shared<SystemBlockingClock>();
  return clock;
}

// ---------------------------------------------------------------------------------------------

std::uint32_t DeviceListEntry::locId() const {
  std::uint32_t value = 0;
  // The node is a plain byte block, so the value is copied out with memcpy, which needs neither
  // alignment nor a real object of that type at the address.
  std::memcpy(&value, node() + 12, sizeof value);
  return value;
}

std::string DeviceListEntry::serialNumber() const { return toText(serialNumberBytes(), 16); }
std::string DeviceListEntry::description() const { return toText(descriptionBytes(), 64); }

void* DeviceListEntry::handle() const {
  void* handle = nullptr;
  // The offset follows from the D2XX node layout on 64-bit systems: four 32-bit fields, 16 serial
  // number bytes and 64 description bytes make 96, and the 8-byte pointer ends the node at 104.
  std::memcpy(&handle, node() + 96, sizeof handle);
  return handle;
}

// Writes into the node block and not into the entry object, so connect and disconnect can take
// const entries.
void DeviceListEntry::setHandle(void* handle) const { std::memcpy(mutableNode() + 96, &handle, sizeof handle); }

std::string DeviceListEntry::toString() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(node()));
  return "DeviceListEntry(index: " + std::to_string(_index) + ", node: " + address + ")";
}

// Reads up to the first zero byte or the limit, whichever comes first, so a field filled to its
// last byte needs no terminator: 'B', '1', 0 gives "B1". Bytes that are not valid UTF-8 throw, and
// serialNumber() and description() pass that on.
std::string toText(std::span<const std::uint8_t> bytes, std::size_t length) {
  std::size_t end = 0;
  const std::size_t limit = std::min(length, bytes.size());
  while (end < limit && bytes[end] != 0) ++end;
  std::string text(reinterpret_cast<const char*>(bytes.data()), end);
  if (!isValidUtf8(text)) throw std::invalid_argument("Bad UTF-8 encoding found while decoding string: " + text);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Commands

std::uint8_t opcodeOf(CommandsOperationCode code) {
  switch (code) {
    case CommandsOperationCode::readStatusRegister: return 0x0F;
    case CommandsOperationCode::writeStatusRegister: return 0x1F;
    case CommandsOperationCode::blockErase: return 0xD8;
    case CommandsOperationCode::writeEnabled: return 0x06;
    case CommandsOperationCode::programDataLoad: return 0x02;
    case CommandsOperationCode::programExecute: return 0x10;
    case CommandsOperationCode::pageReadData: return 0x13;
    case CommandsOperationCode::read: return 0x03;
    case CommandsOperationCode::deviceReset: return 0xFF;
    case CommandsOperationCode::softwareDieSelect: return 0xC2;
  }
  // Reached just by a value that has no case above.
  return 0;
}

// Gives the opcode followed by the arguments, the same order in which sendReceive lays them out in
// its own buffer.
std::vector<std::uint8_t> Command::bytes() const {
  std::vector<std::uint8_t> out;
  out.reserve(writeBufferSize());
  out.push_back(opcodeOf(_opCode));
  out.insert(out.end(), _arguments.begin(), _arguments.end());
  return out;
}

Command Command::readStatusRegister(std::uint8_t address) {
  // The 0 is part of the command, so with a read size of 1 the transfer has four bytes, 0x0F,
  // address, 0 and one more, and the answer is the last of them.
  return {CommandsOperationCode::readStatusRegister, {address, 0}};
}
// The parameters are in the opposite order to the bytes sent: value 0x10 for address 0xB0 goes out
// as 0x1F, 0xB0, 0x10. Swapping two arguments of the same type compiles without a word.
Command Command::writeStatusRegister(std::uint8_t value, std::uint8_t address) {
  return {CommandsOperationCode::writeStatusRegister, {address, value}};
}
// Takes the low byte first but sends a zero, the high byte and then the low byte: page 320 is
// 0x0140, passed as 0x40, 0x01 and sent as 0xD8, 0x00, 0x01, 0x40. The other two page commands do
// the same.
Command Command::blockErase(std::uint8_t lower, std::uint8_t upper) {
  return {CommandsOperationCode::blockErase, {0, upper, lower}};
}
Command Command::pageReadData(std::uint8_t lower, std::uint8_t upper) {
  return {CommandsOperationCode::pageReadData, {0, upper, lower}};
}
Command Command::programExecute(std::uint8_t lower, std::uint8_t upper) {
  return {CommandsOperationCode::programExecute, {0, upper, lower}};
}
Command Command::programDataLoad(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> arguments;
  arguments.reserve(2 + data.size());
  // The two zeros are the position inside the page, so the data lands from its first byte on.
  // toString subtracts these two again to show the data length.
  arguments.push_back(0);
  arguments.push_back(0);
  arguments.insert(arguments.end(), data.begin(), data.end());
  return {CommandsOperationCode::programDataLoad, std::move(arguments)};
}
// With the opcode, the three zeros make four bytes that go out before the first data byte comes
// in, and they start the read at the beginning of the page.
Command Command::read() { return {CommandsOperationCode::read, {0, 0, 0}}; }
Command Command::writeEnabled() { return {CommandsOperationCode::writeEnabled, {}}; }
Command Command::deviceReset() { return {CommandsOperationCode::deviceReset, {}}; }
Command Command::softwareDieSelect(std::uint8_t die) { return {CommandsOperationCode::softwareDieSelect, {die}}; }

std::string Command::toString() const {
  using Op = CommandsOperationCode;
  const std::string op = opText(_opCode);
  // A missing argument prints as 0, which keeps logging from reading past the end of the list.
  auto arg = [&](std::size_t i) { return std::to_string(i < _arguments.size() ? _arguments[i] : 0); };
  auto page = [&](const char* name) {
    // Arguments 1 and 2, because the page commands carry a fixed zero as argument 0.
    return std::string(name) + ": opCode: " + op + ", pageAddressUpper8Bit: " + arg(1) + ", pageAddressLower8Bit: " + arg(2);
  };
  std::string text;
  switch (_opCode) {
    case Op::readStatusRegister:
      text = "ReadStatusRegister: opCode: " + op + ", statusRegisterAddress: " + arg(0) + ", byteAddress: 0";
      break;
    case Op::writeStatusRegister:
      text = "WriteStatusRegister: opCode: " + op + ", statusRegisterAddress: " + arg(0) + ", byteAddress: " + arg(1);
      break;
    case Op::blockErase: text = page("BlockErase"); break;
    case Op::pageReadData: text = page("PageReadData"); break;
    case Op::programExecute: text = page("ProgramExecute"); break;
    case Op::programDataLoad:
      text = "ProgramDataLoad: opCode: " + op + ", dataLength: " + std::to_string(_arguments.size() - 2);
      break;
    case Op::read: text = "Read: opCode: " + op + ", pageAddress: 0, byteAddress: 0"; break;
    case Op::writeEnabled: text = "WriteEnabled: opCode: " + op; break;
    case Op::deviceReset: text = "DeviceReset: opCode: " + op; break;
    case Op::softwareDieSelect: text = "SoftwareDieSelect: opCode: " + op + ", dieAdress: " + arg(0); break;
  }
  return "{" + text + "}";
}

std::uint8_t addressOf(Register reg) { return reg == Register::protection ? 0xA0 : 0xB0; }

std::string binary8(std::uint8_t value) {
  std::string text = "0b";
  // Runs from the highest bit down, so the text reads like a written binary number: 0x10 gives
  // "0b00010000".
  for (int bit = 7; bit >= 0; --bit) text += (value >> bit) & 1 ? '1' : '0';
  return text;
}

std::string toString(Register reg) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x", addressOf(reg));
  return "Register(" + std::string(nameOf(reg)) + ": (0x" + hex + "))";
}

std::string ConfigurationRegister::toString() const {
  return "ConfigurationRegister(value: " + binary8(value()) + ", isEccEnabled: " + (isEccEnabled ? "true" : "false") +
         ")";
}

// ---------------------------------------------------------------------------------------------
// 24.101

LibFT4222::LibFT4222(LibFt4222Options options) : _options(std::move(options)) {}

LibFtResult<std::vector<DeviceListEntry>> LibFT4222::getListOfDeviceListInfoNode() const {
  std::uint32_t count = 0;
  // This call has to come first: it makes the driver build the list and count it, and
  // getDeviceInfoList then copies out that list.
  const auto created = natives().createDeviceInfoList(&count);
  if (created != 0) {
    libftLog()->warning("cant create device info list: " + std::to_string(created));
    return Failure(LibFTFailure{FailureType::cantCreateDeviceInfoList, {}});
  }
  // The driver writes count nodes; a count beyond what a USB bus can hold is not trusted.
  constexpr std::uint32_t kMostInterfaces = 1024;
  // Checked before the allocation, whose size depends on this number; 1024 itself still passes.
  if (count > kMostInterfaces) {
    libftLog()->warning("cant get device info list: implausible interface count " + std::to_string(count));
    return Failure(LibFTFailure{FailureType::cantGetDeviceInfoList, {}});
  }
  auto nodes = std::make_shared<DeviceListNodes>(count);
  // Goes in as the room available and comes back as the number of nodes written.
  std::uint32_t filled = count;
  const auto listed = natives().getDeviceInfoList(nodes->data(), &filled);
  if (listed != 0) {
    libftLog()->warning("cant get device info list: " + std::to_string(listed));
    return Failure(LibFTFailure{FailureType::cantGetDeviceInfoList, {}});
  }
  // The smaller count is the one to trust: a larger reported number would lead past the allocated
  // nodes, and a smaller one means that the last nodes were not filled.
  const std::uint32_t n = std::min(filled, count);
  libftLog()->debug("Found " + std::to_string(n) + " device" + (n >= 2 ? "s" : ""));
  // This is a warning and no failure: with 3 interfaces the text speaks of (3 + 1) / 2 = 2
  // devices, and all 3 entries are still returned.
  if (n % 2 == 1) {
    libftLog()->warning("Odd number of FTDI interfaces detected (" + std::to_string(n) +
                        "). Expected even number (each device has A and B interfaces). This suggests " +
                        std::to_string((n + 1) / 2) +
                        " device(s) are connected but one interface is missing, possibly because a device is "
                        "currently open/in use.");
  }
  std::vector<DeviceListEntry> entries;
  entries.reserve(n);
  // All entries receive the same shared node block and differ in their index, so the block is not
  // tied to this call's lifetime.
  for (std::uint32_t i = 0; i < n; ++i) entries.emplace_back(nodes, static_cast<int>(i));
  return Success(std::move(entries));
}

LibFtResult<> LibFT4222::connect(const DeviceListEntry& entry) const {
  libftLog()->debug("connecting to device " + std::to_string(entry.index()));
  void* handle = nullptr;
  const auto status = natives().open(static_cast<std::uint32_t>(entry.index()), &handle);
  if (status != 0) {
    libftLog()->error("cant open device " + std::to_string(entry.index()) + ", status: " + std::to_string(status));
    return Failure(LibFTFailure{FailureType::cantOpenDevice, {}});
  }
  // Stored after a successful open and not before, so a failed attempt leaves the node's handle as
  // it was.
  entry.setHandle(handle);
  return Success<>::empty();
}

LibFtResult<> LibFT4222::disconnect(const DeviceListEntry& entry) const {
  const auto index = std::to_string(entry.index());
  libftLog()->debug("disconnecting from device " + index);
  int status = 0;
  try {
    // The FT4222 layer must be shut down while the D2XX handle is still open, so this comes before
    // close. Both steps work on the same handle from the node.
    status = static_cast<int>(ft4222StatusFromValue(natives().unInitialize(entry.handle())));
  } catch (const std::exception& error) {
    libftLog()->warning(error.what());
    status = kCaughtNativeError;
  }
  if (status != 0) {
    libftLog()->warning("cant unintialize device " + index + ", status: " + statusText(status));
    return Failure(LibFTFailure{FailureType::cantUnintialize, {}});
  }
  try {
    // This is a D2XX status, compared with 0 as it is and not passed through
    // ft4222StatusFromValue.
    status = static_cast<int>(natives().close(entry.handle()));
  } catch (const std::exception& error) {
    libftLog()->warning(error.what());
    status = kCaughtNativeError;
  }
  if (status != 0) {
    libftLog()->warning("cant close device " + index + ", status: " + statusText(status));
    return Failure(LibFTFailure{FailureType::cantCloseDevice, {}});
  }
  // Cleared after both steps have succeeded; after a failure in either one the node keeps its
  // handle.
  entry.setHandle(nullptr);
  return Success<>::empty();
}

LibFtResult<> LibFT4222::initializeFT422A(const DeviceListEntry& entry) const {
  libftLog()->debug("initializing ft4222A, node: " + std::to_string(entry.index()) + " with mode SpiMode.single");
  int status = 0;
  try {
    // Single-line SPI at half the system clock, idle low, sampling on the leading edge. The last
    // argument is the slave select map with just bit 0 set. A status number outside the known list
    // throws and is handled like a failed native call.
    status = static_cast<int>(ft4222StatusFromValue(natives().spiMasterInit(
        entry.handle(), static_cast<int>(FT4222_SPIMode::SPI_IO_SINGLE), /*CLK_DIV_2*/ 1, /*CLK_IDLE_LOW*/ 0,
        /*CLK_LEADING*/ 0, 1)));
  } catch (const std::exception& error) {
    logCaught(error);
    status = kCaughtNativeError;
  }
  if (status == 0) return Success<>::empty();
  libftLog()->warning("cant initialize SPI, status: " + statusText(status));
  return Failure(LibFTFailure{FailureType::cantInitializeSPI, {}});
}

LibFtResult<> LibFT4222::setUpFT4222BTo(const DeviceListEntry& entry, Gpio gpio) const {
  libftLog()->debug("setting up ft4222B node: " + std::to_string(entry.index()) + ", output: " + toString(gpio));
  return setupGpio(entry, gpio);
}

LibFtResult<> LibFT4222::setupGpio(const DeviceListEntry& entry, Gpio gpio) const {
  libftLog()->trace("setting up gpio to " + toString(gpio));
  try {
    void* handle = entry.handle();
    // In LibFT4222 0 means output and 1 means input, so ports 0 and 2 are outputs, the two ports
    // written below.
    std::int32_t directions[4] = {0, 1, 0, 1};
    natives().gpioInit(handle, directions);
    // On the FT4222 the suspend signal shares its pin with port 2 and the wake-up input shares its
    // pin with port 3. Both functions are switched off so the pins act as plain GPIO, which the
    // write to port 2 relies on.
    natives().setSuspendOut(handle, 0);
    natives().setWakeUpInterrupt(handle, 0);
    if (gpio == Gpio::outputHigh) {
      natives().gpioWrite(handle, static_cast<int>(GPIO_Port::GPIO_PORT0), 1);
    } else {
      // Port 0 goes low before port 2 goes high. The other branch raises port 0 and does not write
      // port 2.
      natives().gpioWrite(handle, static_cast<int>(GPIO_Port::GPIO_PORT0), 0);
      natives().gpioWrite(handle, static_cast<int>(GPIO_Port::GPIO_PORT2), 1);
    }
  } catch (const std::exception& error) {
    logCaught(error);
  }
  // The pause comes after the catch block, so it is also kept when a native call threw.
  clock().sleep(kGpioPause);
  return Success<>::empty();
}

// ---------------------------------------------------------------------------------------------
// 24.102

template <class Take>
LibFtResult<> LibFT4222::sendReceive(const Command& command, const DeviceListEntry& entry, std::size_t n, bool wait,
                                     Take&& take) const {
  // SPI receives one byte for each byte sent, so one length covers both directions. Reading a
  // 2048-byte page takes 4 command bytes plus 2048, 2052 in all, and the first 4 received bytes
  // carry no answer.
  const std::size_t writeSize = command.writeBufferSize();
  const std::size_t length = writeSize + n;
  // Kept as the failure's detail, so the caller can tell which command failed.
  const int opcode = opcodeOf(command.opCode());
  // The native size is a 16-bit number: without this check a length of 65536 would be cast to 0.
  if (length > 0xFFFF) {
    libftLog()->warning("cant read/write, status: transfer of " + std::to_string(length) +
                        " bytes is too long, command: " + command.toString());
    return Failure(LibFTFailure{FailureType::cantReadWriteSingle, opcode});
  }
  // Buffers kept by the thread from transfer to transfer: a download sends four commands a page.
  thread_local std::vector<std::uint8_t> writeBuffer;
  thread_local std::vector<std::uint8_t> readBuffer;
  // The whole buffer is zeroed, not just resized, so no bytes of an earlier command go out behind
  // this one.
  writeBuffer.assign(length, 0);
  writeBuffer[0] = static_cast<std::uint8_t>(opcode);
  // Relies on writeBufferSize() counting the opcode and all arguments; a smaller number would let
  // this copy run past the buffer when n is 0.
  std::copy(command.arguments().begin(), command.arguments().end(), writeBuffer.begin() + 1);
  readBuffer.assign(length, 0);
  std::uint16_t transferred = 0;
  int status = 0;
  try {
    // The final 1 ends the transaction, which releases the slave select line, so each command
    // stands as a transaction of its own.
    status = static_cast<int>(ft4222StatusFromValue(natives().spiMasterSingleReadWrite(
        entry.handle(), readBuffer.data(), writeBuffer.data(), static_cast<std::uint16_t>(length), &transferred, 1)));
  } catch (const std::exception& error) {
    logCaught(error);
    status = kCaughtNativeError;
  }
  if (status != 0) {
    libftLog()->warning("cant read/write, status: " + statusText(status) + ", command: " + command.toString());
    return Failure(LibFTFailure{FailureType::cantReadWriteSingle, opcode});
  }
  // The count comes from the library: never beyond the buffer.
  const std::size_t end = std::min<std::size_t>(transferred, length);
  // Must run before the wait: polling the status register comes back into this method on the same
  // thread and overwrites both buffers. For the same reason take has to copy what it needs and
  // must not keep the span.
  take(std::span<const std::uint8_t>(readBuffer).subspan(std::min(writeSize, end), end - std::min(writeSize, end)));
  if (wait) {
    // The data has already been handed over here, so a command can deliver its bytes and still
    // fail because the flash stayed busy.
    auto waited = waitUntilNotBusy(entry, command.opCode());
    if (waited.isFailure()) return Failure(*waited.failure());
  }
  return Success<>::empty();
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::memoryDataSendReceiveCommand(const Command& command,
                                                                              const DeviceListEntry& entry,
                                                                              std::optional<int> readBufferSize,
                                                                              bool wait) const {
  // No size, or one below 1, means that no answer is expected: just the command is sent, and
  // success carries an empty list.
  const std::size_t n = readBufferSize && *readBufferSize >= 1 ? static_cast<std::size_t>(*readBufferSize) : 0;
  std::vector<std::uint8_t> result;
  auto sent = sendReceive(command, entry, n, wait, [&](std::span<const std::uint8_t> read) {
    // Copied out, because the span points into a buffer that the thread's next transfer reuses.
    result.assign(read.begin(), read.end());
  });
  if (sent.isFailure()) return Failure(*sent.failure());
  return Success(std::move(result));
}

LibFtResult<bool> LibFT4222::isBusy(const DeviceListEntry& entry) const {
  // The wait flag has to be false: with true, sendReceive would call waitUntilNotBusy, which calls
  // this method again, without end.
  auto answer = memoryDataSendReceiveCommand(Command::readStatusRegister(kStatusRegisterAddress), entry, 1, false);
  // A transfer too short to hold the status byte gives an empty answer and counts as a failed
  // read, which also protects the access to element 0 below.
  if (answer.isFailure() || answer.value().empty()) {
    libftLog()->warning("cant read status register");
    return Failure();
  }
  const bool busy = StatusRegister::fromValue(answer.value()[0]).busy;
  if (busy) libftLog()->trace("is busy: true");
  return Success(busy);
}

LibFtResult<> LibFT4222::waitUntilNotBusy(const DeviceListEntry& entry, CommandsOperationCode after) const {
  const auto start = clock().now();
  for (;;) {
    auto busy = isBusy(entry);
    // A status that cannot be read ends the wait as success too; the wait fails just when the
    // register keeps reporting busy up to the limit.
    if (busy.isFailure() || !busy.value()) return Success<>::empty();
    // Tested after a poll, so the flash is asked at least once, even with a limit of 0. The time
    // comes from the clock in the options, so a substituted clock controls it.
    if (clock().now() - start >= _options.busyWaitLimit) {
      libftLog()->warning("flash still busy after " +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(_options.busyWaitLimit).count()) +
                          " ms, command: " + toString(after));
      // Reports the opcode of the command that was waited for, not that of the status read.
      return Failure(LibFTFailure{FailureType::cantReadWriteSingle, opcodeOf(after)});
    }
    clock().sleep(kBusyPollPause);
  }
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::setPageForReadingAt(int pageAddress, const DeviceListEntry& entry) const {
  // Splits the address into two bytes: page 320 gives 64 and 1. With 64 pages a block, block 1023
  // and page 63 make 65535, the last address that fits; higher bits are dropped, so 65536 would
  // mean page 0. The die is not part of the address and is chosen with setDie.
  return memoryDataSendReceiveCommand(
      Command::pageReadData(static_cast<std::uint8_t>(pageAddress % 256), static_cast<std::uint8_t>((pageAddress / 256) & 0xFF)),
      entry);
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::setPageForReadingStart(int block, const DeviceListEntry& entry) const {
  // The first page of the block: with 64 pages a block, block 5 starts at page 320.
  const int page = block * kPagesPerBlock;
  libftLog()->trace("START setting page for reading to " + std::to_string(page));
  return setPageForReadingAt(page, entry);
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::setPageForReadingEnd(int block, const DeviceListEntry& entry) const {
  // The last page of the block: for block 5 that is 320 + 64 - 1 = 383.
  const int page = block * kPagesPerBlock + kPagesPerBlock - 1;
  libftLog()->trace("END setting page for reading to " + std::to_string(page));
  return setPageForReadingAt(page, entry);
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::setPageForReading(int block, const DeviceListEntry& entry, int page) const {
  const int address = block * kPagesPerBlock + page;
  // The level is asked first so that the text is not built for each page when trace is off.
  if (const auto& log = libftLog(); log->wants(LogLevel::trace)) {
    log->trace("DIRECT setting page for reading to " + std::to_string(address));
  }
  return setPageForReadingAt(address, entry);
}

LibFtResult<> LibFT4222::setRegister(const DeviceListEntry& entry, Register reg, std::uint8_t value) const {
  // Writes the register and then reads it back, and the value read decides. The ~ unwraps a
  // result, and bailOnFail carries a failed one out of the lambda as the return value.
  return bailOnFail([&]() -> LibFtResult<> {
    libftLog()->trace("writing into register: " + toString(reg) + ", value: " + binary8(value));
    // Not checked at once: the register is read back even if this write reports a failure. That
    // failure is returned further down when the value read matches; with a different value the
    // caller gets cantReadStatusRegister instead.
    auto written = memoryDataSendReceiveCommand(Command::writeStatusRegister(value, addressOf(reg)), entry);
    libftLog()->trace("reading from register: " + toString(reg));
    auto readBack = ~memoryDataSendReceiveCommand(Command::readStatusRegister(addressOf(reg)), entry, 1);
    if (!readBack.empty() && readBack[0] == value) {
      if (written.isFailure()) return Failure(*written.failure());
      return Success<>::empty();
    }
    // Both numbers are logged in decimal, so register 0xA0 appears as 160.
    libftLog()->warning("cant set register " + std::to_string(addressOf(reg)) + " to " + std::to_string(value));
    return Failure(LibFTFailure{FailureType::cantReadStatusRegister, {}});
  });
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::erase(int block, const DeviceListEntry& entry) const {
  // The erase command names a block by the address of its first page, so block 5 is sent as page
  // 320.
  const int page = block * kPagesPerBlock;
  return memoryDataSendReceiveCommand(
      Command::blockErase(static_cast<std::uint8_t>(page % 256), static_cast<std::uint8_t>((page / 256) & 0xFF)), entry);
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::enableWrite(const DeviceListEntry& entry) const {
  // SPI NAND flash carries out an erase or a program just after this command, and the permission
  // ends with that operation. Neither erase nor programPage sends it, so the caller has to do so
  // before each of them.
  return memoryDataSendReceiveCommand(Command::writeEnabled(), entry);
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::resetMemory(const DeviceListEntry& entry) const {
  return memoryDataSendReceiveCommand(Command::deviceReset(), entry);
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::setDie(const DeviceListEntry& entry, Die die) const {
  libftLog()->trace("setting die to " + std::to_string(addressOf(die)));
  // Page commands carry no die number and act on the die selected last, so this must come before
  // the commands meant for another die.
  return memoryDataSendReceiveCommand(Command::softwareDieSelect(addressOf(die)), entry);
}

LibFtResult<> LibFT4222::programPage(std::span<const std::uint8_t> bytes, const DeviceListEntry& entry,
                                     int pageAddress) const {
  // Refused before anything is sent, so the flash is untouched. Fewer bytes than the limit are
  // accepted and sent without padding.
  if (bytes.size() > kMaxProgramPageBytes) return Failure(LibFTFailure{FailureType::programPageTooLarge, {}});
  return bailOnFail([&]() -> LibFtResult<> {
    // The data first goes into the flash's page buffer, and the execute command then writes that
    // buffer to the page. If loading fails, ~ leaves the lambda and nothing is programmed.
    ~memoryDataSendReceiveCommand(Command::programDataLoad(bytes), entry);
    ~memoryDataSendReceiveCommand(Command::programExecute(static_cast<std::uint8_t>(pageAddress % 256),
                                                          static_cast<std::uint8_t>((pageAddress / 256) & 0xFF)),
                                  entry);
    return Success<>::empty();
  });
}

LibFtResult<std::vector<std::uint8_t>> LibFT4222::readData(const DeviceListEntry& entry, int count) const {
  // The command names no page: it reads from the page that an earlier setPageForReading call
  // brought into the flash's buffer. A short transfer gives fewer than count bytes.
  return memoryDataSendReceiveCommand(Command::read(), entry, count);
}

// Copies from the thread's transfer buffer directly into the caller's memory, without the list
// that readData makes. The returned count can be below into.size() after a short transfer, and the
// rest of the memory then keeps its old content.
LibFtResult<std::size_t> LibFT4222::readDataInto(const DeviceListEntry& entry, std::span<std::uint8_t> into) const {
  std::size_t count = 0;
  auto sent = sendReceive(Command::read(), entry, into.size(), true, [&](std::span<const std::uint8_t> read) {
    count = read.size();
    // Cannot overrun: sendReceive hands over at most the number of bytes asked for, which is
    // into.size().
    std::copy(read.begin(), read.end(), into.begin());
  });
  if (sent.isFailure()) return Failure(*sent.failure());
  return Success(count);
}

}  // namespace quantorium
