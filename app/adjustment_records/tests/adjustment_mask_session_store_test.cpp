/*
 * Checks what saving a mask session leaves on disk: sessions are built in memory, saved into a
 * temporary folder, and the names and contents read back. calibrationSession gives the starting
 * state, pass runs one calibration stage on it and returns it under review, and store.save writes
 * a save point from that. Recordings have to be written before a save, because the store copies
 * them from the paths handed to pass. Links, coverage lines and file name parts are checked
 * without a save. The JSON and HTML checks call python3 and xmllint, which must be installed.
 */
#include "adjustment_records/adjustment_mask_session_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mask_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium::session_store {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using Operation = AdjustmentMaskOperation;

constexpr const char* kDevice = "TM-1";

TesmarConfiguration mat() { return testing::singleLevelAdjustedMat(kDevice, 2, 3); }

// Areas A "Heel" {0, 1}, B "Toe" {2, 3} and C "a/b?" {4, 5}.
AdjustmentMaskSession calibrationSession() {
  const DeviceConfigurations configurations = {{kDevice, mat()}};
  const auto& configuration = configurations[0].second;
  const auto area = [&](const char* id, std::vector<int> cells, std::string name) {
    return TesmarArea({partOn(configuration, cells)}, id).withName(std::move(name));
  };
  // The third name holds a slash and a question mark, so it exercises both the cleaning of file
  // names and the escaping in HTML. No two areas share a cell, which keeps the expected cell lists
  // of the passes apart.
  return AdjustmentMaskSession::create(
             configurations, maskOf({area("A", {0, 1}, "Heel"), area("B", {2, 3}, "Toe"), area("C", {4, 5}, "a/b?")}),
             Operation::calibration)
      .value();
}

// One cycle with a single row is enough to give the report a cycle heading and a table. The cycle
// carries no scope, so the area names expected in that heading have to come from the pass.
DeviceCalibrationReports reportFor() {
  AutomaticCalibrationReportRow up;
  up.directionLabel = "Up";
  up.targetPressureKpa = 50;
  AutomaticCalibrationCycleReport cycle{.rows = {up}};
  return {{kDevice, std::make_shared<const AutomaticCalibrationReport>(
                        AutomaticCalibrationReport{.geometryName = "Mat", .cycles = {cycle}})}};
}

// Selects the areas and completes their calibration stage in one go. The device's result is the
// same mat again. With successful false the pass is still recorded with its file, as an
// interrupted one; with withReport false the stage gets an empty report map.
AdjustmentMaskSession pass(const AdjustmentMaskSession& session, AreaIdSet areas, const std::filesystem::path& file,
                           bool successful = true, bool withReport = true) {
  const auto selected = session.select(areas, Operation::calibration, false).value();
  return selected
      .completeStage({{kDevice, file.string()}}, withReport ? reportFor() : DeviceCalibrationReports{},
                     {{kDevice, mat()}}, Operation::calibration, successful)
      .value()
      .review();
}

// Binary mode returns the bytes as they stand, line ends included. A file that cannot be opened
// reads as empty text, so a missing file shows up as a failed comparison.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  // The unnamed stream closes at the end of the statement, so the content is written out before a
  // test saves the session.
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare with an exact list, which
  // also catches a file too many. Only one level is listed, so stage folders appear by name.
  std::ranges::sort(names);
  return names;
}

// Python's json reads it; the members stand in the listed order.
nlohmann::ordered_json readJson(const std::filesystem::path& file) {
  const auto command = "python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' '" + file.string() + "'";
  // EXPECT is needed here because the fatal ASSERT macros work only in functions that return void.
  EXPECT_EQ(std::system(command.c_str()), 0) << file;
  // ordered_json keeps the members as the file has them. Plain json would sort them by key, and
  // the checks of the key order would no longer say anything about the file.
  return nlohmann::ordered_json::parse(readFile(file));
}

bool lints(const std::filesystem::path& file) {
  // Only the exit status counts, as the messages are thrown away. A missing xmllint gives a
  // non-zero status too and so reads as a failed check.
  return std::system(("xmllint --html --noout '" + file.string() + "' 2>/dev/null").c_str()) == 0;
}

