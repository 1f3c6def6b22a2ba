/*
 * Runs the flows that put a configuration on a device, by choosing, importing or saving a file,
 * against real cubits, a temporary folder and a scripted mat. An import checks the file, copies it
 * into the configuration folder, sends amplification, gain with offset, and mask, records the copy
 * as the device's active configuration and uploads it to the card. The tests refuse or hold one of
 * these steps and then look at the calls the mat received, the device record, the folder on disk
 * or the card. The flows get their collaborators through one shared ConfigurationContext, which
 * has to be filled in before they run.
 */
#include "device_config/configuration.h"
#include "device_config/geometry_selection.h"

#include <gtest/gtest.h>

#include "device_config_test_support.h"
#include "widgets/ui_texts.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ScriptedMat;

SensorControllerFailure refused() { return WifiSensorControllerFailure("refused"); }

class ConfigurationImportTest : public ::testing::Test {
 protected:
  // Everything is built on one storage object, so a copy written by a flow lands in the folder
  // that the archive lists and the tests read. confirmWrongDevice is left unset; the test that
  // needs an answer to that question installs its own.
  void SetUp() override {
    storage = testing::storageAt(root.path());
    information = std::make_shared<DeviceInformationCubit>(std::make_shared<InMemoryPersistedStateStore>());
    transfer = std::make_shared<TransferConfigurationCubit>(storage);
    archive = std::make_shared<TesmarConfigurationArchiveCubit>(storage);
    context.deviceInformation = information;
    context.transfer = transfer;
    context.archive = archive;
    context.storage = storage;
    context.initializationStarted = [this](const std::string& id) { brackets.push_back("started " + id); };
    context.initializationFinished = [this](const std::string& id) { brackets.push_back("finished " + id); };
  }
  void TearDown() override {
    information->close();
    transfer->close();
    archive->close();
  }

  fs::path folder() const { return storage->tesmarConfigDirPath(); }
  // Writes the file outside the configuration folder, so whatever appears in folder() afterwards
  // was put there by the flow under test.
  fs::path picked(const std::string& name, const TesmarConfiguration& configuration) {
    const auto file = root.path() / "elsewhere" / name;
    testing::writeConfiguration(file, configuration);
    return file;
  }
  // Leaves out transfers and folder reads, which are recorded in the same list, so the comparisons
  // cover just the three commands that set up the sensor.
  std::vector<std::string> applyCalls() const {
    return mat.card->callsOf({"setAmplificationLevel", "setGainAndOffset", "setMask"});
  }

  testing::TempDir root;
  std::shared_ptr<const FileStorageRepository> storage;
  std::shared_ptr<DeviceInformationCubit> information;
  std::shared_ptr<TransferConfigurationCubit> transfer;
  std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
  ConfigurationContext context;
  std::vector<std::string> brackets;
  ScriptedMat mat{"TSM-0001"};
};

TEST_F(ConfigurationImportTest, ApplyingSendsAmplificationThenGainAndOffsetThenTheMaskAndStopsAtTheFirstFailure) {
  const auto file = picked("sensor.tesmarconfig", testing::configurationFor("TSM-0001", 6, 1.5, 30.25));
  const std::string amplification = "setAmplificationLevel 6";
  const std::string gainAndOffset = "setGainAndOffset 1.5 30.25";
  // One digit per crossing, row by row, from the default pattern of configurationFor: 1010, 0101,
  // 1100, 0011.
  const std::string mask = "setMask 1010010111000011";
  struct Case {
    const char* failing;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"", {amplification, gainAndOffset, mask}},
      {"setAmplificationLevel", {amplification}},
      {"setGainAndOffset", {amplification, gainAndOffset}},
      {"setMask", {amplification, gainAndOffset, mask}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // The mat lives through the four rounds and its calls add up; without this the second round
    // would also see the three commands of the first.
    mat.card->calls.clear();
    // No earlier configuration to send again.
    information->remove(*mat.device);
    // An empty name means that nothing fails. A refused command is still among those sent, since
    // the mat records a call before it looks for a scripted failure: with setGainAndOffset
    // failing, two entries are expected and the mask is absent.
    if (*c.failing) mat.card->failNext(c.failing, refused());
    auto result = testing::await(selectConfigurationFileToUse(context, mat.device, file, false));
    EXPECT_EQ(result.isSuccess(), !*c.failing);
    EXPECT_EQ(applyCalls(), c.sent);
  }
}

