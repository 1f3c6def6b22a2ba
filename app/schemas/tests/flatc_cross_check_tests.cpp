// Cross-checks against flatc itself: what our builders write, flatc decodes with our schemas; what
// flatc builds from JSON (also with an older, shorter schema), our read views read.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "schema_test_support.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/configuration.h"
#include "schemas/tables/drevix.h"
#include "schemas/tables/load_file_metadata.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/tables/tesmar_measurement_chunk.h"

namespace quantorium::zelvo_buffers {
namespace {

using testing::Bytes;
using testing::TemporaryFolder;

// flatc wants the root type with its full namespace; the final dot lets the helpers append the
// bare table name.
constexpr const char* kNamespace = "quantorium.zelvo_buffers.raw.";

// The two helpers pass data to and from flatc through files in the test's own folder:
// decodeWithFlatc for buffers our builders wrote, encodeWithFlatc for buffers our views are to
// read. The file names are fixed, so a later call of the same helper overwrites the files of an
// earlier one; the results are returned by value and do not depend on them.
class FlatcCrossCheckTest : public ::testing::Test {
 protected:
  // flatc's JSON of `bytes` read as `rootType` of the schema file `schema`.
  nlohmann::json decodeWithFlatc(const Bytes& bytes, const std::string& schema, const std::string& rootType) {
    testing::writeFile(_folder.path() / "buffer.bin", bytes);
    // --raw-binary lets flatc read a buffer without a file identifier, and --strict-json quotes
    // the field names, as nlohmann::json needs. What follows the -- is a binary to decode, not a
    // schema. Default scalars are not asked for, so a field shows up in the JSON if the buffer
    // stores it.
    const int status = testing::runFlatc(_folder.path(), "--json --raw-binary --strict-json --no-warnings --root-type " +
                                                             std::string(kNamespace) + rootType + " -I '" +
                                                             QUANTORIUM_SCHEMA_DIR + "' '" + testing::schemaPath(schema) +
                                                             "' -- buffer.bin");
    // ASSERT_ macros need a function returning void, so this records the failure and goes on. The
    // log goes into the message because the folder is deleted with the test.
    EXPECT_EQ(status, 0) << testing::readText(_folder.path() / "flatc.log");
    // flatc names its output after the input and writes it to the working directory, which
    // runFlatc sets to the folder.
    return nlohmann::json::parse(testing::readText(_folder.path() / "buffer.json"));
  }

  // The buffer flatc builds from the JSON fixture `fixture` with the schema at `schemaPath`.
  Bytes encodeWithFlatc(const std::string& fixture, const std::string& schemaPath, const std::string& rootType) {
    const std::string json = testing::readText(testing::fixturePath(fixture));
    // Working on a copy keeps flatc's output out of the fixture folder and gives it a fixed name.
    testing::writeFile(_folder.path() / "fixture.json", json);
    // The schema is a full path here, not a bare name as in decodeWithFlatc, so a schema from the
    // fixture folder can be used too.
    const int status = testing::runFlatc(_folder.path(), "-b --no-warnings --root-type " + std::string(kNamespace) + rootType +
                                                             " -I '" + QUANTORIUM_SCHEMA_DIR + "' '" + schemaPath + "' fixture.json");
    EXPECT_EQ(status, 0) << testing::readText(_folder.path() / "flatc.log");
    // .bin is flatc's default extension; a file_extension declaration in the schema would change
    // the name, and this read would miss the file.
    return testing::readBytes(_folder.path() / "fixture.bin");
  }

