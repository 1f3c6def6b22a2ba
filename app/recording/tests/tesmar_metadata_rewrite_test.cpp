/*
 * Tests the functions that rewrite a recorded file's metadata in place and the helpers that
 * recover video paths and start times when a file is imported. The rewrite tests record a small
 * real file through Container, run one or more saves or removals on it, then read it back from
 * disk. Two comparisons carry them: header information with the metadata masked out, and raw bytes
 * where no write may happen. The path and date tests need no recording, only temporary folders, a
 * header built by hand and plain date values.
 */
#include "recording/tesmar_metadata_rewrite.h"

#include <gtest/gtest.h>

#include <test_support.h>

#include <fstream>
#include <iterator>

#include "core/measurement_file_names.h"
#include "mask_fixtures.h"
#include "temp_dir.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_measurement_fixtures.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::runTask;

// Binary mode keeps the bytes exact, so two calls can prove a file was not rewritten. A file that
// cannot be opened yields an empty string.
std::string bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Members are initialized in declaration order before the constructor body runs: file needs dir,
// and the body needs file and configuration. Keep that order when adding members.
struct Container {
  Container() {
    auto written = runTask(testing::writeRecordedMeasurement(
        file, {{configuration, 30, [](std::int64_t frame, int cell) { return static_cast<std::int16_t>(frame + cell); }}}));
    EXPECT_TRUE(written.isSuccess());
    original = info();
  }
  RawTesmarMeasurementInformation info() const {
    // Reads the disk through a new instance on each call, so a test sees what the last rewrite
    // left there. A failed read marks the test failed and returns empty information, since ASSERT
    // cannot be used in a function that returns a value.
    auto read = runTask(TesmarIoMagician::createNoCache()->rawInfo(file));
    EXPECT_TRUE(read.isSuccess());
    return read.isSuccess() ? read.value() : RawTesmarMeasurementInformation{};
  }
  std::vector<std::string> videoNames() const {
    std::vector<std::string> names;
    const auto read = info();
    for (const auto& video : read.metadata.videoMetadata()) names.push_back(video.filename);
    return names;
  }
  // Everything but the metadata as written first.
  void expectOnlyMetadataChanged() const {
    auto now = info();
    // Overwriting the fresh metadata with the original's makes the comparison cover every other
    // field, whatever the rewrite put into the metadata.
    now.metadata = original.metadata;
    EXPECT_EQ(now, original);
  }

  testing::TempDir dir;
  std::filesystem::path file = dir / "walk.tesmar";
  TesmarConfiguration configuration = testing::calibratedGridConfiguration("TM-1", 2, 2);
  RawTesmarMeasurementInformation original;
  std::shared_ptr<MeasurementFileTurns> turns = MeasurementFileTurns::create();
};

VideoSyncMetadata syncOf(std::string name, Duration offset) {
  return VideoSyncMetadata{std::move(name), 100, 1, 2, VideoSync({{0ms, offset}})};
}

TEST(TesmarMetadataRewriteTest, ReplacesAVideosSyncAndPutsItLast) {
  Container c;
  ASSERT_TRUE(runTask(saveSyncToTesmarFile(c.turns, c.file, syncOf("side.mp4", 100ms))).isSuccess());
  ASSERT_TRUE(runTask(saveSyncToTesmarFile(c.turns, c.file, syncOf("top.mp4", 200ms))).isSuccess());
  // The list is side, top before this call. Saving side.mp4 again drops the 100 ms entry and
  // appends the 300 ms one, giving top, side.
  auto replaced = runTask(saveSyncToTesmarFile(c.turns, c.file, syncOf("side.mp4", 300ms)));
  ASSERT_TRUE(replaced.isSuccess());
  EXPECT_EQ(replaced.value(), c.file);
  const auto videos = c.info().metadata.videoMetadata();
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[0], syncOf("top.mp4", 200ms));
  EXPECT_EQ(videos[1], syncOf("side.mp4", 300ms));
  c.expectOnlyMetadataChanged();
  EXPECT_EQ(c.dir.names(), std::vector<std::string>{"walk.tesmar"}) << "nothing left beside the file";
}

