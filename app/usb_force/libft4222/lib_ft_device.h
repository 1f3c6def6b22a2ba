#pragma once
// One force device as the rest of the system sees it: an A (SPI, flash) and a B (GPIO) interface
// with a memory layout, and its operations: connect, read the name, scan for the recordings, download
// a block range block by block, erase the measurement area, write and verify firmware. The same
// operations run on a memory dump through the fake interfaces. Synchronous and blocking; one thread
// drives one device at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usb_force/libft4222/usb_interfaces.h"

namespace quantorium {

struct NameLocation {
  int block = 2;
  Die die = Die::die0;
  int page = 0;
  int offset = 0;
  bool operator==(const NameLocation&) const = default;
};

struct LibFtMemoryLayout {
  int dieCount = 2;
  int blocksPerDie = 1024;
  int pagesPerBlock = 64;
  int pageSize = 2048;
  int firstMeasurementBlock = 5;
  int scanBlocksOnLaterDies = 775;
  NameLocation nameLocation;

  // Replaces the four fields that may change; the other three keep their defaults.
  LibFtMemoryLayout copyWith(std::optional<int> dieCount, std::optional<int> blocksPerDie,
                             std::optional<int> pagesPerBlock, std::optional<int> scanBlocksOnLaterDies) const;
  std::string toString() const;
  bool operator==(const LibFtMemoryLayout&) const = default;
};

inline constexpr int kMaxHeaderLength = 200;
inline constexpr int kFirstMeasurementBlock = 5;

// One recording found by the scan.
struct RawMeasurementInfoData {
  int startDieIndex = 0;
  int startBlockIndex = 0;
  int endDieIndex = 0;
  int endBlockIndex = 0;
  std::vector<std::uint8_t> header;

  std::string toString() const;
  bool operator==(const RawMeasurementInfoData&) const = default;
};

struct DownloadItem {
  std::vector<std::uint8_t> data;
  double percentage = 0;
  // The item that ends a failed download: no data, percentage -1.
  bool isError() const { return percentage < 0; }
};

struct OmbrilexMemoryFirmwarePayload {
  int startPage = 0;
  std::vector<std::uint8_t> data;
};

// The four-byte marker of a recording's first page and of its header page.
bool isMeasurementMarker(std::span<const std::uint8_t> bytes);

// Blocks from (startBlock, startDie) to (endBlock, endDie), inclusive.
int blocksUsed(int endBlock, Die endDie, const LibFtMemoryLayout& layout, int startBlock, Die startDie);

struct SafeBlockRange {
  int start;
  int end;
};
SafeBlockRange safeStartAndEndBlocks(std::optional<int> start, std::optional<int> end);

class LibFtDevice;

// A download, read block by block as next() is called. A failure becomes one last item with empty
// data and percentage -1; after it, and after the last block, next() gives nothing.
class BlockDownload {
 public:
  std::optional<DownloadItem> next();
  int blockCount() const { return _count; }

 private:
  friend class LibFtDevice;
  BlockDownload(LibFtDevice& device, int count, Die startDie, int startBlock)
      : _device(&device), _count(count), _die(startDie), _block(startBlock) {}
  DownloadItem fail(const std::string& why);

  LibFtDevice* _device;
  int _count;
  Die _die;
  int _block;
  int _index = 0;
  bool _started = false;
  bool _done = false;
  bool _changedDie = false;
};

class LibFtDevice {
 public:
  LibFtDevice(std::unique_ptr<LibFtADevice> deviceA, std::unique_ptr<LibFtBDevice> deviceB,
              LibFtMemoryLayout memoryLayout = {})
      : _deviceA(std::move(deviceA)), _deviceB(std::move(deviceB)), _memoryLayout(memoryLayout) {}

  LibFtADevice& deviceA() const { return *_deviceA; }
  LibFtBDevice& deviceB() const { return *_deviceB; }
  const LibFtMemoryLayout& memoryLayout() const { return _memoryLayout; }

  LibFtResult<> connect();
  LibFtResult<> disconnect();
  LibFtResult<std::string> readName(bool disconnectOnDone = false);
  // The scan: every recording with a start and an end marker, in flash order.
  LibFtResult<std::vector<RawMeasurementInfoData>> findMeasurementData();
  LibFtResult<BlockDownload> downloadBlocks(int endBlockIndex, Die endDie, int startBlock = 0,
                                            Die startDie = Die::die0);
  LibFtResult<> eraseMemory(std::optional<int> start = {}, std::optional<int> end = {});
  LibFtResult<> uploadFirmwarePayloads(const std::vector<OmbrilexMemoryFirmwarePayload>& payloads);

 private:
  friend class BlockDownload;
  LibFtResult<std::vector<RawMeasurementInfoData>> readMeasurementInfoRaw();
  LibFtResult<> uploadFirmwareConnected(const std::vector<OmbrilexMemoryFirmwarePayload>& payloads);

  std::unique_ptr<LibFtADevice> _deviceA;
  std::unique_ptr<LibFtBDevice> _deviceB;
  LibFtMemoryLayout _memoryLayout;
};

// The flash of a memory dump: one byte list per block.
class FakeLibFtADevice final : public LibFtADevice {
 public:
  FakeLibFtADevice(std::vector<std::vector<std::uint8_t>> blocks, LibFtMemoryLayout layout)
      : _blocks(std::move(blocks)), _layout(layout) {}

  LibFtResult<> setup(SpiMode) override { _isSetup = true; return Success<>::empty(); }
  LibFtResult<> disconnect() override { _isSetup = false; return Success<>::empty(); }
  LibFtResult<> setDie(Die) override { return Success<>::empty(); }
  LibFtResult<> setBlockForReadingStart(int block) override;
  LibFtResult<> setBlockForReadingEnd(int block) override;
  LibFtResult<> setPageForReading(int block, int page) override;
  // Throws std::out_of_range when the read runs past the end of the block.
  LibFtResult<std::vector<std::uint8_t>> readData(int count) override;
  LibFtResult<> setRegister(Register, std::uint8_t) override { return Success<>::empty(); }
  LibFtResult<> enableWrite() override { return Success<>::empty(); }
  LibFtResult<> resetMemory() override { return Success<>::empty(); }
  LibFtResult<> erase(int block) override;
  LibFtResult<> programPage(std::span<const std::uint8_t> bytes, int pageAddress) override;
  void setName(std::optional<std::string>) override {}
  std::optional<std::string> name() const override { return {}; }

  bool isSetup() const { return _isSetup; }
  const std::vector<std::vector<std::uint8_t>>& blocks() const { return _blocks; }

 private:
  std::vector<std::vector<std::uint8_t>> _blocks;
  LibFtMemoryLayout _layout;
  bool _isSetup = false;
  int _currentBlock = 0;
  int _currentPage = 0;
};

class FakeLibFtBDevice final : public LibFtBDevice {
 public:
  LibFtResult<> setup(Gpio) override { _isSetup = true; return Success<>::empty(); }
  bool isSetup() const { return _isSetup; }

 private:
  bool _isSetup = false;
};

}  // namespace quantorium
