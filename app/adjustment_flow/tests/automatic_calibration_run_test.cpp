#include <gtest/gtest.h>

#include <QProcess>

#include <functional>

#include <fstream>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "adjustment_flow_fixture.h"
#include "adjustment_records/calibration_html_report.h"
#include "mask_fixtures.h"
#include "recording/tesmar_measurement_serializer.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::AdjustmentFlowFixture;

using Points = std::vector<double>;

// An automated adjustment over 0 and 100 kPa that goes on into the automatic calibration.
class AutomaticCalibrationTest : public AdjustmentFlowFixture {
 protected:
  void begin(int cycles, bool forceTara = false) {
    open();
    // The mats answer the chamber: 100 counts at rest, 5 more per kPa.
    _response = clock.periodic(10ms, [this] {
      for (auto& m : mats) {
        m->values = TesmarFrame::RawValues(4, static_cast<std::int16_t>(100 + countsPerKpa * chamber.target));
      }
    });
    prepare(testing::squareGridGeometry(1, 4));
    send(SetRequiredReferencePoints{{0, 100}});
    send(FinishAddingRequiredReferencePoints{});
    send(SetAutomatedRunSettleSeconds{0});
    send(SetForceManualManometerTara{forceTara});
    send(SetRunAutomaticCalibrationAfterAdjustment{true});
    send(SetAutomaticCalibrationCycleCount{cycles});
    send(StartAutomatedAdjustmentRun{});
  }
  bool calibrationStatusStartsWith(const std::string& prefix) const {
    return state().automaticCalibrationStatusMessage().value_or("").starts_with(prefix);
  }
  // An early end clears the progress flag before the clean-up; the clean-up's own text comes last.
  bool calibrationEnded() const {
    return calibrationStatusStartsWith("Automatic calibration finished") ||
           calibrationStatusStartsWith("Automatic calibration stopped;");
  }
  // The whole run: the adjustment, the calibration and its clean-up.
  bool runToTheEnd() {
    return runUntil([this] { return calibrationEnded() && !state().isAutomaticCalibrationInProgress(); });
  }
  // The mats' answer to the chamber; a change after the tables makes the calibration read off.
  double countsPerKpa = 5;

  std::vector<std::string> levelsOf(const AutomaticCalibrationCycleReport& cycle) const {
    std::vector<std::string> levels;
    for (const auto& row : cycle.rows) levels.push_back(row.directionLabel + " " + formatDouble(row.targetPressureKpa));
    return levels;
  }

 private:
  Timer _response;
};

class CycleCountTest : public AutomaticCalibrationTest, public ::testing::WithParamInterface<int> {};

TEST_P(CycleCountTest, EachCycleGoesUpAndDownAndEveryDeviceGetsItsReportAndFile) {
  const int cycles = GetParam();
  begin(cycles);
  ASSERT_TRUE(runToTheEnd());
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration finished");
  ASSERT_EQ(state().automaticCalibrationReports().size(), 2u);
  for (std::size_t d = 0; d < 2; ++d) {
    const auto& report = state().automaticCalibrationReports()[d];
    ASSERT_TRUE(report);
    EXPECT_EQ(report->requestedCycleCount, cycles);
    EXPECT_FALSE(report->interruptionReason);
    EXPECT_EQ(report->pressureLevelSets, (std::vector<Points>{{0, 100}}));
    ASSERT_EQ(report->cycles.size(), static_cast<std::size_t>(cycles));
    for (int c = 0; c < cycles; ++c) {
      EXPECT_EQ(report->cycles[c].cycleNumber, c + 1);
      EXPECT_EQ(levelsOf(report->cycles[c]), (std::vector<std::string>{"Up 0.0", "Up 100.0", "Down 0.0"}));
      const auto& top = report->cycles[c].rows[1];
      EXPECT_NEAR(top.manometerAverageKpa, 100, 1e-9) << "the manometer's mean is the reference";
      EXPECT_GE(top.frameCount, 39) << "2 s of frames at 20 Hz";
      EXPECT_NEAR(top.averageKpa, 100, 5) << "the new table reads the level back";
      EXPECT_FALSE(report->cycles[c].histogram.empty()) << "the top level's pressures are kept for it";
    }
    // The recorded measurement reads back with every raw frame of the run.
    const auto& file = state().automaticCalibrationMeasurementFiles()[d];
    ASSERT_TRUE(file);
    auto read = testing::runTask(TesmarMeasurementDeserializer().partialMeasurementByFrameNumber(10'000'000, *file));
    ASSERT_TRUE(read.isSuccess());
    const auto& [header, frames] = *read.value().sensorData().begin();
    // Every frame the levels were measured from is in the file (a 2 s window holds 39 or 40 frames
    // at 20 Hz, as the frames' phase falls against the window).
    std::size_t measured = 0;
    for (const auto& cycle : report->cycles) {
      for (const auto& row : cycle.rows) measured += static_cast<std::size_t>(row.frameCount);
    }
    EXPECT_GE(measured, static_cast<std::size_t>(cycles * 3 * 39));
    EXPECT_GE(frames.size(), measured);
    EXPECT_EQ(frames.front().frameNumber(), 0);
  }
  for (const auto& m : mats) EXPECT_EQ(m->calls.back(), "settings DataCollectionMode.hybrid 30") << "devices reset";
  EXPECT_TRUE(testing::pumpUntil([this] { return chamber.valveCalls.back() == "stop"; })) << "pressure released";
  EXPECT_FALSE(state().isAutomatedRunActive());
}

