// Auto recovery over real .load files damaged the way the reader meets them: which files are
// offered, the repair and where the repaired and the damaged contents end up (never over another
// file), a repair that fails, the dialog as a user answers it, and the gate in front of the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "archive_browser/auto_recovery.h"
#include "archive_fixtures.h"
#include "force_files/ombrilex_io_magician.h"
#include "load_file_fixture.h"
#include "pdo_fixture.h"
#include "widgets/snack_bar.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using testing::LoadFixtureDevice;

// Frame count and chunk length come last: 250 frames in chunks of 100 end in a short chunk of 50,
// while 140 in chunks of 70 divide evenly.
const std::vector<LoadFixtureDevice> kDevices = {{"left", Chirality::left, 10, 250, 100},
                                             {"right", Chirality::right, 10, 140, 70}};

// The first three start from a readable fixture; notAMeasurement is plain text with nothing to
// repair. The numeric values name the files in the offer test, case0.load to case3.load.
enum class Damage { none, chunkIndexGap, chunkClaimsMoreFrames, notAMeasurement };

// Device "left" has chunks 0-99, 100-199, 200-249, "right" 0-69, 70-139; the patched index values
// are unique in the file. The check reads only the first frames, so the desync is in a first chunk.
void writeMeasurement(const fs::path& file, Damage damage) {
  // Streams do not create folders, and the dated archive folder does not exist at first.
  fs::create_directories(file.parent_path());
  if (damage == Damage::notAMeasurement) {
    std::ofstream(file) << "not a measurement at all";
    return;
  }
  testing::writeFixture(file, kDevices);
  if (damage == Damage::chunkIndexGap) testing::patchInt64(file, 200, 201);
  // 69 ends the first chunk of "right". With 71 it claims frames 0 to 71, which is 72 of them,
  // though 70 are stored.
  if (damage == Damage::chunkClaimsMoreFrames) testing::patchInt64(file, 69, 71);
}

class AutoRecoveryTest : public ::testing::Test {
 protected:
  // Runs one repair to its end on a new cubit and returns the final state. The first published
  // state has to show the repair as running, so the listener must be attached before recover() is
  // called.
  AutoRecoveryState recover(const fs::path& file) {
    auto cubit = AutoRecoveryCubit::create(file, io, storage);
    std::vector<AutoRecoveryState> states;
    auto subscription = cubit->stream().listen([&](const AutoRecoveryState& s) { states.push_back(s); });
    testing::runTask(cubit->recover());
    EXPECT_FALSE(states.empty());
    // The check above does not end the function, and front() on an empty vector is undefined.
    if (!states.empty()) EXPECT_TRUE(states.front().isRecovering);
    // A finished cubit ignores a second press.
    testing::runTask(cubit->recover());
    // Taken after the second call, so a repeat that changed the state would show in what the tests
    // compare.
    auto last = cubit->state();
    cubit->close();
    return last;
  }

  // Reads the file back and compares the whole range of both devices, so a repair that loses a
  // chunk fails here. A failed ASSERT leaves this helper but not the test that called it.
  void expectWholeMeasurement(const fs::path& file) {
    auto read = testing::runTask(OmbrilexIoMagician::create()->readMeasurementFromFile(file));
    ASSERT_TRUE(read.isSuccess()) << file;
    EXPECT_EQ(testing::heelsOf(read.value(), "left"), testing::expectedHeels(0, 250));
    EXPECT_EQ(testing::heelsOf(read.value(), "right"), testing::expectedHeels(0, 140));
  }
  // Comes first because storage and archived are derived from it, and the folder must outlive
  // them.
  testing::TempDir root;
  FileStorageRepository storage = testing::testStorage(root.path());
  std::shared_ptr<OmbrilexIOrepository> io = std::make_shared<OmbrilexIOrepository>();
  fs::path archived = storage.loadDirPath() / "2023-11-14" / "2023-11-14_23-13-20-000.load";
};

