/*
 * Pins down the byte sequence that ends each buffer in a file, and the rule that lets a reader cut
 * the file there: texts stored in a buffer must not contain it. A search returns an offset or no
 * value, and texts are rewritten before they are stored, so a search over a built buffer finds
 * nothing until a separator is appended. The last test holds the search against Kmp on texts full
 * of near misses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schemas/tables/tesmar_measurement.h"
#include "schemas/util.h"

namespace quantorium::zelvo_buffers {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BufferSeparatorTest, IsTheTwentyTwoAsciiBytesWithoutTerminator) {
  const auto& separator = zelvoBufferSeparator();
  const Bytes expected = {0x5A, 0x45, 0x4C, 0x56, 0x4F, 0x2D, 0x42, 0x55, 0x46, 0x46, 0x45,
                          0x52, 0x2D, 0x53, 0x45, 0x50, 0x41, 0x52, 0x41, 0x54, 0x4F, 0x52};
  EXPECT_EQ(Bytes(separator.begin(), separator.end()), expected);
  // Calls hand out one shared object, so begin() and end() taken from two separate calls, as a
  // later test does, belong to the same range.
  EXPECT_EQ(&zelvoBufferSeparator(), &separator);
}

TEST(BufferSeparatorTest, FindsEachBufferEndFromItsFirstByte) {
  const auto& separator = zelvoBufferSeparator();
  const Bytes first = {1, 2, 3};
  const Bytes second = {4, 5};
  Bytes file = first;
  file.insert(file.end(), separator.begin(), separator.end());
  file.insert(file.end(), second.begin(), second.end());
  file.insert(file.end(), separator.begin(), separator.end());

  EXPECT_EQ(findBufferSeparator(file), 3u);
  // The file has 3 + 22 + 2 + 22 = 49 bytes. A search from 25, just past the first separator,
  // returns 27, counted from the start of the file and not from the start of the search.
  EXPECT_EQ(findBufferSeparator(file, 3 + kZelvoBufferSeparatorLength), 3 + kZelvoBufferSeparatorLength + 2);
  // A start at the very end is allowed, so a reader can go on from behind the last separator.
  EXPECT_EQ(findBufferSeparator(file, file.size()), std::nullopt);
  EXPECT_EQ(findBufferSeparator(Bytes(separator.begin(), separator.end() - 1)), std::nullopt);
}

TEST(BufferSeparatorTest, TextsHoldingTheSeparatorAreStoredWithoutIt) {
  // This is U+2011, the non-breaking hyphen, in UTF-8. It looks like a hyphen but shares no byte
  // with the ASCII one, so the escaped text cannot match the separator.
  const std::string hyphen = "\xE2\x80\x91";
  const std::string escaped = "ZELVO" + hyphen + "BUFFER" + hyphen + "SEPARATOR";
  EXPECT_EQ(textWithoutBufferSeparator("plain comment"), "plain comment");
  EXPECT_EQ(textWithoutBufferSeparator("a ZELVO-BUFFER-SEPARATOR b ZELVO-BUFFER-SEPARATOR"),
            "a " + escaped + " b " + escaped);
  EXPECT_EQ(textWithoutBufferSeparator("ZELVO-BUFFER-SEPARATO"), "ZELVO-BUFFER-SEPARATO");
}

TEST(BufferSeparatorTest, ABufferWithSuchATextStaysWholeWhenSplitAtSeparators) {
  // A reader that cuts the file at the first separator must get the whole buffer back.
  const auto bytes = TesmarMeasurementMainHeaderObjectBuilder{
      .measurementStartTimeMsSinceEpoch = 1,
      .comment = "before ZELVO-BUFFER-SEPARATOR after",
      .id = "ZELVO-BUFFER-SEPARATOR",
      .notes = std::vector{TimeStampTesmarNoteObjectBuilder{.note = "xZELVO-BUFFER-SEPARATORx"}},
  }.toBytes();
  // The comment, the id and the nested note each held the separator, so this fails if one of them
  // is stored unescaped.
  EXPECT_EQ(findBufferSeparator(bytes), std::nullopt);

  Bytes file = bytes;
  file.insert(file.end(), zelvoBufferSeparator().begin(), zelvoBufferSeparator().end());
  const auto end = findBufferSeparator(file);
  ASSERT_EQ(end, bytes.size());
  const auto header = TesmarMeasurementMainHeader::fromBytes(std::span(file).first(*end));
  ASSERT_TRUE(header.isSuccess()) << header.toString();
  // The literal is split because a \x escape takes in the hex digits that follow it, and the B of
  // BUFFER is one. S is not, so the second escape needs no split.
  EXPECT_EQ(header.value().comment(), "before ZELVO\xE2\x80\x91" "BUFFER\xE2\x80\x91SEPARATOR after");
  EXPECT_EQ(header.value().measurementStartTimeMsSinceEpoch(), 1);
  // Two x, the 22 bytes of the separator and 2 extra bytes for each of its two hyphens make 28.
  EXPECT_EQ((*header.value().notes())[0].note()->size(), 2 + 22 + 4);
}

// The search finds what a byte-by-byte scan finds, from any start: near misses (a separator cut
// short, then whole), separators back to back, at the very start and end, and a start inside one.
TEST(BufferSeparatorTest, FindsTheFirstSeparatorAByteByByteScanFinds) {
  const auto& separator = zelvoBufferSeparator();
  const Bytes whole(separator.begin(), separator.end());
  const Bytes cut(separator.begin(), separator.end() - 1);
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  Bytes noisy(5000);
  // 7 % 6 is 1, so this repeats ZELVO- and offers a false start every six bytes; bytes 0, 97, 194
  // and so on are raised by one to break the rhythm. No B occurs, so the copy placed at 4000 is
  // the one whole separator.
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>("ZELVO-"[i * 7 % 6] + (i % 97 == 0));
  std::copy(whole.begin(), whole.end(), noisy.begin() + 4000);
  const Bytes texts[] = {
      join({cut, whole}),
      join({Bytes{'Z', 'E', 'L'}, cut, Bytes{'Z'}, whole, whole}),
      join({whole}),
      join({Bytes(1000, '-'), whole}),
      join({cut, cut, cut}),
      noisy,
  };
  for (std::size_t t = 0; t < std::size(texts); ++t) {
    const auto& text = texts[t];
    // Starts 0 to 64 are tried one by one, then 125, 186 and so on to keep the long texts quick.
    // The bound includes text.size(), where nothing is left to find.
    for (std::size_t from = 0; from <= text.size(); from += from < 64 ? 1 : 61) {
      const auto scanned = Kmp::findFirstIndex(whole, Kmp::determinePrefixPattern(whole), text, from);
      // The scan reports a miss as a negative index, which has to be sorted out before the cast
      // would turn it into a huge offset.
      const std::optional<std::size_t> expected =
          scanned < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(scanned));
      ASSERT_EQ(findBufferSeparator(text, from), expected) << "text " << t << " from " << from;
    }
  }
}

}  // namespace
}  // namespace quantorium::zelvo_buffers
