/*
 * Sends events to a real flow that works on fake mats, a fake manometer and a fake valve, and
 * checks the reference points, the capture of a level, and the tables, file and report that
 * follow. The usual path is open, prepare, send the points, start the tables, then capture level
 * by level on simulated time. Once each required pressure is captured the flow finishes by itself:
 * it builds the tables, writes files on a worker and releases the valve last. The chamber and the
 * mats are shared test state, so a value or failure set on them stays in force until it is
 * changed.
 */
#include <gtest/gtest.h>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow_fixture.h"
#include "mask_fixtures.h"
#include "recording/tesmar_measurement_serializer.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::AdjustmentFlowFixture;

using Points = std::vector<double>;

// Opens the flow without prepare(), as the events for reference points need no geometry.
class ReferencePointsTest : public AdjustmentFlowFixture {};

TEST_F(ReferencePointsTest, AddedPointsStaySortedWithRepeatsAndARemovalTakesThemAll) {
  open();
  // A whole list is sorted and loses its repeats, so {100, 0, 100} becomes {0, 100}. A point added
  // singly, as below, keeps its repeat.
  send(SetRequiredReferencePoints{{100.0, 0.0, 100.0}});
  EXPECT_EQ(state().requiredReferencePoints(), (Points{0, 100}));
  EXPECT_FALSE(state().isUsingPredefinedReferencePoints());
  send(AddRequiredReferencePoint{40});
  EXPECT_EQ(state().requiredReferencePoints(), (Points{0, 40, 100}));
  send(AddRequiredReferencePoint{40});
  EXPECT_EQ(state().requiredReferencePoints(), (Points{0, 40, 40, 100}));
  // Removal goes by value and not by position, so one event takes both 40s.
  send(RemoveRequiredReferencePoint{40});
  EXPECT_EQ(state().requiredReferencePoints(), (Points{0, 100}));
  EXPECT_EQ(store->read("requiredReferencePoints"), nlohmann::ordered_json::array({0.0, 100.0}));

  // The typed points wait while the predefined ones are in use, also in a later flow.
  send(ToggleUsePredefinedReferencePoints{});
  EXPECT_TRUE(state().isUsingPredefinedReferencePoints());
  // The state shows the predefined points in place of the typed ones, which are set aside until
  // the next toggle.
  EXPECT_EQ(state().requiredReferencePoints(), (Points{0, 40, 70}));
  send(ToggleUsePredefinedReferencePoints{});
  EXPECT_EQ(state().requiredReferencePoints(), (Points{0, 100}));
  EXPECT_EQ(store->read("isUsingPredefinedReferencePoints"), nlohmann::ordered_json(false));
  EXPECT_EQ(store->read("requiredReferencePoints"), nlohmann::ordered_json::array({0.0, 100.0}));
  // Added before the toggle, so that {0, 60, 100} is the list set aside when the flow closes. The
  // second flow can get it from the store alone.
  send(AddRequiredReferencePoint{60});
  send(ToggleUsePredefinedReferencePoints{});
  testing::Pending<bool> closing(closeQuietly(bloc));
  drain();
  ASSERT_TRUE(closing.waitDone());
  mats.clear();
  open();
  EXPECT_TRUE(state().isUsingPredefinedReferencePoints());
  EXPECT_EQ(state().requiredReferencePoints(), (Points{0, 40, 70}));
  send(ToggleUsePredefinedReferencePoints{});
  EXPECT_EQ(state().requiredReferencePoints(), (Points{0, 60, 100}));
  // A kept list of another shape is no list: the fresh one takes its place.
  send(ToggleUsePredefinedReferencePoints{});
  // Overwritten while the predefined points are on, because the toggle that follows reads this
  // entry back. A JSON string is not an array, so the typed list starts again at {0}.
  store->write("customReferencePoints", nlohmann::ordered_json("60, 100"));
  send(ToggleUsePredefinedReferencePoints{});
  EXPECT_EQ(state().requiredReferencePoints(), (Points{0}));
}

