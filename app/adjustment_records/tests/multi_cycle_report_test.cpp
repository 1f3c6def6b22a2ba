// A small three-cycle calibration captured level by level, written out in full: every number of
// the report at full precision and the HTML document, both compared with golden files. The cell
// maps' storage may change; what the report says may not.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "adjustment_records/automatic_calibration_analysis.h"
#include "adjustment_records/calibration_html_report.h"
#include "test_support.h"

namespace quantorium::multi_cycle_report {
namespace {

TesmarSensorCell cellOf(int number, std::vector<Point3> outline,
                        TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  return TesmarSensorCell("", number, std::move(outline), number, status);
}

std::vector<Point3> square(double x) { return {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}}; }

// Four mapped squares, an inactive cell, a flat outline and a cell beyond every frame.
TesmarSensorGeometry geometry() {
  return TesmarSensorGeometry(
      TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "cycles", "1"), "", ElectricalInformation(),
      {cellOf(0, square(0)), cellOf(1, square(10)), cellOf(2, square(20)), cellOf(3, square(30)),
       cellOf(4, square(40), TesmarSensorCellStatus::inactive), cellOf(5, {{50, 0, 0}, {60, 0, 0}}),
       cellOf(6, square(70))});
}

struct Level {
  const char* direction;
  double target;
};
constexpr Level kLevels[] = {{"Up", 0}, {"Up", 50}, {"Up", 100}, {"Down", 50}, {"Down", 0}};
constexpr int kCycles = 3;
constexpr int kFramesPerLevel = 6;

// Frame 2 of a level is short (cell 3 has fewer pressures); in cycle 2 the falling levels carry
// too few raw values for cell 3, so their AD maps leave it out.
AdjustedTesmarFrame frameOf(int cycle, const Level& level, int f) {
  const std::size_t count = f == 2 ? 3 : 6;
  const bool shortRaw = cycle == 2 && std::string(level.direction) == "Down";
  std::vector<double> pressures(count);
  std::vector<std::int16_t> raw(shortRaw ? std::min<std::size_t>(count, 3) : count);
  for (std::size_t c = 0; c < count; ++c) {
    pressures[c] = level.target * (1 + 0.013 * static_cast<double>(c)) +
                   0.37 * static_cast<double>((f * 7 + static_cast<int>(c) * 3 + cycle) % 5) - 0.7;
    if (c < raw.size()) raw[c] = static_cast<std::int16_t>(100 + 20 * pressures[c] + f % 3);
  }
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), std::move(raw), f), std::move(pressures));
}

void captureCycle(AutomaticCalibrationCycleAccumulator& accumulator, int cycle) {
  for (const auto& level : kLevels) {
    accumulator.beginLevel(level.direction, level.target);
    for (int f = 0; f < kFramesPerLevel; ++f) accumulator.addFrame(frameOf(cycle, level, f));
    accumulator.endLevel(level.target + 0.125 * cycle, 0.05);
  }
}

AutomaticCalibrationReport reportOf(std::vector<AutomaticCalibrationCycleReport> cycles) {
  return {.geometryName = "cycles",
          .cycles = std::move(cycles),
          .pressureLevelSets = {{0, 50, 100}},
          .requestedCycleCount = kCycles};
}

// A fresh accumulator per cycle.
AutomaticCalibrationReport capturedReport() {
  const auto cells = geometry();
  std::vector<AutomaticCalibrationCycleReport> cycles;
  for (int c = 1; c <= kCycles; ++c) {
    AutomaticCalibrationCycleAccumulator accumulator(cells, 2.5);
    captureCycle(accumulator, c);
    cycles.push_back(accumulator.report(c));
  }
  return reportOf(std::move(cycles));
}

// One accumulator restarted between cycles, as a run does.
AutomaticCalibrationReport restartedReport() {
  AutomaticCalibrationCycleAccumulator accumulator(geometry(), 2.5);
  std::vector<AutomaticCalibrationCycleReport> cycles;
  for (int c = 1; c <= kCycles; ++c) {
    if (c > 1) accumulator.restart();
    captureCycle(accumulator, c);
    cycles.push_back(accumulator.report(c));
  }
  return reportOf(std::move(cycles));
}

void dumpMap(std::ostream& out, const char* name, const AutomaticCalibrationCellMap& map) {
  out << "  " << name << " unit=" << map.unit << " reference=" << (map.referenceValue ? *map.referenceValue : -1)
      << (map.referenceValue ? "" : "(none)") << " tolerance=" << (map.tolerance ? *map.tolerance : -1)
      << (map.tolerance ? "" : "(none)") << " drawable=" << map.isDrawable() << "\n";
  for (const auto& point : map.points) {
    out << "   " << point.cellId << " " << point.value << " [";
    for (const auto& vertex : point.polygon) out << " " << vertex.x << "," << vertex.y;
    out << " ]\n";
  }
}

