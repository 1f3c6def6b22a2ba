/*
 * Maps a TesmarConfiguration to its Configuration table and back, and stores that table in a file
 * behind a fixed header. Writing nests one builder per sub-table, turns the whole into bytes and
 * hands them to a worker. Reading checks the header, then the table, then maps block by block,
 * where an absent block becomes a default and an incomplete one can fail the whole read. The
 * mapping steps fail with a text, which is logged at the end and reduced to a
 * TesmarConfigurationFailure. No state is kept between calls, so the two directions agree only as
 * long as their field mappings are changed together.
 */
#include "tesmar_files/sensor_configuration_file.h"

#include <exception>

#include "foundation/failure_reason.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "tesmar_files/tesmar_container_format.h"
#include "tesmar_files/tesmar_file_io.h"

namespace quantorium {

namespace zb = zelvo_buffers;

// ---- writing ----------------------------------------------------------------------------------

zb::HardwareIdentifiersObjectBuilder TesmarConfigurationSerializer::createHardwareIdentifiers(
    const TesmarHardwareIdentifiers& ids) {
  // Once this table is present, the reading side demands all seven texts, so leaving one out here
  // would make the stored configuration unreadable.
  return {.sensorSystemId = ids.sensorSystemId(),
          .tesmarId = ids.tesmarId(),
          .tesmarHardwareVersion = ids.tesmarHardwareVersion(),
          .tesmarFirmwareVersion = ids.tesmarFirmwareVersion(),
          .plugId = ids.plugId(),
          .plugHardwareVersion = ids.plugHardwareVersion(),
          .plugFirmwareVersion = ids.plugFirmwareVersion()};
}

zb::SettingsObjectBuilder TesmarConfigurationSerializer::createSettings(const TesmarSettings& settings) {
  // The level is stored in 16 bits and must lie in 0 to 65535; the cast drops higher bits without
  // a report.
  return {.receiverSignalAmpLevel = static_cast<std::uint16_t>(settings.receiverSignalAmplificationLevel),
          .softOffsetAdc = settings.softOffsetAdc,
          .softGainAdc = settings.softGainAdc};
}

zb::AdjustmentTableObjectBuilder TesmarConfigurationSerializer::createAdjustmentTableBytes(const AdjustmentTable& table) {
  std::vector<zb::AdjustmentCellObjectBuilder> cells;
  cells.reserve(table.size());
  for (const auto& cell : table.adjustmentCells()) {
    std::vector<zb::AdjustmentLevelObjectBuilder> levels;
    levels.reserve(cell.levels().size());
    for (const auto& level : cell.levels()) {
      // The ADC value also has just 16 bits: 70000 would be stored as 4464.
      levels.push_back({.measuredAdc = static_cast<std::uint16_t>(level.measuredAdc), .appliedKpa = level.appliedkPa});
    }
    // The cell's zero value is not stored. adjustmentTableFrom derives it again from the level
    // with an applied pressure of 0, so that level has to be among those written.
    cells.push_back({.cellId = static_cast<std::uint16_t>(cell.cellId()), .levels = std::move(levels)});
  }
  return {.adjusmentCells = std::move(cells)};
}

std::vector<zb::SensorPaletteGroupObjectBuilder> TesmarConfigurationSerializer::createSensorPalette(
    const CellGroupPalettes& palettes) {
  std::vector<zb::SensorPaletteGroupObjectBuilder> groups;
  groups.reserve(palettes.size());
  for (const auto& [groupId, palette] : palettes) {
    std::vector<zb::ColorLevelObjectBuilder> levels;
    levels.reserve(palette.levels().size());
    for (const auto& level : palette.levels()) {
      // Widened to a signed 64-bit field so that a colour with its top bit set stays positive:
      // 0xFFFF0000 is stored as 4294901760. palettesFrom narrows it back to 32 bits.
      levels.push_back({.pressureKpa = level.pressure, .color = static_cast<std::int64_t>(level.color)});
    }
    groups.push_back({.groupId = groupId, .sensorPalette = zb::SensorPaletteObjectBuilder{.levels = std::move(levels)}});
  }
  return groups;
}

zb::SensorGeometryIdentifiersObjectBuilder TesmarConfigurationSerializer::createSensorGeometryIdentifiers(
    const TesmarSensorGeometryIdentifiers& identifiers) {
  // The enums are matched by number, not by name, and geometryIdentifiersFrom casts back the same
  // way. Renumbering either one changes the meaning of files already written.
  return {.sensorGeometryType = static_cast<zb::SensorGeometryType>(static_cast<int>(identifiers.sgmType())),
          .sensorGeometrySku = identifiers.sensorGeometrySku(),
          .sensorGeometryVersion = identifiers.sensorGeometryVersion()};
}

zb::ElectricalInfoObjectBuilder TesmarConfigurationSerializer::createElectricalInfo(const ElectricalInformation& info) {
  // The flattened mask has to hold rows times columns values, since electricalInformationFrom
  // rejects a shorter list. Both dimensions are limited to 16 bits.
  return {.electricalMatrix = zb::ElectricalMatrixDimensionsObjectBuilder{
              .rows = static_cast<std::uint16_t>(info.dimensions().rows),
              .columns = static_cast<std::uint16_t>(info.dimensions().columns)},
          .activeElectricalCells = info.activeCellMask().flattened()};
}

zb::SensorCellObjectBuilder TesmarConfigurationSerializer::createSensorCell(const TesmarSensorCell& cell) {
  std::vector<zb::DoubleVector3ObjectBuilder> polygon;
  polygon.reserve(cell.polygonVectors().size());
  for (const auto& point : cell.polygonVectors()) polygon.push_back({.x = point.x, .y = point.y, .z = point.z});
  // The status is stored as its number and goes back through tesmarSensorCellStatusFromValue, so
  // existing numbers must keep their meaning.
  return {.label = static_cast<std::uint16_t>(cell.label()),
          .scanningOrderNumber = static_cast<std::uint16_t>(cell.scanningOrderNumber()),
          .polygonMm = std::move(polygon),
          .groupId = cell.groupId(),
          .status = static_cast<std::int32_t>(cell.status())};
}

std::vector<zb::SensorCellObjectBuilder> TesmarConfigurationSerializer::createSensorCellObjects(
    const std::vector<TesmarSensorCell>& cells) {
  std::vector<zb::SensorCellObjectBuilder> built;
  built.reserve(cells.size());
  for (const auto& cell : cells) built.push_back(createSensorCell(cell));
  return built;
}

zb::SensorGeometryObjectBuilder TesmarConfigurationSerializer::createSensorGeometry(const TesmarSensorGeometry& geometry) {
  return {.sensorGeometryIdentifiers = createSensorGeometryIdentifiers(geometry.identifiers()),
          .electricalInfo = createElectricalInfo(geometry.electricalInformation()),
          .cells = createSensorCellObjects(geometry.allCells()),
          .chirality = geometry.sensorChirality()};
}

zb::ConfigurationObjectBuilder TesmarConfigurationFileMagician::serializeConfiguration(const TesmarConfiguration& configuration) {
  using S = TesmarConfigurationSerializer;
  // Designated initializers must follow the declaration order of the builder's members, so
  // reordering those members means reordering these lines too.
  return {.hardwareIdentifiers = S::createHardwareIdentifiers(configuration.hardwareIdentifiers()),
          .settings = S::createSettings(configuration.settings()),
          .adjustmentTable = S::createAdjustmentTableBytes(configuration.adjustmentTable()),
          .sensorPalette = S::createSensorPalette(configuration.cellGroupToColorPalette()),
          .sensorGeometry = S::createSensorGeometry(configuration.sensorGeometry()),
          .pressureCutOffKpa = configuration.pressureCutOffkPa(),
          .pressureResolutionKpa = configuration.pressureResolutionkPa()};
}

std::vector<std::uint8_t> TesmarConfigurationFileMagician::configurationFileBytes(const TesmarConfiguration& configuration) {
  // deserializeConfigurationRaw expects this same layout: it checks the header, skips its length
  // and treats all the rest as the table.
  return tesmar_format::kConfigurationHeader.fileWithBody(serializeConfiguration(configuration).toBytes());
}

// Both parameters are taken by value because the coroutine can suspend. Its frame then owns them,
// while a reference could outlive the caller's object.
QCoro::Task<Result<TesmarConfigurationFailure, std::filesystem::path>> TesmarConfigurationFileMagician::serializeConfigurationFile(
    TesmarConfiguration configuration, std::filesystem::path file) const {
  auto bytes = configurationFileBytes(configuration);
  // The path is copied rather than moved, as it is still needed for the log and for the returned
  // value.
  const auto written = co_await writeFileAtomicallyInWorker(file, std::move(bytes));
  // The cause goes only to the log; the caller gets fileCantBeCreated whatever went wrong.
  if (written.isFailure()) {
    measurementIoLog()->warning("Error writing configuration file " + file.string());
    measurementIoLog()->warning(failureReason(written, "the file could not be written"));
    measurementIoLog()->warning(StackTrace::current().toString());
    co_return Failure(TesmarConfigurationFailure::fileCantBeCreated);
  }
  co_return Success(file);
}

QCoro::Task<Result<TesmarConfigurationFailure, TesmarConfiguration>> TesmarConfigurationFileMagician::deserializeConfigurationFile(
    std::filesystem::path file) const {
  // The temporary deserializer lives until the end of this full expression, and so through any
  // suspension of the awaited call.
  co_return co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(std::move(file));
}

// ---- reading ----------------------------------------------------------------------------------

namespace {

std::string textOrEmpty(const std::optional<std::string_view>& text) { return text ? std::string(*text) : std::string(); }

// Only an absent text fails, with a message such as "Missing plugId". A text that is present but
// empty passes.
Result<std::string, std::string> requiredText(const std::optional<std::string_view>& text, const char* field) {
  if (!text) return Failure(std::string("Missing ") + field);
  return Success(std::string(*text));
}

Result<std::string, TesmarHardwareIdentifiers> hardwareIdentifiersFrom(const std::optional<zb::HardwareIdentifiers>& table) {
  if (!table) {
    measurementIoLog()->warning("No hardware identifiers found");
    return Success(TesmarHardwareIdentifiers::empty());
  }
  // Each ~ takes the value out of a Result or ends the lambda with its failure, which bailOnFail
  // returns. C++ leaves the evaluation order of these arguments open, so when several texts are
  // missing, the one named in the message can vary.
  return bailOnFail([&]() -> Result<std::string, TesmarHardwareIdentifiers> {
    return Success(TesmarHardwareIdentifiers(
        ~requiredText(table->sensorSystemId(), "sensorSystemId"), ~requiredText(table->tesmarId(), "tesmarId"),
        ~requiredText(table->tesmarHardwareVersion(), "tesmarHardwareVersion"),
        ~requiredText(table->tesmarFirmwareVersion(), "tesmarFirmwareVersion"), ~requiredText(table->plugId(), "plugId"),
        ~requiredText(table->plugHardwareVersion(), "plugHardwareVersion"),
        ~requiredText(table->plugFirmwareVersion(), "plugFirmwareVersion")));
  });
}

// Returns a plain value because nothing here can fail: an absent table gives default settings and
// a warning.
TesmarSettings settingsFrom(const std::optional<zb::Settings>& table) {
  if (!table) {
    measurementIoLog()->warning("No settings found, using default values");
    return {};
  }
  return {table->receiverSignalAmpLevel(), table->softOffsetAdc(), table->softGainAdc()};
}

std::string levelsText(const std::vector<TesmarAdjustmentLevel>& levels) {
  std::string text = "[";
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) text += ", ";
    text += "TesmarAdjustmentLevel(appliedkPa: " + std::to_string(levels[i].appliedkPa) +
            ", measuredAdc: " + std::to_string(levels[i].measuredAdc) + ")";
  }
  return text + "]";
}

