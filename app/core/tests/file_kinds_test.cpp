/*
 * Checks the names and folders that the app gives its files, and how it reads times back out of
 * file names. Each kind of file turns its inputs into a file name and a subfolder, and a storage
 * repository with configurable folders turns those into a full path. Most of the path checks
 * compare text only and use made-up roots such as /r; the file creation test works in a real
 * temporary folder. Names from devices, cameras and users are cleaned on the way, so that they
 * cannot lead out of their folder.
 */
#include "core/file_kinds.h"

#include <gtest/gtest.h>

#include "core/measurement_file_names.h"
#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

// The 42 milliseconds show the padding to three digits, as in 14-07-09-042.
const SystemTime kMarch5 = localDateTime(2024, 3, 5, 14, 7, 9, 42);

FileStorageRepository repositoryAt(const std::filesystem::path& root) {
  return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", root.string(), false}), "/support");
}

// Dated folders come from the time passed in or, when there is none, from the file name:
// defaultFrom and googleDriveImport are given only a name and still end up under 2024-03-05.
TEST(FileKindsTest, EveryKindHasItsNameAndPlace) {
  const auto storage = repositoryAt("/r");
  struct Case {
    // Kinds of different types are all stored as this one type, so whatever path() needs has to
    // survive that conversion.
    FileKind kind;
    const char* path;
  };
  const Case cases[] = {
      {TesmarKind::fromObm(kMarch5), "/r/tesmar_data/2024-03-05/hulva_2024-03-05_14-07-09-042.tesmar"},
      {TesmarKind::fromObmUnsynced({"/sd/240305_140709_AP01_0042.tesmar_raw", "b.raw"}),
       "/r/temp/240305_140709_AP01_0042_b_unsynced.tesmar"},
      {TesmarKind::fromLiveUnsynced("6f1c"), "/r/temp/6f1c_unsynced.tesmar"},
      {TesmarKind::savedFromStreamUnsynced(kMarch5),
       "/r/tesmar_data/2024-03-05/hulva_2024_03_05_14_07_09_streamed_and_unsynced.tesmar"},
      {TesmarKind::importPreservingFilename("/in/a.b.tesmar", kMarch5), "/r/tesmar_data/2024-03-05/a.tesmar"},
      {TesmarKind::defaultFrom("hulva_2024-03-05_14-07-09-042.tesmar"),
       "/r/tesmar_data/2024-03-05/hulva_2024-03-05_14-07-09-042.tesmar"},
      {TesmarRawKind::downloadObmTemp("10.0.0.7", "240305_140709_AP01_0042"),
       "/r/temp/240305_140709_AP01_0042_10007.tesmar_raw"},
      {TesmarRawKind::downloadObmTemp("dev/7\\a", "../x"), "/r/temp/___x_dev_7_a.tesmar_raw"},
      {TesmarConfigKind("mat"), "/r/tesmar_configurations/mat.tesmarconfig"},
      {TesmarConfigKind::create(10, kMarch5, 2), "/r/tesmar_configurations/s2xs10-raw-24-03-05-14-07-09.tesmarconfig"},
      {TesmarMaskKind::draft({"toe", "", "heel", "toe"}, kMarch5), "/r/tesmar_masks/heel_toe_05_03_2024-14_07_09.tesmarmask"},
      {LoadKind(kMarch5), "/r/load_data/2024-03-05/2024-03-05_14-07-09-042.load"},
      {LoadKind(kMarch5, "trevanis_", ".pdo"), "/r/load_data/2024-03-05/trevanis_2024-03-05_14-07-09-042.pdo"},
      {LoadKind::importPreservingFilename("/in/walk.PDO", kMarch5), "/r/load_data/2024-03-05/walk.pdo"},
      {LoadKind::googleDriveImport("x_2024-03-05_14-07-09-042.load"),
       "/r/load_data/2024-03-05/ulmerax_2024-03-05_14-07-09-042.load"},
      {LoadKind::temporary("/a/x_2024-03-05_14-07-09-042.load"), "/r/temp/2024-03-05_14-07-09-042.load"},
      {LoadKind::corrupted("/a/walk.load"), "/r/temp/walk_corrupted.load"},
      {LoadRawKind(LoadRawKind::defaultFilename("insole", kMarch5), kMarch5), "/r/load_raw/2024-03-05/insole-2024-03-05.load_raw"},
      {VideoKind("USB Cam (2)!", localDateTime(2024, 3, 5, 14, 7, 9), 0), "/r/videos/2024-03-05/USB_Cam_2_2024-03-05T14-07-09_0.mp4"},
      {MeasurementVideoTimingKind("6f1c"), "/r/videos/.synchronization/6f1c.json"},
      {TimeSyncKind::start("AP01"), "/r/temp/AP01_start.json"},
      {TimeSyncKind::end("AP01"), "/r/temp/AP01_end.json"},
      // A "." inside a device id is part of the id: start and end keep files of their own.
      {TimeSyncKind::start("a.1"), "/r/temp/a.1_start.json"},
      {TimeSyncKind::end("a.1"), "/r/temp/a.1_end.json"},
      {TimeSyncKind::start("../x.json"), "/r/temp/x.json_start.json"},
      {StaleDeviceRepositoryKind(), "/r/temp/connected_devices.json"},
      {FirmwareUpdateKind("d1", "fw.bin"), "/r/temp/d1_fw_encrypted.bin"},
      {WindowsScriptsKind(WindowsScript::checkFirewall), "/r/temp/check_firewall.ps1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind.path(storage), std::filesystem::path(c.path)) << c.path;
}

TEST(FileKindsTest, KindsFollowConfiguredFoldersAndStayInside) {
  auto section = StorageAppConfig().withRoot(DirEntry{"/unused", "/r", false});
  // Only the temporary folder is replaced. Its path is absolute, so it is used as it stands and
  // not placed below /r.
  section = section.copyWithEntry(section.temp().copyWith("/fast/tmp", false));
  const FileStorageRepository storage(section, "/support");
  EXPECT_EQ(TimeSyncKind::start("AP01").path(storage), std::filesystem::path("/fast/tmp/AP01_start.json"));
  // Names from devices never leave their folder.
  EXPECT_EQ(TesmarMaskKind("../../etc/passwd").path(storage), std::filesystem::path("/r/tesmar_masks/passwd.tesmarmask"));
  // Only the parent folder is checked: whatever name ".." turns into, it must not climb out of the
  // configurations folder.
  EXPECT_EQ(TesmarConfigKind("..").path(storage).parent_path(), std::filesystem::path("/r/tesmar_configurations"));
  // The line break is removed, not replaced by another character.
  EXPECT_EQ(TesmarConfigKind("a\nb").fileName(), "ab.tesmarconfig");
}

TEST(FileKindsTest, VideoFromMeasurementGetsARandomSuffix) {
  const auto storage = repositoryAt("/r");
  // The extension comes from the video file in lower case, .MOV becoming .mov, and falls back to
  // .mp4 when the file has none.
  const auto a = VideoKind::fromMeasurementFilename("/m/walk.tesmar", "/cam/clip.MOV").path(storage);
  const auto b = VideoKind::fromMeasurementFilename("/m/walk.tesmar", "/cam/clip").path(storage);
  EXPECT_EQ(a.parent_path(), std::filesystem::path("/r/videos"));
  EXPECT_EQ(a.extension(), ".mov");
  EXPECT_EQ(b.extension(), ".mp4");
  // The stem is "walk_" plus 8 random characters, 13 in all, which keeps two videos of one
  // measurement apart.
  EXPECT_EQ(a.stem().string().size(), std::string("walk_").size() + 8);
  EXPECT_NE(a.stem(), b.stem());
}

TEST(FileKindsTest, SanitisesCameraNames) {
  EXPECT_EQ(VideoKind::sanitizeCameraIdForFilename("USB Cam (2)!"), "USB_Cam_2");
  // A run of spaces and underscores shrinks to a single underscore.
  EXPECT_EQ(VideoKind::sanitizeCameraIdForFilename("a  __ b"), "a_b");
  // None of these characters is kept, so a fixed word takes the place of an empty name.
  EXPECT_EQ(VideoKind::sanitizeCameraIdForFilename("äöü!"), "camera");
}

TEST(FileKindsTest, CreateFileMakesFoldersAndKeepsAnExistingFile) {
  TempDir dir;
  const auto storage = repositoryAt(dir.path());
  auto created = StaleDeviceRepositoryKind().createFile(storage);
  ASSERT_TRUE(created.isSuccess());
  EXPECT_TRUE(std::filesystem::is_regular_file(created.value()));
  // The text shows whether the second createFile call leaves an existing file alone; truncating it
  // would lose saved data.
  writeText(created.value(), "[1]");
  ASSERT_TRUE(StaleDeviceRepositoryKind().createFile(storage).isSuccess());
  EXPECT_EQ(readText(created.value()), "[1]");

  // A plain file occupies the folder's name, so the folder cannot be made, and this has to come
  // back as a failure.
  writeText(dir / "tesmar_configurations", "not a folder");
  EXPECT_TRUE(TesmarConfigKind("x").createFile(storage).isFailure());
}

TEST(ExportFileNamesTest, LegacyAndAsciiExportsLieNextToTheMeasurement) {
  EXPECT_EQ(LegacyFileKind::sol("/m/walk.tesmar").path(), std::filesystem::path("/m/walk.sol"));
  EXPECT_EQ(LegacyFileKind::txt("/m/a.b.tesmar").path(), std::filesystem::path("/m/a.txt"));
  // The suffix is added to the complete file name, so .load stays in it, unlike the exports above,
  // which replace the extension.
  EXPECT_EQ(OmbrilexAsciiKind::file("/m/m.load", std::nullopt), std::filesystem::path("/m/m.load_ASCII.txt"));
  EXPECT_EQ(OmbrilexAsciiKind::legacyFile("/m/m.load"), std::filesystem::path("/m/m.load_ASCII.txt"));

  // Spaces and slashes are removed inside each part, and absent or blank pairs are left out
  // entirely: " P 42 " with "Subject id" gives P42_Subjectid, and "a/b" with "Visit" gives
  // ab_Visit.
  const MeasurementIdentification identification({{" P 42 ", "Subject id"}}, std::nullopt, {{"  ", " "}}, {{"a/b", "Visit"}});
  EXPECT_EQ(OmbrilexAsciiKind::file("/m/m.load", identification),
            std::filesystem::path("/m/m.load_ASCII_P42_Subjectid_ab_Visit.txt"));
}

TEST(ExportFileNamesTest, LimitPathLengthCutsTheBaseName) {
  const std::string longName(300, 'n');
  const auto cut = limitPathLength("/m/" + longName + ".txt");
  // The whole file name may have 255 characters. With 4 taken by ".txt", 251 of the 300 remain for
  // the base name, and the extension is kept.
  EXPECT_EQ(cut.stem().string().size(), 251u);
  EXPECT_EQ(cut.filename().string().size(), 255u);
  EXPECT_EQ(cut.extension(), ".txt");
  const std::string fits(251, 'n');
  // 251 + 4 is exactly 255, so this name must come back unchanged.
  EXPECT_EQ(limitPathLength("/m/" + fits + ".txt"), std::filesystem::path("/m/" + fits + ".txt"));
}

TEST(MeasurementFileNamesTest, ReadsTimesOutOfFileNames) {
  // The fallback lies in 2030, a year that no name in the table contains, so a fallback cannot be
  // mistaken for a date that was read.
  const auto now = localDateTime(2030, 1, 1);
  struct Case {
    const char* name;
    SystemTime time;
  };
  // Parts that do not fit are dropped without losing the date. In 240305_140709 only the day is
  // used, and the two-digit "-04" after the seconds is not taken as milliseconds. Single digits
  // are accepted, so 24-3-5T9-7 is 09:07 on 5 March 2024.
  const Case cases[] = {
      {"240305_140709_AP01_0042.tesmar_raw", localDateTime(2024, 3, 5)},
      {"walk_2024_03_05_14_07_09_042_x.load", localDateTime(2024, 3, 5, 14, 7, 9, 42)},
      {"/a/hulva_2024-03-05_14-07-09-042.tesmar", localDateTime(2024, 3, 5, 14, 7, 9, 42)},
      {"session 24-3-5 14-07.pdo", localDateTime(2024, 3, 5, 14, 7, 0)},
      {"no date here.load", now},
      {"x2024-03-05_14-07-09-04.load", localDateTime(2024, 3, 5, 14, 7, 9)},
      {"a 24-3-5T9-7.pdo", localDateTime(2024, 3, 5, 9, 7, 0)},
      {"24-3-5 14-07-123.pdo", localDateTime(2024, 3, 5, 14, 7, 0)},  // seconds running into digits are left out
      {"session 2024-1-31.pdo", localDateTime(2024, 1, 31)},
      {"session 2024-1-32.pdo", now},  // no such day
      {"session 2024-12-1.pdo", localDateTime(2024, 12, 1)},
      {"session 2024-0-5.pdo", now},  // no such month
      {"12024-03-05.pdo", now},       // not inside a run of digits
      {"run 2024-13-05_2024-01-02.pdo", now},  // only the first date counts
  };
  for (const auto& c : cases) EXPECT_EQ(dateFromFilename(c.name, now), c.time) << c.name;
  // Long names are read in one pass, without deep recursion.
  std::string repeated;
  // This makes a million characters full of beginnings of dates and no complete one, so the
  // fallback must come back.
  for (int i = 0; i < 200'000; ++i) repeated += "2024-";
  EXPECT_EQ(dateFromFilename(repeated, now), now);
  // Half a million digits in front must not hide the valid date behind them.
  EXPECT_EQ(dateFromFilename(std::string(500'000, '1') + "_x_2024_03_05_14_07_09_042", now),
            localDateTime(2024, 3, 5, 14, 7, 9, 42));
  EXPECT_EQ(createFileNameFrom(localDateTime(2024, 3, 5, 14, 7, 9, 5)), "hulva_2024-03-05_14-07-09-005");
  // The clock's ends (where a far date from a name is held) format without overflowing; a time
  // before 1970 takes its milliseconds from the second before it.
  EXPECT_FALSE(formatLocalTime(SystemTime::min(), "yyyy-MM-dd HH:mm:ss.SSS").empty());
  EXPECT_FALSE(formatLocalTime(SystemTime::max(), "yyyy-MM-dd HH:mm:ss.SSS").empty());
  // Where local time is UTC, this is 1.75 seconds before the epoch. Rounding towards zero would
  // give second -1 and -750 ms; rounding down gives second -2 and 250 ms, which prints as 58.250.
  EXPECT_EQ(formatLocalTime(localDateTime(1969, 12, 31, 23, 59, 58, 250), "HH:mm:ss.SSS"), "23:59:58.250");
}

}  // namespace
}  // namespace quantorium
