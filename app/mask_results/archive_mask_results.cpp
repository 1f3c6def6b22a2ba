/*
 * Reads a recording chunk by chunk into one series of mask results per area, plus device totals if
 * asked for, and can hand out the first part early. The reading coroutine binds the mask to the
 * recorded devices, sets up the series, checks the memory, then feeds each chunk to an accumulator
 * that fills those same series. Chart levels are derived last, from complete data. The worker
 * variant runs this coroutine to its end in a task and passes previews back through a message
 * port, which it closes before returning or rethrowing.
 */
#include "mask_results/archive_mask_results.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "mask_model/mask_for_measurement.h"
#include "mask_results/mask_frame_accumulator.h"
#include "pressure_charts/worker_event_loop.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

std::int64_t maskPreviewFrames(std::int64_t frameCount, std::chrono::microseconds framePeriod,
                               std::optional<std::chrono::microseconds> previewDuration, bool filtered) {
  // Returning the full count also switches the preview off, because the reader sends one only when
  // this value is below the frame count.
  if (!previewDuration) return frameCount;
  if (framePeriod.count() <= 0) throw std::runtime_error("The measurement's frame period is 0: no preview length");
  // At least one frame, even if the period is longer than the preview, but never more than the
  // recording has. 600 s at a period of 70000 µs gives 8571 frames.
  std::int64_t frames = std::min(frameCount, std::max<std::int64_t>(1, previewDuration->count() / framePeriod.count()));
  if (filtered) {
    // Rounding up, 8571 becomes 10000. The preview then ends on a regular chunk boundary, so a
    // filtered reading uses the same chunks as one without a preview.
    frames = std::min(frameCount, (frames + kMaskResultsChunkFrames - 1) / kMaskResultsChunkFrames * kMaskResultsChunkFrames);
  }
  return frames;
}

