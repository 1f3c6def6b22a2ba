#include "measuring/live_recording_salvage.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/file_kinds.h"
#include "foundation/failure_reason.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "measuring/live_recording_saving.h"
#include "measuring/recorded_frame_period.h"
#include "recording/live_recording_cumulative_results.h"
#include "recording/tesmar_metadata_rewrite.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/flatbuffers/tesmar_measurement_chunk_generated.h"
#include "schemas/util.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/measurement_writer_blocks.h"
#include "tesmar_files/recording_notes_file.h"
#include "tesmar_files/section_file.h"
#include "tesmar_files/tesmar_chunk_decoding.h"
#include "tesmar_files/tesmar_container_format.h"
#include "tesmar_files/tesmar_file_io.h"
#include "tesmar_files/tesmar_file_transformer.h"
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

constexpr std::string_view kIdentificationEnd = "_identification";

// The recording's identification, renamed with its recording; none when it kept none.
std::optional<fs::path> setAsideIdentification(const fs::path& target) {
  const auto kept = fs::path(target.native() + std::string(kIdentificationEnd));
  const auto aside = withSuffix(kept, kSetAsideSuffix);
  std::error_code ec;
  if (fs::exists(kept, ec)) fs::rename(kept, aside, ec);
  if (fs::exists(aside, ec)) return aside;
  return std::nullopt;
}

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
  std::optional<std::int64_t> keptBeforeLeftOutUs;  // the last frame kept before the first chunk left out
  double periodUs = 0;  // between its frames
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

// A section's chunks one at a time, as the reader takes them: each ends at a separator; bytes
// behind the last separator are a chunk the program's end cut off. Blocks: workers only.
class SectionChunks {
 public:
  static Result<std::string, std::shared_ptr<SectionChunks>> open(const fs::path& section) {
    auto chunks = std::shared_ptr<SectionChunks>(new SectionChunks(section));
    auto& in = chunks->_in;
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
    chunks->_header = std::move(header).value();
    chunks->_finished = headerPart != 0;
    chunks->_at = chunkStart;
    chunks->_end = headerPart != 0 ? static_cast<std::int64_t>(headerPart) : length;
    in.clear();
    in.seekg(chunkStart);
    return Success(std::move(chunks));
  }

  const TesmarMeasurementSensorHeader& header() const { return *_header; }

  // The next whole chunk's bytes (valid until the next call) and its frames as the reader gives
  // them, or why it would refuse them; none once every whole chunk was given.
  struct Chunk {
    std::span<const std::uint8_t> bytes;
    Result<std::string, std::vector<TesmarFrame>> frames;
  };
  std::optional<Chunk> next() {
    _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(_consumed));
    _consumed = 0;
    std::size_t searchFrom = 0;
    for (;;) {
      if (const auto found = zb::findBufferSeparator(_pending, searchFrom)) {
        const std::span<const std::uint8_t> chunk(_pending.data(), *found);
        _consumed = *found + separator().size();
        return Chunk{chunk, readableFrames(chunk)};
      }
      if (_at >= _end) return std::nullopt;
      searchFrom = _pending.size() >= separator().size() ? _pending.size() - separator().size() + 1 : 0;
      const auto count = std::min<std::int64_t>(_end - _at, static_cast<std::int64_t>(_block.size()));
      _in.read(_block.data(), count);
      if (_in.gcount() != count) {
        _brokenRead = true;
        return std::nullopt;
      }
      _at += count;
      _pending.insert(_pending.end(), _block.begin(), _block.begin() + count);
    }
  }

  // Finished by its recording (its header part written), read to its end, and nothing behind its
  // last separator: no frame after its last whole chunk was lost.
  bool whole() const { return _finished && !_brokenRead && _at >= _end && _pending.size() == _consumed; }

 private:
  explicit SectionChunks(const fs::path& section) : _in(section, std::ios::binary), _block(tesmar_format::kCopyBlockLength) {}

  std::ifstream _in;
  std::optional<TesmarMeasurementSensorHeader> _header;
  bool _finished = false;
  bool _brokenRead = false;
  std::int64_t _at = 0, _end = 0;
  Bytes _pending;
  std::size_t _consumed = 0;
  std::vector<char> _block;
};

