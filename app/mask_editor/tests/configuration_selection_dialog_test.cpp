// The configuration dialog as a user drives it, over .tesmarconfig files that flatc builds from
// JSON, and the geometry action row that opens it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "mask_editor/configuration_selection_dialog.h"
#include "mask_editor/device_geometry_arrangement.h"
#include "mask_fixtures.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium::configuration_dialog_tests {
namespace {

using testing::Bytes;

// Tests a dialog that reads a picked configuration file, runs its checks and gates the confirm
// button on them. SetUp splits a sample file into header bytes and JSON, and fixture() alters that
// JSON, has flatc build it and puts the header back in front. pick() queues an answer for the
// scripted picker, clicks the file button and waits until checking ends, so a test then reads
// settled widgets. The last test reaches the dialog through the geometry action row and follows
// its result into the editor state, with this messenger collecting the messages shown.
class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages << message; }
  QStringList messages;
};

class ConfigurationDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(testing::sampleConfiguration());
    // The first 8 bytes stay raw and fixture() reuses them. Only the bytes after them are decoded
    // by flatc, so the split here and the join in fixture() must use the same length.
    header.assign(bytes.begin(), bytes.begin() + 8);
    base = testing::decodeWithFlatc(dir, Bytes(bytes.begin() + 8, bytes.end()), "configuration", "Configuration");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a null base.
    ASSERT_FALSE(base.is_null());
  }

  // A configuration file written by flatc from the sample's JSON with the given changes.
  std::filesystem::path fixture(const std::string& name, const std::string& tesmarId, const std::string& chirality,
                                int dropCells = 0) {
    // Works on a copy, so one fixture's changes do not leak into the next one made by the same
    // test.
    auto json = base;
    json["hardwareIdentifiers"]["tesmarId"] = tesmarId;
    json["sensorGeometry"]["chirality"] = chirality;
    // Each pass removes the last cell, so the remaining cells keep their indexes. dropCells must
    // not exceed the number of cells, because erasing from an empty array throws.
    for (int i = 0; i < dropCells; ++i) json["sensorGeometry"]["cells"].erase(json["sensorGeometry"]["cells"].size() - 1);
    const auto folder = dir / ("json-" + name);
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the JSON is on disk before
    // flatc starts.
    std::ofstream(folder / "body.json") << json.dump();
    // flatc writes its output to the working directory, hence the cd into a folder of this
    // fixture's own. The single quotes keep paths with blanks in one piece.
    const std::string command = "cd '" + folder.string() + "' && '" QUANTORIUM_FLATC "' --binary -I '" QUANTORIUM_SCHEMA_DIR
                                "' '" QUANTORIUM_SCHEMA_DIR "/configuration.fbs' body.json";
    // EXPECT is used because gtest's ASSERT macros do not compile in a function that returns a
    // value. The flatc log becomes the failure text.
    EXPECT_EQ(testing::runCommand(command, folder / "flatc.log"), 0) << testing::readText(folder / "flatc.log");
    auto body = testing::readBytes(folder / "body.bin");
    Bytes file = header;
    file.insert(file.end(), body.begin(), body.end());
    // The name matters beyond the disk, since the dialog displays it and tests compare it, as with
    // "same.tesmarconfig".
    const auto path = dir / (name + ".tesmarconfig");
    testing::writeBytes(path, file);
    return path;
  }

  // The current device is TESMAR-0042 and the only id reported as used is TESMAR-OTHER, so a
  // fixture's id decides the first check. With overrideAllowed off, a failed check has to keep the
  // confirm button disabled.
  std::unique_ptr<ConfigurationSelectionDialog> switchDialog() {
    auto dialog = std::make_unique<ConfigurationSelectionDialog>(ConfigurationSelectionOptions{
        .title = "Switch configuration",
        .instructions = "Pick one",
        .confirmLabel = "Switch configuration",
        .currentConfiguration = testing::sampleConfiguration("TESMAR-0042"),
        .isDeviceIdUsed = [](const std::string& id) { return id == "TESMAR-OTHER"; },
        .checks = switchConfigurationChecks(uiTexts(nullptr)),
        .overrideAllowed = false,
        .showCompatibilityWarning = true});
    picker.offerTo(dialog.get());
    return dialog;
  }

  // Picks the file as the user does and waits for the checks.
  void pick(ConfigurationSelectionDialog& dialog, const std::optional<std::filesystem::path>& file) {
    // The answer has to be queued before the click that asks for it. A nullopt answer stands for a
    // cancelled picker.
    picker.dialogs->answers.push_back(file ? std::optional<QStringList>({QString::fromStdString(file->string())})
                                           : std::nullopt);
    dialog.findChild<QPushButton*>("configuration-file-button")->click();
    // A timeout here ends only pick(), not the calling test, which goes on to its own
    // expectations.
    ASSERT_TRUE(testing::waitUntil([&] { return !dialog.isChecking(); }));
    QApplication::processEvents();
  }

  // Reduces the results to label and outcome in their given order, so one comparison covers
  // wording, order and count.
  static std::vector<std::pair<QString, bool>> rows(const ConfigurationSelectionDialog& dialog) {
    std::vector<std::pair<QString, bool>> out;
    for (const auto& result : dialog.results()) out.emplace_back(result.label, result.compatible);
    return out;
  }

  // isVisibleTo ignores whether the dialog itself is on screen and tells whether the widget would
  // show inside it. The name must exist, since the pointer is used unchecked.
  static bool shown(const ConfigurationSelectionDialog& dialog, const char* name) {
    return dialog.findChild<QWidget*>(name)->isVisibleTo(&dialog);
  }

  // Members are destroyed in reverse order, so the directory goes last. Dialogs owned by a test
  // body are gone before any of these members.
  testing::TempDir dir;
  testing::ScriptedPicker picker;
  Bytes header;
  nlohmann::json base;
};