AdjustmentTable adjustmentTableFrom(const std::optional<zb::AdjustmentTable>& table) {
  const auto cells = table ? table->adjusmentCells() : std::nullopt;
  // An absent table, an absent list and an empty list are treated alike: a warning and an empty
  // table.
  if (!cells || cells->empty()) {
    measurementIoLog()->warning("No adjustment cells found");
    return AdjustmentTable::empty();
  }
  std::vector<AdjustmentCell> mapped;
  mapped.reserve(cells->size());
  for (const auto cell : *cells) {
    std::vector<TesmarAdjustmentLevel> levels;
    // A cell without a level list is kept with no levels, and then also takes the missing-zero
    // path below.
    if (const auto stored = cell.levels()) {
      levels.reserve(stored->size());
      for (const auto level : *stored) levels.push_back({level.appliedKpa(), level.measuredAdc()});
    }
    // The zero value is the ADC reading of the first level whose applied pressure is exactly 0.
    // Levels (0 kPa, 120) and (50 kPa, 900) give 120. A level at 0.01 kPa does not count, and
    // without a match the error is logged and 0 is used.
    std::optional<int> zero;
    for (const auto& level : levels) {
      if (level.appliedkPa == 0.0) {
        zero = level.measuredAdc;
        break;
      }
    }
    if (!zero) {
      measurementIoLog()->error("No adjustment level with applied 0 found. levels: " + levelsText(levels) +
                                ". Using 0 instead.");
    }
    mapped.emplace_back(cell.cellId(), levels, zero.value_or(0));
  }
  return AdjustmentTable(std::move(mapped));
}