// Starts each test with a prepared flow on a 1 by 4 grid: frames carry 4 values and the cell ids
// run from 0 to 3.
class LevelCaptureTest : public AdjustmentFlowFixture {
 protected:
  void SetUp() override {
    open();
    prepare(testing::squareGridGeometry(1, 4));
  }
  // The points have to go first, since the second event starts the tables for the list as it
  // stands then. Sent again, it would begin over with fresh tables.
  void startTables(Points points) {
    send(SetRequiredReferencePoints{std::move(points)});
    send(FinishAddingRequiredReferencePoints{});
  }
  // Returns an empty list both when the mat has no table builder and when the cell has no level
  // yet. The map is keyed by cell builders, and one made from the id alone is enough to find the
  // entry.
  std::vector<TesmarAdjustmentLevel> levelsOf(std::size_t device, int cell) const {
    const auto& builder = state().adjustmentTableBuilders()[device];
    if (!builder) return {};
    const auto it = builder->levelsByCell().find(AdjustmentCellBuilder{cell});
    return it == builder->levelsByCell().end() ? std::vector<TesmarAdjustmentLevel>{} : it->second;
  }
};

TEST_F(LevelCaptureTest, TheZeroLevelIsStoredAtZeroAndOthersAtTheManometerMean) {
  startTables({0, 50, 100});
  for (const auto& m : mats) EXPECT_EQ(m->count("settings DataCollectionMode.online 400"), 2) << "warm-up and table start";
  // The manometer shows 0.7 kPa here, but the zero level must be stored at exactly 0.0. The 49.2
  // further down is used as read.
  chamber.reading = 0.7;
  capture(0);
  chamber.reading = 49.2;
  // Four different values, so that cell 1 has to give 610 and neither a neighbour's value nor the
  // mean of the frame, 615, can pass.
  mats[0]->values = {600, 610, 620, 630};
  capture(50);
  EXPECT_EQ(state().finishedReferencePoints(), (Points{0, 50}));
  const auto levels = levelsOf(0, 1);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].appliedkPa, 0.0);
  EXPECT_EQ(levels[0].measuredAdc, 100);
  EXPECT_DOUBLE_EQ(levels[1].appliedkPa, 49.2);
  EXPECT_EQ(levels[1].measuredAdc, 610);
  EXPECT_EQ(state().externalPressureControlSnapshot().phase, ExternalPressureControlPhase::readingManometer);
  EXPECT_FALSE(state().isBusy());
  EXPECT_FALSE(state().configurations()[0]) << "100 kPa is still missing";
  const auto& captures = bloc->capturedAdjustmentLevels()[0];
  ASSERT_EQ(captures.size(), 2u);
  // 2 s divided by 50 ms is 40 frames; one more fits when a frame falls on both ends of the
  // window.
  EXPECT_GE(captures[1].frames->size(), 40u) << "a frame every 50 ms over 2 s";
  EXPECT_LE(captures[1].frames->size(), 41u);
  // The capture keeps the pressure that was asked for, 50, while the level in the table has the
  // measured 49.2.
  EXPECT_EQ(captures[1].targetPressureKpa, 50);
}

TEST_F(LevelCaptureTest, FinishingWaitsUntilEveryRequiredPressureWasCapturedNotForACount) {
  startTables({0, 50, 100});
  capture(0);
  capture(0);
  capture(50);
  EXPECT_EQ(state().finishedReferencePoints(), (Points{0, 0, 50}));
  // Three captures for three required points, yet 100 was not among them because 0 came twice.
  // Finishing by count would have built a table here.
  EXPECT_FALSE(state().configurations()[0]);
  chamber.target = 100;
  capture(100);
  EXPECT_TRUE(state().configurations()[0]);
  EXPECT_TRUE(state().configurations()[1]);
}

TEST_F(LevelCaptureTest, ACaptureSentWhileAnotherRunsIsDropped) {
  startTables({0, 50, 100});
  // Sent directly and not through capture(), so that the second event arrives while the 2 s window
  // of the first is still open.
  send(AddMeasuredReferencePoint{0});
  send(AddMeasuredReferencePoint{50});
  advance(2s + 10ms);
  EXPECT_EQ(state().finishedReferencePoints(), (Points{0}));
  EXPECT_EQ(levelsOf(0, 0).size(), 1u);
}

