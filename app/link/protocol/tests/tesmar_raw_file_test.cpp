/*
 * Builds recordings in memory, writes them to temporary files and checks what the reader makes of
 * them. RecordingWriter lays out the fixed header, the variable part, the configuration and then
 * the packets; the fixture stores the bytes and compares frames with the packets they came from.
 * Tests change the writer's fields before asking for bytes, or spoil the finished bytes at
 * computed offsets. Opening a file yields the header and a frame source that is read in blocks of
 * a chosen size. A header that cannot be read fails the opening, whereas a broken packet fails the
 * reading and leaves the earlier frames in place.
 */
#include "link/protocol/tesmar_raw_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <fstream>

#include "foundation/named_loggers.h"
#include "link/protocol/delete_option.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::LogCapture;

// Writes recordings byte by byte from the file layout, independently of the reader.
struct RecordingWriter {
  // Version 0.3 by default, which has both optional parts: the paired device count and the two
  // info blocks.
  int major = 0, minor = 3;
  std::uint16_t status = 0;
  std::uint16_t paired = 0;
  std::uint8_t dim1 = 4, dim2 = 3;
  std::vector<std::uint16_t> cellValues = {7, 65535, 2};
  // The order is that of the file, from sensorSystemId to plugFirmwareVersion; index 6 is the
  // plugId.
  std::string texts[9] = {"REC-1", "TESMAR-42", "Left sole", "2.1.0.0", "1.2.3.0", "plug text", "PLUG-9", "3.0", "4.0"};
  Bytes internal = {1, 2, 3};
  Bytes software = {9};
  // Its length is stored in a single byte of the fixed header, so it must stay at 255 bytes or
  // fewer.
  Bytes trailer = {0xAA, 0xBB};
  // With a gap, a reader that simply went on after the trailer would miss the configuration; it
  // has to use the stored offset.
  std::size_t gap = 5;  // bytes skipped before the configuration
  Bytes configuration = {'T', 'C', 'F', 'G', 1, 0, 0, 0};

  struct Packet {
    std::uint32_t frameNumber;
    std::uint64_t micros;
    std::vector<std::int16_t> values;
  };
  std::vector<Packet> packets;

