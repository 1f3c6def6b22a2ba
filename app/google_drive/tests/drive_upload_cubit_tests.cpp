// The automatic handling of new measurement files against the loopback Drive fake: each switch
// combination signed in and out, the failures and the retried TESMAR text export.
#include <gtest/gtest.h>

#include <fstream>

#include "google_drive/drive_upload_cubit.h"
#include "archive_fixtures.h"
#include "foundation/named_loggers.h"
#include "google_fake_server.h"
#include "google_test_support.h"
#include "load_file_fixture.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::GoogleFakeServer;
using testing::writeFixture;

// Flattens the cubit's state variants into plain values, so a whole run can be compared with one
// expected vector.
enum class Step { uploaded, asciiCreated, asciiUploaded, asciiFailed, uploadFailed };

// ADD_FAILURE marks the test as failed but does not leave the function, so the last return only
// supplies a value. The idle state must never reach the listener, and a state of any other kind
// would end up there too.
Step stepOf(const DriveUploadState& state) {
  if (std::holds_alternative<MeasurementUploadedToDrive>(state)) return Step::uploaded;
  if (std::holds_alternative<AsciiCreatedAutomatically>(state)) return Step::asciiCreated;
  if (std::holds_alternative<AsciiUploadToDriveSuccess>(state)) return Step::asciiUploaded;
  if (std::holds_alternative<AsciiUploadToDriveFailure>(state)) return Step::asciiFailed;
  if (std::holds_alternative<AutomaticDriveUploadFailure>(state)) return Step::uploadFailed;
  ADD_FAILURE() << "the idle state was emitted";
  return Step::uploadFailed;
}

// Runs the handling to its end, letting each retry wait pass as it comes.
void runFiringTimers(QCoro::Task<> task, VirtualClock& clock) {
  // The flag is shared with the coroutine because the ASSERT in the loop can return early while
  // the task is still suspended. A reference to a local would then dangle.
  auto done = std::make_shared<bool>(false);
  // Task and flag come in as parameters, which are kept in the coroutine frame. Captures would
  // live in the lambda object, and that is gone at the end of this statement.
  auto finish = [](QCoro::Task<> task, std::shared_ptr<bool> done) -> QCoro::Task<> {
    co_await std::move(task);
    *done = true;
  }(std::move(task), done);
  // Each round waits until the task has ended or a timer is set on the virtual clock, then moves
  // the clock by one second, which is longer than either retry wait of 250 or 500 ms.
  while (!*done) {
    ASSERT_TRUE(testing::pumpUntil([&] { return *done || clock.pendingTimers() > 0; }));
    if (!*done) clock.advance(std::chrono::seconds(1));
  }
  testing::runTask(std::move(finish));
}

// Binary mode keeps line ends as given. The temporary stream closes at the end of the statement,
// so the text is on disk before the caller goes on.
void writeText(const std::filesystem::path& target, const std::string& text) { std::ofstream(target, std::ios::binary) << text; }

// Member order matters: the login is built from the fake server, the drive from both, and the
// cubit is given a pointer to the clock. Callbacks capture this, so a rig must stay where it was
// constructed. The Google client runs on the system clock; only the cubit's waits follow the
// virtual one.
struct AutoUploadRig {
  GoogleFakeServer google;
  testing::TempDir folder;
  std::shared_ptr<testing::ScriptedGoogleLogIn> login = [this] {
    auto scripted = std::make_shared<testing::ScriptedGoogleLogIn>();
    scripted->clientToHand = testing::fakeGoogleClient(google, Clock::system());
    return scripted;
  }();
  std::shared_ptr<GoogleDrive> drive = std::make_shared<GoogleDrive>(login, google.baseUrl());
  VirtualClock clock;
  int tesmarAttempts = 0;
  // How many attempts fail before one writes the text; -1: every one throws.
  int failingAttempts = 0;
  std::shared_ptr<DriveUploadCubit> uploads;
  std::vector<Step> steps;
  // Declared last, so it is destroyed first, before the steps its listener writes to.
  Subscription watch;

  explicit AutoUploadRig(DriveAutoSwitches switches, bool signedIn) {
    if (signedIn) login->signIn();
    DriveUploadAsciiExports exports;
    exports.tesmarAttempt = [this](std::filesystem::path, std::filesystem::path target) -> QCoro::Task<bool> {
      // The attempt number counts from 0: with failingAttempts = 2, attempts 0 and 1 answer false
      // and the third writes the text. The counter runs on over several handlings of one rig.
      const int attempt = tesmarAttempts++;
      // Thrown inside a coroutine, this reaches the cubit when it awaits the task, not when it
      // calls the function.
      if (failingAttempts < 0) throw std::runtime_error("the converter broke");
      if (attempt < failingAttempts) co_return false;
      writeText(target, "pressure text");
      co_return true;
    };
    exports.load = [](std::filesystem::path file) -> QCoro::Task<std::optional<std::filesystem::path>> {
      // The suffix follows the whole file name, extension included: "a.load" becomes
      // "a.load_ASCII.txt".
      auto target = file;
      target += "_ASCII.txt";
      writeText(target, "force text");
      co_return target;
    };
    uploads = DriveUploadCubit::create(
        {.login = login, .drive = drive, .exports = std::move(exports), .switches = switches, .clock = &clock});
    watch = uploads->stream().listen([this](const DriveUploadState& state) { steps.push_back(stepOf(state)); });
  }

