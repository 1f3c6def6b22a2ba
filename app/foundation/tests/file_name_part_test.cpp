/*
 * Tests fileNamePart from two sides: hostile texts run through several rules must meet the same
 * limits whatever the rule, and single cases pin the exact result of one rule on one text.
 */
#include "foundation/file_name_part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quantorium {
namespace {

using Alphabet = FileNameRule::Alphabet;
using Refused = FileNameRule::Refused;

// Whatever a rule keeps, no result can leave its folder, hide itself or hold a control.
TEST(FileNamePartTest, NoRuleLetsAPathOrAControlThrough) {
  const std::vector<FileNameRule> rules = {
      {},
      {.alphabet = Alphabet::asciiWord, .refused = Refused::dropped, .keepDots = false, .blanksToOne = true},
      {.alphabet = Alphabet::asciiWord, .refused = Refused::underscorePerByte, .maxBytes = 8},
      {.blanksToOne = true, .commaBlanks = true, .maxCharacters = 5, .trimmedEnd = U". _", .whenEmpty = "x"},
  };
  // The explicit length keeps the text after the NUL, which would otherwise end it. "a\x7F" and
  // "b" are separate literals because a hex escape would take the b as another digit.
  const std::vector<std::string> inputs = {
      "..", ".", "", "../../a", "a/b\\c", "C:\\x", std::string("a\0b", 3), "\x1b[2J", "a\x7F" "b",
      "\xC3", "\xFF\xFE", "\xE2\x82", "...", "a\u0085b", "x\xC0\xAFy",
  };
  for (std::size_t r = 0; r < rules.size(); ++r) {
    for (const auto& input : inputs) {
      const std::string out = fileNamePart(input, rules[r]);
      // The empty input is in the list too, so even a text with nothing to keep must yield a name.
      EXPECT_FALSE(out.empty()) << r << " " << input;
      EXPECT_NE(out, ".") << r << " " << input;
      EXPECT_NE(out, "..") << r << " " << input;
      EXPECT_EQ(out.find_first_of("/\\:*?\"<>|"), std::string::npos) << r << " " << input << " -> " << out;
      // Read as unsigned char, since with a signed char the bytes of a multibyte character would
      // be negative and count as below 0x20.
      for (unsigned char c : out) EXPECT_FALSE(c < 0x20 || c == 0x7F) << r << " " << input;
      // "\xC2\x85" is U+0085, a control.
      EXPECT_EQ(out.find("\xC2\x85"), std::string::npos) << r << " " << input;
    }
  }
}

TEST(FileNamePartTest, UndecodableBytesAreRefusedOrShownAsReplacementAndCutsKeepCharactersWhole) {
  struct Case {
    std::string text;
    FileNameRule rule;
    std::string part;
  };
  // "\xC3\xBC" is one character of two bytes: underscorePerByte turns it into two underscores, the
  // default into one. With maxBytes = 3, "ab" leaves room for only half of it, so the whole
  // character goes; maxCharacters = 2 keeps two of them, four bytes.
  const std::vector<Case> cases = {
      {"a\xFF" "b", {}, "a\uFFFD" "b"},
      {"a\xFF" "b", {.alphabet = Alphabet::asciiWord, .refused = Refused::underscorePerByte}, "a_b"},
      {"a\xC3\xBC" "b", {.alphabet = Alphabet::asciiWord, .refused = Refused::underscorePerByte}, "a__b"},
      {"a\xC3\xBC" "b", {.alphabet = Alphabet::asciiWord}, "a_b"},
      // An overlong "/" is no "/".
      {"x\xC0\xAFy", {}, "x\uFFFD\uFFFDy"},
      {"ab\xC3\xBC", {.maxBytes = 3}, "ab"},
      {"\xC3\xBC\xC3\xBC\xC3\xBC", {.maxCharacters = 2}, "\xC3\xBC\xC3\xBC"},
      {"a__ __b", {.blanksToOne = true, .oneUnderscore = true}, "a_b"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileNamePart(c.text, c.rule), c.part) << c.text;
}

}  // namespace
}  // namespace quantorium