// The chunk's frames numbered from `first` by their place, as the recording numbers them.
Bytes renumberedChunk(const std::vector<TesmarFrame>& frames, std::int64_t first) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<zb::raw::TesmarFrame>> tables;
  tables.reserve(frames.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const auto& raw = frames[k].rawData();
    const auto data = builder.CreateVector(reinterpret_cast<const std::uint16_t*>(raw.data()), raw.size());
    const auto start = builder.StartTable();
    builder.AddElement<std::int64_t>(zb::raw::TesmarFrame::VT_TIMESTAMP, frames[k].dateTime().microsecondsSinceEpoch());
    builder.AddElement<std::int64_t>(zb::raw::TesmarFrame::VT_NUMBER, first + static_cast<std::int64_t>(k));
    builder.AddOffset(zb::raw::TesmarFrame::VT_DATA, data);
    tables.push_back(flatbuffers::Offset<zb::raw::TesmarFrame>(builder.EndTable(start)));
  }
  builder.Finish(zb::raw::CreateTesmarMeasurementChunk(builder, builder.CreateVector(tables)));
  return Bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

// Copies every whole, valid chunk of the section into finished sections beside it, each with a
// sensor header that counts its frames and its chunk index. A chunk left out after kept frames
// ends a run: the frames after it go into a section of their own, so that in each one a frame's
// place, its number and its time agree (a reader by place would otherwise put every later frame
// the left-out chunk's length early). Frames are numbered by their place in their run. The
// header's period is the one the frames came at: the provisional header holds the rate the
// device reported, which the recording corrects only when it stops.
Result<std::string, std::vector<Repaired>> repairSection(const fs::path& section) {
  auto opened = SectionChunks::open(section);
  if (opened.isFailure()) return Failure(opened.failure().value_or("Cannot open " + section.string()));
  auto& chunks = *opened.value();
  struct Run {
    std::unique_ptr<WriteTmpFile> out;
    Repaired kept;
    std::vector<zb::MeasurementChunkIndexObjectBuilder> indices;
    std::int64_t byteOffset = 0;
  };
  std::vector<Run> runs;
  RecordedFramePeriod timing;
  int leftOutChunks = 0;
  std::optional<std::int64_t> keptBeforeLeftOutUs;
  bool newRun = true;
  const auto disposeAll = [&runs] {
    for (auto& run : runs) run.out->dispose();
  };
  while (auto chunk = chunks.next()) {
    const auto& frames = chunk->frames;
    if (frames.isFailure()) {
      // A torn or corrupted write: the chunks around it are kept.
      if (leftOutChunks++ == 0 && !runs.empty()) keptBeforeLeftOutUs = runs.back().kept.lastUs;
      newRun = true;
      measurementIoLog()->warning("Salvage: a chunk of " + section.string() + " is left out: " + frames.failure().value_or("it does not read"));
      continue;
    }
    if (frames.value().empty()) continue;
    if (newRun) {
      const auto file = withSuffix(section, kRepairedSuffix + (runs.empty() ? std::string() : "_" + std::to_string(runs.size())));
      runs.push_back({std::make_unique<WriteTmpFile>(file, tesmar_format::kSectionHeader), Repaired{file}, {}, 0});
      if (auto created = runs.back().out->openWrite({}); created.isFailure()) {
        disposeAll();
        return Failure(created.failure().value_or("open"));
      }
      newRun = false;
    }
    auto& run = runs.back();
    auto& result = run.kept;
    const auto first = result.frames;
    const auto& list = frames.value();
    bool byPlace = true;
    for (std::size_t k = 0; k < list.size() && byPlace; ++k) byPlace = list[k].frameNumber() == first + static_cast<std::int64_t>(k);
    const auto renumbered = byPlace ? Bytes() : renumberedChunk(list, first);
    const std::span<const std::uint8_t> bytes = byPlace ? chunk->bytes : std::span<const std::uint8_t>(renumbered);
    for (const auto& step : {run.out->add(bytes), run.out->add(separator())}) {
      if (step.isFailure()) {
        disposeAll();
        return Failure(step.failure().value_or("write"));
      }
    }
    result.frames += static_cast<std::int64_t>(list.size());
    // The period from the numbers as the recording gave them: a left-out chunk does not move it.
    for (const auto& frame : list) timing.add(frame.frameNumber(), frame.dateTime().microsecondsSinceEpoch());
    const auto firstUs = list.front().dateTime().microsecondsSinceEpoch();
    const auto lastUs = list.back().dateTime().microsecondsSinceEpoch();
    result.firstUs = first == 0 ? firstUs : std::min(result.firstUs, firstUs);
    result.lastUs = std::max(first == 0 ? lastUs : result.lastUs, lastUs);
    run.indices.push_back({.firstFrame = first,
                           .lastFrame = result.frames - 1,
                           .byteOffsetStart = run.byteOffset,
                           .byteOffsetEnd = run.byteOffset + static_cast<std::int64_t>(bytes.size())});
    run.byteOffset += static_cast<std::int64_t>(bytes.size()) + tesmar_format::kSeparatorLength;
  }
  if (runs.empty()) return Failure(section.string() + " holds no whole chunk");
  const auto& h = chunks.header();
  const auto period = timing.correcting(h.samplePeriod()).value_or(h.samplePeriod());
  std::vector<Repaired> kept;
  for (auto& run : runs) {
    auto& result = run.kept;
    result.device = h.offlineInformation().name();
    result.periodUs = static_cast<double>(period.count());
    result.leftOutChunks = leftOutChunks;
    result.keptBeforeLeftOutUs = keptBeforeLeftOutUs;
    const TesmarMeasurementSensorHeader counted(h.offlineInformation(), h.zeroMatrix(), period, result.frames, h.cumulativeResult());
    const Bytes sensorHeader = measurement_blocks::createTesmarSensorHeader(counted).toBytes();
    const Bytes chunkIndex = zb::MeasurementChunkIndicesHeaderObjectBuilder{.measurementChunkIndices = run.indices}.toBytes();
    if (auto done = run.out->done({sensorHeader, separator(), chunkIndex, separator()}); done.isFailure()) {
      disposeAll();
      return Failure(done.failure().value_or("finish"));
    }
    kept.push_back(std::move(result));
  }
  // Only the last run can have lost frames at its end.
  kept.back().whole = chunks.whole();
  return Success(std::move(kept));
}

