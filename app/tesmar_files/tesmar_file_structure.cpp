/*
 * Walks a container from its header to its metadata and records where each section's chunks lie.
 * The scan reads one block after another through a shared buffer, and the length of each block
 * gives the start of the next, so the steps cannot be reordered. Sensor headers are only collected
 * during the walk and are verified on several threads afterwards. Inside the scan a failed step
 * throws, which the scan turns into a Failure before returning. The entry points differ in how
 * they get the stream: from an open handle, from a path, or from a path inside a worker.
 */
#include "tesmar_files/tesmar_file_structure.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <utility>

#include "foundation/named_loggers.h"
#include "schemas/tables/device_index.h"
#include "schemas/util.h"
#include "tesmar_files/side_by_side.h"
#include "tesmar_files/tesmar_container_format.h"

namespace quantorium {

namespace zb = zelvo_buffers;

std::string ChunkRange::toString() const {
  return "ChunkRange(start: " + std::to_string(start) + ", end: " + std::to_string(end) +
         ", firstFrameNumber: " + std::to_string(firstFrameNumber) +
         ", lastFrameNumber: " + std::to_string(lastFrameNumber) + ")";
}

std::string TesmarDeviceFileStructure::toString() const {
  std::string text = "TesmarDeviceFileStructure(ranges: [";
  for (std::size_t i = 0; i < ranges.size(); ++i) text += (i ? ", " : "") + ranges[i].toString();
  return text + "])";
}

Result<std::string, ChunkRange> convertChunkIndexToRange(const zb::MeasurementChunkIndex& index, std::int64_t chunkBase,
                                                         std::int64_t fileLength) {
  // Both ends are inclusive, because an end offset is the first byte behind a chunk and may equal
  // the length.
  const auto inFile = [fileLength](std::int64_t offset) { return offset >= 0 && offset <= fileLength; };
  if (!inFile(index.byteOffsetStart()) || !inFile(index.byteOffsetEnd())) {
    return Failure("Chunk index entry " + index.toString() + " points outside the file of " +
                   std::to_string(fileLength) + " bytes");
  }
  // With chunkBase 5000, stored offsets 100 and 400 become the absolute range 5100 to 5400; the
  // frame numbers are taken over unchanged.
  return Success(ChunkRange{chunkBase + index.byteOffsetStart(), chunkBase + index.byteOffsetEnd(), index.firstFrame(),
                            index.lastFrame()});
}

namespace {

constexpr std::int64_t kSeparator = tesmar_format::kSeparatorLength;
// Threads that verify the sections' sensor headers, the scanning one among them: one more for
// each MiB of headers. A helper worker takes 0.1-0.2 ms to start and stop, which small headers
// (a few small mats) do not repay; they are verified by the scanning thread alone.
constexpr std::size_t kVerifyingThreads = 4;
constexpr std::size_t kHeaderBytesPerHelper = std::size_t{1} << 20;

// A step that failed without a kind; its cause is logged where it is found.
struct ScanFailed {};

// The length equals the number of bytes, without the separator. The walk copies it before the
// block is moved into a table, since the following offsets are sums of these lengths.
struct Block {
  std::vector<std::uint8_t> bytes;
  std::int64_t length = 0;
};

// The blocks of one scan, each the bytes from its start up to the next separator. The separator is
// searched in growing pieces through one buffer kept for the whole scan, and a block found in the
// first piece is not read again: a sensor header is about a megabyte, which steps of a few hundred
// bytes (a seek and a read each) made slow to walk. Only a block's own bytes are kept: a damaged
// file without the separator is searched to its end, not held.
class BlockReader {
 public:
  // Keeps a reference only, so the stream must outlive the reader.
  explicit BlockReader(std::istream& file) : _file(file) {}

