/*
 * Drives a real TransferConfigurationCubit against scripted devices and checks what lands on the
 * card, what lands in local storage, and what the state and log say. A test puts files on a
 * ScriptedMat, queues failures with failNext or holds a call with a gate, then runs a cubit
 * request to its end. Retry waits run on a VirtualClock, so a test that expects a retry has to
 * advance the clock itself. The fixture gives a test a new storage folder, cubit and device, while
 * the table-driven tests make a new device per row but share one cubit across rows.
 */
#include "device_config/transfer_configuration_cubit.h"

#include <gtest/gtest.h>

#include "device_config_test_support.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::Pending;
using testing::pumpUntil;
using testing::ScriptedMat;

// The message is the part that matters: the cubit decides from its text whether a failed transfer
// is tried again.
SensorControllerFailure linkFailure(const std::string& message) {
  return FileManagementSensorControllerFailure(message, false, "");
}

// Members are destroyed in reverse order, so the cubit goes before the clock it holds by
// reference. Keep clock declared above cubit.
class TransferConfigurationTest : public ::testing::Test {
 protected:
  // The local file is written under its own "picked" folder, and its name, sensor.tesmarconfig, is
  // the name the uploads use on the card.
  void SetUp() override {
    storage = testing::storageAt(root.path());
    cubit = std::make_shared<TransferConfigurationCubit>(storage, clock);
    local = root.path() / "picked" / "sensor.tesmarconfig";
    testing::writeConfiguration(local, testing::configurationFor("TSM-0001"));
  }
  void TearDown() override { cubit->close(); }

  fs::path configurationFolder() const { return storage->tesmarConfigDirPath(); }

  testing::TempDir root;
  VirtualClock clock;
  std::shared_ptr<const FileStorageRepository> storage;
  std::shared_ptr<TransferConfigurationCubit> cubit;
  ScriptedMat mat{"TSM-0001"};
  fs::path local;
};

// Rows give the failures in order. Two failures and then a success make three attempts, and the
// log then says "after 2 retries", because the first attempt is not a retry.
TEST_F(TransferConfigurationTest, UploadsAreTriedThreeTimesOnlyWhileTheLinkResets) {
  struct Case {
    const char* name;
    std::vector<std::string> failures;  // one per attempt; the rest succeed
    // Counts uploads of the main file only; the archive copy that follows a success is left out.
    int attempts;
    bool uploaded;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"reset every time", {"Connection reset by peer", "connection reset", "Connection reset"}, 3, false,
       "Max retry attempts reached"},
      {"reset in capitals, then landed", {"CONNECTION RESET BY PEER"}, 2, true, "Upload succeeded after 1 retry"},
      {"header cut twice, then landed", {"Remote host closed before full header", "closed before full header"}, 3, true,
       "Upload succeeded after 2 retries"},
      {"no message", {""}, 1, false, "No failure info available, treating as non-transient"},
      {"another failure", {"HTTP error: Internal Server Error"}, 1, false,
       "Non-transient failure detected, not retrying: HTTP error: Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMat device("TSM-0001");
    // This older main file shows the outcome: it must survive a failed upload and be gone after a
    // successful one.
    device.putOnCard("/sdcard/configuration/old.tesmarconfig", {9, 9});
    for (const auto& message : c.failures) device.card->failNext("uploadFile", linkFailure(message));
    testing::LogCapture log(zelvoLog());
    Pending<TransferResult> upload(cubit->uploadConfigurationOnDevice(device.device, local));
    // The retries wait 500 ms and then 1000 ms of the cubit's clock.
    ASSERT_TRUE(pumpUntil([&] { return device.card->count("uploadFile") >= 1; }, 10s));
    // The first attempt needs no clock time, so the loop starts at the second. For attempt 2 the
    // clock moves 499 ms and then 1 ms; for attempt 3 it moves 999 ms and then 1 ms.
    for (int attempt = 2; attempt <= c.attempts; ++attempt) {
      const auto wait = TransferConfigurationCubit::kRetryStep * (attempt - 1);
      // Stopping 1 ms short and draining the events proves that the retry does not come early.
      clock.advance(wait - 1ms);
      testing::drainEvents();
      EXPECT_EQ(device.card->count("uploadFile"), attempt - 1);
      clock.advance(1ms);
      // The comparison is "at least" because a main upload that succeeds is followed by the
      // archive copy, which also counts as an uploadFile call.
      ASSERT_TRUE(pumpUntil([&] { return device.card->count("uploadFile") >= attempt; }, 10s));
    }
    ASSERT_TRUE(upload.waitDone(10s));
    // Five seconds is longer than any further wait in this series would be, so an attempt too many
    // would show up in the count below.
    clock.advance(5s);
    testing::drainEvents();
    // Filtering on the full main path keeps "uploadFile configuration/archive/sensor.tesmarconfig"
    // out of the count.
    const int mainUploads = static_cast<int>(device.card->callsOf({"uploadFile configuration/sensor.tesmarconfig"}).size());
    EXPECT_EQ(mainUploads, c.attempts);
    EXPECT_EQ(upload.value().isSuccess(), c.uploaded);
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_LE(log.count("Max retry attempts reached"), 1);
    if (!c.uploaded) {
      // The same error has to reach both the caller and the state, since listeners see only the
      // state.
      EXPECT_EQ(upload.value().failure(), TransferConfigurationErrorType::uploadFailed);
      EXPECT_EQ(cubit->state().deviceToErrorType.at("TSM-0001"), TransferConfigurationErrorType::uploadFailed);
      // Nothing was removed: the device keeps its main configuration.
      EXPECT_EQ(device.filesIn("/sdcard/configuration"), std::vector<std::string>{"old.tesmarconfig"});
      EXPECT_EQ(device.card->count("deleteFile"), 0);
    } else {
      EXPECT_EQ(device.filesIn("/sdcard/configuration"), std::vector<std::string>{"sensor.tesmarconfig"});
    }
    // The busy mark must be released after a failure as well as after a success, or the next row,
    // which uses the same device id, would be refused.
    EXPECT_FALSE(cubit->state().isBusy("TSM-0001"));
  }
}

