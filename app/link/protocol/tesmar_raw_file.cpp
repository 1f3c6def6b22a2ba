/*
 * Reads raw recordings in two stages: a header, then a stream of packets starting at the offset
 * the header leads to. Header parsing throws internally, and headerFromFile turns the exceptions
 * into failures; the packet stage returns failures directly. File blocks pass from
 * TesmarRawFrameReader into RawPacketSplitter, which carries incomplete packets over from block to
 * block, so block size does not affect which frames come out. The same path yields either full
 * frames or light stamps, and an adapter at the end hands the frames out singly.
 */
#include "link/protocol/tesmar_raw_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/named_loggers.h"
#include "link/protocol/measurement_datagram.h"

namespace quantorium {

namespace {

constexpr std::size_t kHeaderBytes = 22;  // of one packet

// Reads the header fields in file order; a field cut by the end of the file throws, a block of
// bytes cut by it comes back shorter. Every length the file gives is bounded by the bytes that
// remain, so a damaged length allocates nothing beyond the file's own size.
class HeaderReader {
 public:
  // Finds the size by seeking to the end, then returns to where the file stood. _size must be set
  // before the call to seek, which limits its target to _size and would otherwise go to 0.
  explicit HeaderReader(std::FILE* file) : _file(file) {
    const off_t start = ftello(file);
    if (start < 0 || fseeko(file, 0, SEEK_END) != 0) throw ReplyDecodeError("Seeking in the raw recording failed");
    _size = static_cast<std::uint64_t>(ftello(file));
    seek(static_cast<std::uint64_t>(start));
  }

  Bytes exactly(std::size_t count, const char* what) {
    Bytes out = upTo(count);
    if (out.size() != count) throw ReplyDecodeError(std::string("Raw recording ends inside ") + what);
    return out;
  }
  Bytes upTo(std::size_t count) {
    const off_t position = ftello(_file);
    // A failed ftello or a position at or past the end counts as nothing left, which also keeps
    // the unsigned subtraction from wrapping.
    const std::uint64_t left = position < 0 || static_cast<std::uint64_t>(position) >= _size
                                   ? 0
                                   : _size - static_cast<std::uint64_t>(position);
    // The limit is applied before the buffer is allocated: a stated length of 4,000,000,000 with
    // 50 bytes left allocates 50.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    Bytes out(count);
    const std::size_t read = count == 0 ? 0 : std::fread(out.data(), 1, count, _file);
    if (std::ferror(_file)) throw ReplyDecodeError("Reading the raw recording failed");
    out.resize(read);
    return out;
  }
  // Reads up to a zero byte, which is consumed but not returned, so the next field starts right
  // behind it. An immediate zero byte gives an empty string.
  std::string text(const char* what) {
    std::string out;
    for (;;) {
      // Kept as an int so that EOF stays distinct from the valid byte 0xFF.
      const int c = std::fgetc(_file);
      if (c == EOF) throw ReplyDecodeError(std::string("Raw recording ends inside the text ") + what);
      if (c == 0) return out;
      out.push_back(static_cast<char>(c));
    }
  }
  std::uint16_t u16(const char* what) { return ByteReader(exactly(2, what)).u16(0); }
  void seek(std::uint64_t offset) {
    // An offset beyond the file lands on its end, where a following upTo returns no bytes.
    if (fseeko(_file, static_cast<off_t>(std::min(offset, _size)), SEEK_SET) != 0) {
      throw ReplyDecodeError("Seeking in the raw recording failed");
    }
  }

