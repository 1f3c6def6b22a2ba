#pragma once
// The simulated side of the bridge: interfaces (A: SPI in front of the flash, B: GPIO) and the
// devices behind them. Each device has a sparse two-die flash of 1024 blocks × 64 pages × 2048
// bytes (absent pages read 0xFF), a busy bit held for a number of status polls, a write-enable
// latch, programming that only clears bits and erasing to 0xFF.
//
// Thread contract: every entry point takes _mutex; the program's worker and the test's thread may
// call at the same time.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace ftstandin {

constexpr int kDies = 2;
constexpr int kBlocksPerDie = 1024;
constexpr int kPagesPerBlock = 64;
constexpr std::size_t kPageBytes = 2048;

using Page = std::array<std::uint8_t, kPageBytes>;

struct Faults {
  int busyPolls = 0;
  bool stuckBusy = false;
  // A register that reads back other than what was written.
  std::optional<std::uint8_t> readBackMismatchRegister;
  bool programBitFlip = false;
  // SPI transfers counted from 1 since the scenario was loaded.
  std::int64_t failTransferFrom = 0;
  std::int64_t failTransferCount = 0;
  std::optional<std::uint8_t> failOpcode;
  std::int64_t failOpcodeCount = 0;
  // Function name → raw status it returns instead of success.
  std::map<std::string, int> statuses;
};

struct Device {
  std::array<std::unordered_map<std::uint32_t, Page>, kDies> flash;
  Page cache{};
  Page programBuffer{};
  int die = 0;
  std::array<std::uint8_t, kDies> protection{0x38, 0x38};
  std::array<std::uint8_t, kDies> configuration{0x18, 0x18};
  bool writeEnabled = false;
  int busyRemaining = 0;
  std::int64_t transfers = 0;
  std::map<int, int> gpio;
  Faults faults;
};

struct Interface {
  std::uint32_t locId = 0;
  std::string serialBytes;
  std::string descriptionBytes;
  int device = -1;  // -1: a lone interface with nothing behind it
  bool isA = true;
  bool open = false;
  bool spiReady = false;
};

class Simulator {
 public:
  static Simulator& instance();

  // D2XX
  std::uint32_t createDeviceInfoList(std::uint32_t* count);
  std::uint32_t getDeviceInfoList(std::uint8_t* nodes, std::uint32_t* count);
  std::uint32_t open(std::uint32_t index, void** handle);
  std::uint32_t close(void* handle);
  // LibFT4222
  int unInitialize(void* handle);
  int spiMasterInit(void* handle, int ioLine, int clockDivider, int cpol, int cpha, std::uint8_t ssoMap);
  int spiReadWrite(void* handle, std::uint8_t* read, const std::uint8_t* write, std::uint16_t size,
                   std::uint16_t* transferred, int isEnd);
  int gpioInit(void* handle, const std::int32_t* directions);
  int setSuspendOut(void* handle, int enable);
  int setWakeUpInterrupt(void* handle, int enable);
  int gpioWrite(void* handle, int port, int value);

  // The control channel: a JSON request, a JSON reply.
  nlohmann::json control(const nlohmann::json& request);

 private:
  void record(nlohmann::json call);
  Interface* interfaceOf(void* handle);
  std::optional<int> faultStatus(const Interface* itf, const std::string& function);
  void load(const nlohmann::json& scenario);
  void transfer(Device& device, std::uint8_t* read, const std::uint8_t* write, std::size_t size);
  Page readPage(const Device& device, int die, std::uint32_t pageAddress) const;

  std::mutex _mutex;
  std::vector<std::unique_ptr<Interface>> _interfaces;
  std::vector<std::unique_ptr<Device>> _devices;
  std::map<std::string, int> _globalStatuses;
  nlohmann::json _calls = nlohmann::json::array();
  bool _recordCalls = true;
};

}  // namespace ftstandin
