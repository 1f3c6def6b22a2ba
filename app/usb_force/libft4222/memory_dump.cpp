/*
 * Turns the flash of a force device into a text dump and a dump back into a device that can be
 * read. On the way out, a device is scanned for recordings, its used blocks are downloaded and
 * passed one by one to the writer, and the finished temporary file is renamed onto a free name. On
 * the way in, the reader gathers bytes line by line until a block is full, and each block goes to
 * a temporary binary file that serves later reads. Block and page sizes are shared by both
 * directions, so a change to them alters the file format.
 */
#include "usb_force/libft4222/memory_dump.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/file_kinds.h"
#include "core/isolate_decorator.h"
#include "core/log_record_codec.h"
#include "foundation/named_loggers.h"
#include "usb_force/libft4222/measurement_scan.h"

namespace quantorium {

namespace {

constexpr std::size_t kPageBytes = 2048;
constexpr int kBlocksPerDie = 1024;
// A page line is 8190 characters; anything far longer is not a dump.
constexpr std::size_t kMaxLineLength = 64 * 1024;
constexpr int kLastDumpBlockWithoutRecordings = 4;

const char kHex[] = "0123456789abcdef";

// Returns -1 for a character that is no hex digit. Callers rely on it being negative, and on -1
// having all bits set when results are ORed together.
constexpr int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces the line's content but keeps its capacity, so a caller that reuses one string allocates
// once. 2048 bytes give 2048 * 2 digits and 2047 * 2 separator characters, 8190 in all, which
// leaves room in the reserved 8192 for a line feed.
void appendPageLine(std::string& line, const std::uint8_t* page) {
  line.clear();
  line.reserve(kPageBytes * 4);
  for (std::size_t i = 0; i < kPageBytes; ++i) {
    if (i) line += ", ";
    line += kHex[page[i] >> 4];
    line += kHex[page[i] & 0x0F];
  }
}

// No separators, control characters or dots (which the file kind would take for an extension)
// from the flash reach a path.
std::string dumpNamePrefix(const std::string& deviceName) {
  std::string safe;
  // The unsigned type matters: as signed characters, the bytes of a non-ASCII letter would be
  // negative, compare below 0x20 and become underscores.
  for (unsigned char c : deviceName) {
    safe += (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '.') ? '_' : static_cast<char>(c);
  }
  if (safe.empty()) safe = "device";
  if (safe.size() > 64) safe.resize(64);
  // Cutting at 64 bytes can split a multi-byte character, so validity is checked after the cut. A
  // name that is not valid UTF-8 by then is replaced as a whole.
  if (!isValidUtf8(safe)) safe = "device";
  return safe;
}

// Downloads into a temporary file beside the target and gives it its final name only once every
// block is written, so a failed download leaves no file under a dump's name. Returns the absolute
// path of the dump.
Result<std::string, std::filesystem::path> dumpDevice(LibFtDevice& device, const FileStorageRepository& storage,
                                                      std::chrono::system_clock::time_point now) {
  // The scan takes shared pointers, but the device is only borrowed here. The empty deleter keeps
  // this pointer from destroying it when the list goes out of scope.
  LibFtDevices alone{std::shared_ptr<LibFtDevice>(&device, [](LibFtDevice*) {})};
  auto found = readMeasurementInfosFor(alone, true);
  if (!found.failures.empty()) return Failure(found.failures.front().reason);
  libftLog()->info("Reading name");
  auto name = device.readName();
  if (name.isFailure()) return Failure("Reading the name failed: " + name.toString());
  int lastBlock = kLastDumpBlockWithoutRecordings;
  Die lastDie = Die::die0;
  if (!found.infos.empty()) {
    // The dump ends at the end block of the last recording in the scan's list, so this depends on
    // the order of that list.
    lastBlock = found.infos.back().endBlockIndex;
    lastDie = found.infos.back().endDieIndex == 0 ? Die::die0 : Die::die1;
  }
  auto download = device.downloadBlocks(lastBlock, lastDie, 0, Die::die0);
  if (download.isFailure()) return Failure(name.value() + ": " + download.toString());

  const LoadRawKind kind(LoadRawKind::defaultFilename(dumpNamePrefix(name.value()), now), now);
  const auto target = kind.path(storage);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return Failure("Cannot create folder " + target.parent_path().string() + ": " + ec.message());
  const auto temporary = temporaryPathBeside(target);
  // The lambda gives every outcome of the writing one exit: the stream is closed when it returns,
  // and the disconnect and the removal of a failed temporary file follow in one place.
  auto written = [&]() -> Result<std::string> {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return Failure("Cannot write " + temporary.string() + ": " + std::strerror(errno));
    MemoryDumpWriter writer(out);
    auto blocks = std::move(download).value();
    while (auto item = blocks.next()) {
      // An error item ends the dump instead of being skipped, as the file stores blocks by
      // position and a gap would shift all later ones.
      if (item->isError()) return Failure(name.value() + ": the download failed after " +
                                          std::to_string(writer.blocksWritten()) + " blocks");
      auto added = writer.add(item->data);
      if (added.isFailure()) return added;
    }
    // Buffered text may reach the disk only here, so the stream is checked after the flush;
    // otherwise a full disk could go unnoticed until the file is renamed.
    out.flush();
    if (!out) return Failure("Cannot write " + temporary.string() + ": " + std::strerror(errno));
    return Success<>::empty();
  }();
  (void)device.disconnect();
  if (written.isFailure()) {
    std::filesystem::remove(temporary, ec);
    return Failure(*written.failure());
  }
  // An earlier dump of the device on the same day keeps its name.
  const auto stem = target.stem().string();
  constexpr int kMostDumpsPerDay = 1000;
  // The first try takes the plain name, the second appends " (2)" to the stem, and so on up to "
  // (1000)".
  for (int n = 1; n <= kMostDumpsPerDay; ++n) {
    const auto candidate = n == 1 ? target : target.parent_path() / (stem + " (" + std::to_string(n) + ")" + target.extension().string());
    // This check only saves a useless attempt. The commit itself refuses to replace a file, which
    // covers a name taken between the two steps.
    if (std::filesystem::exists(candidate, ec)) continue;
    auto committed = commitTemporaryFileWithoutReplacing(temporary, candidate);
    if (committed.isSuccess()) return Success(std::filesystem::absolute(candidate));
    // If the candidate exists now, someone else took the name in the meantime and the next number
    // is tried. If it does not, the commit failed for another reason that a new number would not
    // cure.
    if (!std::filesystem::exists(candidate, ec)) {
      std::filesystem::remove(temporary, ec);
      return Failure(*committed.failure());
    }
  }
  std::filesystem::remove(temporary, ec);
  return Failure("Too many dumps of " + name.value() + " today in " + target.parent_path().string());
}

}  // namespace

// Block 1030 becomes "Block 6", as 1030 % 1024 is 6, and block 1024 becomes "Die 1" followed by
// "Block 0". A block that is too short throws; of one that is too long, only the first 64 pages
// are used, whereas MemoryDumpWriter::add demands the exact size.
std::vector<std::string> writeMemoryDump(int blockNumber, const std::vector<std::uint8_t>& block) {
  std::vector<std::string> lines;
  const int die = blockNumber >= kBlocksPerDie ? 1 : 0;
  const int inDie = blockNumber >= kBlocksPerDie ? blockNumber % kBlocksPerDie : blockNumber;
  if (inDie == 0) lines.push_back("Die " + std::to_string(die));
  lines.push_back("Block " + std::to_string(inDie));
  if (block.size() < kDumpBlockBytes) {
    throw std::out_of_range("RangeError: block " + std::to_string(blockNumber) + " holds " +
                            std::to_string(block.size()) + " bytes, not 64 pages");
  }
  std::string line;
  for (std::size_t p = 0; p < 64; ++p) {
    appendPageLine(line, block.data() + p * kPageBytes);
    lines.push_back(line);
  }
  return lines;
}

// The size is checked before anything is written, so a refused block leaves neither a header in
// the file nor a gap in the numbering.
Result<std::string> MemoryDumpWriter::add(const std::vector<std::uint8_t>& block) {
  if (block.size() != kDumpBlockBytes) {
    return Failure("Block " + std::to_string(_next) + " holds " + std::to_string(block.size()) +
                   " bytes, not 64 pages of 2048");
  }
  const int die = _next >= kBlocksPerDie ? 1 : 0;
  const int inDie = _next % kBlocksPerDie;
  if (inDie == 0) *_out << "Die " << die << '\n';
  *_out << "Block " << inDie << '\n';
  for (std::size_t p = 0; p < 64; ++p) {
    appendPageLine(_line, block.data() + p * kPageBytes);
    _line += '\n';
    _out->write(_line.data(), static_cast<std::streamsize>(_line.size()));
  }
  ++_next;
  // One check after all 64 pages is enough, since a stream that has failed stays failed and
  // ignores later writes. The number was already advanced, hence the minus one.
  if (!*_out) return Failure("Cannot write block " + std::to_string(_next - 1) + ": " + std::strerror(errno));
  return Success<>::empty();
}

Result<std::string, MemoryDumpReader> MemoryDumpReader::open(const std::filesystem::path& path) {
  auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*in) return Failure("Cannot open " + path.string() + ": " + std::strerror(errno));
  return Success(MemoryDumpReader(std::move(in), path));
}

