// The configuration page as a user drives it: lists clicked, the bundled drop-down chosen, a file
// picked through the injected picker, dialogs answered by their buttons, Back pressed.

#include "device_config/select_config_file_page.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "device_config/configuration_dialogs.h"
#include "device_config/configuration_files.h"
#include "device_config/edit_configuration_page.h"
#include "pressure_charts/shear_sensor_map.h"
#include "device_config_test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using testing::openDialog;
using testing::ScriptedMat;

// Looks once and does not wait, which suits checks that a dialog is not there. Hidden dialogs that
// still exist are passed over.
QDialog* visibleDialog(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->objectName() == name && dialog->isVisible()) return dialog;
  return nullptr;
}

// Generous: the flows cross worker threads.
bool waitLong(const std::function<bool()>& condition) { return testing::waitUntil(condition, 60'000); }

// Joins the texts of all labels, so a test can look for a sentence without knowing which label
// carries it.
QString dialogText(QWidget* dialog) {
  QStringList texts;
  for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
  return texts.join("\n");
}

// Keeps the messages in the order they were shown. The tests use the count as proof that nothing
// was claimed as saved.
struct Messages final : SnackBarMessenger {
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

// The rows of a list as shown: display text and whether ticked.
std::vector<std::pair<QString, bool>> rowsOf(QListWidget* list) {
  std::vector<std::pair<QString, bool>> rows;
  for (int i = 0; i < list->count(); ++i) {
    // A row's text may have several lines and the first is the name, so "left" followed by further
    // lines is compared as "left".
    rows.emplace_back(list->item(i)->text().section('\n', 0, 0), list->item(i)->checkState() == Qt::Checked);
  }
  return rows;
}

// The click goes to the viewport because item rectangles are given in its coordinates. As a real
// mouse event it passes through the list's own handling, so a disabled row can refuse it. The row
// must exist.
void clickRow(QListWidget* list, int row) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// The live device list, as the hub publishes it.
class PageDeviceList final : public Cubit<DeviceConnectionState> {
 public:
  PageDeviceList() : Cubit(DeviceConnectionState()) {}
  void show(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& connected) {
    emit(state().withTesmarDevices({{TesmarState::connected, {connected.begin(), connected.end()}}}));
  }
};

// Runs the real page over real stores in a temporary folder; the device and the file picker are
// scripted. The tests follow one choice through three places: the record of which file a device
// uses, the files on the card, and the rows and ticks of the two lists.
class SelectConfigFilePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = testing::storageAt(root.path() / "storage");
    // Kept in memory, so a record made by one test cannot reach the next.
    information = std::make_shared<DeviceInformationCubit>(std::make_shared<InMemoryPersistedStateStore>());
    transfer = std::make_shared<TransferConfigurationCubit>(storage);
    archive = std::make_shared<TesmarConfigurationArchiveCubit>(storage);
    window = std::make_unique<QWidget>();
    window->resize(1000, 600);
    auto* layout = new QVBoxLayout(window.get());
    stack = new QStackedWidget(window.get());
    layout->addWidget(stack);
    navigator = std::make_unique<StackedPageNavigator>(stack);
    // Navigator, messenger and picker are attached to widgets above the page before it is pushed,
    // so that it can find them from its place in the tree.
    provideInTree<PageNavigator>(stack, navigator.get());
    SnackBarMessenger::provide(window.get(), &messages);
    picker.offerTo(window.get());
    // A page underneath gives Back somewhere to return to: the stack counts 1 without the tested
    // page and 2 with it.
    stack->addWidget(new QLabel("devices page"));
    // Has to be visible, since clicks are aimed at laid-out rows and buttons.
    window->show();
  }
  void TearDown() override {
    // Open dialogs are dismissed first, because a flow waiting for an answer would keep the page
    // busy and the wait below would run to its limit.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    // Lets running work end while the page and the stores still exist. The page may already be
    // gone or vanish during the wait, hence the second null check.
    if (page) waitLong([&] { return !page || (!page->isBusy() && !page->deviceList()->isResolving()); });
    // Takes the stack and the page with it, so the widgets are gone before the cubits they use are
    // closed.
    window.reset();
    testing::drainEvents();
    information->close();
    transfer->close();
    archive->close();
  }
  // A local file `hoursOld` hours old.
  fs::path local(const std::string& name, int hoursOld, const std::string& id = "TSM-0001") {
    const auto file = storage->tesmarConfigDirPath() / name;
    testing::writeConfiguration(file, testing::configurationFor(id));
    // The age is set by hand because files written one after another can get nearly equal times.
    // The list puts newer files first, so 1 hour old comes before 2 hours old.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hoursOld));
    return file;
  }
  // The archive is read here, before the page is built, so a test has to write its local files
  // before calling this. Returns once the page has finished loading.
  void open(std::vector<BundledConfiguration> bundled = {}, std::shared_ptr<PageDeviceList> devices = nullptr) {
    (void)testing::await(archive->getConfigurationFilesInArchive());
    ConfigurationContext context{information, transfer, archive, storage, {}, {}, {}};
    // The two callbacks write into one list, so a test can check that each start has its finish
    // and in which order they came.
    context.initializationStarted = [this](const std::string& id) { brackets.push_back("started " + id); };
    context.initializationFinished = [this](const std::string& id) { brackets.push_back("finished " + id); };
    page = new SelectConfigFilePage(mat.device, {context, devices, std::move(bundled)});
    navigator->push(page);
    ASSERT_TRUE(waitLong([&] { return !page->isLoading(); }));
  }
  // Three kinds of work can overlap: a choice being applied, the card's list being fetched, and
  // the page loading. Checking the lists before all three have ended could read a state in
  // between.
  bool idle() {
    return waitLong([&] { return !page->isBusy() && !page->deviceList()->isResolving() && !page->isLoading(); });
  }
  void answerOk(const char* name) {
    QDialog* dialog = openDialog(name);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(testing::buttonNamed(dialog, "okButton"), Qt::LeftButton);
  }

  // Declared first and so destroyed last: the folder outlives the members that work in it.
  testing::TempDir root;
  testing::ScriptedPicker picker;
  // The same id that local() writes by default, so such files belong to this mat. A configuration
  // for another id brings up a question before it is applied.
  ScriptedMat mat{"TSM-0001"};
  std::shared_ptr<const FileStorageRepository> storage;
  std::shared_ptr<DeviceInformationCubit> information;
  std::shared_ptr<TransferConfigurationCubit> transfer;
  std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
  std::vector<std::string> brackets;
  Messages messages;
  std::unique_ptr<QWidget> window;
  QStackedWidget* stack = nullptr;
  std::unique_ptr<StackedPageNavigator> navigator;
  // The page is owned by the stack after the push. This pointer turns null when the page is
  // deleted, which TearDown and the Back test rely on.
  QPointer<SelectConfigFilePage> page;
};

TEST_F(SelectConfigFilePageTest, OnlyTheDevicesOwnFileIsTickedAndListedFirst) {
  local("newest.tesmarconfig", 1);
  local("middle.tesmarconfig", 2);
  const auto third = local("third.tesmarconfig", 3);
  const auto elsewhere = root.path() / "elsewhere" / "newest.tesmarconfig";
  testing::writeConfiguration(elsewhere, testing::configurationFor("TSM-0001"));
  struct Case {
    const char* name;
    std::optional<fs::path> record;
    std::vector<std::pair<QString, bool>> rows;
  };
  // The files are 1, 2 and 3 hours old, so without a record they stand as newest, middle, third. A
  // record of the third moves it to the top and ticks it; the other two keep their order.
  const Case cases[] = {
      {"no record", std::nullopt, {{"newest", false}, {"middle", false}, {"third", false}}},
      {"the third newest", third, {{"third", true}, {"newest", false}, {"middle", false}}},
      // A record of a file that is not in the folder ticks nothing, not the newest file.
      {"a file of another folder", fs::path("/gone/other.tesmarconfig"),
       {{"newest", false}, {"middle", false}, {"third", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record) {
      // The store is shared by the three rounds, so each one sets or removes the record before the
      // page opens.
      information->set(testing::configurationFor("TSM-0001"), *c.record, *mat.device);
    } else {
      information->remove(*mat.device);
    }
    open();
    EXPECT_EQ(rowsOf(page->computerList()->list()), c.rows);
    if (c.record == third) testing::saveScreenshot(window.get(), "select_config_file_page_ticked");
    // The next round needs a new page, because the record is to be there when the page loads.
    navigator->pop();
    testing::drainEvents();
  }
}

TEST_F(SelectConfigFilePageTest, ALocalFileIsAppliedAndUploadedAndUntickingForgetsTheRecord) {
  local("left.tesmarconfig", 2);
  const auto right = local("right.tesmarconfig", 1);
  open();
  EXPECT_EQ(page->findChild<QLabel*>("selectConfigTitle")->text(), "Select config file for: <b>Mat TSM-0001</b>");
  // Row 0 is "right", which is one hour old against two for "left".
  clickRow(page->computerList()->list(), 0);
  ASSERT_TRUE(idle());
  EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), right.string());
  // The upload carries the file's bytes unchanged, under the same name in the card's configuration
  // folder.
  EXPECT_EQ(*mat.onCard("/sdcard/configuration/right.tesmarconfig"), testing::readBytes(right));
  EXPECT_EQ(brackets, (std::vector<std::string>{"started TSM-0001", "finished TSM-0001"}));
  EXPECT_EQ(rowsOf(page->computerList()->list()),
            (std::vector<std::pair<QString, bool>>{{"right", true}, {"left", false}}));

  // Remembered to show that unticking is purely local: the record goes, but the device gets no
  // further call.
  const auto commands = mat.card->calls.size();
  clickRow(page->computerList()->list(), 0);
  ASSERT_TRUE(idle());
  EXPECT_FALSE(information->state()[*mat.device]);
  EXPECT_EQ(mat.card->calls.size(), commands);
  EXPECT_EQ(rowsOf(page->computerList()->list()),
            (std::vector<std::pair<QString, bool>>{{"right", false}, {"left", false}}));
}

TEST_F(SelectConfigFilePageTest, AFileAnotherDeviceUsesCannotBeChosen) {
  const auto theirs = local("theirs.tesmarconfig", 1, "TSM-0002");
  local("free.tesmarconfig", 2);
  ScriptedMat other{"TSM-0002"};
  // The record of the second mat is what makes the file taken.
  information->set(testing::configurationFor("TSM-0002"), theirs, *other.device);
  open();
  auto* list = page->computerList()->list();
  ASSERT_EQ(list->count(), 2);
  // The taken file is still listed, and first because it is newer, but its row is disabled.
  EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsEnabled);
  EXPECT_TRUE(list->item(1)->flags() & Qt::ItemIsEnabled);
  clickRow(list, 0);
  // Gives a flow that the click might have started a chance to show before the page is checked for
  // being idle.
  testing::drainEvents();
  EXPECT_FALSE(page->isBusy());
  EXPECT_FALSE(information->state()[*mat.device]);
  EXPECT_EQ(mat.card->count("setMask"), 0);
}