 private:
  std::FILE* _file;
  std::uint64_t _size = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Apart from the fixed block and the configuration, a field's position depends on the lengths of
// those before it, so the reading order is the file format and cannot be rearranged. The file must
// stand at its beginning when this is called.
TesmarFirmwareFileHeader parseHeader(std::FILE* file) {
  HeaderReader in(file);
  TesmarFirmwareFileHeader h;
  const bool hasPairedCount = [&] {
    const Bytes fixed = in.exactly(76, "the fixed header");
    const ByteReader r(fixed);
    h.fileVersion = TesmarVersionNumber::fromBytes(ByteView(fixed).subspan(0, 2));
    h.configurationOffset = r.u32(2);
    h.secondVersion = TesmarVersionNumber::fromBytes(ByteView(fixed).subspan(6, 2));
    h.configurationLength = r.u32(8);
    h.dataLength = r.u64(12);
    h.startTimeUs = r.u64(20);
    h.duration = std::chrono::microseconds(r.i64(28));
    auto status = measurementStatusFromStoredValue(r.u16(36));
    // An unknown status rejects the header; the exception becomes a failure in headerFromFile.
    if (status.isFailure()) throw std::invalid_argument(*status.failure());
    h.status = status.value();
    h.value9 = r.u32(38);
    h.trailerLength = r.u8(42);
    h.value11 = r.u16(43);
    h.matrixRows = r.u8(45);
    h.matrixColumns = r.u8(46);
    h.cellValueCount = r.u16(47);
    h.value15 = r.u8(49);
    h.value16 = r.u16(50);
    h.value17 = r.f32(52);
    h.value18 = r.f32(56);
    h.value19 = r.u16(60);
    h.value20 = r.f32(62);
    h.samplingRateHz = r.f32(66);
    h.value22 = r.u16(70);
    h.value23 = r.u16(72);
    h.value24 = r.u16(74);
    return h.fileVersion >= VersionNumber(0, 2, 0, 0);
  }();
  if (hasPairedCount) h.pairedDeviceCount = in.u16("the paired device count");

  h.sensorSystemId = in.text("sensorSystemId");
  h.tesmarId = in.text("tesmarId");
  h.deviceName = in.text("deviceName");
  h.tesmarHardwareVersion = in.text("tesmarHardwareVersion");
  h.tesmarFirmwareVersion = in.text("tesmarFirmwareVersion");
  h.text6 = in.text("plugText");
  h.plugId = in.text("plugId");
  h.plugHardwareVersion = in.text("plugHardwareVersion");
  h.plugFirmwareVersion = in.text("plugFirmwareVersion");

  const std::size_t cells = std::size_t(h.matrixRows) * h.matrixColumns;
  // One bit per cell, rounded up to whole bytes: 3 by 3 cells are 9 bits and take 2 bytes, 16 by
  // 16 take 32.
  h.activeCellBits = in.upTo((cells + 7) / 8);
  const Bytes values = in.upTo(std::size_t(h.cellValueCount) * 2);
  // A file that ends early may supply fewer values than cellValueCount, and cellValues then holds
  // those present. Only a value cut in half is an error.
  if (values.size() % 2 != 0) throw ReplyDecodeError("Raw recording ends inside a cell value");
  h.cellValues.resize(values.size() / 2);
  for (std::size_t i = 0; i < h.cellValues.size(); ++i) {
    // The low byte comes first: 0x34 0x12 gives 0x1234, whatever the byte order of the host.
    h.cellValues[i] = static_cast<std::uint16_t>(values[2 * i] | (values[2 * i + 1] << 8));
  }

  // The text exists only for a count above zero; a missing count is treated as 0. It is used just
  // for the log, but reading it also moves the file on to the next field, so the call must stay
  // even if the logging goes.
  if (h.pairedDeviceCount.value_or(0) > 0) {
    firmwareLogger()->debug("firmware file: paired devices: " + in.text("of the paired devices"));
  }
  if (h.fileVersion >= VersionNumber(0, 3, 0, 0)) {
    const Bytes internal = in.upTo(in.u16("the internal info length"));
    firmwareLogger()->trace("firmware file: internal info: " + bytesToText(internal));
    const Bytes software = in.upTo(in.u16("the software info length"));
    firmwareLogger()->trace("firmware file: software info: " + bytesToText(software));
  }
  h.trailer = in.upTo(h.trailerLength);
  // The configuration is addressed from the start of the file, so this jump has to wait until the
  // trailer has been read from the running position.
  in.seek(h.configurationOffset);
  h.embeddedConfiguration = in.upTo(h.configurationLength);
  return h;
}

// The header of a packet when its first bytes are one; the reason otherwise.
Result<std::string, PacketHeader> packetHeaderAt(ByteView bytes) {
  // The size check comes first because the sync test, the log excerpt and the field reader all
  // rely on 22 bytes being there.
  if (bytes.size() < kHeaderBytes) {
    firmwareLogger()->warning("Not enough data to parse packet header, " + bytesToText(bytes));
    return Failure("A packet header needs 22 bytes, " + std::to_string(bytes.size()) + " remain");
  }
  if (bytes[0] != 0xFA || bytes[1] != 0xFF) {
    firmwareLogger()->warning("Received packet is out of sync, " + bytesToText(bytes.first(kHeaderBytes)));
    return Failure(std::string("A packet does not begin with the sync bytes FA FF"));
  }
  const PacketHeader header = readPacketHeaderFields(bytes);
  // dataLength leaves out the first 4 bytes of the packet but includes the other 18 of its header.
  // A smaller value, say 10, would give a packet of 14 bytes, and the subtraction of 22 in emit
  // would wrap to a huge count.
  if (header.dataLength < 18) {
    return Failure("Packet of frame " + std::to_string(header.frameNumber) + " gives the length " +
                   std::to_string(header.dataLength) + ", shorter than its own header");
  }
  // The payload consists of 16-bit cells, so an odd length cannot be right. A dataLength of 530
  // leaves 512 bytes, which are 256 cells.
  if ((header.dataLength - 18) % 2 != 0) {
    return Failure("Packet of frame " + std::to_string(header.frameNumber) + " has an odd payload of " +
                   std::to_string(header.dataLength - 18) + " bytes");
  }
  return Success(header);
}

// The 4 bytes that dataLength leaves out are added back: 530 gives 534 in the file.
std::size_t packetSize(const PacketHeader& header) { return std::size_t(header.dataLength) + 4; }

}  // namespace


// ---------------------------------------------------------------------------------------------

Result<std::string> RawPacketSplitter::emit(ByteView packet, std::vector<TesmarFrame>& out) {
  const ByteReader r(packet);
  // Expects one whole packet that packetHeaderAt has accepted. For 534 bytes this gives (534 - 22)
  // / 2 = 256 cells.
  const std::size_t count = (packet.size() - kHeaderBytes) / 2;
  auto raw = std::make_shared<TesmarFrame::RawValues>(count);
  const std::uint8_t* cells = packet.data() + kHeaderBytes;
  // Cells are stored low byte first, so a little-endian host can copy them in one go, while others
  // assemble each value. An empty payload skips the copy, as data() may then be null.
  if constexpr (std::endian::native == std::endian::little) {
    if (count) std::memcpy(raw->data(), cells, count * sizeof(std::int16_t));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      (*raw)[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(cells[2 * i] | (cells[2 * i + 1] << 8)));
    }
  }
  out.emplace_back(DateTime::local(r.i64(8)), std::shared_ptr<const TesmarFrame::RawValues>(std::move(raw)), r.u32(4));
  ++_packetsSeen;
  return Success<>::empty();
}

// Keeps only the two header fields and the cell count, so walking through a recording this way
// copies no cell data.
Result<std::string> RawPacketSplitter::emit(ByteView packet, std::vector<RawPacketStamp>& out) {
  const ByteReader r(packet);
  out.push_back({r.i64(8), r.u32(4), (packet.size() - kHeaderBytes) / 2});
  ++_packetsSeen;
  return Success<>::empty();
}

Result<std::string> RawPacketSplitter::push(ByteView block, std::vector<TesmarFrame>& out) { return pushInto(block, out); }

Result<std::string> RawPacketSplitter::push(ByteView block, std::vector<RawPacketStamp>& out) { return pushInto(block, out); }

// Handles a block in three steps: complete the packet left in _pending, cut whole packets straight
// from the block, then store the rest. Between successful calls _pending holds less than one
// packet. The element type of out selects the emit overload.
template <class Out>
Result<std::string> RawPacketSplitter::pushInto(ByteView block, std::vector<Out>& out) {
  // Counts the bytes of this block already used, and never exceeds its size.
  std::size_t at = 0;
  if (!_pending.empty()) {
    if (_pending.size() < kHeaderBytes) {
      // The packet's length is unknown until its header is complete, so only the missing header
      // bytes are taken first. With 10 bytes pending and a block of 1000, take is 12.
      const std::size_t take = std::min(kHeaderBytes - _pending.size(), block.size());
      _pending.insert(_pending.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
      at = take;
      if (_pending.size() < kHeaderBytes) return Success<>::empty();
    }
    auto header = packetHeaderAt(_pending);
    if (header.isFailure()) return Failure(*header.failure());
    const std::size_t need = packetSize(header.value());
    // Now the rest of the packet is fetched: with 22 of 534 bytes pending, up to 512 more. The
    // first subtraction cannot wrap, since _pending is no longer than the packet it begins.
    const std::size_t take = std::min(need - _pending.size(), block.size() - at);
    _pending.insert(_pending.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
                    block.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
    if (_pending.size() < need) return Success<>::empty();
    (void)emit(_pending, out);
    // Cleared only after emit, which reads the packet directly from _pending.
    _pending.clear();
  }
  while (block.size() - at >= kHeaderBytes) {
    auto header = packetHeaderAt(block.subspan(at));
    // Frames cut before the bad packet remain in out, so a caller can receive frames and a failure
    // from the same call.
    if (header.isFailure()) return Failure(*header.failure());
    const std::size_t need = packetSize(header.value());
    if (block.size() - at < need) break;
    (void)emit(block.subspan(at, need), out);
    at += need;
  }
  // Holds either a partial header or a packet whose end lies in a later block; nothing is added if
  // the block ended on a packet boundary.
  _pending.insert(_pending.end(), block.begin() + static_cast<std::ptrdiff_t>(at), block.end());
  return Success<>::empty();
}

// To be called once the input is exhausted. Fewer than 22 leftover bytes are logged and tolerated,
// whereas a readable header without its full payload is a failure. In both cases _pending is
// emptied.
Result<std::string> RawPacketSplitter::finish() {
  if (_pending.empty()) return Success<>::empty();
  const std::size_t left = _pending.size();
  if (left < kHeaderBytes) {
    firmwareLogger()->warning("Raw recording ends with " + std::to_string(left) + " stray bytes, dropped");
    _pending.clear();
    return Success<>::empty();
  }
  auto header = packetHeaderAt(_pending);
  _pending.clear();
  if (header.isFailure()) return Failure(*header.failure());
  return Failure("Raw recording ends inside the packet of frame " + std::to_string(header.value().frameNumber) +
                 " after " + std::to_string(_packetsSeen) + " complete packets: " + std::to_string(left) + " of " +
                 std::to_string(packetSize(header.value())) + " bytes present");
}

// ---------------------------------------------------------------------------------------------

TesmarRawFrameReader::TesmarRawFrameReader(std::FILE* file, std::filesystem::path path, std::size_t blockSize)
    : _file(file), _path(std::move(path)), _block(std::max<std::size_t>(blockSize, 1)) {}

TesmarRawFrameReader::~TesmarRawFrameReader() {
  if (_file) std::fclose(_file);
}

// Until the reader has been constructed, this function must close the file itself on failure; from
// then on the destructor does. Seeking past the end is no error, so such an offset shows up as an
// immediate end in next.
Result<std::string, std::unique_ptr<TesmarRawFrameReader>> TesmarRawFrameReader::open(const std::filesystem::path& path,
                                                                                      std::uint64_t offset,
                                                                                      std::size_t blockSize) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return Failure("Cannot open the raw recording " + path.string() + ": " + std::strerror(errno));
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    std::fclose(file);
    return Failure("Cannot seek to the packets of " + path.string());
  }
  return Success(std::unique_ptr<TesmarRawFrameReader>(new TesmarRawFrameReader(file, path, blockSize)));
}

Result<std::string, bool> TesmarRawFrameReader::next(std::vector<TesmarFrame>& out) { return nextInto(out); }

Result<std::string, bool> TesmarRawFrameReader::next(std::vector<RawPacketStamp>& out) { return nextInto(out); }

// True means that a block was read, not that out has content: a block smaller than a packet may
// complete none. False marks the end. _ended is set before a failure is returned, so later calls
// report the end and do not repeat it.
template <class Out>
Result<std::string, bool> TesmarRawFrameReader::nextInto(std::vector<Out>& out) {
  out.clear();
  if (_ended) return Success(false);
  const std::size_t read = std::fread(_block.data(), 1, _block.size(), _file);
  // Tested before the zero check, because a failed read can also return 0 and would pass for the
  // end of the file.
  if (std::ferror(_file)) {
    _ended = true;
    return Failure("Reading the raw recording " + _path.string() + " failed");
  }
  if (read == 0) {
    _ended = true;
    auto end = _splitter.finish();
    if (end.isFailure()) return Failure(*end.failure() + " (" + _path.string() + ")");
    return Success(false);
  }
  auto pushed = _splitter.push(ByteView(_block.data(), read), out);
  if (pushed.isFailure()) {
    _ended = true;
    return Failure(*pushed.failure() + " (" + _path.string() + ")");
  }
  return Success(true);
}

Result<std::string> TesmarRawFrameReader::readAll(std::vector<TesmarFrame>& out) {
  std::vector<TesmarFrame> block;
  for (;;) {
    auto more = next(block);
    // Appended before the failure check, so that frames preceding a damaged packet are kept.
    // Existing content of out is left in place.
    out.insert(out.end(), block.begin(), block.end());
    if (more.isFailure()) return Failure(*more.failure());
    if (!more.value()) return Success<>::empty();
  }
}

// ---------------------------------------------------------------------------------------------

Result<std::string, TesmarFirmwareFileHeader> ParseTesmarFile::headerFromFile(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    std::string message = "Cannot open the raw recording " + path.string() + ": " + std::strerror(errno);
    firmwareLogger()->error(message, {.stackTrace = StackTrace::current()});
    return Failure(std::move(message));
  }
  // The parser and its helpers throw on bad data; this is where that becomes a failure, and the
  // unique_ptr closes the file either way.
  try {
    return Success(parseHeader(file.get()));
  } catch (const std::exception& e) {
    std::string message = "Cannot read the header of the raw recording " + path.string() + ": " + e.what();
    firmwareLogger()->error(message, {.error = e.what(), .stackTrace = StackTrace::current()});
    return Failure(std::move(message));
  }
}

