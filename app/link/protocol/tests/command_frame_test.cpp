/*
 * Compares whole byte sequences to check the frames that carry commands and the parsing of their
 * replies. A request is FA FF, a 16-bit length, a 16-bit command code and the argument, numbers
 * low byte first. A reply has the same shape, and its sync bytes, length and command code must fit
 * before the payload reaches the decoder of the response. Refused commands and malformed frames
 * come back as failure values, while a payload the decoder cannot read makes it throw. The
 * remaining tests call the decoders, the version parser and the result code lookups directly.
 */
#include "link/protocol/command_frame.h"

#include <gtest/gtest.h>

#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::LogCapture;

TEST(CommandFrameTest, EncodesGetAndSetRequests) {
  // The length counts the command code and the argument but not the four bytes before them, so a
  // bare request carries 2. 2301 is 0x08FD and goes out as FD 08.
  EXPECT_EQ(commandPacketBytesFrom(GetCommandRequest(2301)), (Bytes{0xFA, 0xFF, 0x02, 0x00, 0xFD, 0x08}));
  EXPECT_EQ(commandPacketBytesFrom(SetCommandRequest(1, Bytes{0x64, 0x00})),
            (Bytes{0xFA, 0xFF, 0x04, 0x00, 0x01, 0x00, 0x64, 0x00}));
  EXPECT_EQ(commandPacketBytesFrom(SetCommandRequest(2301)), commandPacketBytesFrom(GetCommandRequest(2301)));
  EXPECT_EQ(commandPacketBytesFrom(Uint64ArgumentCommandRequest(321, 0x0102030405060708ULL)),
            (Bytes{0xFA, 0xFF, 0x0A, 0x00, 0x41, 0x01, 8, 7, 6, 5, 4, 3, 2, 1}));
  // Text goes out as UTF-8 without a terminator: one character of two bytes, so the length is 2 +
  // 2 = 4.
  EXPECT_EQ(commandPacketBytesFrom(StringArgumentCommandRequest(203, "ü")),
            (Bytes{0xFA, 0xFF, 0x04, 0x00, 0xCB, 0x00, 0xC3, 0xBC}));
}

TEST(CommandFrameTest, RefusesArgumentsTheLengthFieldCannotHold) {
  // 65533 argument bytes and the 2 of the command code make 65535, the largest value a 16-bit
  // length can hold.
  EXPECT_NO_THROW(commandPacketBytesFrom(SetCommandRequest(1, Bytes(65533))));
  EXPECT_THROW(commandPacketBytesFrom(SetCommandRequest(1, Bytes(65534))), std::length_error);
}

TEST(CommandFrameTest, SetRepliesYieldTheirResultCode) {
  const SetCommandResponse response(1);
  EXPECT_EQ(commandResponseParser(response, Bytes{0xFA, 0xFF, 4, 0, 1, 0, 0, 0}), Success(SetCommandResponses::success));

  LogCapture log(firmwareLogger());
  auto refused = commandResponseParser(response, Bytes{0xFA, 0xFF, 4, 0, 1, 0, 0x15, 0});
  EXPECT_EQ(refused, Failure(CommandResponseError{SetCommandResponses::notIdle}));
  EXPECT_TRUE(log.contains("Command failed with response: SetCommandResponses.notIdle"));
}

TEST(CommandFrameTest, MalformedRepliesFailWithoutCode) {
  const SetCommandResponse response(1);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* logLine;
  };
  // A whole reply here has 8 bytes: the 4 that its length field counts and the 4 up to the end of
  // that field.
  const std::vector<Case> cases = {
      {"too short for a header", {0xFA, 0xFF, 2, 0, 1}, "empty response"},
      {"no sync bytes", {0xFA, 0xFE, 4, 0, 1, 0, 0, 0}, "Invalid response header"},
      {"one byte too long", {0xFA, 0xFF, 4, 0, 1, 0, 0, 0, 0}, "Invalid response length"},
      {"one byte too short", {0xFA, 0xFF, 4, 0, 1, 0, 0}, "Invalid response length"},
      {"other command", {0xFA, 0xFF, 4, 0, 2, 0, 0, 0}, "Invalid command code, expected: 1, got: 2"},
  };
  for (const auto& c : cases) {
    LogCapture log(firmwareLogger());
    EXPECT_EQ(commandResponseParser(response, c.bytes), Failure(CommandResponseError{})) << c.name;
    EXPECT_TRUE(log.contains(c.logLine)) << c.name;
  }
}

TEST(CommandFrameTest, ShortOrUnknownSetPayloadMakesTheDecoderThrow) {
  const SetCommandResponse response(1);
  // The frame itself is valid, so the empty payload reaches the decoder, which needs a two-byte
  // code. The code 4 below can be read but belongs to no result.
  EXPECT_THROW((void)commandResponseParser(response, Bytes{0xFA, 0xFF, 2, 0, 1, 0}), ReplyDecodeError);
  EXPECT_THROW((void)commandResponseParser(response, Bytes{0xFA, 0xFF, 4, 0, 1, 0, 4, 0}), std::invalid_argument);
}