TEST_F(LevelCaptureTest, AMatThatSendsNothingGetsItsErrorsAndThePressureStillCounts) {
  // Without a frame period the fake accepts the start of the measurement but sends no frames.
  mats[1]->framePeriod.reset();
  startTables({0, 50, 100});
  // No capture is running yet: the missing frames are noticed 2 s after the start of the
  // measurement.
  advance(2s);
  EXPECT_EQ(error(1), "No frames received despite start measurement succeeding");
  EXPECT_FALSE(error(0));
  capture(0);
  // A later error is appended after "; then: ", so the first cause stays in front.
  EXPECT_EQ(error(1), "No frames received despite start measurement succeeding; then: No frames received");
  // The level counts as done for the whole flow, so one silent mat does not hold up the others.
  EXPECT_EQ(state().finishedReferencePoints(), (Points{0}));
  EXPECT_EQ(levelsOf(0, 0).size(), 1u);
  EXPECT_TRUE(bloc->capturedAdjustmentLevels()[1].empty());
}

TEST_F(LevelCaptureTest, AMeasurementStoppedBeforeItsFirstFrameOwesNone) {
  // A calibration takes the mats over with a stop of its own, before they had time to send.
  mats[1]->framePeriod.reset();
  startTables({0, 50, 100});
  // Shorter than the 2 s after which the test above sees its error. The stop therefore comes
  // before that check, and the 2 s that follow go well past it.
  advance(1s);
  testing::Pending<Result<SensorControllerFailure, void>> stopping(state().devices()[1]->stopMeasurement());
  drain();
  ASSERT_TRUE(stopping.done());
  advance(2s);
  EXPECT_FALSE(error(1));
  EXPECT_FALSE(error(0));
}

TEST_F(LevelCaptureTest, AMatThatFailedToStartKeepsItsErrorAndIsLeftOutOfTheRun) {
  mats[1]->refuseStart = true;
  startTables({0, 100});
  EXPECT_EQ(error(1), "Could not start measurement");
  // Without a stream the mat takes no part in captures. Its error therefore stays as it is at the
  // end, with no "No frames received" added as for the silent mat above.
  EXPECT_FALSE(state().frameStreams()[1]);
  capture(0);
  chamber.target = 100;
  mats[0]->values = {1100, 1100, 1100, 1100};
  capture(100);
  EXPECT_EQ(error(1), "Could not start measurement");
  EXPECT_TRUE(state().configurations()[0]);
  EXPECT_FALSE(state().configurations()[1]);
}

TEST_F(LevelCaptureTest, CellsBeyondTheFrameOrFramesOfUnequalLengthAreRefusedNotRead) {
  startTables({0, 100});
  // Cell 0 is inside the frame and cell 9 is not. The selection is checked as a whole before
  // anything is stored, so cell 0 gets no level either.
  send(SetSelectedAdjustmentCells{0, {0, 9}});
  capture(0);
  EXPECT_EQ(error(0), "A selected cell lies outside the device's frames");
  EXPECT_TRUE(levelsOf(0, 0).empty()) << "no part of the level is recorded";

  // Turns the mat's own sending off, so the frames in the window are exactly those sent by hand
  // below.
  mats[1]->framePeriod.reset();
  send(AddMeasuredReferencePoint{0});
  // Sends frames of 4, 3, 4 and 3 values within 400 ms, all inside the one 2 s window.
  for (int i = 0; i < 4; ++i) {
    mats[1]->values = TesmarFrame::RawValues(i % 2 ? 3 : 4, 100);
    mats[1]->sendFrame();
    advance(100ms);
  }
  advance(2s);
  EXPECT_EQ(error(1), "Frames of unequal length received");
}

// The frames are 4 values wide: cell 3 is the last one, 4 the first past the end.
TEST_F(LevelCaptureTest, ACellIsReadOnlyInsideTheFrame) {
  startTables({0, 100});
  struct Case {
    std::vector<int> cells;
    bool refused;
  };
  // The refused selections come first, while the tables are still empty; the accepted one then has
  // to add exactly one level per cell. Each refused pair has one valid cell beside the invalid
  // one, at the upper end and at the lower end.
  for (const auto& c : std::vector<Case>{{{3, 4}, true}, {{-1, 0}, true}, {{0, 3}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.cells));
    send(SetSelectedAdjustmentCells{0, c.cells});
    capture(0);
    if (c.refused) {
      EXPECT_EQ(error(0), "A selected cell lies outside the device's frames");
      EXPECT_TRUE(levelsOf(0, 0).empty() && levelsOf(0, 3).empty()) << "no part of the level is recorded";
    } else {
      EXPECT_EQ(levelsOf(0, 0).size(), 1u);
      EXPECT_EQ(levelsOf(0, 3).size(), 1u);
    }
  }
}