TEST_F(SelectConfigFilePageTest, ABundledConfigurationIsCopiedForTheDeviceAppliedAndUploaded) {
  const auto bytes = testing::configurationBytes(testing::configurationFor("TSM-0001", 6));
  // The first entry returns no bytes, as an asset that cannot be read would. The second returns
  // the bytes of a valid configuration, which the closure holds itself.
  std::vector<BundledConfiguration> bundled{
      {"assets/configs/first.tesmarconfig", [] { return std::optional<std::string>(); }},
      {"assets/configs/mat.tesmarconfig", [bytes] { return std::string(bytes.begin(), bytes.end()); }},
  };
  open(bundled);
  auto* choices = page->pickBar()->choices();
  EXPECT_EQ(choices->placeholderText(), "Select config file");
  EXPECT_EQ(choices->itemText(1), "mat");
  // Index 1 is "mat", the readable entry.
  choices->setCurrentIndex(1);
  ASSERT_TRUE(idle());
  // The upload put it into the card's archive, and the card's list shows it, ticked.
  ASSERT_TRUE(waitLong([&] {
    return rowsOf(page->deviceList()->list()) == std::vector<std::pair<QString, bool>>{{"mat", true}};
  }));
  // A bundled configuration has no file of its own in the folder, so a copy is written there and
  // the record points to that copy.
  const auto copy = storage->tesmarConfigDirPath() / "mat.tesmarconfig";
  EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), copy.string());
  EXPECT_EQ(testing::tesmarIdIn(testing::readBytes(copy)), "TSM-0001");
  EXPECT_TRUE(mat.onCard("/sdcard/configuration/mat.tesmarconfig"));
  EXPECT_EQ(messages.shown, QStringList{"Device configuration saved."});
  EXPECT_EQ(rowsOf(page->computerList()->list()), (std::vector<std::pair<QString, bool>>{{"mat", true}}));

  // An asset that cannot be read is told, and nothing changes.
  choices->setCurrentIndex(0);
  QDialog* dialog = openDialog("importErrorDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialogText(dialog).contains("An error occurred while loading the configuration file."));
  QTest::mouseClick(testing::buttonNamed(dialog, "okButton"), Qt::LeftButton);
  ASSERT_TRUE(idle());
  // The record still names the earlier copy, and the single message is the one from the successful
  // choice.
  EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), copy.string());
  EXPECT_EQ(messages.shown.size(), 1);

  // A picked file, once uploaded, joins the card's list too.
  const auto picked = root.path() / "picked" / "mine.tesmarconfig";
  testing::writeConfiguration(picked, testing::configurationFor("TSM-0001"));
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(picked.string())});
  QTest::mouseClick(page->pickBar()->pickButton(), Qt::LeftButton);
  // The second message arrives once the picked file has been saved on the device, so the wait for
  // it comes before the wait for idle.
  ASSERT_TRUE(waitLong([&] { return messages.shown.size() == 2; }));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(waitLong([&] { return page->deviceList()->list()->count() == 2; }));
  std::vector<QString> onCard;
  for (const auto& [name, ticked] : rowsOf(page->deviceList()->list())) onCard.push_back(name);
  // Sorted because this check is about which files are on the card and not about their order.
  std::sort(onCard.begin(), onCard.end());
  EXPECT_EQ(onCard, (std::vector<QString>{"mat", "mine"}));
}

