#include "foundation/fingerprint.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quantorium {
namespace {

// The published FNV-1a 64-bit values, so that a fingerprint kept anywhere stays the same.
TEST(FingerprintTest, BytesGiveThePublishedValuesAndTextsCarryTheirLength) {
  struct Case {
    std::string_view bytes;
    std::uint64_t value;
  };
  for (const Case& c : {Case{"", 0xcbf29ce484222325ULL}, Case{"a", 0xaf63dc4c8601ec8cULL},
                        Case{"foobar", 0x85944171f73967e8ULL}}) {
    Fingerprint print;
    print.addBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(print.value, c.value) << c.bytes;
  }
  Fingerprint split, joined;
  split.addText("ab");
  split.addText("c");
  joined.addText("a");
  joined.addText("bc");
  EXPECT_NE(split.value, joined.value);
}

}  // namespace
}  // namespace quantorium
