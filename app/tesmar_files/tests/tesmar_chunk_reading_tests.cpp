// Reading chunks by the ranges of a chunk index: a range is outside input, so one that does not
// lie in the file, its separator included, is refused before anything is read, and the kind of the
// failure tells a damaged index (no kind) from a file that cannot be read (fileOpenFailure).
#include <gtest/gtest.h>

#include <fstream>

#include "schemas/tables/tesmar_measurement_chunk.h"
#include "temp_dir.h"
#include "tesmar_container_fixture.h"
#include "tesmar_files/tesmar_chunk_decoding.h"
#include "tesmar_files/tesmar_container_format.h"

namespace quantorium {
namespace {

constexpr std::int64_t kChunkSeparator = tesmar_format::kSeparatorLength;

TEST(TesmarChunkReadingTest, ARangeAndItsSeparatorMustLieInTheFile) {
  testing::TempDir dir;
  const auto file = dir.path() / "chunks.tesmar";
  // A chunk of two frames and its separator, then bytes that are no chunk.
  const auto chunk = zelvo_buffers::TesmarMeasurementChunkObjectBuilder{.frames = testing::fixtureFrames(0, 2)}.toBytes();
  const auto chunkEnd = static_cast<std::int64_t>(chunk.size());
  const std::int64_t fileBytes = chunkEnd + kChunkSeparator + 100;
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    for (std::int64_t i = chunkEnd; i < fileBytes; ++i) out.put(static_cast<char>(i));
  }
  const struct {
    const char* name;
    std::int64_t start;
    std::int64_t end;
    bool inFile;
  } cases[] = {
      {"the separator ends at the end of the file", chunkEnd + 10, fileBytes - kChunkSeparator, true},
      {"an empty chunk before the last separator", fileBytes - kChunkSeparator, fileBytes - kChunkSeparator, true},
      {"the separator runs one byte past the end", chunkEnd + 10, fileBytes - kChunkSeparator + 1, false},
      {"the chunk itself ends at the end", chunkEnd + 10, fileBytes, false},
      {"the chunk ends past the end", chunkEnd + 10, fileBytes + 1000, false},
      {"the chunk starts before the file", -1, 10, false},
      {"the chunk ends before it starts", chunkEnd + 20, chunkEnd + 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good chunk first: what was read before the failure is kept.
    const std::vector<ChunkFramesJob> jobs{{ChunkRange{0, chunkEnd, 0, 1}}, {ChunkRange{c.start, c.end, 0, 0}}};
    const auto outcome = readChunkFrames(file, jobs, CancellationToken());
    EXPECT_EQ(outcome.failure, std::nullopt);
    ASSERT_EQ(outcome.chunks.size(), 1u);
    EXPECT_EQ(outcome.chunks[0].storedCount, 2);
    ASSERT_EQ(outcome.chunks[0].frames.size(), 2u);
    EXPECT_EQ(outcome.chunks[0].frames[1].number(), 1);
    // A range in the file is read, and these bytes are no chunk.
    const auto expected = c.inFile ? "Error deserializing chunk" : "does not lie in the file of " + std::to_string(fileBytes) + " bytes";
    EXPECT_NE(outcome.message.find(expected), std::string::npos) << outcome.message;
  }

  const auto missing = readChunkFrames(dir.path() / "missing.tesmar", {{ChunkRange{0, 4}}}, CancellationToken());
  EXPECT_EQ(missing.failure, MeasurementIoMagicianFailure::fileOpenFailure);
  EXPECT_TRUE(missing.chunks.empty());
}

}  // namespace
}  // namespace quantorium
