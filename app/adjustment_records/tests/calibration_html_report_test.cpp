/*
 * Builds calibration, adjustment and session reports from fixed sample data and checks the HTML
 * that comes out, both as whole golden documents and as single fragments. The builders at the top
 * stack up from cell maps and rows to cycles, reports and writer inputs, so a changed number there
 * moves the golden documents and the expected strings in several tests. Each call returns a fresh
 * value, which lets a test alter its copy freely. The last test goes through the file system as
 * well, comparing what was written with what the in-memory functions build.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adjustment_records/calibration_html_report.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium::calibration_html {
namespace {

using Writer = AutomaticCalibrationHtmlReportWriter;
using Report = AutomaticCalibrationReport;

// A fixed time keeps the golden documents repeatable. Its one-digit hour, minute and second show
// the zero padding: 09:05:07.
const SystemTime kGenerated = localDateTime(2026, 12, 18, 9, 5, 7);

// Corners of a square with side 10, listed around its edge from (x, y) and not closed by repeating
// the first.
std::vector<AutomaticCalibrationGeometryPoint> square(double x, double y) {
  return {{x, y}, {x + 10, y}, {x + 10, y + 10}, {x, y + 10}};
}

// Cells 1 and 2 are neighbours that share the edge at x = 10. The tolerance is 5% of the
// reference, so 1000 AD gives 50 and 50 kPa gives 2.5; without a reference there is no tolerance
// either.
AutomaticCalibrationCellMap twoCells(double a, double b, std::optional<double> reference, const char* unit) {
  return {.points = {{1, square(0, 0), a}, {2, square(10, 0), b}},
          .referenceValue = reference,
          .tolerance = reference ? std::optional<double>(*reference * 0.05) : std::nullopt,
          .unit = unit};
}

// For a target of 50 the cells read 49 and 51.5 kPa, both inside the tolerance of 2.5. The
// deviation map has no reference, which covers the other form of map.
AutomaticCalibrationLevelCellMaps level(const char* direction, double target) {
  return {.directionLabel = direction,
          .targetPressureKpa = target,
          .adMap = twoCells(980, 1020, 1000, "AD"),
          .pressureMap = twoCells(target - 1, target + 1.5, target, "kPa"),
          .deviationMap = twoCells(0.4, 0.9, std::nullopt, "kPa")};
}

// A row that meets its tolerances. Hysteresis, the error flags and the result keep their defaults,
// which the table shows as "-" and "Ok"; callers set them to make a failing row. The error of 1%
// matches the average only for a target of 50, where 0.5 / 50 = 1%.
AutomaticCalibrationReportRow row(const char* direction, double target) {
  AutomaticCalibrationReportRow r;
  r.directionLabel = direction;
  r.targetPressureKpa = target;
  r.manometerAverageKpa = target + 0.125;
  r.manometerStdDevKpa = 0.1;
  r.frameCount = 40;
  r.averageAd = 1000;
  r.stdDevAd = 12.5;
  r.minimumKpa = target - 2;
  r.maximumKpa = target + 2;
  r.averageKpa = target + 0.5;
  r.stdDevKpa = 0.7;
  r.errorPercent = 1;
  r.variationPercent = 1.4;
  r.averageForceN = 350;
  r.averageAreaCm2 = 70;
  return r;
}

// Three cycles of which the second has no rows; five were requested.
Report calibration() {
  auto up = row("Up", 50);
  auto down = row("Down", 50);
  // Hysteresis is set without its error flag, so 3.25 must appear as a plain number, while the
  // flagged average error of 6.5 is marked.
  down.hysteresisPercent = 3.25;
  down.averageError = true;
  down.errorPercent = 6.5;
  down.result = "AVG";
  // The larger count fills the histogram's height, so 3 against 6 is drawn at 50.00%.
  AutomaticCalibrationCycleReport first{.cycleNumber = 1,
                                        .rows = {up, down},
                                        .histogram = {{48, 50, 3}, {50, 52, 6}},
                                        .levelCellMaps = {level("Up", 50), level("Down", 50)}};
  // Without rows this cycle gets no table, but it still counts as completed. It makes the
  // numbering of the links (1, 2) differ from that of the cycles (1, 3).
  AutomaticCalibrationCycleReport second{.cycleNumber = 2};
  auto last = row("Up", 50);
  last.hysteresisPercent = 7;
  last.hysteresisError = true;
  last.result = "HYS";
  // With both counts 0 there is no largest count to scale by; the bars must come out as 0.00% and
  // not as a division by zero.
  AutomaticCalibrationCycleReport third{.cycleNumber = 3,
                                        .rows = {last},
                                        .histogram = {{48, 50, 0}, {50, 52, 0}},
                                        .levelCellMaps = {level("Up", 50)}};
  // The angle brackets and the slash in the name must be escaped in the page. The curve points are
  // given with 50 before 0, so the input is not in pressure order.
  return {.geometryName = "Mat <S/M>",
          .cycles = {first, second, third},
          .calibrationCurve = {{.pressureKpa = 50, .averageAd = 1000, .adValues = {980, 1020}, .cellIds = {1, 2}},
                               {.pressureKpa = 0, .averageAd = 100, .adValues = {90, 110}, .cellIds = {1, 2}}},
          .pressureLevelSets = {{0, 50}},
          .requestedCycleCount = 5};
}

// A combined adjustment check of two passes with their curves and maps.
Report adjustment() {
  auto checked = row("Adjustment", 50);
  AutomaticCalibrationCycleReport cycle{
      .cycleNumber = 1, .rows = {checked}, .levelCellMaps = {level("Adjustment", 50)}, .scopeLabel = "Heel & Toe"};
  const std::vector<AutomaticCalibrationCurvePoint> points = {
      {.pressureKpa = 0, .averageAd = 100, .adValues = {100}, .cellIds = {1}},
      {.pressureKpa = 50, .averageAd = 990, .adValues = {990}, .cellIds = {1}}};
  // Pass 2 stands before pass 1 to show that the curves are sorted by pass number. The
  // interruption reason belongs to the adjustment, and the page must not show it as the stop
  // reason of the calibration.
  return {.geometryName = "Mat <S/M>",
          .cycles = {cycle},
          .calibrationCurve = points,
          .passCurves = {{.passNumber = 2, .areaLabel = "Toe", .points = points, .areaKey = "B"},
                         {.passNumber = 1, .areaLabel = "Heel", .points = points, .areaKey = "A"}},
          .combinedLevelCellMaps = {level("Adjustment", 50)},
          .interruptionReason = "Includes interrupted passes; see mask pass coverage."};
}

CalibrationHtmlReportInput calibrationInput() {
  return {.subtitle = "Left <mat> & \"insole\"",
          .measurementFiles = {{"Pass 1 — calibration — Heel", "stage_1\\pass 1.tesmar"},
                               {"Pass 2 — calibration — 100% Toe", "stage_2/pass_002 100%.tesmar"}},
          .identificationLines = {"Patient: O'Brien / 7", "Visit: 2"},
          .calibrationReport = std::make_shared<const Report>(calibration()),
          .savedConfigurationName = "/configs/left mat.tesmarconfig",
          .generatedFileNames = {"a/x y.tesmar", "b/x y.tesmar"}};
}

// The same calibration with an adjustment beside it. The saved configuration name stays the same,
// so both inputs lead to the same report file name, which the writing test relies on.
CalibrationHtmlReportInput adjustedInput() {
  auto input = calibrationInput();
  input.adjustmentReport = std::make_shared<const Report>(adjustment());
  input.baseConfigurationName = "base.tesmarconfig";
  return input;
}

// TM-1 has only a calibration and TM-2 only an adjustment. The configuration names list both
// devices, TM-1 first, and the page follows that order.
Writer::SessionInput sessionInput() {
  const auto adjusted = std::make_shared<const Report>(adjustment());
  return {.adjustmentReports = {{"TM-2", adjusted}},
          .calibrationReports = {{"TM-1", std::make_shared<const Report>(calibration())}},
          .configurationFileNames = {{"TM-1", "device_0.tesmarconfig"}, {"TM-2", "device_1.tesmarconfig"}},
          .identificationLines = {"Heel: adjustment complete; calibration not completed"},
          .measurementFiles = {{"TM-2", {{"Pass 1 — adjustment — Heel", "../stage_1/pass_001.tesmar"}}}}};
}

// Reads in binary so that the comparison is byte for byte. A file that can't be opened gives an
// empty string, which then fails the comparison of its caller.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares with the golden document; QUANTORIUM_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const std::string& name, const std::string& document) {
  // The directory is a macro that the build has to define.
  const auto file = std::filesystem::path(QUANTORIUM_REPORT_GOLDEN_DIR) / name;
  // Setting the variable at all is enough, whatever its value: even 0 rewrites the file.
  if (std::getenv("QUANTORIUM_UPDATE_GOLDEN")) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back below.
    std::ofstream(file, std::ios::binary) << document;
  }
  EXPECT_EQ(document, readFile(file)) << name << " differs from its golden document";
}

// xmllint reads it as HTML without a complaint; every SVG is well-formed XML; every in-page link
// has its target, and no id repeats.
void expectSoundDocument(const std::string& document) {
  testing::TempDir dir;
  const auto file = dir / "report.html";
  std::ofstream(file, std::ios::binary) << document;
  // Both output streams go to a file in the temporary directory, so that a failure can print the
  // complaints. The test needs xmllint on the path; without it the command fails too.
  const auto command = "xmllint --html --noout '" + file.string() + "' > '" + (dir / "lint.txt").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << readFile(dir / "lint.txt");

  for (std::size_t at = document.find("<svg"); at != std::string::npos; at = document.find("<svg", at + 1)) {
    // The 6 added below is the length of the closing tag, so the piece handed to the XML parser is
    // a complete element.
    const auto end = document.find("</svg>", at);
    pugi::xml_document svg;
    EXPECT_TRUE(svg.load_string(document.substr(at, end + 6 - at).c_str())) << document.substr(at, 200);
  }
  std::set<std::string> ids;
  // The leading space matters: it keeps attributes such as data-cell-id="..." out, whose values
  // may repeat.
  const std::regex id(R"( id="([^"]*)\")");
  for (auto it = std::sregex_iterator(document.begin(), document.end(), id); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(ids.insert((*it)[1]).second) << "repeated id " << (*it)[1];
  }
  // Runs after all ids are collected, because a link may stand before its target, as those in the
  // list of contents do.
  const std::regex link(R"(href="#([^"]*)\")");
  for (auto it = std::sregex_iterator(document.begin(), document.end(), link); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(ids.contains((*it)[1])) << "no target for #" << (*it)[1];
  }
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CalibrationHtmlReportTest, GoldenDocuments) {
  // The names of the generated files are computed separately and passed in, so other tests can
  // pass none and get a page without that section.
  const auto plain = Writer::buildHtml(calibrationInput(), Writer::generatedFiles(calibrationInput()), kGenerated);
  const auto adjusted = Writer::buildHtml(adjustedInput(), Writer::generatedFiles(adjustedInput()), kGenerated);
  const auto session = Writer::buildSession(sessionInput(), kGenerated).value();
  expectGolden("calibration_report.html", plain);
  expectGolden("calibration_and_adjustment_report.html", adjusted);
  expectGolden("session_report.html", session);
  // Rewriting the golden files accepts whatever was built, so these checks are the ones that still
  // judge a document during an update.
  for (const auto* document : {&plain, &adjusted, &session}) expectSoundDocument(*document);
}

TEST(CalibrationHtmlReportTest, TheCalibrationDocument) {
  const auto html = Writer::buildHtml(calibrationInput(), Writer::generatedFiles(calibrationInput()), kGenerated);
  // Slashes in text are escaped as &#47; but stay as they are in link addresses. The result counts
  // rows over all cycles: two in cycle 1 and one in cycle 3 make three levels, of which Down (AVG)
  // and the last Up (HYS) fail. The 3/5 counts all three cycles, with or without rows, against the
  // five requested.
  for (const char* part : {
           "<title>Automatic Calibration Report</title>",
           "<h2>Left &lt;mat&gt; &amp; &quot;insole&quot;</h2>",
           "<div><strong>Base configuration:</strong> Not specified</div>",
           "<div><strong>Saved configuration:</strong> &#47;configs&#47;left mat.tesmarconfig</div>",
           "<div><strong>Generated:</strong> 2026-12-18 09:05:07</div>",
           "<div><strong>Execution status:</strong> Completed</div>\n"
           "    <div><strong>Calibration result:</strong> Outside its tolerances at 2 of 3 levels (AVG, HYS)</div>\n"
           "    <div><strong>Completed cycles:</strong> 3/5</div>\n    \n  </div>",
           "<div>Patient: O&#39;Brien &#47; 7</div>\n    <div>Visit: 2</div>",
           // The generated files: one x y.tesmar, then the report itself.
           "<ul><li><a href=\"x%20y.tesmar\" target=\"_blank\" rel=\"noopener\">x y.tesmar</a></li>\n"
           "<li><a href=\"left%20mat_automatic_calibration_report.html\"",
           "<li><a href=\"stage_1/pass%201.tesmar\">Pass 1 — calibration — Heel</a></li>",
           "<li><a href=\"stage_2/pass_002%20100%25.tesmar\">",
           // Cycles 1 and 3 have rows: headed by their own numbers, linked by their count.
           "<li>Calibration cycle 2: <a href=\"#calibration-cycle-2-table\">table</a> · "
           "<a href=\"#calibration-cycle-2-maps\">maps</a></li>",
           "<h2>Automatic calibration</h2>  <h3 id=\"calibration-cycle-1-table\">Cycle 1</h3>",
           "<h3 id=\"calibration-cycle-2-table\">Cycle 3</h3>",
           "<h3 id=\"calibration-cycle-1-level-1\">Up 50.00 kPa</h3>",
           "<td><a href=\"#calibration-cycle-1-level-1\">50.00</a></td>",
           // A row without hysteresis, and one with only the average error.
           "<td>-</td>\n  <td>Ok</td>",
           "<tr class=\"error-row\">\n  <td>Down</td>",
           "<td><span class=\"error-value\">50.50</span></td>\n  <td><span class=\"error-value\">6.50</span></td>",
           "<td>3.25</td>\n  <td><span class=\"error-value\">AVG</span></td>",
           "<td><span class=\"error-value\">7.00</span></td>\n  <td><span class=\"error-value\">HYS</span></td>",
           "<div class=\"histogram-bar\" style=\"height: 50.00%;\">",
           "<div class=\"histogram-label\">48.00-50.00</div>",
       }) {
    EXPECT_TRUE(has(html, part)) << part;
  }
  // Counts of zero draw bars of no height.
  EXPECT_TRUE(has(html, "<div class=\"histogram-count\">0</div>\n  <div class=\"histogram-bar\" style=\"height: 0.00%;\">"));
  // Traces of an adjustment or of an interruption have no place on the page of a plain, completed
  // calibration.
  for (const char* absent : {"Adjustment verification", "Stop reason", "adjustment-cycle", "all measured areas"}) {
    EXPECT_FALSE(has(html, absent)) << absent;
  }
  EXPECT_TRUE(html.ends_with("\n</body>\n</html>\n"));
}

TEST(CalibrationHtmlReportTest, TitleAndPartsFollowTheReportsGiven) {
  struct Case {
    const char* what;
    std::shared_ptr<const Report> adjustment;
    Report calibration;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Only the rows and combined maps go; the pass curves stay. The page then falls back to the
  // calibration title and has no verification section, yet still draws the curve of each pass.
  auto rowless = adjustment();
  rowless.cycles[0].rows.clear();
  rowless.combinedLevelCellMaps.clear();
  // Without a requested count there is nothing to set the completed cycles against, so that line
  // disappears. The reason contains a closing tag to show that it is escaped as well.
  auto interrupted = calibration();
  interrupted.requestedCycleCount.reset();
  interrupted.interruptionReason = "Valve </stopped>";
  const std::vector<Case> cases = {
      {"an adjustment with rows",
       std::make_shared<const Report>(adjustment()),
       calibration(),
       {"<title>Calibration and Adjustment Report</title>", "<h2>Adjustment verification</h2>",
        "<h3 id=\"adjustment-cycle-1-table\">Cycle 1 — Heel &amp; Toe</h3>",
        "<li>Adjustment cycle 1: <a href=\"#adjustment-cycle-1-table\">",
        "<li><a href=\"#adjustment-all-areas\">Adjustment: all measured areas</a></li>",
        "<section id=\"adjustment-all-areas\">\n    <h2>Adjustment — all measured areas</h2>",
        "<h3 id=\"adjustment-all-areas-level-1\">Adjustment 50.00 kPa</h3>",
        // Its pass curves sorted by pass, each a mean curve; the calibration's own curve is drawn.
        "data-pass-number=\"1\" fill=\"none\" stroke=\"#ef4444\"", "data-pass-number=\"2\" fill=\"none\" stroke=\"#2563eb\"",
        "Calibration curves — all measured areas"},
       {"Stop reason"}},
      {"an adjustment without rows",
       std::make_shared<const Report>(rowless),
       calibration(),
       {"<title>Automatic Calibration Report</title>", "data-pass-number=\"1\""},
       {"Adjustment verification", "Adjustment cycle", "all measured areas"}},
      {"an interrupted calibration without rows",
       nullptr,
       [&] {
         // Works on a copy and is called on the spot, so the shared report keeps its rows. With no
         // rows left, the calibration heading and the navigation go too.
         auto r = interrupted;
         for (auto& cycle : r.cycles) cycle.rows.clear();
         return r;
       }(),
       {"<div><strong>Execution status:</strong> Interrupted</div>\n    \n"
        "    <div><strong>Stop reason:</strong> Valve &lt;&#47;stopped&gt;</div>",
        "<div><strong>Accuracy</strong></div>", "<div><strong>Geometry:</strong> Mat &lt;S&#47;M&gt;</div>"},
       {"Completed cycles", "<h2>Automatic calibration</h2>", "Calibration cycle", "<nav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto input = calibrationInput();
    input.adjustmentReport = c.adjustment;
    input.calibrationReport = std::make_shared<const Report>(c.calibration);
    // The empty list of names is what the last check of this loop refers to.
    const auto html = Writer::buildHtml(input, {}, kGenerated);
    for (const auto& part : c.present) EXPECT_TRUE(has(html, part)) << part;
    for (const auto& part : c.absent) EXPECT_FALSE(has(html, part)) << part;
    EXPECT_FALSE(has(html, "Generated files")) << "no names, no section";
  }
}

// The run's status says whether it ran to its end; the result beside it whether the calibration
// met its tolerances, which a completed run need not.
TEST(CalibrationHtmlReportTest, TheResultSaysWhetherTheLevelsMetTheirTolerances) {
  // Makes a report of one cycle with one row per result text. An empty list leaves a cycle without
  // rows, and a reason makes the run count as interrupted.
  const auto withResults = [](std::vector<std::string> results, std::optional<std::string> reason) {
    Report report{.geometryName = "grid", .requestedCycleCount = 1, .interruptionReason = std::move(reason)};
    AutomaticCalibrationCycleReport cycle;
    for (auto& result : results) {
      auto r = row("Up", 50);
      r.result = std::move(result);
      cycle.rows.push_back(r);
    }
    report.cycles.push_back(cycle);
    return report;
  };
  // Status and result vary independently: a completed run may miss its tolerances, and an
  // interrupted one may have met them at the levels it reached.
  struct Case {
    Report report;
    std::string status;
    std::optional<std::string> result;  // none: no result line
  };
  // One row can carry several markers separated by a space. The second case has three failing
  // rows, and Err:Average occurs in two of them but is listed once. With no rows there is nothing
  // to judge, so no result line appears.
  for (const auto& c : std::vector<Case>{
           {withResults({"Ok", "Ok"}, std::nullopt), "Completed", "Within its tolerances at every measured level"},
           {withResults({"Err:Average", "Err:Average Err:Maximum", "Err:Variation"}, std::nullopt), "Completed",
            "Outside its tolerances at 3 of 3 levels (Err:Average, Err:Maximum, Err:Variation)"},
           {withResults({"Ok", "Ok", "Err:Hysteresis"}, std::nullopt), "Completed",
            "Outside its tolerances at 1 of 3 levels (Err:Hysteresis)"},
           {withResults({"Ok"}, "Stopped by user"), "Interrupted", "Within its tolerances at every measured level"},
           {withResults({}, "Stopped by user"), "Interrupted", std::nullopt},
       }) {
    auto input = calibrationInput();
    input.calibrationReport = std::make_shared<const Report>(c.report);
    const auto html = Writer::buildHtml(input, {}, kGenerated);
    // Ends with the line break and indent before the next line, so the result must follow the
    // status directly.
    const std::string status = "<div><strong>Execution status:</strong> " + c.status + "</div>\n    ";
    EXPECT_TRUE(has(html, c.result ? status + "<div><strong>Calibration result:</strong> " + *c.result + "</div>"
                                   : status))
        << c.result.value_or("no result");
    // Catches a result line that appears anywhere on a page that should have none.
    EXPECT_EQ(has(html, "Calibration result"), c.result.has_value()) << c.status;
  }
}

TEST(CalibrationHtmlReportTest, TheSessionPage) {
  const auto page = Writer::buildSession(sessionInput(), kGenerated).value();
  // One head, the first device's; every article keeps its own title and subtitle.
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(has(page, "<title>Automatic Calibration Report</title>"));
  // The second device's title may occur as the heading of its article, but not as a second title
  // element.
  EXPECT_FALSE(has(page, "<title>Calibration and Adjustment Report</title>"));
  EXPECT_TRUE(has(page, "<body><article>\n  <h1>Automatic Calibration Report</h1>\n  <h2>TM-1</h2>"));
  EXPECT_TRUE(has(page, "</article><hr><article>\n  <h1>Calibration and Adjustment Report</h1>\n  <h2>TM-2</h2>"));
  EXPECT_TRUE(page.ends_with("\n</article></body></html>"));
  for (const char* part : {
           "<h3 id=\"device_0-calibration-cycle-1-table\">", "href=\"#device_0-calibration-cycle-1-table\"",
           "data-cell-id=\"device_0-1\"", "<h3 id=\"device_1-adjustment-cycle-1-table\">",
           "href=\"#device_1-adjustment-all-areas\"", "data-cell-id=\"device_1-1\"",
           // The device with only an adjustment report shows its geometry; its links and the
           // configuration name come along.
           "<a href=\"../stage_1/pass_001.tesmar\">", "<a href=\"device_1.tesmarconfig\"",
       }) {
    EXPECT_TRUE(has(page, part)) << part;
  }
  // Devices number their cycles and cells alike, so ids without a prefix would repeat on the
  // shared page and links could lead to the wrong device.
  EXPECT_FALSE(has(page, "id=\"calibration-")) << "every id carries its device";

  // A device without any report shows its key as the geometry.
  auto bare = sessionInput();
  // Being listed with a configuration name is enough to get an article, even with neither report.
  bare.configurationFileNames.emplace_back("TM-3", "device_2.tesmarconfig");
  const auto withBare = Writer::buildSession(bare, kGenerated).value();
  EXPECT_TRUE(has(withBare, "<h2>TM-3</h2>"));
  EXPECT_TRUE(has(withBare, "<div><strong>Geometry:</strong> TM-3</div>"));

  EXPECT_TRUE(Writer::buildSession({}, kGenerated).isFailure()) << "a page without devices";
}

TEST(CalibrationHtmlReportTest, WritingReplacesTheFileWholeOrNotAtAll) {
  testing::TempDir dir;
  const auto input = adjustedInput();
  // Running the task to its end yields the path of the written file or a failure text.
  const auto written = testing::runTask(Writer::write(input, dir.path(), kGenerated));
  ASSERT_TRUE(written.isSuccess()) << written.failure().value_or("");
  // The file name comes from the saved configuration name: /configs/left mat.tesmarconfig loses
  // its directory and extension before the suffix is added.
  EXPECT_EQ(written.value(), dir / "left mat_automatic_calibration_report.html");
  EXPECT_EQ(readFile(written.value()), Writer::buildHtml(input, Writer::generatedFiles(input), kGenerated));

  const auto session = testing::runTask(Writer::writeSession(sessionInput(), dir.path(), kGenerated));
  ASSERT_TRUE(session.isSuccess());
  EXPECT_EQ(readFile(dir / "session_report.html"), Writer::buildSession(sessionInput(), kGenerated).value());
  // Comparing the full listing, not just looking for the two reports, is what reveals a leftover
  // file.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"left mat_automatic_calibration_report.html", "session_report.html"}))
      << "no temporary file stays";

  // A write that fails halfway (a file size limit, which binds root as well) keeps the old report
  // and says why.
  const auto before = readFile(written.value());
  // The old limit is read first so that it can be put back after the refused write.
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // By default this signal ends the process. Ignored, it leaves the write to fail with an error
  // the writer can report, so this must come before the limit is lowered.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = limit;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again. 4096
  // bytes are fewer than the report needs.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The other input has the same target file but different content, so even a complete replacement
  // would show in the comparison with the old text.
  const auto refused = testing::runTask(Writer::write(calibrationInput(), dir.path(), kGenerated));
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // The limit is lifted before the signal gets its old handler back, and both happen before the
  // next assertion, which would leave the function on failure and keep the limit for later tests.
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(has(refused.failure().value_or(""), "left mat_automatic_calibration_report.html"));
  EXPECT_EQ(readFile(written.value()), before);
  EXPECT_EQ(dir.names().size(), 2u) << "the partial temporary file is removed";

  // A directory that doesn't exist is reported as a failure and not created.
  EXPECT_TRUE(testing::runTask(Writer::write(input, dir / "missing", kGenerated)).isFailure());
  // The failure to build a page without devices is passed on by the writing function.
  EXPECT_TRUE(testing::runTask(Writer::writeSession({}, dir.path(), kGenerated)).isFailure());
}

}  // namespace
}  // namespace quantorium::calibration_html
