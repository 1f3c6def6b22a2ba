/*
 * Makes sure a measurement file carries a cumulative result for each device, computing them from
 * the stored frames when any is absent. The public coroutine takes the file's turn, then the raw
 * information decides whether work is needed at all. If so, the frames are streamed batch by batch
 * into one running result list, a rewritten copy is produced beside the file, and the copy is
 * swapped in by renames. Failures come back without a message, so the reasons for a failed
 * calculation or swap are found only in the log.
 */
#include "measuring/live_recording_cumulative_results.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "analysis/tesmar_adjuster.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/tesmar_file_io.h"
#include "tesmar_files/tesmar_file_transformer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

// One result per device, in the file's device order, so two devices of one id stay apart.
using Results = DeviceCumulativeResults;

// Adds one batch's frames to the results; every batch lists the devices in file order.
Results addBatch(Results results, const TesmarMeasurement& batch) {
  TesmarAdjuster adjuster;
  std::size_t place = 0;
  for (const auto& [header, frames] : batch.sensorData()) {
    const auto& configuration = header.offlineInformation().configuration();
    // Devices are matched by position, not id. With two devices, the first batch appends entries 0
    // and 1; the next batch starts again at place 0 and adds its frames to those same entries.
    if (place == results.size()) {
      results.emplace_back(header.offlineInformation().tesmarId(), CumulativeResult::init(fallbackCellCount(configuration)));
    }
    auto& result = results[place++].second;
    for (const auto& frame : frames) {
      result.addFrameResult(tesmarResultsFrame(adjuster.adjustSingleFrame(frame, configuration), configuration.sensorGeometry()));
    }
  }
  return results;
}

QCoro::Task<Result<std::string, Results>> calculateCumulativeResults(std::filesystem::path file) {
  // Shared with the batch callback, which replaces the list after each batch, so the totals
  // outlive a single callback run.
  auto results = std::make_shared<Results>();
  try {
    const auto read = co_await TesmarFileTransformer::measurementStreamFromFile(
        file, [results](TesmarMeasurement batch) -> QCoro::Task<bool> {
          *results = co_await runInWorker("cumulative results", [partial = std::move(*results), batch = std::move(batch)](
                                                                    const CancellationToken&) mutable {
            return addBatch(std::move(partial), batch);
          });
          co_return true;
        },
        TesmarIoMagician::createNoCache());
    // Thrown so that a failed read takes the same path as an exception: one warning, then a
    // failure.
    if (read.isFailure()) throw std::runtime_error(read.failure().value_or("the file cannot be read"));
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Failed to calculate cumulative results for tesmar file: ") + error.what(),
                        {.error = error.what(), .stackTrace = StackTrace::current()});
    co_return Failure();
  }
  co_return Success(std::move(*results));
}

// A non-empty restoreError means the backup could not be renamed back, so the earlier content
// still sits under the backup name.
struct Replaced {
  bool ok = false;
  std::string error;
  std::string restoreError;
};

// Moves the measurement file aside, the rewrite into its place, and drops the backup; on failure
// drops the rewrite and puts the backup back where nothing took its place.
Replaced replaceFileWith(const std::filesystem::path& file, const std::filesystem::path& rewritten) {
  const auto backup = std::filesystem::path(file.string() + ".without_cumulative.tmp");
  bool backedUp = false;
  try {
    tryDeleteSync(backup);
    if (std::filesystem::exists(file)) {
      std::filesystem::rename(file, backup);
      // Set only after the rename succeeded; if that rename throws, the original is still in place
      // and the handler has nothing to restore.
      backedUp = true;
    }
    std::filesystem::rename(rewritten, file);
    if (backedUp) tryDeleteSync(backup);
    return {true};
  } catch (const std::exception& error) {
    Replaced failed{false, error.what()};
    tryDeleteSync(rewritten);
    // The error_code overloads keep the handler itself from throwing, so the first error still
    // reaches the caller.
    std::error_code ec;
    if (backedUp && !std::filesystem::exists(file, ec)) {
      std::filesystem::rename(backup, file, ec);
      if (ec) failed.restoreError = ec.message();
    }
    return failed;
  }
}

}  // namespace

// Returns false for a file with no devices, which is then left as it is.
bool tesmarInfoHasMissingCumulativeResults(const RawTesmarMeasurementInformation& information) {
  return std::any_of(information.deviceToLastFrameNumber.begin(), information.deviceToLastFrameNumber.end(),
                     [](const auto& entry) { return !entry.first.cumulativeResult().has_value(); });
}

// Order numbers start at zero, so the count is the highest plus one, gaps included: active cells
// numbered 0, 3 and 7 give 8. Without a non-negative number the full grid counts, so 4 rows by 6
// columns give 24.
int fallbackCellCount(const TesmarConfiguration& configuration) {
  const auto& geometry = configuration.sensorGeometry();
  int highest = -1;
  for (const auto& cell : geometry.activeCells()) highest = std::max(highest, cell.scanningOrderNumber());
  if (highest >= 0) return highest + 1;
  const auto& dimensions = geometry.electricalInformation().dimensions();
  return dimensions.rows * dimensions.columns;
}

namespace {

using EnsuredResults = Result<std::string, std::filesystem::path>;

QCoro::Task<EnsuredResults> ensureResultsInTurn(std::filesystem::path file) {
  const auto information = co_await TesmarIoMagician::createNoCache()->rawInfo(file);
  // Unreadable information does not end the work here; the calculation then reads the file itself
  // and decides.
  if (information.isSuccess() && !tesmarInfoHasMissingCumulativeResults(information.value())) co_return Success(file);

  const auto results = co_await calculateCumulativeResults(file);
  if (results.isFailure()) co_return Failure();

  // Appending to the full path keeps the copy in the file's own directory, so the later rename
  // does not have to move data between directories.
  const auto rewritten = std::filesystem::path(file.string() + ".cumulative.tmp");
  co_await runInWorker("cumulative results", [rewritten](const CancellationToken&) { return tryDeleteSync(rewritten); });
  const auto written = co_await TesmarIoMagician::createNoCache()->writeCumulativeResult(rewritten, file, results.value());
  if (written.isFailure()) {
    co_await runInWorker("cumulative results", [rewritten](const CancellationToken&) { return tryDeleteSync(rewritten); });
    co_return Failure();
  }
  // Reached only after a successful write, so the original stays untouched until a complete
  // replacement exists.
  const auto replaced =
      co_await runInWorker("cumulative results", [file, rewritten](const CancellationToken&) { return replaceFileWith(file, rewritten); });
  if (!replaced.ok) {
    zelvoLog()->warning("Failed to replace tesmar with cumulative result file: " + replaced.error,
                        {.error = replaced.error, .stackTrace = StackTrace::current()});
    if (!replaced.restoreError.empty()) {
      zelvoLog()->warning("Failed to restore tesmar after cumulative result failure: " + replaced.restoreError);
    }
    co_return Failure();
  }
  co_return Success(file);
}

}  // namespace

QCoro::Task<EnsuredResults> ensureTesmarCumulativeResults(std::filesystem::path file) {
  // The whole sequence is one rewrite of the file: a rewrite of it that ran meanwhile would read
  // the file while it is moved aside, or be replaced by this one's older reading.
  co_return co_await inTurnOf<EnsuredResults>(file, [file] { return ensureResultsInTurn(file); });
}

}  // namespace quantorium
