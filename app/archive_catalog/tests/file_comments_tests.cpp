// Comments read from measurement files: real containers, drevix streams, and the files that have
// no comment or cannot give one.
#include <gtest/gtest.h>

#include "archive_catalog/file_comments.h"
#include "archive_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace testing;

// Each test gets its own folder and a freshly installed key. The last test removes the key from
// the process environment, so installing it once for the whole suite would make the results depend
// on test order.
class FileCommentsTest : public ::testing::Test {
 protected:
  void SetUp() override { installTestDrevixKey(); }

  // The bytes go to a real file first, because the reader takes a path and the extension in `name`
  // takes part in choosing how the content is read.
  Result<std::string, std::string> commentOf(const std::string& name, const Bytes& bytes) {
    writeBytes(_dir / name, bytes);
    return runTask(readCommentFrom(_dir / name));
  }

  TempDir _dir;
};

TEST_F(FileCommentsTest, CommentsByKindOfFile) {
  // Two complete parts are joined into one file, so the first case can show that reading stops at
  // "heel strike" and neither returns nor appends "second part".
  auto withComment = drevixPart(drevixWithComment("heel strike"));
  auto second = drevixPart(drevixWithComment("second part"));
  withComment.insert(withComment.end(), second.begin(), second.end());
  struct Case {
    const char* what;
    const char* name;
    Bytes bytes;
    Result<std::string, std::string> expected;
  };
  // The table keeps two outcomes apart: a readable file without a comment succeeds with an empty
  // text, while a file that cannot be read fails with a reason. The same single byte fails as
  // "g.load" but succeeds as "h.LOAD", since the extension is compared with its case.
  const Case cases[] = {
      {"drevix: the first part's comment", "a.drevix", withComment, Success(std::string("heel strike"))},
      {"drevix header without comment", "b.drevix", drevixPart(drevixWithComment(std::nullopt)), Success(std::string())},
      {"drevix without a header", "c.drevix", drevixPart({}), Success(std::string())},
      {"drevix without separator", "d.drevix", Bytes{1, 2, 3, 4}, Failure(std::string(kCommentReadFailed))},
      {"drevix damaged", "e.drevix", withFlippedBytes(withComment, 3, 5), Failure(std::string(kCommentReadFailed))},
      {"empty drevix", "f.drevix", Bytes{}, Failure(std::string(kCommentReadFailed))},
      {"force file without report (stand-in)", "g.load", Bytes{1}, Failure(std::string(kCommentReportMissing))},
      {"upper-case extension is no force file", "h.LOAD", Bytes{1}, Success(std::string())},
      {"text export", "x.txt", Bytes{'a'}, Success(std::string())},
      {"unreadable pressure file", "broken.tesmar", Bytes{1, 2, 3}, Failure(std::string(kCommentReadFailed))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commentOf(c.name, c.bytes), c.expected) << c.what;
  }
}

TEST_F(FileCommentsTest, APressureFileGivesItsHeaderComment) {
  writeSmallRecording(_dir / "m.tesmar", "left foot, barefoot");
  EXPECT_EQ(runTask(readCommentFrom(_dir / "m.tesmar")).value(), "left foot, barefoot");
}

TEST_F(FileCommentsTest, AMissingFileIsNoComment) {
  // The name ends in .load, yet the failure is the missing-file one and not the missing-report one
  // that a present one-byte .load gives.
  EXPECT_EQ(*runTask(readCommentFrom(_dir / "gone.load")).failure(), kCommentFileMissing);
}

TEST_F(FileCommentsTest, DrevixWithoutTheDeploymentKeyFails) {
  // The part is built while the key is still set, so only the reading runs without it.
  const auto part = drevixPart(drevixWithComment("x"));
  ::unsetenv(zelvo_buffers::kBufferKeySetting);
  EXPECT_TRUE(drevixCommentFromPart(part).isFailure());
}

}  // namespace
}  // namespace quantorium
