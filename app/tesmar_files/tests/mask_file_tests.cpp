/*
 * Writes masks to disk and reads them back, then feeds the reader hand-built files of several
 * versions and broken shapes. Such a file is a header of eight bytes, for some versions an extra
 * block with its length in front, and a flatbuffer body; the helpers below join these pieces. The
 * fixture reads the bytes directly, so most cases need no file on disk. The last test reads stored
 * seed files and compares them with values spelled out here.
 */
#include "tesmar_files/mask_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

// The default time is a whole number of milliseconds, so it survives being stored in milliseconds
// and the mask read back can equal this one. The second area has neither name nor colour, and its
// part has no cells, which covers the optional fields.
TesmarMask sampleMask(std::int64_t createdAtUs = 1'700'000'000'123'000) {
  const auto left = testing::sampleConfiguration("LEFT-1");
  const auto right = testing::sampleConfiguration("RIGHT-2", 4);
  TesmarAreaForDevice leftPart("LEFT-1", left, {{10.5, -3.0, 0.0}},
                               {{testing::sampleCell(0, 0, "heel")}, {testing::sampleCell(1, 10, "")}});
  TesmarAreaForDevice rightPart("RIGHT-2", right, {{200.0, 0.0, 1.0}}, {{testing::sampleCell(3, 30)}});
  TesmarAreaForDevice emptyPart("RIGHT-2", right, {}, {});
  return TesmarMask("mask-uuid", DateTime::local(createdAtUs),
                    {TesmarArea({leftPart, rightPart}, "area-1", "Forefoot", 0xFF00FF00u),
                     TesmarArea({emptyPart}, "area-2", std::nullopt, std::nullopt)});
}

// Joins the pieces with nothing added. `between` must therefore carry its own length prefix when
// the version expects an extra block, and stays empty for versions that have none.
Bytes fileOf(const MagicNumberAndVersion& header, const Bytes& between, const Bytes& body) {
  const auto head = header.toBytes();
  Bytes bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), between.begin(), between.end());
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// Lowest byte first, whatever the machine's own byte order: 16 becomes 10 00 00 00 in hex. The
// casts drop the higher bits.
Bytes littleEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 24)};
}

// The magic number is the one a written mask starts with, so in the cases built with this only the
// version decides how the reader goes on.
MagicNumberAndVersion maskVersion(int major, int minor) { return {0x098DD015, ConfigVersionNumber(major, minor)}; }

class MaskFileTest : public ::testing::Test {
 protected:
  Result<TesmarMaskDeserializerFailure, TesmarMask> read(const Bytes& file) const {
    return TesmarMaskDeserializer().deserializeTesmarMaskFileBytes(file);
  }

  testing::TempDir _dir;
  // Gtest builds a new fixture for each test, so this member and the folder above start afresh
  // with every test.
  testing::LogCapture _log{measurementIoLog()};
};

TEST_F(MaskFileTest, WrittenMaskReadsBackWithEveryAreaPartAndCell) {
  const auto mask = sampleMask();
  // Nothing in this test creates the folder "masks"; the write succeeds only if the serializer
  // makes missing parent folders itself.
  const auto file = _dir / "masks" / "feet.tesmarmask";
  ASSERT_TRUE(runTask(TesmarMaskSerializer().serializeTesmarMask(file, mask)).isSuccess());
  const auto bytes = testing::readBytes(file);
  // The magic number stands with its highest byte first, whereas in version 0.4 the minor number 4
  // has its low byte first: 04 00.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0x09, 0x8D, 0xD0, 0x15, 0x00, 0x00, 0x04, 0x00}));
  // One entry in the folder means that the write left no helper file beside the mask.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

  const auto read = runTask(TesmarMaskDeserializer().deserializeTesmarMask(file));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  // The JSON forms compare the masks as a whole. The checks after it use literal values, so a
  // field that toJson dropped on both sides would still be noticed there.
  EXPECT_EQ(read.value().toJson(), mask.toJson());
  // The file stores a plain count of milliseconds without a time zone; the reader hands it back as
  // local time.
  EXPECT_FALSE(read.value().createdAt().isUtc());
  const auto& area = read.value().areas()[0];
  EXPECT_EQ(area.colorAsArgb(), 0xFF00FF00u);
  EXPECT_EQ(area.areasForDevices()[0].initialConfiguration(), testing::sampleConfiguration("LEFT-1"));
  EXPECT_EQ(area.areasForDevices()[0].activeCells()[0].cell.groupId(), "heel");
  EXPECT_EQ(area.areasForDevices()[0].activeCells()[1].cell.groupId(), "");
  EXPECT_EQ(read.value().areas()[1].colorAsArgb(), std::nullopt);
  EXPECT_EQ(read.value().areas()[1].name(), std::nullopt);
  EXPECT_TRUE(read.value().areas()[1].areasForDevices()[0].activeCells().empty());

  // flatc reads the body with our schema: the unset colour is not stored at all.
  const auto json = testing::decodeWithFlatc(_dir, Bytes(bytes.begin() + 8, bytes.end()), "tesmar_mask", "TesmarMask");
  ASSERT_FALSE(json.is_null());
  EXPECT_EQ(json["uuid"], "mask-uuid");
  EXPECT_EQ(json["createdAtMsSinceEpoch"], 1'700'000'000'123);
  // The colour comes out as the positive number 4278255360, not as a negative 32-bit value. That
  // leaves -1 free to mean "no colour".
  EXPECT_EQ(json["tesmarAreas"][0]["colorAsArgb"], 0xFF00FF00u);
  EXPECT_FALSE(json["tesmarAreas"][1].contains("colorAsArgb"));
  EXPECT_EQ(json["tesmarAreas"][0]["tesmarAreasForDevices"][1]["includedCells"].size(), 1u);
}