TEST(AdjustmentMaskSessionStoreTest, SavePointsAfterEachPassAndOnceFinalized) {
  testing::TempDir dir;
  writeFile(dir / "recorded/one.tesmar", "pass one");
  writeFile(dir / "recorded/two.tesmar", "pass two");
  const AdjustmentMaskSessionStore store(dir / "session");

  auto session = pass(calibrationSession(), {"A", "B"}, dir / "recorded/one.tesmar");
  ASSERT_TRUE(testing::runTask(store.save(session)).isSuccess());
  EXPECT_EQ(namesIn(dir / "session"), (std::vector<std::string>{"mask.tesmarmask", "stage_1"}));
  EXPECT_EQ(namesIn(dir / "session/stage_1"),
            (std::vector<std::string>{"device_0.tesmarconfig", "device_0_automatic_calibration_report.html",
                                      "pass_001_calibration_Heel_Toe_device_0.tesmar", "session.json",
                                      "session_report.html"}));
  EXPECT_EQ(readFile(dir / "session/stage_1/pass_001_calibration_Heel_Toe_device_0.tesmar"), "pass one");
  const auto report = readFile(dir / "session/stage_1/device_0_automatic_calibration_report.html");
  // The report and the copied recording share the stage_1 folder, so the link is the bare file
  // name, while its text keeps the area names as the user knows them.
  EXPECT_NE(report.find("<a href=\"pass_001_calibration_Heel_Toe_device_0.tesmar\">Pass 1 — calibration — Heel, Toe</a>"),
            std::string::npos);
  EXPECT_NE(report.find("<div>Heel: adjustment not completed; calibration complete</div>"), std::string::npos);
  EXPECT_NE(report.find("<h3 id=\"calibration-cycle-1-table\">Cycle 1 — Heel, Toe</h3>"), std::string::npos);
  EXPECT_TRUE(lints(dir / "session/stage_1/device_0_automatic_calibration_report.html"));
  EXPECT_TRUE(lints(dir / "session/stage_1/session_report.html"));

  // The second pass gets no save of its own: it is interrupted, the session is finalized, and a
  // single save covers both. That is why stage_2 holds nothing but the copied recording, while the
  // configuration, report and JSON go to final.
  session = pass(session, {"C"}, dir / "recorded/two.tesmar", false);
  session = session.finalize().value();
  ASSERT_TRUE(testing::runTask(store.save(session)).isSuccess());
  EXPECT_EQ(namesIn(dir / "session"), (std::vector<std::string>{"final", "mask.tesmarmask", "stage_1", "stage_2"}));
  // In "a/b?" the slash becomes an underscore and the question mark at the end leaves nothing
  // behind, hence a_b.
  EXPECT_EQ(namesIn(dir / "session/stage_2"), (std::vector<std::string>{"pass_002_calibration_a_b_device_0.tesmar"}));
  EXPECT_EQ(namesIn(dir / "session/final"),
            (std::vector<std::string>{"device_0.tesmarconfig", "device_0_automatic_calibration_report.html",
                                      "session.json", "session_report.html"}));

  const auto json = readJson(dir / "session/final/session.json");
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The comparison is by sequence, so adding, dropping or moving a member in the written JSON
  // fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "phase", "operation", "devices", "adjustedAreas",
                                            "calibratedAreas", "adjustedCells", "calibratedCells", "passes"}));
  EXPECT_EQ(json["phase"], "finalized");
  EXPECT_EQ(json["operation"], "calibration");
  EXPECT_EQ(json["devices"], nlohmann::ordered_json::array({kDevice}));
  // C is absent because its pass was interrupted. The cells 0 to 3 are those of A and B alone.
  EXPECT_EQ(json["calibratedAreas"], nlohmann::ordered_json::array({"A", "B"}));
  EXPECT_EQ(json["calibratedCells"][kDevice], nlohmann::ordered_json::array({0, 1, 2, 3}));
  ASSERT_EQ(json["passes"].size(), 2u);
  const auto& first = json["passes"][0];
  std::vector<std::string> passKeys;
  for (const auto& [key, value] : first.items()) passKeys.push_back(key);
  EXPECT_EQ(passKeys, (std::vector<std::string>{"number", "stage", "areas", "scope", "successful", "measurementFiles",
                                                "cells"}));
  EXPECT_EQ(first["scope"], "Heel, Toe");
  // The paths are relative to the folder of session.json: from final they go up one level and into
  // the stage that holds the copy, so the session folder can be moved as a whole.
  EXPECT_EQ(first["measurementFiles"][kDevice], "../stage_1/pass_001_calibration_Heel_Toe_device_0.tesmar");
  EXPECT_EQ(json["passes"][1]["successful"], false);
  EXPECT_EQ(json["passes"][1]["measurementFiles"][kDevice], "../stage_2/pass_002_calibration_a_b_device_0.tesmar");
  // Compared as raw text because parsing would hide the two-space indentation.
  EXPECT_TRUE(readFile(dir / "session/final/session.json").starts_with("{\n  \"version\": 1,\n  \"phase\""));
  // The first save point stays as it was.
  EXPECT_EQ(readJson(dir / "session/stage_1/session.json")["phase"], "review");
  const auto finalReport = readFile(dir / "session/final/device_0_automatic_calibration_report.html");
  // The slash of the area name is written as a character reference in the link text, while the
  // href uses the cleaned file name.
  EXPECT_NE(finalReport.find("<a href=\"../stage_2/pass_002_calibration_a_b_device_0.tesmar\">Pass 2 — calibration — "
                             "a&#47;b? (interrupted)</a>"),
            std::string::npos);
  EXPECT_NE(finalReport.find("Includes interrupted passes; see mask pass coverage."), std::string::npos);
}

