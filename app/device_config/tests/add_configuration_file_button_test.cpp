// The import button as a user drives it: a file picked through the injected picker, the dialogs
// answered by their buttons, and screenshots of the dialogs for a person to look at.

#include "device_config/add_configuration_file_button.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "device_config/configuration_dialogs.h"
#include "link/protocol/command_frame.h"
#include "texts/localization_cubit.h"
#include "texts/supported_locale.h"
#include "device_config_test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using testing::openDialog;
using testing::ScriptedMat;

// Generous: the import crosses worker threads, which a loaded machine or valgrind slows down.
bool waitUntil(const std::function<bool()>& condition) { return testing::waitUntil(condition, 60'000); }

// The dialog of that name shown now, without waiting for one to appear.
QDialog* shownDialog(const char* name) {
  // A closed dialog may still exist as a widget until Qt deletes it, so the name alone would find
  // stale ones; the visibility check leaves them out. The result is null when no visible dialog
  // has that name, which tests use to prove that nothing popped up.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->objectName() == name && dialog->isVisible()) return dialog;
  return nullptr;
}

// The search is recursive, so labels inside nested containers are found too. Calling contains on
// the result compares whole label texts; a test after a fragment joins the list into one string
// first.
QStringList labelsOf(QWidget* dialog) {
  QStringList texts;
  for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
  return texts;
}

// One scripted mat, TSM-0001, and one button in a small window, wired to real cubits over a
// temporary folder. The picker and the device are the scripted ends, so a click runs the whole
// import between them.
class AddConfigurationFileButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = testing::storageAt(root.path() / "storage");
    information = std::make_shared<DeviceInformationCubit>(std::make_shared<InMemoryPersistedStateStore>());
    transfer = std::make_shared<TransferConfigurationCubit>(storage);
    archive = std::make_shared<TesmarConfigurationArchiveCubit>(storage);
    ConfigurationContext context{information, transfer, archive, storage, {}, {}, {}};
    // Both callbacks write to the same list with the device's id, so one comparison checks the
    // order, the pairing and the absence of a second import.
    context.initializationStarted = [this](const std::string& id) { brackets.push_back("started " + id); };
    context.initializationFinished = [this](const std::string& id) { brackets.push_back("finished " + id); };
    window = std::make_unique<QWidget>();
    picker.offerTo(window.get());
    window->resize(480, 320);
    button = new AddConfigurationFileButton(mat.device, context, window.get());
    window->show();
  }
  // The order matters. An import may be waiting for an answer, so open dialogs are rejected before
  // the wait for its end. The window, and the button with it, goes next, and the cubits are closed
  // last because a running import still uses them.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    waitUntil([&] { return !button->isImporting(); });
    window.reset();
    testing::drainEvents();
    information->close();
    transfer->close();
    archive->close();
  }
  // Queues one answer for the picker, so it has to run before the click that opens it. Two imports
  // in one test need two calls.
  void pick(const fs::path& file) { picker.dialogs->answers.push_back(QStringList{QString::fromStdString(file.string())}); }
  // Writes below "picked", outside the storage folder, so a file that turns up in the storage can
  // only have been copied there by the import.
  fs::path fileFor(const std::string& name, const TesmarConfiguration& configuration) {
    const auto file = root.path() / "picked" / name;
    testing::writeConfiguration(file, configuration);
    return file;
  }

  testing::TempDir root;
  testing::ScriptedPicker picker;
  ScriptedMat mat{"TSM-0001"};
  std::shared_ptr<const FileStorageRepository> storage;
  std::shared_ptr<DeviceInformationCubit> information;
  std::shared_ptr<TransferConfigurationCubit> transfer;
  std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
  std::vector<std::string> brackets;
  std::unique_ptr<QWidget> window;
  // Owned by the window through Qt's parent link; it dangles once TearDown has reset the window,
  // so nothing may touch it after that.
  AddConfigurationFileButton* button = nullptr;
};

TEST_F(AddConfigurationFileButtonTest, APickedFileIsImportedCopiedAndUploadedInsideTheInitialisation) {
  EXPECT_EQ(button->text(), "Import config file");
  pick(fileFor("sensor.tesmarconfig", testing::configurationFor("TSM-0001", 4)));
  QTest::mouseClick(button, Qt::LeftButton);
  // A second press while the import runs does nothing.
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !button->isImporting(); }));

  // Two clicks but a single picker call: the second press was dropped before it could ask for a
  // file.
  ASSERT_EQ(picker.dialogs->calls.size(), 1u);
  EXPECT_EQ(picker.dialogs->calls[0].extensions, QStringList{"tesmarconfig"});
  const auto copy = storage->tesmarConfigDirPath() / "sensor.tesmarconfig";
  // The entry names the copy inside the storage, not the file the user picked, so the picked file
  // may disappear later.
  EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), copy.string());
  // The card is compared with the stored copy instead of the picked file, because the copy is what
  // the entry refers to.
  EXPECT_EQ(*mat.onCard("/sdcard/configuration/sensor.tesmarconfig"), testing::readBytes(copy));
  EXPECT_EQ(brackets, (std::vector<std::string>{"started TSM-0001", "finished TSM-0001"}));
  EXPECT_EQ(shownDialog("importFailureDialog"), nullptr);
}

