/*
 * Checks the exact bytes that values are written as, the way back, and the refusal of damaged
 * messages. A value is a type byte followed by its content, with a size in front of texts, lists
 * and maps, and the method codec builds calls and envelopes from such values. Decoding gives a
 * value or a failure text, so bad input is checked through the result and not through exceptions.
 * The last tests cover reading numbers, typed map lookups and the text form.
 */
#include "core/standard_message_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quantorium {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(StandardMessageCodecTest, WritesTheWireFormOfEachType) {
  struct Case {
    const char* name;
    EncodableValue value;
    Bytes bytes;
  };
  // Numbers are little-endian. An integer takes int32 if it fits, so 5 needs four bytes, while 1
  // << 40 needs eight, with its set bit in the sixth. Zeros after a type byte or count can be
  // padding: the double's content starts at offset 8, the int32 list's at offset 4.
  const std::vector<Case> cases{
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"small integer as int32", EncodableValue::integer(5), {3, 5, 0, 0, 0}},
      {"negative int32", EncodableValue::integer(-2), {3, 0xfe, 0xff, 0xff, 0xff}},
      {"large integer as int64", EncodableValue::integer(std::int64_t{1} << 40), {4, 0, 0, 0, 0, 0, 1, 0, 0}},
      {"double aligned to 8", EncodableValue(1.5), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"text", EncodableValue("hi"), {7, 2, 'h', 'i'}},
      {"uint8 list", EncodableValue(Bytes{9, 8}), {8, 2, 9, 8}},
      {"int32 list aligned to 4", EncodableValue(std::vector<std::int32_t>{1}), {9, 1, 0, 0, 1, 0, 0, 0}},
      {"list", EncodableValue(EncodableList{EncodableValue(true), EncodableValue()}), {12, 2, 1, 0}},
      {"map in insertion order", EncodableValue(EncodableMap{{"b", true}, {"a", false}}), {13, 2, 7, 1, 'b', 1, 7, 1, 'a', 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Encoder and decoder are each held to the literal bytes. A round trip alone would miss a
    // mistake that both of them share.
    EXPECT_EQ(StandardMessageCodec::encode(c.value), c.bytes);
    auto decoded = StandardMessageCodec::decode(c.bytes);
    ASSERT_TRUE(decoded.isSuccess()) << *decoded.failure();
    EXPECT_EQ(decoded.value(), c.value);
  }
}

TEST(StandardMessageCodecTest, SizesUseOneThreeOrFiveBytes) {
  // These sizes sit on both sides of the two limits, 253 to 254 and 65535 to 65536.
  for (std::size_t n : {std::size_t{253}, std::size_t{254}, std::size_t{0xffff}, std::size_t{0x10000}}) {
    SCOPED_TRACE(n);
    const auto bytes = StandardMessageCodec::encode(EncodableValue(std::string(n, 'x')));
    // The header counts the type byte. Up to 253 one size byte follows; above that a marker byte
    // comes first, then two or four bytes of size, giving 1 + 1, 1 + 3 or 1 + 5.
    const std::size_t header = n < 254 ? 2 : n <= 0xffff ? 4 : 6;
    ASSERT_EQ(bytes.size(), header + n);
    if (n >= 254) EXPECT_EQ(bytes[1], n <= 0xffff ? 254 : 255);
    EXPECT_EQ(StandardMessageCodec::decode(bytes).value(), EncodableValue(std::string(n, 'x')));
  }
}

TEST(StandardMessageCodecTest, AlignmentCountsFromTheStartOfTheMessage) {
  // In a map the double's padding depends on where it lands in the whole message.
  const EncodableValue value(EncodableMap{{"x", 2.0}});
  const auto bytes = StandardMessageCodec::encode(value);
  // 13 1 | 7 1 'x' | 6 at index 5, padding to 8, then 8 bytes.
  ASSERT_EQ(bytes.size(), 16u);
  // Only two padding bytes follow this type byte. Counting from the double itself would need seven
  // and make the message 21 bytes long, and a decoder counting differently from the encoder would
  // read the wrong eight bytes.
  EXPECT_EQ(bytes[5], 6);
  EXPECT_EQ(StandardMessageCodec::decode(bytes).value(), value);
}