// The three files hold different bytes, 1, 2 and 3, so a replaced file can be told from one that
// was left alone.
TEST_F(TransferConfigurationTest, TheNewMainFileLandsBeforeTheOthersGoAndTheArchiveCopyIsNeverReplaced) {
  mat.putOnCard("/sdcard/configuration/a.tesmarconfig", {1});
  mat.putOnCard("/sdcard/configuration/sensor.tesmarconfig", {2});
  mat.putOnCard("/sdcard/configuration/archive/sensor.tesmarconfig", {3});
  testing::LogCapture log(zelvoLog());
  auto result = testing::await(cubit->uploadConfigurationOnDevice(mat.device, local));
  ASSERT_TRUE(result.isSuccess()) << result.toString();

  // The exact list proves three things: the upload comes before the delete, the old file with the
  // uploaded name is not deleted, and no second upload goes to the archive.
  EXPECT_EQ(mat.card->callsOf({"uploadFile", "deleteFile"}),
            (std::vector<std::string>{"uploadFile configuration/sensor.tesmarconfig",
                                      "deleteFile /sdcard/configuration\\a.tesmarconfig"}));
  EXPECT_EQ(mat.filesIn("/sdcard/configuration"), std::vector<std::string>{"sensor.tesmarconfig"});
  EXPECT_EQ(*mat.onCard("/sdcard/configuration/sensor.tesmarconfig"), testing::readBytes(local));
  // Still the old byte 3: a name already in the archive keeps its content even though the main
  // file is new.
  EXPECT_EQ(*mat.onCard("/sdcard/configuration/archive/sensor.tesmarconfig"), Bytes{3});
  EXPECT_TRUE(log.contains("Archive file already exists"));
  EXPECT_EQ(cubit->state().deviceToUploadedConfiguration.at("TSM-0001"), local);
}

