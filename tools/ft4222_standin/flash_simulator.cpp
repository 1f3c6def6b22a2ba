/*
 * Simulates FT4222 USB-to-SPI bridges, each with a two-die NAND flash behind it, entirely in
 * memory. load builds the devices and their interfaces from a JSON scenario, and control offers
 * that, the call log and state queries to a test. Library calls take _mutex, log themselves and,
 * where supported, let faultStatus replace the result before any state changes. An interface must
 * be opened and then initialised for SPI before spiReadWrite passes its bytes to transfer, which
 * decodes the flash command. Data moves between the stored pages and the host through a read cache
 * and a program buffer, as on the real part.
 */
#include "flash_simulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ftstandin {

namespace {

// The flash part's opcodes and registers: the simulator's own copy.
constexpr std::uint8_t kGetFeature = 0x0F;
constexpr std::uint8_t kSetFeature = 0x1F;
constexpr std::uint8_t kBlockErase = 0xD8;
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kProgramLoad = 0x02;
constexpr std::uint8_t kProgramExecute = 0x10;
constexpr std::uint8_t kPageRead = 0x13;
constexpr std::uint8_t kReadFromCache = 0x03;
constexpr std::uint8_t kReset = 0xFF;
constexpr std::uint8_t kDieSelect = 0xC2;
constexpr std::uint8_t kProtectionRegister = 0xA0;
constexpr std::uint8_t kConfigurationRegister = 0xB0;
constexpr std::uint8_t kStatusRegister = 0xC0;
// Any of these bits set in a die's protection register blocks program and erase on that die.
constexpr std::uint8_t kBlockProtectBits = 0x38;

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kInvalidHandle = 1;
constexpr std::uint32_t kDeviceNotFound = 2;
constexpr std::uint32_t kDeviceNotOpened = 3;
constexpr int kIsNotSpiMode = 1003;
constexpr int kFailedToReadDevice = 1011;

// Eight characters without a terminator, hence the memcmp over exactly eight bytes.
constexpr char kImageMagic[8] = {'Z', 'Q', 'F', 'L', 'A', 'S', 'H', '1'};

// Lets a scenario give bytes that JSON text cannot carry, such as FF. An odd last digit is
// dropped, and a pair that does not start with a hex digit makes stoi throw.
std::string hexBytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string hexOf(const std::uint8_t* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

Page erasedPage() {
  Page page;
  page.fill(0xFF);
  return page;
}

// Adds the image's pages to the device; pages the image leaves out stay absent and read as erased.
// If an address occurs twice, the later record wins.
void loadImage(Device& device, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open flash image " + path);
  char magic[8];
  if (!in.read(magic, 8) || std::memcmp(magic, kImageMagic, 8) != 0) throw std::runtime_error("not a flash image: " + path);
  for (;;) {
    std::uint8_t head[3];
    // The file has no page count, so running out of bytes here is the normal end. A page cut short
    // after its address is an error.
    if (!in.read(reinterpret_cast<char*>(head), 3)) break;
    Page page;
    if (!in.read(reinterpret_cast<char*>(page.data()), kPageBytes)) throw std::runtime_error("truncated image " + path);
    const int die = head[0] & 1;
    // Low byte first: 80 00 is page 128, that is block 2, page 0.
    const std::uint32_t address = head[1] | head[2] << 8;
    device.flash[die][address] = page;
  }
}

}  // namespace

Simulator& Simulator::instance() {
  // The environment is read once, on the first call. The lambda fills a static object in place and
  // returns a reference, because a simulator with its mutex cannot be copied out.
  static Simulator& simulator = [] () -> Simulator& {
    static Simulator made;
    // A program started against the stand-in (not a test) gets its devices from a scenario file.
    if (const char* file = std::getenv("FT4222_STANDIN_SCENARIO"); file && *file) {
      std::ifstream in(file);
      // A file that cannot be opened gives null, which skips the load below. Malformed JSON gives
      // a discarded value instead of an exception, and the error surfaces in load.
      auto scenario = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
      // Relative image paths lie beside the scenario, so a scenario built into a tree moves with it.
      if (scenario.is_object() && scenario.contains("devices") && scenario["devices"].is_array()) {
        for (auto& device : scenario["devices"]) {
          if (!device.is_object() || !device.contains("image") || !device["image"].is_string()) continue;
          const std::filesystem::path image = device["image"].get<std::string>();
          if (image.is_relative()) device["image"] = (std::filesystem::path(file).parent_path() / image).string();
        }
      }
      // A scenario that does not load leaves no devices rather than ending the program.
      try {
        if (!scenario.is_null()) made.control({{"command", "load"}, {"scenario", scenario}});
      } catch (const std::exception& error) {
        std::fprintf(stderr, "ft4222 stand-in: scenario %s not loaded: %s\n", file, error.what());
        // The failed load may have stopped halfway with some devices already added; loading an
        // empty scenario clears them.
        made.control({{"command", "load"}, {"scenario", nlohmann::json::object()}});
      }
    }
    return made;
  }();
  return simulator;
}

// Past the limit new calls are dropped and the oldest kept, so a polling program cannot grow the
// log without end. The caller holds _mutex.
void Simulator::record(nlohmann::json call) {
  constexpr std::size_t kMostCalls = 200000;
  if (_recordCalls && _calls.size() < kMostCalls) _calls.push_back(std::move(call));
}

// A handle is the address of its Interface. It is compared with the known ones and not
// dereferenced, so a foreign, null or closed handle gives nullptr.
Interface* Simulator::interfaceOf(void* handle) {
  for (auto& itf : _interfaces) {
    if (itf.get() == handle && itf->open) return itf.get();
  }
  return nullptr;
}

// A status set for the device wins over a global one; without an interface just the global ones
// apply. A scripted 0 counts as well: "FT_Close": 0 reports success yet leaves the interface open,
// because the caller returns before doing its work.
std::optional<int> Simulator::faultStatus(const Interface* itf, const std::string& function) {
  if (itf && itf->device >= 0) {
    auto& statuses = _devices[static_cast<std::size_t>(itf->device)]->faults.statuses;
    if (auto found = statuses.find(function); found != statuses.end()) return found->second;
  }
  if (auto found = _globalStatuses.find(function); found != _globalStatuses.end()) return found->second;
  return std::nullopt;
}

std::uint32_t Simulator::createDeviceInfoList(std::uint32_t* count) {
  std::lock_guard lock(_mutex);
  record({{"fn", "FT_CreateDeviceInfoList"}});
  if (auto status = faultStatus(nullptr, "FT_CreateDeviceInfoList")) return static_cast<std::uint32_t>(*status);
  *count = static_cast<std::uint32_t>(_interfaces.size());
  return kOk;
}

std::uint32_t Simulator::getDeviceInfoList(std::uint8_t* nodes, std::uint32_t* count) {
  std::lock_guard lock(_mutex);
  record({{"fn", "FT_GetDeviceInfoList"}, {"count", *count}});
  if (auto status = faultStatus(nullptr, "FT_GetDeviceInfoList")) return static_cast<std::uint32_t>(*status);
  const std::size_t n = std::min<std::size_t>(*count, _interfaces.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& itf = *_interfaces[i];
    // Nodes follow the 64-bit layout of the D2XX list entry: 96 bytes of fields and an 8-byte
    // handle make 104. Clearing the node first terminates serials shorter than 16 bytes and
    // descriptions shorter than 64.
    std::uint8_t* node = nodes + i * 104;
    std::memset(node, 0, 104);
    const std::uint32_t flags = itf.open ? 1 : 0;
    const std::uint32_t type = 10;
    const std::uint32_t id = 0x0403601C;
    std::memcpy(node, &flags, 4);
    std::memcpy(node + 4, &type, 4);
    std::memcpy(node + 8, &id, 4);
    std::memcpy(node + 12, &itf.locId, 4);
    std::memcpy(node + 16, itf.serialBytes.data(), std::min<std::size_t>(16, itf.serialBytes.size()));
    std::memcpy(node + 32, itf.descriptionBytes.data(), std::min<std::size_t>(64, itf.descriptionBytes.size()));
    void* handle = itf.open ? _interfaces[i].get() : nullptr;
    std::memcpy(node + 96, &handle, sizeof handle);
  }
  *count = static_cast<std::uint32_t>(n);
  return kOk;
}

std::uint32_t Simulator::open(std::uint32_t index, void** handle) {
  std::lock_guard lock(_mutex);
  record({{"fn", "FT_Open"}, {"index", index}});
  // Checked before faultStatus, which needs an interface; an index out of range gives
  // kDeviceNotFound even if a status is scripted for FT_Open.
  if (index >= _interfaces.size()) return kDeviceNotFound;
  auto& itf = *_interfaces[index];
  if (auto status = faultStatus(&itf, "FT_Open")) return static_cast<std::uint32_t>(*status);
  if (itf.open) return kDeviceNotOpened;
  // The handle given out next stays valid until the following load, since _interfaces owns each
  // Interface through a pointer and its address does not move.
  itf.open = true;
  *handle = &itf;
  return kOk;
}

std::uint32_t Simulator::close(void* handle) {
  std::lock_guard lock(_mutex);
  auto* itf = interfaceOf(handle);
  record({{"fn", "FT_Close"}, {"interface", itf ? nlohmann::json(itf->locId) : nlohmann::json()}});
  if (!itf) return kInvalidHandle;
  if (auto status = faultStatus(itf, "FT_Close")) return static_cast<std::uint32_t>(*status);
  itf->open = false;
  // Reopening does not bring SPI back; spiMasterInit has to be called again.
  itf->spiReady = false;
  return kOk;
}

int Simulator::unInitialize(void* handle) {
  std::lock_guard lock(_mutex);
  auto* itf = interfaceOf(handle);
  record({{"fn", "FT4222_UnInitialize"}, {"interface", itf ? nlohmann::json(itf->locId) : nlohmann::json()}});
  if (!itf) return static_cast<int>(kInvalidHandle);
  if (auto status = faultStatus(itf, "FT4222_UnInitialize")) return *status;
  // The interface stays open, so its handle still works for spiMasterInit and close.
  itf->spiReady = false;
  return 0;
}

// The SPI settings are logged but not checked. Any open interface accepts them; whether it is an A
// interface with a flash is tested at the transfer.
int Simulator::spiMasterInit(void* handle, int ioLine, int clockDivider, int cpol, int cpha, std::uint8_t ssoMap) {
  std::lock_guard lock(_mutex);
  auto* itf = interfaceOf(handle);
  record({{"fn", "FT4222_SPIMaster_Init"},
          {"interface", itf ? nlohmann::json(itf->locId) : nlohmann::json()},
          {"args", {ioLine, clockDivider, cpol, cpha, ssoMap}}});
  if (!itf) return static_cast<int>(kInvalidHandle);
  if (auto status = faultStatus(itf, "FT4222_SPIMaster_Init")) return *status;
  itf->spiReady = true;
  return 0;
}

int Simulator::spiReadWrite(void* handle, std::uint8_t* read, const std::uint8_t* write, std::uint16_t size,
                            std::uint16_t* transferred, int isEnd) {
  std::lock_guard lock(_mutex);
  auto* itf = interfaceOf(handle);
  // 16 bytes show the opcode, the address and the first data bytes without putting whole pages in
  // the log.
  const std::size_t shown = std::min<std::size_t>(size, 16);
  record({{"fn", "FT4222_SPIMaster_SingleReadWrite"},
          {"interface", itf ? nlohmann::json(itf->locId) : nlohmann::json()},
          {"size", size},
          {"write", hexOf(write, shown)},
          {"end", isEnd}});
  if (!itf) return static_cast<int>(kInvalidHandle);
  // Rejected calls return before the counter moves, so transfer numbers in a scenario count just
  // those made on a ready A interface.
  if (!itf->spiReady || !itf->isA || itf->device < 0) return kIsNotSpiMode;
  auto& device = *_devices[static_cast<std::size_t>(itf->device)];
  // Numbers start at 1, and transfers that fail through a fault below are counted too.
  const std::int64_t number = ++device.transfers;
  if (auto status = faultStatus(itf, "FT4222_SPIMaster_SingleReadWrite")) return *status;
  auto& f = device.faults;
  // From 5 with a count of 2, transfers 5 and 6 fail and 7 goes through. A failed transfer never
  // reaches the flash.
  if (f.failTransferCount > 0 && number >= f.failTransferFrom && number < f.failTransferFrom + f.failTransferCount) {
    return kFailedToReadDevice;
  }
  // The budget shrinks only when this opcode arrives and was not already failed by a check above.
  if (size > 0 && f.failOpcode && write[0] == *f.failOpcode && f.failOpcodeCount > 0) {
    --f.failOpcodeCount;
    return kFailedToReadDevice;
  }
  // isEnd has no effect beyond the log: each call is decoded as one complete command with its
  // opcode in write[0].
  transfer(device, read, write, size);
  *transferred = size;
  return 0;
}

// Returns a copy and adds nothing to the map, so reading an unwritten page leaves it absent.
Page Simulator::readPage(const Device& device, int die, std::uint32_t pageAddress) const {
  const auto& pages = device.flash[static_cast<std::size_t>(die)];
  auto found = pages.find(pageAddress);
  return found == pages.end() ? erasedPage() : found->second;
}

void Simulator::transfer(Device& device, std::uint8_t* read, const std::uint8_t* write, std::size_t size) {
  // The bus is full duplex: read[i] is what arrives while write[i] goes out. Positions without an
  // answer, such as those under the opcode and address, stay 0xFF.
  std::memset(read, 0xFF, size);
  if (size == 0) return;
  const std::uint8_t op = write[0];
  // Commands shorter than their format read as if padded with zeros.
  auto byteAt = [&](std::size_t i) -> std::uint8_t { return i < size ? write[i] : 0; };
  const std::size_t die = static_cast<std::size_t>(device.die);
  switch (op) {
    case kGetFeature: {
      const std::uint8_t address = byteAt(1);
      std::uint8_t value = 0;
      if (address == kStatusRegister) {
        // With busyPolls at 2, two status reads report busy and the third reports ready. Only
        // these reads count down, so a program that does not poll sees no delay, and commands are
        // accepted while busy.
        const bool busy = device.faults.stuckBusy || device.busyRemaining > 0;
        if (device.busyRemaining > 0) --device.busyRemaining;
        value = static_cast<std::uint8_t>((busy ? 0x01 : 0) | (device.writeEnabled ? 0x02 : 0));
      } else if (address == kProtectionRegister) {
        value = device.protection[die];
      } else if (address == kConfigurationRegister) {
        value = device.configuration[die];
      }
      // The value starts after opcode, address and one more byte, and repeats for as long as the
      // transfer lasts.
      for (std::size_t i = 3; i < size; ++i) read[i] = value;
      break;
    }
    case kSetFeature: {
      const std::uint8_t address = byteAt(1);
      std::uint8_t value = byteAt(2);
      // The register keeps the altered value, so writing 0x00 reads back as 0x01. Bit 0 lies
      // outside kBlockProtectBits, so protection itself is not changed by this.
      if (device.faults.readBackMismatchRegister == address) value ^= 0x01;
      if (address == kProtectionRegister) device.protection[die] = value;
      if (address == kConfigurationRegister) device.configuration[die] = value;
      break;
    }
    case kWriteEnable: device.writeEnabled = true; break;
    // Drops the write enable but keeps the selected die, the registers, both buffers and the
    // stored pages.
    case kReset:
      device.writeEnabled = false;
      device.busyRemaining = device.faults.busyPolls;
      break;
    case kDieSelect: device.die = byteAt(1) & 1; break;
    // Copies the page into the cache and returns no data; kReadFromCache has to follow. 13 00 00
    // 80 reads page 128 of the selected die.
    case kPageRead: {
      const std::uint32_t address = static_cast<std::uint32_t>(byteAt(2)) << 8 | byteAt(3);
      device.cache = readPage(device, device.die, address);
      device.busyRemaining = device.faults.busyPolls;
      break;
    }
    case kReadFromCache: {
      const std::size_t column = static_cast<std::size_t>(byteAt(1)) << 8 | byteAt(2);
      // Data begins after the opcode, two column bytes and one dummy byte. A 20-byte transfer from
      // column 2040 returns bytes 2040 to 2047 and then eight times 0xFF.
      for (std::size_t i = 4; i < size; ++i) {
        const std::size_t at = column + i - 4;
        read[i] = at < kPageBytes ? device.cache[at] : 0xFF;
      }
      break;
    }
    case kProgramLoad: {
      // Columns not loaded stay 0xFF, which leaves their cells unchanged when the buffer is
      // programmed.
      device.programBuffer.fill(0xFF);
      const std::size_t column = static_cast<std::size_t>(byteAt(1)) << 8 | byteAt(2);
      for (std::size_t i = 3; i < size; ++i) {
        const std::size_t at = column + i - 3;
        if (at < kPageBytes) device.programBuffer[at] = write[i];
      }
      break;
    }
    case kProgramExecute: {
      const std::uint32_t address = static_cast<std::uint32_t>(byteAt(2)) << 8 | byteAt(3);
      // A program without write enable or on a protected die is ignored, and the status register
      // does not show it; only a read-back does.
      if (device.writeEnabled && (device.protection[die] & kBlockProtectBits) == 0) {
        Page page = readPage(device, device.die, address);
        // Programming can clear bits but not set them: 0xF0 programmed with 0x3C becomes 0x30.
        // Getting ones back takes an erase.
        for (std::size_t i = 0; i < kPageBytes; ++i) page[i] &= device.programBuffer[i];
        if (device.faults.programBitFlip) page[0] ^= 0x01;
        device.flash[die][address] = page;
      }
      // Cleared whether or not the program took place, so each program or erase needs its own
      // write enable.
      device.writeEnabled = false;
      device.busyRemaining = device.faults.busyPolls;
      break;
    }
    case kBlockErase: {
      const std::uint32_t address = static_cast<std::uint32_t>(byteAt(2)) << 8 | byteAt(3);
      if (device.writeEnabled && (device.protection[die] & kBlockProtectBits) == 0) {
        // Any page address selects its whole block: 130 gives 128, and pages 128 to 191 go.
        // Removing the entries is enough, since readPage returns 0xFF for absent pages.
        const std::uint32_t first = address / kPagesPerBlock * kPagesPerBlock;
        for (std::uint32_t p = first; p < first + kPagesPerBlock; ++p) device.flash[die].erase(p);
      }
      device.writeEnabled = false;
      device.busyRemaining = device.faults.busyPolls;
      break;
    }
    default: break;
  }
}

// directions must hold four entries; they are logged before the handle is checked. They are not
// stored, and gpioWrite does not consult them.
int Simulator::gpioInit(void* handle, const std::int32_t* directions) {
  std::lock_guard lock(_mutex);
  auto* itf = interfaceOf(handle);
  record({{"fn", "FT4222_GPIO_Init"},
          {"interface", itf ? nlohmann::json(itf->locId) : nlohmann::json()},
          {"args", {directions[0], directions[1], directions[2], directions[3]}}});
  if (!itf) return static_cast<int>(kInvalidHandle);
  if (auto status = faultStatus(itf, "FT4222_GPIO_Init")) return *status;
  return 0;
}

// Does not ask faultStatus, so a status scripted under this name has no effect; the same holds for
// setWakeUpInterrupt and gpioWrite.
int Simulator::setSuspendOut(void* handle, int enable) {
  std::lock_guard lock(_mutex);
  auto* itf = interfaceOf(handle);
  record({{"fn", "FT4222_SetSuspendOut"}, {"interface", itf ? nlohmann::json(itf->locId) : nlohmann::json()}, {"args", {enable}}});
  return itf ? 0 : static_cast<int>(kInvalidHandle);
}

int Simulator::setWakeUpInterrupt(void* handle, int enable) {
  std::lock_guard lock(_mutex);
  auto* itf = interfaceOf(handle);
  record({{"fn", "FT4222_SetWakeUpInterrupt"}, {"interface", itf ? nlohmann::json(itf->locId) : nlohmann::json()}, {"args", {enable}}});
  return itf ? 0 : static_cast<int>(kInvalidHandle);
}

int Simulator::gpioWrite(void* handle, int port, int value) {
  std::lock_guard lock(_mutex);
  auto* itf = interfaceOf(handle);
  record({{"fn", "FT4222_GPIO_Write"}, {"interface", itf ? nlohmann::json(itf->locId) : nlohmann::json()}, {"args", {port, value}}});
  if (!itf) return static_cast<int>(kInvalidHandle);
  // The A and B interfaces of a device share one set of ports, which keeps the last value per
  // port. A lone interface has no device, so its writes appear in the log alone.
  if (itf->device >= 0) _devices[static_cast<std::size_t>(itf->device)]->gpio[port] = value;
  return 0;
}

// Runs with _mutex held by control. The old state goes first, which ends all handles given out
// earlier; if the scenario then throws, whatever was built up to that point remains.
void Simulator::load(const nlohmann::json& scenario) {
  _interfaces.clear();
  _devices.clear();
  _globalStatuses.clear();
  _calls = nlohmann::json::array();
  _recordCalls = scenario.value("recordCalls", true);
  if (scenario.contains("statusFaults")) _globalStatuses = scenario["statusFaults"].get<std::map<std::string, int>>();
  std::vector<std::unique_ptr<Interface>> byName[2];
  std::vector<std::pair<std::unique_ptr<Interface>, std::unique_ptr<Interface>>> pairs;
  const auto devices = scenario.value("devices", nlohmann::json::array());
  for (std::size_t d = 0; d < devices.size(); ++d) {
    const auto& spec = devices[d];
    auto device = std::make_unique<Device>();
    if (spec.contains("image")) loadImage(*device, spec["image"].get<std::string>());
    if (spec.contains("name")) {
      // The device's name: die 0, block 2, page 0, bytes 0 to 5.
      Page page = erasedPage();
      const auto name = spec["name"].get<std::string>();
      std::memcpy(page.data(), name.data(), std::min<std::size_t>(6, name.size()));
      // Comes after loadImage on purpose: a name in the scenario replaces the image's whole page,
      // with 0xFF after the name.
      device->flash[0][2 * kPagesPerBlock] = page;
    }
    if (spec.contains("faults") && spec["faults"].is_object()) {
      const auto& f = spec["faults"];
      device->faults.busyPolls = f.value("busyPolls", 0);
      device->faults.stuckBusy = f.value("stuckBusy", false);
      if (f.contains("readBackMismatch")) {
        // Any value other than "protection" selects the configuration register.
        device->faults.readBackMismatchRegister =
            f["readBackMismatch"] == "protection" ? kProtectionRegister : kConfigurationRegister;
      }
      device->faults.programBitFlip = f.value("programBitFlip", false);
      device->faults.failTransferFrom = f.value("failTransfer", std::int64_t{0});
      // Without failTransfer the count is 0, which switches the window off; with it, a single
      // transfer fails unless a count is given.
      device->faults.failTransferCount = f.contains("failTransfer") ? f.value("failTransferCount", std::int64_t{1}) : 0;
      if (f.contains("failOpcode")) {
        device->faults.failOpcode = static_cast<std::uint8_t>(f["failOpcode"].get<int>());
        device->faults.failOpcodeCount = f.value("failOpcodeCount", std::int64_t{1});
      }
      if (f.contains("statuses")) device->faults.statuses = f["statuses"].get<std::map<std::string, int>>();
    }
    // Taken before push_back, so it is the position the new device gets; both of its interfaces
    // refer to it.
    const int index = static_cast<int>(_devices.size());
    _devices.push_back(std::move(device));
    auto side = [&](bool isA) {
      auto itf = std::make_unique<Interface>();
      itf->isA = isA;
      itf->device = index;
      // Unless given, device 0 gets locations 1 and 2, device 1 gets 3 and 4.
      itf->locId = spec.value(isA ? "locIdA" : "locIdB", static_cast<std::uint32_t>(2 * d + (isA ? 1 : 2)));
      // The first one present wins: the side's hex serial, the shared hex serial, the side's text,
      // the shared text, then "FT" with the device number.
      const std::string serialHexKey = isA ? "serialHexA" : "serialHexB";
      if (spec.contains(serialHexKey)) {
        itf->serialBytes = hexBytes(spec[serialHexKey].get<std::string>());
      } else if (spec.contains("serialHex")) {
        itf->serialBytes = hexBytes(spec["serialHex"].get<std::string>());
      } else {
        itf->serialBytes = spec.value(isA ? "serialA" : "serialB", spec.value("serial", std::string("FT") + std::to_string(d)));
      }
      itf->descriptionBytes = spec.value(isA ? "descriptionA" : "descriptionB", std::string(isA ? "FT4222 A" : "FT4222 B"));
      return itf;
    };
    pairs.emplace_back(side(true), side(false));
  }
  std::vector<std::unique_ptr<Interface>> lone;
  for (const auto& spec : scenario.value("interfaces", nlohmann::json::array())) {
    auto itf = std::make_unique<Interface>();
    // No device means no flash: spiReadWrite answers kIsNotSpiMode and faultStatus looks at the
    // global statuses alone.
    itf->device = -1;
    itf->locId = spec.value("locId", 0u);
    itf->serialBytes = spec.contains("serialHex") ? hexBytes(spec["serialHex"].get<std::string>()) : spec.value("serial", std::string());
    itf->descriptionBytes = spec.value("description", std::string());
    lone.push_back(std::move(itf));
  }
  if (scenario.contains("order")) {
    // "1A" is device 1's A interface, "L0" the first lone interface.
    for (const auto& entry : scenario["order"]) {
      const auto text = entry.get<std::string>();
      if (text[0] == 'L') {
        _interfaces.push_back(std::move(lone.at(std::stoul(text.substr(1)))));
      } else {
        // All but the last character is the device number, so "12B" is device 12's B interface. An
        // unknown number throws through at.
        const auto d = std::stoul(text.substr(0, text.size() - 1));
        auto& pair = pairs.at(d);
        _interfaces.push_back(std::move(text.back() == 'A' ? pair.first : pair.second));
      }
    }
  } else {
    for (auto& [a, b] : pairs) {
      _interfaces.push_back(std::move(a));
      _interfaces.push_back(std::move(b));
    }
    for (auto& itf : lone) _interfaces.push_back(std::move(itf));
  }
  // Naming an interface twice in order moves an empty pointer the second time. These must go,
  // because the other methods dereference every entry. Interfaces that order leaves out are not
  // listed, though their devices remain.
  std::erase_if(_interfaces, [](const auto& itf) { return itf == nullptr; });
}

// The lock is taken once here; load and readPage rely on it and do not lock again. Bad device
// numbers and wrongly typed values throw, which FtStandin_Control turns into -1 with the message
// as reply.
nlohmann::json Simulator::control(const nlohmann::json& request) {
  std::lock_guard lock(_mutex);
  const auto command = request.value("command", std::string());
  if (command == "load") {
    load(request.value("scenario", nlohmann::json::object()));
    return {{"ok", true}, {"interfaces", _interfaces.size()}};
  }
  if (command == "calls") return _calls;
  if (command == "clearCalls") {
    _calls = nlohmann::json::array();
    return {{"ok", true}};
  }
  if (command == "gpio") {
    auto& device = *_devices.at(request.value("device", 0u));
    nlohmann::json ports = nlohmann::json::object();
    for (const auto& [port, value] : device.gpio) ports[std::to_string(port)] = value;
    return ports;
  }
  if (command == "page") {
    auto& device = *_devices.at(request.value("device", 0u));
    // Reads the stored flash, not the cache, and leaves the transfer count alone. "page" is the
    // address within the die, so the name page is 128; "die" must be 0 or 1.
    const auto page = readPage(device, request.value("die", 0), request.value("page", 0u));
    return {{"hex", hexOf(page.data(), page.size())}};
  }
  if (command == "failNextTransfers") {
    // Faults a device that is already in use: its next n SPI transfers fail.
    auto& device = *_devices.at(request.value("device", 0u));
    // After 7 transfers a count of 2 makes 8 and 9 fail. This replaces any window the scenario had
    // set.
    device.faults.failTransferFrom = device.transfers + 1;
    device.faults.failTransferCount = request.value("count", std::int64_t{1});
    return {{"ok", true}};
  }
  if (command == "registers") {
    auto& device = *_devices.at(request.value("device", 0u));
    const std::size_t die = request.value("die", 0u) & 1;
    // The open count covers all interfaces, not just those of the device asked for.
    return {{"protection", device.protection[die]}, {"configuration", device.configuration[die]},
            {"openInterfaces", std::count_if(_interfaces.begin(), _interfaces.end(), [](const auto& i) { return i->open; })}};
  }
  throw std::invalid_argument("unknown command " + command);
}

}  // namespace ftstandin
