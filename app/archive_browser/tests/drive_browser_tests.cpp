/*
 * Drives the Google Drive dialog with simulated clicks against a fake server and temporary
 * storage. BrowserRig wires a scripted sign-in, the Drive client and the storage; a test prepares
 * the sign-in and the remote files, opens the dialog, then pumps events until the list, a label or
 * a file changes. Results arrive through the event loop, so a check made without pumping first may
 * see the old state. The last test reaches the dialog through the archive page.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <fstream>

#include "archive_browser/drive_browser.h"
#include "archive_browser/local_archive_page.h"
#include "archive_catalog/measurement_archive_repository.h"
#include "core/file_kinds.h"
#include "archive_fixtures.h"
#include "google_fake_server.h"
#include "google_test_support.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

std::string contentOf(const std::filesystem::path& path) {
  // Binary, so line ends compare as stored. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Saved when QUANTORIUM_SCREENSHOT_DIR names a folder, for looking at the dialog.
void saveScreenshot(QWidget& widget, const char* name) {
  const char* folder = std::getenv("QUANTORIUM_SCREENSHOT_DIR");
  if (!folder || !*folder) return;
  // The result of save() is not looked at, so an unwritable folder costs the picture and not the
  // test.
  widget.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

struct BrowserRig {
  // Comes first because login's client and drive are built from it, and they must go before the
  // server does.
  testing::GoogleFakeServer google;
  testing::TempDir root;
  FileStorageRepository storage = testing::testStorage(root.path());
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<testing::ScriptedGoogleLogIn> login = [this] {
    auto scripted = std::make_shared<testing::ScriptedGoogleLogIn>();
    scripted->clientToHand = testing::fakeGoogleClient(google, Clock::system());
    return scripted;
  }();
  std::shared_ptr<GoogleDrive> drive = std::make_shared<GoogleDrive>(login, google.baseUrl());
  std::shared_ptr<GoogleDriveAuthBloc> auth;

  // The bloc is built at opening, after the test has prepared login. Keep the dialog in a local
  // declared after the rig, so that it is destroyed before the server it talks to.
  std::unique_ptr<DriveBrowserDialog> open() {
    auth = std::make_shared<GoogleDriveAuthBloc>(login);
    auto dialog = std::make_unique<DriveBrowserDialog>(DriveBrowserDialog::Dependencies{drive, auth, storage, store});
    dialog->show();
    return dialog;
  }
  ~BrowserRig() {
    // auth is null when a test never called open(), as in the last one.
    if (auth) auth->close();
  }
};

std::vector<QString> topTitles(QTreeWidget* tree) {
  std::vector<QString> titles;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) titles.push_back(tree->topLevelItem(i)->text(0));
  return titles;
}

TEST(DriveBrowserTest, ListsMonthsAndDaysMarksLocalFilesAndDownloadsUnderArchiveNames) {
  BrowserRig rig;
  rig.login->signIn();
  const std::string pressure(200'000, 'p');
  rig.google.addFile({"", "2024-03-05_10-11-12-123.TESMAR", "", {}, "left foot", false, pressure});
  rig.google.addFile({"", "2024-03-05_10-20-00-000.load", "", {}, {}, false, "force"});
  rig.google.addFile({"", "2024-03-06_09-00-00-000.pdo", "", {}, {}, false, "pdo"});
  rig.google.addFile({"", "2024-03-06_09-00-00-000.txt", "text/plain", {}, {}, false, "ascii"});
  rig.google.addFile({"", "2024-04-01_08-00-00-000.tesmar", "", {}, {}, false, "new"});
  // Already in the archive under its own name: marked, and left as it is.
  const auto local = TesmarKind::defaultFrom("2024-04-01_08-00-00-000.tesmar").path(rig.storage);
  std::filesystem::create_directories(local.parent_path());
  std::ofstream(local) << "mine";

  auto dialog = rig.open();
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog->list()->topLevelItemCount() == 2; }));
  EXPECT_EQ(topTitles(dialog->list()), (std::vector<QString>{"April 2024", "March 2024"}));
  // Index 1, because April 2024 is newer and comes first.
  auto* march = dialog->list()->topLevelItem(1);
  ASSERT_EQ(march->childCount(), 2);
  // Newest first, as the months.
  EXPECT_EQ(march->child(0)->text(0), "06 March");
  EXPECT_EQ(march->child(0)->childCount(), 1);  // the ASCII export is not listed
  EXPECT_EQ(march->child(1)->text(0), "05 March");
  EXPECT_EQ(march->child(1)->childCount(), 2);
  // The mark can arrive later than the rows, so it is awaited separately.
  ASSERT_TRUE(testing::pumpUntil(
      [&] { return dialog->findChild<QLabel*>("drive-already-downloaded:2024-04-01_08-00-00-000.tesmar") != nullptr; }));
  EXPECT_EQ(dialog->findChild<QLabel*>("drive-already-downloaded:2024-04-01_08-00-00-000.tesmar")->text(), "Already downloaded");
  EXPECT_EQ(dialog->findChild<QPushButton*>("drive-download-button:2024-04-01_08-00-00-000.tesmar"), nullptr);
  // Opens the collapsed rows, so the buttons clicked below are on screen.
  dialog->list()->expandAll();
  saveScreenshot(*dialog, "drive_browser_signed_in");

  struct Case {
    const char* name;
    std::filesystem::path target;
    std::string content;
  };
  const std::vector<Case> cases{
      {"2024-03-05_10-11-12-123.TESMAR", TesmarKind::defaultFrom("2024-03-05_10-11-12-123.TESMAR").path(rig.storage), pressure},
      {"2024-03-05_10-20-00-000.load", LoadKind::googleDriveImport("2024-03-05_10-20-00-000.load").path(rig.storage), "force"},
      {"2024-03-06_09-00-00-000.pdo", LoadKind::googleDriveImport("2024-03-06_09-00-00-000.pdo").path(rig.storage), "pdo"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Looked up anew for each case, since a finished download may change the rows.
    auto* button = dialog->findChild<QPushButton*>(QString("drive-download-button:") + test.name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "Download");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(testing::pumpUntil([&] { return std::filesystem::exists(test.target); }));
    // Compared as soon as the path exists, so a download must not appear under its final name
    // before it is complete.
    EXPECT_EQ(contentOf(test.target), test.content);
    // Two ends are accepted: the row carries the mark, or it keeps a disabled Download button. The
    // next case starts after the row has settled.
    ASSERT_TRUE(testing::pumpUntil([&] {
      auto* after = dialog->findChild<QPushButton*>(QString("drive-download-button:") + test.name);
      auto* marked = dialog->findChild<QLabel*>(QString("drive-already-downloaded:") + test.name);
      return marked || (after && !after->isEnabled() && after->text() == "Download");
    }));
  }
  // The archive name gets a prefix and a lower-case ending, so "2024-03-05_10-11-12-123.TESMAR" is
  // not stored under its remote name.
  EXPECT_EQ(cases[0].target.filename(), "hulva_2024-03-05_10-11-12-123.tesmar");
  EXPECT_EQ(cases[1].target.filename().string().rfind("ulmerax_", 0), 0u);
  EXPECT_EQ(cases[2].target.extension(), ".pdo");
  EXPECT_EQ(contentOf(local), "mine");
}

TEST(DriveBrowserTest, AnInstallationWithoutAClientIdSaysSignInIsNotSetUpAndStartsNone) {
  BrowserRig rig;
  rig.login->setUp = false;
  auto dialog = rig.open();
  ASSERT_TRUE(testing::pumpUntil([&] { return !dialog->archive().state().loading; }));
  auto* account = dialog->findChild<QLabel*>("drive-account");
  QTest::mouseClick(dialog->findChild<QPushButton*>("drive-login-button"), Qt::LeftButton);
  ASSERT_TRUE(testing::pumpUntil([&] {
    return account->text() == "Not logged in\nCloud sign-in is not set up for this installation: it has no client id.";
  })) << account->text().toStdString();
  // The label alone could not show this: the missing client id has to be noticed before a sign-in
  // is tried.
  EXPECT_EQ(rig.login->logins, 0) << "no sign-in is started";
  EXPECT_FALSE(account->text().contains("failed"));
  saveScreenshot(*dialog, "drive_browser_not_set_up");
}

TEST(DriveBrowserTest, SignedOutItShowsNoFilesAndTheSignInFailureInTheCataloguesWords) {
  BrowserRig rig;
  rig.login->loginFailure = "Error occurred while obtaining access credentials: access_denied";
  auto dialog = rig.open();
  ASSERT_TRUE(testing::pumpUntil([&] { return !dialog->archive().state().loading; }));
  auto* empty = dialog->findChild<QLabel*>("drive-no-files");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), "No files in Drive");
  auto* account = dialog->findChild<QLabel*>("drive-account");
  EXPECT_EQ(account->text(), "Not logged in");

  auto* login = dialog->findChild<QPushButton*>("drive-login-button");
  ASSERT_TRUE(login->isEnabled());
  QTest::mouseClick(login, Qt::LeftButton);
  ASSERT_TRUE(testing::pumpUntil([&] { return account->text().contains("Google sign-in failed"); }));
  // The reason given by the sign-in is kept in the label beside the catalogue's words.
  EXPECT_TRUE(account->text().contains("access_denied"));
  EXPECT_TRUE(login->isEnabled());  // the user can try again
  saveScreenshot(*dialog, "drive_browser_signed_out");

  // The scripted failure is cleared and a file added before the click, so the second try signs in
  // and lists one month.
  rig.login->loginFailure.reset();
  rig.google.addFile({"", "2024-03-05_10-11-12-123.tesmar", "", {}, {}, false, "x"});
  QTest::mouseClick(login, Qt::LeftButton);
  ASSERT_TRUE(testing::pumpUntil([&] { return dialog->list()->topLevelItemCount() == 1; }));
  EXPECT_TRUE(account->text().startsWith("Logged in"));
  EXPECT_FALSE(login->isVisible());
}

TEST(DriveBrowserTest, TheArchivePagesDriveActionOpensTheBrowser) {
  BrowserRig rig;
  auto force = std::make_shared<LoadMeasurementArchiveCubit>(LoadMeasurementArchiveRepository::create(rig.storage));
  auto pressure = std::make_shared<TesmarmeasurementArchiveCubit>(TesmarMeasurementArchiveRepository::create(rig.storage));
  // The action is there in both rounds, but without a drive it is disabled and nothing is clicked.
  for (const bool withDrive : {false, true}) {
    LocalArchivePage::Dependencies deps{force, pressure, nullptr, rig.storage, nullptr};
    deps.store = rig.store;
    if (withDrive) deps.drive = rig.drive;
    LocalArchivePage page(std::move(deps));
    auto* action = page.findChild<QPushButton*>("archive-drive-files-button");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->isEnabled(), withDrive);
    if (!withDrive) continue;
    page.show();
    QTest::mouseClick(action, Qt::LeftButton);
    // Found as a child of the page, so the page deletes it and close() need only hide it.
    auto* dialog = page.findChild<DriveBrowserDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Google Drive");
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
  }
  // Both pages used these cubits, so they are closed after the loop, when the pages are gone.
  force->close();
  pressure->close();
}

}  // namespace
}  // namespace quantorium
