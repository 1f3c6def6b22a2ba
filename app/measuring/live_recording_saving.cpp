#include "measuring/live_recording_saving.h"


#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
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

// One device of a measurement file: its id and the times of its first and last frames.
struct DeviceSpan {
  std::string tesmarId;
  std::int64_t firstUs = 0;
  std::int64_t lastUs = 0;
  std::int64_t periodUs = 0;
};

struct FileSpans {
  std::string id;
  std::vector<DeviceSpan> devices;  // the devices with frames, in the file's order
};

std::string tesmarIdOf(const TesmarMeasurementSensorHeader& header) {
  return header.offlineInformation().configuration().hardwareIdentifiers().tesmarId();
}

// Read from the header summary and each device's first and last frame, never the whole file.
QCoro::Task<std::optional<FileSpans>> spansOf(std::filesystem::path file) {
  auto magician = TesmarIoMagician::createNoCache();
  const auto information = co_await magician->rawInfo(file);
  if (information.isFailure()) co_return std::nullopt;
  FileSpans spans{.id = information.value().id, .devices = {}};
  std::vector<std::int64_t> lastNumbers;
  for (const auto& [header, last] : information.value().deviceToLastFrameNumber) {
    spans.devices.push_back({tesmarIdOf(header), 0, 0, header.samplePeriod().count()});
    lastNumbers.push_back(last);
  }
  // The frames numbered n of every device, by the device's place.
  const auto framesAt = [&](std::int64_t n) -> QCoro::Task<std::optional<std::vector<std::optional<std::int64_t>>>> {
    const auto read = co_await magician->partialMeasurementByFrameNumber(file, n, n + 1);
    if (read.isFailure()) co_return std::nullopt;
    std::vector<std::optional<std::int64_t>> times;
    for (const auto& [header, frames] : read.value().sensorData()) {
      times.push_back(frames.empty() ? std::nullopt : std::optional(frames.front().dateTime().microsecondsSinceEpoch()));
    }
    co_return times;
  };
  const auto first = co_await framesAt(0);
  if (!first || first->size() != spans.devices.size()) co_return std::nullopt;
  std::vector<DeviceSpan> kept;
  for (std::size_t k = 0; k < spans.devices.size(); ++k) {
    if (lastNumbers[k] < 0) continue;
    const auto last = co_await framesAt(lastNumbers[k]);
    if (!last || last->size() != spans.devices.size() || !(*first)[k] || !(*last)[k]) co_return std::nullopt;
    auto device = spans.devices[k];
    device.firstUs = *(*first)[k];
    device.lastUs = *(*last)[k];
    kept.push_back(std::move(device));
  }
  spans.devices = std::move(kept);
  co_return spans;
}

// The devices of `stream` that `kept` does not hold over their span there: matched by id in order
// (two mats without ids stay two), a frame period of either file allowed at each end, since the
// kept file places frames on its own clock.
std::vector<std::string> shortDevices(const FileSpans& stream, const FileSpans& kept) {
  std::vector<std::string> missing;
  std::vector<bool> used(kept.devices.size(), false);
  for (const auto& device : stream.devices) {
    bool covered = false;
    for (std::size_t k = 0; k < kept.devices.size() && !covered; ++k) {
      const auto& other = kept.devices[k];
      if (used[k] || other.tesmarId != device.tesmarId) continue;
      used[k] = true;
      const std::int64_t slack = std::max(device.periodUs, std::int64_t(0)) + std::max(other.periodUs, std::int64_t(0));
      covered = other.firstUs <= device.firstUs + slack && other.lastUs + slack >= device.lastUs;
    }
    if (!covered) missing.push_back(device.tesmarId);
  }
  return missing;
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
                                                          std::optional<DateTime> startedAt) {
  _file = std::move(file);
  _startTime = startTime;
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
  const auto keptSpans = co_await spansOf(kept);
  if (!keptSpans) {
    zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: " + kept.string() + " does not read");
    co_return StreamCopyDrop{};
  }
  const auto streamSpans = co_await spansOf(stream);
  if (!streamSpans) {
    zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: it does not read, so what it holds is unknown");
    co_return StreamCopyDrop{};
  }
  if (!streamSpans->id.empty() && streamSpans->id != keptSpans->id) {
    zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: " + kept.string() + " is another measurement");
    StreamCopyDrop drop;
    for (const auto& device : streamSpans->devices) drop.onlyInStream.push_back(device.tesmarId);
    co_return drop;
  }
  if (auto missing = shortDevices(*streamSpans, *keptSpans); !missing.empty()) {
    std::string ids;
    for (const auto& id : missing) ids += (ids.empty() ? "" : ", ") + id;
    zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: " + kept.string() + " lacks frames of " + ids);
    co_return StreamCopyDrop{.dropped = false, .onlyInStream = std::move(missing)};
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
  const std::int64_t earliestUs = startUs - microseconds(kRecordingLead).count();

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
