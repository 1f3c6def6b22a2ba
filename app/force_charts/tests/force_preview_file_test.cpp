// The archive's force page of files of other formats, built as the program builds it: the
// recovery gate in front, the page slot that installForceChartShellPages fills, and the actions
// read from the root tree.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <fstream>

#include "archive_browser/archive_import.h"
#include "archive_browser/archive_open.h"
#include "archive_browser/auto_recovery.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "core/app_config.h"
#include "core/logging_archive.h"
#include "force_charts/force_chart_shell_pages.h"
#include "force_charts/ombrilex_chart_file_reader.h"
#include "force_charts/one_source_chart_page.h"
#include "force_files/ombrilex_io_repository.h"
#include "force_files/pdo_load_file.h"
#include "foundation/detached_task.h"
#include "google_drive/google_drive.h"
#include "google_drive/google_drive_state.h"
#include "legacy_force_fixture.h"
#include "pdo_fixture.h"
#include "schemas/encryption.h"
#include "settings/archive_preview_settings_cubit.h"
#include "shell_interface/ascii_converter_holders.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/shell_pages.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The part of the program's root tree that the force page reads: the shared front end, and empty
// slots for the rest.
class PreviewRoot final : public RootTree {
 public:
  PreviewRoot() {
    // Created on first read, so a test that never opens a page through the gate need not build it.
    // The slots after it only declare a name and type, with no value supplied here.
    _providers.provide<OmbrilexIOrepository>("OmbrilexIOrepository", Creation::lazy,
                                             [](RootProviders&) { return std::make_shared<OmbrilexIOrepository>(); });
    _providers.slot<ArchivePreviewSettingsCubit>("ArchivePreviewSettingsCubit");
    _providers.slot<OmbrilexAsciiConverterCubit>("OmbrilexAsciiConverterCubit");
    _providers.slot<ArchiveIndexerBloc>("ArchiveIndexerBloc");
    _providers.slot<GoogleDrive>("GoogleDrive");
    _providers.slot<GoogleDriveAuthBloc>("GoogleDriveAuthBloc");
  }
  RootProviders& providers() override { return _providers; }
  Clock& clock() const override { return Clock::system(); }
  MethodChannelRegistry& channels() const override { return _channels; }
  std::shared_ptr<PersistedStateStore> store() const override { return _store; }

 private:
  RootProviders _providers;
  mutable MethodChannelRegistry _channels;
  // Kept in memory, so persisted state starts empty for each test and leaves nothing on disk.
  std::shared_ptr<PersistedStateStore> _store = std::make_shared<InMemoryPersistedStateStore>();
};

// Records messages instead of showing them, so a test can require that one appeared or that none
// did.
class Messages final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

class ForcePreviewFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The conversions write encrypted .load files: the tests' own key, whatever ran before.
    ::setenv(zelvo_buffers::kBufferKeySetting, "000102030405060708090a0b0c0d0e0f", 1);
    ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, "f0e0d0c0b0a090807060504030201000", 1);
    // Fills pages.forceMeasurementPage, which open() passes to the gate, so it has to run before
    // any page is opened.
    installForceChartShellPages(pages, storage, root.store());
    // Root and messenger are attached to the host, where widgets created beneath it can look them
    // up; this must precede the creation of a page.
    provideInTree<RootTree>(&host, &root);
    SnackBarMessenger::provide(&host, &messages);
    host.resize(1200, 800);
    host.show();
  }
  void TearDown() override {
    // Deleted while the host, root and storage still exist. Qt takes the child off its parent, so
    // the host will not delete it again. It is null in a test that never called open(), where
    // delete does nothing.
    delete gate;
    // Lets events that the deletion left behind run before the archive is disposed and the members
    // go.
    testing::pumpFor(100ms);
    (void)loggingArchive().dispose();
  }

  // The page of `file` as the archive opens it, once it has read its file.
  ForceMeasurementPreview* open(const fs::path& file) {
    gate = new CheckNeedsAutoRecovery(file, pages.forceMeasurementPage,
                                      autoRecoveryDialogHandOff(root.read<OmbrilexIOrepository>(), storage), [] {}, &host);
    gate->resize(host.size());
    gate->show();
    ForceMeasurementPreview* page = nullptr;
    // The gate puts its page in place later, from the event loop; until then the cast yields null
    // and the loop goes on.
    EXPECT_TRUE(testing::pumpUntil([&] { return (page = dynamic_cast<ForceMeasurementPreview*>(gate->page())) != nullptr; }, 30s));
    // EXPECT does not stop the test, so null goes back to the caller, which must assert on it
    // before use.
    if (!page) return nullptr;
    // A timeout here records a failure but still returns the page, so the caller goes on with one
    // that has not loaded.
    EXPECT_TRUE(testing::pumpUntil([&] { return std::holds_alternative<OneSourceLoaded>(page->page()->cubit()->state()); }, 30s));
    return page;
  }
  static QString title(ForceMeasurementPreview* page) { return page->findChild<QLabel*>("forcePreviewTitle")->text(); }

  // Comes before storage because members are initialised in order and storage's initialiser reads
  // this path.
  testing::TempDir dir;
  FileStorageRepository storage{StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}), dir.path()};
  ShellPages pages;
  PreviewRoot root;
  QWidget host;
  Messages messages;
  // Owned by the host as its Qt parent; this pointer lets tests ask which file is read and lets
  // TearDown delete it early.
  CheckNeedsAutoRecovery* gate = nullptr;
};