Result<std::string, CellGroupPalettes> palettesFrom(
    const std::optional<zb::TableVector<zb::SensorPaletteGroup, zb::SensorPaletteGroupReader>>& groups) {
  if (!groups) {
    measurementIoLog()->warning("No sensor palette found");
    return Success(CellGroupPalettes{});
  }
  CellGroupPalettes palettes;
  for (const auto group : *groups) {
    const auto groupId = group.groupId();
    const auto palette = group.sensorPalette();
    const auto levels = palette ? palette->levels() : std::nullopt;
    // One incomplete group fails the whole configuration, unlike an absent palette block, which
    // only warns. A level list that is present but empty is accepted.
    if (!groupId || !levels) return Failure(std::string("Palette group without group id, palette or levels"));
    std::vector<TesmarColorPaletteLevel> mapped;
    mapped.reserve(levels->size());
    for (const auto level : *levels) mapped.push_back({level.pressureKpa(), static_cast<std::uint32_t>(level.color())});
    // When two groups share an id, the later one replaces the earlier.
    palettes.insert_or_assign(std::string(*groupId), TesmarColorPalette(std::move(mapped)));
  }
  return Success(std::move(palettes));
}

Result<std::string, TesmarSensorGeometryIdentifiers> geometryIdentifiersFrom(
    const std::optional<zb::SensorGeometryIdentifiers>& table) {
  // Absent identifiers become defaults without a warning, unlike the other optional blocks. A
  // table that is present needs a valid type and both texts.
  if (!table) return Success(TesmarSensorGeometryIdentifiers());
  return bailOnFail([&]() -> Result<std::string, TesmarSensorGeometryIdentifiers> {
    const auto type = ~table->sensorGeometryType();
    return Success(TesmarSensorGeometryIdentifiers(static_cast<TesmarSgmType>(static_cast<int>(type)),
                                                   ~requiredText(table->sensorGeometrySku(), "sensorGeometrySku"),
                                                   ~requiredText(table->sensorGeometryVersion(), "sensorGeometryVersion")));
  });
}

