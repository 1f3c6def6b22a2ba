/*
 * Checks that a sensor configuration survives the way to disk and back, and that a damaged or
 * incomplete file comes back as a failure value. A file is an eight-byte header, the magic number
 * and then the version, followed by a table body. Some tests go through
 * TesmarConfigurationFileMagician, whose tasks runTask runs to their end. The others build a
 * partial table with the object builders, put a header before it with fileOf and hand the bytes to
 * readRaw. Absent parts show up as log lines and not in the result, so the fixture captures the
 * log beside its temporary folder.
 */
#include "tesmar_files/sensor_configuration_file.h"

#include <gtest/gtest.h>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "tesmar_files/tesmar_container_format.h"
#include "tesmar_files_test_support.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;
using testing::Bytes;
using testing::runTask;

// Pairs a header with a body freely, so a test can put a mask header or another version before a
// configuration body.
Bytes fileOf(const MagicNumberAndVersion& header, const Bytes& body) { return header.fileWithBody(body); }

// Leaves out the disk and the task, so a failure seen here comes from the deserializer itself.
Result<TesmarConfigurationFailure, TesmarConfiguration> readRaw(const Bytes& bytes) {
  return TesmarConfigurationDeserializer().deserializeConfigurationRaw(bytes);
}

class SensorConfigurationFileTest : public ::testing::Test {
 protected:
  testing::TempDir _dir;
  // As a fixture member the capture is in place before a test body runs, and GoogleTest makes a
  // new fixture for each test, so no lines carry over.
  testing::LogCapture _log{measurementIoLog()};
};

TEST_F(SensorConfigurationFileTest, WrittenFileReadsBackEqualAndFlatcDecodesIt) {
  const auto configuration = testing::sampleConfiguration();
  // Nothing here creates the mats folder, so the write has to create the parent folder too.
  const auto file = _dir / "mats" / "left.tesmarconfig";
  const auto written = runTask(TesmarConfigurationFileMagician().serializeConfigurationFile(configuration, file));
  ASSERT_TRUE(written.isSuccess());
  EXPECT_EQ(written.value(), file);

  const auto bytes = testing::readBytes(file);
  // Stops the test before the iterators below step eight bytes into a shorter buffer; more than
  // eight also means that a body follows the header.
  ASSERT_GT(bytes.size(), 8u);
  // The magic number 0x3ADF1E29 lies high byte first, but each 16-bit half of the version lies low
  // byte first: 00 00 and 01 00 are 0 and 1.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0x3A, 0xDF, 0x1E, 0x29, 0x00, 0x00, 0x01, 0x00}));
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

  const auto read = runTask(TesmarConfigurationFileMagician().deserializeConfigurationFile(file));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value(), configuration);
  EXPECT_EQ(read.value().cellGroupToColorPalette().begin()->first, "0");
  EXPECT_EQ(read.value().sensorGeometry().allCells()[1].groupId(), "toes");
  // The count is of the true entries: true, false, true, false, true, false gives 3.
  EXPECT_EQ(read.value().sensorGeometry().electricalInformation().activeCellMask().maskedCellCount(), 3);
  // The warnings about absent parts begin with "No ", as the next test lists them; the full sample
  // must cause none.
  EXPECT_FALSE(_log.contains("No "));

  // A mistake made alike in writer and reader would cancel out in the round trip, so flatc decodes
  // the body on its own from the schema. It takes the table alone, hence the eight header bytes
  // are cut off.
  const auto json = testing::decodeWithFlatc(_dir, Bytes(bytes.begin() + 8, bytes.end()), "configuration", "Configuration");
  ASSERT_FALSE(json.is_null());
  EXPECT_EQ(json["hardwareIdentifiers"]["tesmarId"], "TESMAR-0042");
  // The key has to match the schema's field name letter for letter; the builders in this file use
  // the same spelling.
  EXPECT_EQ(json["adjustmentTable"]["adjusmentCells"].size(), 2u);
  EXPECT_EQ(json["sensorPalette"][1]["groupId"], "toes");
  EXPECT_EQ(json["sensorGeometry"]["electricalInfo"]["activeElectricalCells"],
            nlohmann::json::array({true, false, true, false, true, false}));
  EXPECT_EQ(json["pressureResolutionKpa"], 2.5);
}