namespace {

// Hex digit values, -1 for anything else.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  // Signed entries keep -1 negative when widened to int, which decodeWrittenForm needs to spot a
  // bad digit.
  std::array<std::int8_t, 256> table{};
  for (auto& value : table) value = -1;
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(hexDigit(static_cast<char>(c)));
  return table;
}();

// The bytes of a line as the writer writes it ("0f, a0, ..."), or nothing when the line takes
// another form, which the general reading then judges.
bool decodeWrittenForm(std::string_view line, std::uint8_t* out, std::size_t room, std::size_t& count) {
  // n bytes take 4n - 2 characters, as the last has no separator: a full page of 8190 gives (8190
  // + 2) / 4 = 2048 bytes.
  if (line.size() < 2 || (line.size() + 2) % 4 != 0) return false;
  const std::size_t bytes = (line.size() + 2) / 4;
  // A line too long for the block is left to the general reading, which reports the overrun with
  // its line number.
  if (bytes > room) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  int bad = 0;
  for (std::size_t i = 0; i < bytes; ++i, s += 4) {
    const int high = kHexValue[s[0]];
    const int low = kHexValue[s[1]];
    // One bad digit makes the whole value negative for good, so a single test after the loop
    // covers the line.
    bad |= high | low;
    // The last byte is exempt because nothing follows it: s[2] and s[3] would lie beyond the line.
    if (i + 1 < bytes) bad |= (s[2] != ',' || s[3] != ' ') ? -1 : 0;
    // Bytes are stored before the line is known to be good. After a rejection the caller's
    // position has not moved, so the general reading starts over at the same place.
    out[i] = static_cast<std::uint8_t>(((high & 0x0F) << 4) | (low & 0x0F));
  }
  if (bad < 0) return false;
  count = bytes;
  return true;
}

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Adds the bytes of one line to the block being filled and hands the block over through _ready
// when it is full. Blocks are cut by byte count alone: "Die" and "Block" lines are only logged,
// and their numbers are not compared with the position.
Result<std::string> MemoryDumpReader::handleLine(std::string_view line) {
  // Nearly every line is a page as the writer wrote it: decoded without looking further.
  std::size_t decoded = 0;
  if (decodeWrittenForm(line, _block.data() + _position, _block.size() - _position, decoded)) {
    _position += decoded;
    if (_position == _block.size()) {
      // Copied, not moved, because _block must keep its full size as the buffer for the next
      // block.
      _ready = _block;
      _position = 0;
    }
    return Success<>::empty();
  }
  const auto where = [&] { return _path.filename().string() + " line " + std::to_string(_lineNumber); };
  if (!isValidUtf8(line)) return Failure(where() + ": malformed UTF-8");
  // The header lines must be recognised before the split at commas, which would reject them as
  // bytes.
  if (line.starts_with("Die")) {
    libftLog()->debug("Reading die " + std::string(line));
    return Success<>::empty();
  }
  if (line.starts_with("Block")) {
    libftLog()->debug("Reading block " + std::string(line));
    return Success<>::empty();
  }
  if (line.empty()) return Success<>::empty();
  std::size_t from = 0;
  // The bound includes line.size(), so a trailing comma yields one more, empty part: "0f," fails
  // at its second part instead of passing as one byte.
  while (from <= line.size()) {
    auto to = line.find(',', from);
    if (to == std::string_view::npos) to = line.size();
    std::size_t a = from;
    std::size_t b = to;
    while (a < b && isCSpace(line[a])) ++a;
    while (b > a && isCSpace(line[b - 1])) --b;
    int value = 0;
    const auto notAByte = [&] {
      return Failure(where() + ": \"" + std::string(line.substr(a, b - a)) + "\" is not a hexadecimal byte");
    };
    // One digit is enough here, and either case is accepted: "F, a0" gives 15 and 10 * 16 + 0 =
    // 160. A line of spaces alone fails, while an empty line was skipped above.
    if (a == b || b - a > 2) return notAByte();
    for (std::size_t i = a; i < b; ++i) {
      const int digit = hexDigit(line[i]);
      if (digit < 0) return notAByte();
      value = value * 16 + digit;
    }
    // A line may end exactly at the end of a block but not continue into the next one.
    if (_position >= _block.size()) return Failure(where() + ": RangeError: the line runs past the end of the block");
    _block[_position++] = static_cast<std::uint8_t>(value);
    from = to + 1;
  }
  if (_position == _block.size()) {
    _ready = _block;
    _position = 0;
  }
  return Success<>::empty();
}

