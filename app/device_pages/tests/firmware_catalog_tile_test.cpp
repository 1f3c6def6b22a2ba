// The settings page's firmware catalogue card over the cloud fake: what a signed-out user sees and
// may still do, the cascade of status, control and icon through refresh, beta, download and
// delete, and the failure text when no update server answers.

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "device_pages/firmware_catalog_tile.h"
#include "settings/settings_page.h"
#include <QLabel>
#include "foundation/detached_task.h"
#include "texts/locale.h"
#include "device_pages_fixture.h"
#include "firmware_fixture.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

using Trailing = FirmwareCatalogTile::Trailing;
using Icon = FirmwareCatalogTile::Icon;
using Steps = FirmwareUpdateSteps;

TEST(CatalogVersionTextTest, UnknownAndUnversionedReleases) {
  const auto texts = AppLocalizations::delegate().load(Locale{"en", "", ""});
  const FirmwareUpdateBundle unversioned(VersionNumber(0, 0, 0, 0));
  const FirmwareUpdateBundle release(VersionNumber(2, 1, 0, 3));
  EXPECT_EQ(catalogVersionText(*texts, unversioned, true), "beta");
  EXPECT_EQ(catalogVersionText(*texts, unversioned, false), "Unknown version");
  EXPECT_EQ(catalogVersionText(*texts, std::nullopt, false), "Unknown version");
  EXPECT_EQ(catalogVersionText(*texts, release, true), "2.1.0.3");
  EXPECT_EQ(refreshedText(*texts, std::nullopt, QLocale("en_US")), "");
  // A QDateTime built without a zone is local time, so the 18:20 put in here has to come back as
  // 6:20 PM whatever zone the machine is set to.
  const auto at = std::chrono::system_clock::from_time_t(QDateTime(QDate(2026, 12, 14), QTime(18, 20)).toSecsSinceEpoch());
  EXPECT_EQ(refreshedText(*texts, at, QLocale("en_US")), "(Refreshed: 12/14/2026 6:20 PM)");
}

class FirmwareCatalogTileTest : public ::testing::Test {
 protected:
  // The releases are in the cloud fake before a test body runs, so the first check can already
  // find them. A test that needs another listing narrows it afterwards, as the second one does
  // with setListedPaths.
  void SetUp() override {
    device_pages_testing::publishReleases(cloud);
    files = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (root.path() / "storage").string(), false}), root.path());
  }
  void TearDown() override {
    // The tile goes before the cubit it shows is closed. It also has to go before the members are
    // destroyed: signIns is declared after tile and would otherwise be destroyed first, while the
    // tile was given a closure that listens to it.
    tile.reset();
    if (firmware) firmware->close();
  }
  // Builds a new cubit and a new tile and stores both in the fixture. It does not close an earlier
  // cubit, so a test that opens twice resets the tile and closes the cubit in between. The
  // returned reference is valid only until the tile is reset or replaced.
  FirmwareCatalogTile& open(QUrl listing) {
    firmware = device_pages_testing::firmwareCubit(cloud, listing, files, root.path() / "keys.json");
    // The first closure reads signedIn at the moment it is called, and the second only announces a
    // change and drops the stream's value. A test must therefore set signedIn before it adds to
    // signIns.
    FirmwareSignIn signIn{[this] { return signedIn; },
                          [this](std::function<void()> changed) { return signIns.stream().listen([changed](int) { changed(); }); }};
    tile = std::make_unique<FirmwareCatalogTile>(firmware, signIn);
    tile->resize(900, 120);
    tile->show();
    return *tile;
  }
  QPushButton* button(const char* name) { return tile->findChild<QPushButton*>(name); }
  // Looks at the current step only and gives up after 15 seconds with false, which the tests turn
  // into a stop through ASSERT_TRUE.
  bool reaches(Steps step) { return testing::waitUntil([&] { return firmware->state().step == step; }, 15000); }

  testing::TempDir root;
  testing::FirmwareCloudFake cloud;
  std::shared_ptr<FileStorageRepository> files;
  std::shared_ptr<FirmwareUpdateCubit> firmware;
  std::unique_ptr<FirmwareCatalogTile> tile;
  bool signedIn = false;
  StreamController<int> signIns;
};