QCoro::Task<std::vector<MaskResultSeries>> readArchiveMaskResults(std::filesystem::path file, TesmarMask mask,
                                                                  std::optional<TesmarPressureHysteresisFilter> filter,
                                                                  ArchiveMaskResultsOptions options) {
  auto magician = TesmarIoMagician::create();
  const auto information = co_await magician->rawInfo(file);
  if (information.isFailure()) {
    throw std::runtime_error("Cannot read " + file.string() + ": " + textOf(information.failure()));
  }
  const auto& devices = information.value().deviceToLastFrameNumber;
  MeasurementConfigurations configurations;
  for (const auto& [header, lastFrame] : devices) {
    const auto& configuration = header.offlineInformation().configuration();
    configurations.emplace_back(configuration.hardwareIdentifiers().tesmarId(), configuration);
  }
  // The mask is moved away here; from now on only the bound one may be used.
  const auto bound = maskForMeasurement(std::make_shared<const TesmarMask>(std::move(mask)), configurations);
  if (!bound) throw ChartLoadFailure(ChartLoadText::of(ChartLoadMessage::maskGeometry));

  std::vector<MaskResultSeries> series;
  for (auto& channel : maskResultChannels(*bound)) series.emplace_back(std::move(channel), options.includeDeviceSamples);
  if (options.includeDeviceTotals) {
    for (const auto& [id, configuration] : configurations) series.emplace_back(MaskResultChannel::forDevice(id, configuration));
  }
  // Without devices there is no time line to build, so the series go back empty and without chart
  // levels.
  if (devices.empty()) co_return series;

  // Devices of different rates stand on the replay's time line, each frame from the line frame
  // where it begins; with one rate the line is the devices' own frames.
  const auto line = chartTimelineOf(information.value());
  const bool uniform = line.uniform();
  std::int64_t lastFrame = -1;
  for (const auto& [header, last] : devices) lastFrame = std::max(lastFrame, last);
  // Frame numbers start at 0, so the count is the highest last frame plus one: devices ending at
  // 99 and 119 give 120 frames.
  const std::int64_t frameCount = uniform ? lastFrame + 1 : line.frames;
  if (!uniform) {
    for (auto& one : series) {
      for (const auto& [header, last] : devices) {
        if (!one.channel().covers(header.offlineInformation().configuration().hardwareIdentifiers().tesmarId())) continue;
        // A series over several devices takes the widest step among those it covers; devices
        // outside its channel have no say.
        one.statistics.frameStep = std::max(one.statistics.frameStep, line.lineFramesPerFrame(header.samplePeriod()));
      }
    }
  }

  std::int64_t lists = 0;
  // One list for the series itself and one for each device in it. Three areas with two device
  // lists each and two totals without any make 3 × 3 + 2 = 11 lists, or 11 × 224 = 2464 bytes per
  // frame.
  for (const auto& one : series) lists += 1 + static_cast<std::int64_t>(one.deviceSamples.size());
  const auto available = options.memory ? options.memory->availableBytes() : std::nullopt;
  // If the probe is absent or cannot tell the available memory, the reading goes ahead unchecked.
  if (available && frameCount > 0) {
    // Frame numbers come from the file: a product beyond 64 bits never fits.
    const bool overflows = lists > 0 && frameCount > std::numeric_limits<std::int64_t>::max() / (lists * kMaskSampleEstimateBytes);
    // The product is formed only when the division above has shown that it fits in 64 bits.
    if (overflows || !fitsAvailableMemory(frameCount * lists * kMaskSampleEstimateBytes, available)) {
      throw ChartLoadFailure(ChartLoadText::of(ChartLoadMessage::maskMemory));
    }
  }
  if (frameCount <= 0) {
    for (auto& one : series) one.prepareChartLevels();
    co_return series;
  }

  const auto period = uniform ? information.value().samplePeriod : line.period;
  // Checked here as well as in maskPreviewFrames, which returns before its own check when no
  // preview is wanted.
  if (period.count() <= 0) throw std::runtime_error("The measurement " + file.string() + " has a frame period of 0");
  const std::int64_t previewFrames = maskPreviewFrames(frameCount, period, options.previewDuration, filter.has_value());
  const double periodSeconds = static_cast<double>(period.count()) / 1e6;

  MaskFrameAccumulator accumulator(series);
  for (std::int64_t first = 0; first < frameCount;) {
    std::int64_t end = std::min(first + kMaskResultsChunkFrames, frameCount);
    // Cuts the chunk so that one ends exactly at the preview. With 5000 frames and a preview of
    // 3000 the chunks are 0–2000, 2000–3000 and 3000–5000, each without its end frame.
    if (first < previewFrames) end = std::min(end, previewFrames);
    // Asked before the chunk is read, so a cancellation takes effect between chunks and leaves by
    // exception.
    if (options.checkCancelled) options.checkCancelled();
    if (options.report) {
      // Reading fills the first nine tenths of the progress: frame 2000 of 5000 reports 0.36. The
      // rest belongs to the chart levels.
      options.report(static_cast<double>(first) / static_cast<double>(frameCount) * 0.9,
                     ChartLoadText::of(ChartLoadMessage::calculatingMasks));
    }
    const auto chunk = uniform ? co_await readFrameChunkResults(magician, file, first, end, filter)
                               : co_await readTimelineChunkResults(magician, file, line, first, end, filter);
    for (const auto& [header, results] : chunk.deviceResults) {
      const auto& id = header.offlineInformation().configuration().hardwareIdentifiers().tesmarId();
      for (const auto& result : results.first) {
        if (uniform) {
          // With a single rate the time follows from the frame number: frame 250 at 10000 µs
          // stands at 2.5 s.
          accumulator.add(id, result.adjustedData(), periodSeconds * static_cast<double>(result.frameNumber()));
          continue;
        }
        // Numbered by the line frame where it begins; it stands until the line frame where its
        // next one begins, so that an area over devices of rates that are no multiples of each
        // other takes each one's frame of the moment. Its time is its own, which a step of the
        // device (timed by its period) finds.
        const std::int64_t at = result.frameNumber();
        // A frame that begins at or after the end of the line has no place on it and is dropped.
        if (at >= frameCount) continue;
        const auto& adjusted = result.adjustedData();
        const auto own = line.periodOf(header.samplePeriod());
        // Two numberings meet here: the result carries the line frame, the adjusted data the
        // device's own frame. For a device period of 20000 µs, own frame 7 has the time 0.14 s,
        // wherever it lies on the line.
        accumulator.addOnLine(id, adjusted, at, line.lineFrameOf(own, adjusted.frameNumber() + 1),
                              static_cast<double>(own.count()) * static_cast<double>(adjusted.frameNumber()) / 1e6);
      }
    }
    first = end;
    // Met at most once, as first moves past this end. A preview that would cover the whole
    // recording is not sent, since the result itself follows.
    if (end == previewFrames && previewFrames < frameCount && options.onPreviewReady) {
      for (auto& one : series) one.prepareChartLevels();
      options.onPreviewReady(series);
      // These levels describe only the first part, so they are dropped and built again at the end.
      // The callback must have copied what it needs before it returns.
      for (auto& one : series) one.chartLevels.clear();
    }
  }
  for (std::size_t k = 0; k < series.size(); ++k) {
    if (options.report) {
      // With four series this reports 0.9, 0.925, 0.95 and 0.975; the end of the load is signalled
      // by the result, not by a fraction of 1.
      options.report(0.9 + 0.1 * static_cast<double>(k) / static_cast<double>(series.size()),
                     ChartLoadText::of(ChartLoadMessage::maskScaleLevels));
    }
    series[k].prepareChartLevels();
  }
  co_return series;
}

