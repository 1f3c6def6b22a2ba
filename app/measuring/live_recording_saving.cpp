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

std::optional<int> digits(const std::string& text, std::size_t at) {
  if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
    return std::nullopt;
  }
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::int64_t microsOf(std::filesystem::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<microseconds>(system.time_since_epoch()).count();
}

}  // namespace

std::optional<DateTime> deviceRecordingStart(const std::string& name) {
  if (name.size() < 13 || name[6] != '_') return std::nullopt;
  if (name.size() > 13 && name[13] != '_' && name[13] != '.') return std::nullopt;
  const auto year = digits(name, 0), month = digits(name, 2), day = digits(name, 4);
  const auto hour = digits(name, 7), minute = digits(name, 9), second = digits(name, 11);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysIn(2000 + *year, *month) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = 100 + *year;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  return DateTime::utc(static_cast<std::int64_t>(timegm(&parts)) * 1'000'000);
}

std::shared_ptr<TesmarLiveMeasurementSerializer> TesmarLiveMeasurementSerializer::create(
    FileStorageRepository storage, std::shared_ptr<MeasurementFileTurns> turns) {
  return std::shared_ptr<TesmarLiveMeasurementSerializer>(
      new TesmarLiveMeasurementSerializer(std::move(storage), std::move(turns)));
}

TesmarLiveMeasurementSerializer::TesmarLiveMeasurementSerializer(FileStorageRepository storage,
                                                                 std::shared_ptr<MeasurementFileTurns> turns)
    : Cubit(TesmarLiveMeasurementState::initial), _storage(std::move(storage)), _turns(std::move(turns)) {}

void TesmarLiveMeasurementSerializer::registerMeasurement(std::filesystem::path file, std::optional<DateTime> startTime) {
  _file = std::move(file);
  _startTime = startTime;
  _droppedFileWrittenUs.reset();
}

QCoro::Task<> TesmarLiveMeasurementSerializer::save(std::optional<MeasurementIdentification> identification,
                                                    std::string note) {
  // A second press while a save runs would copy the recording a second time.
  if (_saveRunning) co_return;
  _saveRunning = true;
  auto self = shared_from_this();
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
    const SystemTime start = _startTime ? _startTime->toSystemTime() : std::chrono::system_clock::now();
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

QCoro::Task<bool> TesmarLiveMeasurementSerializer::dropStreamCopy(std::filesystem::path kept) {
  auto self = shared_from_this();
  if (!_file || _file->empty()) co_return true;
  const auto stream = *_file;
  // A file that does not read is no copy of the measurement: the stream's stays, the only other.
  const auto information = co_await TesmarIoMagician::createNoCache()->rawInfo(kept);
  if (information.isFailure()) {
    zelvoLog()->warning("The stream's recording " + stream.string() + " is kept: " + kept.string() + " does not read");
    co_return false;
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
    co_return false;
  }
  if (dropped.value() && _file == stream) _droppedFileWrittenUs = dropped.value();
  co_return true;
}

QCoro::Task<> TesmarLiveMeasurementSerializer::discardMeasurement(DeleteOption option, std::vector<ConnectedDevicePtr> devices) {
  auto self = shared_from_this();
  emit(TesmarLiveMeasurementState::deleting);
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