TEST_F(ConfigurationImportTest, AFailedApplyLeavesTheRecordWithWhatTheDeviceReallyCarries) {
  const auto before = testing::configurationFor("TSM-0001", 3, 1.0, 10.0);
  const auto beforeFile = picked("before.tesmarconfig", before);
  const auto next = picked("next.tesmarconfig", testing::configurationFor("TSM-0001", 8, 2.0, 20.0));

  // Without an earlier configuration the device loses its active entry.
  mat.card->failNext("setMask", refused());
  // Amplification and gain were already accepted when the mask is refused, and there is no earlier
  // configuration to return to. The record must therefore be empty and must not name beforeFile.
  EXPECT_TRUE(testing::await(selectConfigurationFileToUse(context, mat.device, beforeFile, false)).isFailure());
  EXPECT_FALSE(information->state()[*mat.device]);

  ASSERT_TRUE(testing::await(selectConfigurationFileToUse(context, mat.device, beforeFile, false)).isSuccess());
  ASSERT_EQ(information->state()[*mat.device]->configuration(), before);

  // The mask of the next one is refused: the earlier configuration is sent again and stays on record.
  mat.card->calls.clear();
  mat.card->failNext("setMask", refused());
  EXPECT_EQ(testing::await(selectConfigurationFileToUse(context, mat.device, next, false)).failure(),
            PickConfigurationFailure::applyFailure);
  // Six commands: 8, then 2 and 20, then the refused mask of the next file, followed by the whole
  // earlier set with 3, 1 and 10. The masks read alike because both fixtures use the default
  // pattern.
  EXPECT_EQ(applyCalls(), (std::vector<std::string>{"setAmplificationLevel 8", "setGainAndOffset 2 20", "setMask 1010010111000011",
                                                    "setAmplificationLevel 3", "setGainAndOffset 1 10",
                                                    "setMask 1010010111000011"}));
  EXPECT_EQ(information->state()[*mat.device]->configuration(), before);

  // When sending it again fails too, nothing is claimed for the device any more.
  mat.card->failNext("setGainAndOffset", refused(), 2);
  EXPECT_TRUE(testing::await(selectConfigurationFileToUse(context, mat.device, next, false)).isFailure());
  EXPECT_FALSE(information->state()[*mat.device]);
  EXPECT_TRUE(information->state().stale("TSM-0001"));
}

TEST_F(ConfigurationImportTest, AFileOfAnotherDeviceIsRefusedOrImportedOnlyWhenTheUserSaysSo) {
  const auto file = picked("other.tesmarconfig", testing::configurationFor("TSM-0099"));
  std::vector<WrongDeviceQuestion> asked;
  bool answer = false;
  // Captures by reference, so changing answer further down changes the reply of the callback
  // already installed. The question is stored before the reply, which lets the test count how
  // often it was asked.
  context.confirmWrongDevice = [&](WrongDeviceQuestion question) -> QCoro::Task<bool> {
    asked.push_back(question);
    co_return answer;
  };

  // Choosing a file reports the mismatch without asking, even with the callback installed.
  // Importing asks once and, when the answer is no, ends with the same failure and sends no
  // setting to the device.
  EXPECT_EQ(testing::await(selectConfigurationFileToUse(context, mat.device, file, true)).failure(),
            PickConfigurationFailure::wrongDeviceIDFailure);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(testing::await(importTesmarConfigurationFile(context, file, mat.device, true)).failure(),
            PickConfigurationFailure::wrongDeviceIDFailure);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].configurationDeviceId, "TSM-0099");
  EXPECT_EQ(asked[0].deviceId, "TSM-0001");
  EXPECT_TRUE(applyCalls().empty());

  answer = true;
  auto imported = testing::await(importTesmarConfigurationFile(context, file, mat.device, true));
  ASSERT_TRUE(imported.isSuccess()) << imported.toString();
  // The copy names this device, so it passes the check from now on, and it is what the device got.
  const auto copy = folder() / "other.tesmarconfig";
  // The picked file was written for TSM-0099, but the copy must read TSM-0001. The record and the
  // card have to match that copy, not the picked file, which the device check refuses.
  EXPECT_EQ(testing::tesmarIdIn(testing::readBytes(copy)), "TSM-0001");
  EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), copy.string());
  EXPECT_EQ(*mat.onCard("/sdcard/configuration/other.tesmarconfig"), testing::readBytes(copy));
  EXPECT_EQ(archive->state().configurationFiles.size(), 1u);
  EXPECT_TRUE(testing::await(selectConfigurationFileToUse(context, mat.device, copy, false)).isSuccess());
}