  // `expected`: the length the block probably has (a section's sensor header as long as the one
  // before), read at once with the first piece.
  Block at(std::int64_t p, std::string_view what, std::size_t expected = 0) {
    // The longest beginning of a separator that can stand at the end of the buffer without being a
    // whole one. This many bytes must be looked at again after each read.
    constexpr std::size_t carry = zb::kZelvoBufferSeparatorLength - 1;
    const auto readFailed = [&] {
      measurementIoLog()->error("Failed to read the " + std::string(what) + " at byte " + std::to_string(p));
      return ScanFailed{};
    };
    // Allocated on the first call and left uninitialised; only the first `filled` bytes are ever
    // searched or copied.
    if (!_buffer) _buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferLength);
    std::uint8_t* buffer = _buffer.get();
    // An earlier read that met the end of the file leaves the fail bit set, and seekg would then
    // do nothing.
    _file.clear();
    _file.seekg(p);
    std::int64_t bufferStart = p;  // the file offset of buffer[0]
    std::size_t filled = 0;
    std::size_t searched = 0;  // no separator begins before this
    // Without an expected length the pieces are 64, 128, 256 KiB and so on, appended to each
    // other. After the 2 MiB piece 4032 KiB are filled, the next piece no longer fits, and the
    // buffer starts to slide. An expected length of 1 MiB makes the first piece 1088 KiB, enough
    // for a block of the same size and its separator.
    for (std::size_t piece = std::min(expected + kFirstRead, kBufferLength);; piece = std::min(piece * 2, kBufferLength)) {
      if (filled + piece > kBufferLength) {
        // Full: the last bytes stay, as a separator may begin in them.
        std::memmove(buffer, buffer + filled - carry, carry);
        // From here on buffer[0] is no longer the block's first byte, which the check after a hit
        // relies on to know that the block must be read again.
        bufferStart += static_cast<std::int64_t>(filled - carry);
        filled = carry;
        searched = 0;
        piece = kBufferLength - filled;
      }
      _file.read(reinterpret_cast<char*>(buffer + filled), static_cast<std::streamsize>(piece));
      const auto got = static_cast<std::size_t>(std::max<std::streamsize>(_file.gcount(), 0));
      filled += got;
      // Only a real I/O error sets bad(). Reaching the end of the file does not, and the bytes
      // that did arrive are still searched below.
      if (_file.bad()) throw readFailed();
      // Searched before the short read is judged, so that a separator in the very last bytes of
      // the file is found.
      if (const auto found = zb::findBufferSeparator(std::span<const std::uint8_t>(buffer, filled), searched)) {
        Block block;
        // Counted from p, not from the buffer: with p = 1000, bufferStart = 5000 and a hit at
        // index 20 the block is 4020 bytes long.
        block.length = bufferStart + static_cast<std::int64_t>(*found) - p;
        if (bufferStart == p) {
          block.bytes.assign(buffer, buffer + *found);
          return block;
        }
        // The buffer has slid past the block's start, so the bytes are fetched again, now that
        // their number is known. The stream needs clear() first, as the search may have ended at
        // the end of the file.
        block.bytes.resize(static_cast<std::size_t>(block.length));
        _file.clear();
        _file.seekg(p);
        _file.read(reinterpret_cast<char*>(block.bytes.data()), static_cast<std::streamsize>(block.length));
        if (_file.gcount() != static_cast<std::streamsize>(block.length)) throw readFailed();
        return block;
      }
      // A short read means the end of the file: there is nothing left to search, and the block has
      // no end.
      if (got < piece) {
        measurementIoLog()->warning("No separator behind the " + std::string(what) + " at byte " + std::to_string(p));
        throw ScanFailed{};
      }
      // The next search begins a little before the new bytes, so that a separator split between
      // two reads is seen whole.
      searched = filled - carry;
    }
  }

 private:
  static constexpr std::size_t kFirstRead = 64 * 1024;
  // Bounds the memory of the search, not the length of a block: a longer block is still found, at
  // the cost of a second read.
  static constexpr std::size_t kBufferLength = 4 * 1024 * 1024;

  std::istream& _file;
  std::unique_ptr<std::uint8_t[]> _buffer;
};

// Takes over the block's bytes and returns the table built from them. A failure is logged under
// `what` and thrown, so the scan can call this in sequence without testing each result.
template <class Table>
Table tableOf(Block&& block, std::string_view what) {
  auto table = Table::fromBytes(std::move(block.bytes));
  if (table.isFailure()) {
    measurementIoLog()->error("The " + std::string(what) + " is no valid table: " + table.failure().value_or(""));
    throw ScanFailed{};
  }
  return std::move(table).value();
}

}  // namespace

