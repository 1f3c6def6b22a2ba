/*
 * Rewrites a measurement container along one of two paths, both run inside the destination's turn.
 * The frame path sizes its batches from a probe, transforms the first batch to fix headers and
 * devices, then feeds each batch through one stream per device into a writer that is already
 * running. The header path decodes the headers in a worker, applies the caller's transformers, and
 * lays out a new container around the chunk bytes copied from the source. The batch reading loop
 * also serves callers that only want to read. On the frame path, the order in which streams close
 * and the main header is released decides whether the writer completes the file.
 */
#include "tesmar_files/tesmar_file_transformer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "foundation/stream.h"
#include "foundation/worker.h"
#include "schemas/util.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/tesmar_container_format.h"
#include "tesmar_files/tesmar_file_io.h"
#include "tesmar_files/tesmar_file_structure.h"
#include "tesmar_files/tesmar_header_decoding.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_files/tesmar_measurement_flatbuffer_deserializer.h"

namespace quantorium {

namespace {

namespace zb = zelvo_buffers;
using Bytes = std::vector<std::uint8_t>;

// Place and name together, as in "device 0 (name)", so that log lines and exceptions still tell
// devices apart when two share a name.
std::string deviceText(const TesmarMeasurementSensorHeader& header, std::size_t index) {
  return "device " + std::to_string(index) + " (" + header.offlineInformation().name() + ")";
}

void logTransformFailure(const std::string& cause) {
  measurementIoLog()->warning("Failed to transform file " + cause, {.stackTrace = StackTrace::current()});
}

// The source's blocks decoded as a read of its frames decodes them.
struct SourceHeaders {
  TesmarFileStructure structure;
  std::string id;
  TesmarMeasurementMainHeader mainHeader;
  TesmarMeasurementAnalysisInfo analysisInformation;
  Transformation visualTransformation;
  TesmarMetadata metadata;
  // Entry k belongs to structure.devices[k]; writeWithNewHeaders reads both lists with one index.
  std::vector<TesmarMeasurementSensorHeader> sensorHeaders;
};

using SourceHeadersResult = Result<MeasurementIoMagicianFailure, SourceHeaders>;

// Carries a failure over into the result type of readSourceHeaders. A failure with a kind keeps
// it, and one without a kind stays without.
template <class R>
SourceHeadersResult failedLike(const R& result) {
  if (result.hasFailureValue()) return Failure(*result.failure());
  return Failure();
}

// Fails where a read of the source's first frames fails, with the same kind.
SourceHeadersResult readSourceHeaders(const std::filesystem::path& source) {
  std::error_code error;
  const auto length = std::filesystem::file_size(source, error);
  if (error) {
    measurementIoLog()->warning("File at " + source.string() + " cannot be read: " + error.message());
    return Failure();
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    measurementIoLog()->warning("File at " + source.string() + " cannot be opened");
    return Failure();
  }
  auto structure = scanTesmarFileStructure(in, static_cast<std::int64_t>(length));
  if (structure.isFailure()) return failedLike(structure);
  // Decoded before the check for an empty device list, so an unreadable configuration is reported
  // ahead of range failures. With no devices this succeeds with an empty list, and the check below
  // then answers noRanges.
  auto sensorHeaders = TesmarHeaderDecoding::sensorHeadersFrom(structure.value());
  if (sensorHeaders.isFailure()) return failedLike(sensorHeaders);
  const auto& devices = structure.value().devices;
  if (devices.empty()) return Failure(MeasurementIoMagicianFailure::noRanges);
  std::vector<std::vector<ChunkRange>> ranges;
  for (const auto& device : devices) ranges.push_back(device.ranges);
  if (auto valid = TesmarMeasurementFlatbufferDeserializer::validateRanges(ranges); valid.isFailure()) return failedLike(valid);

  // A reference into `structure`, which the return statement moves from, so every use of `table`
  // has to come before that.
  const auto& table = structure.value();
  auto mainHeader = TesmarHeaderDecoding::mainHeaderFrom(table.mainHeader);
  auto analysis = TesmarHeaderDecoding::analysisInformationFrom(table.analysisInformation);
  auto metadata = TesmarHeaderDecoding::metadataFrom(table.metadata);
  // Checked in the order main header, analysis, metadata: the first failure is logged and ends the
  // read, so the value() calls in the return statement are reached only when all three succeeded.
  for (const auto& failure : {mainHeader.failure(), analysis.failure(), metadata.failure()}) {
    if (failure) {
      measurementIoLog()->error("Unexpected exception " + *failure + ", " + source.string());
      return Failure(MeasurementIoMagicianFailure::unknownFailure);
    }
  }
  // A file that stores no id is known by its checksum.
  auto id = TesmarHeaderDecoding::storedIdOf(table.mainHeader);
  if (!id) {
    auto checksum = zb::md5ChecksumOfFile(source);
    if (checksum.isFailure()) {
      measurementIoLog()->error("No id for " + source.string() + ": " + checksum.failure().value_or(""));
      return Failure();
    }
    // Taken from the source's bytes and passed on to containerReserve, so the rewritten container
    // gets the id the source was known by, not a checksum of its own new bytes.
    id = checksum.value();
  }
  auto visualTransformation = TesmarHeaderDecoding::visualTransformationFrom(table.visualTransformation);
  return Success(SourceHeaders{std::move(structure).value(), std::move(*id), std::move(mainHeader).value(), std::move(analysis).value(),
                               std::move(visualTransformation), std::move(metadata).value(), std::move(sensorHeaders).value()});
}

// Copies [from, from + length) of `in` to `at` of `out` inside the kernel where the file system
// allows, else through a buffer of 1 MiB. The disk is set to write each piece as soon as it is
// copied, so the flush at the end waits only for the last ones instead of the whole copy.
std::string copyRange(int in, off_t from, int out, off_t at, std::int64_t length) {
  constexpr std::int64_t kWriteBehindBytes = std::int64_t{16} << 20;
  bool inKernel = true;
  std::vector<std::uint8_t> buffer;
  off_t handedToDisk = at;
  const auto writeBehind = [&](bool all) {
    // Counts from the last byte handed over. A 10 MiB piece alone starts nothing; a second one
    // brings the gap to 20 MiB, and all 20 go at once. With `all` set, any remainder goes, however
    // small. The call starts the write-out and does not wait for it to finish.
    if (at - handedToDisk >= kWriteBehindBytes || (all && at > handedToDisk)) {
      ::sync_file_range(out, handedToDisk, at - handedToDisk, SYNC_FILE_RANGE_WRITE);
      handedToDisk = at;
    }
  };
  while (length > 0) {
    writeBehind(false);
    if (inKernel) {
      // The kernel advances the offsets it is given, so it gets copies; `from` and `at` move only
      // by the count that was reported as copied.
      loff_t source = from;
      loff_t target = at;
      const auto piece = std::min(length, kWriteBehindBytes);
      const auto copied = ::copy_file_range(in, &source, out, &target, static_cast<std::size_t>(piece), 0);
      // A copy may be shorter than asked. The loop simply goes on from the new offsets until
      // `length` reaches 0.
      if (copied > 0) {
        from += copied;
        at += copied;
        length -= copied;
        continue;
      }
      if (copied < 0 && errno == EINTR) continue;
      // Zero means the end of the source while bytes are still owed. Without this return the loop
      // would spin forever.
      if (copied == 0) return "the source ended early";
      // These codes say that this pair of files cannot be copied in the kernel, which the buffer
      // can still do. Other codes, a full disk for example, are real failures and end the copy.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) return std::strerror(errno);
      // The switch holds for the rest of this call. Bytes already copied are counted in the
      // offsets, so the buffer takes over exactly where the kernel stopped, in this same pass of
      // the loop.
      inKernel = false;
      buffer.resize(tesmar_format::kCopyBlockLength);
    }
    // The last piece is cut to what is left: the area can be followed by other parts of the source
    // that must not be copied with it.
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size())));
    const auto read = ::pread(in, buffer.data(), wanted, from);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return read < 0 ? std::strerror(errno) : "the source ended early";
    if (auto failure = writeFullyAt(out, std::span(buffer.data(), static_cast<std::size_t>(read)), at); !failure.empty()) return failure;
    from += read;
    at += read;
    length -= read;
  }
  // Hands over the tail of less than 16 MiB that the calls inside the loop left waiting.
  writeBehind(true);
  return {};
}

