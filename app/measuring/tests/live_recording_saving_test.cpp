// Keeping a finished recording in the dated folder, or discarding it with the devices' own files.

#include "measuring/live_recording_saving.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <fstream>

#include "foundation/named_loggers.h"
#include "live_recording_test_support.h"
#include "log_capture.h"
#include "syscall_trace.h"
#include "test_support.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using State = TesmarLiveMeasurementState;
using testing::HandDevice;
using testing::LogCapture;

// 15 March 2024, 10:16:40 UTC
constexpr std::int64_t kStartUs = 1'710'497'800'000'000;

// Reads the whole file. A file that cannot be opened gives an empty string, so comparing the
// result with non-empty content also proves that the file exists.
std::string text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Member order matters. The folder path is taken from root, the saver is built on that path, and
// the subscription writes into states. Destruction runs in reverse, so the subscription ends
// before states and the saver go, and the temporary folder is removed last.
struct SavingTest : ::testing::Test {
  QTemporaryDir root;
  std::filesystem::path rootPath = root.path().toStdString();
  std::shared_ptr<TesmarLiveMeasurementSerializer> saver = TesmarLiveMeasurementSerializer::create(testing::storageIn(rootPath),
                                                                                                   MeasurementFileTurns::create());
  std::vector<State> states;
  // States pile up over the whole test, so a test that saves or discards repeatedly either clears
  // the list or expects the earlier entries too.
  Subscription subscription = saver->stream().listen([this](State s) { states.push_back(s); });
  std::filesystem::path recorded = rootPath / "temp" / "id_unsynced.tesmar";

  void SetUp() override {
    std::filesystem::create_directories(recorded.parent_path());
    std::ofstream(recorded) << "recorded";
  }
  void TearDown() override { saver->close(); }

  // Where a recording of that start belongs, in local time.
  std::filesystem::path savedPlace(std::int64_t startUs, const std::string& suffix = "") const {
    // Microseconds become milliseconds here, and the result is in the machine's time zone, so the
    // expected path holds wherever the test runs. With UTC as the local zone, kStartUs gives
    // 2024-03-15/hulva_2024_03_15_10_16_40_streamed_and_unsynced.tesmar, and a suffix such as "_2"
    // lands just before the extension.
    const auto local = QDateTime::fromMSecsSinceEpoch(startUs / 1000);
    return rootPath / "tesmar_data" / local.toString("yyyy-MM-dd").toStdString() /
           ("hulva_" + local.toString("yyyy_MM_dd_HH_mm_ss").toStdString() + "_streamed_and_unsynced" + suffix + ".tesmar");
  }

  void run(QCoro::Task<> task) { testing::runTask(std::move(task)); }
};

TEST_F(SavingTest, SavesIntoTheDatedFolderAndNeverOverwrites) {
  saver->registerMeasurement(recorded, DateTime::utc(kStartUs));
  // A measurement saved earlier in the same second.
  std::filesystem::create_directories(savedPlace(kStartUs).parent_path());
  // Takes the plain name, which forces the save below to choose the "_2" name.
  std::ofstream(savedPlace(kStartUs)) << "an earlier measurement";
  run(saver->save());
  EXPECT_EQ(states, (std::vector<State>{State::saving, State::saveSuccess}));
  EXPECT_EQ(text(savedPlace(kStartUs)), "an earlier measurement");
  ASSERT_EQ(saver->savedFile(), savedPlace(kStartUs, "_2"));
  EXPECT_EQ(text(savedPlace(kStartUs, "_2")), "recorded");
  EXPECT_FALSE(std::filesystem::exists(recorded));
  // No temporary copy is left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(savedPlace(kStartUs).parent_path()), {}), 2);

  // The saved file registered again is already in place.
  saver->registerMeasurement(savedPlace(kStartUs), DateTime::utc(kStartUs));
  states.clear();
  // Source and target are now the same path. The save must succeed without touching the content
  // and without moving on to another suffix, which the unsuffixed savedFile() shows.
  run(saver->save());
  EXPECT_EQ(states, (std::vector<State>{State::saving, State::saveSuccess}));
  EXPECT_EQ(text(savedPlace(kStartUs)), "an earlier measurement");
  EXPECT_EQ(saver->savedFile(), savedPlace(kStartUs));
}

