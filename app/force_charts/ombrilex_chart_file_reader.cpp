/*
 * Gives the force charts their file access by passing each request on to one shared front end. The
 * chart's asynchronous requests are coroutines that await the front end, while the two calls with
 * a progress callback block their caller and drive the same front end to completion on the
 * caller's thread. Failures come back as Result values; an exception from a progress callback
 * reaches the caller as an exception.
 */
#include "force_charts/ombrilex_chart_file_reader.h"

#include <exception>
#include <memory>

#include "pressure_charts/worker_event_loop.h"

namespace quantorium {

QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurement>>
OmbrilexChartFileReader::partialMeasurementByFrameTime(std::filesystem::path file, std::chrono::microseconds start,
                                                       std::chrono::microseconds end) {
  // The copy lives in the coroutine's frame and keeps the front end alive until the await is over,
  // even if this reader is destroyed meanwhile. The other coroutines here do the same.
  auto magician = _magician;
  co_return co_await magician->partialMeasurementByFrameTime(std::move(file), start, end);
}

QCoro::Task<Result<MeasurementIoMagicianFailure, ForceMeasurementLength>>
OmbrilexChartFileReader::measurementLengthInformation(std::filesystem::path file) {
  auto magician = _magician;
  const auto info = co_await magician->measurementLengthInformation(std::move(file));
  if (info.isFailure()) co_return Failure(info.failure().value_or(MeasurementIoMagicianFailure::unknownFailure));
  // Passes on only the duration and the sample period; the frame count stays behind, and
  // readNotesAndComment asks the front end for it directly.
  co_return Success(ForceMeasurementLength{info.value().duration, info.value().samplePeriod});
}

QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>>
OmbrilexChartFileReader::getMeasurementReport(std::filesystem::path file) {
  auto magician = _magician;
  co_return co_await magician->getMeasurementReport(std::move(file));
}

QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>>
OmbrilexChartFileReader::appendMetadataToFile(std::filesystem::path file, std::map<std::int64_t, std::string> notes,
                                              std::string comment) {
  auto magician = _magician;
  // The front end takes the comment before the notes, the reverse of this method's own order.
  co_return co_await magician->appendMetadataToFile(std::move(file), std::move(comment), std::move(notes));
}

Result<MeasurementIoMagicianFailure, OmbrilexMeasurement> OmbrilexChartFileReader::readMeasurementFromFile(
    const std::filesystem::path& file, const std::function<void(double percent)>& progress) {
  // The front end reports from inside its event handling, where an exception (a cancelled job's)
  // would tear through the event loop and leave the read running on a dead stack. The first one is
  // held, nothing more is reported, and it is thrown once the read has ended.
  auto stopped = std::make_shared<std::exception_ptr>();
  // Capturing progress by reference is enough because the read ends before this method returns.
  auto read = runToCompletion(_magician->readMeasurementFromFile(file, [&progress, stopped](double percent) {
    if (*stopped || !progress) return;
    try {
      progress(percent);
    } catch (...) {
      *stopped = std::current_exception();
    }
  }));
  // A held exception takes precedence over whatever the read returned.
  if (*stopped) std::rethrow_exception(*stopped);
  return read;
}

Result<MeasurementIoMagicianFailure, std::pair<std::map<std::int64_t, std::string>, std::string>>
OmbrilexChartFileReader::readNotesAndComment(const std::filesystem::path& file,
                                             const std::function<void(double percent)>& progress) {
  const auto info = runToCompletion(_magician->measurementLengthInformation(file));
  if (info.isFailure()) return Failure(info.failure().value_or(MeasurementIoMagicianFailure::unknownFailure));
  const std::int64_t frames = info.value().frameCount;
  std::map<std::int64_t, std::string> notes;
  std::string comment;
  // Part by part, so a long file never lies in memory at once.
  for (std::int64_t start = 0; start < std::max<std::int64_t>(frames, 1); start += kNotesPartFrames) {
    const auto part = runToCompletion(_magician->partialMeasurementByFrameNumber(file, start, start + kNotesPartFrames));
    if (part.isFailure()) return Failure(part.failure().value_or(MeasurementIoMagicianFailure::unknownFailure));
    // Keyed by time, so a note that two parts both report is kept once, with the later text.
    for (const auto& [time, text] : part.value().notes()) notes[time] = text;
    if (!part.value().mainHeader().comment.empty()) comment = part.value().mainHeader().comment;
    // For 45,000 frames this reports about 44.4, then 88.9, and then 100, where the cap cuts
    // 133.3. It runs between the blocking reads, so an exception from progress simply ends the
    // loop.
    if (frames > 0) progress(std::min(100.0, static_cast<double>(start + kNotesPartFrames) * 100.0 / static_cast<double>(frames)));
  }
  return Success(std::make_pair(std::move(notes), std::move(comment)));
}

ForceChartFileReaderFactory ombrilexChartFileReaders() {
  // Each call of the returned function makes a separate reader.
  return [] { return std::static_pointer_cast<ForceChartFileReader>(std::make_shared<OmbrilexChartFileReader>()); };
}

}  // namespace quantorium
