/*
 * Exercises how storage settings become folder paths and how those folders are created and checked
 * on disk. withRoot, copyWith and copyWithEntry return changed copies of the settings, which
 * FileStorageRepository resolves to full paths and validateDirectoryPermission tries out. That
 * check returns nullopt when it finds no problem and otherwise a message, so the tests compare
 * whole messages or their beginning. Folders and files a test prepares lie in its own TempDir.
 */
#include "core/file_storage_repository.h"

#include <gtest/gtest.h>

#include "foundation/named_loggers.h"
#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

// The use-default flag is false, so the given root takes effect and the built-in default path is
// merely carried along.
StorageAppConfig storageAt(const std::filesystem::path& root) {
  return StorageAppConfig().withRoot(DirEntry{rootEntry().defaultPath, root.string(), false});
}

TEST(FileStorageRepositoryTest, ResolvesRelativeAndAbsolutePaths) {
  const StorageAppConfig relativeRoot = StorageAppConfig().withRoot(DirEntry{"/builtin/root", "data", false});
  const FileStorageRepository repository(relativeRoot, "/support");
  // "data" is relative, so it is joined to the entry's own default "/builtin/root" and not to
  // "/support".
  EXPECT_EQ(repository.rootDirPath(), std::filesystem::path("/builtin/root/data"));
  EXPECT_EQ(repository.logDirPath(), std::filesystem::path("/builtin/root/data/logs"));
  EXPECT_EQ(repository.videoDirPath(), std::filesystem::path("/builtin/root/data/videos"));

  const auto custom = relativeRoot.copyWithEntry(relativeRoot.tesmarData().copyWith("/mnt/tesmar", false));
  const FileStorageRepository withCustom(custom, "/support");
  EXPECT_EQ(withCustom.tesmarDirPath(), std::filesystem::path("/mnt/tesmar"));
  // The section itself keeps its paths as written.
  EXPECT_EQ(custom.rootDirPath(), "data");
  // The section does not resolve its root, so a built-in folder comes out as "data/tesmar_raw",
  // while the absolute custom path stands alone.
  EXPECT_EQ(custom.allSubDirs().front(), std::filesystem::path("/mnt/tesmar"));
  EXPECT_EQ(custom.allSubDirs()[1], std::filesystem::path("data/tesmar_raw"));
}

TEST(FileStorageRepositoryTest, UseDefaultSwitchKeepsTheCustomPath) {
  const auto entry = SubDirEntry::builtIn(ZelvoSubDirs::video).copyWith("/elsewhere", false);
  EXPECT_EQ(entry.effectivePath(), "/elsewhere");
  // nullopt leaves the stored custom path as it is, so turning the default on does not lose
  // "/elsewhere".
  const auto back = entry.copyWith(std::nullopt, true);
  EXPECT_EQ(back.effectivePath(), "videos");
  EXPECT_EQ(back.customPath, "/elsewhere");
  EXPECT_EQ(toString(ZelvoSubDirs::deviceDownloads), "ZelvoSubDirs.deviceDownloads");
}

TEST(ValidateDirectoryPermissionTest, CreatesEveryFolderAndLeavesUserFilesAlone) {
  TempDir dir;
  const auto root = dir / "root";
  writeText(root / "logs" / "test.txt", "my notes");
  EXPECT_EQ(validateDirectoryPermission(storageAt(root)), std::nullopt);
  for (auto subDir : kZelvoSubDirs) {
    EXPECT_TRUE(std::filesystem::is_directory(root / std::string(builtInFolderName(subDir)))) << toString(subDir);
  }
  EXPECT_EQ(readText(root / "logs" / "test.txt"), "my notes");
  // A count of one shows that the check left no file of its own behind in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root / "logs")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ValidateDirectoryPermissionTest, ReportsRootFolderAndOverlapProblems) {
  TempDir dir;
  EXPECT_EQ(validateDirectoryPermission(StorageAppConfig().withRoot(DirEntry{"/x", "", false})),
            "Root folder does not exist and cannot be created.");

  // A path cannot lead through a regular file, so creating blocker/temp fails even for root.
  writeText(dir / "blocker", "a file where a folder should be");
  const auto blocked = storageAt(dir.path()).copyWithEntry(SubDirEntry::builtIn(ZelvoSubDirs::temp).copyWith((dir / "blocker" / "temp").string(), false));
  EXPECT_EQ(validateDirectoryPermission(blocked), "Folder does not exist and cannot be created: " + (dir / "blocker" / "temp").string());

  const auto base = storageAt(dir / "root");
  // The first path equals another storage folder and the second lies inside one; both must be
  // refused.
  for (const auto& logs : {(dir / "root" / "tesmar_data").string(), (dir / "root" / "load_data" / "logs").string()}) {
    const auto overlapping = base.copyWithEntry(base.logs().copyWith(logs, false));
    auto error = validateDirectoryPermission(overlapping);
    ASSERT_TRUE(error) << logs;
    // rfind with position 0 matches only at the start, so this checks a prefix and leaves any text
    // after the path open.
    EXPECT_EQ(error->rfind("Logs folder must not be the same as or inside another storage folder: " + logs, 0), 0u);
  }
}

TEST(ValidateDirectoryPermissionTest, ReportsAFolderThatCannotBeWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir dir;
  const auto root = dir / "root";
  std::filesystem::create_directories(root / "temp");
  // The folder can still be listed and entered, but no file can be created in it.
  std::filesystem::permissions(root / "temp", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(validateDirectoryPermission(storageAt(root)), "No write permission for folder: " + (root / "temp").string());
  // EXPECT_EQ does not leave the test when it fails, so the permissions are restored either way.
  std::filesystem::permissions(root / "temp", std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace quantorium