TEST_F(SelectConfigFilePageTest, AnotherMatsBundledConfigurationTheDeviceDoesNotKeepIsTakenBack) {
  const auto own = local("own.tesmarconfig", 1);
  information->set(testing::configurationFor("TSM-0001"), own, *mat.device);
  // The whole state is kept, so the comparison at the end would also notice a changed record of
  // any other kind.
  const auto before = information->state();
  // Made for TSM-0099 while the device is TSM-0001. This mismatch is what raises the question
  // below.
  const auto theirs = testing::configurationBytes(testing::configurationFor("TSM-0099", 6));
  std::vector<BundledConfiguration> bundled{
      {"assets/configs/right_mat.tesmarconfig", [theirs] { return std::string(theirs.begin(), theirs.end()); }},
  };
  open(bundled);
  ASSERT_EQ(rowsOf(page->computerList()->list()), (std::vector<std::pair<QString, bool>>{{"own", true}}));
  // Fails as many times as the upload is tried, since a single failure would be made good by the
  // next attempt.
  mat.card->failNext("uploadFile", WifiSensorControllerFailure("HTTP error"), TransferConfigurationCubit::kAttempts);
  page->pickBar()->choices()->setCurrentIndex(0);

  // The question names the configuration as the list offers it, not the copy it is read from.
  QDialog* question = openDialog("wrongConfigurationDialog");
  ASSERT_NE(question, nullptr);
  const auto asked = dialogText(question);
  EXPECT_TRUE(asked.contains("Configuration file right_mat.tesmarconfig")) << asked.toStdString();
  EXPECT_FALSE(asked.contains(QString::fromStdString(fs::temp_directory_path().string()))) << asked.toStdString();
  // Importing in spite of the mismatch applies the configuration; the upload then fails and the
  // change has to be undone.
  QTest::mouseClick(testing::buttonNamed(question, "importButton"), Qt::LeftButton);

  QDialog* failed = openDialog("importErrorDialog");
  ASSERT_NE(failed, nullptr);
  const auto text = dialogText(failed);
  EXPECT_TRUE(text.contains("The device could not save the configuration, so it keeps the one it had.")) << text.toStdString();
  testing::saveScreenshot(window.get(), "select_config_file_page_not_kept");
  QTest::mouseClick(testing::buttonNamed(failed, "okButton"), Qt::LeftButton);
  ASSERT_TRUE(idle());
  // The record, the ticks and the device are as they were; nothing was claimed as saved.
  EXPECT_EQ(information->state(), before);
  EXPECT_TRUE(messages.shown.isEmpty());
  // Waits for exactly one tick and for that tick to be on "own". Checking "own" alone would miss a
  // second ticked row.
  ASSERT_TRUE(waitLong([&] {
    const auto rows = rowsOf(page->computerList()->list());
    return std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.second; }) == 1 &&
           std::find(rows.begin(), rows.end(), std::pair<QString, bool>{"own", true}) != rows.end();
  }));
  // Passes for an empty list too: the point is that no file on the card is shown as the one in
  // use.
  for (const auto& [name, ticked] : rowsOf(page->deviceList()->list())) EXPECT_FALSE(ticked) << name.toStdString();
  EXPECT_FALSE(mat.onCard("/sdcard/configuration/right_mat.tesmarconfig"));
  // The finishing callback comes on the failed way as well, so whoever listens is not left
  // waiting.
  EXPECT_EQ(brackets.back(), "finished TSM-0001");
  // Nor is the copy made for it left in the configuration folder or its list.
  EXPECT_EQ(testing::namesIn(storage->tesmarConfigDirPath()), std::vector<std::string>{"own.tesmarconfig"});
  EXPECT_EQ(rowsOf(page->computerList()->list()), (std::vector<std::pair<QString, bool>>{{"own", true}}));
}