TEST_F(ConfigurationImportTest, AnImportOrSaveNeverReplacesAnotherDevicesFile) {
  const Bytes theirs = testing::configurationBytes(testing::configurationFor("TSM-0042"));
  testing::writeBytes(folder() / "sensor.tesmarconfig", theirs);
  testing::writeBytes(folder() / "left.tesmarconfig", theirs);

  auto imported = testing::await(
      importTesmarConfigurationFile(context, picked("sensor.tesmarconfig", testing::configurationFor("TSM-0001")), mat.device, false));
  ASSERT_TRUE(imported.isSuccess()) << imported.toString();
  // The ending .old is dropped, and left.tesmarconfig belongs to TSM-0042, so the device id is
  // added: left.old becomes left-TSM-0001.tesmarconfig. The import above meets the same clash over
  // sensor.tesmarconfig.
  auto saved = testing::await(saveConfiguration(context, mat.device, "left.old", testing::configurationFor("TSM-0001", 9)));
  ASSERT_TRUE(saved.isSuccess()) << saved.toString();
  EXPECT_EQ(saved.value(), folder() / "left-TSM-0001.tesmarconfig");

  EXPECT_EQ(testing::readBytes(folder() / "sensor.tesmarconfig"), theirs);
  EXPECT_EQ(testing::readBytes(folder() / "left.tesmarconfig"), theirs);
  EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), saved.value().string());
  // The names come back sorted by character, and the hyphen sorts before the dot, so the files
  // with the added id stand before their namesakes.
  EXPECT_EQ(testing::namesIn(folder()), (std::vector<std::string>{"left-TSM-0001.tesmarconfig", "left.tesmarconfig",
                                                                  "sensor-TSM-0001.tesmarconfig", "sensor.tesmarconfig"}));
  // The device's own file of that name is replaced by the newer one.
  auto again = testing::await(saveConfiguration(context, mat.device, "left", testing::configurationFor("TSM-0001", 4)));
  // The plain name is still taken by TSM-0042, so this save arrives at the same suffixed name as
  // before and overwrites that file.
  EXPECT_EQ(again.value(), folder() / "left-TSM-0001.tesmarconfig");
  EXPECT_EQ(testing::readBytes(again.value()), testing::configurationBytes(forDevice(testing::configurationFor("TSM-0001", 4), *mat.device)));
}

// An import the device does not take leaves the configuration folder as it found it: its copy
// goes, beside another device's file as well as under a free name, and a file of the device that
// was there before keeps its bytes.
TEST_F(ConfigurationImportTest, AnImportTheDeviceRefusesLeavesTheConfigurationFolderAsItWas) {
  const Bytes theirs = testing::configurationBytes(testing::configurationFor("TSM-0042"));
  const Bytes ownEarlier = testing::configurationBytes(forDevice(testing::configurationFor("TSM-0001", 2), *mat.device));
  struct Case {
    const char* name;
    std::map<std::string, Bytes> before;
  };
  const Case cases[] = {
      {"a free name", {}},
      {"another device's file of that name", {{"sensor.tesmarconfig", theirs}}},
      {"the device's own earlier file", {{"sensor.tesmarconfig", ownEarlier}}},
      {"both", {{"sensor.tesmarconfig", theirs}, {"sensor-TSM-0001.tesmarconfig", ownEarlier}}},
  };
  const auto file = picked("sensor.tesmarconfig", testing::configurationFor("TSM-0001", 7));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    for (const auto& [name, bytes] : c.before) testing::writeBytes(folder() / name, bytes);
    // The refusal comes at the last of the three commands, when the copy already exists, so the
    // round checks that it is taken back. One failure is queued per round and used up in it, so
    // none carries over into the next.
    mat.card->failNext("setMask", refused());
    EXPECT_EQ(testing::await(importTesmarConfigurationFile(context, file, mat.device, false)).failure(),
              PickConfigurationFailure::applyFailure);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.before) {
      names.push_back(name);
      EXPECT_EQ(testing::readBytes(folder() / name), bytes) << name;
    }
    // The map is sorted by key, so names is already in the order namesIn returns; in the last case
    // sensor-TSM-0001.tesmarconfig comes first in both.
    EXPECT_EQ(testing::namesIn(folder()), names);
    ASSERT_TRUE(testing::await(archive->getConfigurationFilesInArchive()).isSuccess());
    EXPECT_EQ(archive->state().configurationFiles.size(), c.before.size());
  }
}

TEST_F(ConfigurationImportTest, AFailedUploadReachesTheCallerWhileTheConfigurationStaysAppliedAndRecorded) {
  // Two refusals, one for the upload of the import and one for that of the save. The settings have
  // reached the device by then, so the record must stand although the caller gets a failure.
  mat.card->failNext("uploadFile", WifiSensorControllerFailure("HTTP error: Bad Gateway"), 2);
  const auto file = picked("sensor.tesmarconfig", testing::configurationFor("TSM-0001"));
  EXPECT_EQ(testing::await(importTesmarConfigurationFile(context, file, mat.device, true)).failure(),
            PickConfigurationFailure::uploadFailure);
  EXPECT_TRUE(information->state()[*mat.device]);

  auto saved = testing::await(saveConfiguration(context, mat.device, "right", testing::configurationFor("TSM-0001")));
  EXPECT_EQ(saved.failure(), SaveFlowFailure::uploadFailure);
  EXPECT_TRUE(fs::exists(folder() / "right.tesmarconfig"));
  EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), (folder() / "right.tesmarconfig").string());
  // The two flows together leave a single started and finished pair, in that order and for the
  // same device.
  EXPECT_EQ(brackets, (std::vector<std::string>{"started TSM-0001", "finished TSM-0001"}));
}