// Writes the container of the source's devices with these main header and metadata beside the
// destination, then flushes it and renames it over the destination. Each device's header part is
// encoded anew; its chunk area (the chunks and their separators) is copied as it lies, so the
// chunk index keeps its offsets.
Result<std::string> writeWithNewHeaders(const std::filesystem::path& destination, const std::filesystem::path& source,
                                        const SourceHeaders& headers, const TesmarMeasurementMainHeader& mainHeader,
                                        const TesmarMetadata& metadata) {
  constexpr auto kSeparator = tesmar_format::kSeparatorLength;
  // One device's section of the new file. `chunksFrom` is an absolute offset in the source, and
  // `chunksLength` includes the separator behind the last chunk.
  struct Device {
    std::vector<Bytes> headerPart;
    std::int64_t chunksFrom = 0;
    std::int64_t chunksLength = 0;
  };
  std::vector<Device> devices;
  std::vector<zb::DeviceIndexObjectBuilder> entries;
  std::int64_t offset = 0;
  // First pass: encodes the header parts and works out where each section will lie. The index has
  // to be known before anything is written, because it goes into the reserve at the front of the
  // file.
  for (std::size_t k = 0; k < headers.structure.devices.size(); ++k) {
    const auto& section = headers.structure.devices[k];
    std::vector<zb::MeasurementChunkIndexObjectBuilder> chunks;
    chunks.reserve(section.ranges.size());
    for (const auto& range : section.ranges) {
      // The scan's offsets count from the start of the source, the index's from the device's chunk
      // area. With a chunk base of 5 000, a chunk from 5 000 to 9 000 is entered as 0 to 4 000.
      chunks.push_back({.firstFrame = range.firstFrameNumber, .lastFrame = range.lastFrameNumber,
                        .byteOffsetStart = range.start - section.chunkBase, .byteOffsetEnd = range.end - section.chunkBase});
    }
    // As a writer fed the source's frames builds it.
    const auto& stored = headers.sensorHeaders[k];
    const auto header = PartialTesmarMeasurementSensorHeader(stored.offlineInformation(), stored.samplePeriod(), stored.zeroMatrix(),
                                                             stored.cumulativeResult())
                            .toSensorHeader(section.ranges.back().lastFrameNumber + 1, stored.cumulativeResult());
    auto part = deviceHeaderPart(header, std::move(chunks), k);
    if (part.isFailure()) return Failure(part.failure().value_or("header part"));
    Device device{std::move(part).value(), section.chunkBase, section.ranges.back().end + kSeparator - section.chunkBase};
    std::int64_t partLength = 0;
    for (const auto& block : device.headerPart) partLength += static_cast<std::int64_t>(block.size());
    // Offsets count from the first device's section, not from the start of the file, so they do
    // not depend on the reserve's length. A header part of 1 000 bytes and a chunk area of 9 000
    // give the first device 0 to 10 000; the second starts one separator after 10 000.
    const auto end = offset + partLength + device.chunksLength;
    entries.push_back({.byteOffsetOfDeviceInfoStart = offset, .byteOffsetOfMeasurementEnd = end});
    offset = end + kSeparator;
    devices.push_back(std::move(device));
  }
  // The notes handed over separately are the source's own, from before the main header transformer
  // ran, matching what transformInTurn feeds into its note stream.
  auto reserve = containerReserve(mainHeader, headers.id, headers.analysisInformation, headers.visualTransformation,
                                  headers.mainHeader.notes(), std::move(entries));
  if (reserve.isFailure()) return Failure(reserve.failure().value_or("reserve"));
  // The last block to be encoded. An encoding failure up to here returns before any file has been
  // created, so there is nothing to clean up.
  auto metadataBytes = metadataBlock(metadata);
  if (metadataBytes.isFailure()) return Failure(metadataBytes.failure().value_or("metadata"));

  std::error_code error;
  // The error is not looked at here: if the folder is missing in the end, creating the temporary
  // file fails and gives the reason.
  if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path(), error);
  const auto temporary = temporaryPathBeside(destination);
  // The open descriptor keeps pointing at the file opened here, even when the source is also the
  // destination and its name later passes to the new file.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Failure("Cannot open " + source.string() + ": " + std::strerror(errno));
  // O_EXCL makes the open fail if the path already exists, so a file that something else put there
  // is neither truncated nor deleted by the cleanup below.
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(in);
    return Failure("Cannot create " + temporary.string() + ": " + std::strerror(error));
  }
  // The scan's offsets hold only for the file it read.
  struct stat status {};
  if (::fstat(in, &status) != 0 || status.st_size != headers.structure.fileLength) {
    ::close(in);
    ::close(out);
    tryDelete(temporary);
    return Failure(source.string() + " changed while it was rewritten");
  }
  const std::span<const std::uint8_t> separator(zb::zelvoBufferSeparator());
  const auto header = tesmar_format::kContainerHeader.toBytes();
  // The first failure sticks: later writes are skipped while the offsets go on advancing, and one
  // place at the end closes both files and cleans up.
  std::string failure = writeFullyAt(out, header, 0);
  auto at = static_cast<off_t>(header.size());
  std::int64_t filled = 0;
  for (const auto& block : reserve.value().blocks) {
    if (failure.empty()) failure = writeFullyAt(out, block, at + static_cast<off_t>(filled));
    filled += static_cast<std::int64_t>(block.size());
  }
  // Zeros fill the reserve to its fixed length. Blocks of 700 bytes in a reserve of 1 000 are
  // followed by 300 zeros, and the next part starts at 1 000 past the header either way.
  if (failure.empty() && filled < reserve.value().length) {
    failure = writeFullyAt(out, Bytes(static_cast<std::size_t>(reserve.value().length - filled), 0), at + static_cast<off_t>(filled));
  }
  at += static_cast<off_t>(reserve.value().length);
  if (failure.empty()) failure = writeFullyAt(out, separator, at);
  at += kSeparator;
  // Second pass: has to write the same parts in the same order and lengths as the first pass
  // counted, since the index with those offsets is already in the reserve.
  for (const auto& device : devices) {
    for (const auto& block : device.headerPart) {
      if (failure.empty()) failure = writeFullyAt(out, block, at);
      at += static_cast<off_t>(block.size());
    }
    if (failure.empty()) failure = copyRange(in, static_cast<off_t>(device.chunksFrom), out, at, device.chunksLength);
    at += static_cast<off_t>(device.chunksLength);
    // The copied area brought the separator behind its last chunk with it. This further one closes
    // the device's section and is the gap the first pass added between one device's end and the
    // next one's start.
    if (failure.empty()) failure = writeFullyAt(out, separator, at);
    at += kSeparator;
  }
  if (failure.empty()) failure = writeFullyAt(out, metadataBytes.value(), at);
  at += static_cast<off_t>(metadataBytes.value().size());
  if (failure.empty()) failure = writeFullyAt(out, separator, at);
  ::close(in);
  // close() can report a write error that no earlier call did, so it counts as a failure, but it
  // does not replace an earlier reason.
  if (::close(out) != 0 && failure.empty()) failure = std::strerror(errno);
  if (!failure.empty()) {
    tryDelete(temporary);
    return Failure("Cannot write " + temporary.string() + ": " + failure);
  }
  // Reached only with a completely written and closed temporary file; until this call the
  // destination has not been touched.
  return commitTemporaryFile(temporary, destination);
}

}  // namespace