TEST_F(SelectConfigFilePageTest, AFailureIsShownWithItsReasonAndNeverAsSaved) {
  struct Case {
    const char* operation;
    const char* reason;
    const char* message;
  };
  // The first case fails after the mask was accepted, the second at the mask itself, and the
  // messages keep the two apart. A null reason means that the dialog need not show one. The picked
  // file is made for this mat, so no question comes first, and a failed upload is told as applied
  // but not saved.
  const Case cases[] = {
      {"uploadFile", nullptr, "The configuration was applied, but it could not be saved on the device."},
      {"setMask", "A matrix mask needs a multiple of 8 flags, got 4", "Error importing configuration file"},
  };
  const auto picked = root.path() / "picked" / "mine.tesmarconfig";
  testing::writeConfiguration(picked, testing::configurationFor("TSM-0001"));
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // Queued for as many attempts as an upload makes, so that retries cannot hide the failure.
    mat.card->failNext(c.operation, WifiSensorControllerFailure(c.reason ? c.reason : "HTTP error"),
                       TransferConfigurationCubit::kAttempts);
    picker.dialogs->answers.push_back(QStringList{QString::fromStdString(picked.string())});
    QTest::mouseClick(page->pickBar()->pickButton(), Qt::LeftButton);
    QDialog* dialog = openDialog("importErrorDialog");
    ASSERT_NE(dialog, nullptr);
    const auto text = dialogText(dialog);
    // Common to both cases; the next check looks for the text that tells them apart.
    EXPECT_TRUE(text.contains("Error importing configuration file"));
    EXPECT_TRUE(text.contains(c.message)) << text.toStdString();
    if (c.reason) EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
    if (c.reason) testing::saveScreenshot(dialog, "select_config_file_page_failure_reason");
    QTest::mouseClick(testing::buttonNamed(dialog, "okButton"), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(messages.shown.isEmpty());
    // A case may end before it has used up its queued failures, and those left over would hit the
    // next case.
    mat.card->failures.clear();
  }
}

