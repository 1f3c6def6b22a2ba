#include "measuring/live_recording_saving.h"


#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <stdexcept>

#include "core/atomic_file.h"
#include "core/file_kinds.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "recording/tesmar_metadata_rewrite.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

std::int64_t microsOf(std::filesystem::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<microseconds>(system.time_since_epoch()).count();
}

// One device of a measurement file: its id, frame period and number of frames.
struct FileDevice {
  std::string tesmarId;
  std::int64_t periodUs = 0;
  std::int64_t frames = 0;
};

struct FileDevices {
  std::string id;
  std::int64_t startUs = 0;  // the main header's start
  std::vector<FileDevice> devices;  // in the file's order
};

std::string tesmarIdOf(const TesmarMeasurementSensorHeader& header) {
  return header.offlineInformation().configuration().hardwareIdentifiers().tesmarId();
}

QCoro::Task<std::optional<FileDevices>> devicesOf(std::shared_ptr<TesmarIoMagician> magician, std::filesystem::path file) {
  const auto information = co_await magician->rawInfo(file);
  if (information.isFailure()) co_return std::nullopt;
  FileDevices devices{.id = information.value().id,
                      .startUs = information.value().mainHeader.startTime().microsecondsSinceEpoch(),
                      .devices = {}};
  for (const auto& [header, last] : information.value().deviceToLastFrameNumber) {
    devices.devices.push_back({tesmarIdOf(header), header.samplePeriod().count(), last + 1});
  }
  co_return devices;
}

// Frames read a block of numbers at a time, for one device of a file.
constexpr std::int64_t kCompareBlock = 20'000;

// One device's frames of a file, read on in blocks as far as they are asked for.
class DeviceFrameCursor {
 public:
  DeviceFrameCursor(std::shared_ptr<TesmarIoMagician> magician, std::filesystem::path file, std::size_t place,
                    std::int64_t frames)
      : _magician(std::move(magician)), _file(std::move(file)), _place(place), _frames(frames) {}

  // The next block of the device's frames; empty at its end, none when the file does not read.
  QCoro::Task<std::optional<std::vector<TesmarFrame>>> next() {
    if (_from >= _frames) co_return std::vector<TesmarFrame>{};
    // What the read needs is taken first: nothing of the cursor is touched after the wait.
    const auto from = std::exchange(_from, _from + kCompareBlock);
    const auto place = _place;
    const auto magician = _magician;
    const auto read = co_await magician->partialMeasurementByFrameNumber(_file, from, from + kCompareBlock);
    if (read.isFailure() || read.value().sensorData().size() <= place) co_return std::nullopt;
    auto it = read.value().sensorData().begin();
    std::advance(it, std::ptrdiff_t(place));
    auto frames = it->second;
    if (frames.empty()) co_return std::nullopt;  // frames the header counts are missing
    co_return frames;
  }

 private:
  std::shared_ptr<TesmarIoMagician> _magician;
  std::filesystem::path _file;
  std::size_t _place;
  std::int64_t _frames;
  std::int64_t _from = 0;
};

// Where one stream frame stands against the kept device's frames, both in time order: a kept
// frame at its time (within half the shorter period of the two) holding its values is the same
// measured frame.
struct FrameMatcher {
  std::int64_t toleranceUs = 0;
  std::vector<TesmarFrame> kept;
  std::size_t at = 0;  // the first kept frame not yet passed
};