TEST_F(ConfigurationDialogTest, TheChecksDecideTheGate) {
  struct Case {
    const char* what;
    std::string file;
    std::string tesmarId;
    std::string chirality;
    int dropCells;
    std::vector<std::pair<QString, bool>> rows;
    // Also gives the expected confirm state, as the button must be enabled exactly when no banner
    // shows.
    bool banner;
  };
  const QString geometry = "Cell shape and position (normalized) (±1.0%)";
  // The current sensor is a left one. "LEFT" and "left" both match it, so letter case does not
  // count. Changing only the chirality leaves the geometry row passing, while one missing cell
  // fails both the cell count and the geometry row.
  const std::vector<Case> cases = {
      {"the same device, the same sensor", "same", "TESMAR-0042", "LEFT", 0,
       {{"The device ID is not already used by this mask", true}, {"The number of cells matches", true},
        {"The sensor chirality matches", true}, {geometry, true}},
       false},
      {"a right sensor for a left one", "right", "TESMAR-0043", "right", 0,
       {{"The device ID is not already used by this mask", true}, {"The number of cells matches", true},
        {"The sensor chirality does not match", false}, {geometry, true}},
       true},
      {"a device the mask already uses, one cell fewer", "used", "TESMAR-OTHER", "left", 1,
       {{"The device ID is already used by this mask", false}, {"The number of cells does not match", false},
        {"The sensor chirality matches", true}, {geometry, false}},
       true},
  };
  for (const auto& c : cases) {
    // A new dialog per case keeps the rows of an earlier file from affecting the next.
    auto dialog = switchDialog();
    dialog->show();
    pick(*dialog, fixture(c.file, c.tesmarId, c.chirality, c.dropCells));
    EXPECT_EQ(rows(*dialog), c.rows) << c.what;
    EXPECT_EQ(shown(*dialog, "configuration-warning-banner"), c.banner) << c.what;
    EXPECT_EQ(dialog->findChild<QPushButton*>("configuration-confirm")->isEnabled(), !c.banner) << c.what;
    EXPECT_EQ(dialog->findChild<QPushButton*>("configuration-file-button")->text(), "Select another file");
    EXPECT_FALSE(shown(*dialog, "configuration-error"));
    if (c.file == "right") testing::saveScreenshot(dialog.get(), "mask_switch_configuration_failed_check");
    // Only a passing case can go on to confirm, which must hand over the configuration read from
    // the file and accept the dialog.
    if (!c.banner) {
      testing::saveScreenshot(dialog.get(), "mask_switch_configuration_passed");
      dialog->findChild<QPushButton*>("configuration-confirm")->click();
      // Stops the test before the next line would dereference an empty choice.
      ASSERT_TRUE(dialog->chosenConfiguration());
      EXPECT_EQ(dialog->chosenConfiguration()->hardwareIdentifiers().tesmarId(), "TESMAR-0042");
      EXPECT_EQ(dialog->result(), QDialog::Accepted);
    }
  }
}