Result<MeasurementIoMagicianFailure, TesmarFileStructure> scanTesmarFileStructure(std::istream& file,
                                                                                  std::int64_t fileLength,
                                                                                  const CancellationToken& token) {
  // Tested before the header, so that an empty file is reported with its own kind and not as one
  // that is too short.
  if (fileLength <= 0) return Failure(MeasurementIoMagicianFailure::emptyFile);
  if (fileLength < tesmar_format::kHeaderLength) {
    measurementIoLog()->error("File of " + std::to_string(fileLength) + " bytes is shorter than its header");
    return Failure();
  }
  // The stream may arrive in any state and at any position; the scan starts from byte 0
  // regardless.
  file.clear();
  file.seekg(0);
  if (tesmar_format::kContainerHeader.read(file).isFailure()) {
    return Failure(MeasurementIoMagicianFailure::magicNumberMismatch);
  }
  // Catches ScanFailed alone at its end: WorkCancelled, thrown in the device loop, passes through
  // to the caller.
  try {
    const auto log = measurementIoLog();
    // The tables' texts cost more than the walk itself; build them only for a reader.
    const bool traced = log->wants(LogLevel::trace);
    const std::int64_t p0 = tesmar_format::kHeaderLength;
    BlockReader blocks(file);

    auto mainBlock = blocks.at(p0, "main header");
    const std::int64_t m = mainBlock.length;
    auto mainHeader = tableOf<zb::TesmarMeasurementMainHeader>(std::move(mainBlock), "main header");
    if (traced) log->trace("mainHeader: " + mainHeader.toString());

    // Each start is the header length plus all block lengths so far plus one separator per block.
    // If the header took 100 bytes, the main block 300 and a separator 8, this block would start
    // at byte 408.
    auto analysisBlock = blocks.at(p0 + m + kSeparator, "analysis information");
    const std::int64_t a = analysisBlock.length;
    auto analysis = tableOf<zb::AnalysisInformation>(std::move(analysisBlock), "analysis information");
    if (traced) log->trace("analysisInfo: " + analysis.toString());

    auto transformationBlock = blocks.at(p0 + m + a + 2 * kSeparator, "visual transformation");
    const std::int64_t t = transformationBlock.length;
    auto transformation = tableOf<zb::Transformation>(std::move(transformationBlock), "visual transformation");
    if (traced) log->trace("visualTransformation: " + transformation.toString());

    auto indicesBlock = blocks.at(p0 + m + a + t + 3 * kSeparator, "device indices");
    const std::int64_t d = indicesBlock.length;
    auto indices = tableOf<zb::DeviceIndicesHeader>(std::move(indicesBlock), "device indices");
    if (traced) log->trace(indices.toString());
    const auto deviceIndices = indices.deviceIndices();
    if (!deviceIndices) {
      log->warning("No device indices found");
      return Failure();
    }
    if (traced) log->trace("Device Indices: " + textOfValue(*deviceIndices));

    // The zero fill of the reserve ends with a separator of its own; the sections follow it.
    const std::int64_t q = p0 + m + a + t + d + 4 * kSeparator;
    // The result counts from q, not from the start of the file, which is why q is added again
    // below.
    auto reserveEnd = zb::nextIndexOfBufferSeparator(file, q);
    if (reserveEnd.isFailure()) {
      log->warning("No separator ends the reserve behind byte " + std::to_string(q));
      return Failure();
    }
    // From here p is the first byte of the next section, and after the loop the first byte of the
    // metadata.
    std::int64_t p = q + reserveEnd.value() + kSeparator;

    // The walk needs only the sensor headers' lengths: their tables, a megabyte each, are
    // verified side by side once the sections are found.
    struct Section {
      std::vector<std::uint8_t> sensorHeaderBytes;
      std::vector<ChunkRange> ranges;
      std::int64_t chunkBase = 0;
    };
    std::vector<Section> sections;
    sections.reserve(deviceIndices->size());
    // The previous section's header length, passed on as a guess for the next one; 0 for the first
    // device. A wrong guess costs only further or larger reads, as the separator still decides the
    // length.
    std::size_t sensorHeaderLength = 0;
    for (std::uint32_t k = 0; k < deviceIndices->size(); ++k) {
      if (token.isCancelled()) throw WorkCancelled();
      const std::string device = "device " + std::to_string(k);
      auto sensorBlock = blocks.at(p, "sensor header of " + device, sensorHeaderLength);
      const std::int64_t h = sensorBlock.length;
      sensorHeaderLength = static_cast<std::size_t>(h);

      auto chunkIndexBlock = blocks.at(p + h + kSeparator, "chunk index of " + device);
      const std::int64_t l = chunkIndexBlock.length;
      auto chunkIndex = tableOf<zb::MeasurementChunkIndicesHeader>(std::move(chunkIndexBlock), "chunk index of " + device);
      if (traced) log->trace("measurementChunkIndicesHeader: " + chunkIndex.toString());
      const auto entries = chunkIndex.measurementChunkIndices();
      if (!entries) {
        log->warning("No chunks found");
        return Failure();
      }
      // The last entry locates the next section, so an empty index would leave the walk without a
      // way on.
      if (entries->empty()) {
        log->error("The chunk index of " + device + " is empty");
        return Failure();
      }

      // The chunks follow the sensor header and the chunk index, each with its separator. If p =
      // 1000, h = 500, l = 60 and a separator had 8 bytes, chunkBase would be 1576; a last chunk
      // ending at offset 400 would put the next section at 1576 + 400 + 16 = 1992. This takes the
      // last entry listed as the one lying last in the section.
      const std::int64_t chunkBase = p + h + l + 2 * kSeparator;
      std::vector<ChunkRange> ranges;
      ranges.reserve(entries->size());
      // One bad entry fails the whole scan, so ranges keeps exactly one element per index entry,
      // in the same order.
      for (const auto entry : *entries) {
        auto range = convertChunkIndexToRange(entry, chunkBase, fileLength);
        if (range.isFailure()) {
          log->warning(range.failure().value_or("") + " (" + device + ")");
          return Failure();
        }
        ranges.push_back(range.value());
      }
      // Behind the last chunk's separator the section ends with one more separator.
      p = chunkBase + (*entries)[entries->size() - 1].byteOffsetEnd() + 2 * kSeparator;
      sections.push_back({std::move(sensorBlock.bytes), std::move(ranges), chunkBase});
    }

    // Sized before the threads start: each k writes only its own slot, so no element moves and no
    // lock is needed.
    std::vector<std::optional<Result<std::string, zb::TesmarSensorHeader>>> sensorHeaders(sections.size());
    std::size_t headerBytes = 0;
    // Must be summed before the verification, which moves the bytes out of the sections.
    for (const auto& section : sections) headerBytes += section.sensorHeaderBytes.size();
    // The count includes the scanning thread. Headers of 0.8 MiB in total give 1 thread, 2.5 MiB
    // give 1 + 2 = 3, and 10 MiB are capped at 4.
    const std::size_t threads = std::min(kVerifyingThreads, 1 + headerBytes / kHeaderBytesPerHelper);
    sideBySide(sections.size(), threads, [&](std::size_t k) {
      sensorHeaders[k] = zb::TesmarSensorHeader::fromBytes(std::move(sections[k].sensorHeaderBytes));
    });
    std::vector<TesmarDeviceFileStructure> devices;
    devices.reserve(sections.size());
    // The results are checked in file order on the scanning thread, so the device named in the log
    // is the first bad one, whichever thread finished first.
    for (std::size_t k = 0; k < sections.size(); ++k) {
      auto& sensorHeader = *sensorHeaders[k];
      if (sensorHeader.isFailure()) {
        log->error("The sensor header of device " + std::to_string(k) +
                   " is no valid table: " + sensorHeader.failure().value_or(""));
        return Failure();
      }
      TesmarDeviceFileStructure section{std::move(sensorHeader).value(), std::move(sections[k].ranges), sections[k].chunkBase};
      if (traced) {
        log->trace("sensorHeader: " + section.sensorHeader.toString());
        log->trace("ranges: " + section.toString() + " for device " + (*deviceIndices)[k].toString());
      }
      devices.push_back(std::move(section));
    }

    // Metadata is optional: its own try block keeps a missing separator from reaching the outer
    // handler, which would discard the sections already found.
    std::optional<zelvo_buffers::TesmarMetadata> metadata;
    try {
      auto metadataBlock = blocks.at(p, "metadata");
      // Called directly instead of through tableOf, which would log an error and throw for an
      // unreadable table.
      auto table = zelvo_buffers::TesmarMetadata::fromBytes(std::move(metadataBlock.bytes));
      if (table.isSuccess()) {
        metadata = std::move(table).value();
        if (traced) log->trace("metadata: " + metadata->toString());
      } else {
        log->debug("No metadata found or failed to parse: " + table.failure().value_or(""));
      }
    } catch (const ScanFailed&) {
      log->debug("No metadata found or failed to parse: no separator behind byte " + std::to_string(p));
    }

    return Success(TesmarFileStructure{std::move(mainHeader), std::move(analysis), std::move(transformation),
                                       std::move(devices), std::move(metadata), fileLength});
  } catch (const ScanFailed&) {
    // The cause was logged where it was thrown; the caller gets a Failure without a kind.
    return Failure();
  }
}