// A listing that fails is taken as a missing folder, so the first row still succeeds: the folder
// is made, listed again, and the upload goes on.
TEST_F(TransferConfigurationTest, FolderFailuresOfAnUploadAreRecordedAndReachTheCaller) {
  struct Case {
    const char* name;
    std::function<void(ScriptedMat&)> script;
    // Empty means the upload is expected to succeed.
    std::optional<TransferConfigurationErrorType> error;
    // Names expected in the main folder afterwards, in sorted order to match the sort below.
    std::vector<std::string> mainFiles;
  };
  const std::vector<Case> cases = {
      {"listing fails, the folder is made",
       [](ScriptedMat& m) { m.card->failNext("getFolders", StateFailure()); },
       std::nullopt, {"sensor.tesmarconfig"}},
      {"listing and making fail",
       [](ScriptedMat& m) {
         // One failNext covers one call. The cubit stops when making the folder fails, so the old
         // file is untouched and nothing is uploaded.
         m.card->failNext("getFolders", StateFailure());
         m.card->failNext("setNewFolder", StateFailure());
       },
       TransferConfigurationErrorType::couldntCreateFolder, {"old.tesmarconfig"}},
      {"an old file stays",
       [](ScriptedMat& m) { m.card->failNext("deleteFile", linkFailure("refused")); },
       TransferConfigurationErrorType::couldntDeleteFolderContents, {"old.tesmarconfig", "sensor.tesmarconfig"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMat device("TSM-0001");
    device.putOnCard("/sdcard/configuration/old.tesmarconfig", {9});
    c.script(device);
    auto result = testing::await(cubit->uploadConfigurationOnDevice(device.device, local));
    EXPECT_EQ(result.isSuccess(), !c.error);
    if (c.error) {
      EXPECT_EQ(result.failure(), *c.error);
      EXPECT_EQ(cubit->state().deviceToErrorType.at("TSM-0001"), *c.error);
    }
    auto files = device.filesIn("/sdcard/configuration");
    // Sorting keeps the comparison independent of the order in which the card returns its names.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.mainFiles);
  }
}

// While one request is held open, an upload, a download and an archive listing for the same device
// must all be turned away.
TEST_F(TransferConfigurationTest, ASecondRequestForABusyDeviceIsRefusedAtOnce) {
  // The gate keeps the first upload pending until complete is called, which leaves the device busy
  // for as long as the test needs.
  auto gate = mat.card->gate("uploadFile");
  Pending<TransferResult> first(cubit->uploadConfigurationOnDevice(mat.device, local));
  ASSERT_TRUE(pumpUntil([&] { return mat.card->count("uploadFile") == 1; }, 10s));
  EXPECT_TRUE(cubit->state().isBusy("TSM-0001"));
  // Compared again after the refusals to show that a refused request never reaches the device.
  const auto callsBefore = mat.card->calls.size();

  auto second = testing::await(cubit->uploadConfigurationOnDevice(mat.device, local));
  EXPECT_TRUE(second.isFailure());
  // A refusal carries no error value, which is how a caller tells it from a transfer that was
  // tried and failed.
  EXPECT_FALSE(second.hasFailureValue());
  auto download = testing::await(cubit->downloadMainConfigurationFile(mat.device));
  EXPECT_TRUE(download.isFailure());
  EXPECT_FALSE(download.hasFailureValue());
  // The listing returns a plain bool, so here a refusal looks the same as a failed listing.
  EXPECT_FALSE(testing::await(cubit->requestConfigurationArchiveDirectoryContentsFor(mat.device)));
  EXPECT_EQ(mat.card->calls.size(), callsBefore);

  // Another device is not held back.
  ScriptedMat other("TSM-0002");
  EXPECT_TRUE(testing::await(cubit->requestConfigurationArchiveDirectoryContentsFor(other.device)));

  // Lets the held upload finish, which proves that the refused requests did not disturb it or
  // clear its busy mark too early.
  gate->complete(true);
  ASSERT_TRUE(first.waitDone(10s));
  EXPECT_TRUE(first.value().isSuccess());
  EXPECT_FALSE(cubit->state().isBusy("TSM-0001"));
}

// With two files in the main folder only the first listed is fetched. Its stem is kept and its
// extension replaced, so main.cfg becomes main.tesmarconfig.
TEST_F(TransferConfigurationTest, TheFirstMainFileIsDownloadedReadAndNamedAfterIt) {
  const auto configuration = testing::configurationFor("TSM-0001", 7);
  mat.putOnCard("/sdcard/configuration/main.cfg", testing::configurationBytes(configuration));
  mat.putOnCard("/sdcard/configuration/zz.tesmarconfig", {1, 2});
  auto result = testing::await(cubit->downloadMainConfigurationFile(mat.device));
  ASSERT_TRUE(result.isSuccess()) << result.toString();
  EXPECT_EQ(result.value().file, configurationFolder() / "main.tesmarconfig");
  EXPECT_EQ(result.value().configuration, configuration);
  // A single name in the folder also shows that the temporary download was renamed and not copied.
  EXPECT_EQ(testing::namesIn(configurationFolder()), std::vector<std::string>{"main.tesmarconfig"});
  EXPECT_EQ(cubit->state().deviceToDownloadedConfiguration.at("TSM-0001"), configurationFolder() / "main.tesmarconfig");
  EXPECT_EQ(mat.card->callsOf({"downloadFile"}), std::vector<std::string>{"downloadFile configuration/main.cfg"});
}

// In all three rows main.tesmarconfig already exists locally. What happens to it depends on whose
// configuration it holds and on whether the new file reads.
TEST_F(TransferConfigurationTest, ADownloadNeverReplacesAnotherDevicesFileNorAGoodFileWithABadOne) {
  const auto mine = testing::configurationFor("TSM-0001", 7);
  const auto theirs = testing::configurationBytes(testing::configurationFor("TSM-0009", 2));
  struct Case {
    const char* name;
    Bytes onCard;
    // Written as main.tesmarconfig before the download starts.
    std::optional<Bytes> localBefore;
    std::optional<TransferConfigurationErrorType> error;
    std::vector<std::string> localAfter;
    // Null in the row that fails, where nothing lands.
    const char* landedAs;
  };
  const std::vector<Case> cases = {
      {"another device's file of that name", testing::configurationBytes(mine), theirs, std::nullopt,
       {"main-TSM-0001.tesmarconfig", "main.tesmarconfig"}, "main-TSM-0001.tesmarconfig"},
      {"this device's older file", testing::configurationBytes(mine),
       testing::configurationBytes(testing::configurationFor("TSM-0001", 1)), std::nullopt, {"main.tesmarconfig"},
       "main.tesmarconfig"},
      {"a file that does not read", Bytes{1, 2, 3}, theirs, TransferConfigurationErrorType::deserializeFailed,
       {"main.tesmarconfig"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The storage folder is shared by the rows, so files left by the previous row have to go
    // first.
    fs::remove_all(configurationFolder());
    if (c.localBefore) testing::writeBytes(configurationFolder() / "main.tesmarconfig", *c.localBefore);
    ScriptedMat device("TSM-0001");
    device.putOnCard("/sdcard/configuration/main.tesmarconfig", c.onCard);
    auto result = testing::await(cubit->downloadMainConfigurationFile(device.device));
    EXPECT_EQ(testing::namesIn(configurationFolder()), c.localAfter);
    if (c.error) {
      EXPECT_EQ(result.failure(), *c.error);
      EXPECT_EQ(testing::readBytes(configurationFolder() / "main.tesmarconfig"), *c.localBefore);
      // The checks below build a string from landedAs, which is null in a failing row.
      continue;
    }
    ASSERT_TRUE(result.isSuccess()) << result.toString();
    EXPECT_EQ(result.value().file, configurationFolder() / c.landedAs);
    EXPECT_EQ(testing::readBytes(configurationFolder() / c.landedAs), c.onCard);
    // When the download landed under another name, the file that held the wanted name must still
    // have its old bytes.
    if (c.localBefore && std::string(c.landedAs) != "main.tesmarconfig") {
      EXPECT_EQ(testing::readBytes(configurationFolder() / "main.tesmarconfig"), *c.localBefore);
    }
  }
}

// Covers the three stages at which a download can stop: listing the folder, choosing a file and
// transferring it.
TEST_F(TransferConfigurationTest, DownloadFailuresAreRecordedAndCarryNoValue) {
  struct Case {
    const char* name;
    std::function<void(ScriptedMat&)> script;
    TransferConfigurationErrorType error;
  };
  const std::vector<Case> cases = {
      {"no main folder", [](ScriptedMat& m) { m.card->failNext("getFolders", StateFailure()); },
       TransferConfigurationErrorType::folderNotFound},
      {"empty main folder", [](ScriptedMat&) {}, TransferConfigurationErrorType::fileNotFound},
      {"transfer fails",
       [](ScriptedMat& m) {
         m.putOnCard("/sdcard/configuration/main.tesmarconfig", {1});
         // This message does not count as transient, so the download ends after one attempt and
         // await does not hang on a clock nobody advances.
         m.card->failNext("downloadFile", linkFailure("HTTP error: Not Found"));
       },
       TransferConfigurationErrorType::downloadFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedMat device("TSM-0001");
    c.script(device);
    auto result = testing::await(cubit->downloadMainConfigurationFile(device.device));
    EXPECT_EQ(result.failure(), c.error);
    EXPECT_EQ(cubit->state().deviceToErrorType.at("TSM-0001"), c.error);
    // No hidden download is left behind.
    EXPECT_TRUE(testing::namesIn(configurationFolder()).empty());
  }
}

// The second half follows one recorded error through several requests: a good listing takes away
// folderNotFound but leaves uploadFailed in place.
TEST_F(TransferConfigurationTest, AnArchiveFileIsStoredUnderItsStemAndTheListingClearsOnlyAMissingFolder) {
  const auto configuration = testing::configurationFor("TSM-0001", 4);
  mat.putOnCard("/sdcard/configuration/archive/older.bin", testing::configurationBytes(configuration));
  auto result = testing::await(cubit->downloadSpecificConfigurationFile(mat.device, "older.bin"));
  ASSERT_TRUE(result.isSuccess()) << result.toString();
  EXPECT_EQ(result.value().file, configurationFolder() / "older.tesmarconfig");

  mat.card->failNext("getFolders", StateFailure());
  EXPECT_FALSE(testing::await(cubit->requestConfigurationArchiveDirectoryContentsFor(mat.device)));
  EXPECT_EQ(cubit->state().deviceToErrorType.at("TSM-0001"), TransferConfigurationErrorType::folderNotFound);
  // The scripted failure was used up by the previous call, so this listing succeeds and removes
  // the error.
  EXPECT_TRUE(testing::await(cubit->requestConfigurationArchiveDirectoryContentsFor(mat.device)));
  EXPECT_FALSE(cubit->state().deviceToErrorType.contains("TSM-0001"));
  EXPECT_EQ(cubit->state().deviceToConfigArchiveOnSdFilenames.at("TSM-0001"), std::vector<std::string>{"older.bin"});

  // "refused" is not transient either, so the upload fails at once without waiting on the virtual
  // clock.
  mat.card->failNext("uploadFile", linkFailure("refused"));
  (void)testing::await(cubit->uploadConfigurationOnDevice(mat.device, local));
  EXPECT_TRUE(testing::await(cubit->requestConfigurationArchiveDirectoryContentsFor(mat.device)));
  EXPECT_EQ(cubit->state().deviceToErrorType.at("TSM-0001"), TransferConfigurationErrorType::uploadFailed);
}

TEST_F(TransferConfigurationTest, ADownloadReportsItsProgress) {
  Bytes big = testing::configurationBytes(testing::configurationFor("TSM-0001"));
  mat.putOnCard("/sdcard/configuration/main.tesmarconfig", big);
  std::vector<TransferProgress> seen;
  // The listener writes to seen by reference. seen is declared first and so outlives the
  // subscription.
  Subscription watching = cubit->stream().listen([&](const TransferConfigurationState& s) {
    // States without a progress entry are skipped, such as those published before the first report
    // and after the request ends.
    if (auto at = s.deviceToDownloadProgress.find("TSM-0001"); at != s.deviceToDownloadProgress.end()) seen.push_back(at->second);
  });
  ASSERT_TRUE(testing::await(cubit->downloadMainConfigurationFile(mat.device)).isSuccess());
  ASSERT_FALSE(seen.empty());
  // The last report is never swallowed by the one-per-percent limit, because whole-number division
  // gives 100 only when all bytes are in.
  EXPECT_EQ(seen.back().received, static_cast<std::int64_t>(big.size()));
  EXPECT_FALSE(cubit->state().deviceToDownloadProgress.contains("TSM-0001"));
}

}  // namespace
}  // namespace quantorium
