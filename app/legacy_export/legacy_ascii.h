#pragma once
// Pressure measurements as the older systems' tab-separated texts, UTF-8 with "\r\n" line ends:
// the in-shoe layout (left and right insole side by side: every cell's pressure, .asc, or force and
// centre of pressure, .fgt), the mat layout (any number of devices side by side, .txt) and the
// mean values per insole and mask area (.mva). Each text is written beside its target and takes its
// name only when complete.
//
// The write* functions work on a measurement in memory and block: run them in a worker. The
// convert* coroutines read the file through the front end and write in a worker of their own.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>

#include "core/atomic_file.h"
#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "legacy_export/legacy_failure.h"
#include "pressure_charts/tesmar_totals.h"

namespace quantorium {

class TesmarIoMagician;

enum class AsciiType { pressureValues, copForce, meanPressure };

struct AsciiExportRequest {
  std::filesystem::path source;
  std::filesystem::path target;
  int valueWidth = 7;
  int valueDigits = 3;
  int timeWidth = 10;
  int timeDigits = 3;
  AsciiType type = AsciiType::pressureValues;
  MeanPressureMode meanPressureMode = MeanPressureMode::loadedCells;
  // Replaces the measurement's metadata (and so its mask) for this export.
  std::optional<TesmarMetadata> metadataOverride;
  // keep: an existing target is never replaced (the export then fails with existingFile).
  ExistingTarget existing = ExistingTarget::replace;
};

// The in-shoe text; `totals` feed the integrals of copForce (none: those lines stay empty). False,
// nothing written, for a measurement without a left or right device.
Result<LegacyExportFailure, bool> writeMeasurementAsciiHulva(const TesmarMeasurement& measurement,
                                                             const AsciiExportRequest& request,
                                                             const TesmarTotalResult* totals);
Result<LegacyExportFailure, bool> writeMeasurementAsciiOstriq(const TesmarMeasurement& measurement,
                                                              const AsciiExportRequest& request);
// Success(false), writing nothing, without devices or channels; invalidState ("Incompatible mask
// geometry") for a mask that does not fit, before anything is written.
Result<LegacyExportFailure, bool> writeMeasurementMva(const TesmarMeasurement& measurement, const AsciiExportRequest& request);

// Read, then write in a worker. unreadableMeasurement when the file cannot be read.
QCoro::Task<Result<LegacyExportFailure, bool>> convertTesmarToAsciiHulva(AsciiExportRequest request,
                                                                         std::shared_ptr<TesmarIoMagician> magician);
QCoro::Task<Result<LegacyExportFailure, bool>> convertTesmarToAsciiOstriq(AsciiExportRequest request,
                                                                          std::shared_ptr<TesmarIoMagician> magician);
// The mean values with the caller's mode and mask: widths 7 and 11, digits 3 and 5.
QCoro::Task<Result<LegacyExportFailure, bool>> convertTesmarToMva(std::filesystem::path source, std::filesystem::path target,
                                                                  MeanPressureMode mode, std::optional<TesmarMetadata> metadata,
                                                                  std::shared_ptr<TesmarIoMagician> magician);

}  // namespace quantorium