TEST(StandardMessageCodecTest, NestedValuesOfEveryTypeRoundTrip) {
  // The typed lists follow entries of varying length, so their padding depends on all that comes
  // before. Sizes of texts count bytes, not letters: "Grüße" has five letters but seven bytes in
  // UTF-8.
  const EncodableValue value(EncodableMap{
      {"int64", EncodableValue(std::numeric_limits<std::int64_t>::min())},
      {"doubles", EncodableValue(std::vector<double>{0.25, -1e300})},
      {"floats", EncodableValue(std::vector<float>{1.5f})},
      {"int64s", EncodableValue(std::vector<std::int64_t>{-1, 1})},
      {"text", EncodableValue("Grüße")},
      {"list", EncodableValue(EncodableList{EncodableValue(EncodableMap{{"deep", EncodableValue::integer(7)}}), 3.0})},
  });
  auto decoded = StandardMessageCodec::decode(StandardMessageCodec::encode(value));
  ASSERT_TRUE(decoded.isSuccess()) << *decoded.failure();
  EXPECT_EQ(decoded.value(), value);
}

TEST(StandardMessageCodecTest, RefusesMalformedMessages) {
  Bytes deepList;
  // Each pair of bytes opens a list with one element, and the closing null completes the
  // innermost. The message is well formed apart from its depth, so nothing else can cause the
  // refusal.
  for (int i = 0; i < StandardMessageCodec::kMaxDepth + 2; ++i) {
    deepList.push_back(12);
    deepList.push_back(1);
  }
  deepList.push_back(0);
  // Several cases claim more than the message holds: {12, 200, 0} announces 200 elements with one
  // byte left, and the typed list announces 268,435,455 with none. The type 5 entry is complete
  // but still refused, and {0, 0} is a valid null with a stray byte after it.
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"empty", {}},
      {"truncated int32", {3, 1, 2}},
      {"truncated int64", {4, 1, 2, 3, 4}},
      {"unknown type", {99}},
      {"large int", {5, 1, '1'}},
      {"text longer than the message", {7, 10, 'a'}},
      {"invalid UTF-8", {7, 2, 0xc3, 0x28}},
      {"overlong UTF-8", {7, 2, 0xc0, 0x80}},
      {"surrogate in UTF-8", {7, 3, 0xed, 0xa0, 0x80}},
      {"list count beyond the rest", {12, 200, 0}},
      {"map count beyond the rest", {13, 3, 0, 0}},
      {"map missing its value", {13, 1, 0}},
      {"typed list beyond the rest", {11, 255, 0xff, 0xff, 0xff, 0x0f}},
      {"size cut short", {7, 254, 1}},
      {"trailing bytes", {0, 0}},
      {"nesting too deep", deepList},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto decoded = StandardMessageCodec::decode(bytes);
    ASSERT_TRUE(decoded.isFailure());
    EXPECT_NE(decoded.failure()->find("corrupted"), std::string::npos) << *decoded.failure();
  }
}