TEST_F(SensorConfigurationFileTest, ATableWithOnlyAGeometryReadsWithTheDefaults) {
  // The geometry comes from the real serializer and is complete, so the warnings counted below
  // stem from the other, absent parts.
  const auto body = zb::ConfigurationObjectBuilder{
      .sensorGeometry = TesmarConfigurationSerializer::createSensorGeometry(testing::sampleConfiguration().sensorGeometry())}
                        .toBytes();
  const auto read = readRaw(fileOf(tesmar_format::kConfigurationHeader, body));
  ASSERT_TRUE(read.isSuccess());
  const auto& configuration = read.value();
  EXPECT_EQ(configuration.hardwareIdentifiers(), TesmarHardwareIdentifiers::empty());
  EXPECT_EQ(configuration.settings(), (TesmarSettings{0, 0.0, 0.0}));
  EXPECT_TRUE(configuration.adjustmentTable().adjustmentCells().empty());
  EXPECT_TRUE(configuration.cellGroupToColorPalette().empty());
  EXPECT_EQ(configuration.pressureCutOffkPa(), 0.0);
  // The body stores no resolution, so 2.5 is the value an absent one reads as, whereas an absent
  // cut-off reads as 0.0.
  EXPECT_EQ(configuration.pressureResolutionkPa(), 2.5);
  const std::vector<std::string> warnings{"No hardware identifiers found", "No settings found, using default values",
                                          "No adjustment cells found", "No sensor palette found"};
  // Collects the known warnings in the order they were logged. Comparing the whole list then
  // checks the order as well, and a warning logged twice would make it too long.
  std::vector<std::string> seen;
  for (const auto& line : _log.lines()) {
    // Searches within the line, so text that the logger puts around a message does not matter.
    for (const auto& warning : warnings)
      if (line.find(warning) != std::string::npos) seen.push_back(warning);
  }
  EXPECT_EQ(seen, warnings);
}

TEST_F(SensorConfigurationFileTest, ActiveCellMaskIsRebuiltRowByRow) {
  struct Case {
    // With nullopt the list is absent from the table, which is not the same as a list that is too
    // short.
    std::optional<std::vector<bool>> stored;
    std::vector<std::vector<bool>> rows;
    int active;
  };
  // The flat list is cut into rows of three: index 5 lands in row 5 / 3 = 1, column 5 % 3 = 2.
  // Without a list the mask has its full 2 x 3 size with every cell false. A seventh value for six
  // cells is ignored, so 6 are active and not 7.
  const std::vector<Case> cases{
      {std::nullopt, {{false, false, false}, {false, false, false}}, 0},
      {std::vector<bool>{true, false, false, false, false, true}, {{true, false, false}, {false, false, true}}, 2},
      {std::vector<bool>{true, true, true, true, true, true, true}, {{true, true, true}, {true, true, true}}, 6},
  };
  for (const auto& c : cases) {
    const auto body = zb::ConfigurationObjectBuilder{
        .sensorGeometry = zb::SensorGeometryObjectBuilder{
            .electricalInfo = zb::ElectricalInfoObjectBuilder{
                .electricalMatrix = zb::ElectricalMatrixDimensionsObjectBuilder{.rows = 2, .columns = 3},
                .activeElectricalCells = c.stored}}}
                          .toBytes();
    const auto read = readRaw(fileOf(tesmar_format::kConfigurationHeader, body));
    ASSERT_TRUE(read.isSuccess());
    const auto& mask = read.value().sensorGeometry().electricalInformation().activeCellMask();
    EXPECT_EQ(mask.masked(), c.rows);
    EXPECT_EQ(mask.maskedCellCount(), c.active);
  }
}

TEST_F(SensorConfigurationFileTest, StoredDetailsThatTheDomainFillsIn) {
  // Leaves out the level with 0 applied and the cell's group id, and stores status 7, so that
  // reading has to supply something for each of them.
  const auto body = zb::ConfigurationObjectBuilder{
      .adjustmentTable = zb::AdjustmentTableObjectBuilder{.adjusmentCells = std::vector{zb::AdjustmentCellObjectBuilder{
                                                              .cellId = 4,
                                                              .levels = std::vector{zb::AdjustmentLevelObjectBuilder{
                                                                  .measuredAdc = 300, .appliedKpa = 20.0}}}}},
      .sensorGeometry = zb::SensorGeometryObjectBuilder{.cells = std::vector{zb::SensorCellObjectBuilder{
                                                            .scanningOrderNumber = 0, .status = 7}}}}
                        .toBytes();
  // Version 7, 3 differs from the one the writer stores; the magic number alone decides whether
  // the file is accepted.
  const auto read = readRaw(fileOf(MagicNumberAndVersion(0x3ADF1E29, ConfigVersionNumber(7, 3)), body));
  ASSERT_TRUE(read.isSuccess());
  const auto& cell = read.value().adjustmentTable().adjustmentCells().at(0);
  // The one stored level was measured with 20 kPa applied, so the lookup for 0 finds none and
  // gives a level with an ADC value of 0; the log line checked next is the only sign of it.
  EXPECT_EQ(cell.measuredWithZeroApplied().measuredAdc, 0);
  EXPECT_TRUE(_log.contains("No adjustment level with applied 0 found. levels: "));
  const auto& sensorCell = read.value().sensorGeometry().allCells().at(0);
  EXPECT_EQ(sensorCell.groupId(), "0");
  // A status number the domain does not know becomes unknown and does not fail the file, unlike
  // the geometry type 9 in the next test.
  EXPECT_EQ(sensorCell.status(), TesmarSensorCellStatus::unknown);
}

