// Picking a geometry file for a device: the reader by ending, the mask sent, the previous mask
// sent again on failure, and the messages; once against the device emulator's command log.
#include <gtest/gtest.h>

#include "device_config/geometry_selection.h"
#include "device_config_test_support.h"
#include "device_test_support.h"
#include "emulator_process.h"
#include "recording/legacy_geometry_tables.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::await;

// Writes the mask as ones and zeros in flattened order. This is the form the scripted card logs
// after "setMask ", so a test can build the expected command from a geometry and compare it with
// masks().
std::string bitsOf(const TesmarSensorGeometry& geometry) {
  std::string bits;
  for (bool b : geometry.electricalInformation().activeCellMask().flattened()) bits += b ? '1' : '0';
  return bits;
}

// One cell on the first of eight positions of a 2 x 4 matrix.
const char* kTxt = "dimension: 4x2\r\nS0\t(0,0)\t(0,1)\t(1,1)\r\nmatrix mapping\r\n1\t0\t0\t0\r\n0\t0\t0\t0\r\n";

// Builds an SGM text: a 16*16 header, then one tab-separated line per cell with the same corners
// and centre. The cell count is what the tests vary. With 84 or 99 cells the result is expected to
// equal one of two known left masks, while 3 cells give a mask of all 16 x 16 = 256 positions.
std::string sgmWith(int cells) {
  std::string text = "sensor name: A1 dimension: 16*16\n";
  for (int i = 0; i < cells; ++i) {
    text += std::to_string(i) + "\t0,0\t1,0\t1,1\t0,1\t0.5,0.5\t1\t" + std::to_string(i) + "\n";
  }
  return text;
}

// The parent folder is made first because an ofstream creates no directories and would fail
// without a word. Binary mode keeps the \r\n of kTxt unchanged on every platform. The stream is a
// temporary, so the file is flushed and closed before a reader opens it.
void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class GeometrySelectionTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScriptedPicker picker;
  testing::ScriptedMat mat;
  // Stands for the geometry the device had before the pick; its mask is what the failure tests
  // expect to see sent again.
  TesmarSensorGeometry previous = testing::configurationFor("TSM-0001").sensorGeometry();

  // The answer has to be queued before the selection starts, because the scripted dialog takes it
  // while the selection runs. One queued answer serves one pick.
  Result<SelectGeometryFailure, SelectedGeometry> pick(const fs::path& file) {
    picker.dialogs->answers.push_back(QStringList{QString::fromStdString(file.string())});
    return await(selectGeometryFile(*picker.picker, mat.device, previous));
  }
  // The log is not cleared between picks, so an expected list has to name the masks of all picks
  // made so far in the test, in order.
  std::vector<std::string> masks() const { return mat.card->callsOf({"setMask"}); }
};

TEST_F(GeometrySelectionTest, EachKindOfFileSendsItsMaskAtOnce) {
  writeFile(dir / "mat.txt", kTxt);
  writeFile(dir / "left" / "mat.sgm", sgmWith(84));
  // Sixteen active cells under another device id give a mask that neither the text file nor the
  // SGM file produces, so the third command can be told apart from the first two.
  auto other = testing::configurationFor("OTHER", 9, 3.0, 1.0, std::vector<bool>(16, true));
  testing::writeConfiguration(dir / "mat.tesmarconfig", other);

  auto txt = pick(dir / "mat.txt");
  ASSERT_TRUE(txt.isSuccess());
  EXPECT_EQ(txt.value().file, dir / "mat.txt");
  auto sgm = pick(dir / "left" / "mat.sgm");
  ASSERT_TRUE(sgm.isSuccess());
  EXPECT_EQ(sgm.value().geometry.electricalInformation().activeCellMask(), TesmarScanningMask(leftHulvaAec84()));
  auto config = pick(dir / "mat.tesmarconfig");
  ASSERT_TRUE(config.isSuccess());
  EXPECT_EQ(config.value().geometry, other.sensorGeometry());

  // The text file has 2 x 4 flags with the first one set, hence 10000000. The configuration has
  // sixteen set flags, hence sixteen ones. The order of the list also shows that each pick sent
  // exactly one mask.
  EXPECT_EQ(masks(), (std::vector<std::string>{"setMask 10000000", "setMask " + bitsOf(sgm.value().geometry),
                                               "setMask " + std::string(16, '1')}));
  // Only the geometry of a configuration file is taken: its settings are not sent.
  EXPECT_EQ(mat.card->count("setAmplificationLevel"), 0);
  EXPECT_EQ(mat.card->count("setGainAndOffset"), 0);
  // The first of the three dialogs stands for the others: it must open a single file and offer
  // these endings in this order.
  const auto& call = picker.dialogs->calls.front();
  EXPECT_EQ(call.kind, "openFile");
  EXPECT_EQ(call.extensions, (QStringList{"sgm", "txt", "tesmarconfig"}));
}

