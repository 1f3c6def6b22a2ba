#include "tesmar_files/tesmar_file_structure.h"

#include <fstream>
#include <utility>

#include "foundation/named_loggers.h"
#include "schemas/tables/device_index.h"
#include "schemas/util.h"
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
  const auto inFile = [fileLength](std::int64_t offset) { return offset >= 0 && offset <= fileLength; };
  if (!inFile(index.byteOffsetStart()) || !inFile(index.byteOffsetEnd())) {
    return Failure("Chunk index entry " + index.toString() + " points outside the file of " +
                   std::to_string(fileLength) + " bytes");
  }
  return Success(ChunkRange{chunkBase + index.byteOffsetStart(), chunkBase + index.byteOffsetEnd(), index.firstFrame(),
                            index.lastFrame()});
}

namespace {

constexpr std::int64_t kSeparator = tesmar_format::kSeparatorLength;

// A step that failed without a kind; its cause is logged where it is found.
struct ScanFailed {};

struct Block {
  std::vector<std::uint8_t> bytes;
  std::int64_t length = 0;
};

// The block at p: the bytes from p up to the next separator.
Block blockAt(std::istream& file, std::int64_t p, std::string_view what) {
  auto distance = zb::nextIndexOfBufferSeparator(file, p);
  if (distance.isFailure()) {
    measurementIoLog()->warning("No separator behind the " + std::string(what) + " at byte " + std::to_string(p));
    throw ScanFailed{};
  }
  Block block;
  block.length = distance.value();
  block.bytes.resize(static_cast<std::size_t>(block.length));
  file.clear();
  file.seekg(p);
  file.read(reinterpret_cast<char*>(block.bytes.data()), static_cast<std::streamsize>(block.length));
  if (file.gcount() != static_cast<std::streamsize>(block.length)) {
    measurementIoLog()->error("Failed to read the " + std::string(what) + " at byte " + std::to_string(p));
    throw ScanFailed{};
  }
  return block;
}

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
  if (fileLength <= 0) return Failure(MeasurementIoMagicianFailure::emptyFile);
  if (fileLength < tesmar_format::kHeaderLength) {
    measurementIoLog()->error("File of " + std::to_string(fileLength) + " bytes is shorter than its header");
    return Failure();
  }
  file.clear();
  file.seekg(0);
  if (tesmar_format::kContainerHeader.read(file).isFailure()) {
    return Failure(MeasurementIoMagicianFailure::magicNumberMismatch);
  }
  try {
    const auto log = measurementIoLog();
    // The tables' texts cost more than the walk itself; build them only for a reader.
    const bool traced = log->wants(LogLevel::trace);
    const std::int64_t p0 = tesmar_format::kHeaderLength;

    auto mainBlock = blockAt(file, p0, "main header");
    const std::int64_t m = mainBlock.length;
    auto mainHeader = tableOf<zb::TesmarMeasurementMainHeader>(std::move(mainBlock), "main header");
    if (traced) log->trace("mainHeader: " + mainHeader.toString());

    auto analysisBlock = blockAt(file, p0 + m + kSeparator, "analysis information");
    const std::int64_t a = analysisBlock.length;
    auto analysis = tableOf<zb::AnalysisInformation>(std::move(analysisBlock), "analysis information");
    if (traced) log->trace("analysisInfo: " + analysis.toString());

    auto transformationBlock = blockAt(file, p0 + m + a + 2 * kSeparator, "visual transformation");
    const std::int64_t t = transformationBlock.length;
    auto transformation = tableOf<zb::Transformation>(std::move(transformationBlock), "visual transformation");
    if (traced) log->trace("visualTransformation: " + transformation.toString());

    auto indicesBlock = blockAt(file, p0 + m + a + t + 3 * kSeparator, "device indices");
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
    auto reserveEnd = zb::nextIndexOfBufferSeparator(file, q);
    if (reserveEnd.isFailure()) {
      log->warning("No separator ends the reserve behind byte " + std::to_string(q));
      return Failure();
    }
    std::int64_t p = q + reserveEnd.value() + kSeparator;

    std::vector<TesmarDeviceFileStructure> devices;
    devices.reserve(deviceIndices->size());
    for (std::uint32_t k = 0; k < deviceIndices->size(); ++k) {
      if (token.isCancelled()) throw WorkCancelled();
      const std::string device = "device " + std::to_string(k);
      auto sensorBlock = blockAt(file, p, "sensor header of " + device);
      const std::int64_t h = sensorBlock.length;
      auto sensorHeader = tableOf<zb::TesmarSensorHeader>(std::move(sensorBlock), "sensor header of " + device);
      if (traced) log->trace("sensorHeader: " + sensorHeader.toString());

      auto chunkIndexBlock = blockAt(file, p + h + kSeparator, "chunk index of " + device);
      const std::int64_t l = chunkIndexBlock.length;
      auto chunkIndex = tableOf<zb::MeasurementChunkIndicesHeader>(std::move(chunkIndexBlock), "chunk index of " + device);
      if (traced) log->trace("measurementChunkIndicesHeader: " + chunkIndex.toString());
      const auto entries = chunkIndex.measurementChunkIndices();
      if (!entries) {
        log->warning("No chunks found");
        return Failure();
      }
      if (entries->empty()) {
        log->error("The chunk index of " + device + " is empty");
        return Failure();
      }

      const std::int64_t chunkBase = p + h + l + 2 * kSeparator;
      std::vector<ChunkRange> ranges;
      ranges.reserve(entries->size());
      for (const auto entry : *entries) {
        auto range = convertChunkIndexToRange(entry, chunkBase, fileLength);
        if (range.isFailure()) {
          log->warning(range.failure().value_or("") + " (" + device + ")");
          return Failure();
        }
        ranges.push_back(range.value());
      }
      TesmarDeviceFileStructure section{std::move(sensorHeader), std::move(ranges), chunkBase};
      if (traced) log->trace("ranges: " + section.toString() + " for device " + (*deviceIndices)[k].toString());
      // Behind the last chunk's separator the section ends with one more separator.
      p = chunkBase + (*entries)[entries->size() - 1].byteOffsetEnd() + 2 * kSeparator;
      devices.push_back(std::move(section));
    }

    std::optional<zelvo_buffers::TesmarMetadata> metadata;
    try {
      auto metadataBlock = blockAt(file, p, "metadata");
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
    return Failure();
  }
}

Result<MeasurementIoMagicianFailure, TesmarFileStructure> readTesmarFileStructure(const std::filesystem::path& file,
                                                                                  const CancellationToken& token) {
  const auto path = file.string();
  measurementIoLog()->trace("getFileStructure for " + path);
  std::error_code error;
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

QCoro::Task<Result<MeasurementIoMagicianFailure, TesmarFileStructure>> getTesmarFileStructure(std::filesystem::path file,
                                                                                             CancellationToken token) {
  try {
    co_return co_await runInWorker(
        "tesmar file structure", [file](const CancellationToken& workerToken) { return readTesmarFileStructure(file, workerToken); },
        token);
  } catch (const std::exception& error) {
    measurementIoLog()->error(error.what());
    measurementIoLog()->error("Structure scan of " + file.string() + " failed", {.stackTrace = StackTrace::current()});
  }
  co_return Failure();
}

}  // namespace quantorium
