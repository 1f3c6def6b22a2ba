/*
 * Gives the table views truncated, damaged and hand-built buffers and pins down which of them
 * fail, and when. Broken structure or text that is not UTF-8 makes fromBytes reject the whole
 * buffer, whereas an unknown enum value or union tag lets it open and fails when its accessor is
 * read. Values that need exact control are put in slot by slot through rawBuffer. There, strings,
 * vectors and child tables must be finished before StartTable is called for the table that refers
 * to them.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "schema_test_support.h"
#include "schemas/tables/configuration.h"
#include "schemas/tables/drevix.h"
#include "schemas/tables/load_file_metadata.h"
#include "schemas/tables/tesmar_mask.h"
#include "schemas/tables/tesmar_measurement.h"

namespace quantorium::zelvo_buffers {
namespace {

using testing::Bytes;
using testing::rawBuffer;
using testing::slot;

// A success comes out as text with its value, so a test that expected a failure shows what was
// read instead.
template <class T>
std::string failureOf(const Result<std::string, T>& result) {
  return result.isFailure() ? result.failure().value_or("failure") : "success: " + textOfValue(result);
}

TEST(TableFailuresTest, BuffersTooShortOrMalformedAreFailures) {
  // A root offset takes four bytes, so two cannot hold one.
  EXPECT_EQ(failureOf(TimeStampNote::fromBytes(Bytes{0x04, 0x00})),
            "Invalid TimeStampNote buffer of 2 bytes: too short for a root offset");
  // Read as little-endian, the first four bytes give a root offset of 0x7FFFFFF0, far outside the
  // 8 bytes.
  EXPECT_EQ(failureOf(TimeStampNote::fromBytes(Bytes{0xF0, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0})),
            "Invalid TimeStampNote buffer of 8 bytes: its tables are malformed or lie outside it");

  Bytes bytes = TimeStampNoteObjectBuilder{.relativeTimestampMs = 1, .note = "some text"}.toBytes();
  // FlatBuffers offsets to strings point forward, so the text lies behind its table and losing the
  // last four bytes cuts into its storage.
  bytes.resize(bytes.size() - 4);
  EXPECT_TRUE(TimeStampNote::fromBytes(bytes).isFailure());
}

// Every prefix and many random changes of a valid buffer are either rejected or read whole.
template <class View>
void expectDamageIsRejectedOrReadWhole(const Bytes& valid) {
  // If the undamaged buffer were rejected, the rejections below would prove nothing.
  ASSERT_TRUE(View::fromBytes(valid).isSuccess());
  std::size_t accepted = 0;
  // The text form goes through nested tables and vectors, so a bad offset that fromBytes let
  // through would be followed here. A rejected buffer is an accepted outcome and ends the check
  // early.
  auto readWhole = [&](const Bytes& bytes) {
    const auto view = View::fromBytes(bytes);
    if (view.isFailure()) return;
    ++accepted;
    EXPECT_FALSE(view.value().toString().empty());
  };
  // Lengths run from 0 to one less than the whole, so the intact buffer is not counted as
  // accepted.
  for (std::size_t length = 0; length < valid.size(); ++length) readWhole(Bytes(valid.begin(), valid.begin() + length));
  // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = valid;
    // Rounds 0, 1 and 2 make one, two and three changes, and so on in turn. Two changes may hit
    // the same byte, or write the value it already had.
    const int changes = 1 + round % 3;
    // Since C++17 the right side of an assignment is evaluated first, so the new value is drawn
    // before the index.
    for (int i = 0; i < changes; ++i) damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    readWhole(damaged);
  }
  // Without an accepted buffer the reading half of the check would never have run.
  EXPECT_GT(accepted, 0u);
}

TEST(TableFailuresTest, NoDamagedBufferIsReadOutsideItsBytes) {
  // The view type has to be named, as the bytes do not tell it. This buffer nests from metadata
  // through mask, area, device, configuration and geometry down to the points of a cell, so damage
  // can hit offsets at many depths.
  expectDamageIsRejectedOrReadWhole<TesmarMetadata>(TesmarMetadataObjectBuilder{
      .videoSyncMetadata = std::vector{VideoSyncMetadataObjectBuilder{.filename = "v.mp4", .syncPoints = std::vector{SyncPointObjectBuilder{.measurementDurationUs = 1}}}},
      .measurementIdentification = TesmarMeasurementIdentificationObjectBuilder{.id0 = "a", .name0 = "b"},
      .mask = TesmarMaskObjectBuilder{
          .tesmarAreas = std::vector{TesmarAreaObjectBuilder{
              .tesmarAreasForDevices = std::vector{TesmarAreaForDeviceObjectBuilder{
                  .deviceId = "dev",
                  .configuration = ConfigurationObjectBuilder{
                      .hardwareIdentifiers = HardwareIdentifiersObjectBuilder{.tesmarId = "dev"},
                      .sensorGeometry = SensorGeometryObjectBuilder{
                          .sensorGeometryIdentifiers = SensorGeometryIdentifiersObjectBuilder{.sensorGeometryType = SensorGeometryType::regular},
                          .electricalInfo = ElectricalInfoObjectBuilder{.activeElectricalCells = std::vector{true, false}},
                          .cells = std::vector{SensorCellObjectBuilder{.label = 1, .polygonMm = std::vector{DoubleVector3ObjectBuilder{.x = 1}}}}}},
                  .includedCells = std::vector{SensorCellObjectBuilder{.groupId = "g"}}}},
              .uuid = "area"}},
          .uuid = "mask"}}
                                                        .toBytes());
  // One union sits inside another here, so damage can also make a tag name a different type from
  // the table stored beside it.
  expectDamageIsRejectedOrReadWhole<LoadFileMetadata>(LoadFileMetadataObjectBuilder{
      .timestampNotes = std::vector{TimeStampNoteObjectBuilder{.relativeTimestampMs = 3, .note = "n"}},
      .performanceProcedureMetadataType = PerformanceProcedureMetadataTypeId::PerformanceProcedureMetadataV2,
      .performanceProcedureMetadata = PerformanceProcedureMetadataV2ObjectBuilder{
          .previousTrialsFileNames = std::vector<std::string>{"a", "b"},
          .analysisOutcomeType = JumpAnalysisOutcomeTypeId::DldjAnalysisResult,
          .analysisOutcome = DldjAnalysisResultObjectBuilder{.peakForceN = JumpBilateralMetricObjectBuilder{.total = 1}}},
      .measurementIdentification = LoadMeasurementIdentificationObjectBuilder{.id0 = "x"}}
                                                          .toBytes());
  // Adds vectors of enum values and floats, whose elements are stored in place and not behind
  // offsets.
  expectDamageIsRejectedOrReadWhole<Drevix>(DrevixObjectBuilder{
      .sensorHeader = std::vector{SensorHeaderObjectBuilder{.areaHeader = std::vector{AreaHeaderObjectBuilder{.area = Area::mid}},
                                                            .droppedFrameCount = NullableInt32ObjectBuilder{.value = 2}}},
      .body = std::vector{BodyObjectBuilder{.areaOrder = std::vector{Area::heel},
                                            .forceDataBody = std::vector{ForceDataBodyObjectBuilder{.force = std::vector{1.0f}}}}}}
                                                .toBytes());
}

TEST(TableFailuresTest, TextsThatAreNotUtf8RejectTheBuffer) {
  const auto invalid = [](const char* text) {
    // Built by hand because the object builders replace invalid text, as the next test shows. The
    // string goes into slot 1 of a table that sits in slot 0 of the Configuration.
    return rawBuffer([&](flatbuffers::FlatBufferBuilder& b) {
      const auto identifiers = [&] {
        const auto id = b.CreateString(text);
        const auto start = b.StartTable();
        b.AddOffset(slot(1), id);
        return b.EndTable(start);
      }();
      const auto start = b.StartTable();
      b.AddOffset(slot(0), flatbuffers::Offset<void>(identifiers));
      return b.EndTable(start);
    });
  };
  // A valid two-byte character is accepted, so the failures below come from the text and not from
  // the way the buffer is built.
  EXPECT_TRUE(Configuration::fromBytes(invalid("T-\xC3\xA9")).isSuccess());
  // In order: a byte that UTF-8 does not use, a lead byte without its continuation, an overlong
  // form of U+0000, the surrogate U+D800, and U+110000, one past the last code point.
  for (const char* bad : {"\xFF", "\xC3", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    // The 26 characters stop before the buffer size in the message, which can differ from one text
    // to another.
    EXPECT_EQ(failureOf(Configuration::fromBytes(invalid(bad))).substr(0, 26), "Invalid Configuration buff") << bad;
    EXPECT_NE(failureOf(Configuration::fromBytes(invalid(bad))).find("a text is not valid UTF-8"), std::string::npos);
  }
}

TEST(TableFailuresTest, WritersStoreInvalidUtf8AsReplacementCharacters) {
  // Each bad byte becomes one U+FFFD of three bytes, so these 4 bytes turn into 8. The literal is
  // split because b is a hexadecimal digit and would be read as part of the escape before it.
  const auto note = TimeStampNote::fromBytes(TimeStampNoteObjectBuilder{.note = std::string("a\xFF" "b\xC3")}.toBytes());
  ASSERT_TRUE(note.isSuccess()) << *note.failure();
  EXPECT_EQ(note.value().note(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // Valid multi-byte characters come back unchanged.
  const auto valid = TimeStampNote::fromBytes(TimeStampNoteObjectBuilder{.note = "\xC3\xA9t\xC3\xA9"}.toBytes());
  EXPECT_EQ(valid.value().note(), "\xC3\xA9t\xC3\xA9");
}

// A SensorHeader whose first area header stores `area` and which stores `location`.
Bytes sensorHeaderWith(std::int8_t area, std::int8_t location) {
  // Plain int8 values go into the slots, so numbers that have no enumerator can be stored.
  return rawBuffer([&](flatbuffers::FlatBufferBuilder& b) {
    const auto areaHeader = [&] {
      const auto start = b.StartTable();
      b.AddElement<std::int8_t>(slot(0), area);
      return b.EndTable(start);
    }();
    std::vector<flatbuffers::Offset<flatbuffers::Table>> headers{flatbuffers::Offset<flatbuffers::Table>(areaHeader)};
    const auto vector = b.CreateVector(headers);
    const auto start = b.StartTable();
    b.AddOffset(slot(1), vector);
    // AddElement without a default argument stores the value even when it is 0.
    b.AddElement<std::int8_t>(slot(4), location);
    return b.EndTable(start);
  });
}

TEST(TableFailuresTest, UnknownEnumValuesFailOnlyTheirOwnAccessor) {
  struct Case {
    std::int8_t area;
    std::int8_t location;
    std::string areaText;
    std::string locationText;
  };
  // Each row spoils one field and keeps the other valid. 10 and 11 lie on either side of the upper
  // end of Area, 2 and 3 on that of SensorLocation. The -1 must be reported as signed, not as 255.
  for (const auto& c : {Case{11, 0, "Invalid value 11 for bit flag enum Area", "SensorLocation{value: 0}"},
                        Case{-1, 2, "Invalid value -1 for bit flag enum Area", "SensorLocation{value: 2}"},
                        Case{10, 3, "Area{value: 10}", "Invalid value 3 for bit flag enum SensorLocation"}}) {
    const auto header = SensorHeader::fromBytes(sensorHeaderWith(c.area, c.location));
    ASSERT_TRUE(header.isSuccess());
    EXPECT_EQ(textOfValue((*header.value().areaHeader())[0].area()), c.areaText);
    EXPECT_EQ(textOfValue(header.value().sensorLocation()), c.locationText);
    // frameCount was not stored and still reads as its default beside the failing accessor.
    EXPECT_EQ(header.value().frameCount(), 0u);
  }

  const Bytes areaOrder = rawBuffer([](flatbuffers::FlatBufferBuilder& b) {
    // A bad element fails alone: 0 and 7 around the 11 are still read, and the text form prints
    // the failure message in its place.
    const std::vector<std::int8_t> areas{0, 11, 7};
    const auto vector = b.CreateVector(areas);
    const auto start = b.StartTable();
    b.AddOffset(slot(1), vector);
    return b.EndTable(start);
  });
  const auto body = Body::fromBytes(areaOrder).value();
  const auto order = *body.areaOrder();
  EXPECT_EQ(order[0].value(), Area::front);
  EXPECT_EQ(*order[1].failure(), "Invalid value 11 for bit flag enum Area");
  EXPECT_EQ(order[2].value(), Area::central);
  EXPECT_EQ(body.toString(),
            "Body{sensorName: null, areaOrder: [Area{value: 0}, Invalid value 11 for bit flag enum Area, Area{value: 7}], "
            "forceDataBody: null, accelerationDataBody: null, gyroDataBody: null}");
}

TEST(TableFailuresTest, UnknownGeometryTypesFailWhenRead) {
  auto configurationWith = [](std::int8_t type) {
    return rawBuffer([&](flatbuffers::FlatBufferBuilder& b) {
      // Wraps one child in a new table. In the nested call below, the inner table is an argument
      // and so is finished before the outer StartTable runs.
      auto table = [&](flatbuffers::voffset_t field, flatbuffers::uoffset_t child) {
        const auto start = b.StartTable();
        b.AddOffset(field, flatbuffers::Offset<void>(child));
        return b.EndTable(start);
      };
      const auto identifiersStart = b.StartTable();
      b.AddElement<std::int8_t>(slot(0), type);
      const auto identifiers = b.EndTable(identifiersStart);
      // The identifiers go into slot 0 of the geometry, and the geometry into slot 4 of the
      // Configuration.
      return table(slot(4), table(slot(0), identifiers));
    });
  };
  const auto read = [&](std::int8_t type) {
    const auto configuration = Configuration::fromBytes(configurationWith(type));
    EXPECT_TRUE(configuration.isSuccess());
    // The unset resolution reads as its default 2.5, so the unknown type leaves other fields of
    // the Configuration readable.
    EXPECT_EQ(configuration.value().pressureResolutionKpa(), 2.5);
    return configuration.value().sensorGeometry()->sensorGeometryIdentifiers()->sensorGeometryType();
  };
  EXPECT_EQ(read(3).value(), SensorGeometryType::custom3d);
  EXPECT_EQ(textOfValue(read(3)), "SensorGeometryType{value: 3}");
  // 4 and -1 lie just above 3 and just below 0, both of which are known types.
  EXPECT_EQ(*read(4).failure(), "Invalid value 4 for bit flag enum SensorGeometryType");
  EXPECT_EQ(*read(-1).failure(), "Invalid value -1 for bit flag enum SensorGeometryType");
  EXPECT_EQ(sensorGeometryTypeFromValue(0).value(), SensorGeometryType::none);
}

TEST(TableFailuresTest, UnknownTagsFailBothUnionAccessors) {
  const Bytes tagThree = rawBuffer([](flatbuffers::FlatBufferBuilder& b) {
    const auto start = b.StartTable();
    // Only the tag is stored, with no table in slot 3. The table accessor fails all the same, so
    // an unknown tag is not mistaken for an absent union.
    b.AddElement<std::uint8_t>(slot(2), 3);
    return b.EndTable(start);
  });
  const auto metadata = LoadFileMetadata::fromBytes(tagThree).value();
  EXPECT_EQ(*metadata.performanceProcedureMetadataType().failure(), "Invalid value 3 for bit flag enum");
  EXPECT_EQ(*metadata.performanceProcedureMetadata().failure(), "Invalid value 3 for bit flag enum");

  // These enums fail without naming themselves, unlike Area, and print as type and enumerator name
  // where Area prints its number.
  EXPECT_EQ(*jumpProcedureTypeFromValue(2).failure(), "Invalid value 2 for bit flag enum");
  EXPECT_EQ(*jumpAnalysisOutcomeTypeIdFromValue(4).failure(), "Invalid value 4 for bit flag enum");
  EXPECT_EQ(jumpAnalysisOutcomeTypeIdFromValue(3).value(), JumpAnalysisOutcomeTypeId::JumpAnalysisError);
  EXPECT_EQ(toString(JumpProcedureType::cmj), "JumpProcedureType.cmj");
  EXPECT_EQ(toString(PerformanceProcedureMetadataTypeId::NONE), "PerformanceProcedureMetadataTypeId.NONE");
  EXPECT_EQ(*areaFromValue(11).failure(), "Invalid value 11 for bit flag enum Area");
  EXPECT_EQ(toString(Area::medial), "Area{value: 3}");
}

TEST(TableFailuresTest, RemovedSlotAndShortVtablesReadAsDefaults) {
  auto sensorHeader = [](bool withRemovedSlot) {
    return rawBuffer([&](flatbuffers::FlatBufferBuilder& b) {
      const auto name = b.CreateString("insole");
      const auto start = b.StartTable();
      b.AddOffset(slot(0), name);
      // Slot 2 belongs to no field of the view: areaHeader is in slot 1 and timePerFrameMs in slot
      // 3. A value stored there must be passed over and not shift its neighbours.
      if (withRemovedSlot) b.AddElement<std::int32_t>(slot(2), 12345);
      b.AddElement<std::uint8_t>(slot(3), 10);
      return b.EndTable(start);
    });
  };
  const auto with = SensorHeader::fromBytes(sensorHeader(true)).value();
  const auto without = SensorHeader::fromBytes(sensorHeader(false)).value();
  EXPECT_EQ(with.toString(), without.toString());
  EXPECT_EQ(with.timePerFrameMs(), 10);
  // The vtable ends at slot 3: every later field reads as its default or absent.
  EXPECT_EQ(with.sensorLocation().value(), SensorLocation::left);
  EXPECT_FALSE(with.droppedFrameCount());
  EXPECT_FALSE(with.hasGyro());
}

}  // namespace
}  // namespace quantorium::zelvo_buffers
