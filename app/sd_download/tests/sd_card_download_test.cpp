/*
 * Exercises the two ways of getting recordings off SD cards: the latest recording of chosen
 * devices into one container, and everything on several cards grouped into containers. Folders in
 * a temporary directory stand in for the cards. The larger tests create devices, write raw
 * recordings into their data folders, run a cubit's task to its end, and then check the final
 * state, the paths requested from the cards and the containers read back from disk. Recording
 * times are offsets from one shared start, because both the window and the grouping depend on
 * distances in time.
 */
#include "sd_download/download_state_holders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sd_download_test_support.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_measurement_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

using testing::calibratedGridConfiguration;
using testing::runTask;
using testing::TempDir;
using testing::CardDevice;
using testing::writeRawRecording;

class SdCardDownloadTest : public ::testing::Test {
 protected:
  // The folder carries the id, so two devices of one test never share a card. The data folder is
  // made here because record writes straight into it; a device that gets no record call is thus a
  // card with an empty data folder.
  std::shared_ptr<CardDevice> device(const std::string& id) {
    auto d = std::make_shared<CardDevice>(id, dir.path() / ("card-" + id));
    std::filesystem::create_directories(d->card / "data");
    return d;
  }
  // Name and start time are separate arguments, so a test can pair a name that holds no date with
  // a real start. With the defaults, 60 frames at 100 Hz last 0.6 s. Passing false for embed
  // leaves the configuration out of the recording.
  void record(const CardDevice& d, const std::string& name, std::int64_t startUs, double rate = 100, bool embed = true) {
    writeRawRecording(d.card / "data" / name,
                      {.deviceId = d.deviceId, .startUs = startUs, .rateHz = rate, .frames = 60,
                       .configuration = embed ? std::optional(calibratedGridConfiguration(d.deviceId, 2, 2)) : std::nullopt,
                       .recordingName = name});
  }

  TempDir dir;
  // Must stay below dir: members are initialised in the order of their declaration, and this path
  // is built from dir.
  FileStorageRepository storage = testing::rawSyncStorageAt(dir.path() / "storage");
  // In microseconds, like every offset added to it below: 300'000 is 0.3 s, 180'000'000 is three
  // minutes and 86'400'000'000 is one day.
  static constexpr std::int64_t kStart = 1'780'000'000'000'000;
};

TEST_F(SdCardDownloadTest, YearFilterKeepsNamesUpToThisYear) {
  // The two leading digits decide. For 2026, "26" and "09" are kept and "99" is dropped as a later
  // year. "09x" shows that the rest need not be a date, while "x1" and "2" do not begin with two
  // digits.
  EXPECT_EQ(filterFileNamesFromSD({"260101_101010_AP01_0042", "991231_000000_AP01_0001", "09x", "x1", "2"}, 2026),
            (std::vector<std::string>{"260101_101010_AP01_0042", "09x"}));
}