INSTANTIATE_TEST_SUITE_P(Cycles, CycleCountTest, ::testing::Values(1, 3));

// What the table step ticks: every level measured, in order, with its target and the reading.
TEST_F(AutomaticCalibrationTest, EveryMeasuredLevelIsListedWithItsTargetAndTheManometersReading) {
  begin(1);
  ASSERT_TRUE(runToTheEnd());
  const auto& levels = state().capturedCalibrationLevels();
  ASSERT_EQ(levels.size(), 3u);
  std::vector<std::string> listed;
  for (const auto& level : levels) listed.push_back(level.direction + " " + formatDouble(level.targetPressureKpa));
  EXPECT_EQ(listed, (std::vector<std::string>{"Up 0.0", "Up 100.0", "Down 0.0"}));
  ASSERT_TRUE(levels[1].manometerPressureKpa);
  EXPECT_NEAR(*levels[1].manometerPressureKpa, 100, 1e-9);
}

// What the screen ticks for a level is what the report's row says of it: the same average and the
// same verdict, for each device.
TEST_F(AutomaticCalibrationTest, EachMeasuredLevelCarriesItsReportRowsAverageAndVerdict) {
  begin(1);
  ASSERT_TRUE(runUntil([this] { return state().isAutomaticCalibrationInProgress(); }));
  countsPerKpa = 10;  // twice the counts the tables were made from: 100 kPa now reads about 200
  ASSERT_TRUE(runToTheEnd());
  const auto& levels = state().capturedCalibrationLevels();
  ASSERT_EQ(levels.size(), 3u);
  int outside = 0;
  for (std::size_t l = 0; l < levels.size(); ++l) {
    SCOPED_TRACE(l);
    ASSERT_EQ(levels[l].readings.size(), 2u);
    for (const auto& reading : levels[l].readings) {
      const auto& row = state().automaticCalibrationReports()[reading.deviceIndex]->cycles.at(0).rows.at(l);
      EXPECT_NEAR(reading.averageKpa, row.averageKpa, 1e-9);
      EXPECT_EQ(reading.result, row.result);
      EXPECT_EQ(reading.withinTolerances, row.result == "Ok");
      outside += !reading.withinTolerances;
    }
  }
  EXPECT_GT(levels[1].readings[0].averageKpa, 150) << "the top level is off, unclipped";
  EXPECT_FALSE(levels[1].readings[0].withinTolerances);
  EXPECT_GE(outside, 2);
}