TEST_F(LevelCaptureTest, ARejectedManometerWindowDisablesThePressureControlAndTheLevelTakesItsTarget) {
  startTables({0, 50, 100});
  capture(0);
  // Set after the zero level, so that the 50 kPa capture is the one that fails to read.
  chamber.readFailure = "Manometer timeout";
  capture(50);
  EXPECT_TRUE(state().externalPressureControlDisabledForFlow());
  ASSERT_TRUE(error(0));
  EXPECT_NE(error(0)->find("Manometer timeout"), std::string::npos);
  ASSERT_EQ(levelsOf(0, 0).size(), 2u);
  // With no manometer mean to use, the level takes the pressure that was asked for. The frames are
  // still good, so it is kept and not dropped.
  EXPECT_EQ(levelsOf(0, 0)[1].appliedkPa, 50);
  send(SetExternalPressureForReferencePoint{100});
  EXPECT_EQ(std::count(chamber.valveCalls.begin(), chamber.valveCalls.end(), "set 100.0"), 0)
      << "the flow no longer uses the pressure control";
}

TEST_F(LevelCaptureTest, SettingAReferencePressureShowsItsProgressAndAFailureStopsUsingTheValve) {
  send(SetExternalPressureForReferencePoint{50});
  EXPECT_EQ(state().externalPressureControlSnapshot().phase, ExternalPressureControlPhase::pressureSet);
  // Keeps the number of calls, so that a repeated command to the valve would show whatever its
  // text is.
  const auto sets = chamber.valveCalls.size();
  send(SetExternalPressureForReferencePoint{50});
  EXPECT_EQ(chamber.valveCalls.size(), sets) << "the pressure is already set";
  chamber.setFailure = "Valve lost";
  // A pressure other than the 50 already set, as the same one again would not reach the valve and
  // its failure would not be seen.
  send(SetExternalPressureForReferencePoint{80});
  EXPECT_EQ(state().externalPressureControlSnapshot().phase, ExternalPressureControlPhase::error);
  EXPECT_TRUE(state().externalPressureControlDisabledForFlow());
  EXPECT_EQ(error(0), state().externalPressureControlSnapshot().message);
}

class TableFinishingTest : public LevelCaptureTest {
 protected:
  // Puts the chamber and both mats at each level in turn and captures it. Pass finishes as false
  // while a required pressure is still missing, since no release follows then and the wait would
  // fail. The search for "release" matches both the text of a successful release and that of a
  // failed one, so the wait ends either way.
  void captureLevels(const std::vector<std::pair<double, std::int16_t>>& levels, bool finishes = true) {
    for (const auto& [kPa, ad] : levels) {
      chamber.target = kPa;
      for (const auto& m : mats) m->values = TesmarFrame::RawValues(4, ad);
      capture(kPa);
    }
    // The files are written on the writer's worker; the release comes last.
    if (finishes) EXPECT_TRUE(testing::pumpUntil([this] {
      const auto& message = state().externalPressureControlSnapshot().message;
      return message && englishPressureText(*message).find("release") != std::string::npos;
    }));
  }
};

TEST_F(TableFinishingTest, AFirstLevelAbove0kPaGivesTheExactBuildError) {
  startTables({40, 100});
  // Both required pressures are captured, so finishing runs and the valve is released, although
  // neither mat can get a table without a zero level.
  captureLevels({{40, 500}, {100, 1100}});
  EXPECT_EQ(error(0), "Could not build adjustment table: missing 0 kPa level for cell 0");
  EXPECT_FALSE(state().configurations()[0]);
  EXPECT_FALSE(bloc->adjustmentReports()[0]);
}