TEST(CommandFrameTest, GetRefusedWithTwoByteResultCode) {
  CommandResponse<std::string> withLength{2104, 6, [](ByteView p) { return stringResultParser(p); }};
  // The two payload bytes do not fit the expected length of 6, so they are tried as a result code:
  // 0x64 is 100, commandNotFound.
  const Bytes refusal{0xFA, 0xFF, 4, 0, 0x38, 0x08, 0x64, 0x00};
  EXPECT_EQ(commandResponseParser(withLength, refusal), Failure(CommandResponseError{SetCommandResponses::commandNotFound}));

  // Without a fixed length the payload goes to the decoder as it is.
  const StringCommandResponse anyLength(2104);
  // The same bytes are now text: 0x64 is "d", and the decoder drops the closing zero.
  EXPECT_EQ(commandResponseParser(anyLength, refusal), Success(std::string("d")));

  // A 2-byte payload that is no failure code is a length error.
  EXPECT_EQ(commandResponseParser(withLength, Bytes{0xFA, 0xFF, 4, 0, 0x38, 0x08, 0, 0}), Failure(CommandResponseError{}));
  EXPECT_EQ(commandResponseParser(withLength, Bytes{0xFA, 0xFF, 4, 0, 0x38, 0x08, 5, 0}), Failure(CommandResponseError{}));
}

TEST(CommandFrameTest, GenericDecoders) {
  EXPECT_EQ(stringResultParser(Bytes{0x41, 0x42, 0x00}), "AB");
  // The last character is dropped whatever it is, so a text without a terminator loses a letter.
  EXPECT_EQ(stringResultParser(Bytes{0x41, 0x42}), "A");
  EXPECT_EQ(stringResultParser(Bytes{}), "");
  EXPECT_EQ(stringResultParser(Bytes{0x61, 0xC3, 0xBC}), "a");  // the last character, not the last byte
  EXPECT_EQ(stringResultParser(Bytes{0x00, 0x41, 0x42, 0x00}, 1), "AB");
  EXPECT_THROW(stringResultParser(Bytes{0x41, 0xC3}), ReplyDecodeError);
  EXPECT_THROW(stringResultParser(Bytes{0xC0, 0x80, 0x00}), ReplyDecodeError);
  // Device texts that are not UTF-8 fail the reply instead of reaching names and logs.
  const std::vector<Bytes> malformed = {
      {0x80, 0x00},                    // a continuation byte alone
      {0x41, 0xFF, 0x00},              // never in UTF-8
      {0xE0, 0x80, 0x80, 0x00},        // overlong three bytes
      {0xED, 0xA0, 0x80, 0x00},        // a surrogate
      {0xF4, 0x90, 0x80, 0x80, 0x00},  // above U+10FFFF
      {0xF0, 0x8F, 0xBF, 0xBF, 0x00},  // overlong four bytes
      {0xC3, 0x41, 0x00},              // a lead byte without its continuation
  };
  for (const auto& bytes : malformed) EXPECT_THROW(stringResultParser(bytes), ReplyDecodeError) << bytesToText(bytes);
  // U+10FFFF, the highest code point, and U+D7FF below, the last one before the surrogates, must
  // still pass.
  EXPECT_EQ(stringResultParser(Bytes{0xF4, 0x8F, 0xBF, 0xBF, 0x00}), "\xF4\x8F\xBF\xBF");
  EXPECT_EQ(stringResultParser(Bytes{0xED, 0x9F, 0xBF, 0x00}), "\xED\x9F\xBF");

  EXPECT_EQ(uint16ResultParser(Bytes{0x34, 0x12}), 0x1234);
  EXPECT_EQ(uint32ResultParser(Bytes{0x78, 0x56, 0x34, 0x12}), 0x12345678u);
  EXPECT_THROW(uint32ResultParser(Bytes{1, 2, 3}), ReplyDecodeError);
  // The bytes are 0x00038D7EA4C68000, which is 10^15 microseconds. The value is signed, so eight
  // FF bytes give -1.
  EXPECT_EQ(toMicrosecondsSinceEpoch(dateTimeResultParser(Bytes{0x00, 0x80, 0xC6, 0xA4, 0x7E, 0x8D, 0x03, 0x00})),
            1'000'000'000'000'000);
  EXPECT_EQ(toMicrosecondsSinceEpoch(dateTimeResultParser(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), -1);
  EXPECT_EQ(versionNumberResultParser(Bytes{'1', '.', '0', '.', '4', 0}), VersionNumber(1, 0, 4, 0));
}

TEST(CommandFrameTest, VersionTexts) {
  struct Case {
    const char* text;
    VersionNumber expected;
  };
  // A leading V is skipped, absent parts become 0 and a fourth part is ignored. A part that is
  // empty or too large becomes -1 without spoiling the parts after it.
  for (const auto& c : std::vector<Case>{{"1.0.4", {1, 0, 4, 0}},
                                         {"V0.9", {0, 9, 0, 0}},
                                         {"1.2.3.4", {1, 2, 3, 0}},
                                         {"", {-1, 0, 0, 0}},
                                         {"1..3", {1, -1, 3, 0}},
                                         {"99999999999.1", {-1, 1, 0, 0}}}) {
    EXPECT_EQ(versionNumberFrom(c.text), c.expected) << c.text;
  }
}

TEST(CommandFrameTest, ResultCodes) {
  EXPECT_EQ(allSetCommandResponses().size(), 48u);
  EXPECT_EQ(toString(SetCommandResponses::notIdle), "SetCommandResponses.notIdle");
  EXPECT_EQ(setCommandResponseFromValue(1034), SetCommandResponses::mathResultNotRepresentable);
  EXPECT_EQ(setCommandResponseFromValueOrNull(1035), std::nullopt);
  // Both lookups must agree on the gaps: one answers with an empty optional, the other throws.
  for (int gap : {4, 9, 15, 23, 32, 99, 101, 1000}) {
    EXPECT_EQ(setCommandResponseFromValueOrNull(gap), std::nullopt) << gap;
    EXPECT_THROW(setCommandResponseFromValue(gap), std::invalid_argument) << gap;
  }
  // The name has a trailing underscore because errno is a macro.
  for (int errno_ = 1; errno_ <= 34; ++errno_) EXPECT_TRUE(setCommandResponseFromValueOrNull(1000 + errno_));
}

}  // namespace
}  // namespace quantorium