TEST_F(AutoRecoveryTest, OnlyFilesARewriteOfTheChunksRepairsAreOffered) {
  const std::pair<Damage, bool> cases[] = {
      {Damage::none, false},
      {Damage::chunkIndexGap, true},
      {Damage::chunkClaimsMoreFrames, true},
      {Damage::notAMeasurement, false},
  };
  for (const auto& [damage, offered] : cases) {
    const auto file = root.path() / ("case" + std::to_string(static_cast<int>(damage)) + ".load");
    writeMeasurement(file, damage);
    EXPECT_EQ(testing::runTask(isMeasurementNecessaryToAutoRecover(file)), offered) << static_cast<int>(damage);
  }
  // A path without a file gives false instead of an error.
  EXPECT_FALSE(testing::runTask(isMeasurementNecessaryToAutoRecover(root.path() / "missing.load")));
}

TEST_F(AutoRecoveryTest, ARepairedArchiveFileTakesItsPlaceAndTheDamagedContentsStayInTheTemporaryFolder) {
  // The order matters: the names expected below give the first damage "_corrupted" and the second
  // "_corrupted_2". The second round writes its damage over the file the first one repaired.
  for (const auto damage : {Damage::chunkIndexGap, Damage::chunkClaimsMoreFrames}) {
    writeMeasurement(archived, damage);
    // Read before the repair, which puts other contents under this path.
    const auto damagedBytes = testing::readAllBytes(archived);
    const auto state = recover(archived);
    ASSERT_TRUE(state.isDone) << toString(state);
    EXPECT_FALSE(state.isRecovering);
    EXPECT_EQ(state.file, archived);
    expectWholeMeasurement(archived);
    // The second repair keeps the first one's copy and writes its own beside it.
    const auto corrupted = storage.tempDirPath() / (damage == Damage::chunkIndexGap
                                                        ? "2023-11-14_23-13-20-000_corrupted.load"
                                                        : "2023-11-14_23-13-20-000_corrupted_2.load");
    ASSERT_TRUE(fs::exists(corrupted)) << corrupted;
    EXPECT_EQ(testing::readAllBytes(corrupted), damagedBytes);
  }
  // Only the two copies are left in the temporary folder: no repaired temporary, no half copy.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(storage.tempDirPath())) left.push_back(entry.path().filename());
  // directory_iterator has no fixed order. After sorting, "_corrupted.load" precedes
  // "_corrupted_2.load" because "." sorts below "_".
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"2023-11-14_23-13-20-000_corrupted.load",
                                            "2023-11-14_23-13-20-000_corrupted_2.load"}));
}

TEST_F(AutoRecoveryTest, AFileFromOutsideTheArchiveGoesToItsDatedArchivePathBesideAFileThatIsThere) {
  // Has the same file name as archived, so the dated place worked out for it is the one already
  // taken.
  const auto outside = root.path() / "usb" / "2023-11-14_23-13-20-000.load";
  writeMeasurement(outside, Damage::chunkIndexGap);
  fs::create_directories(archived.parent_path());
  // The contents need not be a measurement: what counts is that the name is in use and the text is
  // unchanged afterwards.
  std::ofstream(archived) << "another measurement";
  const auto state = recover(outside);
  ASSERT_TRUE(state.isDone) << toString(state);
  // The day folder follows from the file name, here 2023-11-14, and "_2" is added because the
  // plain name is taken.
  EXPECT_EQ(state.file, archived.parent_path() / "2023-11-14_23-13-20-000_2.load");
  expectWholeMeasurement(state.file);
  EXPECT_EQ(testing::readAllText(archived), "another measurement");
  EXPECT_FALSE(fs::exists(outside)) << "its contents are in the corrupted copy";
  EXPECT_TRUE(fs::exists(storage.tempDirPath() / "2023-11-14_23-13-20-000_corrupted.load"));
}