TEST(StandardMessageCodecTest, ReadsNumbersByTheTypingRules) {
  EXPECT_EQ(EncodableValue(std::int32_t{7}).asInt(), 7);
  EXPECT_EQ(EncodableValue(std::int64_t{7}).asInt(), 7);
  // asInt takes either integer width but no double, not even one without a fraction. asNumber
  // widens integers to double, yet a bool does not count as a number.
  EXPECT_EQ(EncodableValue(7.0).asInt(), std::nullopt);
  EXPECT_EQ(EncodableValue(std::int32_t{7}).asNumber(), 7.0);
  EXPECT_EQ(EncodableValue(true).asNumber(), std::nullopt);

  struct Whole {
    EncodableValue value;
    std::optional<std::int64_t> expected;
  };
  // Fractions are cut toward zero, so -5.9 gives -5, not -6. The long integer is 2^53 + 1, which a
  // double cannot hold, so a detour through double would change it. 9.3e18 lies beyond the int64
  // limit of about 9.22e18, where a plain cast would be undefined.
  for (const auto& c : std::vector<Whole>{
           {EncodableValue(12.7), 12},
           {EncodableValue(-5.9), -5},
           {EncodableValue(std::int64_t{9'007'199'254'740'993}), 9'007'199'254'740'993},
           {EncodableValue(std::nan("")), std::nullopt},
           {EncodableValue(std::numeric_limits<double>::infinity()), std::nullopt},
           {EncodableValue(9.3e18), std::nullopt},
           {EncodableValue(-9.3e18), std::nullopt},
           {EncodableValue("12"), std::nullopt},
       }) {
    SCOPED_TRACE(c.value.toString());
    EXPECT_EQ(c.value.asWholeNumber(), c.expected);
  }
}

TEST(StandardMessageCodecTest, TypedMapReadsNameTheKey) {
  const EncodableMap map{{"n", "x"}, {"d", 1.5}};
  // The text gives the key and the type found there, or says that the key is missing, so a wrong
  // type and an absent entry can be told apart.
  EXPECT_EQ(*requireInt(map, "n").failure(), "\"n\" is String, not an int");
  EXPECT_EQ(*requireInt(map, "missing").failure(), "\"missing\" is missing, not an int");
  EXPECT_EQ(requireNumber(map, "d").value(), 1.5);
  EXPECT_EQ(*requireString(map, "d").failure(), "\"d\" is double, not a String");
}

TEST(StandardMethodCodecTest, CallsAndEnvelopesRoundTrip) {
  const MethodCall call{"open", EncodableValue(EncodableMap{{"id", "vistrel:1"}})};
  const auto bytes = StandardMethodCodec::encodeMethodCall(call);
  // The name and the arguments are two values one after the other, with no count or separator
  // between them.
  EXPECT_EQ(bytes, concat({{7, 4, 'o', 'p', 'e', 'n'}, {13, 1, 7, 2, 'i', 'd', 7, 9}, Bytes{'v', 'i', 's', 't', 'r', 'e', 'l', ':', '1'}}));
  EXPECT_EQ(StandardMethodCodec::decodeMethodCall(bytes).value(), call);

  auto success = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(2.5)));
  ASSERT_TRUE(success.isSuccess());
  EXPECT_EQ(std::get<EncodableValue>(success.value()), EncodableValue(2.5));

  const MethodError error{"GET_FAILED", "GetCameraControl failed", EncodableValue()};
  // Success here only means that the envelope could be read. Whether it carries a result or an
  // error is told by which alternative the variant holds.
  auto decodedError = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeErrorEnvelope(error));
  ASSERT_TRUE(decodedError.isSuccess());
  EXPECT_EQ(std::get<MethodError>(decodedError.value()), error);

  // A sender that appends a stack trace.
  auto withTrace = StandardMethodCodec::encodeErrorEnvelope(error);
  // The trace is a fourth value after code, message and details. It is accepted but dropped, since
  // the decoded error equals the one without it.
  withTrace.insert(withTrace.end(), {7, 1, 's'});
  EXPECT_EQ(std::get<MethodError>(StandardMethodCodec::decodeEnvelope(withTrace).value()), error);
}

TEST(StandardMethodCodecTest, RefusesMalformedCallsAndEnvelopes) {
  EXPECT_TRUE(StandardMethodCodec::decodeMethodCall(Bytes{3, 1, 0, 0, 0, 0}).isFailure());  // name not a text
  EXPECT_TRUE(StandardMethodCodec::decodeMethodCall(Bytes{7, 1, 'a'}).isFailure());          // no arguments
  // In order: no bytes, an unknown first byte, an integer as the code, an integer as the message,
  // a fourth field that is true instead of a text, and a success value with a byte left over.
  for (const Bytes& bytes : std::vector<Bytes>{{}, {2, 0}, {1, 3, 1, 0, 0, 0, 0, 0}, {1, 7, 1, 'c', 3, 1, 0, 0, 0, 0},
                                               {1, 7, 1, 'c', 0, 0, 1}, {0, 0, 0}}) {
    EXPECT_TRUE(StandardMethodCodec::decodeEnvelope(bytes).isFailure()) << bytes.size();
  }
}

TEST(StandardMessageCodecTest, TextFormFollowsTheValues) {
  // The double keeps its ".0", which sets it apart from an integer. Texts are printed without
  // quotes, so the text "1" and the integer 1 look alike and the form cannot be read back.
  const EncodableValue value(EncodableMap{{"a", EncodableValue::integer(1)}, {"b", EncodableList{2.0, EncodableValue()}}, {"c", "x"}});
  EXPECT_EQ(value.toString(), "{a: 1, b: [2.0, null], c: x}");
}

}  // namespace
}  // namespace quantorium