TEST_F(ConfigurationDialogTest, TheProgressRowShowsBeforeTheFileIsRead) {
  auto dialog = switchDialog();
  dialog->show();
  // pick() is not used because it waits for the checks to end, and this test needs the state in
  // between.
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(fixture("same", "TESMAR-0042", "left").string())});
  dialog->findChild<QPushButton*>("configuration-file-button")->click();
  // No events are processed between the click and these expectations, so they see the dialog
  // before a result can arrive through the event loop.
  EXPECT_TRUE(dialog->isChecking());
  EXPECT_TRUE(shown(*dialog, "configuration-checking-row"));
  EXPECT_FALSE(dialog->findChild<QPushButton*>("configuration-file-button")->isEnabled());
  EXPECT_FALSE(dialog->findChild<QPushButton*>("configuration-cancel")->isEnabled());
  EXPECT_TRUE(shown(*dialog, "configuration-warning-banner")) << "the banner shows while checking";
  EXPECT_EQ(dialog->findChild<QLabel*>("configuration-file-name")->text(), "same.tesmarconfig");
  testing::saveScreenshot(dialog.get(), "mask_switch_configuration_checking");
  ASSERT_TRUE(testing::waitUntil([&] { return !dialog->isChecking(); }));
  EXPECT_FALSE(shown(*dialog, "configuration-checking-row"));
  EXPECT_TRUE(dialog->canConfirmSelection());
}

TEST_F(ConfigurationDialogTest, UnreadableFilesShowTheErrorRowAndAnotherPickRecovers) {
  const auto garbage = dir / "garbage.tesmarconfig";
  testing::writeBytes(garbage, Bytes(300, 0x5A));
  const auto headerOnly = dir / "header.tesmarconfig";
  testing::writeBytes(headerOnly, header);
  auto truncatedBytes = testing::readBytes(fixture("whole", "TESMAR-0042", "left"));
  // Half of the file still begins with the complete 8-byte header if it has at least 16 bytes, so
  // the damage lies in the body.
  truncatedBytes.resize(truncatedBytes.size() / 2);
  const auto truncated = dir / "truncated.tesmarconfig";
  testing::writeBytes(truncated, truncatedBytes);
  const auto empty = dir / "empty.tesmarconfig";
  testing::writeBytes(empty, {});
  // Besides the four damaged files, the list holds a path that was not written and a directory,
  // which must lead to the same error row.
  const std::vector<std::filesystem::path> files = {garbage, headerOnly, truncated, empty, dir / "missing.tesmarconfig",
                                                    dir.path()};
  for (const auto& file : files) {
    auto dialog = switchDialog();
    dialog->show();
    pick(*dialog, file);
    EXPECT_TRUE(shown(*dialog, "configuration-error")) << file;
    EXPECT_EQ(dialog->findChild<QLabel*>("configuration-error")->text(),
              "The selected file could not be read as a configuration.");
    EXPECT_TRUE(dialog->results().empty());
    EXPECT_FALSE(shown(*dialog, "configuration-results"));
    EXPECT_TRUE(shown(*dialog, "configuration-warning-banner"));
    EXPECT_FALSE(dialog->findChild<QPushButton*>("configuration-confirm")->isEnabled());
    if (file == garbage) testing::saveScreenshot(dialog.get(), "mask_switch_configuration_unreadable");
    // Uses the same dialog again, so the error state must not stick once a readable file is
    // picked.
    pick(*dialog, fixture("recover", "TESMAR-0042", "left"));
    EXPECT_FALSE(shown(*dialog, "configuration-error")) << "another pick clears the error";
    EXPECT_TRUE(dialog->canConfirmSelection());
  }
}