struct RepairedRecording {
  std::vector<Repaired> sections;
  // The frames of a device after a chunk left out, each run a recording of its own.
  std::vector<Repaired> continued;
  std::vector<LeftOutChunks> leftOut;
  std::vector<TesmarNote> notes;
  std::optional<MeasurementIdentification> identification;
  bool cutOff = false;  // a section lost frames at its end, or gave none
};

// What the user typed, as kept beside the recording; none when nothing was, or it does not read.
std::optional<MeasurementIdentification> identificationOf(const LeftRecording& recording) {
  if (!recording.identification) return std::nullopt;
  const auto bytes = readWhole(*recording.identification);
  if (!bytes) return std::nullopt;
  const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  auto identification = MeasurementIdentification::fromJson(json);
  if (identification.isFailure()) {
    measurementIoLog()->warning("Salvage: the identification beside " + recording.target.string() + " does not read");
    return std::nullopt;
  }
  return std::move(identification).value();
}

Result<std::string, RepairedRecording> repairRecording(const LeftRecording& recording) {
  RepairedRecording repaired;
  for (const auto& section : recording.sections) {
    auto one = repairSection(section);
    if (one.isFailure()) {
      // A device whose section gives nothing does not cost the others theirs.
      measurementIoLog()->warning("Salvage: " + failureReason(one, "a section could not be repaired"));
      repaired.cutOff = true;
      continue;
    }
    auto runs = std::move(one).value();
    if (!runs.back().whole) repaired.cutOff = true;
    if (runs.front().leftOutChunks > 0) {
      const auto after = runs.front().keptBeforeLeftOutUs;
      repaired.leftOut.push_back(
          {runs.front().device, runs.front().leftOutChunks, after ? std::optional(DateTime::utc(*after)) : std::nullopt});
    }
    repaired.sections.push_back(std::move(runs.front()));
    for (std::size_t r = 1; r < runs.size(); ++r) repaired.continued.push_back(std::move(runs[r]));
  }
  if (repaired.sections.empty()) return Failure("No section of " + recording.target.string() + " holds a whole chunk");
  if (const auto notes = recording.notes ? readWhole(*recording.notes) : std::nullopt) {
    for (const auto& note : TmpNoteFile::parse(*notes)) repaired.notes.push_back({note.timeInMs, note.note});
  }
  repaired.identification = identificationOf(recording);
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
  if (recording.identification) tryDelete(*recording.identification);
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
  for (const auto& run : repaired.continued) tryDelete(run.file);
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

// Each device's period learnt from its frames, where it differs from the one its header gives
// (by its place in the file): a recording whose program ended before its stop wrote the periods
// holds the ones its devices declared.
QCoro::Task<std::map<std::size_t, std::chrono::microseconds>> periodsToCorrect(fs::path file) {
  std::map<std::size_t, std::chrono::microseconds> corrections;
  auto reader = TesmarMeasurementFlatbufferDeserializer::create(file, 0);
  const auto information = co_await reader->rawInfo();
  if (information.isFailure()) co_return corrections;
  std::vector<RecordedFramePeriod> timing(information.value().deviceToLastFrameNumber.size());
  std::vector<std::chrono::microseconds> written;
  std::int64_t frames = 0;
  for (const auto& [header, last] : information.value().deviceToLastFrameNumber) {
    written.push_back(header.samplePeriod());
    frames = std::max(frames, last + 1);
  }
  for (std::int64_t from = 0; from < frames; from += kReadBackFrames) {
    const auto read = co_await reader->partialMeasurementByFrameNumber(from, std::min(from + kReadBackFrames, frames));
    if (read.isFailure()) co_return std::map<std::size_t, std::chrono::microseconds>{};
    std::size_t d = 0;
    for (const auto& [header, deviceFrames] : read.value().sensorData()) {
      if (d >= timing.size()) break;
      for (const auto& frame : deviceFrames) timing[d].add(frame.frameNumber(), frame.dateTime().microsecondsSinceEpoch());
      ++d;
    }
  }
  for (std::size_t d = 0; d < timing.size(); ++d) {
    if (const auto period = timing[d].correcting(written[d])) corrections[d] = *period;
  }
  co_return corrections;
}

// The periods into the archived file, rewritten at its own path; then its totals.
QCoro::Task<> completeFinished(fs::path file) {
  const auto turns = MeasurementFileTurns::create();
  if (const auto periods = co_await periodsToCorrect(file); !periods.empty()) {
    const auto rewritten = co_await TesmarFileTransformer::transform(
        turns, file, file, [periods](TesmarMeasurement batch, bool) -> QCoro::Task<TesmarMeasurement> {
          TesmarMeasurement::SensorData data;
          std::size_t index = 0;
          for (const auto& [header, frames] : batch.sensorData()) {
            const auto period = periods.find(index++);
            data.emplace_back(TesmarMeasurementSensorHeader(header.offlineInformation(), header.zeroMatrix(),
                                                            period == periods.end() ? header.samplePeriod() : period->second,
                                                            header.frameCount(), header.cumulativeResult()),
                              frames);
          }
          co_return batch.withSensorData(std::move(data));
        });
    if (rewritten.isFailure()) measurementIoLog()->warning("Salvage: the frame periods of " + file.string() + " could not be written");
  }
  if ((co_await ensureTesmarCumulativeResults(turns, file)).isFailure()) {
    measurementIoLog()->warning("Salvage: the cumulative results of " + file.string() + " could not be computed");
  }
}

}  // namespace