TEST_F(SelectConfigFilePageTest, TheDeviceArchiveListsOnceItArrivesAndAFileOfItIsDownloadedAndApplied) {
  open();
  auto* status = page->deviceList()->findChild<QLabel*>("deviceListStatus");
  // The card has no archive yet, so the list starts with its error text, and the retry below is
  // what fills it.
  EXPECT_EQ(status->text(), "Could not load saved configurations from the device.");
  // Put on the card after the first attempt has failed, so the row can come only from the retry.
  mat.putOnCard("/sdcard/configuration/archive/card.tesmarconfig",
                testing::configurationBytes(testing::configurationFor("TSM-0001", 3)));
  QTest::mouseClick(page->deviceList()->findChild<QPushButton*>("retryButton"), Qt::LeftButton);
  ASSERT_TRUE(waitLong([&] { return page->deviceList()->list()->count() == 1; }));
  EXPECT_EQ(rowsOf(page->deviceList()->list()), (std::vector<std::pair<QString, bool>>{{"card", false}}));

  clickRow(page->deviceList()->list(), 0);
  ASSERT_TRUE(idle());
  ASSERT_TRUE(information->state()[*mat.device]);
  // Just the name is compared, because the place a download is stored in is not this test's
  // subject.
  EXPECT_EQ(fs::path(information->state()[*mat.device]->configurationFilePath()).filename(), "card.tesmarconfig");
  EXPECT_EQ(page->selectedFileName(), "card.tesmarconfig");
  // The list can be empty for a moment while it is rebuilt, so emptiness is tested before the
  // first row is read.
  ASSERT_TRUE(waitLong([&] { return !rowsOf(page->deviceList()->list()).empty() && rowsOf(page->deviceList()->list())[0].second; }));

  // Tapped again it is unticked and the record goes.
  clickRow(page->deviceList()->list(), 0);
  ASSERT_TRUE(idle());
  EXPECT_FALSE(information->state()[*mat.device]);
}

