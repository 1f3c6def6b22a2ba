// Search text is cut into words and lowered letter by letter: only A to Z change, so the bytes
// just outside that range and every non-ASCII character stay as typed.
#include <gtest/gtest.h>

#include "archive_catalog/archive_index_cache.h"

namespace quantorium {
namespace {

TEST(ArchiveSearchTokensTest, OnlyAsciiCapitalsAreLowered) {
  const struct {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"AZ", {"az"}},
      {"Zebra ZIG zag", {"zebra", "zig", "zag"}},
      {"@[`{", {"@[`{"}},  // the neighbours of A, Z, a and z
      {"\xC3\x84rger \xC3\x9F", {"\xC3\x84rger", "\xC3\x9F"}},  // "Ärger ß": UTF-8 left alone
      {"12N 3KPA 4S", {"12n", "3kpa", "4s"}},
  };
  for (const auto& c : cases) EXPECT_EQ(archiveSearchTokens(c.text), c.tokens) << c.text;
}

}  // namespace
}  // namespace quantorium
