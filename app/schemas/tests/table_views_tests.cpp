/*
 * Writes tables with the object builders, opens the bytes as views and checks that accessors and
 * text form give back what went in. A missing string, vector or table gives an empty optional and
 * prints as null, whereas a missing plain scalar reads as its default and cannot be told from one
 * written with that value. Strings and vectors that are present but empty stay distinct from
 * missing ones. Many texts are compared in full, so changing a field's name, order or number
 * format breaks tests here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "schema_test_support.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/configuration.h"
#include "schemas/tables/device_index.h"
#include "schemas/tables/drevix.h"
#include "schemas/tables/load_file_metadata.h"
#include "schemas/tables/tesmar_mask.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/tables/tesmar_measurement_chunk.h"
#include "schemas/tables/transformation.h"

namespace quantorium::zelvo_buffers {
namespace {

using testing::Bytes;
using testing::rawBuffer;
using testing::slot;

// Opens a buffer that the test expects to be valid. ADD_FAILURE is used because the ASSERT macros
// return without a value and cannot stand in a function that has a result. The view is read after
// the parameter is gone, so the tests rely on it keeping hold of its bytes.
template <class View>
View open(Bytes bytes) {
  auto view = View::fromBytes(std::move(bytes));
  if (view.isFailure()) ADD_FAILURE() << *view.failure();
  return std::move(view).value();
}

TEST(TableViewsTest, ChunkFramesRoundTripWithUnsignedStorage) {
  auto frame = [](std::int64_t number, std::vector<std::uint16_t> data) {
    return TesmarFrameObjectBuilder{.timestamp = 1'700'000'000'000'000 + number, .number = number, .data = std::move(data)};
  };
  const Bytes bytes = TesmarMeasurementChunkObjectBuilder{
      .frames = std::vector{frame(7, {static_cast<std::uint16_t>(-1), 32767, 0}), frame(8, {})}}.toBytes();

  const auto chunk = open<TesmarMeasurementChunk>(bytes);
  const auto frames = chunk.frames();
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 2u);
  const auto first = (*frames)[0];
  EXPECT_EQ(first.timestamp(), 1'700'000'000'000'007);
  EXPECT_EQ(first.number(), 7);
  // The -1 went in as 65535 and is read as such; the cast below turns it back into -1, so signed
  // samples survive the unsigned storage.
  EXPECT_EQ(first.data()->toVector(), (std::vector<std::uint16_t>{65535, 32767, 0}));
  EXPECT_EQ(static_cast<std::int16_t>((*first.data())[0]), -1);
  // The second frame was given an empty list, which has to come back as present and empty, not as
  // absent.
  ASSERT_TRUE((*frames)[1].data());
  EXPECT_TRUE((*frames)[1].data()->empty());

  std::vector<std::int64_t> numbers;
  for (const auto each : *frames) numbers.push_back(each.number());
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{7, 8}));
  // copyTo gets a bare pointer and no size, so the target must already have room for all elements,
  // 3 here.
  std::vector<std::int16_t> signedValues(3);
  // The cast is allowed because C++ lets the signed and unsigned forms of one integer type refer
  // to the same storage.
  first.data()->copyTo(reinterpret_cast<std::uint16_t*>(signedValues.data()));
  EXPECT_EQ(signedValues, (std::vector<std::int16_t>{-1, 32767, 0}));
}

TEST(TableViewsTest, AbsentAndEmptyVectorsDiffer) {
  // A vector given as empty is stored with length 0, while a builder field left out stores none.
  // Code that reads frames must therefore test the optional before using it, and must not take
  // absent for empty.
  const auto empty = open<TesmarMeasurementChunk>(TesmarMeasurementChunkObjectBuilder{.frames = std::vector<TesmarFrameObjectBuilder>{}}.toBytes());
  const auto absent = open<TesmarMeasurementChunk>(TesmarMeasurementChunkObjectBuilder{}.toBytes());
  ASSERT_TRUE(empty.frames());
  EXPECT_EQ(empty.frames()->size(), 0u);
  EXPECT_FALSE(absent.frames());
  EXPECT_EQ(empty.toString(), "TesmarMeasurementChunk{frames: []}");
  EXPECT_EQ(absent.toString(), "TesmarMeasurementChunk{frames: null}");

  // Strings follow the same rule as vectors. The empty comment prints as nothing between the colon
  // and the comma, the missing notes as null.
  const auto header = open<TesmarMeasurementMainHeader>(
      TesmarMeasurementMainHeaderObjectBuilder{.comment = "", .id = "m-1"}.toBytes());
  EXPECT_FALSE(header.notes());
  ASSERT_TRUE(header.comment());
  EXPECT_EQ(*header.comment(), "");
  EXPECT_EQ(header.toString(),
            "TesmarMeasurementMainHeader{measurementStartTimeMsSinceEpoch: 0, measurementEndTimeMsSinceEpoch: 0, "
            "measurementLengthMs: 0, comment: , id: m-1, notes: null}");
}

TEST(TableViewsTest, TextFormListsFieldsInSlotOrder) {
  // The second chunk starts at 5022, 22 bytes after the first one ends at 5000, which is the
  // length of one buffer separator.
  const auto header = open<MeasurementChunkIndicesHeader>(MeasurementChunkIndicesHeaderObjectBuilder{
      .measurementChunkIndices = std::vector{
          MeasurementChunkIndexObjectBuilder{.firstFrame = 0, .lastFrame = 99, .byteOffsetStart = 0, .byteOffsetEnd = 5000},
          MeasurementChunkIndexObjectBuilder{.firstFrame = 100, .lastFrame = 199, .byteOffsetStart = 5022, .byteOffsetEnd = 9000}}}
                                                             .toBytes());
  EXPECT_EQ((*header.measurementChunkIndices())[1].toString(),
            "MeasurementChunkIndex{firstFrame: 100, lastFrame: 199, byteOffsetStart: 5022, byteOffsetEnd: 9000}");
  // A vector prints its elements in brackets with their own text form, so a change to one table's
  // format shows in each table that holds it.
  EXPECT_EQ(header.toString(),
            "MeasurementChunkIndicesHeader{measurementChunkIndices: [MeasurementChunkIndex{firstFrame: 0, lastFrame: 99, "
            "byteOffsetStart: 0, byteOffsetEnd: 5000}, MeasurementChunkIndex{firstFrame: 100, lastFrame: 199, "
            "byteOffsetStart: 5022, byteOffsetEnd: 9000}]}");

  // Three states meet in one table: missing parts print as null, the empty acceleration list as
  // [], and filled parts in full. Enum elements print as numbers, heel as 2 and medial as 3.
  const auto drevix = open<Drevix>(DrevixObjectBuilder{
      .body = std::vector{BodyObjectBuilder{.sensorName = "L", .areaOrder = std::vector{Area::heel, Area::medial}}},
      .smartphoneData = SmartphoneDataObjectBuilder{.accelerationDataBody = std::vector<AccelerationDataBodyObjectBuilder>{}}}
                                       .toBytes());
  EXPECT_EQ(drevix.toString(),
            "Drevix{mainHeader: null, sensorHeader: null, body: [Body{sensorName: L, areaOrder: [Area{value: 2}, "
            "Area{value: 3}], forceDataBody: null, accelerationDataBody: null, gyroDataBody: null}], smartphoneData: "
            "SmartphoneData{accelerationDataBody: [], gyroDataBody: null}, timestampNotes: null, testing: null}");
}

TEST(TableViewsTest, DefaultsOfAbsentScalarsAndWrittenDefaultsReadTheSame) {
  const auto onlyIdentifiers = open<Configuration>(ConfigurationObjectBuilder{
      .hardwareIdentifiers = HardwareIdentifiersObjectBuilder{.tesmarId = "T-1", .tesmarFirmwareVersion = ""}}
                                                     .toBytes());
  EXPECT_EQ(onlyIdentifiers.pressureCutOffKpa(), 0.0);
  // The default is 2.5 and not zero, so a resolution of 0 does not mean that it was left unset.
  EXPECT_EQ(onlyIdentifiers.pressureResolutionKpa(), 2.5);
  // The firmware version was given as an empty text and plugId was not given at all, so only the
  // first has a value.
  EXPECT_EQ(onlyIdentifiers.hardwareIdentifiers()->tesmarFirmwareVersion(), "");
  EXPECT_FALSE(onlyIdentifiers.hardwareIdentifiers()->plugId());
  EXPECT_FALSE(onlyIdentifiers.sensorGeometry());

  // An explicit 0.0 has to be stored, or it would come back as the default 2.5.
  const auto zeroResolution = open<Configuration>(ConfigurationObjectBuilder{.pressureResolutionKpa = 0.0}.toBytes());
  EXPECT_EQ(zeroResolution.pressureResolutionKpa(), 0.0);

  const auto uncoloured = open<TesmarMask>(TesmarMaskObjectBuilder{
      .tesmarAreas = std::vector{TesmarAreaObjectBuilder{.uuid = "a"}, TesmarAreaObjectBuilder{.uuid = "b", .colorAsArgb = 0}}}
                                              .toBytes());
  // The same pair with a default of -1: area a leaves the colour out and reads -1, area b stores 0
  // and reads 0.
  EXPECT_EQ((*uncoloured.tesmarAreas())[0].colorAsArgb(), -1);
  EXPECT_EQ((*uncoloured.tesmarAreas())[1].colorAsArgb(), 0);
  EXPECT_EQ(uncoloured.createdAtMsSinceEpoch(), 0);
  EXPECT_EQ((*uncoloured.tesmarAreas())[0].toString(), "TesmarArea{tesmarAreasForDevices: null, name: null, uuid: a, colorAsArgb: -1}");

  // A scalar written with its default value is present in the buffer, and reads like an absent one.
  const Bytes written = DeviceIndicesHeaderObjectBuilder{
      .deviceIndices = std::vector{DeviceIndexObjectBuilder{.byteOffsetOfDeviceInfoStart = 0, .byteOffsetOfMeasurementEnd = 0}}}
                            .toBytes();
  // The same index with both offsets left out. Its smaller size proves that zeros given to a
  // builder are stored, while the equal texts prove that a reader cannot see the difference.
  const Bytes unwritten = DeviceIndicesHeaderObjectBuilder{.deviceIndices = std::vector{DeviceIndexObjectBuilder{}}}.toBytes();
  EXPECT_GT(written.size(), unwritten.size());
  EXPECT_EQ(open<DeviceIndicesHeader>(written).toString(), open<DeviceIndicesHeader>(unwritten).toString());
}

TEST(TableViewsTest, DeviceIndexBufferFitsItsReservedSpace) {
  // The limit is 64 bytes for each device. One device is the tightest case, because the root
  // offset, the vtables and the vector length then weigh on a single entry, while more devices
  // share them.
  for (std::size_t devices = 1; devices <= 8; ++devices) {
    std::vector<DeviceIndexObjectBuilder> indices;
    std::int64_t start = 0;
    for (std::size_t i = 0; i < devices; ++i) {
      // Scalars have a fixed width in a FlatBuffer, so another length here would not change the
      // size that is checked.
      const std::int64_t end = start + 123'456'789;
      indices.push_back({.byteOffsetOfDeviceInfoStart = start, .byteOffsetOfMeasurementEnd = end});
      // The next device starts 22 bytes after the previous end, which leaves room for one buffer
      // separator.
      start = end + 22;
    }
    const Bytes bytes = DeviceIndicesHeaderObjectBuilder{.deviceIndices = indices}.toBytes();
    EXPECT_LE(bytes.size(), 64 * devices) << devices;
    const auto header = open<DeviceIndicesHeader>(bytes);
    ASSERT_EQ(header.deviceIndices()->size(), devices);
    // After the loop, start is where one more device would begin, so one length and one gap come
    // off to reach the last device. With two devices, 246,913,622 - 123,456,789 - 22 =
    // 123,456,811.
    EXPECT_EQ((*header.deviceIndices())[devices - 1].byteOffsetOfDeviceInfoStart(), start - 123'456'789 - 22);
  }
}

TEST(TableViewsTest, UnsignedFieldsReadTheirFullRange) {
  // 3,000,000,000 is above 2,147,483,647, the highest signed 32-bit value, so a signed read would
  // come out negative.
  const auto header = open<TesmarMeasurementMainHeader>(TesmarMeasurementMainHeaderObjectBuilder{
      .notes = std::vector{TimeStampTesmarNoteObjectBuilder{.relativeTimestampMs = 3'000'000'000u, .note = "late"}}}
                                                          .toBytes());
  EXPECT_EQ((*header.notes())[0].relativeTimestampMs(), 3'000'000'000u);

  // 0xC8 is 200 and would be -56 as a signed byte. 0xFFFFFFFF is the highest unsigned 32-bit value
  // and would be -1 as a signed one.
  const auto sensor = open<SensorHeader>(
      SensorHeaderObjectBuilder{.timePerFrameMs = 0xC8, .frameCount = 0xFFFFFFFFu}.toBytes());
  EXPECT_EQ(sensor.timePerFrameMs(), 200);
  EXPECT_EQ(sensor.frameCount(), 4294967295u);

  // The same check for 16-bit fields inside nested tables: read as signed, 0x8000 would be -32768,
  // 0xFFFF would be -1 and 40000 would be -25536.
  const auto configuration = open<Configuration>(ConfigurationObjectBuilder{
      .adjustmentTable = AdjustmentTableObjectBuilder{.adjusmentCells = std::vector{AdjustmentCellObjectBuilder{
                                                          .cellId = 0x8000,
                                                          .levels = std::vector{AdjustmentLevelObjectBuilder{.measuredAdc = 0xFFFF, .appliedKpa = 0.0}}}}},
      .sensorGeometry = SensorGeometryObjectBuilder{
          .electricalInfo = ElectricalInfoObjectBuilder{.electricalMatrix = ElectricalMatrixDimensionsObjectBuilder{.rows = 2, .columns = 3},
                                                        .activeElectricalCells = std::vector{true, false, true, false, true, true}},
          .cells = std::vector{SensorCellObjectBuilder{.label = 0xFFFF, .scanningOrderNumber = 40000,
                                                       .polygonMm = std::vector{DoubleVector3ObjectBuilder{.x = 1.5, .y = -2.0}}}}}}
                                                     .toBytes());
  const auto cell = (*configuration.adjustmentTable()->adjusmentCells())[0];
  EXPECT_EQ(cell.cellId(), 32768);
  EXPECT_EQ((*cell.levels())[0].measuredAdc(), 65535);
  const auto geometry = *configuration.sensorGeometry();
  EXPECT_EQ((*geometry.cells())[0].label(), 65535);
  EXPECT_EQ((*geometry.cells())[0].scanningOrderNumber(), 40000);
  // The stars take off the optionals and the indexes pick the elements. They go untested here only
  // because this test wrote those tables itself; a buffer from elsewhere may lack any of them.
  const auto point = (*(*geometry.cells())[0].polygonMm())[0];
  // z was not given and prints its default. Whole doubles keep one decimal, as in -2.0.
  EXPECT_EQ(point.toString(), "DoubleVector3{x: 1.5, y: -2.0, z: 0.0}");
  const auto flags = *geometry.electricalInfo()->activeElectricalCells();
  // Two rows of three columns give six flags. Indexes 3 and 4 hold a false and then a true, so
  // reading one place too far or too near would be noticed.
  EXPECT_EQ(flags.size(), 6u);
  EXPECT_FALSE(flags[3]);
  EXPECT_TRUE(flags[4]);
  EXPECT_TRUE(configuration.adjustmentTable()->toString().starts_with("AdjustmentTable{adjusmentCells: [AdjustmentCell{cellId: 32768"));
}

TEST(TableViewsTest, StructsTellAbsentFromZero) {
  // A bare scalar would read as its default when missing. Wrapping the count in NullableInt32 lets
  // a stored 0 be told from no count at all, and leaves -1 free as an ordinary value.
  const auto absent = open<SensorHeader>(SensorHeaderObjectBuilder{.sensorName = "left"}.toBytes());
  const auto zero = open<SensorHeader>(SensorHeaderObjectBuilder{.droppedFrameCount = NullableInt32ObjectBuilder{.value = 0}}.toBytes());
  const auto minusOne = open<SensorHeader>(SensorHeaderObjectBuilder{.droppedFrameCount = NullableInt32ObjectBuilder{.value = -1}}.toBytes());
  EXPECT_FALSE(absent.droppedFrameCount());
  ASSERT_TRUE(zero.droppedFrameCount());
  EXPECT_EQ(zero.droppedFrameCount()->value(), 0);
  EXPECT_EQ(minusOne.droppedFrameCount()->value(), -1);
  EXPECT_EQ(minusOne.toString(),
            "SensorHeader{sensorName: null, areaHeader: null, timePerFrameMs: 0, sensorLocation: SensorLocation{value: 0}, "
            "sensorColor: null, frameCount: 0, droppedFrameCount: NullableInt32{value: -1}, hasAcceleration: false, hasGyro: false}");

  // A settings table as the system writes it has neither transmitter field.
  const auto settings = open<Configuration>(ConfigurationObjectBuilder{
      .settings = SettingsObjectBuilder{.receiverSignalAmpLevel = 3, .softOffsetAdc = 1.25, .softGainAdc = 2.0}}
                                                .toBytes())
                            .settings();
  // The Configuration view was a temporary and is gone by now, so this test also relies on the
  // settings view being usable without its parent.
  ASSERT_TRUE(settings);
  // Both transmitter fields are optionals and print as null when missing, unlike frameCount above,
  // which reads as 0.
  EXPECT_FALSE(settings->transmitterSignalAmp());
  EXPECT_FALSE(settings->transmitterSignalFreq());
  EXPECT_EQ(settings->toString(),
            "Settings{receiverSignalAmpLevel: 3, softOffsetAdc: 1.25, softGainAdc: 2.0, transmitterSignalAmp: null, "
            "transmitterSignalFreq: null}");
}

TEST(TableViewsTest, DrevixPartAsTheSystemWritesIt) {
  // Only body and smartphoneData are given, so the four other parts must read as absent and not as
  // empty tables or lists.
  const Bytes bytes = DrevixObjectBuilder{
      .body = std::vector{BodyObjectBuilder{
          .sensorName = "insole",
          .areaOrder = std::vector{Area::front, Area::area3},
          .forceDataBody = std::vector{ForceDataBodyObjectBuilder{.relativeTimestampMs = 0x80000000u, .force = std::vector{1.5f, 0.1f}}},
          .accelerationDataBody = std::vector<AccelerationDataBodyObjectBuilder>{},
          .gyroDataBody = std::vector{GyroDataBodyObjectBuilder{.relativeTimestampMs = 10, .x = 1, .y = 2, .z = 3}}}},
      .smartphoneData = SmartphoneDataObjectBuilder{.accelerationDataBody = std::vector<AccelerationDataBodyObjectBuilder>{},
                                                    .gyroDataBody = std::vector<GyroDataBodyObjectBuilder>{}}}
                          .toBytes();
  const auto drevix = open<Drevix>(bytes);
  EXPECT_FALSE(drevix.mainHeader());
  EXPECT_FALSE(drevix.sensorHeader());
  EXPECT_FALSE(drevix.timestampNotes());
  EXPECT_FALSE(drevix.testing());
  ASSERT_EQ(drevix.body()->size(), 1u);
  const auto body = (*drevix.body())[0];
  EXPECT_EQ((*body.areaOrder())[1].value(), Area::area3);
  const auto force = (*body.forceDataBody())[0];
  // 0x80000000 is the lowest value with the top bit set: 2147483648 when read as unsigned,
  // -2147483648 when read as signed.
  EXPECT_EQ(force.relativeTimestampMs(), 2147483648u);
  EXPECT_EQ((*force.force())[1], 0.1f);
  // Floats are printed with the digits of a double. 1.5 is exact in binary, while 0.1f is only the
  // nearest float to 0.1 and shows as 0.10000000149011612, although the stored value still equals
  // 0.1f.
  EXPECT_EQ(force.toString(), "ForceDataBody{relativeTimestampMs: 2147483648, force: [1.5, 0.10000000149011612]}");
  EXPECT_EQ((*body.gyroDataBody())[0].z(), 3.0f);
  // A list given as empty stays present inside a nested table too.
  EXPECT_TRUE(drevix.smartphoneData()->accelerationDataBody()->empty());
  EXPECT_TRUE(drevix.toString().starts_with("Drevix{mainHeader: "));
}

TEST(TableViewsTest, ForceMainHeaderRoundTrips) {
  // Mixes text, bool, float and signed and unsigned integers, with some fields left out. -3 must
  // keep its sign and 4,000,000,000 must not turn negative. 0.5 and 700.25 are exact in binary, so
  // their text needs no extra digits.
  const auto header = open<MainHeader>(MainHeaderObjectBuilder{.subjectName = "Ada",
                                                               .measurementStartTimeMsSinceEpoch = 1000,
                                                               .measurementEndTimeMsSinceEpoch = 4000,
                                                               .hasPressure = true,
                                                               .thresholdStepRecognitionN = 0.5f,
                                                               .minCycleStepRecognitionMs = -3,
                                                               .cadenceStepsPerMin = 4'000'000'000u,
                                                               .bodyWeightNewton = 700.25f,
                                                               .measurementLengthMs = 3000}
                                           .toBytes());
  EXPECT_EQ(header.subjectName(), "Ada");
  EXPECT_FALSE(header.comment());
  EXPECT_TRUE(header.hasPressure());
  EXPECT_EQ(header.minCycleStepRecognitionMs(), -3);
  EXPECT_EQ(header.cadenceStepsPerMin(), 4'000'000'000u);
  EXPECT_EQ(header.bodyWeightUpperLimitNewton(), 0);
  // Fields left out still keep their place in the text: the comment as null, the number fields as
  // 0.
  EXPECT_EQ(header.toString(),
            "MainHeader{subjectName: Ada, comment: null, measurementStartTimeMsSinceEpoch: 1000, "
            "measurementEndTimeMsSinceEpoch: 4000, hasPressure: true, thresholdStepRecognitionN: 0.5, "
            "minCycleStepRecognitionMs: -3, maxCycleStepRecognitionMs: 0, cadenceStepsPerMin: 4000000000, "
            "bodyWeightNewton: 700.25, bodyWeightLowerLimitNewton: 0, bodyWeightUpperLimitNewton: 0, measurementLengthMs: 3000}");
}

TEST(TableViewsTest, UnionsCarryTheTaggedTable) {
  // A union takes two builder fields, a tag and a table, which are set separately and have to
  // agree. The analysis outcome is a second union inside the first, so both levels are checked.
  const auto metadata = open<LoadFileMetadata>(LoadFileMetadataObjectBuilder{
      .timestampNotes = std::vector<TimeStampNoteObjectBuilder>{},
      .comment = "jump",
      .performanceProcedureMetadataType = PerformanceProcedureMetadataTypeId::PerformanceProcedureMetadataV2,
      .performanceProcedureMetadata = PerformanceProcedureMetadataV2ObjectBuilder{
          .procedureType = JumpProcedureType::dldj,
          .trialIndex = 0xFFFF,
          .previousTrialsFileNames = std::vector<std::string>{"a.load", "b.load"},
          .dldjSettings = DldjProcedureSettingsObjectBuilder{.boxHeightCm = 30.0, .maximumGroundContactTimeMs = 250},
          .analysisVersion = "1.2",
          .analysisOutcomeType = JumpAnalysisOutcomeTypeId::JumpAnalysisError,
          .analysisOutcome = JumpAnalysisErrorObjectBuilder{.reason = "flightNotFound", .details = "no flight"}}}
                                                   .toBytes());
  EXPECT_EQ(metadata.performanceProcedureMetadataType().value(), PerformanceProcedureMetadataTypeId::PerformanceProcedureMetadataV2);
  // Three layers come off in turn: the result, which fails on an unknown tag; the optional, empty
  // when there is no table to read; and the variant, which holds the view of the tagged type.
  const auto procedure = metadata.performanceProcedureMetadata().value();
  ASSERT_TRUE(procedure);
  // std::get throws if the variant holds another alternative, so this also checks that the tag
  // chose the right type. The reference points into procedure, which must stay in scope while v2
  // is used.
  const auto& v2 = std::get<PerformanceProcedureMetadataV2>(*procedure);
  EXPECT_EQ(v2.procedureType().value(), JumpProcedureType::dldj);
  EXPECT_EQ(v2.trialIndex(), 65535);
  EXPECT_EQ((*v2.previousTrialsFileNames())[1], "b.load");
  const auto outcome = v2.analysisOutcome().value();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<JumpAnalysisError>(*outcome).reason(), "flightNotFound");
  EXPECT_TRUE(v2.toString().starts_with("PerformanceProcedureMetadataV2{procedureType: JumpProcedureType.dldj, trialIndex: 65535"));
  // The first closing brace ends the error and the second the whole table, so the outcome is fixed
  // as its last field. What stands between the two checked parts of the text is left open.
  EXPECT_NE(v2.toString().find("analysisOutcomeType: JumpAnalysisOutcomeTypeId.JumpAnalysisError, analysisOutcome: "
                               "JumpAnalysisError{reason: flightNotFound, details: no flight}}"),
            std::string::npos);

  const auto plain = open<LoadFileMetadata>(LoadFileMetadataObjectBuilder{.comment = "walk"}.toBytes());
  // With no tag stored, the accessor succeeds and holds nothing. It does not give NONE, which
  // stands for a stored tag of 0, as the next test shows.
  EXPECT_EQ(plain.performanceProcedureMetadataType().value(), std::nullopt);
  EXPECT_EQ(plain.performanceProcedureMetadata().value(), std::nullopt);
  EXPECT_EQ(plain.toString(),
            "LoadFileMetadata{timestampNotes: null, comment: walk, performanceProcedureMetadataType: null, "
            "performanceProcedureMetadata: null, measurementIdentification: null}");
}

TEST(TableViewsTest, UnionWithTagZeroOrWithoutValueReadsAsNone) {
  // Tag 0 beside a stored table, and a tag without its table.
  const Bytes tagZero = rawBuffer([](flatbuffers::FlatBufferBuilder& b) {
    // finish writes the table into the builder in use, whereas toBytes gives separate bytes. It
    // has to run before StartTable, because FlatBuffers does not let one table be built inside
    // another.
    const auto cmj = CmjProcedureMetadataObjectBuilder{.numberOfTrials = 3}.finish(b);
    const auto start = b.StartTable();
    // Without a default argument AddElement stores the 0, so the tag is present, which the text
    // form shows as NONE and not as null.
    b.AddElement<std::uint8_t>(slot(2), 0);
    b.AddOffset(slot(3), flatbuffers::Offset<void>(cmj));
    return b.EndTable(start);
  });
  const auto zero = open<LoadFileMetadata>(tagZero);
  EXPECT_EQ(zero.performanceProcedureMetadataType().value(), PerformanceProcedureMetadataTypeId::NONE);
  // The table in slot 3 is passed over, since a tag of 0 gives no type to read it as.
  EXPECT_EQ(zero.performanceProcedureMetadata().value(), std::nullopt);
  EXPECT_NE(zero.toString().find("performanceProcedureMetadataType: PerformanceProcedureMetadataTypeId.NONE"), std::string::npos);

  const auto holder = open<LoadFileMetadata>(rawBuffer([](flatbuffers::FlatBufferBuilder& b) {
    const auto v2Start = b.StartTable();
    // Slot 8 of the inner table is the tag of its own outcome union, stored without a table. The
    // outer tag 2 further down does have its table, in slot 3.
    b.AddElement<std::uint8_t>(slot(8), 2);
    const auto v2 = b.EndTable(v2Start);
    const auto start = b.StartTable();
    b.AddElement<std::uint8_t>(slot(2), 2);
    b.AddOffset(slot(3), flatbuffers::Offset<void>(v2));
    return b.EndTable(start);
  }));
  // The view is copied out of a temporary result; a reference kept here would dangle after this
  // statement.
  const auto tagOnly = std::get<PerformanceProcedureMetadataV2>(*holder.performanceProcedureMetadata().value());
  EXPECT_EQ(tagOnly.analysisOutcomeType().value(), JumpAnalysisOutcomeTypeId::DldjAnalysisResult);
  // A tag without its table is not a failure: the type is still reported and the outcome is empty.
  EXPECT_EQ(tagOnly.analysisOutcome().value(), std::nullopt);
  // The unset procedureType reads as cmj, its default, and so looks the same as a stored cmj.
  EXPECT_EQ(tagOnly.procedureType().value(), JumpProcedureType::cmj);
}

TEST(TableViewsTest, MeasurementHeadersRoundTrip) {
  // Some totals are left out and others are given as zero or -1, so missing, default and explicit
  // values stand side by side in one result.
  const auto sensor = open<TesmarSensorHeader>(TesmarSensorHeaderObjectBuilder{
      .zeroMatrix = ZeroMatrixObjectBuilder{.dataAdc = std::vector<std::uint16_t>(96, 7)},
      .sampleRateUs = 1000,
      .configuration = ConfigurationObjectBuilder{.pressureCutOffKpa = 5.0, .pressureResolutionKpa = 2.5},
      .frameCount = 12,
      .cumulativeResult = CumulativeResultObjectBuilder{
          .maximumPressurePerCellKpa = std::vector{0.0, 0.0},
          .loadedFrameCountPerCell = std::vector<std::int64_t>{0, 0},
          .maximumAreaCm2 = 1234.5,
          .frameOfMaxForce = -1}}
                                                   .toBytes());
  EXPECT_EQ(sensor.zeroMatrix()->dataAdc()->size(), 96u);
  EXPECT_EQ(sensor.sampleRateUs(), 1000);
  EXPECT_EQ(sensor.configuration()->pressureCutOffKpa(), 5.0);
  const auto totals = *sensor.cumulativeResult();
  EXPECT_EQ(totals.maximumAreaCm2(), 1234.5);
  // The -1 was stored, whereas frameOfMaxArea below was left out and reads as 0, a value that a
  // builder could also have stored.
  EXPECT_EQ(totals.frameOfMaxForce(), -1);
  EXPECT_EQ(totals.frameOfMaxArea(), 0);
  // The missing list is absent although its neighbours hold only zeros: a list of zeros does not
  // count as missing.
  EXPECT_FALSE(totals.sumOfPressuresPerCellKpa());
  EXPECT_EQ(totals.loadedFrameCountPerCell()->toVector(), (std::vector<std::int64_t>{0, 0}));

  const auto metadata = open<TesmarMetadata>(TesmarMetadataObjectBuilder{
      .videoSyncMetadata = std::vector{VideoSyncMetadataObjectBuilder{
          .filename = "cam.mp4", .syncPoints = std::vector{SyncPointObjectBuilder{.measurementDurationUs = 5, .videoDurationUs = -3}}}},
      .measurementIdentification = TesmarMeasurementIdentificationObjectBuilder{.id0 = "p", .name0 = "Patient", .id2 = "v"},
      .mask = TesmarMaskObjectBuilder{.uuid = "mask", .createdAtMsSinceEpoch = -2}}
                                                 .toBytes());
  // The video position may be negative, so -3 must keep its sign beside the positive measurement
  // position of 5.
  EXPECT_EQ((*(*metadata.videoSyncMetadata())[0].syncPoints())[0].videoDurationUs(), -3);
  EXPECT_EQ(metadata.measurementIdentification()->id2(), "v");
  // id2 was given without name2, so each field of such a pair is present or absent on its own.
  EXPECT_FALSE(metadata.measurementIdentification()->name2());
  EXPECT_EQ(metadata.mask()->createdAtMsSinceEpoch(), -2);

  const auto analysis = open<AnalysisInformation>(AnalysisInformationObjectBuilder{
      .analysisMasks = std::vector{AnalysisMaskObjectBuilder{.devicesWithCells = std::vector{AnalysisMaskDeviceWithCellsObjectBuilder{
          .deviceId = "d", .maskedCells = std::vector{MaskedCellObjectBuilder{.cellId = 40000, .factor = 0.5}}}}}},
      .analysisGroupTransformations = std::vector{AnalysisGroupTransformationObjectBuilder{
          .groupId = "g", .vector = DoubleVector3ObjectBuilder{.x = 0, .y = 0, .z = 0}, .angle = 90}}}
                                                      .toBytes());
  // 40000 does not fit a signed 16-bit integer and would read as -25536. The chain takes the first
  // mask, its first device and then the first masked cell.
  EXPECT_EQ((*(*(*analysis.analysisMasks())[0].devicesWithCells())[0].maskedCells())[0].cellId(), 40000);
  // A vector of three zeros is still stored and prints as zeros rather than null. The angle was
  // given as the integer 90 and prints as the double 90.0.
  EXPECT_EQ((*analysis.analysisGroupTransformations())[0].toString(),
            "AnalysisGroupTransformation{groupId: g, vector: DoubleVector3{x: 0.0, y: 0.0, z: 0.0}, angle: 90.0}");

  // A transformation that changes nothing must still differ from a missing one, so its translation
  // is present and holds zeros.
  const auto identity = open<Transformation>(TransformationObjectBuilder{
      .translation = DoubleVector3ObjectBuilder{.x = 0, .y = 0, .z = 0}, .roll = 0, .pitch = 0, .yaw = 0}.toBytes());
  EXPECT_EQ(identity.toString(), "Transformation{translation: DoubleVector3{x: 0.0, y: 0.0, z: 0.0}, roll: 0.0, pitch: 0.0, yaw: 0.0}");
}

TEST(TableViewsTest, ViewsReadBuffersAtAnyAddress) {
  const Bytes bytes = TimeStampNoteObjectBuilder{.relativeTimestampMs = 42, .note = "here"}.toBytes();
  // The three bytes in front move the buffer off a multiple of 4, because the vector's own storage
  // begins at a stricter alignment. Multi-byte fields such as the time then lie at odd places in
  // memory, so the test fails for a reader that counts on the alignment within a FlatBuffer.
  Bytes shifted(bytes.size() + 3);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 3);
  // The subspan runs to the end of shifted, which makes it cover just the copied bytes, without
  // the three in front.
  const auto note = TimeStampNote::fromBytes(std::span(shifted).subspan(3));
  ASSERT_TRUE(note.isSuccess()) << note.toString();
  EXPECT_EQ(note.value().note(), "here");
  EXPECT_EQ(note.value().relativeTimestampMs(), 42u);
}

}  // namespace
}  // namespace quantorium::zelvo_buffers