TEST_F(MaskFileTest, CreationTimeIsStoredAsFlooredMilliseconds) {
  // Negative times tell flooring from plain integer division: -1500 / 1000 gives -1 in C++, but
  // the stored value must be -2. The exact -1000 must stay -1.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{1999, 1}, {-1500, -2}, {-1000, -1}, {0, 0}, {999, 0}};
  for (const auto& [micros, millis] : cases) {
    EXPECT_EQ(TesmarMaskSerializer::createTesmarMaskBody(sampleMask(micros)).createdAtMsSinceEpoch, millis) << micros;
    const auto result = read(TesmarMaskSerializer::maskFileBytes(sampleMask(micros)));
    ASSERT_TRUE(result.isSuccess());
    // What is read back is the start of the stored millisecond: 1999 comes back as 1000
    // microseconds, and -1500 as -2000.
    EXPECT_EQ(result.value().createdAt(), DateTime::local(millis * 1000)) << micros;
  }
}

TEST_F(MaskFileTest, OlderVersionsSkipTheirExtraBlock) {
  const auto body = TesmarMaskSerializer::createTesmarMaskBody(sampleMask()).toBytes();
  Bytes sixteen = littleEndian32(16);
  // Keeps the four length bytes and appends 16 bytes of 0xEE. A reader that started the body too
  // early would run into this filler instead of the flatbuffer.
  sixteen.resize(4 + 16, 0xEE);
  struct Case {
    const char* name;
    Bytes file;
    // Without a value the file must read, and must give the same mask as sampleMask().
    std::optional<TesmarMaskDeserializerFailure> failure;
  };
  // The short 0.3 file has 8 + 2 bytes, so its four-byte length is cut off. The length 0xFFFFFFF0
  // would be -16 as a signed number and point back before the body, so it has to count as too
  // large. A file that ends too soon is a read failure, while an empty body is a format failure.
  const std::vector<Case> cases{
      {"0.3 with 16 skipped bytes", fileOf(maskVersion(0, 3), sixteen, body), std::nullopt},
      {"0.2 with none", fileOf(maskVersion(0, 2), littleEndian32(0), body), std::nullopt},
      {"0.4", fileOf(maskVersion(0, 4), {}, body), std::nullopt},
      {"0.3 of 10 bytes", fileOf(maskVersion(0, 3), {1, 0}, {}), TesmarMaskDeserializerFailure::fileReadFailure},
      {"0.3 whose skipped block runs past the end", fileOf(maskVersion(0, 3), littleEndian32(0xFFFFFFF0u), body),
       TesmarMaskDeserializerFailure::fileReadFailure},
      {"0.3 whose body is empty", fileOf(maskVersion(0, 3), littleEndian32(0), {}), TesmarMaskDeserializerFailure::invalidFormat},
      {"0.5", fileOf(maskVersion(0, 5), {}, body), TesmarMaskDeserializerFailure::unsupportedVersion},
      {"1.0", fileOf(maskVersion(1, 0), {}, body), TesmarMaskDeserializerFailure::unsupportedVersion},
      {"a container header", fileOf(tesmar_format::kContainerHeader, {}, body), TesmarMaskDeserializerFailure::invalidMagicNumber},
      {"five bytes", Bytes{0x09, 0x8D, 0xD0, 0x15, 0}, TesmarMaskDeserializerFailure::fileReadFailure},
  };
  for (const auto& c : cases) {
    const auto result = read(c.file);
    if (c.failure) {
      ASSERT_TRUE(result.isFailure()) << c.name;
      EXPECT_EQ(result.failure(), c.failure) << c.name;
    } else {
      ASSERT_TRUE(result.isSuccess()) << c.name << " " << result.toString();
      EXPECT_EQ(result.value().toJson(), sampleMask().toJson()) << c.name;
    }
  }
  // 8 header bytes, 4 length bytes and 16 skipped bytes put the body at 28.
  EXPECT_EQ(TesmarMaskDeserializer::bodyOffset(fileOf(maskVersion(0, 3), sixteen, body), ConfigVersionNumber(0, 3)), 28u);
}