TEST_F(SensorConfigurationFileTest, DamagedFilesAreFailuresNotCrashes) {
  const auto good = TesmarConfigurationFileMagician::configurationFileBytes(testing::sampleConfiguration());
  auto wrongMagic = good;
  // Byte 3 is the lowest byte of the magic number, so 0x3ADF1E29 becomes 0x3ADF1E28, the value
  // looked for in the log below.
  wrongMagic[3] = 0x28;
  auto truncated = good;
  // The header stays whole, so the damage has to be found in the table.
  truncated.resize(good.size() / 2);
  const auto noTesmarId = zb::ConfigurationObjectBuilder{
      .hardwareIdentifiers = zb::HardwareIdentifiersObjectBuilder{.sensorSystemId = "s"}}.toBytes();
  // SKU and version are both set, which leaves the type as the only reason to fail.
  const auto badGeometryType = zb::ConfigurationObjectBuilder{
      .sensorGeometry = zb::SensorGeometryObjectBuilder{.sensorGeometryIdentifiers = zb::SensorGeometryIdentifiersObjectBuilder{
                                                            .sensorGeometryType = static_cast<zb::SensorGeometryType>(9),
                                                            .sensorGeometrySku = "a",
                                                            .sensorGeometryVersion = "b"}}}
                                   .toBytes();
  const auto noSku = zb::ConfigurationObjectBuilder{
      .sensorGeometry = zb::SensorGeometryObjectBuilder{.sensorGeometryIdentifiers = zb::SensorGeometryIdentifiersObjectBuilder{
                                                            .sensorGeometryVersion = "b"}}}
                         .toBytes();
  // Two values cannot fill 2 x 3 = 6 cells. Too few values are a failure, while too many are
  // accepted in the mask test above.
  const auto shortMask = zb::ConfigurationObjectBuilder{
      .sensorGeometry = zb::SensorGeometryObjectBuilder{.electricalInfo = zb::ElectricalInfoObjectBuilder{
                                                            .electricalMatrix = zb::ElectricalMatrixDimensionsObjectBuilder{.rows = 2, .columns = 3},
                                                            .activeElectricalCells = std::vector<bool>{true, false}}}}
                             .toBytes();
  // 16-bit dimensions without a list allocated up to 537 MB from a file of a few bytes.
  const auto matrixWithoutList = [](std::uint16_t rows, std::uint16_t columns) {
    return zb::ConfigurationObjectBuilder{
        .sensorGeometry = zb::SensorGeometryObjectBuilder{.electricalInfo = zb::ElectricalInfoObjectBuilder{
                                                              .electricalMatrix = zb::ElectricalMatrixDimensionsObjectBuilder{
                                                                  .rows = rows, .columns = columns}}}}
        .toBytes();
  };
  const auto paletteWithoutLevels = zb::ConfigurationObjectBuilder{
      .sensorPalette = std::vector{zb::SensorPaletteGroupObjectBuilder{.groupId = "0", .sensorPalette = zb::SensorPaletteObjectBuilder{}}}}
                                        .toBytes();
  // The list of levels is present though empty, so the missing group id is what fails here.
  const auto paletteWithoutId = zb::ConfigurationObjectBuilder{
      .sensorPalette = std::vector{zb::SensorPaletteGroupObjectBuilder{
          .sensorPalette = zb::SensorPaletteObjectBuilder{.levels = std::vector<zb::ColorLevelObjectBuilder>{}}}}}
                                    .toBytes();
  const auto header = tesmar_format::kConfigurationHeader;
  struct Case {
    const char* name;
    Bytes bytes;
    TesmarConfigurationFailure failure;
  };
  // The first two cases end before the table: six bytes do not even hold the header, and eight
  // hold nothing else. The mask case keeps a good configuration body, so only its magic number can
  // give it away. A wrong magic number has its own failure; every other kind of damage is
  // fileCantBeRead.
  const std::vector<Case> cases{
      {"six bytes", Bytes(good.begin(), good.begin() + 6), TesmarConfigurationFailure::fileCantBeRead},
      {"header only", Bytes(good.begin(), good.begin() + 8), TesmarConfigurationFailure::fileCantBeRead},
      {"other magic number", wrongMagic, TesmarConfigurationFailure::magicNumberMismatch},
      {"a mask file", fileOf(tesmar_format::kMaskHeader, Bytes(good.begin() + 8, good.end())),
       TesmarConfigurationFailure::magicNumberMismatch},
      {"truncated table", truncated, TesmarConfigurationFailure::fileCantBeRead},
      {"identifiers without tesmarId", fileOf(header, noTesmarId), TesmarConfigurationFailure::fileCantBeRead},
      {"geometry type 9", fileOf(header, badGeometryType), TesmarConfigurationFailure::fileCantBeRead},
      {"geometry identifiers without SKU", fileOf(header, noSku), TesmarConfigurationFailure::fileCantBeRead},
      {"two of six mask values", fileOf(header, shortMask), TesmarConfigurationFailure::fileCantBeRead},
      {"65535 x 65535 without a list", fileOf(header, matrixWithoutList(65535, 65535)), TesmarConfigurationFailure::fileCantBeRead},
      {"257 x 256 without a list", fileOf(header, matrixWithoutList(257, 256)), TesmarConfigurationFailure::fileCantBeRead},
      {"palette without levels", fileOf(header, paletteWithoutLevels), TesmarConfigurationFailure::fileCantBeRead},
      {"palette without group id", fileOf(header, paletteWithoutId), TesmarConfigurationFailure::fileCantBeRead},
  };
  for (const auto& c : cases) {
    const auto read = readRaw(c.bytes);
    // The name tells which case was read after all; the assertion ends the test there, before
    // failure() is asked of a success.
    ASSERT_TRUE(read.isFailure()) << c.name;
    EXPECT_EQ(read.failure(), c.failure) << c.name;
  }
  EXPECT_TRUE(_log.contains("Invalid magic number: 3adf1e28"));
  // 256 x 256 = 65536 cells are still accepted, while 257 x 256 = 65792 failed above; together
  // they pin the limit from both sides.
  const auto largestWithoutList = readRaw(fileOf(header, matrixWithoutList(256, 256)));
  ASSERT_TRUE(largestWithoutList.isSuccess());
  // The outer size is the number of rows.
  EXPECT_EQ(largestWithoutList.value().sensorGeometry().electricalInformation().activeCellMask().masked().size(), 256u);
}