// Covers three failures in turn: nothing registered, a registered path that does not exist, and a
// target folder that cannot be created. The first two saves together leave a single error and no
// saving state.
TEST_F(SavingTest, SavingNothingOrAGoneFileFails) {
  run(saver->save());
  saver->registerMeasurement(rootPath / "temp" / "gone.tesmar", std::nullopt);
  run(saver->save());
  EXPECT_EQ(states, std::vector<State>{State::error});
  // The target folder cannot be made.
  std::ofstream(rootPath / "tesmar_data") << "a file in the way";
  // A plain file now holds the name tesmar_data, so no dated folder can be created below it. This
  // save gets as far as the saving state before it fails, and the recording must survive.
  saver->registerMeasurement(recorded, DateTime::utc(kStartUs));
  LogCapture log(zelvoLog());
  run(saver->save());
  EXPECT_EQ(states, (std::vector<State>{State::error, State::saving, State::error}));
  EXPECT_TRUE(log.contains("Unexpected exception Cannot create folder"));
  EXPECT_EQ(text(recorded), "recorded");
}

// Checks the order of system calls that keeps the data through a crash: flush the copy, link it to
// its final name, flush the folder so that the name itself is on disk, and only then unlink the
// recording. At every point at least one complete file remains. A link also fails on an existing
// name, where a rename would replace that file.
TEST_F(SavingTest, TheCopyIsOnDiskUnderItsNameBeforeTheRecordingGoes) {
  saver->registerMeasurement(recorded, DateTime::utc(kStartUs));
  SyscallTrace trace(rootPath);
  run(saver->save());
  ASSERT_EQ(saver->savedFile(), savedPlace(kStartUs));

  std::filesystem::path copy;
  // The temporary copy's name is not known beforehand, so it is taken from the source of the link
  // event that created the final name.
  for (const auto& event : trace.events()) {
    if (event.call == "link" && event.target == savedPlace(kStartUs)) copy = event.path;
  }
  ASSERT_FALSE(copy.empty()) << trace.toString();
  const auto copyFlushed = trace.indexOf("fsync", copy);
  const auto linked = trace.indexOf("link", savedPlace(kStartUs));
  const auto folderFlushed = trace.indexOf("fsync", savedPlace(kStartUs).parent_path());
  const auto sourceRemoved = trace.indexOf("unlink", recorded);
  // Each call must have been found before the positions are dereferenced and compared below.
  ASSERT_TRUE(copyFlushed && linked && folderFlushed && sourceRemoved) << trace.toString();
  EXPECT_LT(*copyFlushed, *linked);
  EXPECT_LT(*linked, *folderFlushed);
  EXPECT_LT(*folderFlushed, *sourceRemoved);
}

TEST_F(SavingTest, AFailedFlushKeepsTheRecordingAndLeavesNoCopy) {
  saver->registerMeasurement(recorded, DateTime::utc(kStartUs));
  SyscallTrace trace(rootPath);
  // The first flush of a save is that of the copy, so the failure comes before the final name is
  // linked.
  trace.failNext("fsync", EIO);
  run(saver->save());
  EXPECT_EQ(states, (std::vector<State>{State::saving, State::error}));
  EXPECT_EQ(text(recorded), "recorded");
  // The iterator throws if the folder is missing, so this also shows that the dated folder was
  // made and is empty.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(savedPlace(kStartUs).parent_path()), {}), 0);
}

TEST_F(SavingTest, TwoQuickPressesSaveOneCopy) {
  saver->registerMeasurement(recorded, DateTime::utc(kStartUs));
  // Both calls are made before either task is waited for. The second must add no states and no
  // "_2" file.
  auto first = saver->save();
  auto second = saver->save();
  run(std::move(first));
  run(std::move(second));
  EXPECT_EQ(states, (std::vector<State>{State::saving, State::saveSuccess}));
  EXPECT_EQ(saver->savedFile(), savedPlace(kStartUs));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(savedPlace(kStartUs).parent_path()), {}), 1);
}