// Only a release that goes unanswered raises the alarm, with what was last set and read.
TEST_F(AutomaticCalibrationTest, AValveThatCannotBeReleasedRaisesTheAlarmWithWhatItLastHeld) {
  struct Case {
    std::string name;
    std::function<void(testing::Chamber&)> fault;
    std::optional<PressureLeftInChamber> alarm;
  };
  for (const auto& c : std::vector<Case>{
           // The valve answered 100 kPa; the 0 kPa the run sent next went unanswered.
           {"valve quiet", [](testing::Chamber& ch) { ch.valveQuiet = true; }, PressureLeftInChamber{100.0, 100.0, 100.0, 0.0}},
           {"set refused, release answered", [](testing::Chamber& ch) { ch.setFailure = "refused"; }, std::nullopt},
           {"manometer lost", [](testing::Chamber& ch) { ch.readFailure = "Manometer lost"; }, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    chamber = {};
    mats.clear();
    // The fault comes when the run first leaves the calibration's 100 kPa, its window read: armed in
    // the valve, so that no step of the run can pass it by however the threads are scheduled.
    bool armed = false;
    chamber.beforeSet = [&](double kPa) {
      const auto& levels = state().capturedCalibrationLevels();
      if (!armed && kPa != 100 && chamber.target == 100 && !levels.empty() && levels.back().cycle == 1 &&
          levels.back().direction == "Up" && levels.back().targetPressureKpa == 100) {
        armed = true;
        c.fault(chamber);
      }
    };
    begin(2);
    ASSERT_TRUE(runToTheEnd());
    EXPECT_TRUE(armed);
    ASSERT_TRUE(runUntil([this] { return !state().isAutomaticCalibrationInProgress(); }));
    advance(1s);
    EXPECT_EQ(state().pressureLeftInChamber(), c.alarm);
    testing::Pending<bool> closing(closeQuietly(bloc));
    drain();
    bloc.reset();
  }
}

TEST_F(AutomaticCalibrationTest, AStopMidCycleKeepsTheCompleteCyclesAndStillWritesTheFiles) {
  begin(2);
  ASSERT_TRUE(runUntil([this] { return calibrationStatusStartsWith("Measuring automatic calibration level cycle 2/2 Up: 100.00"); }));
  bloc->requestAutomationStop();
  ASSERT_TRUE(runToTheEnd());
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration stopped; 1/2 cycles completed");
  for (std::size_t d = 0; d < 2; ++d) {
    const auto& report = state().automaticCalibrationReports()[d];
    ASSERT_TRUE(report);
    ASSERT_EQ(report->cycles.size(), 1u);
    EXPECT_EQ(report->cycles[0].rows.size(), 3u);
    EXPECT_EQ(report->interruptionReason, "Stopped by user");
    EXPECT_TRUE(state().automaticCalibrationMeasurementFiles()[d]);
  }
  for (const auto& m : mats) EXPECT_EQ(m->calls.back(), "settings DataCollectionMode.hybrid 30");
  // The run stopped at 100 kPa: it lets the pressure go itself, before anyone closes the flow.
  EXPECT_TRUE(runUntil([this] { return chamber.valveCalls.back() == "stop"; }, 5s)) << chamber.valveCalls.back();
  ASSERT_GE(chamber.valveCalls.size(), 2u);
  EXPECT_EQ(chamber.valveCalls[chamber.valveCalls.size() - 2], "set 0.0");
  EXPECT_EQ(chamber.target, 0);
}

TEST_F(AutomaticCalibrationTest, ARejectedManometerWindowStopsTheRunAndCleansUp) {
  begin(2);
  ASSERT_TRUE(runUntil([this] { return calibrationStatusStartsWith("Measuring automatic calibration level cycle 1/2 Up: 100.00"); }));
  chamber.readFailure = "Manometer lost";
  ASSERT_TRUE(runToTheEnd());
  EXPECT_TRUE(state().externalPressureControlDisabledForFlow());
  EXPECT_TRUE(error(0));
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration stopped; 0/2 cycles completed");
  const auto& report = state().automaticCalibrationReports()[0];
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->cycles.empty());
  EXPECT_TRUE(report->interruptionReason && report->interruptionReason->starts_with("Error: "))
      << report->interruptionReason.value_or("none");
  EXPECT_TRUE(state().automaticCalibrationMeasurementFiles()[0]) << "the frames recorded so far are kept";
  for (const auto& m : mats) EXPECT_EQ(m->calls.back(), "settings DataCollectionMode.hybrid 30");
}

TEST_F(AutomaticCalibrationTest, TheTareIsAskedAtTheZeroLevelOfEveryCycleWhenForced) {
  begin(2, true);
  int prompts = 0;
  auto subscription = bloc->stream().listen([&prompts](const AdjustmentFlowState& s) {
    if (s.automaticCalibrationStatusMessage() == std::string(kManualManometerTaraPrompt)) ++prompts;
  });
  for (int answered = 0; answered < 3;) {
    ASSERT_TRUE(runUntil([&] {
      return state().automatedRunStatusMessage() == std::string(kManualManometerTaraPrompt) ||
             state().automaticCalibrationStatusMessage() == std::string(kManualManometerTaraPrompt);
    })) << "waiting for tare " << answered;
    send(ContinueAfterManualManometerTara{});
    ++answered;
  }
  ASSERT_TRUE(runToTheEnd());
  EXPECT_EQ(prompts, 2) << "one per cycle; the first tare was the adjustment's";
  EXPECT_EQ(state().automaticCalibrationStatusMessage(), "Automatic calibration finished");
}

TEST_F(AutomaticCalibrationTest, EveryReportWritesAsValidHtml) {
  begin(1);
  ASSERT_TRUE(runToTheEnd());
  std::filesystem::create_directories(dir.path() / "reports");
  for (std::size_t d = 0; d < 2; ++d) {
    CalibrationHtmlReportInput input{.subtitle = state().devices()[d]->name(),
                                     .calibrationReport = state().automaticCalibrationReports()[d],
                                     .savedConfigurationName = "device_" + std::to_string(d) + ".tesmarconfig"};
    testing::Pending<Result<std::string, std::filesystem::path>> written(
        AutomaticCalibrationHtmlReportWriter::write(std::move(input), dir.path() / "reports"));
    ASSERT_TRUE(written.waitDone());
    ASSERT_TRUE(written.value().isSuccess()) << written.value().toString();
    QProcess lint;
    lint.start("xmllint", {"--html", "--noout", QString::fromStdString(written.value().value().string())});
    ASSERT_TRUE(lint.waitForFinished(30000));
    const std::string complaints = lint.readAllStandardError().toStdString();
    // Its HTML parser predates the sectioning and SVG tags and names them; only errors fail.
    EXPECT_EQ(lint.exitCode(), 0) << complaints;
  }
}

}  // namespace
}  // namespace quantorium