  static void u8(Bytes& b, std::uint64_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
  // Appends the n lowest bytes of v, least significant first: le(b, 0x0506, 2) appends 06 05. n
  // must not exceed 8, the size of v.
  static void le(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Copies the bit pattern instead of converting the number: 1.5f is 0x3FC00000 and is written as
  // 00 00 C0 3F.
  static void f32(Bytes& b, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    le(b, v, 4);
  }

  bool hasPaired() const { return major > 0 || minor >= 2; }
  bool hasInfo() const { return major > 0 || minor >= 3; }

  // Builds the variable part first, because the fixed header in front of it stores the
  // configuration offset, which depends on that part's length.
  Bytes headerAndConfiguration() const {
    Bytes tail;  // everything after the fixed part up to the configuration
    for (const auto& t : texts) {
      tail.insert(tail.end(), t.begin(), t.end());
      tail.push_back(0);
    }
    // One bit per cell, rounded up to whole bytes: 4 * 3 = 12 bits take (12 + 7) / 8 = 2 bytes.
    tail.insert(tail.end(), (dim1 * dim2 + 7) / 8, 0x5A);
    for (auto v : cellValues) le(tail, v, 2);
    // One text is written whatever the count. The version is not looked at here, so paired must
    // stay 0 below version 0.2, whose header has no place for the count.
    if (paired > 0) {
      const std::string devices = "RIGHT-7";
      tail.insert(tail.end(), devices.begin(), devices.end());
      tail.push_back(0);
    }
    if (hasInfo()) {
      le(tail, internal.size(), 2);
      tail.insert(tail.end(), internal.begin(), internal.end());
      le(tail, software.size(), 2);
      tail.insert(tail.end(), software.begin(), software.end());
    }
    tail.insert(tail.end(), trailer.begin(), trailer.end());
    tail.insert(tail.end(), gap, 0xEE);

    const std::size_t fixedLength = hasPaired() ? 78 : 76;
    // Counted from the start of the file. With the defaults the variable part has 90 bytes, so the
    // configuration starts at 78 + 90 = 168 and the packets at 176.
    const std::uint32_t configurationOffset = static_cast<std::uint32_t>(fixedLength + tail.size());
    Bytes b;
    u8(b, major);
    u8(b, minor);
    le(b, configurationOffset, 4);
    u8(b, 1);
    u8(b, 7);
    le(b, configuration.size(), 4);
    // This length does not follow the packets actually written, and the frame tests expect all of
    // them nevertheless.
    le(b, 123456, 8);                    // dataLength
    le(b, 1'700'000'000'000'000ull, 8);  // startTime
    le(b, 90'000'000, 8);                // duration
    le(b, status, 2);
    le(b, 0x01020304, 4);
    u8(b, trailer.size());
    le(b, 0x0506, 2);
    u8(b, dim1);
    u8(b, dim2);
    // A count of values, not of bytes: three values take six bytes in the variable part.
    le(b, cellValues.size(), 2);
    u8(b, 0x11);
    le(b, 0x2233, 2);
    f32(b, 1.5f);
    f32(b, -2.25f);
    le(b, 0x4455, 2);
    f32(b, 50.0f);
    f32(b, 200.0f);
    le(b, 6, 2);
    le(b, 7, 2);
    le(b, 8, 2);
    if (hasPaired()) le(b, paired, 2);
    // If a field is added or resized without changing fixedLength, the stored offset no longer
    // points at the configuration. ASSERT_EQ cannot be used here, as it needs a function returning
    // void.
    EXPECT_EQ(b.size(), fixedLength);
    b.insert(b.end(), tail.begin(), tail.end());
    b.insert(b.end(), configuration.begin(), configuration.end());
    return b;
  }

  static Bytes packetBytes(const Packet& p) {
    Bytes b = {0xFA, 0xFF};
    // The length covers everything after itself: 4 + 8 + 3 * 2 = 18 bytes of fixed fields, then
    // two per value. A whole packet is therefore 22 bytes plus its values, for example 46 for 12
    // values.
    le(b, p.values.size() * 2 + 18, 2);
    le(b, p.frameNumber, 4);
    le(b, p.micros, 8);
    le(b, 1, 2);
    le(b, 2, 2);
    le(b, 3, 2);
    for (auto v : p.values) le(b, static_cast<std::uint16_t>(v), 2);
    return b;
  }

  Bytes bytes() const {
    Bytes b = headerAndConfiguration();
    for (const auto& p : packets) {
      const Bytes pb = packetBytes(p);
      b.insert(b.end(), pb.begin(), pb.end());
    }
    return b;
  }

  // Numbers the frames from 100 and sets them 10 ms apart, beginning at the start time in the
  // header. The values lie between -1000 and 1999, so both signs occur. Each call starts again at
  // 100.
  void addPackets(int count, int cells) {
    for (int i = 0; i < count; ++i) {
      Packet p{static_cast<std::uint32_t>(100 + i), 1'700'000'000'000'000ull + 10'000ull * i, {}};
      for (int c = 0; c < cells; ++c) p.values.push_back(static_cast<std::int16_t>((i * 37 + c * 11) % 3000 - 1000));
      packets.push_back(std::move(p));
    }
  }
};

// Each test gets its own fixture and so its own directory, which QTemporaryDir deletes along with
// the recordings when the test ends.
class TesmarRawFileTest : public ::testing::Test {
 protected:
  // The counter gives each recording a new name, so a test can write several without overwriting
  // one. The stream closes on return, which puts the bytes in the file before a reader opens it.
  std::filesystem::path write(const Bytes& bytes) {
    const auto path = std::filesystem::path(_dir.path().toStdString()) / ("rec" + std::to_string(_count++));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static void expectFramesOf(const std::vector<TesmarFrame>& frames, const std::vector<RecordingWriter::Packet>& packets) {
    // Stops this helper before the loop could index past the shorter list; the calling test still
    // goes on.
    ASSERT_EQ(frames.size(), packets.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].frameNumber(), packets[i].frameNumber);
      EXPECT_EQ(frames[i].dateTime(), DateTime::local(static_cast<std::int64_t>(packets[i].micros)));
      EXPECT_EQ(std::vector<std::int16_t>(frames[i].rawData().begin(), frames[i].rawData().end()), packets[i].values);
    }
  }

  QTemporaryDir _dir;
  int _count = 0;
};

TEST_F(TesmarRawFileTest, ReadsEveryHeaderFieldOfEachFileVersion) {
  struct Case {
    int major, minor;
    std::uint16_t paired;
    bool pairedPresent;
  };
  // 0.1 has no paired count at all, while 0.2 with 0 has one that says zero. The header must keep
  // these two apart.
  for (const Case c : {Case{0, 1, 0, false}, Case{0, 2, 0, true}, Case{0, 2, 2, true}, Case{0, 3, 1, true}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " paired " + std::to_string(c.paired));
    RecordingWriter w;
    w.major = c.major;
    w.minor = c.minor;
    w.paired = c.paired;
    LogCapture log(firmwareLogger());
    auto header = ParseTesmarFile::headerFromFile(write(w.bytes()));
    ASSERT_TRUE(header.isSuccess()) << header.toString();
    const auto& h = header.value();
    EXPECT_EQ(h.fileVersion, VersionNumber(c.major, c.minor, 0, 0));
    EXPECT_EQ(h.secondVersion, VersionNumber(1, 7, 0, 0));
    EXPECT_EQ(h.configurationLength, w.configuration.size());
    EXPECT_EQ(h.dataLength, 123456u);
    EXPECT_EQ(h.startTimeUs, 1'700'000'000'000'000);
    EXPECT_EQ(h.duration, std::chrono::seconds(90));
    EXPECT_EQ(h.status, MeasurementStatus::noErrors);
    EXPECT_EQ(h.value9, 0x01020304u);
    EXPECT_EQ(h.trailerLength, 2);
    EXPECT_EQ(h.value11, 0x0506);
    EXPECT_EQ(h.matrixRows, 4);
    EXPECT_EQ(h.matrixColumns, 3);
    EXPECT_EQ(h.cellValueCount, 3);
    EXPECT_EQ(h.value15, 0x11);
    EXPECT_EQ(h.value16, 0x2233);
    EXPECT_EQ(h.value17, 1.5);
    EXPECT_EQ(h.value18, -2.25);
    EXPECT_EQ(h.value19, 0x4455);
    EXPECT_EQ(h.value20, 50.0);
    EXPECT_EQ(h.samplingRateHz, 200.0);
    EXPECT_EQ(h.value22, 6);
    EXPECT_EQ(h.value23, 7);
    EXPECT_EQ(h.value24, 8);
    EXPECT_EQ(h.sensorSystemId, "REC-1");
    EXPECT_EQ(h.tesmarId, "TESMAR-42");
    EXPECT_EQ(h.deviceName, "Left sole");
    EXPECT_EQ(h.tesmarHardwareVersion, "2.1.0.0");
    EXPECT_EQ(h.tesmarFirmwareVersion, "1.2.3.0");
    EXPECT_EQ(h.text6, "plug text");
    EXPECT_EQ(h.plugId, "PLUG-9");
    EXPECT_EQ(h.plugHardwareVersion, "3.0");
    EXPECT_EQ(h.plugFirmwareVersion, "4.0");
    // Parentheses matter: this is two bytes of 0x5A, whereas braces would make the bytes 2 and
    // 0x5A.
    EXPECT_EQ(h.activeCellBits, Bytes(2, 0x5A));
    EXPECT_EQ(h.cellValues, (std::vector<std::uint16_t>{7, 65535, 2}));
    EXPECT_EQ(h.trailer, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(h.embeddedConfiguration, w.configuration);
    EXPECT_EQ(h.pairedDeviceCount.has_value(), c.pairedPresent);
    if (c.pairedPresent) EXPECT_EQ(*h.pairedDeviceCount, c.paired);
    // The device text is checked only through the log, and it must not appear when the count is 0
    // or absent.
    EXPECT_EQ(log.contains("firmware file: paired devices: RIGHT-7"), c.paired > 0);
    EXPECT_EQ(log.contains("firmware file: internal info: [1, 2, 3]"), c.minor >= 3);
  }
}

TEST_F(TesmarRawFileTest, EveryFrameArrivesWhateverTheBlockSize) {
  RecordingWriter w;
  w.addPackets(40, 12);
  // The packet shrinks to its 22 header bytes, so the later packets no longer sit at multiples of
  // 46.
  w.packets[7].values.clear();  // an empty payload still gives a frame
  w.packets[8].frameNumber = w.packets[7].frameNumber;  // numbers are passed on as they are
  const auto path = write(w.bytes());
  // 1 and 10 split every header; 22 and 23 split at and just past a header; 46 is one packet.
  for (std::size_t block : {1u, 10u, 22u, 23u, 46u, 47u, 100u, 65536u}) {
    SCOPED_TRACE("block " + std::to_string(block));
    auto file = ParseTesmarFile::fromFile(path, block);
    ASSERT_TRUE(file.isSuccess()) << file.toString();
    std::vector<TesmarFrame> frames;
    ASSERT_TRUE(file.value().frames->readAll(frames).isSuccess());
    expectFramesOf(frames, w.packets);
    // The stamps alone come as the frames do, block by block.
    auto again = ParseTesmarFile::fromFile(path, block);
    ASSERT_TRUE(again.isSuccess());
    std::vector<RawPacketStamp> stamps;
    for (std::vector<RawPacketStamp> some;;) {
      auto more = again.value().frames->next(some);
      ASSERT_TRUE(more.isSuccess()) << more.toString();
      // Append before looking at the result: the call that reports the end may still have
      // delivered stamps.
      stamps.insert(stamps.end(), some.begin(), some.end());
      if (!more.value()) break;
    }
    ASSERT_EQ(stamps.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(stamps[i].timeUs, frames[i].dateTime().microsecondsSinceEpoch()) << i;
      EXPECT_EQ(stamps[i].frameNumber, frames[i].frameNumber()) << i;
      EXPECT_EQ(stamps[i].valueCount, frames[i].rawData().size()) << i;
    }
  }
}

TEST_F(TesmarRawFileTest, PacketsBeginAtTheConfigurationOffsetWhenThereIsNoConfiguration) {
  RecordingWriter w;
  // The stored length is now 0 but the offset still lies behind the gap, so the first packet
  // starts exactly there.
  w.configuration.clear();
  w.addPackets(3, 4);
  auto file = ParseTesmarFile::fromFile(write(w.bytes()));
  ASSERT_TRUE(file.isSuccess());
  EXPECT_TRUE(file.value().header.embeddedConfiguration.empty());
  std::vector<TesmarFrame> frames;
  ASSERT_TRUE(file.value().frames->readAll(frames).isSuccess());
  expectFramesOf(frames, w.packets);
}

TEST_F(TesmarRawFileTest, StrayBytesAtTheEndAreDropped) {
  RecordingWriter w;
  w.addPackets(3, 4);
  Bytes bytes = w.bytes();
  // Five bytes are fewer than a 22-byte packet header, so even with valid sync bytes they count as
  // leftovers and not as a cut packet.
  bytes.insert(bytes.end(), {0xFA, 0xFF, 1, 2, 3});
  auto file = ParseTesmarFile::fromFile(write(bytes), 16);
  ASSERT_TRUE(file.isSuccess());
  std::vector<TesmarFrame> frames;
  EXPECT_TRUE(file.value().frames->readAll(frames).isSuccess());
  expectFramesOf(frames, w.packets);
}

TEST_F(TesmarRawFileTest, ATruncatedRecordingKeepsTheFramesBeforeTheCutAndFailsClearly) {
  RecordingWriter w;
  w.addPackets(5, 8);
  Bytes bytes = w.bytes();
  // A packet of 8 values has 22 + 16 = 38 bytes, of which 31 remain. Its header is complete, so
  // the failure can name frame 104.
  bytes.resize(bytes.size() - 7);  // inside the payload of the last packet
  // Blocks of 9 bytes make the reader collect the packet over several reads; 4096 takes the whole
  // file in one.
  for (std::size_t block : {9u, 4096u}) {
    auto file = ParseTesmarFile::fromFile(write(bytes), block);
    ASSERT_TRUE(file.isSuccess());
    std::vector<TesmarFrame> frames;
    auto end = file.value().frames->readAll(frames);
    ASSERT_TRUE(end.isFailure());
    EXPECT_NE(end.failure()->find("ends inside the packet of frame 104 after 4 complete packets: 31 of 38 bytes"),
              std::string::npos)
        << *end.failure();
    expectFramesOf(frames, {w.packets.begin(), w.packets.begin() + 4});
  }
}

TEST_F(TesmarRawFileTest, BrokenPacketsEndTheFramesWithAFailure) {
  struct Case {
    const char* name;
    std::function<void(Bytes&, std::size_t)> spoil;  // given the offset of the third packet
    const char* failure;
    const char* warning;
  };
  // Adding 1 to the low length byte turns 26 into 27, which leaves 27 - 18 = 9 payload bytes, not
  // a whole number of 16-bit values.
  const std::vector<Case> cases = {
      {"lost sync", [](Bytes& b, std::size_t at) { b[at] = 0x00; }, "sync bytes", "Received packet is out of sync, "},
      {"odd payload", [](Bytes& b, std::size_t at) { b[at + 2] += 1; }, "odd payload of 9 bytes", nullptr},
  };
  RecordingWriter w;
  w.addPackets(4, 4);
  // Two packets of 22 + 4 * 2 = 30 bytes come before the third.
  const std::size_t third = w.headerAndConfiguration().size() + 2 * 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = w.bytes();
    c.spoil(bytes, third);
    LogCapture log(firmwareLogger());
    auto file = ParseTesmarFile::fromFile(write(bytes), 13);
    ASSERT_TRUE(file.isSuccess());
    std::vector<TesmarFrame> frames;
    auto end = file.value().frames->readAll(frames);
    ASSERT_TRUE(end.isFailure());
    EXPECT_NE(end.failure()->find(c.failure), std::string::npos) << *end.failure();
    if (c.warning) EXPECT_TRUE(log.contains(c.warning));
    // The fourth packet is intact but must not appear: reading ends at the broken one and does not
    // search for the next sync bytes.
    expectFramesOf(frames, {w.packets.begin(), w.packets.begin() + 2});
  }
}

TEST_F(TesmarRawFileTest, UnreadableHeadersAreFailures) {
  RecordingWriter w;
  const Bytes whole = w.headerAndConfiguration();
  struct Case {
    const char* name;
    Bytes bytes;
    const char* failure;
  };
  RecordingWriter badStatus;
  badStatus.status = 9;
  // The fixed header and the nine texts with their terminators: 78 + 67 = 145. Two bytes of cell
  // bits follow, so three more bytes end the file halfway through the second cell value.
  const std::size_t textsEnd = 78 + 10 + 6 + 10 + 8 + 8 + 10 + 7 + 4 + 4;
  std::vector<Case> cases = {
      {"inside the fixed part", Bytes(whole.begin(), whole.begin() + 40), "ends inside the fixed header"},
      {"inside a text", Bytes(whole.begin(), whole.begin() + 86), "ends inside the text tesmarId"},
      {"odd cell values", Bytes(whole.begin(), whole.begin() + textsEnd + 2 + 3), "ends inside a cell value"},
      {"status no member carries", badStatus.headerAndConfiguration(), "Invalid value: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(firmwareLogger());
    auto header = ParseTesmarFile::headerFromFile(write(c.bytes));
    ASSERT_TRUE(header.isFailure());
    EXPECT_NE(header.failure()->find(c.failure), std::string::npos) << *header.failure();
    EXPECT_TRUE(log.contains(c.failure));
    // Opening for frames must refuse whatever the header reader refuses.
    EXPECT_TRUE(ParseTesmarFile::fromFile(write(c.bytes)).isFailure());
  }
  EXPECT_TRUE(ParseTesmarFile::headerFromFile(std::filesystem::path(_dir.path().toStdString()) / "missing").isFailure());
}

TEST_F(TesmarRawFileTest, BlocksCutShortByTheEndComeBackShorter) {
  RecordingWriter w;
  // Version 0.1 has no info blocks, and without gap and configuration the trailer is the last
  // thing in the file. Cutting 3 of its 4 bytes leaves just the first.
  w.minor = 1;
  w.trailer = {1, 2, 3, 4};
  w.gap = 0;
  w.configuration.clear();
  Bytes bytes = w.headerAndConfiguration();
  bytes.resize(bytes.size() - 3);
  auto header = ParseTesmarFile::headerFromFile(write(bytes));
  ASSERT_TRUE(header.isSuccess()) << header.toString();
  EXPECT_EQ(header.value().trailer, (Bytes{1}));
}

// Lengths in the header that point far beyond the file (found by fuzzing: an 85-byte file whose
// configuration length says 4 GB allocated 4 GB before reading) give what the file holds.
TEST_F(TesmarRawFileTest, LengthsBeyondTheEndOfTheFileReadOnlyWhatRemains) {
  RecordingWriter w;
  w.minor = 1;
  // Empty texts still write their terminators, so the smallest file is 76 + 9 = 85 bytes.
  for (auto& text : w.texts) text.clear();
  w.dim1 = w.dim2 = 0;
  w.cellValues.clear();
  w.trailer.clear();
  w.gap = 0;
  w.configuration.clear();
  Bytes tiny = w.headerAndConfiguration();
  ASSERT_EQ(tiny.size(), 85u);
  // The offsets are those of the fixed header and must move with the layout in RecordingWriter.
  // The matrix entry covers both one-byte dimensions, which then ask for 255 * 255 bits, or 8129
  // bytes.
  const struct {
    const char* name;
    std::size_t at;
    int width;
  } fields[] = {{"configuration length", 8, 4}, {"cell value count", 47, 2}, {"matrix", 45, 2}, {"trailer", 42, 1}};
  for (const auto& field : fields) {
    SCOPED_TRACE(field.name);
    Bytes bytes = tiny;
    for (int i = 0; i < field.width; ++i) bytes[field.at + i] = 0xFF;
    const auto started = std::chrono::steady_clock::now();
    auto header = ParseTesmarFile::headerFromFile(write(bytes));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // Either outcome is accepted, but a header that is returned may not hold more data than the
    // file has.
    if (header.isSuccess()) {
      EXPECT_TRUE(header.value().embeddedConfiguration.empty());
      EXPECT_LE(header.value().activeCellBits.size() + header.value().cellValues.size() * 2, bytes.size());
    }
  }
  // A configuration that starts beyond the end is empty.
  Bytes far = tiny;
  // Bytes 2 to 5 are the configuration offset, now 0xFFFFFFFF; byte 8 is the low byte of its
  // length, so four bytes are asked for there.
  for (int i = 2; i < 6; ++i) far[i] = 0xFF;
  far[8] = 4;
  auto header = ParseTesmarFile::headerFromFile(write(far));
  ASSERT_TRUE(header.isSuccess()) << header.toString();
  EXPECT_TRUE(header.value().embeddedConfiguration.empty());
}

TEST_F(TesmarRawFileTest, HeadersCompareWithoutTheirConfiguration) {
  RecordingWriter w;
  const auto a = ParseTesmarFile::headerFromFile(write(w.bytes())).value();
  // Keeps the size, since the configuration length is a header field of its own; only the contents
  // differ.
  w.configuration.assign(w.configuration.size(), 9);
  const auto b = ParseTesmarFile::headerFromFile(write(w.bytes())).value();
  EXPECT_EQ(a, b);
  // An incomplete recording stores 2000.
  w.status = 2000;
  EXPECT_EQ(ParseTesmarFile::headerFromFile(write(w.bytes())).value().status, MeasurementStatus::incomplete);
  // Back to the status of the first header, so that the status cannot be what makes the next
  // comparison unequal.
  w.status = 0;
  w.texts[6] = "PLUG-10";
  EXPECT_FALSE(a == ParseTesmarFile::headerFromFile(write(w.bytes())).value());
}

TEST(DeleteOptionTest, PrintsWithItsTypeName) {
  EXPECT_EQ(textOf(DeleteOption::both), "DeleteOption.both");
  EXPECT_EQ(textOf(DeleteOption::rawFiles), "DeleteOption.rawFiles");
  EXPECT_EQ(textOf(MeasurementStatus::incomplete), "MeasurementStatus.incomplete");
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// Tries each length from an empty file to the whole recording, so cuts fall inside every field, at
// every boundary and in every packet.
TEST_F(TesmarRawFileTest, ACutAtAnyByteNeverCrashesAndKeepsWhatCameBefore) {
  RecordingWriter w;
  w.addPackets(3, 5);
  const Bytes whole = w.bytes();
  const std::size_t packetsAt = w.headerAndConfiguration().size();
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const auto path = write(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    auto file = ParseTesmarFile::fromFile(path, 7);
    // A cut inside the header may fail the opening, and which cuts do so is left open here.
    if (file.isFailure()) continue;
    std::vector<TesmarFrame> frames;
    const auto end = file.value().frames->readAll(frames);
    // A packet of 5 values has 22 + 10 = 32 bytes. The comparison comes first because cut -
    // packetsAt is unsigned and would wrap around to a huge number.
    const std::size_t complete = cut < packetsAt ? 0 : (cut - packetsAt) / 32;
    EXPECT_EQ(frames.size(), complete);
    const std::size_t rest = cut < packetsAt ? 0 : (cut - packetsAt) % 32;
    // From 22 bytes on the packet header is complete and the missing payload is a failure; fewer
    // bytes are dropped. A cut 70 bytes into the packets gives 2 frames and success, one at 57
    // gives 1 frame and a failure.
    EXPECT_EQ(end.isFailure(), rest >= 22);
  }
}

}  // namespace
}  // namespace quantorium