TEST_F(SelectConfigFilePageTest, TheDeviceLeavingIsToldOnceAndThePageStays) {
  auto devices = std::make_shared<PageDeviceList>();
  ScriptedMat other{"TSM-0002"};
  // Both mats are connected before the page opens, so that each departure below is a change from a
  // known state.
  devices->show({mat.device, other.device});
  open({}, devices);
  // Another device leaving is not this page's concern.
  devices->show({mat.device});
  // Checked at once and without waiting; the mat of this page is still in the published list.
  EXPECT_EQ(visibleDialog("deviceDisconnectedDialog"), nullptr);
  devices->show({});
  QDialog* dialog = openDialog("deviceDisconnectedDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialogText(dialog).contains("The device has been disconnected. Please reconnect it to continue."));
  QTest::mouseClick(testing::buttonNamed(dialog, "okButton"), Qt::LeftButton);
  // A new state arrives that still lacks this mat. It was told already, so no second dialog may
  // come.
  devices->show({other.device});
  testing::drainEvents();
  EXPECT_EQ(visibleDialog("deviceDisconnectedDialog"), nullptr);
  // The user stays on the page and can go on once the mat is back.
  EXPECT_EQ(stack->currentWidget(), page.data());
  devices->close();
}

TEST_F(SelectConfigFilePageTest, BackLeavesThePage) {
  open();
  // The placeholder page and the page under test.
  EXPECT_EQ(stack->count(), 2);
  QTest::mouseClick(page->findChild<QPushButton*>("backButton"), Qt::LeftButton);
  EXPECT_EQ(stack->count(), 1);
  // The popped page is deleted through a deferred event, which an ordinary round of the event loop
  // may leave pending. Sending it here makes the guarded pointer null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(page);
}

// Adds the way through the editor: open it from a row, change something, and answer the name
// dialog. The name decides whether saving is allowed, and the button pressed decides whether the
// file is also applied.
class SelectConfigFileEditTest : public SelectConfigFilePageTest {
 protected:
  // Opens the editor for the list's row and waits for it.
  EditConfigurationPage* edit(int row) {
    auto* button = page->computerList()->editButton(row);
    // A row without an edit button gives null, as does an editor that does not appear in time.
    // Callers have to check the result before using it.
    if (!button) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    EditConfigurationPage* editor = nullptr;
    // The cast is the condition itself: it stays null while another page is on top, so the loop
    // ends with the editor in hand.
    waitLong([&] { return (editor = dynamic_cast<EditConfigurationPage*>(stack->currentWidget())) != nullptr; });
    return editor;
  }
  // Presses the editor's save and answers the name dialog with the name and the button.
  QDialog* saveDialog(EditConfigurationPage* editor) {
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    return openDialog("saveConfigurationDialog");
  }
  // The field starts with a name in it, so that is selected and removed first. Single key events
  // make the dialog check the name as it would for a user typing.
  void type(QDialog* dialog, const QString& text) {
    auto* field = dialog->findChild<QLineEdit*>("fileNameField");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
  }
};

TEST_F(SelectConfigFileEditTest, AnEditedShearMappingIsSavedUnderANewNameAndApplied) {
  const auto left = local("left.tesmarconfig", 2);
  // Kept to show that editing writes a new file and leaves the opened one alone.
  const auto before = testing::readBytes(left);
  open();
  auto* editor = edit(0);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->findChild<QLabel*>("editConfigurationTitle")->text(), "left");
  // Switching to the shear mapping is the change that makes saving possible.
  QTest::mouseClick(editor->shearButton(), Qt::LeftButton);
  ASSERT_TRUE(editor->canSave());
  testing::saveScreenshot(window.get(), "select_config_file_page_editor");

  QDialog* dialog = saveDialog(editor);
  ASSERT_NE(dialog, nullptr);
  auto* error = dialog->findChild<QLabel*>("fileNameError");
  auto* apply = testing::buttonNamed(dialog, "saveAndApplyButton");
  auto* save = testing::buttonNamed(dialog, "saveButton");
  // The dialog offers the original name, which is not allowed, so it opens with the error shown
  // and the button disabled.
  EXPECT_EQ(dialog->findChild<QLineEdit*>("fileNameField")->text(), "left");
  EXPECT_EQ(error->text(), "Filename must differ from original");
  EXPECT_FALSE(apply->isEnabled());
  // Two spaces count as no name.
  type(dialog, "  ");
  EXPECT_EQ(error->text(), "Filename required");
  EXPECT_FALSE(save->isEnabled());
  // A path separator and ".." are accepted by the dialog; they are dealt with when the file name
  // is made.
  type(dialog, "left shear/../x");
  EXPECT_EQ(error->text(), "");
  EXPECT_TRUE(apply->isEnabled());
  testing::saveScreenshot(dialog, "select_config_file_page_save_dialog");
  QTest::mouseClick(apply, Qt::LeftButton);

  ASSERT_TRUE(waitLong([&] { return stack->currentWidget() == page.data(); }));
  ASSERT_TRUE(idle());
  // The typed name reaches the folder only sanitised, and the original file is untouched.
  const auto written = configurationFileFor(*storage, "left shear/../x");
  // The ".." in the typed name must not lead out of the configuration folder.
  EXPECT_EQ(written.parent_path(), storage->tesmarConfigDirPath());
  ASSERT_TRUE(fs::exists(written));
  EXPECT_EQ(testing::readBytes(left), before);
  // Read back from the disk, so the check covers what was written and not what the editor held.
  auto read = TesmarConfigurationDeserializer().deserializeConfigurationRaw(testing::readBytes(written));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_TRUE(ShearSensorMap::isShearGeometry(read.value().sensorGeometry()));
  // The edited file still belongs to this mat, which is why applying it raised no question.
  EXPECT_EQ(read.value().hardwareIdentifiers().tesmarId(), "TSM-0001");
  ASSERT_TRUE(information->state()[*mat.device]);
  EXPECT_EQ(information->state()[*mat.device]->configurationFilePath(), written.string());
  EXPECT_TRUE(mat.onCard("/sdcard/configuration/" + written.filename().string()));
  // One pair shows that saving and applying ran as a single initialisation.
  EXPECT_EQ(brackets, (std::vector<std::string>{"started TSM-0001", "finished TSM-0001"}));
  EXPECT_EQ(page->computerList()->list()->count(), 2);
}