// One tile goes through all the stages, and each stage starts from the state the last one left, so
// the blocks cannot be reordered.
TEST_F(FirmwareCatalogTileTest, TheCascadeFromSignedOutThroughBetaDownloadAndDelete) {
  auto& shown = open(QUrl(QString::fromStdString(cloud.listingUrl())));
  const auto& texts = uiTexts(&shown);
  EXPECT_EQ(shown.statusText(), "Login to access firmware catalog");
  EXPECT_EQ(shown.icon(), Icon::locked);
  EXPECT_FALSE(button("firmwareCatalogRefresh")->isEnabled());
  EXPECT_FALSE(shown.findChild<QCheckBox*>("useBetaFirmware")->isEnabled());
  // A tap on the tile still asks for the catalogue.
  QTest::mouseClick(&shown, Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
  ASSERT_TRUE(reaches(Steps::checkedForUpdates));
  // The check has finished, yet being signed out still decides the text.
  EXPECT_EQ(shown.statusText(), "Login to access firmware catalog");

  signedIn = true;
  // No new request is made here: the catalogue came with the tap above, so the event alone turns
  // the card to the download offer, and the checks follow without a wait.
  signIns.add(1);
  const auto refreshed = refreshedText(texts, firmware->state().refreshedTimestamp, shown.locale());
  EXPECT_EQ(shown.statusText(), texts.availableFirmwareUpdate("2.1.0.0", refreshed));
  EXPECT_EQ(shown.trailing(), Trailing::download);
  EXPECT_EQ(shown.icon(), Icon::cloudDone);
  testing::saveScreenshot(&shown, "firmware_catalog_tile");

  shown.findChild<QCheckBox*>("useBetaFirmware")->setChecked(true);
  EXPECT_EQ(shown.statusText(), texts.availableBetaFirmwareUpdate("3.2.0.1", refreshed));
  shown.findChild<QCheckBox*>("useBetaFirmware")->setChecked(false);

  button("firmwareCatalogDownload")->click();
  ASSERT_TRUE(reaches(Steps::downloaded));
  EXPECT_EQ(shown.statusText(), texts.firmwareDownloaded("2.1.0.0", refreshed));
  EXPECT_EQ(shown.trailing(), Trailing::remove);
  EXPECT_EQ(shown.icon(), Icon::downloaded);

  // Refreshed again: the candidate is already complete on the computer.
  runDetached(firmware->getAvailableFirmwareVersions());
  // The step was "downloaded" until now, so this really waits for the new check. That check also
  // sets a new timestamp, which is why the refreshed text is computed again below.
  ASSERT_TRUE(reaches(Steps::checkedForUpdates));
  EXPECT_EQ(shown.statusText(),
            texts.firmwareAlreadyDownloaded("2.1.0.0", refreshedText(texts, firmware->state().refreshedTimestamp, shown.locale())));
  EXPECT_EQ(shown.trailing(), Trailing::remove);
  button("firmwareCatalogDelete")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !firmware->state().downloadedBundle; }, 15000));
  runDetached(firmware->getAvailableFirmwareVersions());
  ASSERT_TRUE(reaches(Steps::checkedForUpdates));
  EXPECT_EQ(shown.trailing(), Trailing::download) << "deleted: offered again";
}

TEST_F(FirmwareCatalogTileTest, NoBetaReleasesAndNoUpdateServer) {
  // Only a stable image is listed, so the check succeeds but has nothing to offer once beta is
  // chosen.
  cloud.setListedPaths(std::vector<std::string>{"tesmar_firmware/2.1.0/zelvo_esp32.bin"});
  // Set before the tile is made, so it starts signed in and needs no event from signIns.
  signedIn = true;
  auto& shown = open(QUrl(QString::fromStdString(cloud.listingUrl())));
  EXPECT_EQ(shown.statusText(), "Tap to refresh");
  shown.findChild<QCheckBox*>("useBetaFirmware")->setChecked(true);
  button("firmwareCatalogRefresh")->click();
  ASSERT_TRUE(reaches(Steps::checkedForUpdates));
  EXPECT_EQ(shown.statusText(), "No beta firmware updates available.");
  tile.reset();
  firmware->close();

  // Nothing answers on the listing's port.
  auto& unreachable = open(QUrl("http://127.0.0.1:9/"));
  button("firmwareCatalogRefresh")->click();
  // Waits for the error itself, because a failed check does not have to reach checkedForUpdates.
  ASSERT_TRUE(testing::waitUntil([&] { return firmware->state().error.has_value(); }, 15000));
  EXPECT_EQ(unreachable.statusText(), uiTexts(&unreachable).failedRefreshNoInternet());
  EXPECT_EQ(unreachable.icon(), Icon::error);
  testing::saveScreenshot(&unreachable, "firmware_catalog_tile_no_server");
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST(FirmwareCatalogCardPlaceTest, TheDesktopSettingsPageShowsTheCardAndThePhoneLayoutLeavesItOut) {
  for (const bool phone : {false, true}) {
    int made = 0;
    SettingsPageDependencies dependencies;
    // Counts its calls through a reference to made, which starts at 0 for each layout. A plain
    // label is enough, as the page is only searched for the object name.
    dependencies.firmwareCatalogCard = [&made](QWidget* parent) -> QWidget* {
      ++made;
      auto* card = new QLabel("card", parent);
      card->setObjectName("firmwareCatalogTile");
      return card;
    };
    SettingsPage page(std::move(dependencies), phone, phone ? nullptr : new QWidget);
    // The phone layout must not even call the factory; the next check covers whether the card
    // ended up inside the page.
    EXPECT_EQ(made, phone ? 0 : 1);
    EXPECT_EQ(page.findChild<QLabel*>("firmwareCatalogTile") != nullptr, !phone);
  }
}

}  // namespace
}  // namespace quantorium