TEST_F(AutoRecoveryTest, ARepairThatFailsLeavesTheFileAsItWasAndSaysWhy) {
  writeMeasurement(archived, Damage::notAMeasurement);
  const auto state = recover(archived);
  EXPECT_FALSE(state.isDone);
  EXPECT_FALSE(state.isRecovering);
  EXPECT_EQ(state.failure, AutoRecoveryFailure::notRepairable);
  EXPECT_EQ(testing::readAllText(archived), "not a measurement at all");
  // Either outcome is accepted: the folder was never made, or nothing was left in it.
  EXPECT_TRUE(!fs::exists(storage.tempDirPath()) || fs::is_empty(storage.tempDirPath()));

  // The temporary folder cannot be made: nothing is repaired and nothing moves.
  testing::TempDir other;
  auto blocked = testing::testStorage(other.path());
  fs::create_directories(blocked.tempDirPath().parent_path());
  // An ordinary file holds the folder's path, so creating the folder fails. Its parent is made
  // first, or this stream could not open.
  std::ofstream(blocked.tempDirPath()) << "a file where the folder belongs";
  const auto file = blocked.loadDirPath() / "2023-11-14" / "2023-11-14_23-13-20-000.load";
  writeMeasurement(file, Damage::chunkIndexGap);
  const auto bytes = testing::readAllBytes(file);
  // recover() works on the fixture's storage, so the cubit for the blocked one is run by hand.
  auto cubit = AutoRecoveryCubit::create(file, io, blocked);
  testing::runTask(cubit->recover());
  // The damage itself is repairable, so the reason must be the placing and not notRepairable.
  EXPECT_EQ(cubit->state().failure, AutoRecoveryFailure::notPutInPlace);
  EXPECT_FALSE(cubit->state().failureDetail.empty());
  EXPECT_EQ(testing::readAllBytes(file), bytes);
  cubit->close();
}

using AutoRecoveryDialogTest = AutoRecoveryTest;