QCoro::Task<Result<std::string>> TesmarFileTransformer::measurementStreamFromFile(std::filesystem::path source,
                                                                                 BatchListener listener,
                                                                                 std::shared_ptr<TesmarIoMagician> magician,
                                                                                 std::int64_t batchFrames) {
  // One magician serves the whole loop, so whatever it keeps between reads is shared by the
  // batches.
  if (!magician) magician = TesmarIoMagician::create();
  // With 0 the window would never advance and no batch would count as short, so the loop would not
  // end.
  batchFrames = std::max<std::int64_t>(batchFrames, 1);
  for (std::int64_t start = 0;; start += batchFrames) {
    auto batch = co_await magician->partialMeasurementByFrameNumber(source, start, start + batchFrames);
    if (batch.isFailure()) co_return Failure(std::string("Failed to get measurement"));
    const auto& sensorData = batch.value().sensorData();
    // Worked out before the batch is moved into the listener, as `sensorData` refers into it. With
    // batches of 20 000, a recording of 45 000 frames ends with its third batch of 5 000. One of
    // exactly 40 000 needs a third read too, because its second batch is still full. While one
    // device has a full batch, shorter ones do not end the reading.
    const bool last = std::all_of(sensorData.begin(), sensorData.end(), [batchFrames](const auto& entry) {
      return static_cast<std::int64_t>(entry.second.size()) < batchFrames;
    });
    const bool goOn = co_await listener(std::move(batch).value());
    if (!goOn || last) co_return Success<>::empty();
  }
}