fs::path identificationPathFor(const fs::path& target) { return fs::path(target.native() + std::string(kIdentificationEnd)); }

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
    recording.identification = setAsideIdentification(recording.target);
    if (fs::is_regular_file(recording.target, ec)) {
      const auto size = fs::file_size(recording.target, ec);
      // A recording starts with an empty placeholder; one that holds a container was finished,
      // and these sections are of a rewrite of it.
      if (!ec && size == 0) tryDelete(recording.target);
      if (!ec && size > 0) recording.rewriteOf = recording.target;
    }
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
    // A placeholder that still has sections beside it belongs to their recording.
    if (std::any_of(recordings.begin(), recordings.end(), [&](const auto& r) { return r.target == entry.path() && !r.rewriteOf; })) {
      continue;
    }
    auto file = entry.path();
    const auto identification = setAsideIdentification(finished ? file : fs::path(file.native().substr(0, file.native().size() - 5)));
    if (finished) {
      const auto aside = withSuffix(file, kSetAsideSuffix);
      fs::rename(file, aside, ec);
      if (ec) continue;
      for (auto& recording : recordings) {
        if (recording.rewriteOf == file) recording.rewriteOf = aside;
      }
      file = aside;
    }
    recordings.push_back({file, {}, std::nullopt, std::nullopt, identification});
  }
  // The identification of a recording that was saved or discarded is no longer needed.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    if (!name.ends_with(kIdentificationEnd)) continue;
    const auto target = folder / name.substr(0, name.size() - std::string_view(kIdentificationEnd).size());
    if (!fs::exists(target, ec) && !fs::exists(withSuffix(target, kSetAsideSuffix), ec)) tryDelete(entry.path());
  }
  return recordings;
}