TEST(TesmarMetadataRewriteTest, ReportsAFailedSyncRewrite) {
  testing::TempDir dir;
  const auto missing = dir / "missing.tesmar";
  EXPECT_TRUE(runTask(saveSyncToTesmarFile(MeasurementFileTurns::create(), missing, syncOf("side.mp4", 100ms))).isFailure());
  // A failed rewrite must not create the file it was asked to change.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(TesmarMetadataRewriteTest, UnlinksVideosByFileName) {
  Container c;
  for (const char* name : {"C:\\clips\\a.mp4", "/other/a.mp4", "b.mp4"})
    ASSERT_TRUE(runTask(saveSyncToTesmarFile(c.turns, c.file, syncOf(name, 0ms))).isSuccess());
  const auto before = bytesOf(c.file);
  // A path ending in a slash has no file name, so it selects no video.
  EXPECT_TRUE(runTask(removeVideoMetadataFromTesmarFile(c.turns, c.file, std::set<std::string>{std::string(), "/videos/"})).isSuccess());
  EXPECT_EQ(bytesOf(c.file), before) << "no names, no rewrite";
  // This path shares only its last part with the entries saved above. Both a.mp4 entries go, so
  // the match ignores folders and accepts backslashes as well as slashes.
  ASSERT_TRUE(runTask(removeVideoMetadataFromTesmarFile(c.turns, c.file, {"/home/me/a.mp4"})).isSuccess());
  EXPECT_EQ(c.videoNames(), std::vector<std::string>{"b.mp4"});
  c.expectOnlyMetadataChanged();
}

TEST(TesmarMetadataRewriteTest, EmbedsAndRemovesAFittingMaskOnly) {
  Container c;
  const auto mask =
      testing::maskOf({TesmarArea({testing::partOn(c.configuration, {0, 1})}, "heel", "Heel", 0xFFFF0000)}, "m-1");
  std::vector<std::string> fittedTo;
  // Accepts the mask unchanged and notes the device ids it was offered, which shows that the
  // fitter gets the configurations stored in the file, keyed by device.
  const MaskFitter fits = [&](const std::shared_ptr<const TesmarMask>& m,
                              const InsertionOrderedMap<std::string, TesmarConfiguration>& configurations) {
    for (const auto& [id, configuration] : configurations) fittedTo.push_back(id);
    return m;
  };
  // A null result is how a fitter says the mask does not fit.
  const MaskFitter refuses = [](const auto&, const auto&) { return std::shared_ptr<const TesmarMask>(); };

  ASSERT_TRUE(runTask(saveMaskToTesmarFile(c.turns, c.file, mask, fits)).isSuccess());
  EXPECT_EQ(fittedTo, std::vector<std::string>{"TM-1"});
  const auto withMask = c.info();
  ASSERT_TRUE(withMask.metadata.mask());
  EXPECT_EQ(withMask.metadata.mask()->uuid(), "m-1");
  c.expectOnlyMetadataChanged();

  const auto embedded = bytesOf(c.file);
  auto misfit = runTask(saveMaskToTesmarFile(c.turns, c.file, mask, refuses));
  ASSERT_TRUE(misfit.isFailure());
  EXPECT_EQ(misfit.failure()->message, kMaskDoesNotFitMessage);
  EXPECT_EQ(bytesOf(c.file), embedded) << "a misfit mask leaves the file as it was";

  // A null mask removes the embedded one. It succeeds even with the refusing fitter, so removal
  // does not depend on a fit.
  ASSERT_TRUE(runTask(saveMaskToTesmarFile(c.turns, c.file, nullptr, refuses)).isSuccess());
  EXPECT_FALSE(c.info().metadata.mask());

  // The fitter would accept this mask, so the failure comes from the file that does not exist, and
  // it carries a kind.
  auto unreadable = runTask(saveMaskToTesmarFile(c.turns, c.dir / "none.tesmar", mask, fits));
  ASSERT_TRUE(unreadable.isFailure());
  EXPECT_TRUE(unreadable.failure()->kind.has_value());
}