TEST_F(GeometrySelectionTest, TheReaderIsChosenByTheExactEnding) {
  // Upper-case endings go to the text reader: read as text, the three cells of an SGM file lie on
  // the default insole mapping (3 scanned positions), where the SGM reader would scan all 256.
  writeFile(dir / "mat.SGM", sgmWith(3));
  // Same text as mat.SGM, so a different cell count can come only from the ending. If the file
  // system ignores case, both names are one file and the comparison still holds.
  writeFile(dir / "mat.sgm", sgmWith(3));
  writeFile(dir / "mat.TXT", kTxt);
  const auto upper = pick(dir / "mat.SGM");
  ASSERT_TRUE(upper.isSuccess());
  EXPECT_EQ(upper.value().geometry.electricalInformation().activeCellMask().maskedCellCount(), 3);
  const auto lower = pick(dir / "mat.sgm");
  ASSERT_TRUE(lower.isSuccess());
  EXPECT_EQ(lower.value().geometry.electricalInformation().activeCellMask().maskedCellCount(), 256);
  EXPECT_TRUE(pick(dir / "mat.TXT").isSuccess());
  // Two other known endings appear inside the name, but the last one decides. The content is plain
  // text, so success means the text reader got it.
  writeFile(dir / "sgm.tesmarconfig.txt", kTxt);
  EXPECT_TRUE(pick(dir / "sgm.tesmarconfig.txt").isSuccess());
}

TEST_F(GeometrySelectionTest, FailuresSendThePreviousMaskAgain) {
  writeFile(dir / "broken.txt", "nothing here");
  writeFile(dir / "broken.tesmarconfig", "not a configuration");
  writeFile(dir / "mat.txt", kTxt);
  const auto before = "setMask " + bitsOf(previous);

  // The file is read before anything is sent, so a parse failure puts no new mask in the log, just
  // the previous one.
  EXPECT_EQ(pick(dir / "broken.txt").failure(), SelectGeometryFailure::deserializeFailure);
  EXPECT_EQ(masks(), std::vector<std::string>{before});

  // An unreadable configuration file is a failure without a value: "Unknown error".
  auto config = pick(dir / "broken.tesmarconfig");
  EXPECT_EQ(config.failure(), SelectGeometryFailure::unknown);
  EXPECT_EQ(masks().size(), 2u);

  // Here the file reads well and the device refuses. The card logs the refused command too, so the
  // log shows the new mask followed by the previous one.
  mat.card->failNext("setMask", WifiSensorControllerFailure("refused"));
  EXPECT_EQ(pick(dir / "mat.txt").failure(), SelectGeometryFailure::applyFailure);
  EXPECT_EQ(masks(), (std::vector<std::string>{before, before, "setMask 10000000", before}));
}

TEST_F(GeometrySelectionTest, CancellingSendsNothingAndWithoutPreviousNothingIsRestored) {
  // No answer is queued, which the picker reports like a cancelled dialog.
  EXPECT_EQ(await(selectGeometryFile(*picker.picker, mat.device, previous)).failure(), SelectGeometryFailure::noFilePicked);
  picker.dialogs->answers.push_back(QStringList{""});
  EXPECT_EQ(await(selectGeometryFile(*picker.picker, mat.device, previous)).failure(), SelectGeometryFailure::noFilePicked);
  writeFile(dir / "broken.txt", "x");
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString((dir / "broken.txt").string())});
  // Without a previous geometry there is nothing to send back, so this failure leaves the log
  // empty just as the cancelled picks did.
  EXPECT_TRUE(await(selectGeometryFile(*picker.picker, mat.device, std::nullopt)).isFailure());
  EXPECT_TRUE(masks().empty());
}