// Reads lines until handleLine completes a block. An empty optional means the end of the file, and
// further calls then give the same answer.
Result<std::string, std::optional<std::vector<std::uint8_t>>> MemoryDumpReader::next() {
  // One bounded line buffer: a file of one endless line cannot take the memory.
  std::vector<char> buffer(kMaxLineLength + 2);
  while (!_ready) {
    _in->getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The length comes from the stream's count and not from a terminating null, so a zero byte
    // inside a line is seen and rejected.
    const auto length = static_cast<std::size_t>(_in->gcount());
    if (_in->bad()) return Failure("Cannot read " + _path.string() + ": " + std::strerror(errno));
    // getline also fails when it finds nothing at the end of the file, but then the end flag is
    // set too. A failure without it means that the buffer filled before a line feed came.
    if (_in->fail() && !_in->eof()) {
      return Failure(_path.filename().string() + " line " + std::to_string(_lineNumber + 1) + " is longer than " +
                     std::to_string(kMaxLineLength) + " characters");
    }
    // Bytes of an unfinished block stay in _block and are never returned.
    if (length == 0 && _in->eof()) return Success(std::optional<std::vector<std::uint8_t>>());
    ++_lineNumber;
    // The count includes the line feed when one ended the line.
    const bool delimited = !_in->eof();
    std::string_view line(buffer.data(), delimited ? length - 1 : length);
    // Dumps with CR LF line ends are accepted as well.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto handled = handleLine(line);
    if (handled.isFailure()) return Failure(*handled.failure());
  }
  auto block = std::move(_ready);
  // A moved-from optional still holds a value. Without the reset, the next call would skip its
  // loop and return an emptied block.
  _ready.reset();
  return Success(std::move(block));
}