TEST(TesmarMetadataRewriteTest, RecoversOnlyRegularFilesInsideTheVideoDayFolder) {
  testing::TempDir dir;
  const FileStorageRepository storage(
      StorageAppConfig().copyWithEntry(SubDirEntry::builtIn(ZelvoSubDirs::video).copyWith((dir / "videos").string(), false)),
      dir.path());
  RawTesmarMeasurementInformation info;
  info.mainHeader = TesmarMeasurementMainHeader(DateTime::local(1'700'000'000'000'000), DateTime::local(1'700'000'060'000'000),
                                                60'000, "", {});
  const auto day = dir.path() / "videos" / subdirForCompiledMeasurements(info.mainHeader.startTime().toSystemTime());
  // A directory with a video's name: it exists in the day folder but is not a regular file, so it
  // must not be recovered.
  std::filesystem::create_directories(day / "folder.mp4");
  std::ofstream(day / "side.mp4") << "video";
  std::ofstream(dir / "videos" / "outside.mp4") << "video";
  const std::filesystem::path known = "/known/front.mp4";
  // Of these seven entries only side.mp4 is recovered, and once, though two entries name it. The
  // dot names lead to directories, and lost.mp4 is not on disk.
  info.metadata = TesmarMetadata({syncOf("D:\\cam\\side.mp4", 0ms), syncOf("folder.mp4", 0ms), syncOf("..", 0ms),
                                  syncOf(".", 0ms), syncOf("", 0ms), syncOf("lost.mp4", 0ms), syncOf("side.mp4", 0ms)},
                                 std::nullopt, nullptr);
  // The known path comes first and is kept although this test never creates it: only paths taken
  // from the metadata are checked against the disk.
  EXPECT_EQ(recoverVideoPathsFromTesmarMetadata({known}, info, storage),
            (std::vector<std::filesystem::path>{known, day / "side.mp4"}));
  info.metadata = TesmarMetadata();
  EXPECT_EQ(recoverVideoPathsFromTesmarMetadata({known, known}, info, storage),
            (std::vector<std::filesystem::path>{known, known}));
}

TEST(TesmarMetadataRewriteTest, RepairsStartTimesReadInTheWrongUnit) {
  // The last 456 microseconds expose the rounding: the repaired value ends in 123'000 because it
  // passes through whole milliseconds. Times 1000 the number is about 1.7e18, still within 64
  // bits.
  const std::int64_t recentMicros = 1'700'000'000'123'456;
  struct Case {
    const char* name;
    DateTime given;
    DateTime expected;
  };
  const Case cases[] = {
      {"plausible", DateTime::local(recentMicros), DateTime::local(recentMicros)},
      // Microseconds read as milliseconds: a year beyond 50 000.
      {"microseconds as milliseconds", DateTime::local(recentMicros * 1000), DateTime::local(1'700'000'000'123'000)},
      {"1970 stays", DateTime::local(5'000'000), DateTime::local(5'000'000)},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeArchiveStartTime(c.given), c.expected) << c.name;
  EXPECT_FALSE(isPlausibleArchiveDate(std::nullopt));
  EXPECT_TRUE(isPlausibleArchiveDate(DateTime::utc(946'684'800'000'000)));  // 2000-01-01 UTC
  // One second before the bound above, which itself counts as plausible.
  EXPECT_FALSE(isPlausibleArchiveDate(DateTime::utc(946'684'799'000'000)));
}

TEST(TesmarMetadataRewriteTest, FallsBackToTheFileTimeForImports) {
  testing::TempDir dir;
  const auto file = dir / "old.tesmar";
  std::ofstream(file) << "x";
  // Five seconds after the epoch is not plausible, so the time of the file written just above is
  // used instead.
  const auto resolved = resolveImportedMeasurementStartTime(DateTime::local(5'000'000), file);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(isPlausibleArchiveDate(resolved));
  // With neither a date nor a file to ask, the result is empty rather than an exception.
  EXPECT_EQ(resolveImportedMeasurementStartTime(std::nullopt, dir / "missing"), std::nullopt);
  // A plausible date wins over the file's time.
  EXPECT_EQ(resolveImportedMeasurementStartTime(DateTime::local(1'700'000'000'000'000), file),
            DateTime::local(1'700'000'000'000'000));
}

}  // namespace
}  // namespace quantorium