// The stream frames `matcher` does not find among the kept frames it holds, added to `spans`;
// the kept frames are passed as far as the stream frames. Needs the kept frames to reach past the
// last stream frame given, or the device's end.
void matchFrames(const std::vector<TesmarFrame>& stream, FrameMatcher& matcher, std::vector<StreamOnlySpan>& spans,
                 std::int64_t periodUs) {
  for (const auto& frame : stream) {
    const auto us = frame.dateTime().microsecondsSinceEpoch();
    while (matcher.at < matcher.kept.size() &&
           matcher.kept[matcher.at].dateTime().microsecondsSinceEpoch() < us - matcher.toleranceUs) {
      ++matcher.at;
    }
    bool found = false;
    for (std::size_t k = matcher.at; k < matcher.kept.size() && !found; ++k) {
      const auto& candidate = matcher.kept[k];
      if (candidate.dateTime().microsecondsSinceEpoch() > us + matcher.toleranceUs) break;
      if (std::ranges::equal(candidate.rawData(), frame.rawData())) {
        found = true;
        matcher.at = k + 1;
      }
    }
    if (found) continue;
    // Frames a period apart or closer make one span.
    if (!spans.empty() && us - spans.back().toUs <= periodUs + matcher.toleranceUs) {
      spans.back().toUs = us;
      ++spans.back().frames;
    } else {
      spans.push_back({us, us, 1});
    }
  }
}

// The times of the stream device's frames that the kept device lacks; none when a file does not
// read. Both are read a block at a time, so neither file is held whole.
QCoro::Task<std::optional<std::vector<StreamOnlySpan>>> framesOnlyIn(DeviceFrameCursor stream, std::int64_t streamPeriodUs,
                                                                    DeviceFrameCursor kept, std::int64_t keptPeriodUs) {
  FrameMatcher matcher;
  const auto shorter = std::min(std::max<std::int64_t>(streamPeriodUs, 1), std::max<std::int64_t>(keptPeriodUs, 1));
  matcher.toleranceUs = shorter / 2;
  bool keptEnded = false;
  std::vector<StreamOnlySpan> spans;
  for (;;) {
    auto block = co_await stream.next();
    if (!block) co_return std::nullopt;
    if (block->empty()) break;
    const auto lastUs = block->back().dateTime().microsecondsSinceEpoch();
    // The kept frames up to past this block's last, the earlier ones passed already let go.
    while (!keptEnded && (matcher.kept.empty() ||
                          matcher.kept.back().dateTime().microsecondsSinceEpoch() <= lastUs + matcher.toleranceUs)) {
      auto more = co_await kept.next();
      if (!more) co_return std::nullopt;
      if (more->empty()) {
        keptEnded = true;
        break;
      }
      matcher.kept.erase(matcher.kept.begin(), matcher.kept.begin() + std::ptrdiff_t(matcher.at));
      matcher.at = 0;
      matcher.kept.insert(matcher.kept.end(), std::make_move_iterator(more->begin()), std::make_move_iterator(more->end()));
    }
    auto blockSpans = std::move(spans);
    co_await runInWorker("recording drop", [&](const CancellationToken&) {
      matchFrames(*block, matcher, blockSpans, streamPeriodUs);
      return true;
    });
    spans = std::move(blockSpans);
  }
  co_return spans;
}

}  // namespace

std::shared_ptr<TesmarLiveMeasurementSerializer> TesmarLiveMeasurementSerializer::create(
    FileStorageRepository storage, std::shared_ptr<MeasurementFileTurns> turns) {
  return std::shared_ptr<TesmarLiveMeasurementSerializer>(
      new TesmarLiveMeasurementSerializer(std::move(storage), std::move(turns)));
}

TesmarLiveMeasurementSerializer::TesmarLiveMeasurementSerializer(FileStorageRepository storage,
                                                                 std::shared_ptr<MeasurementFileTurns> turns)
    : Cubit(TesmarLiveMeasurementState::initial), _storage(std::move(storage)), _turns(std::move(turns)) {}

void TesmarLiveMeasurementSerializer::registerMeasurement(std::filesystem::path file, std::optional<DateTime> startTime,
                                                          std::function<QCoro::Task<>()> ready,
                                                          std::optional<std::int64_t> previousStopUs,
                                                          std::optional<DateTime> startedAt) {
  _file = std::move(file);
  _startTime = startTime;
  _previousStopUs = previousStopUs;
  _startedAt = startedAt;
  _ready = std::move(ready);
  _droppedFileWrittenUs.reset();
}