TEST_F(MaskFileTest, BodiesWithoutRequiredPartsAreInvalid) {
  const auto configuration = TesmarMaskSerializer::getConfigurationBuilderFromTesmarAreaConfiguration(testing::sampleConfiguration());
  // Wraps one part in a mask that is otherwise complete, with an area uuid and a mask uuid, so
  // that the part alone decides whether the body is valid.
  const auto withPart = [&](zb::TesmarAreaForDeviceObjectBuilder part) {
    return zb::TesmarMaskObjectBuilder{.tesmarAreas = std::vector{zb::TesmarAreaObjectBuilder{
                                           .tesmarAreasForDevices = std::vector{std::move(part)}, .uuid = "a"}},
                                       .uuid = "m"}
        .toBytes();
  };
  struct Case {
    const char* name;
    Bytes body;
    bool valid;
  };
  // An empty vector is stored and counts as present; a vector left out is missing. That is the
  // difference between the last case, which is valid even without a device id, and the ones above
  // it. The smallest 64-bit number of milliseconds cannot be turned into microseconds, since times
  // 1000 it no longer fits 64 bits.
  const std::vector<Case> cases{
      {"no areas", zb::TesmarMaskObjectBuilder{.uuid = "m"}.toBytes(), false},
      {"no uuid", zb::TesmarMaskObjectBuilder{.tesmarAreas = std::vector<zb::TesmarAreaObjectBuilder>{}}.toBytes(), false},
      {"no areas and no uuid", zb::TesmarMaskObjectBuilder{}.toBytes(), false},
      {"part without included cells", withPart({.deviceId = "d", .configuration = configuration}), false},
      {"part without configuration", withPart({.deviceId = "d", .includedCells = std::vector<zb::SensorCellObjectBuilder>{}}), false},
      {"part with a broken configuration",
       withPart({.configuration = zb::ConfigurationObjectBuilder{.hardwareIdentifiers = zb::HardwareIdentifiersObjectBuilder{}},
                 .includedCells = std::vector<zb::SensorCellObjectBuilder>{}}),
       false},
      {"creation time beyond any date", zb::TesmarMaskObjectBuilder{.tesmarAreas = std::vector<zb::TesmarAreaObjectBuilder>{},
                                                                    .uuid = "m",
                                                                    .createdAtMsSinceEpoch = std::numeric_limits<std::int64_t>::min()}
                                            .toBytes(),
       false},
      {"not a table", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
      {"part with empty included cells", withPart({.configuration = configuration, .includedCells = std::vector<zb::SensorCellObjectBuilder>{}}),
       true},
  };
  for (const auto& c : cases) {
    const auto result = read(fileOf(tesmar_format::kMaskHeader, {}, c.body));
    EXPECT_EQ(result.isSuccess(), c.valid) << c.name;
    if (!c.valid) EXPECT_EQ(result.failure(), TesmarMaskDeserializerFailure::invalidFormat) << c.name;
  }
  // Looked up once after the loop, so it shows that the message is logged, not which of the bodies
  // caused it.
  EXPECT_TRUE(_log.contains("Failed to parse TesmarMask file: "));
}

TEST_F(MaskFileTest, AStoredMinusOneColourAndAbsentFieldsReadAsUnset) {
  const auto body = zb::TesmarMaskObjectBuilder{
      .tesmarAreas = std::vector{zb::TesmarAreaObjectBuilder{
          .tesmarAreasForDevices = std::vector{zb::TesmarAreaForDeviceObjectBuilder{
              .configuration = zb::ConfigurationObjectBuilder{},
              .deviceGeometryOriginInMaskSpace = zb::DeviceGeometryOriginInMaskSpaceObjectBuilder{},
              .includedCells = std::vector{zb::SensorCellObjectBuilder{.scanningOrderNumber = 2}}}},
          .colorAsArgb = -1}},
      .uuid = "m"}
                        .toBytes();
  const auto result = read(fileOf(tesmar_format::kMaskHeader, {}, body));
  ASSERT_TRUE(result.isSuccess());
  const auto& area = result.value().areas()[0];
  // -1 is the mark for "no colour" and must not be turned into the colour 0xFFFFFFFF.
  EXPECT_EQ(area.colorAsArgb(), std::nullopt);
  // An area without a uuid is accepted and reads as an empty string, unlike the mask itself, whose
  // missing uuid makes the whole body invalid.
  EXPECT_EQ(area.uuid(), "");
  EXPECT_EQ(area.areasForDevices()[0].deviceId(), "");
  EXPECT_EQ(area.areasForDevices()[0].position().position, (Point3{0, 0, 0}));
  EXPECT_EQ(area.areasForDevices()[0].activeCells()[0].cell.groupId(), "");
  // An absent creation time reads as 0, the start of the epoch.
  EXPECT_EQ(result.value().createdAt(), DateTime::local(0));
}

TEST_F(MaskFileTest, FileErrorsAreFailures) {
  EXPECT_EQ(runTask(TesmarMaskDeserializer().deserializeTesmarMask(_dir / "missing.tesmarmask")).failure(),
            TesmarMaskDeserializerFailure::fileReadFailure);
  // "plain" is a file, so no folder of that name can be made for the mask below it. This fails for
  // any user, whereas missing write permission would not stop root.
  testing::writeBytes(_dir / "plain", {1});
  EXPECT_EQ(runTask(TesmarMaskSerializer().serializeTesmarMask(_dir / "plain" / "m.tesmarmask", sampleMask())).failure(),
            TesmarMaskSerializerFailure::fileWriteFailure);
  EXPECT_EQ(toString(TesmarMaskDeserializerFailure::invalidFormat), "TesmarMaskDeserializerFailure.invalidFormat");
  EXPECT_EQ(toString(TesmarMaskSerializerFailure::fileWriteFailure), "TesmarMaskSerializerFailure.fileWriteFailure");
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// The fuzz seeds were built by flatc from JSON, outside our writer: our readers must take them.
TEST(OutsideBuiltFilesTest, FlatcBuiltConfigurationAndMasksRead) {
  const std::filesystem::path corpus = QUANTORIUM_FUZZ_CORPUS_DIR;
  const auto configuration = TesmarConfigurationDeserializer().deserializeConfigurationRaw(
      testing::readBytes(corpus / "tesmar_configuration_file_fuzz" / "seed_v0_1.tesmarconfig"));
  ASSERT_TRUE(configuration.isSuccess());
  // The values expected from here on are those inside the seed files; seeds built again with other
  // content need these lines changed too.
  EXPECT_EQ(configuration.value().hardwareIdentifiers().tesmarId(), "T-1");
  EXPECT_EQ(configuration.value().settings().receiverSignalAmplificationLevel, 3);
  EXPECT_EQ(configuration.value().sensorGeometry().identifiers().sgmType(), TesmarSgmType::custom2d);
  EXPECT_EQ(configuration.value().sensorGeometry().electricalInformation().activeCellMask().maskedCellCount(), 3);
  EXPECT_EQ(configuration.value().adjustmentTable().adjustmentCells()[0].measuredWithZeroApplied().measuredAdc, 10);

  // Both seeds hold the same mask, once in the current layout and once in the older one with its
  // extra block, so one set of checks serves both.
  for (const auto* name : {"seed_v0_4.tesmarmask", "seed_v0_3.tesmarmask"}) {
    const auto mask = TesmarMaskDeserializer().deserializeTesmarMaskFileBytes(testing::readBytes(corpus / "tesmar_mask_file_fuzz" / name));
    ASSERT_TRUE(mask.isSuccess()) << name;
    EXPECT_EQ(mask.value().uuid(), "m-1");
    EXPECT_EQ(mask.value().createdAt(), DateTime::local(1'700'000'000'123'000));
    const auto& area = mask.value().areas().at(0);
    EXPECT_EQ(area.name(), "Heel");
    EXPECT_EQ(area.colorAsArgb(), 0xFF00FF00u);
    EXPECT_EQ(area.areasForDevices().at(0).activeCells().at(0).cell.groupId(), "g");
    // The configuration embedded in the mask must equal the one read from the separate
    // configuration seed, so the seeds have to be changed together.
    EXPECT_EQ(area.areasForDevices().at(0).initialConfiguration(), configuration.value());
  }
}

}  // namespace
}  // namespace quantorium