TEST_F(AddConfigurationFileButtonTest, AFileOfAnotherDeviceIsQuestionedAndImportedOnlyOnImport) {
  const auto file = fileFor("other.tesmarconfig", testing::configurationFor("TSM-0777"));
  struct Case {
    const char* answer;
    bool imported;
  };
  // Cancel has to come first. Its branch expects no entry for the device and no amplification
  // call, and both would already exist if the accepted import had run before it on the same mat.
  for (const auto& c : {Case{"cancelButton", false}, Case{"importButton", true}}) {
    SCOPED_TRACE(c.answer);
    pick(file);
    QTest::mouseClick(button, Qt::LeftButton);
    QDialog* question = openDialog("wrongConfigurationDialog");
    ASSERT_NE(question, nullptr);
    // The question names both ids: the one read from the file, TSM-0777, and the one of the
    // connected mat, TSM-0001.
    const auto lines = labelsOf(question);
    EXPECT_TRUE(lines.contains("Problem applying configuration to device"));
    EXPECT_TRUE(lines.contains("Created for device ID: TSM-0777"));
    EXPECT_TRUE(lines.contains("Could not be applied to device ID: TSM-0001"));
    EXPECT_TRUE(lines.contains("Would you like to import configuration?"));
    if (!c.imported) testing::saveScreenshot(question, "device_config_wrong_device_question");
    QTest::mouseClick(testing::buttonNamed(question, c.answer), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !button->isImporting(); }));
    if (c.imported) {
      EXPECT_TRUE(information->state()[*mat.device]);
      // The accepted file is stored under its old name, but the id inside it has changed from
      // TSM-0777 to that of the mat it was imported for.
      EXPECT_EQ(testing::tesmarIdIn(testing::readBytes(storage->tesmarConfigDirPath() / "other.tesmarconfig")), "TSM-0001");
      EXPECT_EQ(shownDialog("importFailureDialog"), nullptr);
    } else {
      // Declining is reported as a failed import with its own reason, not passed over in silence.
      // The button has already stopped importing by now, so this dialog does not hold the import
      // open.
      QDialog* failure = openDialog("importFailureDialog");
      ASSERT_NE(failure, nullptr);
      EXPECT_TRUE(labelsOf(failure).contains("The file could not be imported"));
      EXPECT_TRUE(labelsOf(failure).contains("Cannot apply configuration from different device"));
      QTest::mouseClick(testing::buttonNamed(failure, "okButton"), Qt::LeftButton);
      // The dialog has to be gone before the next round, which expects no visible failure dialog
      // after its import.
      EXPECT_TRUE(waitUntil([&] { return shownDialog("importFailureDialog") == nullptr; }));
      EXPECT_FALSE(information->state()[*mat.device]);
      EXPECT_TRUE(mat.card->callsOf({"setAmplificationLevel"}).empty());
    }
  }
}

TEST_F(AddConfigurationFileButtonTest, NothingPickedShowsNothingAndAFileThatIsNoConfigurationShowsTheImportError) {
  // No answer is queued, so the picker returns without a file. The initialisation is not even
  // started then: the brackets open after a file has been chosen.
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !button->isImporting(); }));
  EXPECT_EQ(shownDialog("importFailureDialog"), nullptr);
  EXPECT_TRUE(brackets.empty());

  const auto junk = root.path() / "picked" / "junk.tesmarconfig";
  testing::writeBytes(junk, {1, 2, 3});
  pick(junk);
  QTest::mouseClick(button, Qt::LeftButton);
  QDialog* failure = openDialog("importFailureDialog");
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(labelsOf(failure).contains("Error importing configuration file"));
  testing::saveScreenshot(failure, "device_config_import_failure");
  // A file that cannot be read still gets both brackets. Without the second one, whoever heard the
  // start would wait for an end that does not come.
  EXPECT_EQ(brackets, (std::vector<std::string>{"started TSM-0001", "finished TSM-0001"}));
}

TEST_F(AddConfigurationFileButtonTest, AFileTheDeviceRefusesIsShownWithTheDevicesReason) {
  // The failure is armed before the click and hits the mask step. The text expected below is built
  // from four parts: the general heading, the step that failed, the failure's message and the text
  // of its cause.
  mat.card->failNext("setMask", WifiSensorControllerFailure("Invalid matrix mask",
                                                            FailureCause::of(std::string("A matrix mask needs a multiple of 8 flags, got 4"))));
  pick(fileFor("small.tesmarconfig", testing::configurationFor("TSM-0001")));
  QTest::mouseClick(button, Qt::LeftButton);
  QDialog* failure = openDialog("importFailureDialog");
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(labelsOf(failure).contains("Error importing configuration file\nActive cells not set: Invalid matrix mask: "
                                         "A matrix mask needs a multiple of 8 flags, got 4"))
      << labelsOf(failure).join("|").toStdString();
  testing::saveScreenshot(failure, "device_config_import_failure_reason");
}