TEST_F(TableFinishingTest, ANewConfigurationTakesTheDefaultPaletteAndTheFlowsSettings) {
  startTables({0, 50, 100});
  captureLevels({{0, 100}, {50, 600}, {100, 1100}});
  ASSERT_TRUE(state().configurations()[0]);
  const TesmarConfiguration& made = *state().configurations()[0];
  EXPECT_EQ(made.settings(), (TesmarSettings{3, 0, 1}));
  EXPECT_EQ(made.pressureCutOffkPa(), 20);
  EXPECT_EQ(made.pressureResolutionkPa(), 2.5);
  // No configuration was picked for this mat, so the new one takes the geometry given to
  // prepare().
  EXPECT_EQ(made.sensorGeometry(), testing::squareGridGeometry(1, 4));
  ASSERT_EQ(made.cellGroupToColorPalette().size(), 1u) << "one palette per cell group";
  const auto& levels = made.cellGroupToColorPalette().begin()->second.levels();
  ASSERT_EQ(levels.size(), 7u);
  EXPECT_EQ(levels.front(), (TesmarColorPaletteLevel{20.0, 0xFF000000}));
  EXPECT_EQ(levels.back(), (TesmarColorPaletteLevel{300.0, 0xFFFF00FF}));
  ASSERT_EQ(made.adjustmentTable().size(), 4u);
  EXPECT_EQ(made.adjustmentTable()[2].levels().size(), 3u);
  // The mats went back into hybrid mode, and the pressure was released.
  EXPECT_EQ(mats[0]->calls.back(), "settings DataCollectionMode.hybrid 30");
  EXPECT_EQ(state().externalPressureControlSnapshot().message, "External pressure released");
  EXPECT_EQ(state().externalPressureControlSnapshot().phase, ExternalPressureControlPhase::idle);
}

TEST_F(TableFinishingTest, APickedConfigurationKeepsItsPalettesAndItsTableUnderTheNewCells) {
  auto geometry = testing::squareGridGeometry(1, 6);
  std::vector<AdjustmentCell> old;
  // The old levels are easy to tell from new ones: one level at 10 kPa per cell, where the run
  // makes two, at 0 and 100.
  for (int id = 0; id < 6; ++id) old.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{10.0, 7}}, 1);
  const CellGroupPalettes palettes{{"", TesmarColorPalette({{5.0, 0xFF123456}})}};
  const auto picked = testing::configurationOn("left-mat", geometry)
                          .withAdjustmentTable(AdjustmentTable(old))
                          .withCellGroupToColorPalette(palettes);
  send(DeviceSelectConfiguration{0, picked, std::nullopt});
  // Cells 1 and 2 lie within the 4 values that captureLevels puts into a frame; the picked
  // geometry has 6 cells.
  send(SetSelectedAdjustmentCells{0, {1, 2}});
  startTables({0, 100});
  captureLevels({{0, 100}, {100, 1100}});
  ASSERT_TRUE(state().configurations()[0]) << error(0).value_or("");
  const auto& made = *state().configurations()[0];
  EXPECT_EQ(made.cellGroupToColorPalette(), palettes);
  EXPECT_EQ(made.sensorGeometry(), geometry);
  const auto& table = made.adjustmentTable();
  // All six old cells are still there: 1 and 2 come from the run, and 0, 3, 4 and 5 keep their old
  // levels.
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table.getCellById(0)->levels(), old[0].levels());
  // A merge level by level would give three: the old one at 10 kPa and the new ones at 0 and 100.
  ASSERT_EQ(table.getCellById(1)->levels().size(), 2u) << "the new cell wins whole";
  EXPECT_EQ(table.getCellById(1)->levels()[1].appliedkPa, 100);
  EXPECT_EQ(table.getCellById(5)->levels(), old[5].levels());
}