QCoro::Task<> TesmarLiveMeasurementSerializer::save(std::optional<MeasurementIdentification> identification,
                                                    std::string note) {
  // A second press while a save runs would copy the recording a second time.
  if (_saveRunning) co_return;
  _saveRunning = true;
  auto self = shared_from_this();
  if (const auto ready = _ready) co_await ready();
  try {
    const auto file = _file;
    const bool exists = file && co_await runInWorker("recording save", [file](const CancellationToken&) {
      std::error_code ec;
      return std::filesystem::is_regular_file(*file, ec);
    });
    if (!exists) {
      _saveRunning = false;
      emit(TesmarLiveMeasurementState::error);
      co_return;
    }
    emit(TesmarLiveMeasurementState::saving);
    // A recording that cannot take what the user entered is not saved without it; with nothing
    // entered the recording is copied as it is.
    if (identification || !note.empty()) {
      const auto labelled = co_await saveIdentificationAndNoteToTesmarFile(_turns, *file, std::move(identification),
                                                                             std::move(note));
      if (labelled.isFailure()) throw std::runtime_error("Cannot write the identification and note into " + file->string());
    }
    const auto named = _startedAt ? _startedAt : _startTime;
    const SystemTime start = named ? named->toSystemTime() : std::chrono::system_clock::now();
    const auto target = TesmarKind::savedFromStreamUnsynced(start).path(_storage);
    const auto saved = co_await runInWorker("recording save", [source = *file, target](const CancellationToken&) {
      auto copied = copyToFreeName(source, target);
      std::error_code ec;
      if (copied.isSuccess() && !std::filesystem::equivalent(source, copied.value(), ec)) {
        std::filesystem::remove(source, ec);
        (void)flushFolderToDisk(source.parent_path());
      }
      return copied;
    });
    if (saved.isFailure()) throw std::runtime_error(*saved.failure());
    _savedFile = saved.value();
    _saveRunning = false;
    emit(TesmarLiveMeasurementState::saveSuccess);
  } catch (const std::exception& error) {
    _saveRunning = false;
    zelvoLog()->error(std::string("Unexpected exception ") + error.what(),
                      {.error = error.what(), .stackTrace = StackTrace::current()});
    emit(TesmarLiveMeasurementState::error);
  }
}

