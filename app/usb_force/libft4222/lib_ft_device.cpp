/*
 * Drives one force sensor's flash over two USB interfaces: the B side switches a GPIO line around
 * a session, the A side carries the flash commands. Operations run inside bailOnFail, where ~
 * unwraps a result and a failure ends the body with that failure. Die and block selection is state
 * held by the A device, so the select, position and read calls have to stay in that order. A
 * download is a cursor that goes on using the device after downloadBlocks has returned. The fake A
 * device at the end answers the same calls from blocks in memory.
 */
#include "usb_force/libft4222/lib_ft_device.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/named_loggers.h"
#include "foundation/text_form.h"
#include "force_format/obm_measurement_header.h"

namespace quantorium {

namespace {

// An index above 0 becomes die1, so callers clamp their die count to two before they loop.
Die dieAt(int index) { return index <= 0 ? Die::die0 : Die::die1; }
int indexOf(Die die) { return die == Die::die0 ? 0 : 1; }


}  // namespace

LibFtMemoryLayout LibFtMemoryLayout::copyWith(std::optional<int> dies, std::optional<int> blocks,
                                              std::optional<int> pages, std::optional<int> laterDies) const {
  LibFtMemoryLayout copy;
  copy.dieCount = dies.value_or(dieCount);
  copy.blocksPerDie = blocks.value_or(blocksPerDie);
  copy.pagesPerBlock = pages.value_or(pagesPerBlock);
  copy.scanBlocksOnLaterDies = laterDies.value_or(scanBlocksOnLaterDies);
  return copy;
}

std::string LibFtMemoryLayout::toString() const {
  return "LibFtMemoryLayout(dieCount: " + std::to_string(dieCount) + ", blocksPerDie: " + std::to_string(blocksPerDie) +
         ", pagesPerBlock: " + std::to_string(pagesPerBlock) + ", pageSize: " + std::to_string(pageSize) +
         ", firstMeasurementBlock: " + std::to_string(firstMeasurementBlock) +
         ", scanBlocksOnLaterDies: " + std::to_string(scanBlocksOnLaterDies) + ")";
}

std::string RawMeasurementInfoData::toString() const {
  return "RawMeasurementInfoData(startDieIndex: " + std::to_string(startDieIndex) +
         ", startBlockIndex: " + std::to_string(startBlockIndex) + ", endBlockIndex: " + std::to_string(endBlockIndex) +
         ", endDieIndex: " + std::to_string(endDieIndex) + ", header: " + byteListText(header) + ")";
}

// Erased flash reads as 0xFF, so an erased page fails on its first byte. For example 12 34 00 FF
// is a marker, while FF FF FF FF is not. Fewer than four bytes give false rather than a read past
// the end.
bool isMeasurementMarker(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] != 0xFF && bytes[1] != 0xFF && bytes[2] == 0x00 && bytes[3] == 0xFF;
}

// Both ends count. With 1024 blocks per die, block 1000 on die 0 to block 10 on die 1 gives 10 -
// 1000 + 1024 + 1 = 35: 24 blocks on the first die and 11 on the second.
int blocksUsed(int endBlock, Die endDie, const LibFtMemoryLayout& layout, int startBlock, Die startDie) {
  int d = endBlock - startBlock;
  if (endDie != startDie) {
    d += layout.blocksPerDie * (indexOf(endDie) - indexOf(startDie));
  } else if (d < 0) {
    // On a single die the order of the two blocks does not matter: 8 to 5 gives 4, as does 5 to 8.
    d = -d;
  }
  return d + 1;
}

// A start of 2 or none at all becomes 5, which keeps the name block and the firmware in block 0
// out of an erase. The default end, 2047, is the last block of two dies with 1024 blocks each.
SafeBlockRange safeStartAndEndBlocks(std::optional<int> start, std::optional<int> end) {
  return {std::max(start.value_or(0), kFirstMeasurementBlock), end.value_or(2047)};
}

// ---------------------------------------------------------------------------------------------

LibFtResult<> LibFtDevice::connect() {
  return bailOnFail([&]() -> LibFtResult<> {
    // The GPIO line goes low before the SPI side is set up, and disconnect() undoes the two in
    // reverse order. If this step fails, the A device is not touched.
    ~_deviceB->setup(Gpio::outputLow);
    ~_deviceA->setup(SpiMode::single);
    return Success<>::empty();
  });
}

LibFtResult<> LibFtDevice::disconnect() {
  return bailOnFail([&]() -> LibFtResult<> {
    ~_deviceA->disconnect();
    ~_deviceB->setup(Gpio::outputHigh);
    return Success<>::empty();
  });
}

