/*
 * Turns frame ranges of one container file into measurements, scanning the file's structure on the
 * first read and keeping it until a replacement is noticed. A read is answered from the frame
 * cache when that covers it; otherwise the overlapping chunks are planned pass by pass, read and
 * decoded in groups in a worker, and combined. The kept structure, the container headers and the
 * frame cache describe one version of the file, and forget() drops them together. Other reads can
 * run at each suspension, so a coroutine holds the reader and the structure it works on through
 * shared pointers.
 */
#include "tesmar_files/tesmar_measurement_flatbuffer_deserializer.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <utility>

#include "foundation/async.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "schemas/tables/tesmar_measurement_chunk.h"
#include "schemas/util.h"
#include "tesmar_files/tesmar_chunk_decoding.h"
#include "tesmar_files/tesmar_combiner.h"
#include "tesmar_files/tesmar_container_format.h"
#include "tesmar_files/tesmar_header_decoding.h"

namespace quantorium {

// A device without chunks gives -1, so that adding one makes a count of 0. The maximum is taken
// over all chunks because rawInfo calls this even when the ranges failed validation and their
// order cannot be relied on.
std::int64_t TesmarFileCacheDevice::lastFrameNumber() const {
  std::int64_t last = -1;
  for (const auto& chunk : chunks) last = std::max(last, chunk.lastFrameNumber);
  return last;
}

std::vector<TesmarMeasurementSensorHeader> TesmarFileCache::sensorHeaders() const {
  std::vector<TesmarMeasurementSensorHeader> headers;
  headers.reserve(devices.size());
  for (const auto& device : devices) headers.push_back(device.sensorHeader);
  return headers;
}

// Keyed by slot and not by id: the slot also carries the device's position, which keeps two
// devices of the same tesmarId apart.
InsertionOrderedMap<TesmarDeviceSlot, std::int64_t> TesmarFileCache::deviceToLastFrameNumber() const {
  InsertionOrderedMap<TesmarDeviceSlot, std::int64_t> last;
  last.reserve(devices.size());
  for (const auto& device : devices) last.emplace_back(device.slot, device.lastFrameNumber());
  return last;
}

std::shared_ptr<TesmarMeasurementFlatbufferDeserializer> TesmarMeasurementFlatbufferDeserializer::create(
    std::filesystem::path file, std::int64_t framesToCachePerDevice) {
  return std::shared_ptr<TesmarMeasurementFlatbufferDeserializer>(
      new TesmarMeasurementFlatbufferDeserializer(std::move(file), framesToCachePerDevice));
}

TesmarMeasurementFlatbufferDeserializer::TesmarMeasurementFlatbufferDeserializer(std::filesystem::path file,
                                                                                 std::int64_t framesToCachePerDevice)
    : _file(std::move(file)), _frameCache(framesToCachePerDevice) {}

// Each device's chunks must start at frame 0 and follow one another without gap or overlap: 0-99
// and 100-149 pass, while 0-99 and 101-149 fail because 100 was expected. One device without
// chunks fails the whole file with noRanges.
Result<MeasurementIoMagicianFailure> TesmarMeasurementFlatbufferDeserializer::validateRanges(
    const std::vector<std::vector<ChunkRange>>& deviceRanges) {
  if (deviceRanges.empty()) return Failure(MeasurementIoMagicianFailure::noRanges);
  for (const auto& ranges : deviceRanges) {
    if (ranges.empty()) return Failure(MeasurementIoMagicianFailure::noRanges);
  }
  for (const auto& ranges : deviceRanges) {
    std::int64_t expected = 0;
    for (const auto& range : ranges) {
      // A last frame before the first, or at the end of the numbers, cannot be followed.
      if (range.firstFrameNumber != expected || range.lastFrameNumber < range.firstFrameNumber ||
          range.lastFrameNumber == std::numeric_limits<std::int64_t>::max()) {
        std::string lists;
        for (const auto& device : deviceRanges) {
          lists += "[";
          for (std::size_t i = 0; i < device.size(); ++i) lists += (i ? ", " : "") + device[i].toString();
          lists += "]";
        }
        measurementIoLog()->error("Failure validating deviceRanges: " + lists);
        return Failure(MeasurementIoMagicianFailure::chunkStartEndFrameNumberOutOfSync);
      }
      // Cannot overflow, as a last frame at the largest 64-bit value was turned away above.
      expected = range.lastFrameNumber + 1;
    }
  }
  return Success<>::empty();
}

QCoro::Task<Result<MeasurementIoMagicianFailure, std::shared_ptr<const TesmarFileCache>>>
TesmarMeasurementFlatbufferDeserializer::ensureFileCache() {
  // The caller gets a shared pointer, so a structure in use outlives a later forget(). Reads that
  // arrive before the first scan has ended each run a scan of their own.
  if (_fileCache) co_return Success(_fileCache);
  auto self = shared_from_this();
  ++_structureScans;
  // The headers of a 16-mat file take about 100 ms to decode: beside the scan, not on the owner's loop.
  struct Scanned {
    TesmarFileVersion version;
    std::shared_ptr<const TesmarFileStructure> structure;
    std::vector<TesmarMeasurementSensorHeader> sensorHeaders;
    std::shared_ptr<const TesmarDecodedTables> tables;
  };
  using ScanOutcome = Result<MeasurementIoMagicianFailure, Scanned>;
  std::optional<ScanOutcome> scanned;
  try {
    // The worker gets a copy of the path and uses no member of the reader, so the scan needs no
    // lock against the event loop.
    scanned = co_await runInWorker("tesmar file structure", [file = _file](const CancellationToken& token) -> ScanOutcome {
      auto handle = TesmarFileHandle::open(file);
      if (handle.isFailure()) {
        measurementIoLog()->warning("File at " + file.string() + " cannot be opened: " + handle.failure().value_or(""));
        return Failure();
      }
      auto structure = readTesmarFileStructure(*handle.value(), token);
      if (structure.isFailure()) {
        const auto kind = structure.failure();
        return kind ? ScanOutcome(Failure(*kind)) : ScanOutcome(Failure());
      }
      auto headers = TesmarHeaderDecoding::sensorHeadersFrom(structure.value());
      if (headers.isFailure()) return Failure(*headers.failure());
      // This reference points into the structure, so the tables have to be decoded before the
      // structure is moved into the result.
      const auto& tables = structure.value();
      // Main header, analysis information and metadata are kept as results, failures included, so
      // that one bad table does not fail the scan. Each kind of read checks what it needs: a
      // header-only read the main header, rawInfo also the metadata, a read of frames all three.
      auto decoded = std::make_shared<const TesmarDecodedTables>(TesmarDecodedTables{
          TesmarHeaderDecoding::mainHeaderFrom(tables.mainHeader),
          TesmarHeaderDecoding::analysisInformationFrom(tables.analysisInformation),
          TesmarHeaderDecoding::visualTransformationFrom(tables.visualTransformation),
          TesmarHeaderDecoding::metadataFrom(tables.metadata)});
      // The handle is closed here, in the worker.
      return Success(Scanned{handle.value()->version(), std::make_shared<const TesmarFileStructure>(std::move(structure).value()),
                             std::move(headers).value(), std::move(decoded)});
    });
  } catch (const std::exception& error) {
    measurementIoLog()->error(error.what());
    measurementIoLog()->error("Structure scan of " + _file.string() + " failed", {.stackTrace = StackTrace::current()});
    co_return Failure();
  }
  if (scanned->isFailure()) co_return scanned->mapSuccess([](const Scanned&) { return std::shared_ptr<const TesmarFileCache>(); });
  auto cache = std::make_shared<TesmarFileCache>();
  cache->path = _file;
  cache->version = scanned->value().version;
  cache->fileStructure = scanned->value().structure;
  cache->tables = scanned->value().tables;
  const auto& devices = cache->fileStructure->devices;
  // Has to precede the access to the first device below, which is undefined on an empty list.
  if (devices.empty()) {
    measurementIoLog()->warning("No devices in " + _file.string());
    co_return Failure(MeasurementIoMagicianFailure::noRanges);
  }
  const auto& sensorHeaders = scanned->value().sensorHeaders;
  std::vector<std::vector<ChunkRange>> ranges;
  // The sensor headers come one per section in file order, so k addresses the same device in both
  // lists and becomes its position in the slot.
  for (std::size_t k = 0; k < devices.size(); ++k) {
    const auto& header = sensorHeaders[k];
    cache->devices.push_back({TesmarDeviceSlot{k, header.offlineInformation().name()}, devices[k].ranges, header});
    ranges.push_back(devices[k].ranges);
  }
  cache->samplePeriod = cache->devices.front().sensorHeader.samplePeriod();
  auto storedId = TesmarHeaderDecoding::storedIdOf(cache->fileStructure->mainHeader);
  // A stored but empty id counts as missing here, and the file's MD5 checksum takes its place.
  if (storedId && !storedId->empty()) {
    cache->id = *storedId;
  } else {
    auto checksum = co_await zelvo_buffers::getMd5ChecksumFor(_file);
    if (checksum.isFailure()) {
      measurementIoLog()->error("No id for " + _file.string() + ": " + checksum.failure().value_or(""));
      co_return Failure();
    }
    cache->id = checksum.value();
  }
  // The failure is kept beside the structure and not returned: rawInfo can still answer for such a
  // file, while reads of frames or headers report it.
  if (auto valid = validateRanges(ranges); valid.isFailure()) cache->rangeFailure = valid.failure();
  // Set last, after the awaits, so that no other coroutine meets a half-filled structure.
  _fileCache = cache;
  co_return Success(_fileCache);
}

Result<std::string, std::shared_ptr<const TesmarContainerHeaders>> TesmarMeasurementFlatbufferDeserializer::containerHeaders(
    const TesmarFileCache& cache) {
  // Built once and then shared by the pieces of all reads until forget() resets it.
  if (_headers) return Success(_headers);
  const auto& structure = *cache.fileStructure;
  // The ~ operator unwraps a result, and a failed one leaves this block as its failure. _headers
  // is then still unset, so a failure is not kept as if it were a header.
  return bailOnFail([&]() -> Result<std::string, std::shared_ptr<const TesmarContainerHeaders>> {
    auto headers = std::make_shared<TesmarContainerHeaders>();
    // Unlike cache.id, an id stored as empty stays empty here; the fallback applies when the table
    // stores none.
    headers->id = TesmarHeaderDecoding::storedIdOf(structure.mainHeader).value_or(cache.id);
    const auto& tables = *cache.tables;
    headers->mainHeader = ~tables.mainHeader;
    headers->analysisInformation = ~tables.analysisInformation;
    headers->visualTransformation = tables.visualTransformation;
    headers->metadata = ~tables.metadata;
    headers->sensorHeaders = cache.sensorHeaders();
    _headers = headers;
    return Success(_headers);
  });
}

QCoro::Task<Result<MeasurementIoMagicianFailure, RawTesmarMeasurementInformation>>
TesmarMeasurementFlatbufferDeserializer::rawInfo() {
  auto self = shared_from_this();
  // The answer comes from the kept scan alone, so nothing further down would notice that the file
  // was replaced.
  co_await forgetIfReplaced();
  auto built = co_await ensureFileCache();
  if (built.isFailure()) co_return built.mapSuccess([](const auto&) { return RawTesmarMeasurementInformation{}; });
  const auto& cache = *built.value();
  const auto& structure = *cache.fileStructure;
  const auto& mainHeader = cache.tables->mainHeader;
  const auto& metadata = cache.tables->metadata;
  if (mainHeader.isFailure() || metadata.isFailure()) {
    measurementIoLog()->error("Unexpected exception " +
                                  (mainHeader.isFailure() ? mainHeader.failure() : metadata.failure()).value_or("") +
                                  " in " + _file.string(),
                              {.stackTrace = StackTrace::current()});
    co_return Failure();
  }
  RawTesmarMeasurementInformation info;
  info.mainHeader = mainHeader.value();
  for (const auto& device : cache.devices) info.deviceToLastFrameNumber.emplace_back(device.sensorHeader, device.lastFrameNumber());
  info.samplePeriod = cache.samplePeriod;
  info.id = TesmarHeaderDecoding::storedIdOf(structure.mainHeader).value_or(cache.id);
  info.metadata = metadata.value();
  co_return Success(std::move(info));
}

QCoro::Task<Result<MeasurementIoMagicianFailure, TesmarMeasurement>>
TesmarMeasurementFlatbufferDeserializer::partialMeasurementByFrameNumber(std::int64_t start, std::int64_t end) {
  auto self = shared_from_this();
  measurementIoLog()->trace("Partial read from " + std::to_string(start) + " - " + std::to_string(end));
  // Negative bounds become 0, so -5 to 10 reads 0 to 10. A reversed range such as 10 to 3 is
  // logged and turned into 0 to 0, a header-only read, instead of failing.
  start = std::max<std::int64_t>(start, 0);
  end = std::max<std::int64_t>(end, 0);
  if (end < start) {
    measurementIoLog()->warning("End frame " + std::to_string(end) + " smaller than start " + std::to_string(start));
    start = 0;
    end = 0;
  }
  // A read of the headers alone reads no chunk, which would find a rewrite: it looks first.
  if (end <= start) co_await forgetIfReplaced();
  // Tested after the await above, which may have dropped the structure; without one, the loop
  // below scans the file.
  if (_fileCache) {
    if (_fileCache->rangeFailure) co_return Failure(*_fileCache->rangeFailure);
    if (auto hit = _frameCache.getMeasurementOrNull(start, end, _fileCache->deviceToLastFrameNumber())) {
      co_return Success(std::move(*hit).toMeasurement());
    }
  }
  try {
    // A version renamed over the path since the scan is scanned in turn, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto read = co_await partial(start, end);
      // Index 0 holds a finished result, be it a success or a failure, and ends the read. The
      // other alternative says the file was replaced.
      if (auto* done = std::get_if<0>(&read)) co_return std::move(*done);
      measurementIoLog()->debug(_file.string() + " was rewritten since its scan; scanning it again");
      forget();
    }
    // Reached when the file was replaced during both attempts; giving up here keeps a file that is
    // rewritten constantly from holding the read in a loop.
    co_return Failure(MeasurementIoMagicianFailure::fileOpenFailure);
  } catch (const std::exception& error) {
    measurementIoLog()->error(std::string("Unexpected exception ") + error.what() + ", " + _file.string(),
                              {.stackTrace = StackTrace::current()});
  }
  co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
}

