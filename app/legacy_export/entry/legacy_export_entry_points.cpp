/*
 * Exports a measurement into the legacy mat and sol files. Both routes read the measurement first,
 * then run the pressure check and the conversion in one worker call, where a failed check returns
 * before the converter is reached. The check scales each device's peak pressure by a divider,
 * which the options give or the pressure resolution yields. The sol route does more before the
 * worker: it looks for the chosen devices, tests whether their grids fit and, when only steps are
 * wanted, asks for the step frames.
 */
#include "legacy_export/entry/legacy_export_entry_points.h"

#include <cmath>

#include "analysis/tesmar_adjuster.h"
#include "foundation/checked_int.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

// 0 when the resolution gives none (zero, not a number, or a divider no int holds).
int dividerOfResolution(double resolutionkPa) {
  if (!std::isfinite(resolutionkPa) || !(resolutionkPa > 0)) return 0;
  // A resolution of 2.5 kPa gives 10 / 2.5 = 4, and 3 kPa gives 3.33, rounded to 3. A coarse 40
  // kPa gives 0.25, rounded to 0, which the range check refuses just like an unusable resolution.
  return checkedIntOr(10.0 / resolutionkPa, IntRounding::nearest, 0);
}

// A resolution so fine that its divider overflows: no other divider the dialog could offer mends
// the configuration, so the export is refused naming it.
std::optional<LegacyExportFailure> unwritableResolution(const TesmarConfiguration& configuration) {
  const double resolution = configuration.pressureResolutionkPa();
  // Zero, negative or non-finite resolutions are not refused here: they yield divider 0 and fail
  // the range check instead, as a pressureRange failure that a given divider can mend.
  if (!(resolution > 0) || !std::isfinite(resolution) || checkedInt(10.0 / resolution, IntRounding::nearest).isSome()) {
    return std::nullopt;
  }
  return LegacyExportFailure{LegacyExportFailureKind::unwritableValue,
                             "The pressure resolution " + formatDouble(resolution) + " kPa of " +
                                 configuration.hardwareIdentifiers().tesmarId() + " gives no pressure divider the file can hold"};
}

// Finds each device's peak over all its frames and reports only the worst of those that do not
// fit. A null onlyIds leaves no device out; a given divider applies to all checked devices, while
// without one each gets its own.
Result<LegacyExportFailure> validateDevices(const TesmarMeasurement& measurement, const std::vector<std::string>* onlyIds,
                                           bool clipping, std::optional<int> divider) {
  TesmarAdjuster adjuster;
  std::optional<LegacyPressureRange> worst;
  std::vector<double> kPa;
  for (const auto& [header, frames] : measurement.sensorData()) {
    const auto& configuration = header.offlineInformation().configuration();
    const std::string id = configuration.hardwareIdentifiers().tesmarId();
    if (onlyIds && std::find(onlyIds->begin(), onlyIds->end(), id) == onlyIds->end()) continue;
    if (!divider) {
      if (auto refused = unwritableResolution(configuration)) return Failure(std::move(*refused));
    }
    const int deviceDivider = divider ? *divider : dividerOfResolution(configuration.pressureResolutionkPa());
    double peak = 0;
    for (const auto& frame : frames) {
      adjuster.adjustInto(frame, configuration, kPa);
      for (const auto& cell : configuration.sensorGeometry().allCells()) {
        const int at = cell.scanningOrderNumber();
        // A cell whose scan number lies outside the adjusted values is skipped rather than read
        // out of bounds. The peak starts at 0, so a device without frames has peak 0 and passes
        // with any divider from 1 up.
        if (at >= 0 && static_cast<std::size_t>(at) < kPa.size() && kPa[static_cast<std::size_t>(at)] > peak) {
          peak = kPa[static_cast<std::size_t>(at)];
        }
      }
    }
    // With divider 4 the limit is 625 kPa: a peak of 600 gives 240 and passes, 700 gives 280 and
    // fails. Clipping lifts this limit but not the need for a divider of at least 1.
    const bool passes = deviceDivider >= 1 && (clipping || !(peak * deviceDivider / 10.0 > 250));
    if (passes) continue;
    // Compared by peak, not by the scaled value; of two equal peaks the first one met stays.
    if (!worst || peak > worst->peakPressureKPa) worst = LegacyPressureRange{id, peak, deviceDivider};
  }
  if (!worst) return Success<>::empty();
  return Failure(LegacyExportFailure{LegacyExportFailureKind::pressureRange,
                                     "The peak pressure of " + worst->device + " does not fit the export range", worst});
}

QCoro::Task<Result<LegacyExportFailure, TesmarMeasurement>> readMeasurement(std::shared_ptr<TesmarIoMagician> magician,
                                                                            std::filesystem::path source) {
  if (!magician) magician = TesmarIoMagician::createNoCache();
  auto read = co_await magician->readMeasurementFromFile(source);
  if (read.isFailure()) {
    co_return Failure(LegacyExportFailure{LegacyExportFailureKind::unreadableMeasurement, "Cannot read " + source.string()});
  }
  co_return Success(read.value());
}

}  // namespace

Result<LegacyExportFailure> validateLegacyPressureRange(const TesmarMeasurement& measurement, bool continueWithClippedPeaks,
                                                       std::optional<int> divider) {
  return validateDevices(measurement, nullptr, continueWithClippedPeaks, divider);
}