QCoro::Task<TesmarFileTransformer::Outcome> TesmarFileTransformer::transform(
    std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path destination, std::filesystem::path source, Transformer transformer,
    MainHeaderTransformer mainHeaderTransformer, std::int64_t batchBytes) {
  // The destination's turn covers the first read too: a rewrite must read what the one before
  // it renamed into place.
  co_return co_await turns->inTurnOf<Outcome>(destination, [=]() {
    // transformInTurn takes its parameters by value, so its coroutine owns its copies and does not
    // depend on this lambda once it has been called.
    return transformInTurn(destination, source, transformer, mainHeaderTransformer, batchBytes);
  });
}

QCoro::Task<TesmarFileTransformer::Outcome> TesmarFileTransformer::transformHeaders(
    std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path destination, std::filesystem::path source, MainHeaderTransformer mainHeaderTransformer,
    MetadataTransformer metadataTransformer) {
  // This lambda is itself a coroutine and reads its captures after suspending, so the lambda
  // object has to outlive the task it returns.
  co_return co_await turns->inTurnOf<Outcome>(destination, [=]() -> QCoro::Task<Outcome> {
    auto read = co_await runInWorker("transform-headers", [source](const CancellationToken&) { return readSourceHeaders(source); });
    if (read.isFailure()) {
      logTransformFailure(read.toString());
      // Only changes the result's type: the failure and its kind pass through, and the path in the
      // lambda is never used for a failure.
      co_return read.mapSuccess([](const auto&) { return std::filesystem::path(); });
    }
    // Shared and const, so that the second worker job can read the headers without a copy of the
    // whole structure.
    auto headers = std::make_shared<const SourceHeaders>(std::move(read).value());
    std::optional<TesmarMeasurementMainHeader> mainHeader;
    std::optional<TesmarMetadata> metadata;
    // The caller's functions run here, between the two worker jobs, and not inside a worker.
    // Nothing has been written yet, so an exception needs no cleanup.
    try {
      mainHeader = mainHeaderTransformer(headers->mainHeader);
      metadata = metadataTransformer(headers->metadata);
    } catch (const std::exception& error) {
      logTransformFailure(error.what());
      co_return Outcome(Failure());
    }
    const auto written = co_await runInWorker(
        "transform-headers", [destination, source, headers, mainHeader = *mainHeader, metadata = *metadata](const CancellationToken&) {
          return writeWithNewHeaders(destination, source, *headers, mainHeader, metadata);
        });
    // The reason goes to the log only; the caller gets a failure without a kind.
    if (written.isFailure()) {
      measurementIoLog()->error("Failed to write " + destination.string() + ": " + written.failure().value_or("no reason"));
      co_return Outcome(Failure());
    }
    co_return Outcome(Success(destination));
  });
}