// Every number the report holds, at full precision.
std::string dump(const AutomaticCalibrationReport& report) {
  std::ostringstream out;
  out << std::setprecision(17);
  for (const auto& cycle : report.cycles) {
    out << "cycle " << cycle.cycleNumber << "\n";
    for (const auto& r : cycle.rows) {
      out << " row " << r.directionLabel << " " << r.targetPressureKpa << " " << r.manometerAverageKpa << " "
          << r.manometerStdDevKpa << " " << r.frameCount << " " << r.averageAd << " " << r.stdDevAd << " "
          << r.minimumKpa << " " << r.maximumKpa << " " << r.averageKpa << " " << r.stdDevKpa << " " << r.errorPercent
          << " " << r.variationPercent << " " << r.averageForceN << " " << r.averageAreaCm2 << " ";
      if (r.hysteresisPercent) {
        out << *r.hysteresisPercent;
      } else {
        out << "-";
      }
      out << " " << r.result << "\n";
    }
    for (const auto& bin : cycle.histogram) out << " bin " << bin.lower << " " << bin.upper << " " << bin.count << "\n";
    dumpMap(out, "top pressure", cycle.pressureMap);
    dumpMap(out, "top deviation", cycle.deviationMap);
    for (const auto& level : cycle.levelCellMaps) {
      out << " level " << level.directionLabel << " " << level.targetPressureKpa << "\n";
      dumpMap(out, "ad", level.adMap);
      dumpMap(out, "pressure", level.pressureMap);
      dumpMap(out, "deviation", level.deviationMap);
    }
  }
  return out.str();
}

std::string html(const AutomaticCalibrationReport& report) {
  CalibrationHtmlReportInput input{.subtitle = "Three cycles",
                                   .calibrationReport = std::make_shared<const AutomaticCalibrationReport>(report)};
  return AutomaticCalibrationHtmlReportWriter::buildHtml(
      input, AutomaticCalibrationHtmlReportWriter::generatedFiles(input), localDateTime(2026, 12, 18, 9, 5, 7));
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// QUANTORIUM_UPDATE_GOLDEN=1 rewrites the golden file instead.
void expectGolden(const std::string& name, const std::string& document) {
  const auto file = std::filesystem::path(QUANTORIUM_REPORT_GOLDEN_DIR) / name;
  if (std::getenv("QUANTORIUM_UPDATE_GOLDEN")) std::ofstream(file, std::ios::binary) << document;
  EXPECT_EQ(document, readFile(file)) << name << " differs from its golden file";
}

TEST(MultiCycleReportTest, NumbersAndDocumentMatchTheirGoldenFiles) {
  const auto report = capturedReport();
  ASSERT_EQ(report.cycles.size(), 3u);
  expectGolden("multi_cycle_report_values.txt", dump(report));
  expectGolden("multi_cycle_report.html", html(report));

  const auto restarted = restartedReport();
  EXPECT_EQ(restarted, report);
  EXPECT_EQ(dump(restarted), dump(report));
  EXPECT_EQ(html(restarted), html(report));
}

// Every map of a restarted accumulator reads its outlines from one place: a cell's outline is
// kept once for the whole run, not once per cycle and level.
TEST(MultiCycleReportTest, MapsOfEveryCycleAndLevelShareTheirOutlines) {
  const auto report = restartedReport();
  const auto* outline = &report.cycles[0].levelCellMaps[0].pressureMap.points[1].polygon;
  for (const auto& cycle : report.cycles) {
    EXPECT_EQ(&cycle.pressureMap.points[1].polygon, outline);
    for (const auto& level : cycle.levelCellMaps) {
      for (const auto* map : {&level.adMap, &level.pressureMap, &level.deviationMap}) {
        ASSERT_GE(map->points.size(), 2u);
        EXPECT_EQ(map->points[1].cellId, 1);
        EXPECT_EQ(&map->points[1].polygon, outline);
      }
    }
  }
}

// Copies share their points until one changes; a change never shows in the other copy, and a map
// made from a list of points reads back the same list.
TEST(MultiCycleReportTest, ChangedCopiesOfPointsStandApart) {
  const auto report = restartedReport();
  const auto& shared = report.cycles[1].levelCellMaps[3].adMap.points;  // leaves cell 3 out
  ASSERT_EQ(shared.size(), 3u);
  const std::vector<AutomaticCalibrationCellMapPoint> listed(shared.begin(), shared.end());

  auto changed = shared;
  changed.push_back({.cellId = 9, .polygon = {{0, 0}, {1, 0}, {1, 1}}, .value = 4.5});
  changed.push_back({.cellId = 10, .polygon = {}, .value = -1});
  EXPECT_EQ(shared.size(), 3u);
  EXPECT_EQ(std::vector<AutomaticCalibrationCellMapPoint>(shared.begin(), shared.end()), listed);
  ASSERT_EQ(changed.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(AutomaticCalibrationCellMapPoint(changed[i]), listed[i]);
  EXPECT_EQ(changed[3].cellId, 9);
  EXPECT_EQ(changed[3].polygon.size(), 3u);
  EXPECT_EQ(changed[4].value, -1);
  EXPECT_NE(changed, shared);

  const AutomaticCalibrationCellMapPoints rebuilt(listed);
  EXPECT_EQ(rebuilt, shared);
  auto grown = rebuilt;
  grown.push_back({.cellId = 9, .polygon = {{0, 0}, {1, 0}, {1, 1}}, .value = 4.5});
  EXPECT_EQ(rebuilt, shared) << "a copy that grows leaves the one it came from";
  auto alone = AutomaticCalibrationCellMapPoints(listed);
  alone.push_back({.cellId = 9, .polygon = {{0, 0}, {1, 0}, {1, 1}}, .value = 4.5});
  alone.push_back({.cellId = 10, .polygon = {}, .value = -1});
  EXPECT_EQ(alone, changed);
}

}  // namespace
}  // namespace quantorium::multi_cycle_report