QCoro::Task<StreamCopyDrop> TesmarLiveMeasurementSerializer::dropStreamCopy(std::filesystem::path kept) {
  auto self = shared_from_this();
  if (const auto ready = _ready) co_await ready();
  if (!_file || _file->empty()) co_return StreamCopyDrop{.dropped = true, .onlyInStream = {}};
  const auto stream = *_file;
  const bool exists = co_await runInWorker("recording drop", [stream](const CancellationToken&) {
    std::error_code ec;
    return std::filesystem::exists(stream, ec);
  });
  if (!exists) co_return StreamCopyDrop{.dropped = true, .onlyInStream = {}};
  // A file that does not read is no copy of the measurement: the stream's stays, the only other.
  auto magician = TesmarIoMagician::createNoCache();
  const auto keptDevices = co_await devicesOf(magician, kept);
  if (!keptDevices) {
    zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: " + kept.string() + " does not read");
    co_return StreamCopyDrop{};
  }
  const auto streamDevices = co_await devicesOf(magician, stream);
  if (!streamDevices) {
    zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: it does not read, so what it holds is unknown");
    co_return StreamCopyDrop{};
  }
  StreamCopyDrop drop{.dropped = false, .onlyInStream = {}, .onlyInStreamSpans = {}, .streamStartUs = streamDevices->startUs};
  const auto wholeDevice = [&](std::size_t place) {
    drop.onlyInStream.push_back(streamDevices->devices[place].tesmarId);
    drop.onlyInStreamSpans.emplace_back();
  };
  if (!streamDevices->id.empty() && streamDevices->id != keptDevices->id) {
    zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: " + kept.string() + " is another measurement");
    for (std::size_t k = 0; k < streamDevices->devices.size(); ++k) {
      if (streamDevices->devices[k].frames > 0) wholeDevice(k);
    }
    co_return drop;
  }
  // Every frame of every device of the stream's copy, compared with the kept file's frames of the
  // same device: matched by id in order (two mats without ids stay two).
  std::vector<bool> used(keptDevices->devices.size(), false);
  for (std::size_t s = 0; s < streamDevices->devices.size(); ++s) {
    const auto& device = streamDevices->devices[s];
    if (device.frames <= 0) continue;
    std::optional<std::size_t> match;
    for (std::size_t k = 0; k < keptDevices->devices.size() && !match; ++k) {
      if (!used[k] && keptDevices->devices[k].tesmarId == device.tesmarId) match = k;
    }
    if (!match) {
      wholeDevice(s);
      continue;
    }
    used[*match] = true;
    const auto& other = keptDevices->devices[*match];
    const auto spans = co_await framesOnlyIn(DeviceFrameCursor(magician, stream, s, device.frames), device.periodUs,
                                             DeviceFrameCursor(magician, kept, *match, other.frames), other.periodUs);
    if (!spans) {
      zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: the frames of " + device.tesmarId +
                          " could not be compared");
      wholeDevice(s);
      continue;
    }
    if (!spans->empty()) {
      drop.onlyInStream.push_back(device.tesmarId);
      drop.onlyInStreamSpans.push_back(*spans);
    }
  }
  if (!drop.onlyInStream.empty()) {
    std::string ids;
    for (std::size_t i = 0; i < drop.onlyInStream.size(); ++i) {
      std::int64_t frames = 0;
      for (const auto& span : drop.onlyInStreamSpans[i]) frames += span.frames;
      ids += (ids.empty() ? "" : ", ") + drop.onlyInStream[i] + (frames > 0 ? " (" + std::to_string(frames) + " frames)" : "");
    }
    zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: " + kept.string() + " lacks frames of " + ids);
    co_return drop;
  }
  const auto dropped = co_await runInWorker("recording drop", [file = stream, kept](const CancellationToken&) -> Result<std::string, std::optional<std::int64_t>> {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return Success(std::optional<std::int64_t>());
    if (std::filesystem::equivalent(file, kept, ec)) return Failure(file.string() + " is the kept file itself");
    for (const auto& flushed : {flushFileToDisk(kept), flushFolderToDisk(kept.parent_path())}) {
      if (flushed.isFailure()) return Failure(*flushed.failure());
    }
    const auto time = std::filesystem::last_write_time(file, ec);
    const auto written = ec ? std::nullopt : std::optional(microsOf(time));
    if (!std::filesystem::remove(file, ec) && ec) return Failure("Cannot delete " + file.string() + ": " + ec.message());
    (void)flushFolderToDisk(file.parent_path());
    return Success(written);
  });
  if (dropped.isFailure()) {
    zelvoLog()->warning("The stream's recording is kept: " + dropped.failure().value_or("it could not be removed"));
    co_return StreamCopyDrop{};
  }
  if (dropped.value() && _file == stream) _droppedFileWrittenUs = dropped.value();
  co_return StreamCopyDrop{.dropped = true, .onlyInStream = {}};
}

