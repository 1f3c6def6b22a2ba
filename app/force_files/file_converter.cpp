/*
 * Turns one measurement file into a .load file in three awaited steps, each fed by the one before:
 * tell the format, parse, write. The first failure ends the run, so no later step starts.
 */
#include "force_files/file_converter.h"

#include "force_files/drevix_conversion.h"
#include "force_files/format_detection.h"
#include "force_files/ombrilex_io_magician.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

QCoro::Task<Result<std::string, std::filesystem::path>> FileConverter::convertToLoad() const {
  // Copies live in the coroutine frame, so after the first co_await nothing is read through this
  // object any more.
  const auto source = _source;
  const auto target = _target;
  const auto format = co_await runInWorker("file-convert-format", [source](const auto&) { return determineFormat(source); });
  if (format.isFailure()) {
    measurementIoLog()->warning("Not converted: the format of " + source.string() + " is not known");
    co_return Failure();
  }
  auto parsed = co_await parseFile(source, format.value());
  if (parsed.isFailure()) {
    measurementIoLog()->warning("Not converted: " + source.string() + ": " + parsed.failure().value_or(""));
    co_return Failure();
  }
  const auto written = co_await OmbrilexIoMagician::create(0)->writeMeasurementIntoFile(std::move(parsed).value(), target);
  if (written.isFailure()) co_return Failure();
  co_return Success(written.value());
}

}  // namespace quantorium
