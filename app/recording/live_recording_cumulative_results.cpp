/*
 * Folds the frames of a measurement file into one running result per device, and puts a rewritten
 * copy that carries those results in the file's place. The entry point takes the file's turn;
 * inside it, ensureResultsInTurn reads the headers, stops if nothing is missing, and otherwise
 * computes, writes the temporary copy and renames it. The partial results travel from batch to
 * batch by being moved into a worker and back. The rename has to come last, once the copy is known
 * to be written.
 */
#include "recording/live_recording_cumulative_results.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "analysis/tesmar_adjuster.h"
#include "core/atomic_file.h"
#include "foundation/failure_reason.h"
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
  // Devices are matched by their position in the batch, not by id. With two devices the first
  // batch appends at places 0 and 1, and later batches find both places filled and add to them.
  std::size_t place = 0;
  for (const auto& [header, frames] : batch.sensorData()) {
    const auto& configuration = header.offlineInformation().configuration();
    // Past the known results the device is new, and the size of its result is fixed from the
    // configuration it has in this batch.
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

}  // namespace

QCoro::Task<Result<std::string, DeviceCumulativeResults>> computeTesmarCumulativeResults(std::filesystem::path file) {
  auto results = std::make_shared<Results>();
  try {
    // While a batch is being added, *results is moved-from; it is whole again once the worker's
    // return value is assigned. A second batch must therefore not start before the callback of the
    // first has finished.
    const auto read = co_await TesmarFileTransformer::measurementStreamFromFile(
        file, [results](TesmarMeasurement batch) -> QCoro::Task<bool> {
          *results = co_await runInWorker("cumulative results", [partial = std::move(*results), batch = std::move(batch)](
                                                                    const CancellationToken&) mutable {
            return addBatch(std::move(partial), batch);
          });
          co_return true;
        },
        TesmarIoMagician::createNoCache());
    if (read.isFailure()) throw std::runtime_error(read.failure().value_or("the file cannot be read"));
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Failed to calculate cumulative results for tesmar file: ") + error.what(),
                        {.error = error.what(), .stackTrace = StackTrace::current()});
    co_return Failure();
  }
  co_return Success(std::move(*results));
}

bool tesmarInfoHasMissingCumulativeResults(const RawTesmarMeasurementInformation& information) {
  return std::any_of(information.deviceToLastFrameNumber.begin(), information.deviceToLastFrameNumber.end(),
                     [](const auto& entry) { return !entry.first.cumulativeResult().has_value(); });
}

std::int64_t fallbackCellCount(const TesmarConfiguration& configuration) {
  const auto& geometry = configuration.sensorGeometry();
  // The highest number counts, not the number of cells, so gaps are covered: 0, 1 and 5 give 6.
  // The start value -1 stands for no active cell.
  int highest = -1;
  for (const auto& cell : geometry.activeCells()) highest = std::max(highest, cell.scanningOrderNumber());
  if (highest >= 0) return highest + 1;
  const auto& dimensions = geometry.electricalInformation().dimensions();
  // Two 16-bit dimensions from a file overflow an int.
  return static_cast<std::int64_t>(dimensions.rows) * dimensions.columns;
}

namespace {

using EnsuredResults = Result<std::string, std::filesystem::path>;

QCoro::Task<EnsuredResults> ensureResultsInTurn(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file) {
  const auto information = co_await TesmarIoMagician::createNoCache()->rawInfo(file);
  // A failed header read does not end the work here: the computation below reads the file again
  // and logs the cause if that fails too.
  if (information.isSuccess() && !tesmarInfoHasMissingCumulativeResults(information.value())) co_return Success(file);

  const auto results = co_await computeTesmarCumulativeResults(file);
  if (results.isFailure()) co_return Failure();

  const auto rewritten = std::filesystem::path(file.string() + ".cumulative.tmp");
  // Clears a copy that an interrupted earlier run may have left; there need not be one, so the
  // outcome is ignored.
  co_await runInWorker("cumulative results", [rewritten](const CancellationToken&) { return tryDeleteSync(rewritten); });
  const auto written = co_await TesmarIoMagician::createNoCache()->writeCumulativeResult(std::move(turns), rewritten, file,
                                                                                             results.value());
  if (written.isFailure()) {
    co_await runInWorker("cumulative results", [rewritten](const CancellationToken&) { return tryDeleteSync(rewritten); });
    co_return Failure();
  }
  // One rename over the original: at every moment the path holds the old file or the new one.
  const auto replaced =
      co_await runInWorker("cumulative results", [file, rewritten](const CancellationToken&) { return commitTemporaryFile(rewritten, file); });
  if (replaced.isFailure()) {
    const auto reason = failureReason(replaced, "the rewritten results could not replace the file");
    zelvoLog()->warning("Failed to replace tesmar with cumulative result file: " + reason,
                        {.error = reason, .stackTrace = StackTrace::current()});
    co_return Failure();
  }
  co_return Success(file);
}

}  // namespace

// Both arguments are copied into the lambda and again into the inner coroutine's parameters, so
// the work owns what it uses however long it waits for its turn.
QCoro::Task<EnsuredResults> ensureTesmarCumulativeResults(std::shared_ptr<MeasurementFileTurns> turns,
                                                          std::filesystem::path file) {
  // The whole sequence is one rewrite of the file: a rewrite of it that ran meanwhile would read
  // the file while it is moved aside, or be replaced by this one's older reading.
  co_return co_await turns->inTurnOf<EnsuredResults>(file, [turns, file] { return ensureResultsInTurn(turns, file); });
}

}  // namespace quantorium