// The mask flattened row by row; extra values are ignored, too few fail.
Result<std::string, ElectricalInformation> electricalInformationFrom(const std::optional<zb::ElectricalInfo>& table) {
  // An absent table or absent dimensions count as a 0 x 0 matrix, which needs no values and passes
  // both checks below.
  const auto matrix = table ? table->electricalMatrix() : std::nullopt;
  const int rows = matrix ? matrix->rows() : 0;
  const int columns = matrix ? matrix->columns() : 0;
  // Widened before multiplying: 65535 x 65535 is 4294836225, more than a 32-bit int can hold.
  const auto needed = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  std::vector<bool> values;
  const auto stored = table ? table->activeElectricalCells() : std::nullopt;
  // Has to come before the mask is built, which is where the memory would be taken. 256 x 256
  // still passes, while 257 x 256 (65792 positions) is refused.
  if (!stored && needed > kMaxMatrixPositionsWithoutActiveCells) {
    return Failure("A " + std::to_string(rows) + " x " + std::to_string(columns) +
                   " matrix without active electrical cells is larger than " +
                   std::to_string(kMaxMatrixPositionsWithoutActiveCells) + " positions");
  }
  if (stored) {
    // A 2 x 3 matrix needs 6 values: a list of 5 fails, and of a list of 8 the first 6 are used.
    if (stored->size() < needed) {
      return Failure("Active electrical cells hold " + std::to_string(stored->size()) + " values for a " +
                     std::to_string(rows) + " x " + std::to_string(columns) + " matrix");
    }
    values.reserve(needed);
    for (std::uint32_t i = 0; i < needed; ++i) values.push_back((*stored)[i]);
  }
  // Without a stored list, values is still empty here and the mask comes from the dimensions
  // alone.
  return Success(ElectricalInformation({rows, columns}, TesmarScanningMask::fromFlat(rows, columns, values)));
}

