#include "pressure_charts/chart_worker_jobs.h"

#include <QThread>

#include <malloc.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "foundation/named_loggers.h"
#include "pressure_charts/worker_event_loop.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {
namespace {

// The jobs walk a file once in steps: a frame cache would keep whole chunks (up to a minute of
// every device) that no later step asks for again, so their reader keeps none and decodes only
// the frames of each step.
std::shared_ptr<TesmarIoMagician> stepReader() { return TesmarIoMagician::create(0); }

// The totals keep nothing of a step once it is added, so a step needs only to be long enough for
// its reads: its raw frames stay near 64 MiB (512 frames of 16 mats of 64 x 64) beside the window
// the page holds, instead of 4096 frames (512 MiB) of them.
std::int64_t totalsStepFrames(const RawTesmarMeasurementInformation& info) {
  constexpr std::int64_t kStepBytes = 64LL << 20;
  constexpr std::int64_t kFewestFrames = 256;
  std::int64_t frameBytes = 0;
  for (const auto& [header, last] : info.deviceToLastFrameNumber) {
    frameBytes += static_cast<std::int64_t>(header.offlineInformation().configuration().sensorGeometry().allCells().size()) *
                  static_cast<std::int64_t>(sizeof(std::int16_t));
  }
  if (frameBytes <= 0) return kChartWorkerStepFrames;
  return std::clamp(kStepBytes / frameBytes, kFewestFrames, kChartWorkerStepFrames);
}

}  // namespace

TesmarFrameChunkResult readTesmarFramesWorker(const ReadFramesArguments& arguments, ChartJobReporter& report) {
  const auto magician = stepReader();
  const std::int64_t first = arguments.first;
  const std::int64_t end = arguments.end;
  const std::int64_t length = std::max<std::int64_t>(end - first, 1);
  const std::int64_t step = arguments.filter ? length : kChartWorkerStepFrames;
  TesmarFrameChunkResult out;
  auto& maxima = out.processedResults;
  for (std::int64_t s = first; s < end; s += step) {
    report.checkCancelled();
    report(static_cast<double>(s - first) / static_cast<double>(length), ChartLoadText::of(ChartLoadMessage::readingFrames));
    auto chunk = runToCompletion(readTimelineChunkResults(magician, arguments.filePath, arguments.timeline, s,
                                                          std::min(end, s + step), arguments.filter,
                                                          QThread::idealThreadCount()));
    maxima.maxForceN = std::max(maxima.maxForceN, chunk.processedResults.maxForceN);
    maxima.maxAreaCm2 = std::max(maxima.maxAreaCm2, chunk.processedResults.maxAreaCm2);
    maxima.maxPressurekPa = std::max(maxima.maxPressurekPa, chunk.processedResults.maxPressurekPa);
    for (auto& [header, entry] : chunk.deviceResults) {
      auto existing = joinedEntryOf(out.deviceResults, header);
      if (existing == out.deviceResults.end()) {
        // One raw frame tells how many raw values a frame holds.
        if (entry.second.size() > 1) entry.second.resize(1);
        out.deviceResults.emplace_back(header, std::move(entry));
        continue;
      }
      appendResultsAfter(existing->second.first, std::move(entry.first));
    }
  }
  report(1.0, ChartLoadText::of(ChartLoadMessage::preparingChart));
  return out;
}

