/*
 * Turns a measurement file into a stream the analysis pulls from: each stream is a callable
 * holding a shared reader, and each call to the reader's next() reads one range of frames and
 * moves the start on. A call yields a chunk, a failure, or nullopt once the stream has ended.
 * Pressure frames are adjusted and converted on the way, while force frames pass through, cut to a
 * device's range where one is given. The last function runs a whole pressure file through such a
 * stream and the analysis, and gathers the frame numbers of the detected steps.
 */
#include "gait/analysis_streams.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "analysis/basic_gait_analysis.h"
#include "analysis/tesmar_adjuster.h"
#include "core/safe_results_frames.h"
#include "foundation/named_loggers.h"
#include "foundation/text_form.h"

namespace quantorium {

namespace {

// Both readers log this fixed text; the reason itself travels in the Failure they return.
constexpr const char* kReadFailed = "Basic gait analysis: failed to get partial measurement";

// Takes the i-th frame of a read as file frame readStart + i, so it relies on the read having no
// gaps. With the range [2500, 4500), the read from 2000 keeps i = 500 to 1999 and the read from
// 4000 keeps i = 0 to 499.
template <class Frames>
Frames framesInRange(const Frames& frames, std::int64_t readStart, const std::optional<DeviceFrameRange>& range) {
  if (!range) return frames;
  Frames kept;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto index = readStart + static_cast<std::int64_t>(i);
    if (index >= range->first && index < range->end) kept.push_back(frames[i]);
  }
  return kept;
}

// Calls to next() must not overlap: _start and _done change only after the read has completed, so
// a second call made during the first would read the same range again.
class TesmarChunkReader : public std::enable_shared_from_this<TesmarChunkReader> {
 public:
  using Read = std::optional<Result<std::string, TesmarResultsChunk>>;

  TesmarChunkReader(std::int64_t end, bool filter, std::shared_ptr<TesmarIoMagician> magician,
                    std::filesystem::path file, std::int64_t start, TesmarStreamOptions options)
      : _end(end), _filter(filter), _magician(std::move(magician)), _file(std::move(file)), _start(start),
        _options(std::move(options)) {}

  QCoro::Task<Read> next() {
    // Keeps the reader alive while the coroutine is suspended, even if the stream that called it
    // is dropped meanwhile.
    auto self = shared_from_this();
    // An empty range, or one read to its end, has nothing left to read.
    if (_done || _start >= _end) co_return std::nullopt;
    const auto start = _start;
    // With _start 0 and _end 4500 the reads are [0, 2000), [2000, 4000) and [4000, 4500).
    const auto end = std::min(start + kGaitChunkFrames, _end);
    auto read = co_await _magician->partialMeasurementByFrameNumber(_file, start, end);
    if (read.isFailure()) {
      // The failure is delivered once; the next call returns nullopt.
      _done = true;
      zelvoLog()->error(kReadFailed);
      co_return Read(Failure(read.failure() ? textOf(*read.failure()) : std::string("The measurement could not be read")));
    }
    TesmarAdjuster adjuster;
    TesmarResultsChunk chunk;
    bool anyFrame = false;
    for (const auto& [header, frames] : read.value().sensorData()) {
      // Counted before the filter and the range cut: a chunk in which only unwanted devices have
      // frames must not end the stream.
      anyFrame = anyFrame || !frames.empty();
      const auto& information = header.offlineInformation();
      // With the filter on, an empty device list drops every device.
      if (_filter && std::find(_options.devicesToAnalyze.begin(), _options.devicesToAnalyze.end(),
                               information.tesmarId()) == _options.devicesToAnalyze.end()) {
        continue;
      }
      const auto kept = framesInRange(frames, start, _options.rangeOf ? _options.rangeOf(header) : std::nullopt);
      const auto& configuration = information.configuration();
      std::vector<TesmarResultsForFrame> results;
      results.reserve(kept.size());
      for (const auto& frame : kept) {
        results.push_back(safeTesmarResultsFrame(adjuster.adjustSingleFrame(frame, configuration),
                                                 configuration.sensorGeometry()));
      }
      // A device whose range misses this chunk still gets its entry, with no results.
      chunk.emplace_back(header, std::move(results));
    }
    // The chunk that ends the stream is still handed out, even when it holds no frames; nullopt
    // follows on the next call.
    _done = !anyFrame || end >= _end;
    _start = start + kGaitChunkFrames;
    co_return Read(Success(std::move(chunk)));
  }

 private:
  std::int64_t _end;
  bool _filter;
  std::shared_ptr<TesmarIoMagician> _magician;
  std::filesystem::path _file;
  std::int64_t _start;
  TesmarStreamOptions _options;
  bool _done = false;
};

// Works like the pressure reader, with the same rule against overlapping calls, but has no device
// filter and ends on a short read rather than an empty one.
class OmbrilexChunkReader : public std::enable_shared_from_this<OmbrilexChunkReader> {
 public:
  using Read = std::optional<Result<std::string, OmbrilexMeasurement>>;