Result<std::string, TesmarSensorGeometry> geometryFrom(const std::optional<zb::SensorGeometry>& table) {
  if (!table) {
    measurementIoLog()->warning("No sensor geometry found");
    return Success(TesmarSensorGeometry::empty());
  }
  return bailOnFail([&]() -> Result<std::string, TesmarSensorGeometry> {
    // Identifiers and electrical data are read before the cells, so a failure in either returns
    // before any cell is mapped.
    auto identifiers = ~geometryIdentifiersFrom(table->sensorGeometryIdentifiers());
    auto electrical = ~electricalInformationFrom(table->electricalInfo());
    std::vector<TesmarSensorCell> cells;
    if (const auto stored = table->cells()) {
      cells.reserve(stored->size());
      for (const auto cell : *stored) cells.push_back(TesmarSensorCellFromFlatBuffer::fromFlatBuffer(cell, "0"));
    }
    return Success(TesmarSensorGeometry(std::move(identifiers), textOrEmpty(table->chirality()), std::move(electrical),
                                        std::move(cells)));
  });
}

}  // namespace

TesmarSensorCell TesmarSensorCellFromFlatBuffer::fromFlatBuffer(const zb::SensorCell& cell, const std::string& absentGroupId) {
  std::vector<Point3> polygon;
  if (const auto stored = cell.polygonMm()) {
    polygon.reserve(stored->size());
    for (const auto point : *stored) polygon.push_back({point.x(), point.y(), point.z()});
  }
  // The fallback replaces only an absent group id; a stored empty one is kept. An absent polygon
  // likewise leaves the cell with no points instead of failing.
  const auto groupId = cell.groupId();
  return TesmarSensorCell(groupId ? std::string(*groupId) : absentGroupId, cell.label(), std::move(polygon),
                          cell.scanningOrderNumber(), tesmarSensorCellStatusFromValue(cell.status()));
}