TesmarTotalResult calculateTesmarTotalsWorker(const TotalsArguments& arguments, ChartJobReporter& report) {
  const auto magician = stepReader();
  auto info = runToCompletion(magician->rawInfo(arguments.filePath));
  if (info.isFailure()) throw std::runtime_error("Could not read " + arguments.filePath + ": " + info.toString());
  const auto& devices = info.value().deviceToLastFrameNumber;
  TesmarTotalResult stored;
  for (const auto& [header, last] : devices) {
    if (header.cumulativeResult()) {
      stored.devicesTotalResults.emplace_back(header.offlineInformation(), DeviceTotalResult{{}, *header.cumulativeResult()});
    }
  }
  if (stored.devicesTotalResults.size() == devices.size()) {
    report(1.0, ChartLoadText::of(ChartLoadMessage::statisticsReady));
    return stored;
  }
  TesmarTotalResult computed;
  if (arguments.filter) {
    computed = runToCompletion(computeCumulativeResult(
        magician, arguments.filePath,
        [&report](double percent) {
          report.checkCancelled();
          report(percent / 100.0, ChartLoadText::of(ChartLoadMessage::calculatingStatistics));
        },
        arguments.filter));
  } else {
    // Each rate's devices over their own frames of the time line.
    const auto line = chartTimelineOf(info.value());
    const std::int64_t step = totalsStepFrames(info.value());
    std::int64_t all = 0, done = 0;
    for (const auto period : line.devicePeriods) all += line.deviceFrameCount(period);
    for (const auto period : line.devicePeriods) {
      const std::int64_t count = line.deviceFrameCount(period);
      for (std::int64_t i = 0; i < count; i += step) {
        report.checkCancelled();
        const auto chunk = runToCompletion(
            getTotalCalculationsResult(magician, arguments.filePath, i, std::min(count, i + step), {}, 1, std::nullopt,
                                       [&line, period](const TesmarMeasurementSensorHeader& header) {
                                         return line.periodOf(header.samplePeriod()) == period;
                                       }));
        for (const auto& [device, result] : chunk.devicesTotalResults) {
          if (stored.find(device)) continue;
          auto existing = std::find_if(computed.devicesTotalResults.begin(), computed.devicesTotalResults.end(),
                                       [&](const auto& e) { return e.first == device; });
          if (existing == computed.devicesTotalResults.end()) {
            computed.devicesTotalResults.emplace_back(device, DeviceTotalResult{{}, result.cumulativeResult});
          } else {
            existing->second.cumulativeResult = existing->second.cumulativeResult.joinResults(result.cumulativeResult);
          }
        }
        done += std::min(count, i + step) - i;
        report(std::min(1.0, static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(all, 1))),
               ChartLoadText::of(ChartLoadMessage::calculatingStatistics));
      }
    }
  }
  // Stored totals win over computed ones; the file's device order stays.
  TesmarTotalResult out;
  for (const auto& [header, last] : devices) {
    const auto& device = header.offlineInformation();
    if (const auto* kept = stored.find(device)) {
      out.devicesTotalResults.emplace_back(device, *kept);
    } else if (const auto* made = computed.find(device)) {
      out.devicesTotalResults.emplace_back(device, DeviceTotalResult{{}, made->cumulativeResult});
    }
  }
  // The steps' frames were freed into the arenas of this job's threads, where the write-back that
  // follows on other threads cannot reuse them: given back, they do not add to its peak.
  ::malloc_trim(0);
  return out;
}

QCoro::Task<> updateFileWithCalculationResult(std::filesystem::path file, std::shared_ptr<TesmarIoMagician> magician,
                                              std::shared_ptr<MeasurementFileTurns> turns, TesmarTotalResult totals) {
  const std::string path = file.string();
  const auto writing = magician->cumulativeResultsClaims()->startWriting(file);
  if (!writing) {
    vizLog()->debug("Cumulative result of " + path + " is being written already");
    co_return;
  }
  try {
    vizLog()->debug("Writing cumulative result to file: " + path);
    DeviceCumulativeResults results;
    for (const auto& [device, total] : totals.devicesTotalResults) results.emplace_back(device.tesmarId(), total.cumulativeResult);
    const auto written = co_await magician->writeCumulativeResult(std::move(turns), file, file, std::move(results));
    if (written.isFailure()) throw std::runtime_error(written.toString());
  } catch (const std::exception& e) {
    vizLog()->warning(std::string("Error writing cumulative result to file: ") + e.what());
  }
}

}  // namespace quantorium