TEST_F(SelectConfigFileEditTest, ThePaletteEditorOfALocalFileSavesUnderANewNameOrGoesBackUnchanged) {
  const auto left = local("left.tesmarconfig", 2);
  const auto before = testing::readBytes(left);
  open();
  // The pushed page around the palette editor, once it shows.
  auto openPalette = [&]() -> QWidget* {
    auto* button = page->computerList()->paletteButton(0);
    if (!button) return nullptr;
    EXPECT_EQ(button->accessibleName(), "Configure palette");
    QTest::mouseClick(button, Qt::LeftButton);
    // The page on the stack is a wrapper known by its object name; the editor itself is looked up
    // inside it.
    if (!waitLong([&] { return stack->currentWidget()->objectName() == "paletteEditorFlowPage"; })) return nullptr;
    return stack->currentWidget()->findChild<QWidget*>("paletteEditorPage");
  };
  // Back leaves the file as it was.
  ASSERT_NE(openPalette(), nullptr);
  testing::saveScreenshot(window.get(), "select_config_file_page_palette");
  QTest::mouseClick(stack->currentWidget()->findChild<QPushButton*>("backButton"), Qt::LeftButton);
  ASSERT_TRUE(waitLong([&] { return stack->currentWidget() == page.data(); }));
  EXPECT_EQ(testing::readBytes(left), before);

  // Saved under a new name: the editor closes, the new file is listed, the original untouched.
  auto* editor = openPalette();
  ASSERT_NE(editor, nullptr);
  QTest::mouseClick(editor->findChild<QPushButton*>("saveAction"), Qt::LeftButton);
  QDialog* dialog = openDialog("saveConfigurationDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLineEdit*>("fileNameField")->text(), "left");
  // The original name would be refused here as in the configuration editor, so another one is
  // typed.
  type(dialog, "left palette");
  QTest::mouseClick(testing::buttonNamed(dialog, "saveButton"), Qt::LeftButton);
  ASSERT_TRUE(waitLong([&] { return stack->currentWidget() == page.data(); }));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(fs::exists(configurationFileFor(*storage, "left palette")));
  EXPECT_EQ(testing::readBytes(left), before);
  // The new file joins the list after the editor has closed, so the row count is waited for.
  ASSERT_TRUE(waitLong([&] { return page->computerList()->list()->count() == 2; }));
  EXPECT_FALSE(information->state()[*mat.device]) << "saved only, not applied";
}

TEST_F(SelectConfigFileEditTest, ANameThatIsTakenIsRefusedAndTheEditorStays) {
  local("left.tesmarconfig", 2);
  const auto right = local("right.tesmarconfig", 1, "TSM-0001");
  const auto rightBefore = testing::readBytes(right);
  open();
  // Row 1 is "left": it is two hours old and "right" is one.
  auto* editor = edit(1);
  ASSERT_NE(editor, nullptr);
  QTest::mouseClick(editor->shearButton(), Qt::LeftButton);
  QDialog* dialog = saveDialog(editor);
  ASSERT_NE(dialog, nullptr);
  // Differs from the original name, so the dialog lets it pass. That the name is taken comes out
  // when the file is to be written.
  type(dialog, "right");
  QTest::mouseClick(testing::buttonNamed(dialog, "saveButton"), Qt::LeftButton);
  QDialog* failed = openDialog("saveFailedDialog");
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(dialogText(failed).contains("Save failed"));
  EXPECT_TRUE(dialogText(failed).contains("A configuration file with this name already exists."));
  QTest::mouseClick(testing::buttonNamed(failed, "okButton"), Qt::LeftButton);
  testing::drainEvents();
  // The editor stays on top, so the change is not lost and another name can be tried.
  EXPECT_EQ(stack->currentWidget(), editor);
  EXPECT_EQ(testing::readBytes(right), rightBefore);
  // Neither a third file nor a leftover of the refused save may remain in the folder.
  EXPECT_EQ(testing::namesIn(storage->tesmarConfigDirPath()),
            (std::vector<std::string>{"left.tesmarconfig", "right.tesmarconfig"}));
  EXPECT_EQ(mat.card->count("setMask"), 0);

  // Cancel leaves everything as it was; Back returns to the list.
  dialog = saveDialog(editor);
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(testing::buttonNamed(dialog, "cancelButton"), Qt::LeftButton);
  testing::drainEvents();
  QTest::mouseClick(editor->findChild<QPushButton*>("backButton"), Qt::LeftButton);
  EXPECT_TRUE(waitLong([&] { return stack->currentWidget() == page.data(); }));
}

TEST_F(SelectConfigFileEditTest, ApplyFailingAfterASaveClosesTheEditorAndListsTheNewFile) {
  local("left.tesmarconfig", 2);
  open();
  auto* editor = edit(0);
  ASSERT_NE(editor, nullptr);
  QTest::mouseClick(editor->shearButton(), Qt::LeftButton);
  // Queued after the page has opened and before the dialog is answered, so the refusals fall on
  // the applying that follows the save.
  mat.card->failNext("setMask", WifiSensorControllerFailure("refused"), 2);
  QDialog* dialog = saveDialog(editor);
  ASSERT_NE(dialog, nullptr);
  type(dialog, "other");
  QTest::mouseClick(testing::buttonNamed(dialog, "saveAndApplyButton"), Qt::LeftButton);
  QDialog* failed = openDialog("applyFailedDialog");
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(dialogText(failed).contains("Apply failed"));
  QTest::mouseClick(testing::buttonNamed(failed, "okButton"), Qt::LeftButton);
  ASSERT_TRUE(waitLong([&] { return stack->currentWidget() == page.data(); }));
  ASSERT_TRUE(idle());
  // Saving comes before applying, and a refused mask does not take the written file away again.
  EXPECT_TRUE(fs::exists(storage->tesmarConfigDirPath() / "other.tesmarconfig"));
  EXPECT_EQ(page->computerList()->list()->count(), 2);
}

TEST_F(SelectConfigFileEditTest, AFileThatIsNoConfigurationOpensAPageThatSaysSo) {
  const auto bad = storage->tesmarConfigDirPath() / "bad.tesmarconfig";
  // Three bytes under the right ending: the file is listed by its name and found unreadable when
  // it is opened.
  testing::writeBytes(bad, {1, 2, 3});
  open();
  // The button is pressed directly because edit() waits for the editor page, which does not come
  // for this file.
  auto* button = page->computerList()->editButton(0);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(waitLong([&] { return stack->currentWidget()->objectName() == "unreadableConfigurationPage"; }));
  auto* shown = stack->currentWidget();
  EXPECT_EQ(shown->findChild<QLabel*>("unreadableConfigurationText")->text(),
            "The selected file is not a valid configuration file.");
  // The page that stands in for the editor has its own Back, which has to lead to the list again.
  QTest::mouseClick(shown->findChild<QPushButton*>("backButton"), Qt::LeftButton);
  EXPECT_TRUE(waitLong([&] { return stack->currentWidget() == page.data(); }));
}

}  // namespace
}  // namespace quantorium