TEST_F(SdCardDownloadTest, TheLatestRecordingOfTwoDevicesBecomesOneContainerWithProgressPerDevice) {
  auto left = device("left.1");
  auto right = device("right");
  // One day older than the next recording, so the check of the requested paths fails if more than
  // the latest one is fetched.
  record(*left, "251231_235959_AP01_0007", kStart - 86'400'000'000);
  record(*left, "260101_101010_AP01_0042", kStart);
  // Starts 0.3 s later and runs at 300 Hz, so the container has to hold devices that differ in
  // start and in rate.
  record(*right, "260101_101010_AP01_0042", kStart + 300'000, 300);
  // Names with path separators in the card's listing; the list of requests checked below must
  // contain neither.
  left->extraNames = {"../x", "data\\y"};
  auto cubit = TesmarDownloadCubit::create(storage, MeasurementFileTurns::create());
  std::vector<std::optional<DeviceByteProgress>> progress;
  auto listening = cubit->deviceProgress().listen([&](const auto& p) { progress.push_back(p); });
  std::vector<TesmarDownloadState> states;
  auto following = cubit->stream().listen([&](const auto& s) { states.push_back(s); });
  const std::vector<std::pair<SdCardDevice, TesmarConfiguration>> devices = {
      {{left, "Left"}, calibratedGridConfiguration("x", 2, 2)}, {{right, "Right"}, calibratedGridConfiguration("y", 2, 2)}};
  // The task is kept rather than run to its end here, so the second call meets a download already
  // under way. That call must return false and must not disturb the first one.
  auto running = cubit->download("note", devices, std::nullopt, nullptr, "m-1");
  // One download at a time.
  EXPECT_FALSE(runTask(cubit->download("note", devices, std::nullopt, nullptr, "m-2")));
  EXPECT_TRUE(runTask(std::move(running)));
  ASSERT_TRUE(std::holds_alternative<TesmarDownloadSuccess>(cubit->state()));
  // at() throws when fewer than two states were seen, so a missing state fails the test instead of
  // reading past the end.
  EXPECT_TRUE(std::holds_alternative<TesmarSyncing>(states.at(1)));
  EXPECT_EQ(left->requested, std::vector<std::string>{"data/260101_101010_AP01_0042"});
  const auto file = std::get<TesmarDownloadSuccess>(cubit->state()).file;
  const auto read = runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value().sensorData().size(), 2u);
  EXPECT_EQ(read.value().mainHeader().comment(), "note");
  // Both devices reported their bytes; the download ends with no progress.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_FALSE(progress.back().has_value());
  bool bothDone = false;
  for (const auto& p : progress) {
    // A device is done when its two byte counts are equal and above zero, so an entry of 0 of 0
    // does not count. Both devices must be done within the same report, not each in a different
    // one.
    if (p && p->size() == 2 && p->at(0).second.first == p->at(0).second.second && p->at(0).second.first > 0 &&
        p->at(1).second.first == p->at(1).second.second && p->at(1).second.first > 0)
      bothDone = true;
  }
  EXPECT_TRUE(bothDone);
  // The local names carry the device id without dots.
  EXPECT_TRUE(std::filesystem::exists(storage.tempDirPath() / "260101_101010_AP01_0042_left1.tesmar_raw"));
}

TEST_F(SdCardDownloadTest, AFailedTransferFailsTheDownloadWithItsReason) {
  // Only the folder exists on this card, no recording, which is what the expected reason names.
  auto empty = device("empty");
  auto cubit = TesmarDownloadCubit::create(storage, MeasurementFileTurns::create());
  runTask(cubit->download("", {{{empty, "Empty"}, calibratedGridConfiguration("e", 2, 2)}}, std::nullopt, nullptr, "m"));
  ASSERT_TRUE(std::holds_alternative<TesmarDownloadFailed>(cubit->state()));
  EXPECT_NE(std::get<TesmarDownloadFailed>(cubit->state()).reason.find("No recordings"), std::string::npos);
  // Progress is cleared after a failure too, not only after a success.
  EXPECT_FALSE(cubit->latestDeviceProgress().has_value());
}

// With the measurement's window each card gives its recording of the measurement: a card that
// holds only older ones (a device in online mode, a full card) gives none, and that device is left
// out of the container; with no device left the download fails and says why.
TEST_F(SdCardDownloadTest, WithTheMeasurementsWindowACardNeverGivesAnOlderRecording) {
  // The measurement started at kStart (260528_202640 UTC); recordings of it start at most 3 min before.
  const DeviceRecordingWindow window{.fromUs = kStart - 180'000'000, .toUs = kStart + 600'000'000};
  // The newer recording starts at kStart, inside the window; the other lies a day before it and
  // must not be requested.
  auto own = device("own");
  record(*own, "260527_202640_AP01_0001", kStart - 86'400'000'000);
  record(*own, "260528_202640_AP01_0002", kStart);
  // Starts 600 s before the measurement, while the window opens 180 s before it, so this recording
  // is 420 s too early although it is the newest on its card.
  auto online = device("online");
  record(*online, "260528_201640_AP01_0003", kStart - 600'000'000);
  auto full = device("full");
  record(*full, "260527_202640_AP01_0009", kStart - 86'400'000'000);
  // "x" holds no readable time and is passed over without spoiling the choice among the others.
  EXPECT_EQ(newestRecordingWithin({"260528_202640_AP01_0002", "260527_202640_AP01_0001", "x"}, window),
            std::optional<std::string>("260528_202640_AP01_0002"));
  EXPECT_EQ(newestRecordingWithin({"260528_201640_AP01_0003"}, window), std::nullopt);

  auto cubit = TesmarDownloadCubit::create(storage, MeasurementFileTurns::create());
  runTask(cubit->download("", {{{own, "Own"}, calibratedGridConfiguration("own", 2, 2)},
                               {{online, "Online"}, calibratedGridConfiguration("online", 2, 2)},
                               {{full, "Full"}, calibratedGridConfiguration("full", 2, 2)}},
                          std::nullopt, nullptr, "m-w", window));
  ASSERT_TRUE(std::holds_alternative<TesmarDownloadSuccess>(cubit->state()));
  EXPECT_EQ(own->requested, std::vector<std::string>{"data/260528_202640_AP01_0002"});
  EXPECT_TRUE(online->requested.empty());
  EXPECT_TRUE(full->requested.empty());
  const auto read = runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(std::get<TesmarDownloadSuccess>(cubit->state()).file));
  ASSERT_TRUE(read.isSuccess());
  // Three devices were asked for, but only one had a recording in the window, so the container has
  // one entry and the download still counts as a success.
  ASSERT_EQ(read.value().sensorData().size(), 1u);
  // The size alone would not show whose recording was kept; the identifier does.
  EXPECT_EQ(read.value().sensorData().begin()->first.offlineInformation().configuration().hardwareIdentifiers().tesmarId(), "own");

  // The same cubit runs again, this time with only the device that has nothing to give, so no
  // container can be made.
  cubit->reset();
  runTask(cubit->download("", {{{online, "Online"}, calibratedGridConfiguration("online", 2, 2)}}, std::nullopt, nullptr, "m-w",
                          window));
  ASSERT_TRUE(std::holds_alternative<TesmarDownloadFailed>(cubit->state()));
  EXPECT_NE(std::get<TesmarDownloadFailed>(cubit->state()).reason.find("No recording of this measurement"), std::string::npos);
  EXPECT_TRUE(online->requested.empty());
}

TEST_F(SdCardDownloadTest, DownloadAllGroupsByNameThenStartAndReportsEveryGroup) {
  auto a = device("A");
  auto b = device("B");
  // One measurement named alike on both cards.
  record(*a, "260101_101010_AP01_0042", kStart);
  record(*b, "260101_101010_AP01_0042", kStart + 200'000);
  // Unreadable names: t and t + 0.4 s together; t + 1.2 s alone; never two of one device.
  record(*a, "x1", kStart + 100'000'000);
  record(*b, "x2", kStart + 100'400'000);
  // Starts 0.6 s after x1 and 0.2 s after x2. Its card already gave x2 to that group, so it has to
  // become a container of its own.
  record(*b, "x3", kStart + 100'600'000);
  // A recording whose configuration cannot be read: listed as failed, the others still made.
  record(*a, "x4", kStart + 300'000'000, 100, false);
  auto cubit = DownloadAllMeasurementsCubit::create(storage);
  std::vector<std::size_t> kinds;
  auto following = cubit->stream().listen([&](const auto& s) { kinds.push_back(s.progress.index()); });
  auto running = cubit->startDownload({{a, "A"}, {b, "B"}});
  // A second start while the first is under way returns false, as with the single download.
  EXPECT_FALSE(runTask(cubit->startDownload({{a, "A"}})));
  EXPECT_TRUE(runTask(std::move(running)));
  ASSERT_TRUE(std::holds_alternative<MeasurementCombinerCompleted>(cubit->state().progress));
  const auto& result = std::get<MeasurementCombinerCompleted>(cubit->state().progress).result;
  // The three are the pair that shares a name, x1 with x2, and x3 alone; x4 yields none.
  ASSERT_EQ(result.combined.size(), 3u);
  std::vector<std::size_t> devicesPerContainer;
  for (const auto& file : result.combined) {
    const auto read = runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
    ASSERT_TRUE(read.isSuccess());
    devicesPerContainer.push_back(read.value().sensorData().size());
  }
  // The order is checked as well as the sizes: the group found by name comes first, then those
  // found by start time.
  EXPECT_EQ(devicesPerContainer, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(result.failed.size(), 1u);
  // The failure is listed under the device, although other recordings of the same device were
  // combined.
  EXPECT_TRUE(result.failed.contains("A"));
  EXPECT_EQ(kinds.front(), 1u);  // downloading first
}

TEST_F(SdCardDownloadTest, DownloadAllWithoutDevicesIsAnError) {
  auto cubit = DownloadAllMeasurementsCubit::create(storage);
  // An empty list must end in the error state with a message, not in a completed result without
  // files.
  runTask(cubit->startDownload({}));
  ASSERT_TRUE(std::holds_alternative<MeasurementCombinerError>(cubit->state().progress));
  EXPECT_EQ(std::get<MeasurementCombinerError>(cubit->state().progress).message, "No devices");
}

}  // namespace
}  // namespace quantorium
