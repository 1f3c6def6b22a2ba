// Drevix parts: encoding as the format fixes it, splitting and joining streams, every way a stream
// fails, and agreement with openssl, Python's zlib and flatc on the same bytes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "force_files/drevix_parts.h"
#include "force_files_test_support.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;
using testing::ForceBytes;
using testing::forceTestKey;
using testing::withSeparator;

// Builds small tables, encodes them into parts and checks what comes back when one or several
// parts are decoded as a stream. Encoding serialises the table, compresses it with zlib, then pads
// and encrypts it; a separator after each part lets parts be laid end to end. Decoding reverses
// this part by part and joins the tables, taking names and the main header from the first. The
// remaining tests cover streams that must fail, the cap on inflated size, and outside tools
// reading the same bytes.
zb::BodyObjectBuilder bodyOf(std::string name, std::vector<float> forces, bool withGyro = true) {
  zb::BodyObjectBuilder body{.sensorName = std::move(name),
                             .areaOrder = std::vector<zb::Area>{zb::Area::heel},
                             .forceDataBody = std::vector<zb::ForceDataBodyObjectBuilder>{},
                             .accelerationDataBody = std::vector<zb::AccelerationDataBodyObjectBuilder>{},
                             .gyroDataBody = std::vector<zb::GyroDataBodyObjectBuilder>{}};
  std::uint32_t t = 0;
  // t is raised before it is stored, so the frames lie at 10, 20, 30 ms, and every new body starts
  // again at 10.
  for (float f : forces) body.forceDataBody->push_back({.relativeTimestampMs = t += 10, .force = std::vector<float>{f}});
  // Without gyroscope the list is removed and not just left empty. The join tells the two apart,
  // and tests below depend on that.
  if (withGyro) body.gyroDataBody->push_back({.relativeTimestampMs = 5, .x = 1, .y = 2, .z = 3});
  else body.gyroDataBody.reset();
  return body;
}

ForceBytes partOf(const zb::DrevixObjectBuilder& drevix) { return withSeparator(drevixToUint8List(drevix, forceTestKey())); }

// Takes the first value of each frame without checking the optionals, so it suits bodies with a
// force list and a value in every frame, as bodyOf builds them.
std::vector<float> forcesOf(const zb::BodyObjectBuilder& body) {
  std::vector<float> out;
  for (const auto& frame : *body.forceDataBody) out.push_back(frame.force->front());
  return out;
}

