/*
 * Runs the exports on small recordings written to temporary folders and checks the files, the
 * refusals and the dialogs that result. The first suite calls the conversions directly through
 * runTask, then goes through the preview's menu; the second covers the device selection and what
 * the menu passes along. Menu tests trigger an action by its object name, answer the dialogs that
 * open and pump the event loop until the result box appears, because the conversion finishes in a
 * later turn of the loop. Steps, settings and registration are replaced by lambdas that record
 * what they were given.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QRadioButton>

#include "foundation/detached_task.h"
#include "legacy_export/entry/export_device_selection.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

#include "core/file_kinds.h"
#include "legacy_export/entry/ascii_export.h"
#include "legacy_export/entry/legacy_export_entry_points.h"
#include "legacy_export/entry/legacy_export_shell_pages.h"
#include "legacy_export/entry/legacy_pressure_dialog.h"
#include "legacy_export_fixtures.h"
#include "load_file_fixture.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

using testing::TempDir;

// A .tesmar file of one device whose every cell reads `peak` kPa, frames numbered from 100.
std::filesystem::path recorded(const TempDir& dir, const std::string& name, std::vector<testing::RecordedDevice> devices) {
  // Written through the real file writer, so the tests read back what a recording looks like on
  // disk. The expectation doesn't stop the test; a failed write shows up here first and then in
  // the export that reads the file.
  const auto path = dir / name;
  auto written = testing::runTask(testing::writeRecordedMeasurement(path, std::move(devices)));
  EXPECT_TRUE(written.isSuccess());
  return path;
}

// A device of 2 x 2 cells with the three frames 100, 101 and 102. Starting at 100 makes a mix-up
// of frame number and frame index visible. The resolution decides the divider: 2.5 gives 4, and 0
// gives none.
testing::RecordedDevice deviceReading(const std::string& id, double resolution, std::int16_t peak, std::string side = "") {
  return {testing::legacyDevice(id, 2, 2, side, resolution), 3, [peak](std::int64_t, int) { return peak; }, 100};
}

TEST(LegacyEntryPointsTest, APeakBeyondTheRangeIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  struct Case {
    const char* name;
    double resolution;
    std::int16_t peak;
    LegacyExportOptions options;
    std::optional<LegacyPressureRange> refusal;
  };
  // The refusal holds the device, the peak and the divider that was tried. In the last case the
  // divider is 0, which clipping can't mend because a scale needs a divider of at least 1. Divider
  // 2 doubles the range of divider 4 to 1250 kPa and so holds 700.
  const std::vector<Case> cases = {
      {"600 kPa fits the 625 kPa range of divider 4", 2.5, 600, {}, std::nullopt},
      {"700 kPa does not", 2.5, 700, {}, LegacyPressureRange{"M1", 700, 4}},
      {"clipping lets 700 kPa pass", 2.5, 700, {std::nullopt, true}, std::nullopt},
      {"a given divider replaces the resolution's", 2.5, 700, {2, false}, std::nullopt},
      {"no resolution has no divider, even with clipping", 0, 300, {std::nullopt, true}, LegacyPressureRange{"M1", 300, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case, so that the list of names below shows what this one attempt left behind.
    TempDir folder;
    const auto source = recorded(folder, "run.tesmar", {deviceReading("M1", c.resolution, c.peak)});
    auto done = testing::runTask(exportLegacyMat(source, folder / "run.mat", c.options, {}));
    if (!c.refusal) {
      ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
      EXPECT_EQ(done.value(), std::vector<std::filesystem::path>{folder / "run.mat"});
      // The written cases end here; what follows applies to the refused ones.
      continue;
    }
    ASSERT_TRUE(done.isFailure());
    EXPECT_EQ(done.failure()->kind, LegacyExportFailureKind::pressureRange);
    EXPECT_EQ(done.failure()->pressureRange, c.refusal);
    // The source is the only name left, so the refusal came before a target or a partial file was
    // created.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"run.tesmar"});
  }
  // The refusal's recommendation: the largest divider under which the peak fits.
  EXPECT_EQ((LegacyPressureRange{"M1", 300, 0}).recommendedResolutionKPa(), 1.25);
  // The range shrinks as the divider grows: 2500 / 4 is 625 kPa.
  EXPECT_EQ((LegacyPressureRange{"M1", 700, 4}).rangeKPa(), 625);
  // Nothing can be recommended at either end. A peak of 0 sets no limit to the divider, and 2600
  // kPa is above the 2500 kPa that even divider 1 can hold.
  EXPECT_EQ((LegacyPressureRange{"M1", 0, 4}).recommendedResolutionKPa(), std::nullopt);
  EXPECT_EQ((LegacyPressureRange{"M1", 2600, 4}).recommendedResolutionKPa(), std::nullopt);
}

// Uses two insoles whose resolutions differ, so that a divider taken per device would show. One
// request is reused for the whole test; its target changes before each new export so that the
// files can be told apart.
TEST(LegacyEntryPointsTest, TheSolExportSharesOneDividerAndTakesTheStepsFromTheirSource) {
  TempDir dir;
  const auto source = recorded(dir, "walk.tesmar", {deviceReading("L-1", 2.5, 100, "left"), deviceReading("R-1", 1.0, 900, "right")});
  // The left side is the reference, and the trailing braces leave the step detection at its
  // defaults.
  SolExportRequest request{source, dir / "walk.sol", 1, "L-1", "R-1", false, Chirality::left, {}};
  // The left reference gives divider 4 for both: the right insole's 900 kPa is refused.
  auto refused = testing::runTask(exportLegacySol(request, {}, {}));
  ASSERT_TRUE(refused.isFailure());
  // The refusal names the right insole but carries the left one's divider: its own resolution of
  // 1.0 would have given 10.
  EXPECT_EQ(refused.failure()->pressureRange, (LegacyPressureRange{"R-1", 900, 4}));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"walk.tesmar"});

  // Steps only, with the step frames by number from the source the gait analysis fills.
  request.target = dir / "walk.col";
  request.stepsOnly = true;
  LegacyExportDependencies dependencies;
  std::optional<StepDetectionSettings> asked;
  // Stands in for the gait analysis. It records the settings it was asked with and answers that
  // the left insole has a step in frame 101 and the right one has none.
  dependencies.stepFrames = [&asked](std::filesystem::path, StepDetectionSettings settings) -> QCoro::Task<Result<std::string, StepFrames>> {
    asked = settings;
    co_return Success(StepFrames{{"L-1", {101}}, {"R-1", {}}});
  };
  // Clipping is allowed here, since the right insole's 900 kPa would otherwise be refused again
  // before the steps matter.
  auto done = testing::runTask(exportLegacySol(request, {std::nullopt, true}, dependencies));
  ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
  EXPECT_TRUE(done.value());
  ASSERT_TRUE(asked);
  // The default threshold reaches the step source unchanged.
  EXPECT_EQ(asked->lowerForceThreshold, 30);
  const auto bytes = testing::fileBytes(dir / "walk.col");
  // Frame index slots 0..2 and the one byte of each grid frame's cell of label 1 (left): only
  // frame 101 is inside a step; 100 kPa with divider 4 is 40.
  auto slot = [&bytes](std::size_t i) {
    // The slots start at byte 512 and hold four bytes each, lowest byte first. A slot's value is
    // the position in the file where its grid frame begins.
    return bytes[512 + 4 * i] | (bytes[513 + 4 * i] << 8) | (bytes[514 + 4 * i] << 16) | (bytes[515 + 4 * i] << 24);
  };
  std::vector<int> bounds;
  // Follows each slot to its frame and takes the first byte there, which bounds the columns the
  // frame holds.
  for (std::size_t i = 0; i < 3; ++i) bounds.push_back(bytes[static_cast<std::size_t>(slot(i))]);
  // Frames outside the steps hold nothing (bounds 1); frame 101 reaches column 13 (labels 1..4).
  EXPECT_EQ(bounds, (std::vector<int>{1, 14, 1}));

  // A failing step source is logged and the export keeps every frame.
  dependencies.stepFrames = [](std::filesystem::path, StepDetectionSettings) -> QCoro::Task<Result<std::string, StepFrames>> {
    co_return Failure(std::string("no steps"));
  };
  request.target = dir / "all.col";
  // Still a success: a step source that fails costs the filtering, not the export.
  ASSERT_TRUE(testing::runTask(exportLegacySol(request, {std::nullopt, true}, dependencies)).isSuccess());
  const auto all = testing::fileBytes(dir / "all.col");
  // With the frames outside the steps filled as well, the file must be larger than the filtered
  // one. A source whose failure was taken as "no steps" would give a smaller file.
  EXPECT_GT(all.size(), bytes.size());

  // Ids that match no device: nothing written.
  request.leftDeviceId = "nope";
  // An empty id stands for a side without a device, as the menu passes it.
  request.rightDeviceId = "";
  request.target = dir / "none.sol";
  auto none = testing::runTask(exportLegacySol(request, {}, {}));
  // No match is a success with the value false, not a failure. The caller needs that difference to
  // choose its message.
  ASSERT_TRUE(none.isSuccess());
  EXPECT_FALSE(none.value());
  EXPECT_FALSE(std::filesystem::exists(dir / "none.sol"));
}

// Covers the export behind the page's text button, which picks the layout from the devices in the
// file. The missing converter (null) doesn't matter here because it serves the force files.
TEST(LegacyEntryPointsTest, TheAsciiExportHandsOutAnExistingTextAndNeverOverwritesIt) {
  TempDir dir;
  // A resolution of 0 would stop a binary export, as it yields no divider. The text holds the
  // readings themselves and needs none. The name has two dots to show which part is dropped.
  const auto source = recorded(dir, "run.v2.tesmar", {deviceReading("L-1", 0, 12, "left")});
  // No text yet: the in-shoe text, named without the base name's last dotted part.
  auto made = testing::runTask(exportMeasurementAsAsciiFile(nullptr, source));
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, dir / "run.asc");
  // The reading of 12 appears with three decimals, so the text comes from the recording and isn't
  // just an empty file.
  EXPECT_NE(testing::fileText(dir / "run.asc").find(" 12.000"), std::string::npos);
  // An existing one is returned as it is, even with a .txt beside it.
  testing::writeFileBytes(dir / "run.asc", "kept");
  // The second file has other contents, so returning the wrong one would be noticed.
  testing::writeFileBytes(dir / "run.txt", "other");
  EXPECT_EQ(testing::runTask(exportMeasurementAsAsciiFile(nullptr, source)), dir / "run.asc");
  EXPECT_EQ(testing::fileText(dir / "run.asc"), "kept");
  // Capitals are a pressure file too; other extensions give none.
  std::filesystem::copy_file(source, dir / "CAPS.TESMAR");
  // The extension is compared without regard to case, while the base name keeps its capitals in
  // the target.
  EXPECT_EQ(testing::runTask(exportMeasurementAsAsciiFile(nullptr, dir / "CAPS.TESMAR")), dir / "CAPS.asc");
  EXPECT_EQ(testing::runTask(exportMeasurementAsAsciiFile(nullptr, dir / "notes.pdf")), std::nullopt);
  // An unreadable pressure file gives none and leaves no text.
  testing::writeFileBytes(dir / "broken.tesmar", "broken");
  EXPECT_EQ(testing::runTask(exportMeasurementAsAsciiFile(nullptr, dir / "broken.tesmar")), std::nullopt);
  // Both layouts are checked, because the layout depends on devices that couldn't be read.
  EXPECT_FALSE(std::filesystem::exists(dir / "broken.asc"));
  EXPECT_FALSE(std::filesystem::exists(dir / "broken.txt"));
}

// Two devices with different frame rates and lengths share one table here. Its step comes from the
// faster device and its end from the longer one.
TEST(LegacyEntryPointsTest, TheAsciiExportOfADeviceWithoutASideBesideAMatHoldsBothOnOneTimeLine) {
  TempDir dir;
  using namespace std::chrono_literals;
  // 100 Hz without a side, 6.35 s, beside a left mat at 33.3 Hz, 6.36 s.
  const auto source = recorded(
      dir, "run.tesmar",
      {{testing::legacyDevice("EMU", 2, 2, ""), 635, [](std::int64_t, int) -> std::int16_t { return 7; }, 0, std::nullopt, 10ms},
       {testing::legacyDevice("MAT", 2, 2, "left"), 212, [](std::int64_t, int) -> std::int16_t { return 9; }, 0, std::nullopt, 30ms}});
  const auto made = testing::runTask(exportMeasurementAsAsciiFile(nullptr, source));
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, dir / "run.txt");
  EXPECT_FALSE(std::filesystem::exists(dir / "run.asc"));
  const auto text = testing::fileText(*made);
  EXPECT_NE(text.find("sensor type:  EMU-GRID-EMU-, MAT-GRID-MAT-left\r\n"), std::string::npos) << text.substr(0, 300);
  // 212 frames of 30 ms last 6.36 s, longer than the 635 frames of 10 ms with their 6.35 s. The
  // step of 10 ms and the 100 Hz belong to the other device.
  EXPECT_NE(text.find("total time [secs]: 6.36000 time per frame [secs]: 0.01000 scanning rate [Hz]: 100\r\n"), std::string::npos)
      << text.substr(0, 300);
  // A row per 10 ms: the emulator's frames, the mat's frame of the moment beside them.
  const auto table = text.find("\r\n", text.find("      Time\t")) + 2;
  // 6.36 s in steps of 10 ms make 636 rows. Counting starts behind the line with the column
  // titles, so the header lines don't add to it.
  EXPECT_EQ(std::count(text.begin() + static_cast<std::ptrdiff_t>(table), text.end(), '\n'), 636);
  // The last moment at which both devices have a frame: four cells of 7 beside the mat's 9, with a
  // time column for each device.
  EXPECT_NE(text.find("\r\n   6.35000\t  7.000\t  7.000\t  7.000\t  7.000\t   6.35000\t  9.000"), std::string::npos);
  // One row later the first device has ended. Its time and its four cells become five dashes,
  // which keeps the mat's columns in place.
  EXPECT_NE(text.find("\r\n         -\t      -\t      -\t      -\t      -\t   6.36000\t  9.000"), std::string::npos);
}

// Follows the converter's state through one conversion and then through lookups of files that
// exist under the new name, under the older name, or not at all.
TEST(LegacyEntryPointsTest, TheForceHolderConvertsOnceAndReportsTheFile) {
  TempDir dir;
  const auto input = dir / "jump.load";
  testing::writeFixture(input, {{"S1-0042", Chirality::left, 10, 20, 10, false}});
  auto holder = std::make_shared<OmbrilexAsciiConverterCubitImpl>();
  // The listeners are attached before the conversion starts, so the recorded list holds its whole
  // course.
  std::vector<OmbrilexAsciiConverterState::Kind> kinds;
  auto states = holder->stream().listen([&kinds](const OmbrilexAsciiConverterState& s) { kinds.push_back(s.kind); });
  std::vector<double> progress;
  auto percentages = holder->progress().listen([&progress](double p) { progress.push_back(p); });
  const auto target = OmbrilexAsciiKind::file(input, std::nullopt);
  EXPECT_EQ(testing::runTask(exportMeasurementAsAsciiFile(holder, input)), target);
  EXPECT_EQ(kinds, (std::vector{OmbrilexAsciiConverterState::Kind::inProgress, OmbrilexAsciiConverterState::Kind::fileExists}));
  // After the conversion the state names the written file, the same path the export handed back.
  EXPECT_EQ(holder->state().file, target);
  EXPECT_EQ(progress, (std::vector<double>{0, 0}));
  // The older name is found when the new one is missing.
  std::filesystem::rename(target, OmbrilexAsciiKind::legacyFile(input));
  // This looks for the file without converting: it moves the state to the file found. Renaming the
  // text leaves the older name as the sole match.
  holder->checkAsciiFileExists(input);
  EXPECT_EQ(holder->state().file, OmbrilexAsciiKind::legacyFile(input));
  std::filesystem::remove(OmbrilexAsciiKind::legacyFile(input));
  holder->checkAsciiFileExists(input);
  // With both names gone the holder returns to its initial state instead of keeping a path to a
  // file that no longer exists.
  EXPECT_EQ(holder->state().kind, OmbrilexAsciiConverterState::Kind::initial);
  // A file the front end cannot read fails.
  testing::writeFileBytes(dir / "bad.load", "bad");
  testing::runTask(holder->convertMeasurementFileToAsciiFile(dir / "bad.load"));
  // The failure is left in the state; the call itself completes without throwing.
  EXPECT_EQ(holder->state().kind, OmbrilexAsciiConverterState::Kind::failure);
  holder->close();
}

// Three requests share one holder. If conversions overlapped, their states would mix and a caller
// could be handed the other file's path.
TEST(LegacyEntryPointsTest, AForceConversionAskedForWhileOneRunsWaitsItsTurn) {
  TempDir dir;
  const auto first = dir / "first.load";
  const auto second = dir / "second.load";
  // The first recording is given ten times the value of the second in one field, so that the two
  // differ.
  testing::writeFixture(first, {{"S1-0042", Chirality::left, 10, 200, 10, false}});
  testing::writeFixture(second, {{"S1-0043", Chirality::right, 10, 20, 10, false}});
  auto holder = std::make_shared<OmbrilexAsciiConverterCubitImpl>();
  std::vector<OmbrilexAsciiConverterState> states;
  auto listening = holder->stream().listen([&states](const OmbrilexAsciiConverterState& s) { states.push_back(s); });
  // Two exports at once, as the archive's selection and a page of the same file would start them;
  // the same file twice is converted once and handed out to both.
  std::vector<std::optional<std::filesystem::path>> written(3);
  // The lambda is a coroutine that uses its captures by reference, so it is kept in a variable
  // that outlives the run.
  auto all = [&]() -> QCoro::Task<> {
    // A QCoro task starts when it is created, not when it is awaited. All three requests are
    // therefore made before the first wait, and the second and third find the holder occupied.
    auto a = exportMeasurementAsAsciiFile(holder, first);
    auto b = exportMeasurementAsAsciiFile(holder, second);
    auto c = exportMeasurementAsAsciiFile(holder, first);
    written[0] = co_await std::move(a);
    written[1] = co_await std::move(b);
    written[2] = co_await std::move(c);
  };
  testing::runTask(all());
  const auto firstText = OmbrilexAsciiKind::file(first, std::nullopt);
  const auto secondText = OmbrilexAsciiKind::file(second, std::nullopt);
  // Each caller receives the text of its own file, in the order of the calls; the third gets the
  // same path as the first.
  EXPECT_EQ(written, (std::vector<std::optional<std::filesystem::path>>{firstText, secondText, firstText}));
  using K = OmbrilexAsciiConverterState::Kind;
  // The states come in pairs, and a pair ends before the next begins. The repeated request goes
  // through its pair as well, which is how its caller learns the path.
  EXPECT_EQ(states, (std::vector<OmbrilexAsciiConverterState>{{K::inProgress, first}, {K::fileExists, firstText},
                                                              {K::inProgress, second}, {K::fileExists, secondText},
                                                              {K::inProgress, first}, {K::fileExists, firstText}}));
  // A conversion still waiting when the holder closes ends without starting.
  auto closing = [&]() -> QCoro::Task<> {
    auto a = holder->convertMeasurementFileToAsciiFile(dir / "third.load");
    auto b = holder->convertMeasurementFileToAsciiFile(dir / "fourth.load");
    // Closing happens between the start of the tasks and the wait for them, so the fourth file is
    // still in the queue at that moment.
    holder->close();
    // Both tasks must still end. A waiting task that was forgotten on closing would keep the test
    // here.
    co_await std::move(a);
    co_await std::move(b);
  };
  // The recordings are written after the lambda is defined but before it runs, so the fourth one
  // could have been converted. Its missing text shows that the conversion didn't start.
  testing::writeFixture(dir / "third.load", {{"S1-0044", Chirality::left, 10, 20, 10, false}});
  testing::writeFixture(dir / "fourth.load", {{"S1-0045", Chirality::left, 10, 20, 10, false}});
  testing::runTask(closing());
  EXPECT_FALSE(std::filesystem::exists(OmbrilexAsciiKind::file(dir / "fourth.load", std::nullopt)));
}

// Ties the wording of the archive's button to the extensions that are really written. A new kind
// of output without a change of the label makes this fail.
TEST(LegacyEntryPointsTest, TheArchiveSelectionsTextExportNamesEveryKindOfFileItWrites) {
  TempDir dir;
  const auto insoles = recorded(dir, "walk.tesmar", {deviceReading("L-1", 0, 12, "left")});
  const auto force = dir / "walk.load";
  testing::writeFixture(force, {{"S1-0042", Chirality::left, 10, 20, 10, false}});
  auto holder = std::make_shared<OmbrilexAsciiConverterCubitImpl>();
  const QString label = uiTexts(nullptr).exportSelectedToAscii();
  // One pressure file and one force file, which take different routes through the same export
  // function.
  for (const auto& file : {insoles, force}) {
    const auto written = testing::runTask(exportMeasurementAsAsciiFile(holder, file));
    ASSERT_TRUE(written) << file;
    // extension() includes the dot, so the label must name the extension in that form.
    EXPECT_TRUE(label.contains(QString::fromStdString(written->extension().string()))) << label.toStdString() << " " << *written;
  }
  holder->close();
}

// Covers the refusals another divider can't help with. They must arrive as their own kinds,
// because runLegacyExport asks the user about pressure ranges and passes other failures straight
// on.
TEST(LegacyEntryPointsTest, RefusalsTheFileCannotMendSayWhyAndWriteNothing) {
  TempDir dir;
  // Two 64 x 64 mats as insoles: no in-shoe grid holds them.
  auto mat = [](const std::string& id, const std::string& side) {
    // 64 x 64 are 4096 cells, while the larger in-shoe grid has 32 x 32 = 1024. The 20 kPa fit
    // divider 4 with ease, so the pressure isn't what gets refused.
    return testing::RecordedDevice{testing::legacyDevice(id, 64, 64, side, 2.5), 2, [](std::int64_t, int) -> std::int16_t { return 20; }};
  };
  const auto mats = recorded(dir, "mats.tesmar", {mat("SIM-L", "left"), mat("SIM-R", "right")});
  // The plain and the filtered export must refuse alike, the filtered one without the cost of
  // looking for steps.
  for (const bool stepsOnly : {false, true}) {
    const auto target = dir / (stepsOnly ? "mats.col" : "mats.sol");
    LegacyExportDependencies dependencies;
    bool stepsAsked = false;
    dependencies.stepFrames = [&stepsAsked](std::filesystem::path, StepDetectionSettings) -> QCoro::Task<Result<std::string, StepFrames>> {
      stepsAsked = true;
      co_return Success(StepFrames{});
    };
    auto done = testing::runTask(exportLegacySol({mats, target, 1, "SIM-L", "SIM-R", stepsOnly, Chirality::left, {}}, {}, dependencies));
    ASSERT_TRUE(done.isFailure()) << stepsOnly;
    EXPECT_EQ(done.failure()->kind, LegacyExportFailureKind::inShoeGrid);
    EXPECT_FALSE(stepsAsked) << "refused before the steps are looked for";
    // Compares the whole sentence, since the device, the cell and the grid size are put into the
    // text one by one and could be swapped.
    EXPECT_EQ(legacyExportFailureText(uiTexts(nullptr), *done.failure()),
              "The in-shoe file (.sol, .col) holds insoles in a grid of 16 × 16 or 32 × 32 sensors: the cell 462 of SIM-L "
              "(4096 cells) lies outside the 32 × 32 grid. No file was written. Export this measurement as .mat or as text "
              "instead.");
  }
  // From the preview's menu: the refusal is what the user reads, with no folder to open.
  {
    // The same refusal once more from the menu, to see that it gets through the coroutines to the
    // message box.
    QWidget window;
    auto* anchor = new QToolButton(&window);
    window.show();
    // With popUp false the menu is built but not shown; its actions can be triggered all the same.
    openMeasurementExportMenu(anchor, mats, {}, false);
    window.findChild<QMenu*>("legacyExportMenu")->findChild<QAction*>("legacyExport-sol")->trigger();
    auto* dialog = testing::openDialog(kSelectDevicesDialog);
    ASSERT_TRUE(dialog);
    // The sides in the file have already filled both boxes, so the dialog can be confirmed as it
    // opens.
    dialog->findChild<QPushButton*>("legacyExport-select-devices-ok")->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return window.findChild<QMessageBox*>("legacyExportResult") != nullptr; },
                                   std::chrono::seconds(20)));
    auto* result = window.findChild<QMessageBox*>("legacyExportResult");
    EXPECT_TRUE(result->text().contains("outside the 32 × 32 grid")) << result->text().toStdString();
    // No file was written, so there is no folder to offer.
    EXPECT_EQ(result->findChild<QAbstractButton*>("legacyExportOpenFolder"), nullptr);
    testing::drainEvents();
    testing::saveScreenshot(result, "legacy_export_in_shoe_grid_refused");
    result->close();
  }
  // A resolution so fine that no divider holds it: refused naming it, not offered another divider.
  const auto fine = recorded(dir, "fine.tesmar", {deviceReading("M1", 1e-300, 20, "left")});
  // 10 / 1e-300 is 1e301, far beyond an int. The export reports a value it can't write instead of
  // a range with a meaningless divider.
  auto matDone = testing::runTask(exportLegacyMat(fine, dir / "fine.mat", {}, {}));
  ASSERT_TRUE(matDone.isFailure());
  EXPECT_EQ(matDone.failure()->kind, LegacyExportFailureKind::unwritableValue);
  auto solDone = testing::runTask(exportLegacySol({fine, dir / "fine.sol", 1, "M1", "", false, Chirality::left, {}}, {}, {}));
  ASSERT_TRUE(solDone.isFailure());
  EXPECT_EQ(solDone.failure()->kind, LegacyExportFailureKind::unwritableValue);
  const QString text = legacyExportFailureText(uiTexts(nullptr), *solDone.failure());
  EXPECT_TRUE(text.startsWith(uiTexts(nullptr).legacyExportValueNotWritable())) << text.toStdString();
  // The exporter's own message follows the translated sentence and names the value and the device,
  // which tells the user what to look at.
  EXPECT_TRUE(text.contains("pressure resolution 1e-300 kPa of M1")) << text.toStdString();
  // One check for the whole test: after all the refusals the folder still holds just the two
  // recordings.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"fine.tesmar", "mats.tesmar"}));
}

// Goes through the menu once with a file that can be written and once with one that is refused, on
// the same button.
TEST(LegacyEntryPointsTest, ThePreviewsExportMenuWritesTheChosenFile) {
  TempDir dir;
  const auto source = recorded(dir, "menu.tesmar", {deviceReading("M1", 2.5, 40)});
  QWidget window;
  auto* anchor = new QToolButton(&window);
  window.show();
  openMeasurementExportMenu(anchor, source, {}, false);
  auto* menu = window.findChild<QMenu*>("legacyExportMenu");
  // Stops here when the menu is missing, because the next lines use the pointer.
  ASSERT_TRUE(menu);
  QStringList names;
  for (auto* action : menu->actions()) names << action->objectName();
  // The order matters as well as the names: the list is compared as the user would see it from top
  // to bottom.
  EXPECT_EQ(names, (QStringList{"legacyExport-sol", "legacyExport-mat", "legacyExport-asc", "legacyExport-col", "legacyExport-fgt",
                                "legacyExport-mva", "legacyExport-txt"}));
  menu->findChild<QAction*>("legacyExport-mat")->trigger();
  // The conversion runs in a worker, so the box can't be there right after the trigger. The time
  // limit just keeps a failed run from waiting forever.
  ASSERT_TRUE(testing::pumpUntil([&] { return window.findChild<QMessageBox*>("legacyExportResult") != nullptr; }, std::chrono::seconds(20)));
  auto* result = window.findChild<QMessageBox*>("legacyExportResult");
  EXPECT_TRUE(result->text().contains("menu.mat")) << result->text().toStdString();
  EXPECT_TRUE(std::filesystem::exists(dir / "menu.mat"));
  result->close();

  // A refusal asks how to go on, with its peak and range; cancelling it writes nothing.
  const auto high = recorded(dir, "high.tesmar", {deviceReading("M1", 2.5, 700)});
  openMeasurementExportMenu(anchor, high, {}, false);
  // The first menu was not shown and so not closed; it is still a child of the button. The newest
  // one is the last in the list.
  auto menus = window.findChildren<QMenu*>("legacyExportMenu");
  menus.back()->findChild<QAction*>("legacyExport-mat")->trigger();
  // The cast relies on the object name, which the dialog sets on itself.
  auto* asked = static_cast<LegacyPressureDialog*>(testing::openDialog(kLegacyPressureDialogName));
  ASSERT_TRUE(asked);
  // The device's own divider of 4 gives the range of 625 kPa that the 700 kPa exceed.
  EXPECT_TRUE(asked->message()->text().contains("625")) << asked->message()->text().toStdString();
  asked->cancelButton()->click();
  EXPECT_FALSE(std::filesystem::exists(dir / "high.mat"));
}

// Builds the header information in memory, so the selection can be tested without a file. The
// devices keep the order in which they are given, which lets the cases check the sorting.
RawTesmarMeasurementInformation devicesOnSides(const std::vector<std::pair<std::string, std::string>>& devices) {
  RawTesmarMeasurementInformation info;
  for (const auto& [id, side] : devices) {
    info.deviceToLastFrameNumber.emplace_back(
        TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(testing::legacyDevice(id, 2, 2, side)),
                                      TesmarMeasurementZeroMatrix{}, std::chrono::milliseconds(10), 10, std::nullopt),
        9);
  }
  // The frame rate and the last frame number are the same for each device here; the cases differ
  // in ids and sides.
  return info;
}

TEST(ExportDeviceSelectionTest, TheDevicesSidesPreselectTheInsolesAndTheSettingsSide) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> devices;
    std::optional<std::string> left;
    std::optional<std::string> right;
    Chirality side;
    Ids rightIds;
  };
  // A device without a side, or with the side "none", is offered as the left one. Of two left
  // devices L1 wins although L2 comes first, and the right side stays empty rather than taking the
  // spare one. With one of each, the right device leads the list for the right side.
  for (const auto& c : std::vector<Case>{
           {"one of each", {{"R1", "right"}, {"L1", "left"}}, "L1", "R1", Chirality::left, {"R1", "L1"}},
           {"one without a side", {{"N1", ""}}, "N1", std::nullopt, Chirality::left, {"N1"}},
           {"one with side none", {{"N1", "none"}}, "N1", std::nullopt, Chirality::left, {"N1"}},
           {"one right", {{"R1", "right"}}, std::nullopt, "R1", Chirality::right, {"R1"}},
           {"two left", {{"L2", "left"}, {"L1", "left"}}, "L1", std::nullopt, Chirality::left, {"L1", "L2"}},
       }) {
    SCOPED_TRACE(c.what);
    const auto preselection = exportDevicePreselection(devicesOnSides(c.devices));
    EXPECT_EQ(preselection.selected.leftId, c.left);
    EXPECT_EQ(preselection.selected.rightId, c.right);
    // The settings come from the side that has a device; with both present it is the left.
    EXPECT_EQ(preselection.selected.settingsSide(), c.side);
    EXPECT_EQ(preselection.rightIds, c.rightIds);
  }
}

// Changes the boxes step by step and watches the marks for the settings' side follow, then reads
// the answer the waiting coroutine receives.
TEST(ExportDeviceSelectionTest, TheDialogMarksTheSideThatHasADeviceAndOnlyConfirmsWithOne) {
  QWidget window;
  window.show();
  std::optional<SelectedDeviceIds> chosen;
  // The lambda is a temporary and is gone after this statement, while its coroutine goes on
  // waiting. The window and the result are therefore passed as parameters, which the coroutine's
  // frame keeps, and not captured.
  runDetached([](QWidget* place, std::optional<SelectedDeviceIds>& out) -> QCoro::Task<> {
    out = co_await selectDevicesToExport(place, devicesOnSides({{"L1", "left"}, {"R1", "right"}}));
  }(&window, chosen));
  auto* dialog = testing::openDialog(kSelectDevicesDialog);
  ASSERT_TRUE(dialog);
  auto* left = dialog->findChild<QComboBox*>("legacyExport-left-device");
  auto* right = dialog->findChild<QComboBox*>("legacyExport-right-device");
  auto* fromLeft = dialog->findChild<QRadioButton*>("legacyExport-settings-left");
  auto* fromRight = dialog->findChild<QRadioButton*>("legacyExport-settings-right");
  auto* ok = dialog->findChild<QPushButton*>("legacyExport-select-devices-ok");
  EXPECT_EQ(left->currentText(), "L1");
  EXPECT_EQ(right->currentText(), "R1");
  EXPECT_TRUE(fromLeft->isChecked());
  testing::saveScreenshot(dialog, "legacy_export_select_devices");

  left->setCurrentIndex(0);  // "- no device -"
  // Removing the left device moves the mark to the right by itself; a mark on an empty side would
  // name a reference that doesn't exist.
  EXPECT_TRUE(fromRight->isChecked());
  EXPECT_FALSE(fromLeft->isEnabled());
  right->setCurrentIndex(0);
  // With both sides empty there is nothing to export, so the dialog can't be confirmed.
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_FALSE(fromLeft->isEnabled());
  EXPECT_FALSE(fromRight->isEnabled());

  // Both back, the right side marked: the settings come from the right.
  left->setCurrentIndex(left->findText("L1"));
  right->setCurrentIndex(right->findText("R1"));
  // Chosen by hand against the left default, so the result below can't come from the preselection.
  fromRight->click();
  ok->click();
  // The answer reaches the coroutine through the event loop, so the value isn't set yet when
  // click() returns.
  ASSERT_TRUE(testing::pumpUntil([&] { return chosen.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(chosen->leftId, "L1");
  EXPECT_EQ(chosen->rightId, "R1");
  EXPECT_EQ(chosen->settingsChirality, Chirality::right);
}

// The counterpart of the refused insole export: the file is written, so the message names it and
// offers its folder.
TEST(ExportDeviceSelectionTest, AnInsoleExportAsksForTheDevicesAndOffersTheFolder) {
  TempDir dir;
  const auto source = recorded(dir, "walk.tesmar", {deviceReading("M1", 2.5, 40)});
  QWidget window;
  auto* anchor = new QToolButton(&window);
  window.show();
  openMeasurementExportMenu(anchor, source, {}, false);
  window.findChild<QMenu*>("legacyExportMenu")->findChild<QAction*>("legacyExport-sol")->trigger();
  auto* dialog = testing::openDialog(kSelectDevicesDialog);
  ASSERT_TRUE(dialog);
  // The device has no side and is offered as the left insole.
  EXPECT_EQ(dialog->findChild<QComboBox*>("legacyExport-left-device")->currentText(), "M1");
  dialog->findChild<QPushButton*>("legacyExport-select-devices-ok")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return window.findChild<QMessageBox*>("legacyExportResult") != nullptr; },
                                 std::chrono::seconds(20)));
  auto* result = window.findChild<QMessageBox*>("legacyExportResult");
  EXPECT_EQ(result->windowTitle(), "Save file as");
  EXPECT_TRUE(result->text().contains("walk.sol")) << result->text().toStdString();
  EXPECT_NE(result->findChild<QAbstractButton*>("legacyExportOpenFolder"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "walk.sol"));
  result->close();
}

// Checks the busy signal around a complete run, using the mat text because it asks nothing in
// between.
TEST(ExportDeviceSelectionTest, TheChosenConversionMarksThePageBusyUntilItsResult) {
  TempDir dir;
  const auto source = recorded(dir, "busy.tesmar", {deviceReading("M1", 2.5, 40)});
  QWidget window;
  auto* anchor = new QToolButton(&window);
  window.show();
  std::vector<bool> busy;
  openMeasurementExportMenu(anchor, source, {}, false, [&busy](bool now) { busy.push_back(now); });
  window.findChild<QMenu*>("legacyExportMenu")->findChild<QAction*>("legacyExport-txt")->trigger();
  // Waits for the second signal rather than for the file, since the page is busy until the outcome
  // has been handed over.
  ASSERT_TRUE(testing::pumpUntil([&] { return busy.size() == 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  EXPECT_TRUE(std::filesystem::exists(dir / "busy.txt"));
  if (auto* result = window.findChild<QMessageBox*>("legacyExportResult")) result->close();
}

// Follows the detection settings from the page's source through the request to the step source.
TEST(ExportDeviceSelectionTest, TheFilteredExportDetectsStepsWithTheGaitAnalysisSettings) {
  TempDir dir;
  const auto source = recorded(dir, "steps.tesmar", {deviceReading("M1", 2.5, 40)});
  QWidget window;
  auto* anchor = new QToolButton(&window);
  window.show();
  LegacyExportDependencies dependencies;
  std::optional<StepDetectionSettings> used;
  dependencies.stepDetection = [](QWidget*) -> std::optional<StepDetectionSettings> {
    // The threshold of 55 differs from the default of 30, so a default that slipped through would
    // be noticed.
    return StepDetectionSettings{.lowerForceThreshold = 55, .maximumCycleDuration = 2500, .minimumCycleDuration = 150,
                                 .averageMaximumForcePercentage = 12};
  };
  dependencies.stepFrames = [&used](std::filesystem::path, StepDetectionSettings settings)
      -> QCoro::Task<Result<std::string, StepFrames>> {
    used = settings;
    // An empty answer is enough: the test is about the question, not about the frames.
    co_return Success(StepFrames{});
  };
  openMeasurementExportMenu(anchor, source, dependencies, false);
  window.findChild<QMenu*>("legacyExportMenu")->findChild<QAction*>("legacyExport-col")->trigger();
  auto* dialog = testing::openDialog(kSelectDevicesDialog);
  ASSERT_TRUE(dialog);
  dialog->findChild<QPushButton*>("legacyExport-select-devices-ok")->click();
  // Set by the worker's request for the steps, some time after the dialog was confirmed.
  ASSERT_TRUE(testing::pumpUntil([&] { return used.has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(used->lowerForceThreshold, 55);
  EXPECT_EQ(used->maximumCycleDuration, 2500);
  EXPECT_EQ(used->minimumCycleDuration, 150);
  EXPECT_EQ(used->averageMaximumForcePercentage, 12);
  // Waits for the end of the run as well, because the step source writes to a local variable of
  // this test by reference.
  ASSERT_TRUE(testing::pumpUntil([&] { return window.findChild<QMessageBox*>("legacyExportResult") != nullptr; },
                                 std::chrono::seconds(20)));
  window.findChild<QMessageBox*>("legacyExportResult")->close();
}

// Exports a text and a data file with the same shown metadata and compares what the registration
// received for each.
TEST(ExportDeviceSelectionTest, WrittenFilesReachTheDatabaseUnderTheirConnectionBeforeTheResult) {
  TempDir dir;
  const auto source = recorded(dir, "visit.tesmar", {deviceReading("M1", 2.5, 40)});
  QWidget window;
  auto* anchor = new QToolButton(&window);
  window.show();
  struct Registered {
    std::filesystem::path file;
    std::string connection;
    std::optional<MeasurementIdentification> identification;
  };
  // Shared with the callback, which is copied along with the dependencies into the menu's actions;
  // the copies all write to this one list.
  auto registered = std::make_shared<std::vector<Registered>>();
  LegacyExportDependencies dependencies;
  dependencies.registerFile = [registered](std::filesystem::path file, std::string connection,
                                           std::optional<MeasurementIdentification> identification) -> QCoro::Task<> {
    registered->push_back({std::move(file), std::move(connection), std::move(identification)});
    co_return;
  };
  const MeasurementIdentification visit(std::nullopt, std::nullopt, std::nullopt, MeasurementIdentificationField{"4711", "Visit ID"});
  // Passed as the metadata the page shows, which takes precedence over what the file holds.
  const auto shown = TesmarMetadata().withMeasurementIdentification(visit);
  const auto run = [&](const char* action) {
    openMeasurementExportMenu(anchor, source, dependencies, false, {}, shown);
    window.findChildren<QMenu*>("legacyExportMenu").back()->findChild<QAction*>(action)->trigger();
    // The insole export asks for the devices first; the text export goes straight to its result.
    if (std::string(action) == "legacyExport-sol") {
      auto* devices = testing::openDialog(kSelectDevicesDialog);
      ASSERT_TRUE(devices);
      devices->findChild<QPushButton*>("legacyExport-select-devices-ok")->click();
    }
    ASSERT_TRUE(testing::pumpUntil([&] { return window.findChild<QMessageBox*>("legacyExportResult") != nullptr; },
                                   std::chrono::seconds(20)));
    // Deleted at once instead of closed, so the next run can't find this box and take it for its
    // own result.
    delete window.findChild<QMessageBox*>("legacyExportResult");
  };
  run("legacyExport-txt");
  run("legacyExport-sol");
  // Read without further waiting: when the box is visible, the registration has already happened.
  // It also guards the indexing below.
  ASSERT_EQ(registered->size(), 2u);
  EXPECT_EQ((*registered)[0].file, dir / "visit.txt");
  // The texts and the data files go to the program under different connection names.
  EXPECT_EQ((*registered)[0].connection, "hndq_gwi");
  EXPECT_EQ((*registered)[0].identification, visit);
  EXPECT_EQ((*registered)[1].file, dir / "visit.sol");
  EXPECT_EQ((*registered)[1].connection, "open");
}

}  // namespace
}  // namespace quantorium