QCoro::Task<> TesmarLiveMeasurementSerializer::discardMeasurement(DeleteOption option, std::vector<ConnectedDevicePtr> devices) {
  auto self = shared_from_this();
  emit(TesmarLiveMeasurementState::deleting);
  if (const auto ready = _ready) co_await ready();
  try {
    if (!_file) throw std::runtime_error("No recording is registered");
    if (option == DeleteOption::rawFiles || option == DeleteOption::both) co_await deleteDeviceRecordings(std::move(devices));
    if (option == DeleteOption::streamFiles || option == DeleteOption::both) {
      const auto removed = co_await runInWorker("recording discard", [file = *_file](const CancellationToken&) -> std::optional<std::string> {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) return std::nullopt;
        if (!std::filesystem::remove(file, ec) && ec) return "Cannot delete " + file.string() + ": " + ec.message();
        return std::nullopt;
      });
      if (removed) throw std::runtime_error(*removed);
    }
    emit(TesmarLiveMeasurementState::deleteSuccess);
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Unexpected exception ") + error.what(),
                      {.error = error.what(), .stackTrace = StackTrace::current()});
    emit(TesmarLiveMeasurementState::error);
  }
  emit(TesmarLiveMeasurementState::initial);
}

QCoro::Task<> TesmarLiveMeasurementSerializer::deleteDeviceRecordings(std::vector<ConnectedDevicePtr> devices) {
  // The window: from the measurement's start (less the lead) to the time its file was finished.
  auto written = co_await runInWorker("recording discard", [file = *_file](const CancellationToken&) -> std::optional<std::int64_t> {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return microsOf(time);
  });
  if (!written) written = _droppedFileWrittenUs;
  if (!_startTime && !written) throw std::runtime_error("Cannot read the time of " + _file->string());
  const std::int64_t startUs = _startTime ? _startTime->microsecondsSinceEpoch() : *written;
  const std::int64_t endUs = std::max(startUs, written.value_or(startUs)) + microseconds(kClockSlack).count();
  // Never the recording of the measurement before, which began before that one stopped.
  const std::int64_t earliestUs = std::max(startUs - microseconds(kRecordingLead).count(), _previousStopUs.value_or(std::numeric_limits<std::int64_t>::min()));

  for (const auto& device : devices) {
    auto listing = device->getFolders(kDeviceRecordingFolder);
    const auto folder = co_await std::move(listing);
    if (folder.isFailure()) {
      zelvoLog()->error("Failed to get folders. " + folder.toString());
      continue;
    }
    auto names = folder.value().files;
    if (names.empty()) {
      zelvoLog()->error("No files found in folder for device " + device->id());
      continue;
    }
    std::sort(names.begin(), names.end());
    if (!deviceRecordingStart(names.back())) {
      zelvoLog()->error("Error parsing obm file date time, " + names.back() + " is not a recording name",
                        {.stackTrace = StackTrace::current()});
    }
    std::vector<std::string> own;
    bool older = false;
    for (const auto& name : names) {
      const auto started = deviceRecordingStart(name);
      if (!started) continue;
      const auto us = started->microsecondsSinceEpoch();
      if (us > earliestUs && us <= endUs) {
        own.push_back(name);
      } else if (us <= earliestUs) {
        older = true;
      }
    }
    if (own.empty()) {
      zelvoLog()->error(older ? "Obm file is older than serialized measurement"
                              : "No recording of device " + device->id() + " lies within the serialized measurement");
      continue;
    }
    co_await deleteFiles(device, std::move(own));
  }
}

QCoro::Task<> TesmarLiveMeasurementSerializer::deleteFiles(ConnectedDevicePtr device, std::vector<std::string> names) {
  try {
    for (const auto& name : names) {
      const std::string path = std::string(kDeviceRecordingFolder) + "/" + name;
      zelvoLog()->debug("Deleting file: " + path);
      auto deleting = device->deleteFile(path);
      const auto deleted = co_await std::move(deleting);
      zelvoLog()->debug((deleted.isSuccess() ? "File deleted successfully : " : "Failed to delete file: ") + path);
    }
  } catch (const std::exception& error) {
    zelvoLog()->debug(std::string("Failed to delete file, ") + error.what(), {.error = error.what(), .stackTrace = StackTrace::current()});
  }
}

}  // namespace quantorium