  OmbrilexChunkReader(std::int64_t end, std::shared_ptr<OmbrilexIoMagician> magician, std::filesystem::path file,
                      std::int64_t start, OmbrilexStreamOptions options)
      : _end(end), _magician(std::move(magician)), _file(std::move(file)), _start(start), _options(std::move(options)) {}

  QCoro::Task<Read> next() {
    auto self = shared_from_this();
    // An empty range, or one read to its end, has nothing left to read.
    if (_done || _start >= _end) co_return std::nullopt;
    const auto start = _start;
    const auto end = std::min(_end, start + kGaitChunkFrames);
    auto read = co_await _magician->partialMeasurementByFrameNumber(_file, start, end);
    if (read.isFailure()) {
      _done = true;
      zelvoLog()->error(kReadFailed);
      co_return Read(Failure(read.failure() ? textOf(*read.failure()) : std::string("The measurement could not be read")));
    }
    auto measurement = std::move(read).value();
    bool full = false;
    for (const auto& [device, frames] : measurement.data()) {
      // Uses the frame counts as read, before the range cut below, which would make a full read
      // look short. One full device is enough to go on: 2000 and 1200 frames continue, 1999 and
      // 1200 end the stream.
      full = full || static_cast<std::int64_t>(frames.size()) >= kGaitChunkFrames;
      zelvoLog()->debug("Basic gait analysis: got " + std::to_string(frames.size()) + " frames for sensor " +
                        device.name());
    }
    if (_options.rangeOf) {
      OmbrilexMeasurement::Data kept;
      for (const auto& [device, frames] : measurement.data()) {
        kept.emplace_back(device, framesInRange(frames, start, _options.rangeOf(device)));
      }
      measurement = measurement.withData(std::move(kept));
    }
    _done = !full;
    _start = start + kGaitChunkFrames;
    co_return Read(Success(std::move(measurement)));
  }

 private:
  std::int64_t _end;
  std::shared_ptr<OmbrilexIoMagician> _magician;
  std::filesystem::path _file;
  std::int64_t _start;
  OmbrilexStreamOptions _options;
  bool _done = false;
};

}  // namespace

ChunkStream<TesmarResultsChunk> getTesmarMeasurementStream(std::int64_t endFrame, bool filterDevices,
                                                           std::shared_ptr<TesmarIoMagician> magician,
                                                           std::filesystem::path file, std::int64_t startFrame,
                                                           TesmarStreamOptions options) {
  auto reader = std::make_shared<TesmarChunkReader>(endFrame, filterDevices, std::move(magician), std::move(file),
                                                    startFrame, std::move(options));
  // Copies of the returned callable share one reader, so they continue the same stream rather than
  // start it again.
  return [reader] { return reader->next(); };
}

ChunkStream<OmbrilexMeasurement> getOmbrilexMeasurementStream(std::int64_t endFrame,
                                                              std::shared_ptr<OmbrilexIoMagician> magician,
                                                              std::filesystem::path file, std::int64_t startFrame,
                                                              OmbrilexStreamOptions options) {
  auto reader = std::make_shared<OmbrilexChunkReader>(endFrame, std::move(magician), std::move(file), startFrame,
                                                      std::move(options));
  return [reader] { return reader->next(); };
}

QCoro::Task<Result<std::string, StepFrameNumbers>> tesmarStepFrameNumbers(std::filesystem::path file,
                                                                         BasicGaitAnalysisSettings settings) {
  // The end is open, so the stream runs until a read finds no frames or fails.
  auto stream = getTesmarMeasurementStream(std::numeric_limits<std::int64_t>::max(), false, TesmarIoMagician::create(), file, 0);
  const auto analysed =
      co_await BasicGaitAnalysisAdapter::basicGaitAnalysis({TesmarResultsForFrameStreamDataIn{std::move(stream)}, settings});
  if (analysed.isFailure()) {
    const auto failure = *analysed.failure();
    co_return Failure("The steps of " + file.filename().string() + " could not be detected" +
                      (failure.readFailure ? ": " + *failure.readFailure : std::string()));
  }
  const auto result = analysed.value();
  // Points into the local result, which must outlive the loops below.
  const auto* pressure = std::get_if<TesmarBasicGaitAnalysisResult>(&result);
  if (!pressure) co_return Failure(file.filename().string() + " holds no pressure steps");
  StepFrameNumbers frames;
  for (const auto& [device, steps] : pressure->steps) {
    // Creates the entry before looking at the steps, so a device without steps appears with an
    // empty set.
    auto& numbers = frames[device.configuration().hardwareIdentifiers().tesmarId()];
    for (const auto& step : steps) {
      // A frame that lies in more than one step is kept once.
      for (const auto& frame : step.frames) numbers.insert(frame.frameNumber());
    }
  }
  co_return Success(std::move(frames));
}

}  // namespace quantorium