namespace {

// Joins seconds and nanoseconds into one number: 12 s and 345 ns become 12,000,000,345. The
// seconds are widened to 64 bits before they are multiplied.
TesmarFileVersion versionOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::int64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

}  // namespace

std::optional<TesmarFileVersion> TesmarFileVersion::at(const std::filesystem::path& file) {
  struct stat status {};
  // stat follows symbolic links, so the version is that of the target. Any error counts as nothing
  // found, not only a missing file.
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  return versionOf(status);
}

Result<std::string, std::shared_ptr<const TesmarFileHandle>> TesmarFileHandle::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure("cannot open " + file.string() + ": " + std::strerror(errno));
  struct stat status {};
  // Asks the descriptor and not the path, so the version describes the file that was opened even
  // if another has been renamed over the path since.
  if (::fstat(fd, &status) != 0) {
    // Saved first, because close may overwrite errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return Failure("cannot read " + file.string() + ": " + reason);
  }
  // The constructor is private, which rules out make_shared. From here the handle owns the
  // descriptor and closes it when the last reference goes.
  return Success(std::shared_ptr<const TesmarFileHandle>(new TesmarFileHandle(file, fd, versionOf(status))));
}

TesmarFileHandle::~TesmarFileHandle() { ::close(_fd); }

Result<MeasurementIoMagicianFailure, TesmarFileStructure> readTesmarFileStructure(const TesmarFileHandle& file,
                                                                                  const CancellationToken& token) {
  const auto path = file.path().string();
  measurementIoLog()->trace("getFileStructure for " + path);
  struct stat status {};
  // The length is taken afresh and can differ from version().size if the file was written in place
  // after the handle was opened.
  if (::fstat(file.descriptor(), &status) != 0) {
    measurementIoLog()->warning("File at " + path + " cannot be read: " + std::strerror(errno));
    return Failure();
  }
  // The stream moves the offset it shares with the handle, which the positioned reads do not use.
  const int own = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    measurementIoLog()->warning("File at " + path + " cannot be opened: " + std::strerror(errno));
    return Failure();
  }
  // The buffer closes its descriptor when it goes out of scope, hence the duplicate: the handle's
  // own stays open. Both share one offset, so two scans through the same handle must not run at
  // the same time; an offset left by an earlier scan does no harm, as the scan seeks before
  // reading.
  __gnu_cxx::stdio_filebuf<char> buffer(own, std::ios::in | std::ios::binary);  // closes `own`
  std::istream in(&buffer);
  auto result = scanTesmarFileStructure(in, static_cast<std::int64_t>(status.st_size), token);
  // An empty file and a wrong magic number carry a kind and are left to the caller to report.
  if (result.isFailure() && !result.hasFailureValue()) {
    measurementIoLog()->warning("File at " + path + " structure error " + result.toString(),
                                {.stackTrace = StackTrace::current()});
  }
  return result;
}