std::vector<LeftRecording> findLeftArchiveWrites(const fs::path& archive) {
  std::vector<LeftRecording> left;
  std::vector<fs::path> folders{archive};
  std::error_code ec;
  for (auto entry = fs::recursive_directory_iterator(archive, fs::directory_options::skip_permission_denied, ec);
       !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
    if (entry->is_directory(ec)) folders.push_back(entry->path());
  }
  for (const auto& folder : folders) {
    for (auto& recording : findLeftRecordings(folder)) {
      const auto notes = tesmar_format::notesPathFor(recording.target);
      if (fs::exists(notes, ec)) recording.notes = notes;
      // The rewrite of a file goes to the file itself or to a temporary name beside it.
      auto rewritten = recording.target;
      for (const std::string suffix : {".cumulative.tmp", ".without_cumulative.tmp", ".sync.tmp"}) {
        const auto name = recording.target.filename().string();
        if (name.ends_with(suffix)) rewritten = recording.target.parent_path() / name.substr(0, name.size() - suffix.size());
      }
      if (fs::is_regular_file(rewritten, ec) && fs::file_size(rewritten, ec) > 0 && !ec) recording.rewriteOf = rewritten;
      left.push_back(std::move(recording));
    }
  }
  return left;
}

namespace {

bool sameFrame(const TesmarFrame& a, const TesmarFrame& b) {
  return a.frameNumber() == b.frameNumber() && a.dateTime().microsecondsSinceEpoch() == b.dateTime().microsecondsSinceEpoch() &&
         std::ranges::equal(a.rawData(), b.rawData());
}

// Whether every frame of each section is the frame at its place in the file, of the device the
// section's header names. A chunk that does not read cannot be compared: the sections are not
// known to be held.
QCoro::Task<Result<std::string, bool>> sectionsHeldIn(std::vector<fs::path> sections, fs::path file) {
  auto reader = TesmarMeasurementFlatbufferDeserializer::create(file, 0);
  const auto information = co_await reader->rawInfo();
  if (information.isFailure()) co_return Success(false);
  std::vector<TesmarOfflineDeviceInformation> devices;
  for (const auto& [header, last] : information.value().deviceToLastFrameNumber) devices.push_back(header.offlineInformation());
  std::vector<bool> taken(devices.size(), false);
  using Next = std::optional<Result<std::string, std::vector<TesmarFrame>>>;
  for (const auto& section : sections) {
    auto opened = co_await runInWorker("recording salvage", [section](const CancellationToken&) { return SectionChunks::open(section); });
    if (opened.isFailure()) co_return Success(false);
    const auto chunks = opened.value();
    std::optional<std::size_t> device;
    for (std::size_t d = 0; d < devices.size() && !device; ++d) {
      if (!taken[d] && devices[d] == chunks->header().offlineInformation()) device = d;
    }
    if (!device) co_return Success(false);
    taken[*device] = true;
    for (std::int64_t place = 0;;) {
      const auto next = co_await runInWorker("recording salvage", [chunks](const CancellationToken&) -> Next {
        auto chunk = chunks->next();
        if (!chunk) return std::nullopt;
        return std::move(chunk->frames);
      });
      if (!next) break;
      if (next->isFailure()) co_return Success(false);
      const auto& frames = next->value();
      if (frames.empty()) continue;
      const auto count = static_cast<std::int64_t>(frames.size());
      const auto read = co_await reader->partialMeasurementByFrameNumber(place, place + count);
      if (read.isFailure() || read.value().sensorData().size() <= *device) co_return Success(false);
      const auto& held = std::next(read.value().sensorData().begin(), static_cast<std::ptrdiff_t>(*device))->second;
      if (static_cast<std::int64_t>(held.size()) != count) co_return Success(false);
      for (std::size_t k = 0; k < frames.size(); ++k) {
        if (!sameFrame(frames[k], held[k])) co_return Success(false);
      }
      place += count;
    }
  }
  co_return Success(true);
}

}  // namespace

