#pragma once
// The exports of a pressure measurement file to the older binary formats: read the file, decide
// the pressure divider, refuse the export before anything is written when a device's peak does not
// fit the divider's scale (unless the user accepts clipped peaks), then convert in a worker.
//
//   auto written = co_await exportLegacySol(request, LegacyExportOptions{}, dependencies);
//   if (written.isFailure() && written.failure()->pressureRange) ... offer another divider

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/device_status.h"
#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "legacy_export/legacy_conversion.h"
#include "legacy_export/legacy_failure.h"

class QWidget;

namespace quantorium {

class TesmarIoMagician;

struct LegacyExportOptions {
  // None: each device's own 10 / resolution.
  std::optional<int> pressureDivider;
  bool continueWithClippedPeaks = false;
};

// What the exports need besides their arguments.
struct LegacyExportDependencies {
  std::shared_ptr<const CharacterSetConverter> characterSets;  // null: Latin-1 only
  std::string language;                                  // the locale's language
  StepFrameSource stepFrames;                            // none: the steps-only export keeps every frame
  std::shared_ptr<TesmarIoMagician> magician;            // null: a new front end per export
  // The step detection the gait analysis is set to, read at `place` when a steps-only export starts;
  // none: the exporter's defaults.
  std::function<std::optional<StepDetectionSettings>(QWidget* place)> stepDetection;
  // Hands a written file to the clinical database program under a connection name ("open" for the
  // data files, "hndq_gwi" for the texts), with the identification the visit id comes from; its
  // failures are its own. None: files are not registered.
  std::function<QCoro::Task<>(std::filesystem::path file, std::string connection,
                              std::optional<MeasurementIdentification> identification)>
      registerFile;

  LegacyTextEncoding encoding() const { return {characterSets.get(), language}; }
};

struct SolExportRequest {
  std::filesystem::path source;
  std::filesystem::path target;
  int framesPerOutputFrame = 1;
  std::string leftDeviceId;
  std::string rightDeviceId;
  bool stepsOnly = false;
  Chirality chirality = Chirality::left;
  StepDetectionSettings stepDetection;
};

// Every frame of the devices calibrated; a pressureRange failure for the highest refused peak
// (the earlier device on equal peaks). A divider below 1 fails even with clipping allowed.
Result<LegacyExportFailure> validateLegacyPressureRange(const TesmarMeasurement& measurement, bool continueWithClippedPeaks,
                                                       std::optional<int> divider);
// The one divider of both insoles (the reference device's resolution unless given), checked.
Result<LegacyExportFailure, int> legacySolPressureDivider(const TesmarMeasurement& measurement, const std::string& leftId,
                                                          const LegacyExportOptions& options, const std::string& rightId,
                                                          Chirality chirality);

QCoro::Task<Result<LegacyExportFailure, std::vector<std::filesystem::path>>> exportLegacyMat(
    std::filesystem::path source, std::filesystem::path target, LegacyExportOptions options, LegacyExportDependencies dependencies);
// Success(false) when no device has either id.
QCoro::Task<Result<LegacyExportFailure, bool>> exportLegacySol(SolExportRequest request, LegacyExportOptions options,
                                                               LegacyExportDependencies dependencies);

}  // namespace quantorium