Result<LegacyExportFailure, int> legacySolPressureDivider(const TesmarMeasurement& measurement, const std::string& leftId,
                                                          const LegacyExportOptions& options, const std::string& rightId,
                                                          Chirality chirality) {
  // The reference is the configuration whose resolution gives the divider: that of the device on
  // the settings side if the measurement has it, else of the first chosen device met. The pointer
  // refers into the measurement and must not outlive it.
  const std::string preferred = chirality == Chirality::left ? leftId : rightId;
  const TesmarConfiguration* reference = nullptr;
  for (const auto& [header, frames] : measurement.sensorData()) {
    const std::string id = header.offlineInformation().tesmarId();
    if (id != leftId && id != rightId) continue;
    if (id == preferred) {
      reference = &header.offlineInformation().configuration();
      break;
    }
    if (!reference) reference = &header.offlineInformation().configuration();
  }
  // This test has to stand here: validateDevices gets a ready divider below and therefore does not
  // look at the resolution itself.
  if (!options.pressureDivider && reference) {
    if (auto refused = unwritableResolution(*reference)) return Failure(std::move(*refused));
  }
  // One divider serves both insoles. If the reference has 2.5 kPa, the other device is checked
  // with 4 too, whatever its own resolution; without a reference or a given divider it is 0.
  const int divider = options.pressureDivider ? *options.pressureDivider
                                              : (reference ? dividerOfResolution(reference->pressureResolutionkPa()) : 0);
  const std::vector<std::string> ids = {leftId, rightId};
  auto checked = validateDevices(measurement, &ids, options.continueWithClippedPeaks, divider);
  if (checked.isFailure()) return Failure(*checked.failure());
  return Success(divider);
}

QCoro::Task<Result<LegacyExportFailure, std::vector<std::filesystem::path>>> exportLegacyMat(
    std::filesystem::path source, std::filesystem::path target, LegacyExportOptions options, LegacyExportDependencies dependencies) {
  auto read = co_await readMeasurement(dependencies.magician, source);
  if (read.isFailure()) co_return Failure(*read.failure());
  co_return co_await runInWorker(
      "legacy mat export",
      [measurement = read.value(), target, options, encoding = dependencies.encoding(), keep = dependencies.characterSets](
          const CancellationToken&) -> Result<LegacyExportFailure, std::vector<std::filesystem::path>> {
        // The check comes before the converter: a refused export writes nothing.
        auto checked = validateLegacyPressureRange(measurement, options.continueWithClippedPeaks, options.pressureDivider);
        if (checked.isFailure()) return Failure(*checked.failure());
        // The options' divider goes on as it is, possibly none; the dividers derived during the
        // check are not handed over.
        return convertMeasurementToMat(measurement, target, options.pressureDivider, encoding);
      });
}

QCoro::Task<Result<LegacyExportFailure, bool>> exportLegacySol(SolExportRequest request, LegacyExportOptions options,
                                                               LegacyExportDependencies dependencies) {
  auto read = co_await readMeasurement(dependencies.magician, request.source);
  if (read.isFailure()) co_return Failure(*read.failure());
  const TesmarMeasurement measurement = read.value();
  bool found = false;
  for (const auto& [header, frames] : measurement.sensorData()) {
    const std::string id = header.offlineInformation().tesmarId();
    found = found || (!request.leftDeviceId.empty() && id == request.leftDeviceId) ||
            (!request.rightDeviceId.empty() && id == request.rightDeviceId);
  }
  // False means that neither chosen device is in the measurement: not a failure, but nothing was
  // written.
  if (!found) co_return Success(false);
  // Refused before the steps are looked for: a grid the insoles do not fit ends the export anyway.
  if (auto refused = inShoeGridRefusal(measurement, request.leftDeviceId, request.rightDeviceId)) {
    refused->message = request.target.filename().string() + ": " + refused->message;
    co_return Failure(std::move(*refused));
  }
  StepFrames steps;
  if (request.stepsOnly && dependencies.stepFrames) {
    // Step detection is best effort: a failure or an exception is logged, and the export goes on
    // with empty steps.
    try {
      auto detected = co_await dependencies.stepFrames(request.source, request.stepDetection);
      if (detected.isSuccess()) {
        steps = detected.value();
      } else {
        zelvoLog()->warning("Failed to detect steps for export: " + detected.failure().value_or("unknown"));
      }
    } catch (const std::exception& error) {
      zelvoLog()->warning(std::string("Failed to detect steps for export: ") + error.what());
    }
  }
  co_return co_await runInWorker(
      "legacy sol export",
      [measurement, request, options, steps = std::move(steps), encoding = dependencies.encoding(), keep = dependencies.characterSets](
          const CancellationToken&) -> Result<LegacyExportFailure, bool> {
        auto divider = legacySolPressureDivider(measurement, request.leftDeviceId, options, request.rightDeviceId,
                                                request.chirality);
        if (divider.isFailure()) return Failure(*divider.failure());
        SolConversion conversion;
        conversion.target = request.target;
        conversion.pressureDivider = divider.value();
        conversion.framesPerOutputFrame = request.framesPerOutputFrame;
        conversion.leftDeviceId = request.leftDeviceId;
        conversion.rightDeviceId = request.rightDeviceId;
        // stepsOnly stays set even when detection gave nothing, so the converter can receive it
        // together with empty steps.
        conversion.stepsOnly = request.stepsOnly;
        conversion.chirality = request.chirality;
        return convertMeasurementToSol(measurement, conversion, steps, encoding);
      });
}

}  // namespace quantorium