TEST_F(TableFinishingTest, TheAdjustmentFileHoldsEveryLevelsFramesSortedRenumberedAndCommented) {
  startTables({0, 100});
  captureLevels({{0, 100}, {100, 1100}});
  const auto& file = bloc->adjustmentMeasurementFiles()[0];
  ASSERT_TRUE(file);
  EXPECT_EQ(file->parent_path().filename().string(), "temp");
  // Named apart from live recordings, so that recovery after a crash leaves it to the calibration.
  EXPECT_TRUE(file->filename().string().ends_with("_calibration_capture.tesmar")) << *file;
  auto read = testing::runTask(TesmarMeasurementDeserializer().partialMeasurementByFrameNumber(1'000'000, *file));
  ASSERT_TRUE(read.isSuccess());
  const auto& measurement = read.value();
  EXPECT_EQ(measurement.mainHeader().comment(), "Adjustment measurement windows");
  ASSERT_EQ(measurement.sensorData().size(), 1u);
  const auto& frames = measurement.sensorData().begin()->second;
  // The file joins the frames of both captures without losing any, about 40 from each.
  ASSERT_EQ(frames.size(), bloc->capturedAdjustmentLevels()[0][0].frames->size() +
                              bloc->capturedAdjustmentLevels()[0][1].frames->size());
  for (std::size_t n = 0; n < frames.size(); ++n) {
    // Numbers run from 0 straight through both captures and do not start again at the second.
    EXPECT_EQ(frames[n].frameNumber(), static_cast<std::int64_t>(n));
    if (n) EXPECT_LE(frames[n - 1].dateTime().microsecondsSinceEpoch(), frames[n].dateTime().microsecondsSinceEpoch());
  }
  // The mats gave 100 at the zero level and 1100 at 100 kPa, so the two ends of the file show that
  // the captures follow one another in time.
  EXPECT_EQ(frames.front().rawData()[0], 100);
  EXPECT_EQ(frames.back().rawData()[0], 1100);

  const auto& report = bloc->adjustmentReports()[0];
  ASSERT_TRUE(report);
  EXPECT_EQ(report->geometryName, "grid (1)");
  ASSERT_EQ(report->cycles.size(), 1u);
  EXPECT_EQ(report->pressureLevelSets, (std::vector<std::vector<double>>{{0, 100}}));
}

// The histogram and the maps show the top level, wherever it was captured in the run.
TEST_F(TableFinishingTest, TheReportsHistogramAndMapsComeFromTheTopLevelsFrames) {
  startTables({0, 50, 100});
  // The 50 kPa level comes last, so a report built from the latest capture instead of the highest
  // pressure would show values near 50.
  captureLevels({{0, 100}, {100, 1100}, {50, 600}});
  const auto& report = bloc->adjustmentReports()[0];
  ASSERT_TRUE(report);
  ASSERT_EQ(report->cycles.size(), 1u);
  const auto& cycle = report->cycles[0];
  ASSERT_FALSE(cycle.pressureMap.points.empty());
  // The points are in kPa, not raw values: the 1100 read at the top level turns back into about
  // 100 through the new table.
  for (const auto point : cycle.pressureMap.points) EXPECT_NEAR(point.value, 100, 1) << point.cellId;
  ASSERT_FALSE(cycle.histogram.empty());
  int counted = 0;
  for (const auto& bin : cycle.histogram) {
    // Empty bins may lie anywhere on the scale, so they are skipped. The final count makes sure
    // that the histogram was not made of empty bins alone.
    if (bin.count == 0) continue;
    counted += bin.count;
    EXPECT_GE(bin.upper, 99) << "a bin of another level";
    EXPECT_LE(bin.lower, 101);
  }
  EXPECT_GT(counted, 0);
}

TEST_F(TableFinishingTest, AFailedReleaseDisablesThePressureControlAndAGoodOneClearsItsText) {
  startTables({0, 100});
  // 100 is still missing, so nothing finishes yet and there is no release to wait for.
  captureLevels({{0, 100}}, false);
  send(SetExternalPressureForReferencePoint{100});
  // Set before the last required level, because the release that meets this failure runs as part
  // of finishing.
  chamber.stopFailure = "Valve lost";
  captureLevels({{100, 1100}});
  const std::string failed = "Could not release external pressure: Valve lost";
  EXPECT_EQ(error(0), failed);
  EXPECT_TRUE(state().externalPressureControlDisabledForFlow());
  EXPECT_EQ(state().externalPressureControlSnapshot().phase, ExternalPressureControlPhase::error);
  EXPECT_TRUE(state().configurations()[0]) << "the tables were made before the release";

  chamber.stopFailure.reset();
  // Asks for the release once more, now with a working valve. Success removes the error text and
  // also makes the pressure control usable again for this flow.
  testing::Pending<bool> released(bloc->releaseExternalPressureAfterAdjustment());
  drain();
  ASSERT_TRUE(released.done());
  EXPECT_TRUE(released.value());
  EXPECT_FALSE(error(0));
  EXPECT_FALSE(state().externalPressureControlDisabledForFlow());
  EXPECT_EQ(state().externalPressureControlSnapshot().message, "External pressure released");
}