// A file that cannot be opened gives an empty vector rather than an error, so an "unchanged" check
// relies on the file having been written before.
std::vector<std::uint8_t> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary: it closes at the end of the statement, so the bytes are on disk
  // before a reader opens the file.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(ForcePreviewFileTest, APdoPageNamesTheUsersFileAndOffersNoNoteThatWouldBeLost) {
  using namespace testing::pdo_fixture;
  auto walk = twoDevices();
  // Every device gets the same ramp arguments, with the width taken from its own number of areas
  // so that records match their device.
  for (auto& device : walk.devices) device.records = ramp(3000, 10, static_cast<std::size_t>(device.areas));
  const auto file = storage.loadDirPath() / "2023-12-24" / "walk.pdo";
  writeBytes(file, walk.bytes());
  const auto original = bytesOf(file);

  auto* page = open(file);
  ASSERT_NE(page, nullptr);
  // The file read is not the file shown: the view lies in a folder whose name starts with
  // kPdoFolderPrefix, while the title keeps the user's name. rfind at position 0 tests for that
  // prefix.
  const auto view = gate->fileToRead();
  ASSERT_NE(view, file);
  EXPECT_EQ(view.parent_path().filename().string().rfind(kPdoFolderPrefix, 0), 0u) << "the chart reads the conversion";
  EXPECT_EQ(title(page), "walk.pdo");
  // Loaded state alone is not enough for the screenshot: series must exist and the viewport must
  // have finished loading as well.
  ASSERT_TRUE(testing::pumpUntil([&] {
    return !page->page()->cubit()->seriesData().empty() && !page->page()->cubit()->viewportController().state().isLoading;
  }, 30s));
  testing::drainEvents();
  testing::saveScreenshot(&host, "force_preview_pdo");

  // The note item says why it cannot be used; asked anyway, nothing opens and nothing is written.
  auto* note = page->findChild<QToolButton*>("forcePreviewEditNote");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isEnabled());
  EXPECT_EQ(note->toolTip(), "This file is read only: its format keeps no note.");
  const auto viewBytes = bytesOf(view);
  // Called directly, because a disabled button would swallow a click and the refusal inside
  // editNote would go untested.
  testing::runTask(page->editNote());
  testing::drainEvents();
  EXPECT_EQ(page->findChild<QDialog*>("forcePreviewNoteDialog"), nullptr);
  EXPECT_EQ(bytesOf(file), original);
  // Both files are compared: a note written into the conversion would leave the user's file intact
  // and still be lost.
  EXPECT_EQ(bytesOf(view), viewBytes);
  EXPECT_TRUE(messages.shown.isEmpty()) << messages.shown.join("; ").toStdString();
}

