/*
 * Checks how storage settings are edited, saved to a TOML file and kept out of the configuration
 * in effect until a restart. The fixture writes a start configuration into a temporary folder,
 * builds the cubit on the same holder and records the states it emits from then on. The tests edit
 * through the setters, clear the recorded states, call save, and then compare three separate
 * things: the states, the file and the holder's current configuration.
 */
#include "core/storage_config_cubit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/app_config_holder.h"
#include "core/custom_sets.h"
#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

class StorageConfigCubitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConfig config = AppConfig::appConfigDefaults();
    config.storage = config.storage.withRoot(DirEntry{"/unused", (_dir / "root").string(), false});
    _config->setCurrent(config);
    _config->setFilePath(_dir / "config.toml");
    // The file has to hold the same values as the holder before the cubit is built, because the
    // test that saves without a change expects no state and an untouched file.
    ASSERT_TRUE(writeAppConfigToFilePath(config, appConfigFilePath(), *_config).isSuccess());
    _cubitHolder = std::make_unique<StorageConfigCubit>(_config);  // from the configuration in effect
    _subscription = _cubitHolder->stream().listen([this](const StorageConfigState& s) { _states.push_back(s); });
  }
  void TearDown() override {
    // Closes the cubit while the whole fixture still exists: the listener writes to _states, which
    // as the last member is destroyed before the subscription and the cubit.
    cubit().close();
  }
  std::filesystem::path appConfigFilePath() const { return _config->filePath(); }
  StorageAppConfig storageInFile() {
    // Reads through a holder of its own, so that looking at the file cannot disturb the values in
    // _config that the tests compare it with.
    AppConfigHolder reader;
    auto loaded = AppConfig::loadAppConfigFromFilePath(appConfigFilePath(), reader);
    return loaded.value().storage;
  }

  TempDir _dir;
  std::shared_ptr<AppConfigHolder> _config = std::make_shared<AppConfigHolder>();
  std::unique_ptr<StorageConfigCubit> _cubitHolder;
  StorageConfigCubit& cubit() { return *_cubitHolder; }
  Subscription _subscription;
  std::vector<StorageConfigState> _states;
};

TEST_F(StorageConfigCubitTest, SetterSanitisesPathsAndKeepsTheOtherFields) {
  cubit().setRootPath("  /data/new root//\\ ");
  EXPECT_EQ(cubit().state().storage.root().customPath, "/data/new root");
  EXPECT_EQ(cubit().state().storage.root().defaultPath, "/unused");
  const auto video = cubit().state().storage.video();
  cubit().setSubfolderCustomPath(video, "/media/videos/");
  // Takes the folder from the state again, since video is a copy from before the custom path was
  // set.
  cubit().setSubfolderUseDefault(cubit().state().storage.video(), true);
  EXPECT_EQ(cubit().state().storage.video().customPath, "/media/videos");
  EXPECT_EQ(cubit().state().storage.videoDirPath(), "videos");
  cubit().resetError();
  cubit().resetError();
  // One state for the root, two for the video folder and two for the resets make five, so a reset
  // with no error to clear counts as well.
  EXPECT_EQ(_states.size(), 5u);  // every state reaches the listeners
}

TEST_F(StorageConfigCubitTest, SavingWithoutChangeDoesNothing) {
  const std::string before = readText(appConfigFilePath());
  cubit().save();
  EXPECT_TRUE(_states.empty());
  EXPECT_EQ(readText(appConfigFilePath()), before);
}

TEST_F(StorageConfigCubitTest, SaveWritesTheFileAndAsksForARestart) {
  cubit().setSubfolderCustomPath(cubit().state().storage.temp(), (_dir / "fast-temp").string());
  cubit().setSubfolderUseDefault(cubit().state().storage.temp(), false);
  // Drops the states of the two setters, so that index 0 and 1 below belong to save alone.
  _states.clear();
  cubit().save();
  ASSERT_EQ(_states.size(), 2u);
  EXPECT_FALSE(_states[0].error);
  EXPECT_TRUE(_states[1].isRestartRequired);
  EXPECT_TRUE(std::filesystem::is_directory(_dir / "fast-temp"));
  EXPECT_EQ(storageInFile().tempDirPath(), (_dir / "fast-temp").string());
  EXPECT_EQ(_config->current()->storage.tempDirPath(), "temp");  // in effect until the restart

  // Another writer of the file keeps the saved section.
  ASSERT_TRUE(QuantoriumCustomSets::savePressureLevels(*_config, "Set", {1.0}, appConfigFilePath()).isSuccess());
  EXPECT_EQ(storageInFile().tempDirPath(), (_dir / "fast-temp").string());

  // Going back to the start-up values is a change against the file, so it is saved too.
  cubit().setSubfolderUseDefault(cubit().state().storage.temp(), true);
  _states.clear();
  cubit().save();
  EXPECT_EQ(_states.size(), 2u);
  EXPECT_EQ(storageInFile().tempDirPath(), "temp");
}

TEST_F(StorageConfigCubitTest, AFolderThatCannotBeCreatedFailsBeforeWriting) {
  writeText(_dir / "file", "x");
  const std::string before = readText(appConfigFilePath());
  // The parent of this folder is a regular file, so creating the folder fails whatever rights the
  // test runs with.
  cubit().setSubfolderCustomPath(cubit().state().storage.video(), (_dir / "file" / "videos").string());
  cubit().setSubfolderUseDefault(cubit().state().storage.video(), false);
  _states.clear();
  cubit().save();
  ASSERT_EQ(_states.size(), 1u);
  EXPECT_EQ(_states[0].error, "Folder does not exist and cannot be created: " + (_dir / "file" / "videos").string());
  EXPECT_FALSE(_states[0].isRestartRequired);
  EXPECT_EQ(readText(appConfigFilePath()), before);
}

TEST_F(StorageConfigCubitTest, AFailedWriteShowsTheErrorThenTheRestartNotice) {
  std::filesystem::remove(appConfigFilePath());
  // A directory that is not empty now stands at the configuration path, so no file can be written
  // there.
  std::filesystem::create_directories(appConfigFilePath() / "blocked");
  cubit().setRootPath((_dir / "other-root").string());
  _states.clear();
  cubit().save();
  ASSERT_EQ(_states.size(), 2u);
  ASSERT_TRUE(_states[0].error);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the path and cause after it open.
  EXPECT_EQ(_states[0].error->rfind("Error writing config file: Error writing AppConfig file at ", 0), 0u);
  EXPECT_FALSE(_states[1].error);
  EXPECT_TRUE(_states[1].isRestartRequired);
  EXPECT_FALSE(_config->savedStorageForRestart());
}

}  // namespace
}  // namespace quantorium
