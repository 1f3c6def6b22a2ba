/*
 * Covers a file picker that opens its dialogs through an exchangeable FileDialogs object and
 * remembers, per button id, the folder of the last choice. Most tests queue answers in scripted
 * dialogs, run a pick to its end with runTask, and then look at the arguments recorded in calls,
 * the remembered folders and their stored form, and the log lines caught by the fixture. Other
 * tests let two dialogs overlap on a virtual clock, find the picker through the widget tree, or
 * answer the real Qt dialog from a polling timer.
 */
#include "widgets/file_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <deque>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/async.h"
#include "foundation/clock.h"
#include "foundation/named_loggers.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::runTask;

using ScriptedDialogs = testing::ScriptedFileDialogs;

// Dialogs and store are shared pointers, so a test can build a second picker on the same store and
// see what a new start of the program would find.
class FilePickerTest : public ::testing::Test {
 protected:
  // The listener is registered under this, the key by which the destructor removes it again. It
  // listens from trace level up, as the tests also look for the picker's routine messages.
  FilePickerTest() {
    zelvoLog()->addLogListener(
        this, [this](const std::string& line) { log.push_back(line); }, LogLevel::trace);
  }
  // The listener writes into log, so it has to be gone before the members are destroyed.
  ~FilePickerTest() override {
    zelvoLog()->removeLogListener(this);
    picker.close();
  }