// All three members go at once, since frames or headers of one version must not be joined with the
// structure of another. The new frame cache keeps the budget of the old one.
void TesmarMeasurementFlatbufferDeserializer::forget() {
  _fileCache.reset();
  _headers.reset();
  _frameCache = TesmarDeserializerCache(_frameCache.framesPerDevice());
}

QCoro::Task<> TesmarMeasurementFlatbufferDeserializer::forgetIfReplaced() {
  if (!_fileCache) co_return;
  auto self = shared_from_this();
  const auto cache = _fileCache;
  // File system access can block, so the comparison runs in a worker, on copies of the path and
  // version.
  const bool current = co_await runInWorker("tesmar file version", [path = cache->path, version = cache->version](const CancellationToken&) {
    return TesmarFileVersion::at(path) == version;
  });
  // While the worker ran, another read may have forgotten this structure and scanned anew. The
  // pointer comparison keeps that newer scan from being dropped because of an answer about the
  // older one.
  if (!current && _fileCache == cache) {
    measurementIoLog()->debug(_file.string() + " was rewritten or removed since its scan");
    forget();
  }
}

QCoro::Task<std::variant<Result<MeasurementIoMagicianFailure, TesmarMeasurement>, TesmarMeasurementFlatbufferDeserializer::Replaced>>
TesmarMeasurementFlatbufferDeserializer::partial(std::int64_t start, std::int64_t end) {
  auto self = shared_from_this();
  auto built = co_await ensureFileCache();
  if (built.isFailure()) co_return built.mapSuccess([](const auto&) { return TesmarMeasurement::empty(); });
  // A copy of the shared pointer: another read may call forget() during the awaits below, and the
  // plan holds plain pointers to chunks inside this structure.
  const auto cache = built.value();
  if (cache->rangeFailure) co_return Failure(*cache->rangeFailure);

  // Per device, the chunks that overlap the range, in index order.
  std::vector<std::vector<const ChunkRange*>> overlapping(cache->devices.size());
  std::size_t passes = 0;
  if (end - start >= 1) {
    for (std::size_t k = 0; k < cache->devices.size(); ++k) {
      for (const auto& chunk : cache->devices[k].chunks) {
        // Chunk bounds are inclusive and the range's end is exclusive: for the range 100 to 200,
        // chunk 0-99 is left out, 100-199 taken and 200-299 left out.
        if (chunk.firstFrameNumber < end && chunk.lastFrameNumber >= start) overlapping[k].push_back(&chunk);
      }
      passes = std::max(passes, overlapping[k].size());
    }
  }

  // Covers an empty range and one that lies behind the last frame of every device. Both succeed
  // with headers and no frames, and as the main header alone is checked, undecodable metadata does
  // not matter here.
  if (passes == 0) {
    measurementIoLog()->trace("No measurements found");
    const auto& mainHeader = cache->tables->mainHeader;
    if (mainHeader.isFailure()) {
      measurementIoLog()->error("Unexpected exception " + mainHeader.failure().value_or("") + ", " + _file.string());
      co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
    }
    auto empty = std::make_shared<TesmarContainerHeaders>();
    empty->mainHeader = mainHeader.value();
    empty->sensorHeaders = cache->sensorHeaders();
    co_return Success(TesmarMeasurementPiece{std::move(empty), {}}.toMeasurement());
  }

  // Obtained before any chunk is read, so that an undecodable table costs no reading.
  auto headers = containerHeaders(*cache);
  if (headers.isFailure()) {
    measurementIoLog()->error("Unexpected exception " + headers.failure().value_or("") + ", " + _file.string());
    co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }

  // Plan pass by pass (the i-th overlapping chunk of every device); chunks cached under exactly
  // their range are taken from memory, the rest read in one worker, in the same order. A chunk
  // that fits the frame cache is read whole and kept; of a longer one (or without a cache) only
  // the frames of the range are read, and kept only when they are the whole chunk: a short window
  // of a long chunk then costs the bytes and the memory of that window.
  struct Part {
    std::size_t device;
    const ChunkRange* chunk;
    std::optional<TesmarMeasurementPiece> cached;
  };
  const auto budget = _frameCache.framesPerDevice();
  std::vector<std::vector<Part>> plan(passes);
  std::vector<ChunkFramesJob> jobs;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    for (std::size_t k = 0; k < cache->devices.size(); ++k) {
      const auto& device = cache->devices[k];
      if (overlapping[k].size() <= pass) {
        measurementIoLog()->debug("Done reading chunks for " + device.slot.tesmarId);
        continue;
      }
      const ChunkRange* chunk = overlapping[k][pass];
      Part part{k, chunk, std::nullopt};
      // The cached piece is copied into the plan because the pointer leads into the frame cache,
      // which other reads may change or replace during the awaits below.
      if (const auto* cached = _frameCache.exactly(device.slot, {chunk->firstFrameNumber, chunk->lastFrameNumber})) {
        part.cached = *cached;
      } else if (chunk->frameCount() > budget) {
        // The bounds count from the chunk's first frame and may lie outside the chunk. For the
        // range 150 to 450, chunk 100-399 gets 50 to 350 and chunk 400-699 gets -250 to 50; later
        // steps clamp them.
        jobs.push_back({*chunk, start - chunk->firstFrameNumber, end - chunk->firstFrameNumber});
      } else {
        jobs.push_back({*chunk});
      }
      plan[pass].push_back(std::move(part));
    }
  }

  // Chunks are read and decoded group by group in a worker: decoding a window of a big recording
  // on the caller's thread held the UI for a second.
  struct DecodedGroup {
    bool replaced = false;  // the path holds another version than the one scanned
    ChunkFramesOutcome read;  // the views are emptied once decoded
    std::vector<DecodedChunkFrames> decoded;
    std::vector<std::shared_ptr<ChunkMemory>> spare;  // memory of decoded chunks, for the next group
  };
  DecodedGroup group;
  // Refers into group, so it shows the new outcome after each assignment to group below.
  auto& read = group.read;
  std::vector<std::shared_ptr<ChunkMemory>> spare;
  // groupStart and groupEnd bound the jobs now held in group, end exclusive. Both start at 0, so
  // the first part that is not cached triggers a read.
  std::size_t groupStart = 0;
  std::size_t groupEnd = 0;
  // Counts the parts not taken from the cache. They are visited in the order in which their jobs
  // were added, so this is also the index of a part's job.
  std::size_t nextRead = 0;
  // Per device, the frame its first piece starts at.
  std::vector<std::optional<std::int64_t>> firstFrame(cache->devices.size());
  std::vector<TesmarMeasurementPiece> passMeasurements;
  passMeasurements.reserve(passes);
  for (auto& parts : plan) {
    std::vector<TesmarMeasurementPiece> pieces;
    pieces.reserve(parts.size());
    for (auto& part : parts) {
      const auto& device = cache->devices[part.device];
      if (part.cached) {
        if (!firstFrame[part.device]) firstFrame[part.device] = part.chunk->firstFrameNumber;
        pieces.push_back(std::move(*part.cached));
        continue;
      }
      const std::size_t index = nextRead++;
      if (index >= groupEnd) {
        std::vector<ChunkFramesJob> toRead;
        std::int64_t groupBytes = 0;
        // The test for an empty list admits one job of whatever size; without it a group could
        // stay empty and its part would find no chunk. The job that reaches the limit is still
        // included.
        for (std::size_t j = index; j < jobs.size() && (toRead.empty() || groupBytes < kChunkReadGroupBytes); ++j) {
          toRead.push_back(jobs[j]);
          // The share of the chunk's bytes that its frames to read take.
          const auto& job = jobs[j];
          const auto frames = std::max<std::int64_t>(job.range.frameCount(), 1);
          // For 300 frames, bounds 50 to 350 give 300 - 50 = 250 frames, and bounds -250 to 50
          // give 50.
          const auto taken = std::clamp<std::int64_t>(std::min(job.to, frames) - std::max<std::int64_t>(job.from, 0), 0, frames);
          // Dividing first keeps the product within the chunk's size, so it cannot overflow: 3,000
          // bytes over 300 frames make 10 each, and 250 frames count 2,500. frames is at least 1,
          // which rules out a division by zero.
          const auto bytes = std::max<std::int64_t>(job.range.end - job.range.start, 0) / frames * taken;
          // Each job counts at least 1 and at most the limit, so the sum stays below twice the
          // limit even for huge stored sizes.
          groupBytes += std::clamp<std::int64_t>(bytes, 1, kChunkReadGroupBytes);
        }
        groupStart = index;
        groupEnd = index + toRead.size();
        // Releases what is left of the previous group before the next one is read, so that the two
        // are not in memory together.
        group = {};
        group = co_await runInWorker("tesmar chunks", [path = cache->path, version = cache->version, toRead = std::move(toRead),
                                                       spare = std::move(spare)](const CancellationToken& token) mutable {
          DecodedGroup out;
          // Opened and closed here: between reads the reader holds no descriptor, so a file
          // removed meanwhile gives its space back, and no close waits on the owner's loop.
          const auto file = TesmarFileHandle::open(path);
          if (file.isFailure()) {
            out.read.failure = MeasurementIoMagicianFailure::fileOpenFailure;
            out.read.message = "Unexpected file system exception: " + file.failure().value_or("");
            return out;
          }
          // The planned byte ranges belong to the scanned version and mean nothing in another
          // file, so this test comes before any of them is read.
          if (file.value()->version() != version) {
            out.replaced = true;
            return out;
          }
          out.read = readChunkFrames(*file.value(), toRead, token, std::move(spare));
          out.decoded.reserve(out.read.chunks.size());
          for (auto& views : out.read.chunks) {
            out.decoded.push_back(decodeFrameViews(views));
            // Taken out before the views are cleared, so that the count below tells whether
            // anything else, decoded frames included, still holds this memory. Only memory held
            // here alone may be overwritten by the next group.
            auto memory = std::move(views.memory);
            views = {};  // the views of the chunk's bytes
            if (memory.use_count() == 1) out.spare.push_back(std::move(memory));
          }
          return out;
        });
        spare = std::move(group.spare);
        // Pieces gathered so far are discarded with this return, as they come from the older
        // version; the caller starts over with a new scan.
        if (group.replaced) co_return Replaced{};
      }
      // Position within the group: with groupStart 4, job 6 is found at 2.
      const std::size_t local = index - groupStart;
      // A group can come back with fewer chunks than were asked for. The first part left without
      // one reports the group's failure, and the whole read fails even if earlier parts succeeded.
      if (local >= read.chunks.size()) {
        measurementIoLog()->error(read.message + " in " + _file.string() + ", " + device.slot.toString());
        if (read.failure) co_return Failure(*read.failure);
        co_return Failure();
      }
      ++_chunkReads;
      auto [frames, storedCount] = std::move(group.decoded[local]);
      // storedCount is the size of the whole chunk even when a part of it was decoded, so it can
      // be compared with the index in both cases. A difference would shift the numbers of the
      // frames that follow.
      if (storedCount != part.chunk->frameCount()) {
        measurementIoLog()->warning("Chunk " + part.chunk->toString() + " of " + device.slot.toString() + " holds " +
                                    std::to_string(storedCount) + " frames");
        co_return Failure(MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync);
      }
      const auto& job = jobs[index];
      // Gives the number of the first decoded frame: bound 50 in chunk 100-399 gives 150, while a
      // negative bound is raised to 0 and gives the chunk's own start.
      const auto first = part.chunk->firstFrameNumber + std::clamp<std::int64_t>(job.from, 0, storedCount);
      if (!firstFrame[part.device]) firstFrame[part.device] = first;
      const auto count = static_cast<std::int64_t>(frames.size());
      TesmarMeasurementPiece piece{headers.value(), {{device.slot, std::move(frames)}}};
      // Only whole chunks are kept: the cache's lookup takes a device's last frame as covered by
      // a range ending just before it, which holds for chunks and not for parts of them.
      if (count == storedCount) {
        _frameCache.addToCache(part.chunk->firstFrameNumber, part.chunk->lastFrameNumber, device.slot, piece);
      }
      pieces.push_back(std::move(piece));
    }
    // One pass joins the devices side by side. A device with fewer overlapping chunks is simply
    // absent from the later passes.
    passMeasurements.push_back(TesmarCombiner::combineDifferentDevices(std::move(pieces)));
  }
  // Combining runs on the caller's thread, so waiting events get their turn first.
  co_await yieldToEventLoop();

  TesmarCombiner::FirstFrames firstFrames;
  for (std::size_t k = 0; k < cache->devices.size(); ++k) {
    if (firstFrame[k]) firstFrames.emplace_back(cache->devices[k].slot, *firstFrame[k]);
  }
  // Whole chunks can reach beyond the range on both sides: for 150 to 450, a cached chunk 100-399
  // starts at 100. The combiner therefore gets the range together with the frame at which each
  // device's pieces begin.
  auto combined = TesmarCombiner::combineFullMeasurements(std::move(passMeasurements), start, end, firstFrames);
  if (!combined) co_return Failure(MeasurementIoMagicianFailure::noMeasurementsFound);
  co_return Success(std::move(*combined).toMeasurement());
}

}  // namespace quantorium