// A device that answers with a refusal code: the dialog says in words what it refused, never the
// protocol's name of the answer.
TEST_F(AddConfigurationFileButtonTest, ARefusalCodeOfTheDeviceIsShownInWords) {
  // Here the cause is a typed refusal instead of a text, so the dialog has to translate it;
  // printing it as it stands would show the type names ruled out below.
  mat.card->failNext("setAmplificationLevel",
                     WifiSensorControllerFailure("Command response was an error",
                                                 FailureCause::of(CommandResponseError{SetCommandResponses::argumentError})));
  pick(fileFor("refused.tesmarconfig", testing::configurationFor("TSM-0001")));
  QTest::mouseClick(button, Qt::LeftButton);
  QDialog* failure = openDialog("importFailureDialog");
  ASSERT_NE(failure, nullptr);
  // Joined into one string so that fragments can be searched for, wherever in the labels they
  // stand.
  const auto shown = labelsOf(failure).join("|");
  EXPECT_TRUE(shown.contains("Amplification level not set: the device does not accept a value of this configuration"))
      << shown.toStdString();
  EXPECT_FALSE(shown.contains("CommandResponseError")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("SetCommandResponses")) << shown.toStdString();
}

// What a device did not take reads in each language's own words, never in English alone or in
// the protocol's names; only a failure's own words pass through, after the step's.
TEST(ConfigurationRefusalTextTest, EveryRefusalReadsInTheWordsOfEveryLanguage) {
  using Why = ConfigurationRefusal::Why;
  using Step = ConfigurationRefusal::Step;
  // Why::failed is missing here because its text carries the failure's own words, which are the
  // same in each language; it is checked by itself at the end of the loop. The 17 belongs to
  // otherAnswer, whose text quotes the number.
  const ConfigurationRefusal refusals[] = {
      {Step::amplification, Why::valueRefused},  {Step::gainAndOffset, Why::busy},
      {Step::activeCells, Why::lowBattery},      {Step::amplification, Why::unknownSetting},
      {Step::gainAndOffset, Why::notConnected},  {Step::activeCells, Why::otherAnswer, 17},
      {Step::amplification, Why::noReason},
  };
  const auto english = lookupAppLocalizations(localeOfTag("en"));
  EXPECT_EQ(configurationRefusalText(*english, refusals[0]),
            "Amplification level not set: the device does not accept a value of this configuration");
  EXPECT_EQ(configurationRefusalText(*lookupAppLocalizations(localeOfTag("de")), refusals[5]),
            "Aktive Zellen nicht gesetzt: das Gerät hat abgelehnt (Antwort 17)");
  for (const auto locale : kSupportedLocales) {
    const std::string tag(languageTag(locale));
    const auto texts = lookupAppLocalizations(localeOfTag(tag));
    for (const auto& refusal : refusals) {
      const QString text = configurationRefusalText(*texts, refusal);
      SCOPED_TRACE(tag + " " + refusal.toString());
      EXPECT_FALSE(text.isEmpty());
      // A brace left in the text would be a placeholder that nobody filled in.
      EXPECT_FALSE(text.contains('{')) << text.toStdString();
      // A text equal to the English one for the same refusal means the translation is missing;
      // English itself is exempt.
      if (tag != "en") EXPECT_NE(text, configurationRefusalText(*english, refusal)) << "English only";
      for (const char* name : {"valueRefused", "SetCommandResponses", "argumentError", "Command"}) {
        EXPECT_FALSE(text.contains(name)) << text.toStdString();
      }
    }
    const QString failed =
        configurationRefusalText(*texts, {Step::activeCells, Why::failed, 0, "Invalid matrix mask: 4 flags"});
    EXPECT_TRUE(failed.endsWith("Invalid matrix mask: 4 flags")) << failed.toStdString();
    // The failed refusal must equal the step's own localized sentence with the message inserted,
    // so the words around it are translated while the message passes through unchanged.
    EXPECT_EQ(failed, texts->activeCellsNotSet("Invalid matrix mask: 4 flags"));
  }
}

TEST_F(AddConfigurationFileButtonTest, TheSearchErrorWaitsForItsOk) {
  bool closed = false;
  // The lambda is kept in a variable because its coroutine reads the captures through the lambda
  // object after it has been suspended; a temporary would be gone by then.
  auto showing = [&]() -> QCoro::Task<> {
    co_await showDeviceSearchErrorDialog(window.get());
    closed = true;
  };
  // A QCoro task starts running when it is called, so the dialog opens without anyone awaiting the
  // task. The task is held until the coroutine has finished.
  auto task = showing();
  QDialog* dialog = openDialog("deviceSearchErrorDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(labelsOf(dialog).contains("An unknown error occurred while searching for available devices."));
  testing::saveScreenshot(dialog, "device_config_search_error");
  // The dialog is up but unanswered, so the coroutine must still be suspended at its co_await.
  EXPECT_FALSE(closed);
  auto* ok = testing::buttonNamed(dialog, "okButton");
  ASSERT_NE(ok, nullptr);
  ok->click();
  EXPECT_TRUE(waitUntil([&] { return closed; }));
}

}  // namespace
}  // namespace quantorium