Result<MeasurementIoMagicianFailure, TesmarFileStructure> readTesmarFileStructure(const std::filesystem::path& file,
                                                                                  const CancellationToken& token) {
  const auto path = file.string();
  measurementIoLog()->trace("getFileStructure for " + path);
  std::error_code error;
  // The overload with an error code does not throw for a missing file, so that case ends in the
  // log and a Failure.
  const auto length = std::filesystem::file_size(file, error);
  if (error) {
    measurementIoLog()->warning("File at " + path + " cannot be read: " + error.message());
    return Failure();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    measurementIoLog()->warning("File at " + path + " cannot be opened");
    return Failure();
  }
  auto result = scanTesmarFileStructure(in, static_cast<std::int64_t>(length), token);
  if (result.isFailure() && !result.hasFailureValue()) {
    measurementIoLog()->warning("File at " + path + " structure error " + result.toString(),
                                {.stackTrace = StackTrace::current()});
  }
  return result;
}

// Takes its arguments by value, as the coroutine can still be suspended after the caller's own
// variables are gone.
QCoro::Task<Result<MeasurementIoMagicianFailure, TesmarFileStructure>> getTesmarFileStructure(std::filesystem::path file,
                                                                                             CancellationToken token) {
  try {
    // The path is copied into the worker's function, not moved, because the handler below still
    // names it in the log.
    co_return co_await runInWorker(
        "tesmar file structure", [file](const CancellationToken& workerToken) { return readTesmarFileStructure(file, workerToken); },
        token);
  } catch (const std::exception& error) {
    measurementIoLog()->error(error.what());
    measurementIoLog()->error("Structure scan of " + file.string() + " failed", {.stackTrace = StackTrace::current()});
  }
  // Reached only after a caught exception.
  co_return Failure();
}

}  // namespace quantorium