TEST_F(AutoRecoveryDialogTest, YesRepairsAndOkGivesTheRepairedFileWhileNoLeavesTheFileUntouched) {
  writeMeasurement(archived, Damage::chunkIndexGap);
  const auto damagedBytes = testing::readAllBytes(archived);
  {
    // The block ends this dialog before the second one opens on the same file, which is still
    // damaged because No changes nothing.
    AutoRecoveryFileDialog dialog(archived, io, storage);
    dialog.show();
    EXPECT_EQ(dialog.findChild<QLabel*>("auto-recovery-title")->text(), "Auto recovery");
    EXPECT_EQ(dialog.findChild<QLabel*>("auto-recovery-content")->text(),
              "The measurement file is corrupted. Do you want to recover it?");
    QTest::mouseClick(testing::buttonNamed(&dialog, "auto-recovery-no"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.repairedFile());
    EXPECT_EQ(testing::readAllBytes(archived), damagedBytes);
  }
  AutoRecoveryFileDialog dialog(archived, io, storage);
  dialog.show();
  QTest::mouseClick(testing::buttonNamed(&dialog, "auto-recovery-yes"), Qt::LeftButton);
  // Checked before the wait below, while the repair is still running: both answers are locked, so
  // it cannot be started twice.
  EXPECT_TRUE(dialog.findChild<QProgressBar*>("auto-recovery-progress")->isVisible());
  EXPECT_FALSE(testing::buttonNamed(&dialog, "auto-recovery-yes")->isEnabled());
  EXPECT_FALSE(testing::buttonNamed(&dialog, "auto-recovery-no")->isEnabled());
  ASSERT_TRUE(testing::waitUntil([&] { return dialog.cubit().state().isDone; }));
  EXPECT_EQ(dialog.findChild<QLabel*>("auto-recovery-title")->text(), "Auto recovery done");
  EXPECT_EQ(dialog.findChild<QLabel*>("auto-recovery-content")->text(), "The measurement file has been recovered.");
  testing::saveScreenshot(&dialog, "auto_recovery_done");
  QTest::mouseClick(testing::buttonNamed(&dialog, "auto-recovery-ok"), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // An archived file is repaired in place, so the path is the one that was damaged.
  EXPECT_EQ(dialog.repairedFile(), archived);
}

TEST_F(AutoRecoveryDialogTest, AFailedRepairIsShownInTheCataloguesWordsAndClosesWithoutAFile) {
  writeMeasurement(archived, Damage::notAMeasurement);
  AutoRecoveryFileDialog dialog(archived, io, storage);
  dialog.show();
  QTest::mouseClick(testing::buttonNamed(&dialog, "auto-recovery-yes"), Qt::LeftButton);
  // Waits for failure, since isDone stays false when a repair fails.
  ASSERT_TRUE(testing::waitUntil([&] { return dialog.cubit().state().failure.has_value(); }));
  EXPECT_EQ(dialog.findChild<QLabel*>("auto-recovery-content")->text(),
            "The measurement file could not be recovered. The measurement file is corrupted and cannot be shown.");
  EXPECT_FALSE(testing::buttonNamed(&dialog, "auto-recovery-yes")->isVisible());
  testing::saveScreenshot(&dialog, "auto_recovery_failed");
  QTest::mouseClick(testing::buttonNamed(&dialog, "auto-recovery-ok"), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.repairedFile());
}

// The gate with a page builder that records which files it was given: the file it reads, and the
// user's file it names.
struct GateRun {
  std::vector<fs::path> built;
  std::vector<fs::path> named;
  // Files handed over for the repair question; empty means that nobody was asked.
  std::vector<fs::path> asked;
  int backs = 0;
};

// Builds a gate whose question gets the given answer at once, without a repair. Its callbacks
// write to run through a reference, so run must outlive the gate. The caller has to see to the
// deletion of the returned widget.
CheckNeedsAutoRecovery* gateFor(const fs::path& file, GateRun& run, std::optional<fs::path> answer) {
  auto builder = [&run](const fs::path& named, const fs::path& shown, std::function<void()>) -> QWidget* {
    run.built.push_back(shown);
    run.named.push_back(named);
    auto* page = new QLabel(QString::fromStdString(shown.filename().string()));
    page->setObjectName("force-page");
    return page;
  };
  AutoRecoveryHandOff handOff = [&run, answer](QWidget*, fs::path asked) -> QCoro::Task<std::optional<fs::path>> {
    run.asked.push_back(asked);
    // The inner lambda is a coroutine without captures. Its parameter is copied into the coroutine
    // frame, while a capture would die with the temporary lambda at the end of this statement.
    return [](std::optional<fs::path> answer) -> QCoro::Task<std::optional<fs::path>> { co_return answer; }(answer);
  };
  return new CheckNeedsAutoRecovery(file, builder, handOff, [&run] { ++run.backs; });
}

TEST_F(AutoRecoveryDialogTest, TheGateShowsAHealthyFileAtOnceAndADamagedOneOnlyAfterTheAnswer) {
  const auto healthy = root.path() / "healthy.load";
  writeMeasurement(healthy, Damage::none);
  writeMeasurement(archived, Damage::chunkIndexGap);
  // Never written: the gate hands the answered path to the builder, which just names a label after
  // it.
  const auto repaired = root.path() / "repaired.load";
  struct Case {
    const char* what;
    fs::path file;
    std::optional<fs::path> answer;
    std::vector<fs::path> built, asked;
    int backs;
  };
  // "healthy" reaches the page without a question, "repaired" shows the answered path instead of
  // the damaged one, and "declined" builds nothing and goes back once.
  const Case cases[] = {
      {"healthy", healthy, std::nullopt, {healthy}, {}, 0},
      {"repaired", archived, repaired, {repaired}, {archived}, 0},
      {"declined", archived, std::nullopt, {}, {archived}, 1},
  };
  for (const auto& c : cases) {
    GateRun run;
    std::unique_ptr<CheckNeedsAutoRecovery> gate(gateFor(c.file, run, c.answer));
    gate->resize(400, 300);
    gate->show();
    EXPECT_TRUE(gate->findChild<QProgressBar*>("auto-recovery-spinner")->isVisible()) << c.what;
    ASSERT_TRUE(testing::waitUntil([&] { return !run.built.empty() || run.backs > 0; })) << c.what;
    // Lets pending events run, so a second build or a second way back would be counted too.
    testing::drainEvents();
    EXPECT_EQ(run.built, c.built) << c.what;
    EXPECT_EQ(run.asked, c.asked) << c.what;
    EXPECT_EQ(run.backs, c.backs) << c.what;
    EXPECT_EQ(gate->page() != nullptr, !c.built.empty()) << c.what;
    if (gate->page()) {
      EXPECT_TRUE(gate->page()->isVisible()) << c.what;
      EXPECT_FALSE(gate->findChild<QProgressBar*>("auto-recovery-spinner")->isVisible()) << c.what;
    }
  }
}

class GateMessages final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

TEST_F(AutoRecoveryDialogTest, APdoFileIsShownThroughItsConversionAndNeverOfferedForRepair) {
  using namespace testing::pdo_fixture;
  // The conversion writes an encrypted .load: the test's own key, whatever ran before it.
  testing::installTestDrevixKey();
  const auto good = root.path() / "2023-12-24_13-05-09-000.pdo";
  const auto bytes = twoDevices().bytes();
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const auto damaged = root.path() / "damaged.pdo";
  // Cuts the file after 600 bytes. The fixture has to be longer than that, or the write would read
  // past its buffer.
  std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 600);
  for (const bool readable : {true, false}) {
    const auto file = readable ? good : damaged;
    GateRun run;
    QWidget host;
    GateMessages messages;
    SnackBarMessenger::provide(&host, &messages);
    auto* gate = gateFor(file, run, std::nullopt);
    // The host owns the gate from here, so the unreadable round can leave without deleting it.
    gate->setParent(&host);
    host.resize(400, 300);
    host.show();
    ASSERT_TRUE(testing::waitUntil([&] { return !run.built.empty() || run.backs > 0; })) << file;
    testing::drainEvents();
    EXPECT_TRUE(run.asked.empty()) << "the user's .pdo is never offered for repair";
    if (!readable) {
      EXPECT_TRUE(run.built.empty());
      EXPECT_EQ(run.backs, 1);
      EXPECT_EQ(messages.shown, QStringList{"The measurement file cannot be opened."});
      continue;
    }
    ASSERT_EQ(run.built.size(), 1u);
    const auto shown = run.built[0];
    EXPECT_EQ(run.named, std::vector<fs::path>{file}) << "the page names the user's file";
    EXPECT_EQ(gate->fileToShow(), file);
    EXPECT_EQ(gate->fileToRead(), shown);
    EXPECT_EQ(shown.extension(), ".load");
    // rfind limited to position 0 and returning 0 tests for the prefix: the conversion sits in a
    // folder named for it.
    EXPECT_EQ(shown.parent_path().filename().string().rfind(kPdoFolderPrefix, 0), 0u) << shown;
    const auto read = testing::runTask(OmbrilexIoMagician::create()->readMeasurementFromFile(shown));
    ASSERT_TRUE(read.isSuccess());
    std::vector<std::size_t> frames;
    for (const auto& [device, list] : read.value().data()) frames.push_back(list.size());
    // One count per device, in the order data() yields them: 5 frames, then 3.
    EXPECT_EQ(frames, (std::vector<std::size_t>{5, 3}));
    EXPECT_EQ(run.backs, 0);
    EXPECT_TRUE(messages.shown.isEmpty());
    // Deleting the gate also detaches it from the host, so it is not deleted twice. The
    // conversion's folder goes afterwards, not necessarily at once, hence the wait.
    delete gate;
    EXPECT_TRUE(testing::waitUntil([&] { return !fs::exists(shown.parent_path()); }))
        << "the conversion goes with its page";
  }
}

}  // namespace
}  // namespace quantorium