Result<std::string, TesmarConfiguration> TesmarConfigurationDeserializer::getConfigFrom(const zb::Configuration& table) const {
  return bailOnFail([&]() -> Result<std::string, TesmarConfiguration> {
    // Evaluated in this order so that the warnings of absent blocks come in the order of the table.
    auto identifiers = ~hardwareIdentifiersFrom(table.hardwareIdentifiers());
    // Settings and adjustment table carry no ~ because their readers return plain values and fall
    // back to defaults.
    auto settings = settingsFrom(table.settings());
    auto adjustment = adjustmentTableFrom(table.adjustmentTable());
    auto palettes = ~palettesFrom(table.sensorPalette());
    auto geometry = ~geometryFrom(table.sensorGeometry());
    // The constructor takes the palettes before the adjustment table, while they are read the
    // other way round. The named locals keep the reading order independent of the argument order.
    return Success(TesmarConfiguration(std::move(identifiers), settings, std::move(palettes), std::move(adjustment),
                                       std::move(geometry), table.pressureCutOffKpa(), table.pressureResolutionKpa()));
  });
}

Result<TesmarConfigurationFailure, TesmarConfiguration> TesmarConfigurationDeserializer::deserializeConfigurationRaw(
    std::span<const std::uint8_t> bytes) const {
  // Logs the detailed reason with a stack trace and reduces it to fileCantBeRead, the only part
  // the caller sees.
  const auto fail = [](const std::string& reason) -> Result<TesmarConfigurationFailure, TesmarConfiguration> {
    measurementIoLog()->error("Configuration cannot be read: " + reason);
    measurementIoLog()->error(StackTrace::current().toString());
    return Failure(TesmarConfigurationFailure::fileCantBeRead);
  };
  // Must come before the header check and the copy: with fewer bytes, begin() plus the header
  // length would point past the end. A file of exactly 8 bytes passes and hands an empty table to
  // fromBytes.
  if (bytes.size() < MagicNumberAndVersion::kLength) {
    return fail("the file holds " + std::to_string(bytes.size()) + " bytes, fewer than its 8-byte header");
  }
  // A wrong header has its own failure value and is not logged here, so the caller can tell a
  // different kind of file from an unreadable one.
  if (tesmar_format::kConfigurationHeader.readFromBuffer(bytes).isFailure()) {
    return Failure(TesmarConfigurationFailure::magicNumberMismatch);
  }
  // Copied so the table is aligned and owns its bytes.
  auto table = zb::Configuration::fromBytes(std::vector<std::uint8_t>(bytes.begin() + MagicNumberAndVersion::kLength, bytes.end()));
  if (table.isFailure()) return fail(table.failure().value_or("invalid Configuration table"));
  // The texts in the table are views into its bytes. The mapping copies each into a std::string,
  // so the configuration may outlive the table; a newly added text field must be copied too.
  auto configuration = getConfigFrom(table.value());
  if (configuration.isFailure()) return fail(configuration.failure().value_or("invalid Configuration table"));
  return Success(std::move(configuration).value());
}

QCoro::Task<Result<TesmarConfigurationFailure, TesmarConfiguration>> TesmarConfigurationDeserializer::deserializeConfigurationFile(
    std::filesystem::path file) const {
  const auto bytes = co_await readWholeFileInWorker(file);
  if (bytes.isFailure()) {
    measurementIoLog()->error("Configuration file cannot be read: " + bytes.failure().value_or(file.string()));
    co_return Failure(TesmarConfigurationFailure::fileCantBeRead);
  }
  // Only the file read runs in the worker; the bytes are parsed after the coroutine resumes, and
  // they stay in its frame until the parse returns.
  co_return deserializeConfigurationRaw(bytes.value());
}

}  // namespace quantorium