// Stores the name on the A device as well as returning it. The connection stays open unless
// disconnectOnDone is set, so that a scan can follow.
LibFtResult<std::string> LibFtDevice::readName(bool disconnectOnDone) {
  libftLog()->info("Reading name");
  auto name = bailOnFail([&]() -> LibFtResult<std::string> {
    ~connect();
    ~_deviceA->setDie(_memoryLayout.nameLocation.die);
    ~_deviceA->setBlockForReadingStart(_memoryLayout.nameLocation.block);
    auto bytes = ~_deviceA->readData(6);
    // Latin-1 gives each byte its own character, so whatever six bytes the flash holds can be
    // converted; a byte from 0x80 up takes two bytes in UTF-8.
    return Success(latin1ToUtf8(bytes));
  });
  if (name.isFailure()) return name;
  _deviceA->setName(name.value());
  libftLog()->info("Name: " + name.value());
  // The result is dropped on purpose: a failed disconnect does not take back a name that was read.
  if (disconnectOnDone) (void)disconnect();
  return name;
}

LibFtResult<std::vector<RawMeasurementInfoData>> LibFtDevice::findMeasurementData() {
  libftLog()->info("Reading measurement info");
  return bailOnFail([&]() -> LibFtResult<std::vector<RawMeasurementInfoData>> {
    ~connect();
    return readMeasurementInfoRaw();
  });
}

// Looks at the first page of a block for a start marker and, from that same block on, at the last
// page for a header that begins with the marker. It expects a connected device;
// findMeasurementData() connects first.
LibFtResult<std::vector<RawMeasurementInfoData>> LibFtDevice::readMeasurementInfoRaw() {
  return bailOnFail([&]() -> LibFtResult<std::vector<RawMeasurementInfoData>> {
    std::vector<RawMeasurementInfoData> found;
    // Die and block of a start whose end is still to come. It lives outside the die loop, so a
    // recording may begin at die 0, block 1020 and end at die 1, block 3.
    std::optional<std::pair<int, int>> open;
    const int dies = std::clamp(_memoryLayout.dieCount, 0, 2);
    for (int i = 0; i < dies; ++i) {
      ~_deviceA->setDie(dieAt(i));
      // The reserved blocks exist on die 0 only; a later die is scanned from its block 0.
      const int first = i == 0 ? kFirstMeasurementBlock : 0;
      const int end = i == 0 ? _memoryLayout.blocksPerDie : _memoryLayout.scanBlocksOnLaterDies;
      for (int j = first; j < end; ++j) {
        ~_deviceA->setBlockForReadingStart(j);
        auto start = ~_deviceA->readData(4);
        // While a recording is open, further start markers are ignored, so the first one keeps its
        // place.
        if (!open && isMeasurementMarker(start)) open = std::pair{i, j};
        if (!open) continue;
        // The end is checked in the block that held the start too, so a recording of one block is
        // found with equal start and end.
        ~_deviceA->setBlockForReadingEnd(j);
        auto header = ~_deviceA->readData(kMaxHeaderLength);
        if (isMeasurementMarker(header)) {
          found.push_back({open->first, open->second, i, j, std::move(header)});
          open.reset();
        }
      }
    }
    // A start without an end is logged and left out of the result, as there is no header to
    // describe it.
    if (open) {
      libftLog()->warning("Last measurement has no end block start die: " + std::to_string(open->first) +
                          "start block: " + std::to_string(open->second));
    }
    return Success(std::move(found));
  });
}

// Reads no flash data itself. The returned cursor keeps a pointer to this device, so the device
// must outlive it and stay in place.
LibFtResult<BlockDownload> LibFtDevice::downloadBlocks(int endBlockIndex, Die endDie, int startBlock, Die startDie) {
  libftLog()->info("Downloading blocks from " + toString(startDie) + ", block " + std::to_string(startBlock) +
                   " until block " + std::to_string(endBlockIndex) + " " + toString(endDie));
  // A lower end block is fine only when the end lies on a later die: block 1000 on die 0 to block
  // 10 on die 1 passes, block 10 to block 5 on one die does not.
  if (endBlockIndex < startBlock && !(indexOf(startDie) < indexOf(endDie))) {
    return Failure(LibFTFailure{FailureType::triedToDownloadBlocksFromEndToStart, 0});
  }
  auto connected = connect();
  if (connected.isFailure()) return Failure(*connected.failure());
  const int count = blocksUsed(endBlockIndex, endDie, _memoryLayout, startBlock, startDie);
  return Success(BlockDownload(*this, count, startDie, startBlock));
}

// Sets _done so that the caller gets this one error item and then nothing. Real percentages start
// at 0, which leaves -1 free as the mark.
DownloadItem BlockDownload::fail(const std::string& why) {
  libftLog()->error(why);
  _done = true;
  return DownloadItem{{}, -1.0};
}

