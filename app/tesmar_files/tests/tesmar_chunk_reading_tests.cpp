// Reading chunk bytes by the ranges of a chunk index: a range is outside input, so one that does
// not lie in the file, its separator included, is refused before anything is read, and the kind of
// the failure tells a damaged index (no kind) from a file that cannot be read (fileOpenFailure).
#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"
#include "tesmar_files/tesmar_chunk_decoding.h"
#include "tesmar_files/tesmar_container_format.h"

namespace quantorium {
namespace {

constexpr std::int64_t kChunkFileBytes = 100;
constexpr std::int64_t kChunkSeparator = tesmar_format::kSeparatorLength;

TEST(TesmarChunkReadingTest, ARangeAndItsSeparatorMustLieInTheFile) {
  testing::TempDir dir;
  const auto file = dir.path() / "chunks.tesmar";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::int64_t i = 0; i < kChunkFileBytes; ++i) out.put(static_cast<char>(i));
  }
  const struct {
    const char* name;
    std::int64_t start;
    std::int64_t end;
    bool read;
  } cases[] = {
      {"the separator ends at the end of the file", 10, kChunkFileBytes - kChunkSeparator, true},
      {"an empty chunk before the last separator", kChunkFileBytes - kChunkSeparator, kChunkFileBytes - kChunkSeparator, true},
      {"the separator runs one byte past the end", 10, kChunkFileBytes - kChunkSeparator + 1, false},
      {"the chunk itself ends at the end", 10, kChunkFileBytes, false},
      {"the chunk ends past the end", 10, kChunkFileBytes + 1000, false},
      {"the chunk starts before the file", -1, 10, false},
      {"the chunk ends before it starts", 20, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good chunk first: what was read before the failure is kept.
    const std::vector<ChunkReadJob> jobs{{ChunkRange{0, 4}}, {ChunkRange{c.start, c.end}}};
    const auto outcome = readChunks(file, jobs, CancellationToken());
    EXPECT_EQ(outcome.failure, std::nullopt);
    if (c.read) {
      ASSERT_EQ(outcome.chunks.size(), 2u);
      EXPECT_TRUE(outcome.message.empty()) << outcome.message;
      const auto bytes = outcome.chunks[1].bytes();
      ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), c.end - c.start + kChunkSeparator);
      if (!bytes.empty()) EXPECT_EQ(bytes.front(), static_cast<std::uint8_t>(c.start));
      EXPECT_EQ(bytes.back(), static_cast<std::uint8_t>(c.end + kChunkSeparator - 1));
    } else {
      EXPECT_EQ(outcome.chunks.size(), 1u);
      EXPECT_NE(outcome.message.find("does not lie in the file of 100 bytes"), std::string::npos) << outcome.message;
    }
  }

  const auto missing = readChunks(dir.path() / "missing.tesmar", {{ChunkRange{0, 4}}}, CancellationToken());
  EXPECT_EQ(missing.failure, MeasurementIoMagicianFailure::fileOpenFailure);
  EXPECT_TRUE(missing.chunks.empty());
}

}  // namespace
}  // namespace quantorium