  // The fixed name decides the Drive day folder, 2024-03-05, and the comment becomes the Drive
  // description. A second call on the same rig writes to the same path.
  std::filesystem::path recording(const std::string& comment = "left foot") {
    auto file = folder.path() / "2024-03-05_10-11-12-123.tesmar";
    testing::writeSmallRecording(file, comment);
    return file;
  }
  // Keyed by name, so files of equal name would collapse into one entry. The map also sorts them,
  // which puts ".tesmar" before ".txt"; expected name lists must keep that order.
  std::map<std::string, GoogleFakeServer::DriveFile> driveFiles() const {
    std::map<std::string, GoogleFakeServer::DriveFile> byName;
    for (auto& file : google.files()) byName[file.name] = file;
    return byName;
  }
};

TEST(DriveUploadCubitTest, EachSwitchCombinationDoesItsStepsAndNeedsTheSignInOnlyForTheUploads) {
  // As the cases show, the switches stand for the measurement's upload, the text's creation and
  // the text's upload, in that order. The third has no effect while the second is off.
  struct Case {
    const char* name;
    DriveAutoSwitches switches;
    bool signedIn;
    std::vector<Step> steps;
    std::vector<std::string> onDrive;
    bool textWritten;
  };
  const std::string tesmar = "2024-03-05_10-11-12-123.tesmar";
  const std::string text = "2024-03-05_10-11-12-123.txt";
  const std::vector<Case> cases{
      {"all on", {true, true, true}, true, {Step::uploaded, Step::asciiCreated, Step::asciiUploaded}, {tesmar, text}, true},
      {"all on, signed out", {true, true, true}, false, {Step::asciiCreated}, {}, true},
      {"the measurement's upload off", {false, true, true}, true, {Step::asciiCreated, Step::asciiUploaded}, {text}, true},
      {"only the measurement's upload", {true, false, true}, true, {Step::uploaded}, {tesmar}, false},
      {"the text's upload off", {true, true, false}, true, {Step::uploaded, Step::asciiCreated}, {tesmar}, true},
      {"all off", {false, false, false}, true, {}, {}, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A new rig for each case keeps files, steps and login counts from carrying over.
    AutoUploadRig rig(test.switches, test.signedIn);
    const auto file = rig.recording();
    testing::LogCapture log(zelvoLog());
    testing::runTask(rig.uploads->uploadTesmar(file));

    EXPECT_EQ(rig.steps, test.steps);
    const auto files = rig.driveFiles();
    std::vector<std::string> names;
    for (const auto& [name, entry] : files) names.push_back(name);
    EXPECT_EQ(names, test.onDrive);
    // Both land in the measurement's day folder, the measurement's comment as description.
    const auto day = rig.google.folders();
    for (const auto& [name, entry] : files) {
      EXPECT_EQ(entry.description.value_or(""), "left foot") << name;
      // The ASSERT protects the parents[0] access below, which would be out of range for a file
      // without a parent.
      ASSERT_EQ(entry.parents.size(), 1u);
      const auto parent = std::find_if(day.begin(), day.end(), [&](const auto& f) { return f.id == entry.parents[0]; });
      ASSERT_NE(parent, day.end());
      EXPECT_EQ(parent->name, "2024-03-05");
    }
    const auto exported = rig.folder.path() / text;
    EXPECT_EQ(std::filesystem::exists(exported), test.textWritten);
    if (test.textWritten && !test.signedIn) {
      EXPECT_TRUE(log.contains("[Mediator] ASCII auto-upload is disabled. Skipping upload for " + exported.string()));
    }
    EXPECT_EQ(rig.login->logins, 0);  // the browser consent is never opened
  }
}

TEST(DriveUploadCubitTest, AFailedUploadIsAnOutcomeAndTheTextStepsGoOn) {
  AutoUploadRig rig({true, true, true}, true);
  const auto file = rig.recording();
  // Only the next upload request fails. The measurement's upload uses that failure up, so the
  // text's upload right after it succeeds and is the only file on the fake.
  rig.google.failNext("/upload", 500);
  testing::runTask(rig.uploads->uploadTesmar(file));
  EXPECT_EQ(rig.steps, (std::vector<Step>{Step::uploadFailed, Step::asciiCreated, Step::asciiUploaded}));
  ASSERT_EQ(rig.driveFiles().size(), 1u);
  EXPECT_TRUE(rig.driveFiles().contains("2024-03-05_10-11-12-123.txt"));

  // The text's upload failing is shown too.
  rig.google.failNext("/upload", 500);
  // With the measurement's upload off, the prepared failure hits the text's upload instead. Steps
  // of the first run are still in the vector, so only the last one is checked. It is uploadFailed,
  // as asciiFailed stands for a failed export.
  rig.uploads->setSwitches({false, true, true});
  testing::runTask(rig.uploads->uploadTesmar(file));
  EXPECT_EQ(rig.steps.back(), Step::uploadFailed);
}

TEST(DriveUploadCubitTest, AFailedOrThrowingTextExportIsShownAndNothingMoreIsUploaded) {
  // With 3, each of the three attempts answers false; with -1, each one throws. Both are retried
  // alike and end in a single asciiFailed.
  for (const int failing : {3, -1}) {
    SCOPED_TRACE(failing);
    AutoUploadRig rig({false, true, true}, true);
    rig.failingAttempts = failing;
    const auto file = rig.recording();
    // The virtual clock does not move by itself, so the retry waits need this helper to pass.
    runFiringTimers(rig.uploads->uploadTesmar(file), rig.clock);
    EXPECT_EQ(rig.tesmarAttempts, 3);
    EXPECT_EQ(rig.steps, std::vector<Step>{Step::asciiFailed});
    EXPECT_TRUE(rig.google.uploads().empty());
  }
}

TEST(DriveUploadCubitTest, TheTesmarTextIsRetriedAfter250And500Milliseconds) {
  // Signed out and with the text's upload off, the run consists of the export and its retries
  // alone.
  AutoUploadRig rig({false, true, false}, false);
  rig.failingAttempts = 2;
  const auto file = rig.recording();
  testing::LogCapture log(zelvoLog());
  auto task = rig.uploads->uploadTesmar(file);
  // Both conditions are needed: the attempt is counted before its retry timer is set, and a clock
  // moved in between would not count towards that wait.
  ASSERT_TRUE(testing::pumpUntil([&] { return rig.tesmarAttempts == 1 && rig.clock.pendingTimers() == 1; }));
  EXPECT_TRUE(log.contains("[Mediator] ASCII retry attempt #1"));
  // One millisecond short of the first wait nothing may happen; the next step completes the 250
  // ms. The second wait is split the same way, 499 + 1, and ends 750 ms after the start.
  rig.clock.advance(249ms);
  EXPECT_EQ(rig.tesmarAttempts, 1);
  rig.clock.advance(1ms);
  ASSERT_TRUE(testing::pumpUntil([&] { return rig.tesmarAttempts == 2 && rig.clock.pendingTimers() == 1; }));
  EXPECT_TRUE(log.contains("[Mediator] ASCII retry attempt #2"));
  rig.clock.advance(499ms);
  EXPECT_EQ(rig.tesmarAttempts, 2);
  rig.clock.advance(1ms);
  testing::runTask(std::move(task));
  EXPECT_EQ(rig.tesmarAttempts, 3);
  EXPECT_EQ(rig.steps, std::vector<Step>{Step::asciiCreated});
  // Three attempts have only two waits between them, so a third retry is never announced.
  EXPECT_FALSE(log.contains("retry attempt #3"));
}

TEST(DriveUploadCubitTest, ForceFilesOfOneDownloadOverlapAndAnUnreadableOneIsSkippedSilently) {
  AutoUploadRig rig({true, false, false}, true);
  const auto first = rig.folder.path() / "2024-03-05_10-00-00-000.load";
  const auto second = rig.folder.path() / "2024-03-05_11-00-00-000.load";
  writeFixture(first, {{"L", Chirality::left, 10, 20, 10}});
  writeFixture(second, {{"R", Chirality::right, 10, 20, 10}});
  const auto broken = rig.folder.path() / "2024-03-05_12-00-00-000.load";
  writeText(broken, "not a force file");
  testing::LogCapture log(zelvoLog());

  std::vector<QCoro::Task<>> handlings;
  // A QCoro task starts running when it is called, so all three handlings are under way before the
  // first one is awaited below.
  for (const auto& file : {first, second, broken}) handlings.push_back(rig.uploads->uploadLoad(file));
  for (auto& handling : handlings) testing::runTask(std::move(handling));

  const auto files = rig.driveFiles();
  EXPECT_TRUE(files.contains(first.filename().string()));
  EXPECT_TRUE(files.contains(second.filename().string()));
  // The broken file leaves no trace on Drive and no failure state, only the log line checked at
  // the end.
  EXPECT_EQ(files.size(), 2u);
  // The second success equals the state already held.
  EXPECT_EQ(rig.steps, std::vector<Step>{Step::uploaded});
  EXPECT_TRUE(log.contains("[Mediator] Skipping .load upload for " + broken.string() + ". Could not read metadata."));
}

}  // namespace
}  // namespace quantorium