QCoro::Task<Result<std::string, bool>> settleLeftRewrite(LeftRecording recording) {
  if (!recording.rewriteOf) co_return Success(false);
  const auto held = co_await sectionsHeldIn(recording.sections, *recording.rewriteOf);
  if (held.isFailure() || !held.value()) co_return held;
  co_await runInWorker("recording salvage", [recording](const CancellationToken&) {
    removeLeftFiles(recording);
    return true;
  });
  co_return Success(true);
}

QCoro::Task<Result<std::string>> keepArchivedCopies(LeftRecording recording, std::vector<fs::path> archived) {
  // The left files are the only other copy of these frames: they go once every archived file reads.
  Result<std::string> readBack = Success<>::empty();
  for (const auto& file : archived) {
    readBack = co_await readsBack(file);
    if (readBack.isFailure()) {
      readBack = Failure("The archived copy " + file.string() + " was removed, as " + failureReason(readBack, "it does not read"));
      break;
    }
  }
  co_await runInWorker("recording salvage", [recording, archived, kept = readBack.isSuccess()](const CancellationToken&) {
    if (kept) {
      removeLeftFiles(recording);
    } else {
      for (const auto& file : archived) tryDelete(file);
    }
    return true;
  });
  co_return readBack;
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
    // Completed while it lies set aside, where nothing else opens it; a file that does not read
    // is kept as it is.
    if (start) {
      co_await completeFinished(recording.target);
      // Written into the file at its save, which never came.
      auto identification = co_await runInWorker("recording salvage", [recording](const CancellationToken&) { return identificationOf(recording); });
      if (identification && !information.value().metadata.measurementIdentification()) {
        const auto labelled = co_await saveIdentificationAndNoteToTesmarFile(MeasurementFileTurns::create(), recording.target,
                                                                              std::move(identification),
                                                                              information.value().mainHeader.comment().value_or(""));
        if (labelled.isFailure()) measurementIoLog()->warning("Salvage: the identification could not be written into " + recording.target.string());
      }
    }
    auto archived = co_await runInWorker("recording salvage", [file = recording.target, storage, start,
                                                              identification = recording.identification](const CancellationToken&) {
      std::error_code ec;
      const auto written = fs::last_write_time(file, ec);
      const SystemTime time = start ? start->toSystemTime()
                                    : std::chrono::time_point_cast<SystemTime::duration>(std::chrono::file_clock::to_sys(written));
      auto archived = archiveFinished(file, TesmarKind::savedFromStreamUnsynced(time).path(storage));
      if (archived.isSuccess() && identification) tryDelete(*identification);
      return archived;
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
  // Shown, and named, on the computer's clock.
  const auto start = DateTime::utc(firstUs - aheadUs);
  auto stem = recording.target.stem().string();
  if (const auto at = stem.rfind("_unsynced"); at != std::string::npos && at + 9 == stem.size()) stem.resize(at);
  const auto metadata = TesmarMetadata{}.withMeasurementIdentification(repaired.value().identification);
  // Each file assembled beside the recording, with its totals, as a recording saved at its stop
  // has them (without them it is still kept; the chart then completes it), then copied into the
  // archive under a free name.
  const auto archive = [&](std::vector<fs::path> parts, std::int64_t fromUs, std::int64_t toUs, std::vector<TesmarNote> notes,
                           std::string suffix) -> QCoro::Task<Result<std::string, fs::path>> {
    auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
        stem, std::vector<TesmarDeviceInput>{},
        PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader::atRecordingStop(DateTime::utc(fromUs), DateTime::utc(toUs))),
        TesmarMeasurementAnalysisInfo{}, Transformation{}, metadata, Stream<TesmarNote>());
    const auto assembled = withSuffix(recording.target, suffix + kAssembledSuffix);
    const auto written = co_await MeasurementFlatbufferSerializer::create()->assembleSections(assembled, input, parts, notes);
    if (written.isFailure()) {
      co_await runInWorker("recording salvage", [assembled](const CancellationToken&) { return tryDeleteSync(assembled); });
      co_return Failure("Cannot assemble " + assembled.string() + ": " + failureReason(written, "the assembled file could not be written"));
    }
    if (const auto completed = co_await ensureTesmarCumulativeResults(MeasurementFileTurns::create(), assembled); completed.isFailure()) {
      measurementIoLog()->warning("Salvage: the cumulative results of " + assembled.string() + " could not be computed");
    }
    const auto target = TesmarKind::savedFromStreamUnsynced(DateTime::utc(fromUs - aheadUs).toSystemTime()).path(storage);
    co_return co_await runInWorker("recording salvage", [assembled, target](const CancellationToken&) {
      auto saved = copyToFreeName(assembled, target);
      tryDelete(assembled);
      return saved;
    });
  };
  const auto& repairedRecording = repaired.value();
  const auto dropRepaired = [&]() -> QCoro::Task<> {
    co_await runInWorker("recording salvage", [repairedRecording](const CancellationToken&) {
      removeRepaired(repairedRecording, {});
      return true;
    });
  };
  std::vector<fs::path> archived;
  // Archived copies of a salvage that failed go again: the left files stay for the next start.
  const auto dropArchived = [&]() -> QCoro::Task<> {
    co_await runInWorker("recording salvage", [archived](const CancellationToken&) {
      for (const auto& file : archived) tryDelete(file);
      return true;
    });
  };
  auto saved = co_await archive(files, firstUs, lastUs, repairedRecording.notes, "");
  if (saved.isFailure()) {
    co_await dropRepaired();
    co_return Failure(failureReason(saved, "the recording could not be archived"));
  }
  archived.push_back(saved.value());
  std::vector<ContinuedRecording> continued;
  for (std::size_t k = 0; k < repairedRecording.continued.size(); ++k) {
    const auto& run = repairedRecording.continued[k];
    auto part = co_await archive({run.file}, run.firstUs, run.lastUs, {}, "_" + std::to_string(k + 1));
    if (part.isFailure()) {
      co_await dropRepaired();
      co_await dropArchived();
      co_return Failure(failureReason(part, "the frames after a left-out chunk could not be archived"));
    }
    archived.push_back(part.value());
    continued.push_back({run.device, DateTime::utc(run.firstUs - aheadUs), part.value()});
  }
  co_await dropRepaired();
  const bool cutOff = repairedRecording.cutOff;
  if (const auto kept = co_await keepArchivedCopies(recording, archived); kept.isFailure()) co_return Failure(*kept.failure());
  // The recording's end is its latest device's: one whose frames end a period or more before it
  // is named with its own.
  std::vector<DeviceKeptUntil> endedEarlier;
  for (const auto& section : sections) {
    if (static_cast<double>(section.lastUs) + section.periodUs < static_cast<double>(lastUs)) {
      endedEarlier.push_back({section.device, DateTime::utc(section.lastUs - aheadUs)});
    }
  }
  co_return Success(SalvagedRecording{saved.value(), start, DateTime::utc(lastUs - aheadUs), cutOff, false, repairedRecording.leftOut,
                                      std::move(endedEarlier), std::move(continued)});
}