// Keeps every block in memory at 128 KiB each, so 1024 blocks take 128 MiB; deviceFromDump keeps
// them in a file instead.
Result<std::string, std::vector<std::vector<std::uint8_t>>> readMemoryDump(const std::filesystem::path& path) {
  auto reader = MemoryDumpReader::open(path);
  if (reader.isFailure()) return Failure(*reader.failure());
  auto dump = std::move(reader).value();
  std::vector<std::vector<std::uint8_t>> blocks;
  for (;;) {
    auto block = dump.next();
    if (block.isFailure()) return Failure(*block.failure());
    if (!block.value()) return Success(std::move(blocks));
    blocks.push_back(std::move(*std::move(block).value()));
  }
}

namespace {

// The blocks of a dump as bytes, in an unnamed temporary file (a quarter of the text), so the text
// is parsed once and a block read again costs a read of its bytes. Gone when closed, even after a
// crash.
class BlockSpill {
 public:
  static Result<std::string, std::unique_ptr<BlockSpill>> create() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Not every file system takes unnamed files: a named one, unlinked at once.
      std::string pattern = (folder / "quantorium-dump-XXXXXX").string();
      // mkostemp writes the chosen name into the pattern, which is why the unlink that follows
      // finds the right file.
      fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd < 0) return Failure("Cannot create a temporary file in " + folder.string() + ": " + std::strerror(errno));
      ::unlink(pattern.c_str());
    }
    return Success(std::unique_ptr<BlockSpill>(new BlockSpill(fd)));
  }
  ~BlockSpill() { ::close(_fd); }
  // The object owns its descriptor; a copy would close it a second time.
  BlockSpill(const BlockSpill&) = delete;
  BlockSpill& operator=(const BlockSpill&) = delete;

  Result<std::string> append(const std::vector<std::uint8_t>& block) {
    std::size_t done = 0;
    while (done < block.size()) {
      // A write may take only part of the block, so the loop continues from what was done, and an
      // interrupted call is repeated.
      const auto n = ::pwrite(_fd, block.data() + done, block.size() - done, static_cast<off_t>(_size + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failure(std::string("Cannot keep the dump's blocks in a temporary file: ") + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    // The size grows only after the whole block is stored, so the blocks before it keep their
    // offsets whatever happens to this one.
    _size += done;
    return Success<>::empty();
  }
  bool readAt(std::size_t offset, std::uint8_t* out, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
      const auto n = ::pread(_fd, out + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the end of the file: a short read counts as a failure and is not returned as
      // partial data.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  explicit BlockSpill(int fd) : _fd(fd) {}
  int _fd;
  std::size_t _size = 0;
};

// The A side of a dump's device: each read served from the dump's blocks as bytes. A dump is
// never written.
class DumpFileADevice final : public LibFtADevice {
 public:
  DumpFileADevice(std::filesystem::path path, std::unique_ptr<BlockSpill> blocks, int blockCount, LibFtMemoryLayout layout)
      : _path(std::move(path)), _blocks(std::move(blocks)), _blockCount(blockCount), _layout(layout) {}

  LibFtResult<> setup(SpiMode) override { return Success<>::empty(); }
  LibFtResult<> disconnect() override { return Success<>::empty(); }
  // The dump is presented as a single die, so there is nothing to select, and block numbers run on
  // through the whole file.
  LibFtResult<> setDie(Die) override { return Success<>::empty(); }
  LibFtResult<> setBlockForReadingStart(int block) override {
    // A block past the end is drawn back to the last one: with 5 blocks, block 9 becomes 4.
    // setPageForReading does not clamp, so there readData finds the bad block.
    _currentBlock = std::min(block, _layout.blocksPerDie - 1);
    _currentPage = 0;
    return Success<>::empty();
  }
  LibFtResult<> setBlockForReadingEnd(int block) override {
    _currentBlock = std::min(block, _layout.blocksPerDie - 1);
    _currentPage = _layout.pagesPerBlock - 1;
    return Success<>::empty();
  }
  LibFtResult<> setPageForReading(int block, int page) override {
    _currentBlock = block;
    _currentPage = page;
    return Success<>::empty();
  }
  // Throws std::out_of_range, as the memory of a device would answer, for a read outside the dump.
  LibFtResult<std::vector<std::uint8_t>> readData(int count) override {
    // The setters accept any position, so the range is checked here, before a negative number
    // could turn into a huge offset.
    if (_currentBlock < 0 || _currentBlock >= _blockCount || _currentPage < 0 || count < 0) {
      throw std::out_of_range("No block " + std::to_string(_currentBlock) + " in the memory dump");
    }
    const std::size_t from = static_cast<std::size_t>(_currentPage) * kPageBytes;
    // Reading stays within one block: 2048 bytes from page 63 end exactly at 131072 and pass, one
    // more byte throws. The position does not advance after a read.
    if (from + static_cast<std::size_t>(count) > kDumpBlockBytes) {
      throw std::out_of_range("Read of " + std::to_string(count) + " bytes from page " + std::to_string(_currentPage) +
                              " runs past the end of block " + std::to_string(_currentBlock));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    // Blocks lie back to back in the temporary file, so page 3 of block 2 starts at 2 * 131072 + 3
    // * 2048 = 268288.
    if (!_blocks->readAt(static_cast<std::size_t>(_currentBlock) * kDumpBlockBytes + from, bytes.data(), bytes.size())) {
      libftLog()->error("Block " + std::to_string(_currentBlock) + " of " + _path.string() + " cannot be read again: " +
                        std::strerror(errno));
      return Failure(LibFTFailure{FailureType::cantReadWriteSingle, std::nullopt});
    }
    return Success(std::move(bytes));
  }
  LibFtResult<> setRegister(Register, std::uint8_t) override { return Success<>::empty(); }
  LibFtResult<> enableWrite() override { return readOnly(); }
  LibFtResult<> resetMemory() override { return readOnly(); }
  LibFtResult<> erase(int) override { return readOnly(); }
  LibFtResult<> programPage(std::span<const std::uint8_t>, int) override { return readOnly(); }
  void setName(std::optional<std::string>) override {}
  std::optional<std::string> name() const override { return {}; }

 private:
  // Anything that would change the memory reports an ordinary device failure, so callers take
  // their usual error path.
  static LibFtResult<> readOnly() { return Failure(LibFTFailure{FailureType::cantReadWriteSingle, std::nullopt}); }

  std::filesystem::path _path;
  std::unique_ptr<BlockSpill> _blocks;
  int _blockCount;
  LibFtMemoryLayout _layout;
  int _currentBlock = 0;
  int _currentPage = 0;
};

}  // namespace

Result<std::string, std::shared_ptr<LibFtDevice>> deviceFromDump(const std::filesystem::path& path) {
  libftLog()->trace("Reading memory dump from " + path.string());
  auto reader = MemoryDumpReader::open(path);
  if (reader.isFailure()) return Failure(*reader.failure());
  auto dump = std::move(reader).value();
  auto spill = BlockSpill::create();
  if (spill.isFailure()) return Failure(*spill.failure());
  auto blocks = std::move(spill).value();
  // Read through once: a broken dump fails here, before any conversion starts.
  int count = 0;
  for (;;) {
    auto block = dump.next();
    if (block.isFailure()) return Failure(*block.failure());
    if (!block.value()) break;
    auto kept = blocks->append(*block.value());
    if (kept.isFailure()) return Failure(*kept.failure());
    ++count;
  }
  // Also reached by a file that is empty or holds less than one block, since the reader drops a
  // partial block without an error.
  if (count == 0) return Failure(path.filename().string() + " holds no whole block");
  // The block count becomes the size of the die, so a dump of two dies appears as one longer die,
  // with 131072 / 2048 = 64 pages per block.
  const auto layout = LibFtMemoryLayout{}.copyWith(1, count, static_cast<int>(kDumpBlockBytes / kPageBytes), count - 1);
  libftLog()->debug("Memory layout: " + layout.toString());
  return Success(std::make_shared<LibFtDevice>(std::make_unique<DumpFileADevice>(path, std::move(blocks), count, layout),
                                               std::make_unique<FakeLibFtBDevice>(), layout));
}

Result<int, MemoryDumpsWritten> createMeasurementDumpsFrom(const FileStorageRepository& storage,
                                                           const DeviceFactory& deviceFactory,
                                                           std::chrono::system_clock::time_point now) {
  auto devices = deviceFactory.getConnectedDevices();
  if (devices.isFailure()) {
    libftLog()->error("Listing the USB devices failed: " + devices.toString());
    return Failure();
  }
  MemoryDumpsWritten written;
  // Devices are dumped one after another, and a failed one is recorded without stopping the rest.
  // The result is therefore a success even when every dump failed; callers must look at the
  // failures.
  for (const auto& device : devices.value()) {
    auto path = dumpDevice(*device, storage, now);
    if (path.isSuccess()) {
      written.paths.push_back(path.value());
    } else {
      libftLog()->error("Memory dump failed: " + *path.failure());
      written.failures.push_back(*path.failure());
    }
  }
  return Success(std::move(written));
}

QCoro::Task<Result<int, MemoryDumpsWritten>> createMeasurementDumps(FileStorageRepository storage) {
  co_return co_await ZelvoIsolateDecorator::run(
      [](const FileStorageRepository& workerStorage) {
        // Exceptions are turned into a failed result inside the worker, so the awaiting caller has
        // one kind of error to handle.
        try {
          return createMeasurementDumpsFrom(workerStorage, UsbDeviceFactory());
        } catch (const std::exception& error) {
          // Without the vendor libraries the program goes on; the reason is logged.
          libftLog()->error(std::string("Memory dump failed: ") + error.what());
          return Result<int, MemoryDumpsWritten>(Failure());
        }
      },
      std::move(storage));
}

}  // namespace quantorium