// The file is opened twice, once for the header and again at the packet offset. No packet is read
// yet, so damage among the packets appears only when frames are fetched.
Result<std::string, TesmarRawRecording> ParseTesmarFile::fromFile(const std::filesystem::path& path,
                                                                  std::size_t blockSize) {
  auto header = headerFromFile(path);
  if (header.isFailure()) return Failure(*header.failure());
  auto frames = framesFromFile(path, packetOffsetOf(header.value()), blockSize);
  if (frames.isFailure()) {
    firmwareLogger()->error(*frames.failure(), {.stackTrace = StackTrace::current()});
    return Failure(*frames.failure());
  }
  return Success(TesmarRawRecording{std::move(header).value(), std::move(frames).value()});
}

namespace {

// Hands out the frames of a block reader one at a time.
class RawFrameSource : public TesmarFirmwareFrameSource {
 public:
  explicit RawFrameSource(std::unique_ptr<TesmarRawFrameReader> reader) : _reader(std::move(reader)) {}

  Result<std::string, std::optional<TesmarFrame>> next() override {
    // A loop, not a single test, since a block may complete no frame although more data follows.
    while (_nextIndex >= _block.size()) {
      if (!_reader) return Success(std::optional<TesmarFrame>());
      _nextIndex = 0;
      auto more = _reader->next(_block);
      if (more.isFailure()) {
        // Dropping the reader closes the file and marks the source as finished. Frames completed
        // before the bad packet are still in _block, so later calls hand those out before the
        // empty optional.
        _reader.reset();
        return Failure(*more.failure());
      }
      if (!more.value() && _block.empty()) _reader.reset();
    }
    return Success(std::optional<TesmarFrame>(_block[_nextIndex++]));
  }

 private:
  std::unique_ptr<TesmarRawFrameReader> _reader;
  std::vector<TesmarFrame> _block;
  std::size_t _nextIndex = 0;
};

}  // namespace

// Callable only on an expiring recording, because header and reader are moved out of it.
TesmarFirmwareFile TesmarRawRecording::toFirmwareFile() && {
  return TesmarFirmwareFile(std::move(header), std::make_unique<RawFrameSource>(std::move(frames)));
}

Result<std::string, std::unique_ptr<TesmarRawFrameReader>> ParseTesmarFile::framesFromFile(
    const std::filesystem::path& path, std::uint64_t offset, std::size_t blockSize) {
  return TesmarRawFrameReader::open(path, offset, blockSize);
}

}  // namespace quantorium