std::optional<DownloadItem> BlockDownload::next() {
  if (_done || _index >= _count) return std::nullopt;
  auto& deviceA = _device->deviceA();
  const auto& layout = _device->memoryLayout();
  // The die is selected by the first call, not when the cursor is made.
  if (!_started) {
    _started = true;
    if (deviceA.setDie(_die).isFailure()) return fail("Failed to select " + toString(_die));
  }
  // Crosses to the second die once the block number runs off the first. With 1024 blocks per die,
  // a download from block 1022 reads 1022, 1023, then block 0 of die 1.
  if (_die == Die::die0 && _block >= layout.blocksPerDie && !_changedDie) {
    _changedDie = true;
    _die = Die::die1;
    _block = 0;
    if (deviceA.setDie(_die).isFailure()) return fail("Failed to select " + toString(_die));
  }
  const std::size_t pageBytes = static_cast<std::size_t>(kPageSize);
  // One item holds one whole block: 64 pages of 2048 bytes make 131072 bytes.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(layout.pagesPerBlock) * pageBytes);
  for (int p = 0; p < layout.pagesPerBlock; ++p) {
    if (deviceA.setPageForReading(_block, p).isFailure()) return fail("Failed to select page for reading");
    // A failed or short read fails the whole download: a shorter recording must never pass as complete.
    const auto page = std::span<std::uint8_t>(buffer).subspan(static_cast<std::size_t>(p) * pageBytes, pageBytes);
    if (deviceA.readDataInto(page).isFailure()) return fail("Failed to read data");
  }
  // Taken before the index moves on, so four blocks report 0, 25, 50 and 75; 100 is not reached.
  const double percentage = static_cast<double>(_index) / _count * 100.0;
  ++_index;
  ++_block;
  return DownloadItem{std::move(buffer), percentage};
}

// Erases from start to end, both included, numbered straight through the dies. The first failing
// block ends the run.
LibFtResult<> LibFtDevice::eraseMemory(std::optional<int> start, std::optional<int> end) {
  const auto safe = safeStartAndEndBlocks(start, end);
  auto text = [](std::optional<int> v) { return v ? std::to_string(*v) : std::string("null"); };
  libftLog()->info("Erasing memory with parameter start " + text(start) + ", end " + text(end) +
                   " - calculated start " + std::to_string(safe.start) + ", end " + std::to_string(safe.end));
  return bailOnFail([&]() -> LibFtResult<> {
    ~connect();
    ~_deviceA->setDie(Die::die0);
    // At least 1, because the loop divides by it.
    const int perDie = std::max(1, _memoryLayout.blocksPerDie);
    // Never past the last block the layout has.
    const int last = std::min(safe.end, perDie * std::clamp(_memoryLayout.dieCount, 1, 2) - 1);
    // With 1024 blocks per die, g = 1023 is block 1023 of die 0 and g = 1024 is block 0 of die 1,
    // where the die is switched.
    for (int g = safe.start; g <= last; ++g) {
      const int block = g % perDie;
      const int die = g / perDie;
      if (die > 0 && block == 0) ~_deviceA->setDie(dieAt(die));
      // SPI flash drops its write enable once an erase is done, so it is set again for each block.
      ~_deviceA->enableWrite();
      libftLog()->trace("Erasing block " + std::to_string(block));
      ~_deviceA->erase(block);
    }
    (void)disconnect();
    return Success<>::empty();
  });
}

LibFtResult<> LibFtDevice::uploadFirmwarePayloads(const std::vector<OmbrilexMemoryFirmwarePayload>& payloads) {
  // Refused before connecting, so an empty list cannot lead to block 0 being erased with nothing
  // to put there.
  if (payloads.empty()) return Failure(LibFTFailure{FailureType::firmwarePayloadsEmpty, {}});
  libftLog()->info("Uploading firmware payloads");
  auto connected = connect();
  if (connected.isFailure()) return connected;
  // The result is kept until after the disconnect, so the device is let go whether the upload
  // worked or not.
  auto result = uploadFirmwareConnected(payloads);
  (void)disconnect();
  return result;
}

