/*
 * Checks how the archive cubit lists the configuration folder, on real files in a temporary
 * directory: which entries count, and what happens to the list when the folder cannot be read.
 * Each test awaits a listing and then compares the cubit's state.
 */
#include "device_config/configuration_archive_cubit.h"

#include <gtest/gtest.h>

#include "device_config_test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

TEST(ConfigurationArchiveTest, ListsOnlyTheConfigurationFilesOfTheFolderItself) {
  testing::TempDir root;
  auto storage = testing::storageAt(root.path());
  const fs::path folder = storage->tesmarConfigDirPath();
  struct Entry {
    std::string name;
    bool listed;
  };
  // The extension matches in either case and has to come last, hidden files are left out, and a
  // link counts if its target exists.
  const std::vector<Entry> entries = {
      {"left.tesmarconfig", true},       {"RIGHT.TESMARCONFIG", true},     {".hidden.tesmarconfig", false},
      {"left.tesmarconfig.bak", false},  {"notes.txt", false},             {"link.tesmarconfig", true},
      {"broken.tesmarconfig", false},
  };
  // A directory with a matching name must not be listed, nor may the file inside it.
  fs::create_directories(folder / "sub.tesmarconfig");
  testing::writeBytes(folder / "sub.tesmarconfig" / "nested.tesmarconfig", {1});
  for (const auto& e : entries) {
    if (e.name == "link.tesmarconfig") {
      fs::create_symlink(folder / "left.tesmarconfig", folder / e.name);
    } else if (e.name == "broken.tesmarconfig") {
      fs::create_symlink(folder / "gone.tesmarconfig", folder / e.name);
    } else {
      testing::writeBytes(folder / e.name, {1});
    }
  }

  auto cubit = std::make_shared<TesmarConfigurationArchiveCubit>(storage);
  ASSERT_TRUE(testing::await(cubit->getConfigurationFilesInArchive()).isSuccess());
  std::set<std::string> listed;
  for (const auto& [name, file] : cubit->state().configurationFiles) {
    listed.insert(name);
    // The link is listed under its own path, not that of its target.
    EXPECT_EQ(file, folder / name);
  }
  for (const auto& e : entries) EXPECT_EQ(listed.contains(e.name), e.listed) << e.name;
  // Catches names outside the table, such as the directory.
  EXPECT_EQ(listed.size(), 3u);
  cubit->close();
}

TEST(ConfigurationArchiveTest, AFolderThatCannotBeListedKeepsThePreviousList) {
  testing::TempDir root;
  auto storage = testing::storageAt(root.path());
  const fs::path folder = storage->tesmarConfigDirPath();
  auto cubit = std::make_shared<TesmarConfigurationArchiveCubit>(storage);
  // Nothing has created the folder yet, so the first listing fails.
  EXPECT_TRUE(testing::await(cubit->getConfigurationFilesInArchive()).isFailure());
  testing::writeBytes(folder / "a.tesmarconfig", {1});
  ASSERT_TRUE(testing::await(cubit->getConfigurationFilesInArchive()).isSuccess());
  ASSERT_EQ(cubit->state().configurationFiles.size(), 1u);
  fs::remove_all(folder);
  EXPECT_TRUE(testing::await(cubit->getConfigurationFilesInArchive()).isFailure());
  EXPECT_EQ(cubit->state().configurationFiles.size(), 1u);
  // An existing but empty folder is a success and does clear the list, unlike a missing one.
  fs::create_directories(folder);
  ASSERT_TRUE(testing::await(cubit->getConfigurationFilesInArchive()).isSuccess());
  EXPECT_TRUE(cubit->state().configurationFiles.empty());
  cubit->close();
}

}  // namespace
}  // namespace quantorium