TEST(AdjustmentMaskSessionStoreTest, MeasurementCopiesAreMadeOnceAndWhole) {
  testing::TempDir dir;
  writeFile(dir / "recorded/one.tesmar", "first recording");
  const AdjustmentMaskSessionStore store(dir / "session");
  const auto session = pass(calibrationSession(), {"A"}, dir / "recorded/one.tesmar");
  const auto copy = dir / "session/stage_1/pass_001_calibration_Heel_device_0.tesmar";
  // A .partial left by an interrupted copy is overwritten.
  writeFile(copy.string() + ".partial", "half");
  ASSERT_TRUE(testing::runTask(store.save(session)).isSuccess());
  EXPECT_EQ(readFile(copy), "first recording");
  EXPECT_FALSE(std::filesystem::exists(copy.string() + ".partial"));

  // A second save with the same passes copies nothing again.
  writeFile(dir / "recorded/one.tesmar", "changed since");
  // The source now differs from the copy, so a repeated copy would show: it would bring in the
  // changed text.
  ASSERT_TRUE(testing::runTask(store.save(session)).isSuccess());
  EXPECT_EQ(readFile(copy), "first recording");

  // A missing source fails the save and says which file.
  const auto missing = pass(calibrationSession(), {"A"}, dir / "recorded/gone.tesmar");
  // A fresh store folder is used because the first one already has a copy under this very name,
  // which could hide the missing source.
  const auto failed = testing::runTask(AdjustmentMaskSessionStore(dir / "other").save(missing));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_NE(failed.failure()->find("gone.tesmar"), std::string::npos) << *failed.failure();
  // No file may stand under the final name after a failed copy, or a later save would take it for
  // a finished one.
  EXPECT_FALSE(std::filesystem::exists(dir / "other/stage_1/pass_001_calibration_Heel_device_0.tesmar"));
}

TEST(AdjustmentMaskSessionStoreTest, ADeviceWithoutReportsGetsItsConfigurationOnly) {
  testing::TempDir dir;
  writeFile(dir / "recorded/one.tesmar", "x");
  const AdjustmentMaskSessionStore store(dir / "session");
  const auto session = pass(calibrationSession(), {"A"}, dir / "recorded/one.tesmar", false, false);
  ASSERT_TRUE(testing::runTask(store.save(session)).isSuccess());
  EXPECT_EQ(namesIn(dir / "session/stage_1"),
            (std::vector<std::string>{"device_0.tesmarconfig", "pass_001_calibration_Heel_device_0.tesmar",
                                      "session.json", "session_report.html"}));
  const auto page = readFile(dir / "session/stage_1/session_report.html");
  // With no report to supply a geometry name, the page shows the device id in its place.
  EXPECT_NE(page.find("<div><strong>Geometry:</strong> TM-1</div>"), std::string::npos);
}

