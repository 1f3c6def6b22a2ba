#include "measuring/live_recording_salvage.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>

#include "core/file_kinds.h"
#include "foundation/failure_reason.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "measuring/live_recording_saving.h"
#include "measuring/recorded_frame_period.h"
#include "recording/live_recording_cumulative_results.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/util.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/measurement_writer_blocks.h"
#include "tesmar_files/recording_notes_file.h"
#include "tesmar_files/section_file.h"
#include "tesmar_files/tesmar_chunk_decoding.h"
#include "tesmar_files/tesmar_container_format.h"
#include "tesmar_files/tesmar_file_io.h"
#include "tesmar_files/tesmar_header_decoding.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_files/tesmar_measurement_flatbuffer_deserializer.h"

namespace quantorium {

namespace zb = zelvo_buffers;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::size_t kUuidLength = 36;
constexpr const char* kRepairedSuffix = "_salvaged";
constexpr const char* kAssembledSuffix = "_salvaged.tesmar";
constexpr const char* kSetAsideSuffix = "_left";
constexpr std::string_view kTemporaryRecordingEnd = "_unsynced.tesmar";

bool isUuid(std::string_view text) {
  if (text.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

fs::path withSuffix(const fs::path& path, const std::string& suffix) { return fs::path(path.native() + suffix); }

const Bytes& separator() {
  static const Bytes bytes(zb::zelvoBufferSeparator().begin(), zb::zelvoBufferSeparator().end());
  return bytes;
}

std::optional<Bytes> readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What one device's section gave.
struct Repaired {
  fs::path file;
  std::int64_t frames = 0;
  std::int64_t firstUs = 0;
  std::int64_t lastUs = 0;
  // Finished by its recording (its header part written) and every chunk whole: nothing after
  // lastUs was lost.
  bool whole = false;
  std::string device;
  int leftOutChunks = 0;  // ended by a separator but refused by the reader
};

// The chunk's frames as the reader gives them, or why it would refuse them. A frame time the
// clock cannot hold is no time of this recording (the archive files it by its first frame).
Result<std::string, std::vector<TesmarFrame>> readableFrames(std::span<const std::uint8_t> chunk) {
  auto frames = decodeChunk(chunk);
  if (frames.isFailure()) return Failure(frames.failure().value_or(ChunkDecodeFailure{}).message);
  for (const auto& frame : frames.value()) {
    const auto us = frame.dateTime().microsecondsSinceEpoch();
    if (!fitsSystemTime(us)) return Failure("a frame time of " + std::to_string(us) + " µs lies beyond the range of a date-time");
  }
  return Success(std::move(frames).value());
}

// The section's sensor header: the header part of a finished section, else the provisional one.
Result<std::string, TesmarMeasurementSensorHeader> sensorHeaderOf(const fs::path& section, std::ifstream& in,
                                                                  std::uint64_t headerPart, std::int64_t length) {
  std::optional<Bytes> bytes;
  if (headerPart != 0) {
    Bytes part(static_cast<std::size_t>(length - static_cast<std::int64_t>(headerPart)));
    in.clear();
    in.seekg(static_cast<std::streamoff>(headerPart));
    in.read(reinterpret_cast<char*>(part.data()), static_cast<std::streamsize>(part.size()));
    const auto end = zb::findBufferSeparator(part);
    if (in && end) bytes = Bytes(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(*end));
  } else {
    bytes = readWhole(tesmar_format::sectionSideFilePathFor(section));
  }
  if (!bytes) return Failure("the sensor header of " + section.string() + " is missing");
  const auto table = zb::TesmarSensorHeader::fromBytes(std::span<const std::uint8_t>(*bytes));
  if (table.isFailure()) return Failure("the sensor header of " + section.string() + " does not read");
  return TesmarHeaderDecoding::sensorHeaderFrom(table.value());
}

// Copies every whole, valid chunk of the section into a finished section at `repaired`, with a
// sensor header that counts the frames copied and their chunk index. The header's period is the
// one the frames came at: the provisional header holds the rate the device reported, which the
// recording corrects only when it stops.
Result<std::string, Repaired> repairSection(const fs::path& section, const fs::path& repaired) {
  std::ifstream in(section, std::ios::binary);
  if (!in) return Failure("Cannot open " + section.string());
  in.seekg(0, std::ios::end);
  const std::int64_t length = in.tellg();
  in.seekg(0);
  if (tesmar_format::kSectionHeader.read(in).isFailure()) return Failure(section.string() + " does not begin with the section header");
  std::array<std::uint8_t, 8> offsetBytes{};
  in.read(reinterpret_cast<char*>(offsetBytes.data()), offsetBytes.size());
  if (!in) return Failure(section.string() + " ends before its chunks");
  const std::int64_t chunkStart = tesmar_format::kHeaderLength + tesmar_format::kSectionHeaderPartOffsetLength;
  const auto headerPart = tesmar_format::readUint64BigEndian(offsetBytes);
  if (headerPart != 0 && (headerPart > static_cast<std::uint64_t>(length) || static_cast<std::int64_t>(headerPart) < chunkStart)) {
    return Failure(section.string() + " has its header part at " + std::to_string(headerPart) + " of " + std::to_string(length) + " bytes");
  }
  auto header = sensorHeaderOf(section, in, headerPart, length);
  if (header.isFailure()) return Failure(header.failure().value_or("no sensor header"));
  const std::int64_t chunkEnd = headerPart != 0 ? static_cast<std::int64_t>(headerPart) : length;

  WriteTmpFile out(repaired, tesmar_format::kSectionHeader);
  if (auto opened = out.openWrite({}); opened.isFailure()) return Failure(opened.failure().value_or("open"));
  Repaired result{repaired};
  RecordedFramePeriod timing;
  std::vector<zb::MeasurementChunkIndexObjectBuilder> indices;
  std::int64_t byteOffset = 0;
  Bytes pending;
  std::vector<char> block(tesmar_format::kCopyBlockLength);
  bool brokenChunk = false;
  in.clear();
  in.seekg(chunkStart);
  // Each chunk ends at a separator; bytes behind the last separator are a chunk the crash cut off.
  for (std::int64_t at = chunkStart; at < chunkEnd;) {
    const auto count = std::min<std::int64_t>(chunkEnd - at, static_cast<std::int64_t>(block.size()));
    in.read(block.data(), count);
    if (in.gcount() != count) {
      brokenChunk = true;
      break;
    }
    at += count;
    const std::size_t searchFrom = pending.size() >= separator().size() ? pending.size() - separator().size() + 1 : 0;
    pending.insert(pending.end(), block.begin(), block.begin() + count);
    std::size_t consumed = 0;
    for (auto found = zb::findBufferSeparator(pending, searchFrom); found; found = zb::findBufferSeparator(pending, consumed)) {
      const std::span<const std::uint8_t> chunk(pending.data() + consumed, *found - consumed);
      consumed = *found + separator().size();
      const auto frames = readableFrames(chunk);
      if (frames.isFailure()) {
        // A torn or corrupted write: the chunks around it are kept.
        ++result.leftOutChunks;
        measurementIoLog()->warning("Salvage: chunk " + std::to_string(indices.size() + result.leftOutChunks) + " of " +
                                    section.string() + " is left out: " + frames.failure().value_or("it does not read"));
        continue;
      }
      if (frames.value().empty()) continue;
      for (const auto& step : {out.add(chunk), out.add(separator())}) {
        if (step.isFailure()) return Failure(step.failure().value_or("write"));
      }
      const auto first = result.frames;
      result.frames += static_cast<std::int64_t>(frames.value().size());
      for (const auto& frame : frames.value()) timing.add(frame.frameNumber(), frame.dateTime().microsecondsSinceEpoch());
      const auto firstUs = frames.value().front().dateTime().microsecondsSinceEpoch();
      const auto lastUs = frames.value().back().dateTime().microsecondsSinceEpoch();
      result.firstUs = first == 0 ? firstUs : std::min(result.firstUs, firstUs);
      result.lastUs = std::max(first == 0 ? lastUs : result.lastUs, lastUs);
      indices.push_back({.firstFrame = first,
                         .lastFrame = result.frames - 1,
                         .byteOffsetStart = byteOffset,
                         .byteOffsetEnd = byteOffset + static_cast<std::int64_t>(chunk.size())});
      byteOffset += static_cast<std::int64_t>(chunk.size()) + tesmar_format::kSeparatorLength;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
  }
  if (result.frames == 0) {
    out.dispose();
    return Failure(section.string() + " holds no whole chunk");
  }
  result.whole = headerPart != 0 && !brokenChunk && pending.empty();
  const auto& h = header.value();
  result.device = h.offlineInformation().name();
  const TesmarMeasurementSensorHeader counted(h.offlineInformation(), h.zeroMatrix(),
                                              timing.correcting(h.samplePeriod()).value_or(h.samplePeriod()), result.frames,
                                              h.cumulativeResult());
  const Bytes sensorHeader = measurement_blocks::createTesmarSensorHeader(counted).toBytes();
  const Bytes chunkIndex = zb::MeasurementChunkIndicesHeaderObjectBuilder{.measurementChunkIndices = indices}.toBytes();
  if (auto done = out.done({sensorHeader, separator(), chunkIndex, separator()}); done.isFailure()) {
    out.dispose();
    return Failure(done.failure().value_or("finish"));
  }
  return Success(std::move(result));
}

struct RepairedRecording {
  std::vector<Repaired> sections;
  std::vector<LeftOutChunks> leftOut;
  std::vector<TesmarNote> notes;
  bool cutOff = false;  // a section lost frames at its end, or gave none
};

Result<std::string, RepairedRecording> repairRecording(const LeftRecording& recording) {
  RepairedRecording repaired;
  for (const auto& section : recording.sections) {
    auto one = repairSection(section, withSuffix(section, kRepairedSuffix));
    if (one.isFailure()) {
      // A device whose section gives nothing does not cost the others theirs.
      measurementIoLog()->warning("Salvage: " + failureReason(one, "a section could not be repaired"));
      repaired.cutOff = true;
      continue;
    }
    if (!one.value().whole) repaired.cutOff = true;
    if (one.value().leftOutChunks > 0) repaired.leftOut.push_back({one.value().device, one.value().leftOutChunks});
    repaired.sections.push_back(std::move(one).value());
  }
  if (repaired.sections.empty()) return Failure("No section of " + recording.target.string() + " holds a whole chunk");
  if (const auto notes = recording.notes ? readWhole(*recording.notes) : std::nullopt) {
    for (const auto& note : TmpNoteFile::parse(*notes)) repaired.notes.push_back({note.timeInMs, note.note});
  }
  return Success(std::move(repaired));
}

// Everything the recording left, once its frames are in the archive. Its temporary target goes
// only when it is the empty placeholder the recording started with.
void removeLeftFiles(const LeftRecording& recording) {
  for (const auto& section : recording.sections) {
    tryDelete(section);
    tryDelete(tesmar_format::sectionSideFilePathFor(section));
    tryDelete(withSuffix(section, kRepairedSuffix));
  }
  if (recording.notes) tryDelete(*recording.notes);
}

bool sameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  std::vector<char> x(tesmar_format::kCopyBlockLength), y(tesmar_format::kCopyBlockLength);
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
  return true;
}

// A finished recording: into the archive under a free name, unless a save that was cut off after
// its copy had its name already put an identical one there.
Result<std::string, fs::path> archiveFinished(const fs::path& file, const fs::path& target) {
  for (int n = 1; n <= kMaxSavedNameSuffix + 1; ++n) {
    const auto candidate = n == 1 ? target : target.parent_path() / (target.stem().string() + "_" + std::to_string(n) + target.extension().string());
    std::error_code ec;
    if (!fs::exists(candidate, ec)) break;
    if (sameBytes(file, candidate)) {
      tryDelete(file);
      return Success(candidate);
    }
  }
  auto saved = copyToFreeName(file, target);
  if (saved.isSuccess()) tryDelete(file);
  return saved;
}

void removeRepaired(const RepairedRecording& repaired, const fs::path& assembled) {
  for (const auto& section : repaired.sections) tryDelete(section.file);
  tryDelete(assembled);
}

// Frames read back at a time: a window of every device, not the whole recording, in memory.
constexpr std::int64_t kReadBackFrames = 4096;

// Whether the reader takes the file whole: its headers and every frame of every device.
QCoro::Task<Result<std::string>> readsBack(fs::path file) {
  auto reader = TesmarMeasurementFlatbufferDeserializer::create(file, 0);
  const auto information = co_await reader->rawInfo();
  if (information.isFailure()) co_return Failure("its headers do not read (" + information.toString() + ")");
  std::int64_t frames = 0;
  for (const auto& [device, last] : information.value().deviceToLastFrameNumber) frames = std::max(frames, last + 1);
  for (std::int64_t from = 0; from < frames; from += kReadBackFrames) {
    const auto read = co_await reader->partialMeasurementByFrameNumber(from, std::min(from + kReadBackFrames, frames));
    if (read.isFailure()) co_return Failure("its frames from " + std::to_string(from) + " on do not read (" + read.toString() + ")");
  }
  co_return Success<>::empty();
}

}  // namespace

std::vector<LeftRecording> findLeftRecordings(const fs::path& folder) {
  std::map<fs::path, std::vector<fs::path>> byTarget;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    const auto cut = name.size() > kUuidLength + 1 ? name.size() - kUuidLength - 1 : std::string::npos;
    if (cut == std::string::npos || name[cut] != '_' || !isUuid(std::string_view(name).substr(cut + 1))) continue;
    if (!entry.is_regular_file(ec)) continue;
    const auto target = folder / name.substr(0, cut);
    // A calibration run's capture is no measurement: it stays for the calibration to offer.
    if (TesmarKind::isCalibrationCapture(target)) continue;
    byTarget[target].push_back(entry.path());
  }
  std::vector<LeftRecording> recordings;
  for (auto& [target, sections] : byTarget) {
    std::sort(sections.begin(), sections.end());
    recordings.push_back({target, std::move(sections)});
  }
  return recordings;
}

std::vector<LeftRecording> takeLeftRecordings(const fs::path& folder) {
  auto recordings = findLeftRecordings(folder);
  for (auto& recording : recordings) {
    const auto notes = tesmar_format::notesPathFor(recording.target);
    const auto setAside = withSuffix(notes, kSetAsideSuffix);
    std::error_code ec;
    if (fs::exists(notes, ec)) fs::rename(notes, setAside, ec);
    if (fs::exists(setAside, ec)) recording.notes = setAside;
    if (fs::is_regular_file(recording.target, ec) && fs::file_size(recording.target, ec) == 0 && !ec) tryDelete(recording.target);
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    const bool finished = name.ends_with(kTemporaryRecordingEnd);
    const bool setAside = name.ends_with(std::string(kTemporaryRecordingEnd) + kSetAsideSuffix);
    if ((!finished && !setAside) || !entry.is_regular_file(ec)) continue;
    // The placeholder a recording starts with holds nothing.
    if (entry.file_size(ec) == 0) {
      if (!ec) tryDelete(entry.path());
      continue;
    }
    // A finished file that still has sections beside it is the placeholder of their recording.
    if (std::any_of(recordings.begin(), recordings.end(), [&](const auto& r) { return r.target == entry.path(); })) continue;
    auto file = entry.path();
    if (finished) {
      const auto aside = withSuffix(file, kSetAsideSuffix);
      fs::rename(file, aside, ec);
      if (ec) continue;
      file = aside;
    }
    recordings.push_back({file, {}, std::nullopt});
  }
  return recordings;
}

QCoro::Task<Result<std::string, SalvagedRecording>> salvageLeftRecording(LeftRecording recording, FileStorageRepository storage,
                                                                        std::chrono::microseconds deviceClockAhead) {
  const std::int64_t aheadUs = deviceClockAhead.count();
  if (recording.sections.empty()) {
    // Finished by its recording: whole, whatever became of its save.
    const auto information = co_await TesmarIoMagician::createNoCache()->rawInfo(recording.target);
    std::optional<DateTime> start, end;
    if (information.isSuccess() && information.value().mainHeader.startTime().microsecondsSinceEpoch() > 0) {
      start = DateTime::utc(information.value().mainHeader.startTime().microsecondsSinceEpoch() - aheadUs);
      end = DateTime::utc(information.value().mainHeader.endTime().microsecondsSinceEpoch() - aheadUs);
    }
    auto archived = co_await runInWorker("recording salvage", [file = recording.target, storage, start](const CancellationToken&) {
      std::error_code ec;
      const auto written = fs::last_write_time(file, ec);
      const SystemTime time = start ? start->toSystemTime()
                                    : std::chrono::time_point_cast<SystemTime::duration>(std::chrono::file_clock::to_sys(written));
      return archiveFinished(file, TesmarKind::savedFromStreamUnsynced(time).path(storage));
    });
    if (archived.isFailure()) co_return Failure(failureReason(archived, "the recording could not be archived"));
    co_return Success(SalvagedRecording{archived.value(), start, end, false, true});
  }
  auto repaired = co_await runInWorker("recording salvage", [recording](const CancellationToken&) { return repairRecording(recording); });
  if (repaired.isFailure()) co_return Failure(failureReason(repaired, "the recording could not be repaired"));
  const auto& sections = repaired.value().sections;

  std::int64_t firstUs = sections.front().firstUs, lastUs = sections.front().lastUs;
  std::vector<fs::path> files;
  for (const auto& section : sections) {
    firstUs = std::min(firstUs, section.firstUs);
    lastUs = std::max(lastUs, section.lastUs);
    files.push_back(section.file);
  }
  const auto start = DateTime::utc(firstUs);
  auto stem = recording.target.stem().string();
  if (const auto at = stem.rfind("_unsynced"); at != std::string::npos && at + 9 == stem.size()) stem.resize(at);
  auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
      stem, std::vector<TesmarDeviceInput>{},
      PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader::atRecordingStop(start, DateTime::utc(lastUs))),
      TesmarMeasurementAnalysisInfo{}, Transformation{}, TesmarMetadata{}, Stream<TesmarNote>());
  const auto assembled = withSuffix(recording.target, kAssembledSuffix);
  const auto written =
      co_await MeasurementFlatbufferSerializer::create()->assembleSections(assembled, input, files, repaired.value().notes);
  if (written.isFailure()) {
    co_await runInWorker("recording salvage", [repaired = repaired.value(), assembled](const CancellationToken&) {
      removeRepaired(repaired, assembled);
      return true;
    });
    co_return Failure("Cannot assemble " + assembled.string() + ": " + 
        failureReason(written, "the assembled file could not be written"));
  }
  // With its totals, as a recording saved at its stop has them: opening it later writes nothing.
  // Without them it is still kept; the chart then completes it.
  if (const auto completed = co_await ensureTesmarCumulativeResults(MeasurementFileTurns::create(), assembled); completed.isFailure()) {
    measurementIoLog()->warning("Salvage: the cumulative results of " + assembled.string() + " could not be computed");
  }
  const auto shownStart = DateTime::utc(firstUs - aheadUs);
  const auto target = TesmarKind::savedFromStreamUnsynced(shownStart.toSystemTime()).path(storage);
  const bool cutOff = repaired.value().cutOff;
  auto saved = co_await runInWorker("recording salvage", [repaired = repaired.value(), assembled, target](const CancellationToken&) {
    auto saved = copyToFreeName(assembled, target);
    removeRepaired(repaired, assembled);
    return saved;
  });
  if (saved.isFailure()) co_return Failure(failureReason(saved, "the recording could not be archived"));
  // The left files are the only other copy of these frames: they go once the archived one reads.
  const auto readBack = co_await readsBack(saved.value());
  co_await runInWorker("recording salvage", [recording, file = saved.value(), kept = readBack.isSuccess()](const CancellationToken&) {
    if (kept) {
      removeLeftFiles(recording);
    } else {
      tryDelete(file);
    }
    return true;
  });
  if (readBack.isFailure()) {
    co_return Failure("The archived copy " + saved.value().string() + " was removed, as " +
                      failureReason(readBack, "it does not read"));
  }
  co_return Success(SalvagedRecording{saved.value(), shownStart, DateTime::utc(lastUs - aheadUs), cutOff, false,
                                      repaired.value().leftOut});
}

}  // namespace quantorium