  // Google Test makes a new fixture object for each test, so tests do not share a folder.
  TemporaryFolder _folder;
};

TEST_F(FlatcCrossCheckTest, FlatcDecodesOurChunksAndIndexes) {
  // The first timestamp needs more than 32 bits and 65535 is the top of the 16-bit range, so a
  // field stored too narrow would show.
  const Bytes chunk = TesmarMeasurementChunkObjectBuilder{
      .frames = std::vector{TesmarFrameObjectBuilder{.timestamp = 1'700'000'000'123'456, .number = 9, .data = std::vector<std::uint16_t>{65535, 0, 12}},
                            TesmarFrameObjectBuilder{.timestamp = 1, .number = 10, .data = std::vector<std::uint16_t>{}}}}
                          .toBytes();
  const auto json = decodeWithFlatc(chunk, "tesmar_measurement_chunk", "TesmarMeasurementChunk");
  EXPECT_EQ(json["frames"][0]["timestamp"], 1'700'000'000'123'456);
  EXPECT_EQ(json["frames"][0]["number"], 9);
  EXPECT_EQ(json["frames"][0]["data"], nlohmann::json({65535, 0, 12}));
  // A vector set to empty has to be stored as such; if it were left out, the JSON would have no
  // data field instead of [].
  EXPECT_EQ(json["frames"][1]["data"], nlohmann::json::array());

  const Bytes indices = MeasurementChunkIndicesHeaderObjectBuilder{
      .measurementChunkIndices = std::vector{MeasurementChunkIndexObjectBuilder{.firstFrame = 200, .lastFrame = 236, .byteOffsetStart = 9022, .byteOffsetEnd = 12000}}}
                            .toBytes();
  const auto index = decodeWithFlatc(indices, "chunk_index", "MeasurementChunkIndicesHeader")["measurementChunkIndices"][0];
  // Each inner pair starts with a string, so nlohmann::json takes the list as an object. Comparing
  // it whole also catches an extra or missing field.
  EXPECT_EQ(index, nlohmann::json({{"firstFrame", 200}, {"lastFrame", 236}, {"byteOffsetStart", 9022}, {"byteOffsetEnd", 12000}}));
}

TEST_F(FlatcCrossCheckTest, FlatcDecodesOurNestedTablesUnionsAndStructs) {
  const Bytes sensorHeader = TesmarSensorHeaderObjectBuilder{
      .zeroMatrix = ZeroMatrixObjectBuilder{.dataAdc = std::vector<std::uint16_t>{1, 2, 3}},
      .sampleRateUs = 1000,
      .configuration = ConfigurationObjectBuilder{
          .hardwareIdentifiers = HardwareIdentifiersObjectBuilder{.tesmarId = "T-ZELVO-BUFFER-SEPARATOR"},
          .settings = SettingsObjectBuilder{.receiverSignalAmpLevel = 0, .softOffsetAdc = 0.0, .softGainAdc = 1.0},
          .sensorGeometry = SensorGeometryObjectBuilder{
              .sensorGeometryIdentifiers = SensorGeometryIdentifiersObjectBuilder{.sensorGeometryType = SensorGeometryType::custom3d},
              .electricalInfo = ElectricalInfoObjectBuilder{.activeElectricalCells = std::vector{true, false}}},
          .pressureCutOffKpa = 1.0,
          .pressureResolutionKpa = 2.5},
      .frameCount = 4'000'000'000u}
                                 .toBytes();
  const auto header = decodeWithFlatc(sensorHeader, "tesmar_measurement", "TesmarSensorHeader");
  // 4'000'000'000 is above the signed 32-bit maximum of 2'147'483'647, so a signed field would
  // come out negative.
  EXPECT_EQ(header["frameCount"], 4'000'000'000u);
  EXPECT_EQ(header["zeroMatrix"]["dataAdc"], nlohmann::json({1, 2, 3}));
  const auto& configuration = header["configuration"];
  EXPECT_EQ(configuration["hardwareIdentifiers"]["tesmarId"], "T-ZELVO\u2011BUFFER\u2011SEPARATOR");
  // flatc prints enum values by name, so this also checks that our custom3d has the number the
  // schema gives it.
  EXPECT_EQ(configuration["sensorGeometry"]["sensorGeometryIdentifiers"]["sensorGeometryType"], "custom3d");
  EXPECT_EQ(configuration["sensorGeometry"]["electricalInfo"]["activeElectricalCells"], nlohmann::json({true, false}));
  // Scalars equal to their defaults are written all the same.
  EXPECT_EQ(configuration["settings"]["receiverSignalAmpLevel"], 0);
  // A setting the builder was not given is not stored at all, which keeps it apart from one set to
  // 0.
  EXPECT_FALSE(configuration["settings"].contains("transmitterSignalAmp"));

  const Bytes sensor = SensorHeaderObjectBuilder{.sensorName = "right insole",
                                                 .sensorLocation = SensorLocation::none,
                                                 .droppedFrameCount = NullableInt32ObjectBuilder{.value = -5},
                                                 .hasGyro = true}
                           .toBytes();
  const auto force = decodeWithFlatc(sensor, "drevix", "SensorHeader");
  EXPECT_EQ(force["sensorLocation"], "none");
  // A nullable number is stored as an object around its value, so that a missing one can be told
  // from 0.
  EXPECT_EQ(force["droppedFrameCount"]["value"], -5);
  EXPECT_EQ(force["hasGyro"], true);

  const Bytes metadata = LoadFileMetadataObjectBuilder{
      .timestampNotes = std::vector{TimeStampNoteObjectBuilder{.relativeTimestampMs = 5, .note = "n"}},
      .performanceProcedureMetadataType = PerformanceProcedureMetadataTypeId::PerformanceProcedureMetadataV2,
      .performanceProcedureMetadata = PerformanceProcedureMetadataV2ObjectBuilder{
          .procedureType = JumpProcedureType::cmj,
          .previousTrialsFileNames = std::vector<std::string>{},
          .analysisVersion = "2",
          .analysisOutcomeType = JumpAnalysisOutcomeTypeId::CmjAnalysisResult,
          .analysisOutcome = CmjAnalysisResultObjectBuilder{.jumpHeightCm = 31.5,
                                                            .peakPowerW = JumpBilateralMetricObjectBuilder{.total = 3000, .left = 1400, .right = 1600, .symmetryIndex = 0.9},
                                                            .timeToPeakPowerMs = 420}}}
                             .toBytes();
  const auto decoded = decodeWithFlatc(metadata, "load_file_metadata", "LoadFileMetadata");
  // FlatBuffers stores a union as two fields, the value and a tag with the suffix _type. flatc
  // picks the table to decode by the tag, so the type and the object given to the builder have to
  // name the same member.
  EXPECT_EQ(decoded["performanceProcedureMetadata_type"], "PerformanceProcedureMetadataV2");
  const auto& v2 = decoded["performanceProcedureMetadata"];
  EXPECT_EQ(v2["procedureType"], "cmj");
  // The same pairing one level down: this union sits inside the table that the outer union holds.
  EXPECT_EQ(v2["analysisOutcome_type"], "CmjAnalysisResult");
  // The four numbers of the metric differ, so a mix-up of neighbours would show: left in place of
  // right would give 1400.
  EXPECT_EQ(v2["analysisOutcome"]["peakPowerW"]["right"], 1600.0);
  EXPECT_EQ(v2["analysisOutcome"]["timeToPeakPowerMs"], 420);
  EXPECT_EQ(decoded["timestampNotes"][0]["note"], "n");
}

// The opposite direction: the expected values come from the JSON fixtures, so a change there has
// to be matched here.
TEST_F(FlatcCrossCheckTest, OurViewsReadBuffersFlatcBuiltFromJson) {
  const auto configuration = Configuration::fromBytes(
      encodeWithFlatc("configuration.json", testing::schemaPath("configuration"), "Configuration"));
  ASSERT_TRUE(configuration.isSuccess()) << *configuration.failure();
  const auto& c = configuration.value();
  EXPECT_EQ(c.hardwareIdentifiers()->tesmarFirmwareVersion(), "");
  EXPECT_EQ(c.hardwareIdentifiers()->plugFirmwareVersion(), "1.4");
  // A nullable number holding 0 must read as present; the next line then checks the 0 itself.
  ASSERT_TRUE(c.settings()->transmitterSignalAmp());
  EXPECT_EQ(c.settings()->transmitterSignalAmp()->value(), 0);
  EXPECT_EQ(c.settings()->transmitterSignalFreq()->value(), 40000);
  EXPECT_NE(c.settings()->toString().find("transmitterSignalAmp: NullableUint16{value: 0}"), std::string::npos);
  const auto cell = (*c.adjustmentTable()->adjusmentCells())[0];
  // 32768 here and 65535 in the next line are above the signed 16-bit maximum of 32767; read as
  // signed they would be -32768 and -1.
  EXPECT_EQ(cell.cellId(), 32768);
  EXPECT_EQ((*cell.levels())[1].measuredAdc(), 65535);
  // 4278190335 is 0xFF0000FF, which has its top bit set, so it has to be read as unsigned.
  EXPECT_EQ((*(*c.sensorPalette())[0].sensorPalette()->levels())[0].color(), 4278190335);
  const auto geometry = *c.sensorGeometry();
  EXPECT_EQ(geometry.sensorGeometryIdentifiers()->sensorGeometryType().value(), SensorGeometryType::custom2d);
  EXPECT_EQ(geometry.electricalInfo()->electricalMatrix()->columns(), 3);
  EXPECT_TRUE((*geometry.electricalInfo()->activeElectricalCells())[3]);
  EXPECT_EQ((*geometry.cells())[0].label(), 65535);
  EXPECT_EQ((*(*geometry.cells())[0].polygonMm())[0].z(), 0.0);
  EXPECT_EQ(geometry.chirality(), "left");
  EXPECT_EQ(c.pressureResolutionKpa(), 0.0);

  const auto metadata = LoadFileMetadata::fromBytes(
      encodeWithFlatc("load_file_metadata.json", testing::schemaPath("load_file_metadata"), "LoadFileMetadata"));
  ASSERT_TRUE(metadata.isSuccess()) << *metadata.failure();
  // 2147483648 is 2^31, one more than a signed 32-bit number can hold.
  EXPECT_EQ((*metadata.value().timestampNotes())[0].relativeTimestampMs(), 2147483648u);
  // std::get throws if the variant holds another type, so getting past this line also proves that
  // the union's tag was read correctly.
  const auto cmj = std::get<CmjProcedureMetadata>(*metadata.value().performanceProcedureMetadata().value());
  EXPECT_EQ(cmj.timeToSignalS(), 255);
  EXPECT_EQ((*cmj.previousTrialsFileNames())[0], "first.load");
  EXPECT_EQ(metadata.value().measurementIdentification()->id3(), "v-1");
  // An absent text reads as no value, which tests as false.
  EXPECT_FALSE(metadata.value().measurementIdentification()->name3());

  const auto sensor = SensorHeader::fromBytes(encodeWithFlatc("sensor_header.json", testing::schemaPath("drevix"), "SensorHeader"));
  ASSERT_TRUE(sensor.isSuccess()) << *sensor.failure();
  EXPECT_EQ(sensor.value().timePerFrameMs(), 200);
  // This is 2^32 - 1, the largest unsigned 32-bit number; a signed read would give -1.
  EXPECT_EQ(sensor.value().frameCount(), 4294967295u);
  EXPECT_EQ(sensor.value().sensorLocation().value(), SensorLocation::right);
  EXPECT_EQ(sensor.value().droppedFrameCount()->value(), 0);
  EXPECT_TRUE(sensor.value().hasAcceleration());
  EXPECT_FALSE(sensor.value().hasGyro());
  const auto areas = *sensor.value().areaHeader();
  EXPECT_EQ(areas[0].area().value(), Area::heel);
  EXPECT_EQ(areas[1].area().value(), Area::front);
  EXPECT_EQ(areas[1].name(), "toes");
  // The text form shows an enum by its number, 0 for the area read as front above, and an absent
  // colour as null.
  EXPECT_EQ(areas[1].toString(), "AreaHeader{area: Area{value: 0}, areaColor: null, areaSizeMm2: 0, name: toes}");
}

// A FlatBuffers table lists its stored fields by slot. Slots the older schema did not know are
// missing, and the view then gives the default for a number and no value for a text or nested
// table. This works as long as existing fields keep their slots, which is why new ones go at the
// end of a table.
TEST_F(FlatcCrossCheckTest, BuffersOfAnOlderShorterSchemaReadAsDefaults) {
  const auto configuration = Configuration::fromBytes(
      encodeWithFlatc("older_configuration.json", testing::fixturePath("older_configuration.fbs"), "Configuration"));
  ASSERT_TRUE(configuration.isSuccess()) << *configuration.failure();
  const auto& c = configuration.value();
  EXPECT_EQ(c.hardwareIdentifiers()->tesmarId(), "T-7");
  EXPECT_FALSE(c.hardwareIdentifiers()->plugId());
  EXPECT_EQ(c.settings()->receiverSignalAmpLevel(), 65535);
  // A plain number cannot tell a stored 0.0 from a missing one, unlike plugId above and
  // transmitterSignalAmp below, which read as absent.
  EXPECT_EQ(c.settings()->softGainAdc(), 0.0);
  EXPECT_FALSE(c.settings()->transmitterSignalAmp());
  // These two must come through at their present slots, so moving them within Configuration would
  // break the reading of older buffers here.
  EXPECT_EQ(c.pressureCutOffKpa(), 3.5);
  EXPECT_EQ(c.pressureResolutionKpa(), 2.5);
  EXPECT_FALSE(c.sensorGeometry());
}

}  // namespace
}  // namespace quantorium::zelvo_buffers
