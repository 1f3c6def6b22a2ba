/*
 * Takes a geometry file from the user's pick to the device's active-cell mask. The path's ending
 * selects a reader, the reader yields a geometry, and applyGeometryTo sends its mask. When a step
 * reports failure, the previous geometry is sent again if there is one, and the first failure is
 * what the caller gets. Failures are narrowed on the way up: read and apply failures keep their
 * kind, and those without a value end as unknown.
 */
#include "device_config/geometry_selection.h"

#include <exception>

#include "device_config/import_configuration_file.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "widgets/file_picker.h"

namespace quantorium {

namespace {

bool endsWith(const std::string& text, std::string_view ending) {
  // The size test must come first: for "a" and ".sgm" the unsigned 1 - 4 would wrap to a huge
  // position and compare would throw.
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

SelectGeometryFailure selectGeometryFailureFromOpenGeometryFailure(std::optional<OpenGeometryFailure> failure) {
  if (!failure) return SelectGeometryFailure::unknown;
  return *failure == OpenGeometryFailure::deserializeFailure ? SelectGeometryFailure::deserializeFailure
                                                              : SelectGeometryFailure::applyFailure;
}

GeometryReader geometryReaderFor(const std::filesystem::path& file) {
  const auto path = file.string();
  if (endsWith(path, ".tesmarconfig")) {
    return [](std::filesystem::path file) -> QCoro::Task<Result<LoadSgmFailure, TesmarSensorGeometry>> {
      auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(file);
      // The configuration reader's own failure has no LoadSgmFailure counterpart, so it is
      // dropped; the missing value later becomes SelectGeometryFailure::unknown.
      if (read.isFailure()) co_return Failure();
      co_return Success(read.value().sensorGeometry());
    };
  }
  const bool sgm = endsWith(path, ".sgm");
  // The captured flag lives in the closure and not in the coroutine frame, so whoever calls the
  // reader keeps it alive until its task is done. readAndApply does so by taking the reader by
  // value.
  return [sgm](std::filesystem::path file) -> QCoro::Task<Result<LoadSgmFailure, TesmarSensorGeometry>> {
    co_return co_await runInWorker("geometry file", [sgm, file](const CancellationToken&) {
      return sgm ? SensorGeometryDeserialization::loadSgm(file) : SensorGeometryDeserialization::loadTxt(file);
    });
  };
}

namespace {

QCoro::Task<Result<OpenGeometryFailure, SelectedGeometry>> readAndApply(GeometryReader reader,
                                                                        std::shared_ptr<TesmarDevice> device,
                                                                        std::filesystem::path file) {
  auto read = co_await reader(file);
  if (read.isFailure()) {
    // Only a failure with a value says that the content was no geometry; one without is passed on
    // without a value.
    if (read.hasFailureValue()) co_return Failure(OpenGeometryFailure::deserializeFailure);
    co_return Failure();
  }
  auto applied = co_await applyGeometryTo(read.value(), device);
  if (applied.isFailure()) {
    zelvoLog()->warning("Geometry of " + file.string() + " not applied", {.error = textOf(applied)});
    co_return Failure(OpenGeometryFailure::applyFailure);
  }
  co_return Success(SelectedGeometry{read.value(), file});
}

}  // namespace

QCoro::Task<Result<OpenGeometryFailure, SelectedGeometry>> openGeometryFileFor(
    GeometryReader reader, std::shared_ptr<TesmarDevice> device, std::filesystem::path file,
    std::optional<TesmarSensorGeometry> previous) {
  auto outcome = co_await readAndApply(std::move(reader), device, file);
  // The result of sending the old mask again is discarded, so the caller still learns why the new
  // file failed. The device pointer was copied, not moved, into the call above because it is
  // needed here.
  if (outcome.isFailure() && previous) (void)co_await applyGeometryTo(*previous, device);
  co_return outcome;
}

QCoro::Task<Result<SelectGeometryFailure, SelectedGeometry>> selectGeometryFile(
    OfferedFilePicker picker, std::shared_ptr<TesmarDevice> device, std::optional<TesmarSensorGeometry> previous) {
  const auto picked = co_await picker.pickFile(
      {.allowedExtensions = {"sgm", "txt", "tesmarconfig"}, .buttonId = QStringLiteral("selectGeometryFileButton")});
  // Returns before the device is touched, so the previous geometry need not be sent again.
  if (!picked || picked->isEmpty()) co_return Failure(SelectGeometryFailure::noFilePicked);
  try {
    const std::filesystem::path file = picked->toStdString();
    auto opened = co_await openGeometryFileFor(geometryReaderFor(file), std::move(device), file, std::move(previous));
    if (opened.isFailure()) co_return Failure(selectGeometryFailureFromOpenGeometryFailure(opened.failure()));
    co_return Success(std::move(opened).value());
  } catch (const std::exception& error) {
    zelvoLog()->warning("Could not select the geometry file", {.error = error.what(), .stackTrace = StackTrace::current()});
    co_return Failure();
  }
}

// An empty optional equals neither value and so gives the unknown-error text. noFilePicked has no
// wording here and gives the same text.
QString selectGeometryMessage(const AppLocalizations& texts, std::optional<SelectGeometryFailure> failure) {
  if (failure == SelectGeometryFailure::deserializeFailure) return texts.errorLoadingConfigurationFile();
  if (failure == SelectGeometryFailure::applyFailure) return texts.errorImportingConfigurationFile();
  return texts.unknownError();
}

}  // namespace quantorium