TEST_F(ForcePreviewFileTest, ThePdoPagesActionsActOnTheUsersFile) {
  using namespace testing::pdo_fixture;
  const auto file = dir.path() / "walk.pdo";
  writeBytes(file, twoDevices().bytes());
  // Converted by hand, because this test builds the page without the gate in order to pass its own
  // actions.
  const auto converted = PdoLoadFile::create(file, dir.path());
  const auto view = testing::runTask(converted->resolve());
  ASSERT_TRUE(view.isSuccess());
  std::vector<QUrl> opened;
  std::vector<fs::path> analysed;
  ForcePreviewActions actions;
  // The replaced actions record their argument, so no file manager or analysis window opens.
  // Returning true reports the URL as opened.
  actions.openUrl = [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  actions.openGaitAnalysis = [&analysed](QWidget*, const fs::path& of) { analysed.push_back(of); };
  // Takes both paths, the user's file and the conversion to read. The actions must pick the first,
  // and since the two lie in different folders a mix-up shows.
  auto* page = new ForceMeasurementPreview(
      ForcePreviewFile{file, view.value()},
      OneSourceDependencies{ombrilexChartFileReaders(), std::make_shared<MeminfoMemoryProbe>(), storage, root.store()},
      [] {}, actions,
      &host);
  page->resize(host.size());
  page->show();
  ASSERT_TRUE(testing::pumpUntil([&] { return std::holds_alternative<OneSourceLoaded>(page->page()->cubit()->state()); }, 30s));
  EXPECT_EQ(title(page), "walk.pdo");
  page->findChild<QToolButton*>("forcePreviewOpenFolder")->click();
  page->findChild<QToolButton*>("forcePreviewGaitAnalysis")->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toLocalFile().toStdString(), dir.path().string()) << "the user's folder, not the private one";
  EXPECT_EQ(analysed, std::vector<fs::path>{file});
  // The actions hold references to the local vectors, so the page goes before they do. The gate
  // was never set, so TearDown would not delete this page.
  delete page;
}

TEST_F(ForcePreviewFileTest, ALegacyFileOpensAsTheArchivesLoadFileWhoseNoteIsKept) {
  // Lies outside the place the import writes to, so the source and the archive's file can be
  // checked apart.
  const auto source = dir.path() / "elsewhere" / "old.load";
  writeBytes(source, testing::legacy_fixture::wellFormed().bytes());
  const auto original = bytesOf(source);
  auto converter = LoadConverterCubit::create(storage, forceFileLoadConverter());
  const auto imported = testing::runTask(importMeasurementFile(source, storage, converter));
  converter->close();
  ASSERT_TRUE(imported.isSuccess()) << imported.failure().value_or("");
  const auto file = imported.value();

  auto* page = open(file);
  ASSERT_NE(page, nullptr);
  // No conversion stands between page and file, unlike a .pdo, which is why the note button is
  // enabled here.
  EXPECT_EQ(gate->fileToRead(), file) << "an archive .load is read as it is";
  EXPECT_EQ(title(page), QString::fromStdString(file.filename().string()));
  auto* note = page->findChild<QToolButton*>("forcePreviewEditNote");
  ASSERT_NE(note, nullptr);
  ASSERT_TRUE(note->isEnabled());

  note->click();
  QDialog* dialog = nullptr;
  // The dialog is awaited rather than expected at once, and must be visible before its field and
  // button are used.
  ASSERT_TRUE(testing::pumpUntil([&] { return (dialog = page->findChild<QDialog*>("forcePreviewNoteDialog")) && dialog->isVisible(); }));
  dialog->findChild<QPlainTextEdit*>("forcePreviewNoteField")->setPlainText("left heel pain");
  dialog->findChild<QPushButton*>("forcePreviewNoteSave")->click();
  // Saving goes on after the click; the message marks its end, and reading the note earlier could
  // find the file not yet written.
  ASSERT_TRUE(testing::pumpUntil([&] { return !messages.shown.isEmpty(); }, 30s));
  EXPECT_EQ(messages.shown, QStringList{"Converted"});
  // Read by a front end of its own: the note is in the archive's file, and the source is untouched.
  EXPECT_EQ(testing::runTask(forceFileNote(OmbrilexIoMagician::create(), file)), "left heel pain");
  EXPECT_EQ(bytesOf(source), original);
}

}  // namespace
}  // namespace quantorium