namespace {

struct WorkerArguments {
  ArchiveMaskResultsArguments arguments;
  MessageReceiver<std::vector<MaskResultSeries>>::Sender preview;
};

// Runs in the worker and blocks until the coroutine is done. That is why the callbacks may hold
// the reporter by reference: it outlives every call they make.
std::vector<MaskResultSeries> archiveMaskResultsJob(const WorkerArguments& input, ChartJobReporter& reporter) {
  ArchiveMaskResultsOptions options;
  options.includeDeviceSamples = true;
  options.includeDeviceTotals = true;
  options.previewDuration = input.arguments.previewDuration;
  options.memory = input.arguments.memory;
  options.report = [&reporter](double fraction, const ChartLoadText& text) { reporter(fraction, text); };
  options.checkCancelled = [&reporter] { reporter.checkCancelled(); };
  const auto preview = input.preview;
  options.onPreviewReady = [preview](const std::vector<MaskResultSeries>& series) { preview.send(series); };
  return runToCompletion(readArchiveMaskResults(input.arguments.file, input.arguments.mask, input.arguments.filter,
                                                std::move(options)));
}

}  // namespace

// The receiver is made before the task starts and only its sender travels with the arguments, so
// onPreviewReady itself stays on this side.
QCoro::Task<std::vector<MaskResultSeries>> readArchiveMaskResultsInWorker(
    std::shared_ptr<ChartReadTask> task, ArchiveMaskResultsArguments arguments, ChartProgress progress,
    std::function<void(std::vector<MaskResultSeries>)> onPreviewReady) {
  auto preview = std::make_shared<MessageReceiver<std::vector<MaskResultSeries>>>(
      [onPreviewReady](std::vector<MaskResultSeries> series) {
        if (onPreviewReady) onPreviewReady(std::move(series));
      });
  WorkerArguments input{std::move(arguments), preview->sender()};
  std::exception_ptr error;
  std::vector<MaskResultSeries> series;
  try {
    series = co_await task->run(std::function<std::vector<MaskResultSeries>(const WorkerArguments&, ChartJobReporter&)>(
                                    archiveMaskResultsJob),
                                std::move(input), std::move(progress));
  } catch (...) {
    // Kept rather than passed on at once, so that the receiver is closed after a failure or
    // cancellation too.
    error = std::current_exception();
  }
  // A preview still on its way after the end is not delivered.
  preview->close();
  if (error) std::rethrow_exception(error);
  co_return series;
}

bool MaskArchiveChartSettings::changedFrom(const MaskArchiveChartSettings& old) const {
  return !(toolbarState == old.toolbarState && sampleRate == old.sampleRate &&
           minimumMeasurementLengthInFrames == old.minimumMeasurementLengthInFrames);
}

std::int64_t MaskArchiveChartSettings::frameAtSeconds(double seconds) const {
  // Also keeps the division below from a zero period, and NaN or infinity from reaching the cast.
  if (sampleRate.count() <= 0 || minimumMeasurementLengthInFrames <= 0 || !std::isfinite(seconds)) return 0;
  const double frame = std::round(seconds * 1e6 / static_cast<double>(sampleRate.count()));
  // Clamped while still a double, because casting a value outside the integer's range is
  // undefined. At 10000 µs and 100 frames, 0.234 s gives frame 23, 5 s gives 99 and a negative
  // time gives 0.
  return static_cast<std::int64_t>(std::clamp(frame, 0.0, static_cast<double>(minimumMeasurementLengthInFrames - 1)));
}

}  // namespace quantorium