// A set that fails lets the valve go; the release after the run connects it again rather than
// take the bench as released: "External pressure released" comes only from a valve that answered
// the zero and the stop. And an answered release is the valve's last set pressure from then on.
TEST_F(TableFinishingTest, TheReleaseIsShownOnlyWhenTheValveAnsweredTheZeroAndTheStop) {
  startTables({0, 100});
  captureLevels({{0, 100}}, false);
  send(SetExternalPressureForReferencePoint{100});
  ASSERT_EQ(state().externalPressureControlSnapshot().phase, ExternalPressureControlPhase::pressureSet);
  // Silenced after 100 kPa was set and answered, so the flow knows that the chamber is under
  // pressure.
  chamber.valveQuiet = true;
  send(SetExternalPressureForReferencePoint{50});
  ASSERT_TRUE(state().pressureLeftInChamber()) << "the set's own alarm";
  // The valve confirmed 100, and the 50 went unanswered. The alarm names the 100, the higher of
  // the two pressures that may still be in the chamber.
  EXPECT_EQ(state().pressureLeftInChamber()->lastSetKpa, 100.0);
  ASSERT_FALSE(repository->isValveConnected());
  EXPECT_TRUE(repositoryAlarms.empty()) << "the release of the set's new error raises no second alarm";

  // Cleared so that the first two calls below belong to this release and not to the failed set.
  chamber.valveCalls.clear();
  testing::Pending<bool> unanswered(bloc->releaseExternalPressureAfterAdjustment());
  drain();
  ASSERT_TRUE(unanswered.done());
  EXPECT_FALSE(unanswered.value());
  // The release went to the valve (and the emergency release of its new error after it).
  ASSERT_GE(chamber.valveCalls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(chamber.valveCalls.begin(), chamber.valveCalls.begin() + 2),
            (std::vector<std::string>{"set 0.0", "stop"}));
  // The set's failure stays the first cause; the failed release is added after it.
  EXPECT_EQ(error(0), "External pressure control disabled: No pressure valve response received; then: "
                      "Could not release external pressure: No pressure valve response received");
  EXPECT_NE(snapshotMessage(), "External pressure released");
  ASSERT_TRUE(repository->pressureLeft());
  EXPECT_EQ(repository->pressureLeft()->lastSetKpa, 100.0);
  EXPECT_TRUE(repositoryAlarms.empty());

  chamber.valveQuiet = false;
  testing::Pending<bool> answered(bloc->releaseExternalPressureAfterAdjustment());
  drain();
  ASSERT_TRUE(answered.done());
  EXPECT_TRUE(answered.value());
  EXPECT_EQ(snapshotMessage(), "External pressure released");
  EXPECT_EQ(error(0), "External pressure control disabled: No pressure valve response received")
      << "an answered release ends only the release's failure";
  EXPECT_FALSE(repository->pressureLeft());

  // The next set that goes unanswered may have reached the valve: the alarm names it, not the 100
  // kPa the answered release took away.
  testing::StatePlacer::place(*bloc, state().withPressureLeftInChamber(cleared).withExternalPressureControlDisabledForFlow(false));
  // The state placed above takes back the alarm and the disabled flag, because with that flag on a
  // set would not go out to the valve at all.
  chamber.valveQuiet = true;
  send(SetExternalPressureForReferencePoint{30});
  ASSERT_TRUE(state().pressureLeftInChamber());
  EXPECT_EQ(state().pressureLeftInChamber()->lastSetKpa, 30.0);
}

TEST_F(TableFinishingTest, FewerThanTwoPressuresAreReportedButStillMakeATable) {
  startTables({0});
  captureLevels({{0, 100}});
  // The error is a notice here and does not stop the flow: the single zero level still gives a
  // configuration.
  EXPECT_EQ(error(0), "Not enough reference points");
  EXPECT_TRUE(state().configurations()[0]);
}

}  // namespace
}  // namespace quantorium