struct DiscardTest : SavingTest {
  HandDevice left{"left"}, right{"right"};

  // The assertion is fatal only inside this helper: a failed upload leaves put, but the calling
  // test carries on.
  void put(HandDevice& device, const std::string& name) {
    auto uploading = device.simulated->uploadBytes({1, 2, 3}, std::string(kDeviceRecordingFolder) + "/" + name, {});
    ASSERT_TRUE(testing::runTask(std::move(uploading)).isSuccess());
  }
  std::vector<std::string> filesOf(const HandDevice& device) const {
    // A listing that fails and an empty folder both come back as an empty list.
    const auto listing = device.simulated->sdCard().list(kDeviceRecordingFolder);
    return listing ? listing->files : std::vector<std::string>{};
  }
  // The recording was finished a minute after its start.
  void finishedAt(std::int64_t us) {
    // The file's modification time serves as the end of the recording. Writing to the file changes
    // that time, so call this after the last write.
    std::filesystem::last_write_time(recorded, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::microseconds>(
                                                    std::chrono::microseconds(us))));
  }
};

TEST_F(DiscardTest, OnlyTheMeasurementsOwnDeviceRecordingsGo) {
  struct Case {
    const char* name;
    std::int64_t startUs;
    std::vector<std::string> files;
    std::vector<std::string> kept;
  };
  // The recording ends at 10:17:40 in each case. With a start of 10:16:40, a device file from
  // 10:15:30 is 70 s early and goes. Moving the start to 10:19:00 makes it 210 s early, beyond the
  // 180 s limit, so it stays. A file from 10:30:00 begins after the end and stays, while those
  // from 10:16:40 and 10:17:00 both lie within the recording and go.
  const Case cases[] = {
      {"started a minute before", kStartUs, {"240315_101530_AP01_0042"}, {}},
      {"older than three minutes", kStartUs + 140'000'000, {"240315_101530_AP01_0042"}, {"240315_101530_AP01_0042"}},
      {"a later recording stays, the own one goes",
       kStartUs,
       {"240315_101530_AP01_0042", "240315_103000_AP01_0043"},
       {"240315_103000_AP01_0043"}},
      {"a rejoining device's second recording goes too",
       kStartUs,
       {"240315_101000_AP01_0040", "240315_101640_AP01_0042", "240315_101700_AP01_0043"},
       {"240315_101000_AP01_0040"}},
      {"names that are no recordings stay",
       kStartUs,
       {"240315_101640_AP01_0042", "240315_1016xx_AP01_0042", "240399_101640", "config.txt", "zz_240315_101640"},
       {"240315_1016xx_AP01_0042", "240399_101640", "config.txt", "zz_240315_101640"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case, so no files carry over from the one before.
    HandDevice device("dev");
    for (const auto& name : c.files) put(device, name);
    std::ofstream(recorded) << "recorded";
    finishedAt(kStartUs + 60'000'000);
    saver->registerMeasurement(recorded, DateTime::utc(c.startUs));
    LogCapture log(zelvoLog());
    run(saver->discardMeasurement(DeleteOption::rawFiles, {device.device}));
    auto kept = filesOf(device);
    // Sorted so that the comparison does not depend on the listing order; the expected names in
    // the table are therefore in sorted order too.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    EXPECT_TRUE(std::filesystem::exists(recorded));
    // Holds only for the case older than three minutes, the one where nothing is deleted.
    if (c.kept == c.files) EXPECT_TRUE(log.contains("Obm file is older than serialized measurement"));
  }
}

// "Delete on board" after a trial that stopped 20 s before this one started: its recording, begun
// within the three minutes, is that trial's and stays; this measurement's goes.
TEST_F(DiscardTest, ThePreviousMeasurementsRecordingStays) {
  HandDevice device("dev");
  put(device, "240315_101530_AP01_0041");
  put(device, "240315_101640_AP01_0042");
  std::ofstream(recorded) << "recorded";
  finishedAt(kStartUs + 60'000'000);
  // The last argument is the end of the previous measurement, 10:16:20. The file from 10:15:30
  // began before that and stays, although it is only 70 s older than this start.
  saver->registerMeasurement(recorded, DateTime::utc(kStartUs), {}, kStartUs - 20'000'000);
  run(saver->discardMeasurement(DeleteOption::rawFiles, {device.device}));
  EXPECT_EQ(filesOf(device), std::vector<std::string>{"240315_101530_AP01_0041"});
}

TEST_F(DiscardTest, TheOptionChoosesWhatGoes) {
  struct Case {
    DeleteOption option;
    bool recordedKept;
    bool deviceFilesKept;
  };
  const Case cases[] = {
      {DeleteOption::none, true, true},
      {DeleteOption::streamFiles, false, true},
      {DeleteOption::rawFiles, true, false},
      {DeleteOption::both, false, false},
  };
  // The two devices are shared by the cases, so files kept by one case are still there when the
  // next uploads the same names. The recording is written anew each time because some options
  // delete it.
  for (const auto& c : cases) {
    SCOPED_TRACE(textOf(c.option));
    put(left, "240315_101640_AP01_0001");
    put(right, "240315_101641_AP01_0002");
    std::ofstream(recorded) << "recorded";
    finishedAt(kStartUs + 60'000'000);
    saver->registerMeasurement(recorded, DateTime::utc(kStartUs));
    states.clear();
    run(saver->discardMeasurement(c.option, {left.device, right.device}));
    // The states are the same for every option, even for none, which deletes nothing.
    EXPECT_EQ(states, (std::vector<State>{State::deleting, State::deleteSuccess, State::initial}));
    EXPECT_EQ(std::filesystem::exists(recorded), c.recordedKept);
    EXPECT_EQ(filesOf(left).empty(), !c.deviceFilesKept);
    EXPECT_EQ(filesOf(right).empty(), !c.deviceFilesKept);
  }
}

// Nothing was uploaded to the left device, which comes first in the list. Its missing files are
// only logged: the right device is still cleared and the discard ends in success.
TEST_F(DiscardTest, ACardProblemIsLoggedAndTheOtherDevicesAreStillHandled) {
  put(right, "240315_101640_AP01_0002");
  finishedAt(kStartUs + 60'000'000);
  saver->registerMeasurement(recorded, DateTime::utc(kStartUs));
  LogCapture log(zelvoLog());
  run(saver->discardMeasurement(DeleteOption::both, {left.device, right.device}));
  EXPECT_TRUE(log.contains("No files found in folder for device left"));
  EXPECT_TRUE(filesOf(right).empty());
  EXPECT_EQ(states, (std::vector<State>{State::deleting, State::deleteSuccess, State::initial}));
}

// The recording exists on disk but was never registered, so there is nothing to discard. After the
// error the state still returns to initial.
TEST_F(DiscardTest, DiscardingWithoutARecordingFails) {
  run(saver->discardMeasurement(DeleteOption::streamFiles, {}));
  EXPECT_EQ(states, (std::vector<State>{State::deleting, State::error, State::initial}));
}

// Names are read as UTC. After the six time digits the name may end or go on with "_" or ".", but
// not with a letter. The rejected names include 29 February in a non-leap year, month 13, hour 24,
// minute 60, a wrong separator, a missing digit and a letter O in place of a zero.
TEST(DeviceRecordingNameTest, OnlyValidDatesAndTimesAreRead) {
  EXPECT_EQ(deviceRecordingStart("240315_101530_AP01_0042"), DateTime::utc(1'710'497'730'000'000));
  EXPECT_EQ(deviceRecordingStart("240229_000000"), DateTime::utc(1'709'164'800'000'000));
  EXPECT_EQ(deviceRecordingStart("240315_101530.bin"), DateTime::utc(1'710'497'730'000'000));
  for (const char* bad : {"230229_000000", "241301_000000", "240315_241530", "240315_106030", "240315-101530", "240315_10153",
                          "240315_101530x", "", "24O315_101530"}) {
    EXPECT_EQ(deviceRecordingStart(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quantorium