// The device's card is being read (a download the connect started) when the user imports: the
// import's upload waits for it and reaches the device, for the import and for a save alike.
TEST_F(ConfigurationImportTest, AnUploadAskedForWhileTheDeviceIsBusyWaitsForTheOtherTransferAndGoesUp) {
  const auto file = picked("sensor.tesmarconfig", testing::configurationFor("TSM-0001"));
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "import");
    const int uploadsBefore = mat.card->count("uploadFile");
    // The gate holds the download at its next folder read, which keeps the device busy for as long
    // as the test needs. It has to be set before the download starts, and the busy state has to be
    // seen before the second flow begins, or that flow might find the device free.
    auto gate = mat.card->gate("getFolders");
    testing::Pending<DownloadResult> other(transfer->downloadMainConfigurationFile(mat.device));
    ASSERT_TRUE(testing::pumpUntil([&] { return transfer->state().isBusy("TSM-0001"); }, std::chrono::seconds(10)));
    // Named, so that the coroutine's captures outlive its waits.
    auto run = [&]() -> QCoro::Task<bool> {
      if (save) co_return (co_await saveConfiguration(context, mat.device, "right", testing::configurationFor("TSM-0001"))).isSuccess();
      co_return (co_await importTesmarConfigurationFile(context, file, mat.device, true)).isSuccess();
    };
    testing::Pending<bool> done(run());
    // Gives the event loop time to carry the second flow as far as it can go; one that did not
    // wait for the other transfer could finish here and be noticed.
    testing::pumpFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.done()) << "it waits while the device is busy";
    gate->complete(true);
    ASSERT_TRUE(other.waitDone(std::chrono::seconds(10)));
    ASSERT_TRUE(done.waitDone(std::chrono::seconds(10)));
    EXPECT_TRUE(done.value());
    EXPECT_GT(mat.card->count("uploadFile"), uploadsBefore);
  }
}

TEST_F(ConfigurationImportTest, FailuresReadAsTheirTexts) {
  const AppLocalizations& texts = uiTexts(nullptr);
  const std::vector<std::pair<std::optional<PickConfigurationFailure>, QString>> picks = {
      {PickConfigurationFailure::deserializeFailure, "An error occurred while loading the configuration file."},
      {PickConfigurationFailure::saveFailure, "Error importing configuration file"},
      {PickConfigurationFailure::applyFailure, "Error importing configuration file"},
      {PickConfigurationFailure::wrongDeviceIDFailure, "Cannot apply configuration from different device"},
      {PickConfigurationFailure::noFilePicked, "Unknown error"},
      {PickConfigurationFailure::unknown, "Unknown error"},
      {std::nullopt, "Unknown error"},
  };
  for (const auto& [failure, text] : picks) EXPECT_EQ(pickConfigurationMessage(texts, failure), text);
  EXPECT_EQ(saveConfigurationFailureMessage(texts, SaveFlowFailure::saveFailure), "Error importing configuration file");
  EXPECT_EQ(saveConfigurationFailureMessage(texts, std::nullopt), "Unknown error");
  // A file that is not a configuration is an import error, without anything sent.
  testing::writeBytes(root.path() / "junk.tesmarconfig", {1, 2, 3});
  // Junk and a missing file both come back as applyFailure, not as deserializeFailure, and
  // applyCalls stays empty because reading fails before the first command.
  EXPECT_EQ(testing::await(importTesmarConfigurationFile(context, root.path() / "junk.tesmarconfig", mat.device, true)).failure(),
            PickConfigurationFailure::applyFailure);
  EXPECT_EQ(testing::await(importTesmarConfigurationFile(context, root.path() / "missing.tesmarconfig", mat.device, true)).failure(),
            PickConfigurationFailure::applyFailure);
  EXPECT_TRUE(applyCalls().empty());
}

// The kinds' own names, as the log writes them; the last kind of each shows the whole list is read.
TEST(ConfigurationFailureNamesTest, EveryKindHasItsName) {
  EXPECT_EQ(toString(UseConfigurationFailure::applyFailure), "UseConfigurationFailure.applyFailure");
  EXPECT_EQ(toString(OpenGeometryFailure::applyFailure), "OpenGeometryFailure.applyFailure");
  EXPECT_EQ(toString(SaveConfigurationFailure::saveFailure), "SaveConfigurationFailure.saveFailure");
  EXPECT_EQ(toString(PickConfigurationFailure::uploadWithdrawn), "PickConfigurationFailure.uploadWithdrawn");
}

}  // namespace
}  // namespace quantorium