TEST(AdjustmentMaskSessionStoreTest, LinksExportsAndCoverage) {
  testing::TempDir dir;
  writeFile(dir / "recorded/one.tesmar", "one");
  writeFile(dir / "recorded/two.tesmar", "two");
  // The last folder name, 0b7c, identifies the session and comes back as a folder in the exported
  // paths below.
  const AdjustmentMaskSessionStore store(dir / "adjustment_sessions/0b7c");
  auto session = pass(calibrationSession(), {"A"}, dir / "recorded/one.tesmar");
  session = pass(session, {"C"}, dir / "recorded/two.tesmar", false);

  // Nothing has been saved in this test: the links follow from the passes and the given folder,
  // not from files already on disk.
  const auto links = store.measurementFileLinks(session, kDevice, dir / "adjustment_sessions/0b7c/final").value();
  EXPECT_EQ(links, (MeasurementFileLinks{
                       {"Pass 1 — calibration — Heel", "../stage_1/pass_001_calibration_Heel_device_0.tesmar"},
                       {"Pass 2 — calibration — a/b? (interrupted)",
                        "../stage_2/pass_002_calibration_a_b_device_0.tesmar"}}));
  // A device without passes gives a successful empty map, not a failure.
  EXPECT_TRUE(store.measurementFileLinks(session, "TM-9", dir.path()).value().empty());

  // The configuration path only lends its base name: left_mat becomes the folder
  // left_mat_measurements. The returned links are relative to the export folder.
  const auto exported =
      testing::runTask(store.exportMeasurementFiles(session, kDevice, dir / "out", "/configs/left_mat.tesmarconfig"));
  ASSERT_TRUE(exported.isSuccess()) << exported.failure().value_or("");
  EXPECT_EQ(exported.value().at(0).second, "left_mat_measurements/0b7c/pass_001_calibration_Heel_device_0.tesmar");
  EXPECT_EQ(readFile(dir / "out/left_mat_measurements/0b7c/pass_002_calibration_a_b_device_0.tesmar"), "two");

  // An interrupted calibration counts for nothing here: "a/b?" reads the same as "Toe", which was
  // never selected.
  EXPECT_EQ(AdjustmentMaskSessionStore::coverageLines(session),
            (std::vector<std::string>{"Heel: adjustment not completed; calibration complete",
                                      "Toe: adjustment not completed; calibration not completed",
                                      "a/b?: adjustment not completed; calibration not completed",
                                      "Overlapping cells use the last completed adjustment pass."}));

  const auto folder = AdjustmentMaskSessionStore::newSessionFolder("/cfg");
  EXPECT_EQ(folder.parent_path(), std::filesystem::path("/cfg/adjustment_sessions"));
  // A UUID in text form has 32 hex digits and four hyphens. Its version digit opens the third
  // group, at index 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(folder.filename().string().size(), 36u);
  EXPECT_EQ(folder.filename().string()[14], '4') << "a version 4 UUID";
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(AdjustmentMaskSessionStoreTest, SafeFileNameParts) {
  const std::string long100(100, 'x');
  std::string wide;
  // Each of these characters takes four bytes in UTF-8, so the text has 85 code points in 340
  // bytes.
  for (int i = 0; i < 85; ++i) wide += "\xF0\x9F\x98\x80";  // outside the basic plane: one code point each
  struct Case {
    std::string text;
    std::string part;
  };
  // Runs of blanks, commas and forbidden characters shrink to one underscore, and a text with
  // nothing left gives "scope". The literal with DEL is split in two because the b after it would
  // otherwise be read as one more hex digit of the escape.
  for (const auto& c : std::vector<Case>{{"Heel, Toe", "Heel_Toe"},
                                         {"a/b?", "a_b"},
                                         {"...", "scope"},
                                         {"", "scope"},
                                         {"Whole object", "Whole_object"},
                                         {"a<b>c:d\"e|f*g\\h", "a_b_c_d_e_f_g_h"},
                                         {"tab\there,,  ,x", "tab_here_x"},
                                         {"end. _", "end"},
                                         {"Ferse ü", "Ferse_ü"},
                                         {"a\u00A0\u3000b", "a_b"},
                                         {long100, std::string(80, 'x')},
                                         // DEL and the C1 controls are controls too.
                                         {"a\x7F" "b\u0085c\u009Fd", "a_b_c_d"},
                                         // Cut to 80 first: the cut never ends in a dot or a blank.
                                         {std::string(79, 'x') + ".yy", std::string(79, 'x')},
                                         {std::string(79, 'x') + " yy", std::string(79, 'x')}}) {
    EXPECT_EQ(AdjustmentMaskSessionStore::safeFilenamePart(c.text), c.part) << c.text;
  }
  const auto cut = AdjustmentMaskSessionStore::safeFilenamePart(wide);
  // The limit of 80 counts code points: 80 times 4 bytes is 320. A limit in bytes would keep just
  // 20 of these characters.
  EXPECT_EQ(cut.size(), 80u * 4u);
  EXPECT_EQ(cut, wide.substr(0, 320));
}

}  // namespace
}  // namespace quantorium::session_store
