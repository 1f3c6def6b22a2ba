/*
 * Runs the bootstrap step in a temporary folder and checks where it finds the configuration file,
 * what it logs and which old logs it deletes. The folder may contain a .bootstrap file whose text
 * redirects to another folder. With a log codec the run writes its own log file there, and the
 * bootstrap must be closed before that file is read back. The same logger is handed to the
 * configuration holder, so messages from later loading steps land in the same log.
 */
#include "core/bootstrap.h"

#include <gtest/gtest.h>

#include "core/app_config_holder.h"
#include "core/log_record_reader.h"
#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::filesIn;
using testing::TempDir;
using testing::testLogCodec;
using testing::writeText;

class BootstrapTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so tests can use the codec without
  // checking it.
  void SetUp() override { ASSERT_TRUE(testLogCodec()); }
  // Some tests close the bootstrap themselves, so close() has to tolerate a second call.
  void TearDown() override {
    _bootstrap.close();
  }

  // Selects by name prefix alone, so a folder with a matching name is listed as well.
  std::vector<std::filesystem::path> bootstrapLogs() const {
    std::vector<std::filesystem::path> logs;
    for (const auto& file : filesIn(_dir.path())) {
      if (file.filename().string().rfind(".bootstrap-", 0) == 0) logs.push_back(file);
    }
    return logs;
  }

  // Declared first and therefore destroyed last, after the bootstrap that writes its log into this
  // folder.
  TempDir _dir;
  Bootstrap _bootstrap;
  AppConfigHolder _config;
};

TEST_F(BootstrapTest, WithoutRedirectTheSourceFolderHoldsTheConfiguration) {
  auto result = _bootstrap.invoke(_dir.path(), testLogCodec(), _config);
  ASSERT_TRUE(result.isSuccess());
  EXPECT_EQ(result.value().appConfigFile, _dir / "zelvo_quantorium_config.toml");
  EXPECT_EQ(_config.log().get(), &_bootstrap.logger());
  _config.log()->info("a loader message");
  // Ends the log so that the records, including the loader's message, can be read from the file.
  _bootstrap.close();

  const auto logs = bootstrapLogs();
  ASSERT_EQ(logs.size(), 1u);
  // The name is the prefix, 32 characters and the extension: 11 + 32 + 10 = 53.
  EXPECT_EQ(logs[0].filename().string().size(), std::string(".bootstrap-").size() + 32 + std::string(".zelvo_log").size());
  auto read = readLogSource(logs[0], testLogCodec().get());
  ASSERT_TRUE(read.isSuccess());
  const auto& records = read.value()[0].second.records;
  // Must be an assertion that stops the test, because the lines below index up to records[2].
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front().rfind("[I] TIME: ", 0), 0u);
  EXPECT_NE(records.front().find("[Bootstrap]: Log file: " + logs[0].string()), std::string::npos);
  EXPECT_NE(records[1].find("[Bootstrap]: No bootstrap file found at "), std::string::npos);
  EXPECT_NE(records[2].find("[Bootstrap]: Complete. Success(" + _dir.path().string() + ")"), std::string::npos);
  EXPECT_NE(records.back().find("a loader message"), std::string::npos);
}

// A null codec switches off only the file: the start still succeeds and the logger still accepts
// messages.
TEST_F(BootstrapTest, WithoutALogKeyNothingGoesToDisk) {
  ASSERT_TRUE(_bootstrap.invoke(_dir.path(), nullptr, _config).isSuccess());
  _bootstrap.logger().info("a loader message");
  _bootstrap.close();
  EXPECT_TRUE(bootstrapLogs().empty());
}

// The target is a second real folder because a redirect is followed only if its folder exists. The
// spaces and the newline around the path must not become part of it.
TEST_F(BootstrapTest, FollowsATrimmedRedirect) {
  TempDir elsewhere;
  writeText(_dir / ".bootstrap", "  " + elsewhere.path().string() + "\n");
  auto result = _bootstrap.invoke(_dir.path(), testLogCodec(), _config);
  ASSERT_TRUE(result.isSuccess());
  EXPECT_EQ(result.value().appConfigFile, elsewhere / "zelvo_quantorium_config.toml");
}

// A redirect that cannot be followed stops the start; quietly using the source folder would run
// with the wrong configuration.
TEST_F(BootstrapTest, ARedirectToAMissingFolderFailsTheStart) {
  writeText(_dir / ".bootstrap", "/no/such/folder\n");
  auto result = _bootstrap.invoke(_dir.path(), testLogCodec(), _config);
  ASSERT_TRUE(result.isFailure());
  EXPECT_EQ(result.failure(), "Cannot find app config dir \"/no/such/folder\".");

  std::filesystem::remove(_dir / ".bootstrap");
  // A folder named .bootstrap exists but cannot be read as text. This must be reported as an error
  // and not be taken for "no redirect".
  std::filesystem::create_directories(_dir / ".bootstrap");
  auto unreadable = _bootstrap.appConfigDir(_dir.path());
  ASSERT_TRUE(unreadable.isFailure());
  EXPECT_EQ(unreadable.failure()->rfind("Error\n", 0), 0u);
}

// The ages of 31 and 29 days lie on either side of the limit. The folder and the notes file are
// both 40 days old, so only their kind and their name keep them from being deleted.
TEST_F(BootstrapTest, ExpiresOnlyOldBootstrapLogFiles) {
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto old = _dir / (".bootstrap-" + std::string(32, '1') + ".zelvo_log");
  const auto recent = _dir / (".bootstrap-" + std::string(32, '2') + ".zelvo_log");
  const auto folder = _dir / (".bootstrap-" + std::string(32, '3') + ".zelvo_log");
  const auto other = _dir / "notes.zelvo_log";
  for (const auto& file : {old, recent, other}) writeText(file, "x\n");
  std::filesystem::create_directories(folder);
  // The times are set after the files are written, since writing would reset them to now.
  std::filesystem::last_write_time(old, now - std::chrono::hours(24 * 31));
  std::filesystem::last_write_time(recent, now - std::chrono::hours(24 * 29));
  std::filesystem::last_write_time(other, now - std::chrono::hours(24 * 40));
  std::filesystem::last_write_time(folder, now - std::chrono::hours(24 * 40));

  ASSERT_TRUE(_bootstrap.invoke(_dir.path(), testLogCodec(), _config).isSuccess());
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(recent));
  EXPECT_TRUE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(bootstrapLogs().size(), 3u);  // recent, the folder and this run's log
}

}  // namespace
}  // namespace quantorium