TEST(SelectGeometryMessageTest, EachFailureHasItsText) {
  const AppLocalizations& texts = uiTexts(nullptr);
  EXPECT_EQ(selectGeometryMessage(texts, SelectGeometryFailure::deserializeFailure),
            "An error occurred while loading the configuration file.");
  EXPECT_EQ(selectGeometryMessage(texts, SelectGeometryFailure::applyFailure), "Error importing configuration file");
  EXPECT_EQ(selectGeometryMessage(texts, SelectGeometryFailure::noFilePicked), "Unknown error");
  EXPECT_EQ(selectGeometryMessage(texts, SelectGeometryFailure::unknown), "Unknown error");
  EXPECT_EQ(selectGeometryMessage(texts, std::nullopt), "Unknown error");
  // A failure that carries no reason is mapped to unknown, in line with the unreadable
  // configuration file above.
  EXPECT_EQ(selectGeometryFailureFromOpenGeometryFailure(std::nullopt), SelectGeometryFailure::unknown);
}

// Counts log lines of exactly three words that begin with COMMAND 452. "COMMAND 452 x" counts,
// "COMMAND 452" alone does not. Trimming removes a trailing carriage return that would otherwise
// stick to the last word.
int maskCommands(const QString& output) {
  int n = 0;
  for (const auto& line : output.split('\n')) {
    const auto parts = line.trimmed().split(' ');
    if (parts.size() == 3 && parts[0] == "COMMAND" && parts[1] == "452") ++n;
  }
  return n;
}

TEST(EmulatedGeometrySelectionTest, ThePickedMaskGoesOutAndARefusedOneIsFollowedByThePrevious) {
  testing::TempDir dir;
  testing::ScriptedPicker picker;
  writeFile(dir / "mat.txt", kTxt);
  writeFile(dir / "left" / "mat.sgm", sgmWith(99));
  auto connections = testing::loopbackConnections();
  // The command number to refuse is the one maskCommands counts; the two must stay equal.
  testing::EmulatorProcess emulator({"--device-id", "EMU-GEO", "--log-commands", "--refuse-once", "452:3"});
  ASSERT_TRUE(emulator.ready);
  auto device = testing::emulatedDevice(emulator, *connections, "EMU-GEO");
  ASSERT_TRUE(await(device->connect()).isSuccess());
  (void)emulator.readOutput();
  const auto previous = testing::configurationFor("EMU-GEO").sensorGeometry();

  picker.dialogs->answers.push_back(QStringList{QString::fromStdString((dir / "mat.txt").string())});
  EXPECT_EQ(await(selectGeometryFile(*picker.picker, device, previous)).failure(), SelectGeometryFailure::applyFailure);
  int sent = 0;
  // The emulator is another process and its output arrives in pieces, so the counts are added up
  // over several reads. The read thrown away after connecting keeps earlier commands out of the
  // sum.
  EXPECT_TRUE(testing::pumpUntil([&] { return (sent += maskCommands(emulator.readOutput())) >= 2; }, 10s));
  EXPECT_EQ(sent, 2);  // the refused mask, then the previous one

  picker.dialogs->answers.push_back(QStringList{QString::fromStdString((dir / "left" / "mat.sgm").string())});
  auto sgm = await(selectGeometryFile(*picker.picker, device, previous));
  ASSERT_TRUE(sgm.isSuccess());
  // 99 cells lead to a different table than the 84 cells used with the scripted mat.
  EXPECT_EQ(sgm.value().geometry.electricalInformation().activeCellMask(), TesmarScanningMask(leftHulvaAec()));
  sent = 0;
  EXPECT_TRUE(testing::pumpUntil([&] { return (sent += maskCommands(emulator.readOutput())) >= 1; }, 10s));
  // pumpUntil stops at the first mask. The extra wait gives an unwanted second one time to arrive
  // before the exact count is checked.
  testing::pumpFor(200ms);
  sent += maskCommands(emulator.readOutput());
  EXPECT_EQ(sent, 1);
  (void)await(device->disconnect());
}

}  // namespace
}  // namespace quantorium