QCoro::Task<TesmarFileTransformer::Outcome> TesmarFileTransformer::transformInTurn(
    std::filesystem::path destination, std::filesystem::path source, Transformer transformer,
    MainHeaderTransformer mainHeaderTransformer, std::int64_t batchBytes) {
  // Asked before anything is written, so that the cleanup after a failed first batch can tell a
  // file that was there before from one that was not.
  const bool destinationExisted = co_await runInWorker("transform-destination", [destination](const CancellationToken&) {
    std::error_code error;
    return std::filesystem::exists(destination, error);
  });
  const auto failedWith = logTransformFailure;

  // A batch of a wide measurement holds fewer frames: the first frame of each device gives the
  // width. The first batch is read for its headers, and again with the rest.
  std::int64_t batchFrames = kBatchFrames;
  {
    // A single frame, read through a magician without a cache. If this read fails, the batch size
    // stays at its default and the read of the first batch below reports the failure.
    const auto probe = co_await TesmarIoMagician::createNoCache()->partialMeasurementByFrameNumber(source, 0, 1);
    if (probe.isSuccess()) {
      std::int64_t cellBytesPerFrame = 0;
      for (const auto& [_, frames] : probe.value().sensorData()) {
        if (!frames.empty()) cellBytesPerFrame += static_cast<std::int64_t>(frames.front().rawData().size() * sizeof(std::int16_t));
      }
      // With 64 MiB and devices that together hold 10 000 cells of 2 bytes, a frame takes 20 000
      // bytes and a batch holds 3 355 frames. At 1 000 cells the quotient is 33 554 and is capped
      // at 20 000. The inner max avoids a division by zero when no device has a frame.
      batchFrames = std::clamp<std::int64_t>(batchBytes / std::max<std::int64_t>(cellBytesPerFrame, 1), 1, kBatchFrames);
    }
  }
  auto magician = TesmarIoMagician::create(batchFrames);
  std::optional<TesmarMeasurement> first;
  std::optional<TesmarMeasurementMainHeader> mainHeader;
  // A catch handler may not contain co_await, so it only sets this flag and the cleanup runs after
  // the block.
  bool firstFailed = false;
  try {
    auto read = co_await magician->partialMeasurementByFrameNumber(source, 0, batchFrames);
    if (read.isFailure()) {
      failedWith(read.toString());
      co_return read.mapSuccess([](const auto&) { return std::filesystem::path(); });
    }
    // The frames from 0 on pass through the transformer twice: here with true, to settle headers
    // and devices, and later with false, to be written. Both calls have to give the same devices.
    first = co_await transformer(std::move(read).value(), true);
    mainHeader = mainHeaderTransformer(first->mainHeader());
  } catch (const std::exception& error) {
    failedWith(error.what());
    firstFailed = true;
  }
  if (firstFailed) {
    if (!destinationExisted) {
      co_await runInWorker("transform-cleanup", [destination](const CancellationToken&) { tryDelete(destination); });
    }
    co_return Outcome(Failure());
  }

  // One stream per device of the first batch, by its place in the file. The main header is handed
  // over only when every batch has gone in, so a rewrite that breaks off makes the writer fail
  // instead of completing a file with part of the frames.
  // Only the headers of the first batch are kept; its frames are fed again with the rest.
  TesmarMeasurement::SensorData firstDevices;
  for (const auto& [header, _] : first->sensorData()) firstDevices.emplace_back(header, std::vector<TesmarFrame>{});
  first = first->withSensorData(firstDevices);
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> controllers;
  std::vector<TesmarDeviceInput> data;
  // The position in `controllers` and `data` is the device's position in `firstDevices`; `feed`
  // relies on this when it picks a controller by index.
  for (const auto& [header, _] : firstDevices) {
    controllers.push_back(std::make_unique<StreamController<TesmarFrame>>());
    data.push_back({PartialTesmarMeasurementSensorHeader(header.offlineInformation(), header.samplePeriod(),
                                                         header.zeroMatrix(), header.cumulativeResult()),
                    controllers.back()->stream()});
  }
  StreamController<TesmarNote> notes;
  // Holds the writer back from finishing until the main header is completed or failed. The input's
  // lambda keeps a copy, so this relies on copies of a completer sharing one state.
  Completer<TesmarMeasurementMainHeader> mainHeaderReady;
  auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
      first->id(), std::move(data),
      [mainHeaderReady]() -> QCoro::Task<TesmarMeasurementMainHeader> { co_return co_await mainHeaderReady.future(); },
      first->analysisInformation(), first->visualTransformation(), first->metadata(), notes.stream());
  auto writer = MeasurementFlatbufferSerializer::create();
  // A QCoro task starts running when it is called, so the pipe is under way before the first frame
  // is added. Awaiting it here would never end: it needs the main header, which is completed only
  // after the feeding.
  auto write = magician->pipeMeasurementIntoFile(input, destination, writer);

  std::exception_ptr broken;
  try {
    const auto feed = [&](TesmarMeasurement batch) -> QCoro::Task<bool> {
      auto transformed = co_await transformer(std::move(batch), false);
      const auto& devices = transformed.sensorData();
      // Streams cannot be added or dropped once the writer runs, so each transformed batch must
      // keep the number, order and headers of the first batch's devices.
      if (devices.size() != firstDevices.size()) {
        throw std::runtime_error("Controller not found for device: the batch holds " + std::to_string(devices.size()) +
                                 " devices, the file " + std::to_string(firstDevices.size()));
      }
      for (std::size_t k = 0; k < devices.size(); ++k) {
        const auto& [header, frames] = devices[k];
        if (!(header == firstDevices[k].first)) throw std::runtime_error("Controller not found for device " + deviceText(header, k));
        // Normal when devices differ in length: one with 20 000 frames has none left in the
        // batches that a device with 50 000 still fills.
        if (frames.empty()) {
          measurementIoLog()->warning("No frames found for device " + deviceText(header, k));
          continue;
        }
        for (const auto& frame : frames) controllers[k]->add(frame);
      }
      // Keeps reading from outrunning the encoders. The byte budget is divided by the number of
      // devices: 64 MiB and four devices give a limit of 16 MiB.
      co_await writer->untilQueuedAtMost(batchBytes / static_cast<std::int64_t>(std::max<std::size_t>(controllers.size(), 1)));
      // The batch's frames were read on one thread and freed on the encoders', and the next batch
      // may be read on a thread of another heap arena, which cannot reuse them: given back after
      // each batch, they do not pile up in every arena a read passed through. Trimming takes
      // 20-70 ms beside a large window, so not on this thread.
      co_await runInWorker("rewrite trim", [](const CancellationToken&) { return ::malloc_trim(0); });
      co_return true;
    };
    auto streamed = co_await measurementStreamFromFile(source, feed, magician, batchFrames);
    // Turned into an exception so that an unreadable batch takes the same way out as a transformer
    // that throws.
    if (streamed.isFailure()) throw std::runtime_error(streamed.failure().value_or("Failed to get measurement"));
  } catch (const std::exception& error) {
    failedWith(error.what());
    // Kept for use after the handler, where co_await is allowed again and the writer's main header
    // is failed with it.
    broken = std::current_exception();
  }

  if (broken) {
    // Failed before the streams close, so the writer cannot see complete-looking streams with the
    // header still open. The streams must be closed as well, or a reader of them would go on
    // waiting; the writer's own outcome is then what the caller gets.
    mainHeaderReady.fail(broken);
    notes.close();
    for (auto& controller : controllers) controller->close();
    co_return co_await std::move(write);
  }
  for (auto& controller : controllers) controller->close();
  // The notes of the first batch before the main header transformer ran.
  for (const auto& note : first->mainHeader().notes()) notes.add(note);
  notes.close();
  // Released last, when the frames and notes are in and their streams closed. This is what lets
  // the writer complete the file.
  mainHeaderReady.complete(*mainHeader);
  co_return co_await std::move(write);
}

}  // namespace quantorium