  // Creates the folder on disk and does not just build its name: a remembered or named folder that
  // does not exist is not offered to the dialog.
  QString folder(const QString& name) {
    const QString path = root.filePath(name);
    QDir().mkpath(path);
    return path;
  }
  bool logged(const std::string& text) const {
    for (const std::string& line : log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string persisted() const { return store->storedText("filePicker").value_or("<none>"); }

  QTemporaryDir root;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  // Members are initialised in the order of their declaration, so dialogs and store have to stand
  // above the picker that takes them.
  FilePicker picker{dialogs, store};
  std::vector<std::string> log;
};

TEST_F(FilePickerTest, FirstUseOpensAtThePlatformDefaultAndRemembersTheChosenFolder) {
  const QString logs = folder("logs/2026-12-16");
  dialogs->answers = {QStringList{logs + "/quantorium-a.zelvo_log"}, QStringList{logs + "/quantorium-b.zelvo_log"}};

  const auto file =
      runTask(picker.pickFile({.allowedExtensions = {"zelvo_log"}, .buttonId = "readEncryptedLogButton"}));
  EXPECT_EQ(file, logs + "/quantorium-a.zelvo_log");
  EXPECT_EQ(dialogs->calls[0].initialDirectory, std::nullopt);
  EXPECT_EQ(dialogs->calls[0].extensions, QStringList{"zelvo_log"});
  EXPECT_TRUE(logged("FilePicker._getPath no cached directory for buttonId=readEncryptedLogButton"));
  EXPECT_TRUE(logged("FilePicker._updateInitialDir start buttonId=readEncryptedLogButton cachedInitialDirectory=null"));
  EXPECT_TRUE(logged("FilePicker._updateInitialDir saving directory buttonId=readEncryptedLogButton path=" +
                     (logs + "/quantorium-a.zelvo_log").toStdString()));
  EXPECT_TRUE(logged("FilePicker._updateInitialDir completed successfully buttonId=readEncryptedLogButton"));
  // The picked file is reduced to its folder before it is remembered, although the log line names
  // the whole path.
  EXPECT_EQ(picker.state(), (RememberedFolders{{"readEncryptedLogButton", logs}}));
  EXPECT_EQ(nlohmann::json::parse(persisted()), nlohmann::json({{"readEncryptedLogButton", logs.toStdString()}}));

  // The button's next dialog opens there.
  runTask(picker.pickFile({.buttonId = "readEncryptedLogButton"}));
  EXPECT_EQ(dialogs->calls[1].initialDirectory, logs);
  EXPECT_TRUE(logged("FilePicker._getPath using cached directory buttonId=readEncryptedLogButton initialDir=" +
                     logs.toStdString()));
}

// A dialog whose button has no folder yet opens in the folder its caller names (the user's
// measurements), never in the program's working folder; a remembered folder wins, and a named
// folder that does not exist is not offered.
TEST_F(FilePickerTest, WithoutARememberedFolderTheDialogOpensInTheNamedOne) {
  const QString measurements = folder("measurements");
  const QString remembered = folder("remembered");
  // setDirectory takes the path of a chosen entry and keeps its parent, so this remembers the
  // folder itself. The file does not have to exist.
  picker.setDirectory("rememberedButton", remembered + "/a.tesmar");
  struct Case {
    QString button;
    QString fallback;
    std::optional<QString> opened;
  };
  const Case cases[] = {
      {"newButton", measurements, measurements},
      {"rememberedButton", measurements, remembered},
      {"otherButton", root.filePath("missing"), std::nullopt},
  };
  for (const auto& c : cases) {
    dialogs->calls.clear();
    // Both dialogs are cancelled, so no folder is remembered and pickFiles starts from the same
    // state as pickFile. The calls are cleared above so that 0 and 1 are the two of this round.
    dialogs->answers = {std::nullopt, std::nullopt};
    runTask(picker.pickFile({.buttonId = c.button, .fallbackDirPath = c.fallback}));
    runTask(picker.pickFiles(c.button, {.fallbackDirPath = c.fallback}));
    ASSERT_EQ(dialogs->calls.size(), 2u) << c.button.toStdString();
    EXPECT_EQ(dialogs->calls[0].initialDirectory, c.opened) << c.button.toStdString();
    EXPECT_EQ(dialogs->calls[1].initialDirectory, c.opened) << c.button.toStdString();
  }
}

TEST_F(FilePickerTest, RememberedFoldersSurviveARestart) {
  const QString exports = folder("exports");
  dialogs->answers = {QStringList{exports + "/a.txt"}};
  runTask(picker.saveFile({"txt"}, QString("exportButton"), "Save file as", "a.txt"));

  auto again = std::make_shared<ScriptedDialogs>();
  again->answers = {std::nullopt};
  // Stands for the program's next start: a new picker with its own dialogs on the old store. Its
  // state is compared before any dialog opens, so the folders have to be there once it is
  // constructed.
  FilePicker restarted(again, store);
  EXPECT_EQ(restarted.state(), (RememberedFolders{{"exportButton", exports}}));
  runTask(restarted.saveFile({"txt"}, QString("exportButton"), "Save file as", "b.txt"));
  EXPECT_EQ(again->calls[0].initialDirectory, exports);
  restarted.close();
}

TEST_F(FilePickerTest, ADeletedFolderIsForgottenWithAWarning) {
  const QString gone = folder("gone");
  picker.setDirectory("openButton", gone + "/file.tesmar");
  // Removed only after it was remembered, so the next pick is what finds it missing.
  QDir(gone).removeRecursively();
  dialogs->answers = {std::nullopt};

  EXPECT_EQ(runTask(picker.pickFile({.buttonId = "openButton"})), std::nullopt);
  EXPECT_EQ(dialogs->calls[0].initialDirectory, std::nullopt);
  EXPECT_TRUE(logged("(warning): FilePicker._getPath cached directory missing buttonId=openButton initialDir=" +
                     gone.toStdString()));
  EXPECT_TRUE(picker.state().empty());
  // The entry leaves the store too, even though the dialog was cancelled; otherwise it would be
  // back after a restart.
  EXPECT_EQ(persisted(), "{}");
}

TEST_F(FilePickerTest, CancelledDialogsAndCallsWithoutAButtonChangeNothing) {
  const QString kept = folder("kept");
  picker.setDirectory("openButton", kept + "/x.load");
  const RememberedFolders before = picker.state();
  // One answer for each of the four picks below, in their order: a cancel, a file, an empty list,
  // a cancel.
  dialogs->answers = {std::nullopt, QStringList{folder("other") + "/y.load"}, QStringList{}, std::nullopt};

  EXPECT_EQ(runTask(picker.pickFile({.buttonId = "openButton"})), std::nullopt);
  EXPECT_TRUE(logged("FilePicker._updateInitialDir completed with null result buttonId=openButton"));
  // Without a button id the choice is returned but remembered nowhere.
  EXPECT_EQ(runTask(picker.pickFile()), root.filePath("other") + "/y.load");
  EXPECT_TRUE(logged("FilePicker._getPath no cached directory for buttonId=null"));
  // An empty selection is no selection.
  EXPECT_EQ(runTask(picker.pickFiles(QString("openButton"))), std::nullopt);
  EXPECT_EQ(runTask(picker.getDirectoryPath("Select folder", {.buttonId = "rootButton"})), std::nullopt);
  // Compared after all four picks, so it also covers the file chosen without a button id.
  EXPECT_EQ(picker.state(), before);
}

TEST_F(FilePickerTest, PickFilesRemembersTheFolderOfTheFirstAndPassesTitleAndFilter) {
  const QString first = folder("first");
  const QString second = folder("second");
  dialogs->answers = {QStringList{first + "/a.load", second + "/b.load"}};
  const auto files = runTask(
      picker.pickFiles(QString("importButton"), {.allowedExtensions = {"load", "pdo"}, .dialogTitle = "Import"}));
  EXPECT_EQ(files, (QStringList{first + "/a.load", second + "/b.load"}));
  EXPECT_EQ(dialogs->calls[0].title, "Import");
  EXPECT_EQ(dialogs->calls[0].extensions, (QStringList{"load", "pdo"}));
  // The two files lie in different folders and only the first counts; the second folder is not
  // kept anywhere.
  EXPECT_EQ(picker.state().at("importButton"), first);
}

TEST_F(FilePickerTest, DirectoryDialogOpensAtAnExplicitFolderAndRemembersTheParentOfTheChoice) {
  const QString remembered = folder("remembered");
  const QString explicitStart = folder("start");
  const QString chosen = folder("start/measurements");
  // Keeps the folder "remembered", the parent of "child". It gives the explicit start something to
  // win over.
  picker.setDirectory("rootButton", remembered + "/child");
  dialogs->answers = {QStringList{chosen}, QStringList{chosen}};

  EXPECT_EQ(
      runTask(picker.getDirectoryPath("Select folder", {.buttonId = "rootButton", .initialDirPath = explicitStart})),
      chosen);
  EXPECT_EQ(dialogs->calls[0].kind, "directory");
  EXPECT_EQ(dialogs->calls[0].title, "Select folder");
  EXPECT_EQ(dialogs->calls[0].initialDirectory, explicitStart);
  EXPECT_TRUE(
      logged("FilePicker.getDirectoryPath requested buttonId=rootButton dialogTitle=Select folder initialDirPath=" +
             explicitStart.toStdString()));
  EXPECT_TRUE(
      logged("FilePicker.getDirectoryPath calling platform picker buttonId=rootButton effectiveInitialDirectory=" +
             explicitStart.toStdString()));
  EXPECT_TRUE(logged("FilePicker.getDirectoryPath platform picker returned buttonId=rootButton result=" +
                     chosen.toStdString()));
  // The parent of start/measurements is start, and it replaces the folder remembered before.
  EXPECT_EQ(picker.state().at("rootButton"), explicitStart);

  // Without an explicit folder the next dialog opens one level above the last choice.
  runTask(picker.getDirectoryPath("Select folder", {.buttonId = "rootButton"}));
  EXPECT_EQ(dialogs->calls[1].initialDirectory, explicitStart);
}

TEST_F(FilePickerTest, SaveDialogSuggestsOnlyTheLastComponentOfTheName) {
  dialogs->answers = {std::nullopt, std::nullopt, std::nullopt};
  runTask(picker.saveFile({"txt"}, std::nullopt, "Save file as", "/some/where/log-export.txt"));
  // Backslashes count as separators as well, whatever platform the test runs on: this path
  // suggests report.txt.
  runTask(picker.saveFile({"txt"}, std::nullopt, "Save file as", "C:\\Users\\lab\\report.txt"));
  runTask(picker.saveFile({}, std::nullopt, "Save file as", "plain.txt"));
  EXPECT_EQ(dialogs->calls[0].suggestedName, "log-export.txt");
  EXPECT_EQ(dialogs->calls[1].suggestedName, "report.txt");
  EXPECT_EQ(dialogs->calls[2].suggestedName, "plain.txt");
  EXPECT_EQ(dialogs->calls[0].title, "Save file as");
}

TEST_F(FilePickerTest, AFailingDialogIsLoggedAndAnswersNothing) {
  const QString kept = folder("kept");
  picker.setDirectory("openButton", kept + "/x");
  // This answer makes the scripted dialog fail, which the log line below reports as "dialog
  // crashed".
  dialogs->answers = {QStringList{"!throw"}};
  // Starts with a text, so the empty result checked below can only come from the call.
  std::optional<QString> result = QString("untouched");
  EXPECT_NO_THROW(result = runTask(picker.pickFile({.buttonId = "openButton"})));
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(logged("(error): FilePicker._updateInitialDir failed buttonId=openButton cachedInitialDirectory=" +
                     kept.toStdString() + " error=dialog crashed"));
  // A failure is not a choice: the folder remembered before stays.
  EXPECT_EQ(picker.state().at("openButton"), kept);
}

TEST_F(FilePickerTest, StoredStateIsReadAsAMapOfTexts) {
  // Entries are judged one by one: the number and the null are dropped and the text beside them is
  // kept.
  store->write("filePicker", nlohmann::json::parse(R"({"a": "/x", "b": 3, "c": null})"));
  FilePicker restored(dialogs, store);
  EXPECT_EQ(restored.state(), (RememberedFolders{{"a", "/x"}}));
  restored.close();
  // A stored value that is no map at all gives an empty state instead of an error.
  store->write("filePicker", nlohmann::json::parse(R"(["not", "a", "map"])"));
  FilePicker fresh(dialogs, store);
  EXPECT_TRUE(fresh.state().empty());
  fresh.close();
}

// Dialogs that the user answers after a while, so that two of them overlap.
class SlowDialogs final : public FileDialogs {
 public:
  explicit SlowDialogs(Clock& clock) : _clock(clock) {}
  // The folder's name says how many seconds the user takes: ".../2/a.txt" answers after 2 s.
  std::deque<QString> answers;

  QCoro::Task<std::optional<QString>> openFile(std::optional<QString>, QStringList) override {
    // Taken off the queue before the wait, so that a call overlapping this one finds the next
    // answer at the front.
    const QString answer = answers.front();
    answers.pop_front();
    // For "/data/2/slow.tesmar" the folder's name is "2", so this waits 2 s on the given clock.
    co_await sleepFor(_clock, std::chrono::seconds(QFileInfo(answer).dir().dirName().toInt()));
    co_return answer;
  }
  QCoro::Task<std::optional<QStringList>> openFiles(std::optional<QString>, std::optional<QString>,
                                                    QStringList) override {
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> directory(QString, std::optional<QString>) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> saveFile(QString, std::optional<QString>, QStringList, QString) override {
    co_return std::nullopt;
  }

 private:
  // Held by reference, so the clock has to outlive the dialogs and each answer still waiting.
  Clock& _clock;
};

TEST(FilePickerConcurrencyTest, ADialogFinishingLaterKeepsTheEntryOfOneThatFinishedBefore) {
  VirtualClock clock;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  auto dialogs = std::make_shared<SlowDialogs>(clock);
  // The dialog opened first takes 2 s and the second 1 s, so the second finishes while the first
  // is still open.
  dialogs->answers = {"/data/2/slow.tesmar", "/data/1/quick.tesmar"};
  FilePicker picker(dialogs, store);
  std::optional<QString> slow;
  std::optional<QString> quick;
  // The coroutine reads picker through the lambda's capture after it resumes, so pick has to live
  // until both tasks are done. The button is taken by value and thus kept in the coroutine's own
  // frame; into refers to a local declared earlier.
  auto pick = [&picker](QString button, std::optional<QString>& into) -> QCoro::Task<> {
    into = co_await picker.pickFile({.buttonId = button});
  };
  auto slowTask = pick("slowButton", slow);
  auto quickTask = pick("quickButton", quick);
  // Covers both waits, 1 s and 2 s. Neither task can finish before this call, as only the test
  // moves the clock.
  clock.advance(std::chrono::seconds(3));
  EXPECT_EQ(slow, "/data/2/slow.tesmar");
  EXPECT_EQ(quick, "/data/1/quick.tesmar");
  // The slow pick has to add its entry to the state as it is when it ends. Writing back a copy
  // from when it began would lose quickButton.
  EXPECT_EQ(picker.state(), (RememberedFolders{{"quickButton", "/data/1"}, {"slowButton", "/data/2"}}));
  FilePicker restarted(dialogs, store);
  // The same must hold for what was stored, not just for the state in memory.
  EXPECT_EQ(restarted.state(), picker.state());
  restarted.close();
  picker.close();
}

TEST(DirnameTest, FolderPartOfAPath) {
  // A slash at the end is dropped before the last part is cut off, so "/data/logs/" gives "/data".
  // A path without a separator gives ".", a root keeps its separator ("/" and "C:\"), and doubled
  // slashes further inside stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"/data/logs/a.zelvo_log", "/data/logs"},
      {"/data/logs/", "/data"},
      {"/a", "/"},
      {"a.txt", "."},
      {"", "."},
      {"C:\\Users\\lab\\a.tesmar", "C:\\Users\\lab"},
      {"C:\\a.tesmar", "C:\\"},
      {"D:/measurements/2026", "D:/measurements"},
      {"/data//logs//a", "/data//logs"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(dirnameOf(path), folder) << path;
}

// A user clicks a button whose page picks through the picker offered above it.
TEST_F(FilePickerTest, APageButtonPicksThroughTheInjectedPicker) {
  auto injected = std::make_shared<FilePicker>(dialogs, store);
  const QString chosen = folder("configs") + "/mat.tesmarconfig";
  dialogs->answers = {QStringList{chosen}};

  QWidget window;
  offerFilePicker(&window, injected.get());
  // Declared after window, so it is destroyed first and leaves its parent's list of children; the
  // window would otherwise delete an object that lives on the stack.
  QWidget page(&window);
  auto* layout = new QVBoxLayout(&page);
  auto* button = new QPushButton("Pick configuration file", &page);
  auto* shown = new QLabel(&page);
  layout->addWidget(button);
  layout->addWidget(shown);
  QObject::connect(button, &QPushButton::clicked, &page, [shown] {
    // The label is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while this lambda is gone as soon as the click handler returns, perhaps before the
    // pick is done.
    auto pick = [](QLabel* label) -> QCoro::Task<> {
      auto file = co_await filePickerOf(label).pickFile({.allowedExtensions = {"tesmarconfig"}, .buttonId = "configButton"});
      label->setText(file.value_or("nothing"));
    };
    pick(shown);
  });
  page.show();
  QTest::mouseClick(button, Qt::LeftButton);
  testing::drainEvents();

  EXPECT_EQ(shown->text(), chosen);
  EXPECT_EQ(injected->state().at("configButton"), root.filePath("configs"));
  injected->close();
}

// A place no picker is offered to opens no dialog and says so in the log; the nearest offer wins.
TEST_F(FilePickerTest, OnlyThePickerOfferedNearestAboveAPlaceAsks) {
  QWidget alone;
  // This answer has to outlast the two picks from the lone widget, which open no dialog; the pick
  // from place uses it later.
  dialogs->answers = {QStringList{folder("a") + "/x.tesmar"}};
  EXPECT_EQ(runTask(filePickerOf(&alone).pickFile({.buttonId = "openButton"})), std::nullopt);
  EXPECT_EQ(runTask(filePickerOf(&alone).saveFile({}, "saveButton", "Save", "x.txt")), std::nullopt);
  EXPECT_TRUE(logged("(error): FilePicker.pickFile asked where no picker is offered"));
  EXPECT_TRUE(logged("(error): FilePicker.saveFile asked where no picker is offered"));
  EXPECT_TRUE(dialogs->calls.empty());

  auto outerDialogs = std::make_shared<ScriptedDialogs>();
  FilePicker outer(outerDialogs, store);
  QWidget window;
  offerFilePicker(&window, &outer);
  QWidget inner(&window);
  offerFilePicker(&inner, &picker);
  // Has no offer of its own. The search meets inner before window, so picker is asked and not
  // outer.
  auto* place = new QWidget(&inner);
  EXPECT_EQ(runTask(filePickerOf(place).pickFile({.buttonId = "openButton"})), folder("a") + "/x.tesmar");
  EXPECT_EQ(runTask(filePickerOf(&window).pickFile({.buttonId = "openButton"})), std::nullopt);
  // No answer is queued for outer, so its pick comes back empty; the count shows that it was asked
  // once, for the pick from the window, and not for the one from place.
  EXPECT_EQ(outerDialogs->calls.size(), 1u);
  outer.close();
}

// The platform dialog adapter, answered the way a user would on the offscreen platform.
TEST(QtFileDialogsTest, OpenAndCancelThroughTheWidgetDialog) {
  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath("a.tesmar");
  // Creates the empty file that the dialog is to accept; the temporary QFile closes it at the end
  // of the statement.
  QFile(file).open(QIODevice::WriteOnly);
  QtFileDialogs dialogs;
  bool sawDialog = false;
  bool sawItLate = false;
  // Polls for the dialog and answers it once. A dialog that shows only after the patience is spent
  // is refused and fails the test; the poller looks until one shows, as a dialog nobody answers
  // would hang the test.
  constexpr int kPatiencePolls = 1500;  // 30 s: a loaded machine builds the dialog slowly
  QTimer poller;
  int polls = 0;
  bool accept = true;
  QString expectedFolder = dir.path();
  QObject::connect(&poller, &QTimer::timeout, [&] {
    // An active modal file dialog is preferred; failing that, the loop below takes a visible file
    // dialog from among the top-level widgets.
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(w); !dialog && d && d->isVisible()) dialog = d;
    }
    if (!dialog) {
      ++polls;
      return;
    }
    // Stopped before the dialog is answered, so that no further tick answers it a second time.
    poller.stop();
    if (polls > kPatiencePolls) {
      sawItLate = true;
      dialog->reject();
      return;
    }
    sawDialog = true;
    // Canonical paths resolve symbolic links: a temporary folder reached through a link would
    // otherwise differ from the one the dialog reports.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(expectedFolder).canonicalPath());
    EXPECT_TRUE(dialog->nameFilters().join(";").contains("*.tesmar"));
    if (accept) {
      // Typed as a user would: selectFile() leaves the name field alone once that field has the
      // focus, and the dialog then had nothing to accept and stayed open.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      // The name field is looked up by its object name inside Qt's own widget dialog, so a dialog
      // drawn by the platform would not have it.
      ASSERT_NE(name, nullptr);
      name->setText(QFileInfo(file).fileName());
      // accept() is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(dialog, "accept");
    } else {
      dialog->reject();
    }
  });
  // Has to be called before each openFile: runTask returns only when the dialog has been answered,
  // and the poller is what answers it. The count starts again from 0, so each dialog gets the full
  // patience.
  auto answer = [&](bool accepting) {
    accept = accepting;
    polls = 0;
    poller.start(20);
  };
  answer(true);
  const auto picked = runTask(dialogs.openFile(dir.path(), {"tesmar"}));
  ASSERT_FALSE(sawItLate) << "the dialog showed after " << polls << " polls";
  ASSERT_TRUE(sawDialog);
  EXPECT_EQ(picked, file);

  // Cleared for each round, or the dialog seen in the round before would satisfy the check.
  sawDialog = false;
  answer(false);
  EXPECT_EQ(runTask(dialogs.openFile(dir.path(), {"tesmar"})), std::nullopt);
  EXPECT_FALSE(sawItLate);
  EXPECT_TRUE(sawDialog);

  // Without a folder the dialog opens in the user's home, not in the program's working folder.
  ASSERT_NE(QDir::current().canonicalPath(), QDir::home().canonicalPath());
  sawDialog = false;
  // The poller's lambda holds this variable by reference, so the new value applies to the next
  // dialog.
  expectedFolder = QDir::homePath();
  answer(false);
  EXPECT_EQ(runTask(dialogs.openFile(std::nullopt, {"tesmar"})), std::nullopt);
  EXPECT_FALSE(sawItLate);
  EXPECT_TRUE(sawDialog);
}

}  // namespace
}  // namespace quantorium