TEST_F(ConfigurationDialogTest, ADialogClosedWhileReadingDropsTheResult) {
  // Closing with done() leaves the object alive to be inspected, while reset() destroys it with
  // the reading still under way. In the second case, getting through the wait without a crash is
  // what is tested.
  for (const bool closeFirst : {true, false}) {
    auto dialog = switchDialog();
    dialog->show();
    picker.dialogs->answers.push_back(QStringList{QString::fromStdString(fixture("same", "TESMAR-0042", "left").string())});
    dialog->findChild<QPushButton*>("configuration-file-button")->click();
    ASSERT_TRUE(dialog->isChecking());
    if (closeFirst) {
      dialog->done(QDialog::Rejected);
    } else {
      dialog.reset();
    }
    testing::drainEvents();
    QElapsedTimer wait;
    // Keeps the event loop turning for 200 ms, so a late result has time to arrive and would be
    // seen if it were applied.
    wait.start();
    while (wait.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (dialog) {
      EXPECT_TRUE(dialog->results().empty()) << "results after closing are dropped";
      EXPECT_FALSE(dialog->chosenConfiguration());
    }
  }
}

TEST_F(ConfigurationDialogTest, ACancelledPickKeepsWhatWasShown) {
  auto dialog = switchDialog();
  dialog->show();
  pick(*dialog, fixture("same", "TESMAR-0042", "left"));
  ASSERT_TRUE(dialog->canConfirmSelection());
  pick(*dialog, std::nullopt);
  EXPECT_TRUE(dialog->canConfirmSelection());
  EXPECT_EQ(dialog->results().size(), 4u);
  EXPECT_EQ(dialog->findChild<QLabel*>("configuration-file-name")->text(), "same.tesmarconfig");
  // Both picker calls are recorded, the cancelled one included, which shows that the second click
  // did ask again.
  ASSERT_EQ(picker.dialogs->calls.size(), 2u);
  EXPECT_EQ(picker.dialogs->calls[0].extensions, QStringList{"tesmarconfig"});
  dialog->findChild<QPushButton*>("configuration-cancel")->click();
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  // The selection could have been confirmed, yet leaving through cancel must not hand it over.
  EXPECT_FALSE(dialog->chosenConfiguration());
}

TEST_F(ConfigurationDialogTest, TheGeometryActionsAddAndSwitchThroughTheDialog) {
  const auto current = testing::sampleConfiguration("TESMAR-0042");
  const TesmarArea first({TesmarAreaForDevice("TESMAR-0042", current, {}, {})}, "a");
  TesmarMaskEditorState editor(testing::maskOf({first}), {{"TESMAR-0042", current}});
  QWidget host;
  RecordingMessenger messenger;
  SnackBarMessenger::provide(&host, &messenger);
  picker.offerTo(&host);
  host.show();
  DeviceGeometryArrangement arrangement(&host, editor);

  // The arguments are the area index and the display index of the geometry. With a single geometry
  // there is nothing to move past, so both move buttons are absent.
  std::unique_ptr<QWidget> row(arrangement.buildGeometryActions(0, 0));
  EXPECT_EQ(row->findChild<QToolButton*>("geometry-move-left"), nullptr);
  EXPECT_EQ(row->findChild<QToolButton*>("geometry-move-right"), nullptr);
  ASSERT_NE(row->findChild<QToolButton*>("geometry-add"), nullptr);

  // Adding the device the mask already has cannot be confirmed.
  row->findChild<QToolButton*>("geometry-add")->click();
  // The click returns with the dialog still open, so the test can look it up by its object name
  // and drive it.
  auto* dialog = dynamic_cast<ConfigurationSelectionDialog*>(testing::openDialog("configuration-selection-dialog"));
  ASSERT_NE(dialog, nullptr);
  pick(*dialog, fixture("same", "TESMAR-0042", "left"));
  // Adding runs only the device id check, as there is no earlier sensor to compare with. The
  // failed check shows no banner here, unlike in the switch dialog.
  EXPECT_EQ(rows(*dialog), (std::vector<std::pair<QString, bool>>{{"The device ID is already used by this mask", false}}));
  EXPECT_FALSE(shown(*dialog, "configuration-warning-banner"));
  testing::saveScreenshot(dialog, "mask_add_geometry_id_used");
  pick(*dialog, fixture("right", "TESMAR-0099", "right"));
  dialog->findChild<QPushButton*>("configuration-confirm")->click();
  // The editor changes some time after the click, so the test waits for the second part to appear.
  ASSERT_TRUE(testing::waitUntil([&] { return editor.mask()->areas()[0].areasForDevices().size() == 2; }));
  EXPECT_EQ(editor.configurations().back().first, "TESMAR-0099");

  // A row reflects the arrangement at the time it was built, so it is built again after each
  // change.
  row.reset(arrangement.buildGeometryActions(0, 0));
  EXPECT_EQ(row->findChild<QToolButton*>("geometry-add"), nullptr) << "add only on the last geometry";
  ASSERT_NE(row->findChild<QToolButton*>("geometry-move-right"), nullptr);
  row->findChild<QToolButton*>("geometry-switch")->click();
  dialog = dynamic_cast<ConfigurationSelectionDialog*>(testing::openDialog("configuration-selection-dialog"));
  ASSERT_NE(dialog, nullptr);
  pick(*dialog, fixture("other-id", "TESMAR-0050", "Left"));
  ASSERT_TRUE(dialog->canConfirmSelection());
  dialog->findChild<QPushButton*>("configuration-confirm")->click();
  // Switching moves the entry to the end of the configurations, now TESMAR-0099 then TESMAR-0050,
  // while the part keeps its place at index 0 of the area.
  ASSERT_TRUE(testing::waitUntil([&] { return editor.configurations().back().first == "TESMAR-0050"; }));
  EXPECT_EQ(editor.mask()->areas()[0].areasForDevices()[0].deviceId(), "TESMAR-0050");

  row.reset(arrangement.buildGeometryActions(0, 1));
  row->findChild<QToolButton*>("geometry-delete")->click();
  // No wait is needed, because deleting opens no dialog and takes effect within the click.
  EXPECT_EQ(editor.mask()->areas()[0].areasForDevices().size(), 1u);
  EXPECT_EQ(messenger.messages.back(), "Configuration deleted");
  row.reset(arrangement.buildGeometryActions(0, 0));
  row->findChild<QToolButton*>("geometry-delete")->click();
  EXPECT_EQ(messenger.messages.back(), "The last configuration cannot be deleted");

  // With the stored configurations gone, the switch has no previous one to compare against and
  // must report that with a message.
  editor.mutableConfigurations().clear();
  arrangement.switchDeviceConfiguration("TESMAR-0050");
  EXPECT_EQ(messenger.messages.back(), "Could not find the previous configuration for device TESMAR-0050");
}

}  // namespace
}  // namespace quantorium::configuration_dialog_tests