std::vector<LeftRecording> takeLeftWrites(const FileStorageRepository& storage) {
  // A stream's copy set aside in the temporary folder may be the file a rewrite there was of.
  auto found = findLeftArchiveWrites(storage.tesmarDirPath());
  auto temporary = takeLeftRecordings(storage.tempDirPath());
  found.insert(found.end(), std::make_move_iterator(temporary.begin()), std::make_move_iterator(temporary.end()));
  return found;
}

QCoro::Task<Result<std::string, std::optional<SalvagedRecording>>> recoverLeftRecording(LeftRecording recording,
                                                                                         FileStorageRepository storage,
                                                                                         std::chrono::microseconds deviceClockAhead) {
  if (recording.rewriteOf) {
    const auto settled = co_await settleLeftRewrite(recording);
    if (settled.isSuccess() && settled.value()) {
      measurementIoLog()->info("Salvage: removed what a rewrite of " + recording.rewriteOf->string() +
                               " left, as the file holds every frame of it");
      co_return Success(std::optional<SalvagedRecording>());
    }
    // Frames the file does not hold: kept as a recording of their own.
    recording.rewriteOf.reset();
  }
  auto saved = co_await salvageLeftRecording(std::move(recording), std::move(storage), deviceClockAhead);
  if (saved.isFailure()) co_return Failure(*saved.failure());
  co_return Success(std::optional<SalvagedRecording>(std::move(saved).value()));
}

}  // namespace quantorium