// Needs a connected device. Protection is lifted before the erase, and each page is read back
// right after it is programmed, so an upload stops at the first bad page.
LibFtResult<> LibFtDevice::uploadFirmwareConnected(const std::vector<OmbrilexMemoryFirmwarePayload>& payloads) {
  return bailOnFail([&]() -> LibFtResult<> {
    ~_deviceA->setDie(Die::die0);
    ~_deviceA->enableWrite();
    ~_deviceA->setRegister(Register::protection, 0);
    ~_deviceA->enableWrite();
    ~_deviceA->setRegister(Register::configuration, ConfigurationRegister{ReadMode::buffered, true}.value());
    ~_deviceA->enableWrite();
    // Programming flash can only turn ones into zeros, so the old contents have to be erased
    // first.
    ~_deviceA->erase(0);
    const int pagesPerBlock = std::max(1, _memoryLayout.pagesPerBlock);
    for (const auto& payload : payloads) {
      for (std::size_t k = 0; k < payload.data.size(); k += kPageSize) {
        // A payload of 5000 bytes from page 3 fills pages 3 and 4 with 2048 bytes each and puts
        // the last 904 in page 5.
        const int page = payload.startPage + static_cast<int>(k / kPageSize);
        const std::size_t length = std::min<std::size_t>(kPageSize, payload.data.size() - k);
        std::span<const std::uint8_t> chunk(payload.data.data() + k, length);
        libftLog()->debug("Programming firmware page " + std::to_string(page) + " with " + std::to_string(length) +
                          " bytes");
        ~_deviceA->programPage(chunk, page);
        // Programming takes one running page number, reading wants block and page: with 64 pages
        // per block, page 70 is block 1, page 6.
        ~_deviceA->setPageForReading(page / pagesPerBlock, page % pagesPerBlock);
        auto readBack = ~_deviceA->readData(static_cast<int>(length));
        // Comparing both ranges to their ends makes a read-back of another length count as a
        // mismatch too.
        if (!std::equal(readBack.begin(), readBack.end(), chunk.begin(), chunk.end())) {
          libftLog()->warning("Firmware verification failed on page " + std::to_string(page));
          return Failure(LibFTFailure{FailureType::firmwareVerificationFailed, {}});
        }
      }
    }
    return Success<>::empty();
  });
}

// ---------------------------------------------------------------------------------------------

LibFtResult<> FakeLibFtADevice::setBlockForReadingStart(int block) {
  // A block past the layout falls back to the last one here, whereas setPageForReading() keeps the
  // number and leaves the check to readData().
  _currentBlock = std::min(block, _layout.blocksPerDie - 1);
  _currentPage = 0;
  return Success<>::empty();
}

LibFtResult<> FakeLibFtADevice::setBlockForReadingEnd(int block) {
  _currentBlock = std::min(block, _layout.blocksPerDie - 1);
  _currentPage = _layout.pagesPerBlock - 1;
  return Success<>::empty();
}

LibFtResult<> FakeLibFtADevice::setPageForReading(int block, int page) {
  _currentBlock = block;
  _currentPage = page;
  return Success<>::empty();
}

// May run on over page borders but not over the end of the block. The position does not move, so
// the same read gives the same bytes again.
LibFtResult<std::vector<std::uint8_t>> FakeLibFtADevice::readData(int count) {
  if (_currentBlock < 0 || static_cast<std::size_t>(_currentBlock) >= _blocks.size() || _currentPage < 0 || count < 0) {
    throw std::out_of_range("No block " + std::to_string(_currentBlock) + " in the memory dump");
  }
  const auto& block = _blocks[static_cast<std::size_t>(_currentBlock)];
  const std::size_t from = static_cast<std::size_t>(_currentPage) * kPageSize;
  if (from + static_cast<std::size_t>(count) > block.size()) {
    throw std::out_of_range("Read of " + std::to_string(count) + " bytes from page " + std::to_string(_currentPage) +
                            " runs past the end of block " + std::to_string(_currentBlock));
  }
  return Success(std::vector<std::uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(from),
                                           block.begin() + static_cast<std::ptrdiff_t>(from + count)));
}

LibFtResult<> FakeLibFtADevice::erase(int block) {
  // A block outside the dump is ignored and still counts as success.
  if (block >= 0 && static_cast<std::size_t>(block) < _blocks.size()) {
    _blocks[static_cast<std::size_t>(block)].assign(static_cast<std::size_t>(_layout.pagesPerBlock) * kPageSize, 0xFF);
  }
  return Success<>::empty();
}

LibFtResult<> FakeLibFtADevice::programPage(std::span<const std::uint8_t> bytes, int pageAddress) {
  if (bytes.size() > kMaxProgramPageBytes) return Failure(LibFTFailure{FailureType::programPageTooLarge, {}});
  const int pages = std::max(1, _layout.pagesPerBlock);
  const auto blockIndex = static_cast<std::size_t>(pageAddress / pages);
  if (pageAddress < 0 || blockIndex >= _blocks.size()) return Success<>::empty();
  auto& block = _blocks[blockIndex];
  const std::size_t at = static_cast<std::size_t>(pageAddress % pages) * kPageSize;
  // A block shorter than the write grows, and the gap is filled with 0xFF as erased flash would
  // read.
  if (block.size() < at + bytes.size()) block.resize(at + bytes.size(), 0xFF);
  std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
  return Success<>::empty();
}

}  // namespace quantorium
