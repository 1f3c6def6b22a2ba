#pragma once
// Choosing the sensor geometry of a connected device from a file: a geometry text (".txt"), an SGM
// file (".sgm") or the geometry of a configuration file (".tesmarconfig"). The geometry's
// active-cell mask is sent at once; when reading or sending fails, the previous geometry (when one
// is given) is sent again first, so the device keeps scanning what it scanned before.
//
// Thread contract: the UI event loop; the files are read in a worker.

#include <QCoro/QCoroTask>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "domain/enum_names.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_device.h"
#include "foundation/result.h"
#include "recording/sensor_geometry_text.h"
#include "texts/app_localizations.h"
#include "widgets/file_picker.h"

namespace quantorium {

enum class OpenGeometryFailure { deserializeFailure, applyFailure };

template <>
struct EnumNames<OpenGeometryFailure> {
  static constexpr std::string_view typeName = "OpenGeometryFailure";
  static constexpr std::array<std::string_view, 2> names = {"deserializeFailure", "applyFailure"};
};

enum class SelectGeometryFailure { noFilePicked, deserializeFailure, applyFailure, unknown };

template <>
struct EnumNames<SelectGeometryFailure> {
  static constexpr std::string_view typeName = "SelectGeometryFailure";
  static constexpr std::array<std::string_view, 4> names = {"noFilePicked", "deserializeFailure", "applyFailure",
                                                            "unknown"};
};

// deserializeFailure and applyFailure keep their names; a failure without a value is unknown.
SelectGeometryFailure selectGeometryFailureFromOpenGeometryFailure(std::optional<OpenGeometryFailure> failure);

struct SelectedGeometry {
  TesmarSensorGeometry geometry;
  std::filesystem::path file;
  bool operator==(const SelectedGeometry&) const = default;
};

// A reader's LoadSgmFailure is a file that is no geometry; a failure without a value one that
// could not be read at all (a configuration file).
using GeometryReader = std::function<QCoro::Task<Result<LoadSgmFailure, TesmarSensorGeometry>>(std::filesystem::path)>;

// The reader for the path's ending, compared with case: ".tesmarconfig", ".sgm", else the text reader.
GeometryReader geometryReaderFor(const std::filesystem::path& file);

// Reads with the reader, sends the mask; on any failure the previous geometry goes out again first.
QCoro::Task<Result<OpenGeometryFailure, SelectedGeometry>> openGeometryFileFor(
    GeometryReader reader, std::shared_ptr<TesmarDevice> device, std::filesystem::path file,
    std::optional<TesmarSensorGeometry> previous);

// The user picks one file (remembered under "selectGeometryFileButton"); nothing picked is
// noFilePicked and sends nothing. An exception is logged and gives a failure without a value.
QCoro::Task<Result<SelectGeometryFailure, SelectedGeometry>> selectGeometryFile(
    OfferedFilePicker picker, std::shared_ptr<TesmarDevice> device, std::optional<TesmarSensorGeometry> previous);

QString selectGeometryMessage(const AppLocalizations& texts, std::optional<SelectGeometryFailure> failure);

}  // namespace quantorium