TEST(DrevixPartsTest, EncodedPartIsPaddedCiphertextOfAZlibStreamWithTheFixedHeader) {
  // 2999 µs is just short of 3 ms, so rounding would show as 3.
  const auto drevix = drevixFrom({bodyOf("left", {1, 2, 3})}, {AccelerationDataPoint(std::chrono::microseconds(2'999), 1, 2, 3)}, {});
  const auto cipher = drevixToUint8List(drevix, forceTestKey());
  const auto padded = zb::decryptBuffer(cipher, forceTestKey()).value();
  ASSERT_GE(padded.size(), 6u);
  // These two bytes are the zlib header. Read as one big-endian number they must divide by 31:
  // 0x7801 = 30721 = 31 * 991.
  EXPECT_EQ(padded[0], 0x78);
  EXPECT_EQ(padded[1], 0x01);
  // The decrypted bytes have already lost their padding, which is 1 to 16 bytes and never 0: 30
  // bytes become 32, and 32 become 48.
  EXPECT_EQ(cipher.size(), (padded.size() / 16 + 1) * 16);
  EXPECT_EQ(zlibInflate(padded).value(), drevix.toBytes());
  // Samples carry their own time in whole ms, cut towards zero.
  EXPECT_EQ(drevix.smartphoneData->accelerationDataBody->front().relativeTimestampMs, 2u);
}

TEST(DrevixPartsTest, ThirtyTwoZlibBytesBecomeFortyEightCiphertextBytes) {
  // Search bytes whose zlib stream is exactly 32 bytes: a whole padding block is added to it.
  ForceBytes plain;
  // A fixed start value makes the search take the same course on every run.
  std::uint32_t state = 12345;
  for (int length = 0; length < 64; ++length) {
    const auto compressed = zlibCompress(plain);
    if (compressed.size() == 32) {
      const auto cipher = zb::encryptBuffer(compressed, forceTestKey()).value();
      EXPECT_EQ(cipher.size(), 48u);
      EXPECT_EQ(zb::decryptBuffer(cipher, forceTestKey()).value(), compressed);
      return;
    }
    // Unsigned arithmetic wraps by definition, so the overflow is intended. The byte is taken from
    // the top 8 bits because the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    plain.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  // Reached only when none of the lengths from 0 to 63 gives 32 bytes, for instance after a change
  // of the compression settings.
  FAIL() << "no 32-byte zlib stream found";
}

TEST(DrevixPartsTest, StreamsJoinBodiesByPositionAndConcatenateSamplesAndNotes) {
  auto first = drevixFrom({bodyOf("left", {1, 2}), bodyOf("right", {9})}, {AccelerationDataPoint(std::chrono::milliseconds(1), 0, 0, 1)}, {});
  first.mainHeader = zb::MainHeaderObjectBuilder{.subjectName = std::string("subject"), .measurementLengthMs = 20};
  first.timestampNotes = std::vector<zb::TimeStampNoteObjectBuilder>{{.relativeTimestampMs = 3, .note = std::string("a")}};
  // The body has another name on purpose: it still joins "left", because only the position counts,
  // and the joined body keeps the first name.
  auto second = drevixFrom({bodyOf("other", {3, 4})}, {AccelerationDataPoint(std::chrono::milliseconds(30), 0, 0, 2)},
                           {GyroscopeDataPoint(std::chrono::milliseconds(31), 1, 1, 1)});
  second.mainHeader = zb::MainHeaderObjectBuilder{.subjectName = std::string("ignored")};
  second.timestampNotes = std::vector<zb::TimeStampNoteObjectBuilder>{{.relativeTimestampMs = 33, .note = std::string("b")}};

  auto stream = partOf(first);
  const auto more = partOf(second);
  stream.insert(stream.end(), more.begin(), more.end());
  // A cut-off part after the last separator is no part.
  stream.insert(stream.end(), more.begin(), more.begin() + 20);

  const auto joined = drevixObjectBuilderFromUint8List(stream, forceTestKey());
  ASSERT_TRUE(joined.isSuccess());
  const auto& result = joined.value();
  ASSERT_EQ(result.body->size(), 1u);  // the first part's second body has no partner and goes
  EXPECT_EQ(result.body->front().sensorName, "left");
  EXPECT_EQ(forcesOf(result.body->front()), (std::vector<float>{1, 2, 3, 4}));
  // One sample from each part.
  EXPECT_EQ(result.body->front().gyroDataBody->size(), 2u);
  EXPECT_EQ(result.mainHeader->subjectName, "subject");
  EXPECT_EQ(result.mainHeader->measurementLengthMs, 20);
  EXPECT_EQ(result.smartphoneData->accelerationDataBody->size(), 2u);
  // The first part brought no phone gyroscope samples, so the one of the second part is all there
  // is.
  EXPECT_EQ(result.smartphoneData->gyroDataBody->size(), 1u);
  ASSERT_EQ(result.timestampNotes->size(), 2u);
  EXPECT_EQ(result.timestampNotes->back().note, "b");
  EXPECT_EQ(result.testing->synchronizationHeader, 0u);  // no testing table in the first part

  // The view form reads the same result from its own buffer.
  const auto view = drevixFromUint8List(stream, forceTestKey());
  ASSERT_TRUE(view.isSuccess());
  EXPECT_EQ(view.value().body()->size(), 1u);
  EXPECT_EQ((*view.value().body())[0].forceDataBody()->size(), 4u);
}

TEST(DrevixPartsTest, AListTheEarlierBodyLacksStaysOutOfTheJoinAndReadsEmpty) {
  // The earlier part has no gyroscope list and the later one has a sample in it. That sample is
  // dropped and the join succeeds; the opposite order is a failure, as the next test shows.
  const auto stream = [] {
    auto bytes = partOf(drevixFrom({bodyOf("left", {1}, /*withGyro=*/false)}, {}, {}));
    const auto later = partOf(drevixFrom({bodyOf("left", {2})}, {}, {}));
    bytes.insert(bytes.end(), later.begin(), later.end());
    return bytes;
  }();
  const auto joined = drevixObjectBuilderFromUint8List(stream, forceTestKey());
  ASSERT_TRUE(joined.isSuccess());
  // The list is present and empty, not missing, so a reader may go through it without a check.
  ASSERT_TRUE(joined.value().body->front().gyroDataBody.has_value());
  EXPECT_TRUE(joined.value().body->front().gyroDataBody->empty());
}

TEST(DrevixPartsTest, BadStreamsFailWithoutAPartialResult) {
  const auto key = forceTestKey();
  const auto good = partOf(drevixFrom({bodyOf("left", {1})}, {}, {}));
  const auto cipher = drevixToUint8List(drevixFrom({bodyOf("left", {1})}, {}, {}), key);
  auto flipped = good;
  // In counter mode a changed ciphertext byte changes just the same byte of the plain text, here
  // the last padding byte. That byte is 1 to 16, and with 0x5a mixed in it is far above 16: 5
  // becomes 0x5f, which is 95.
  flipped[cipher.size() - 1] ^= 0x5a;  // the padding no longer decrypts to a valid one
  auto cutBlock = ForceBytes(cipher.begin(), cipher.end() - 1);
  // Decrypts without trouble and fails one step later: the low half of a zlib stream's first byte
  // must be 8 for deflate, and here it is 3.
  const auto plainNotZlib = withSeparator(zb::encryptBuffer(ForceBytes(40, 0x33), key).value());
  // Decrypts and inflates, but the first four bytes are the offset of the root table, and
  // 0xffffffff points far beyond 12 bytes.
  const auto zlibNotDrevix = withSeparator(zb::encryptBuffer(zlibCompress(ForceBytes(12, 0xff)), key).value());
  // The counterpart of the join test above: surplus bodies in the earlier part are dropped,
  // surplus bodies in a later part are a failure.
  auto moreLaterBodies = partOf(drevixFrom({bodyOf("a", {1})}, {}, {}));
  const auto twoBodies = partOf(drevixFrom({bodyOf("a", {2}), bodyOf("b", {3})}, {}, {}));
  moreLaterBodies.insert(moreLaterBodies.end(), twoBodies.begin(), twoBodies.end());
  auto laterLacksList = partOf(drevixFrom({bodyOf("a", {1})}, {}, {}));
  const auto noGyro = partOf(drevixFrom({bodyOf("a", {2}, false)}, {}, {}));
  laterLacksList.insert(laterLacksList.end(), noGyro.begin(), noGyro.end());

  const struct {
    const char* name;
    ForceBytes stream;
  } cases[] = {
      {"empty stream", {}},
      {"no separator: a chunk passed without its own", cipher},
      {"damaged padding", flipped},
      {"length not a multiple of 16", withSeparator(cutBlock)},
      {"not a zlib stream", plainNotZlib},
      {"zlib of bytes that are no Drevix", zlibNotDrevix},
      {"a later part with more bodies", moreLaterBodies},
      {"a later body lacking a list of the earlier", laterLacksList},
  };
  // Both decoders must refuse each stream, so that the builder form and the view form agree on
  // what is valid.
  for (const auto& c : cases) {
    EXPECT_TRUE(drevixObjectBuilderFromUint8List(c.stream, key).isFailure()) << c.name;
    EXPECT_TRUE(drevixFromUint8List(c.stream, key).isFailure()) << c.name;
  }
}

TEST(DrevixPartsTest, InflatedSizeIsCapped) {
  const ForceBytes zeros(1 << 20, 0);
  const auto compressed = zlibCompress(zeros);
  EXPECT_LT(compressed.size(), 2'000u);
  // The cap is inclusive: exactly 1 MiB passes under a cap of 1 MiB and fails under one byte less.
  EXPECT_TRUE(zlibInflate(compressed, zeros.size()).isSuccess());
  EXPECT_TRUE(zlibInflate(compressed, zeros.size() - 1).isFailure());
  // A cut-off stream is no stream either.
  EXPECT_TRUE(zlibInflate(std::span(compressed).first(compressed.size() - 3)).isFailure());
  // A part whose table inflates beyond the cap is refused as a whole.
  const ForceBytes bomb(kMaxInflatedDrevixPartBytes + 1, 0);
  const auto part = withSeparator(zb::encryptBuffer(zlibCompress(bomb), forceTestKey()).value());
  EXPECT_TRUE(drevixObjectBuilderFromUint8List(part, forceTestKey()).isFailure());
}

TEST(DrevixPartsTest, PartsOfOneChunkEachDecodeToTheForcesOfOnePart) {
  std::vector<float> all;
  ForceBytes stream;
  for (int chunk = 0; chunk < 4; ++chunk) {
    std::vector<float> forces;
    // Most of these thirds have no exact float, so equality at the end means the values came
    // through unrounded. The chunk * 100 keeps the chunks apart, so a wrong order would show too.
    for (int i = 0; i < 25; ++i) forces.push_back(static_cast<float>(chunk * 100 + i) / 3.0f);
    all.insert(all.end(), forces.begin(), forces.end());
    const auto part = partOf(drevixFrom({bodyOf("left", forces)}, {}, {}));
    stream.insert(stream.end(), part.begin(), part.end());
  }
  const auto whole = drevixObjectBuilderFromUint8List(partOf(drevixFrom({bodyOf("left", all)}, {}, {})), forceTestKey());
  const auto split = drevixObjectBuilderFromUint8List(stream, forceTestKey());
  ASSERT_TRUE(whole.isSuccess() && split.isSuccess());
  // Only forces are compared. Each chunk's times restart at 10 ms and reach 250, while those of
  // the whole body run on to 1000.
  EXPECT_EQ(forcesOf(split.value().body->front()), forcesOf(whole.value().body->front()));
}

TEST(DrevixPartsTest, OpensslPythonZlibAndFlatcReadOurPartAsWeDo) {
  // Needs openssl, python3 and flatc on the path; a missing tool fails the test and does not skip
  // it.
  testing::TempDir folder;
  // 12.5 and 40.25 are exact in binary, so the JSON value below can be compared for equality.
  auto drevix = drevixFrom({bodyOf("left insole", {12.5f, 40.25f})}, {AccelerationDataPoint(std::chrono::milliseconds(7), 0.5, 1, 1.5)}, {});
  drevix.testing = zb::OnlyRelevantForTestingObjectBuilder{.synchronizationHeader = 77};
  // Written without a separator, since openssl would decrypt it as more ciphertext. Our own
  // decoder needs one, so it is added when the file is read back.
  testing::writeAllBytes(folder / "part.bin", drevixToUint8List(drevix, forceTestKey()));
  // openssl's CTR keeps the padding (-nopad); Python strips it and inflates.
  ASSERT_EQ(testing::runIn(folder.path(), std::string("openssl enc -d -aes-128-ctr -nopad -K ") + testing::kForceTestKeyHex +
                                              " -iv " + testing::kForceTestIvHex + " -in part.bin -out padded.bin"),
            0)
      << testing::readAllText(folder / "tool.log");
  // The last byte holds the length of the padding, so d[:-d[-1]] cuts off just that: a final 5
  // removes five bytes.
  ASSERT_EQ(testing::runIn(folder.path(), "python3 -c \"import zlib; d=open('padded.bin','rb').read(); "
                                          "assert d[:2]==b'\\x78\\x01'; open('plain.bin','wb').write(zlib.decompress(d[:-d[-1]]))\""),
            0)
      << testing::readAllText(folder / "tool.log");
  // flatc names its output after the input, which is why plain.json is read next. With
  // --raw-binary it accepts a buffer that carries no file identifier.
  ASSERT_EQ(testing::runIn(folder.path(), std::string("flatc --json --raw-binary --strict-json --root-type quantorium.zelvo_buffers.raw.Drevix '") +
                                              QUANTORIUM_SCHEMA_DIR + "/drevix.fbs' -- plain.bin"),
            0)
      << testing::readAllText(folder / "tool.log");
  const auto json = nlohmann::json::parse(testing::readAllText(folder / "plain.json"));
  EXPECT_EQ(json["body"][0]["sensorName"], "left insole");
  EXPECT_EQ(json["body"][0]["forceDataBody"][1]["force"][0], 40.25);
  EXPECT_EQ(json["smartphoneData"]["accelerationDataBody"][0]["relativeTimestampMs"], 7);
  EXPECT_EQ(json["testing"]["synchronizationHeader"], 77);

  const auto ours = drevixObjectBuilderFromUint8List(withSeparator(testing::readAllBytes(folder / "part.bin")), forceTestKey());
  ASSERT_TRUE(ours.isSuccess());
  // Comparing bytes covers every field at once. The decoded table has an empty note list, so the
  // expected copy gets one before it is serialised.
  EXPECT_EQ(ours.value().toBytes(), [&] {
    auto expected = drevix;
    expected.timestampNotes.emplace();
    return expected.toBytes();
  }());
}

}  // namespace
}  // namespace quantorium