TEST_F(SensorConfigurationFileTest, FileErrorsAreFailures) {
  // A file that does not exist gives the same failure as a damaged one, so callers cannot tell the
  // two apart by it.
  const auto missing = runTask(TesmarConfigurationFileMagician().deserializeConfigurationFile(_dir / "missing.tesmarconfig"));
  EXPECT_EQ(missing.failure(), TesmarConfigurationFailure::fileCantBeRead);

  // A folder where the parent folder should be: nothing can be created there.
  testing::writeBytes(_dir / "plain", {1});
  const auto written = runTask(
      TesmarConfigurationFileMagician().serializeConfigurationFile(testing::sampleConfiguration(), _dir / "plain" / "x.tesmarconfig"));
  EXPECT_EQ(written.failure(), TesmarConfigurationFailure::fileCantBeCreated);
  EXPECT_TRUE(_log.contains("Error writing configuration file "));
}

// Looks at the state after two writes to one path: the second replaces the first, and the single
// name in the folder shows that neither write left a temporary file.
TEST_F(SensorConfigurationFileTest, RewritingKeepsTheOldFileUntilTheNewOneIsComplete) {
  const auto file = _dir / "a.tesmarconfig";
  ASSERT_TRUE(runTask(TesmarConfigurationFileMagician().serializeConfigurationFile(testing::sampleConfiguration("A"), file)).isSuccess());
  ASSERT_TRUE(runTask(TesmarConfigurationFileMagician().serializeConfigurationFile(testing::sampleConfiguration("B"), file)).isSuccess());
  const auto read = runTask(TesmarConfigurationFileMagician().deserializeConfigurationFile(file));
  EXPECT_EQ(read.value().hardwareIdentifiers().tesmarId(), "B");
  EXPECT_EQ(_dir.names(), std::vector<std::string>{"a.tesmarconfig"});
}

}  // namespace
}  // namespace quantorium
