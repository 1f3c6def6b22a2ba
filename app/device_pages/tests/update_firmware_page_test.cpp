// The firmware page over the firmware state holder, the cloud fake and the emulator: the catalogue
// only when signed in, the beta switch, installing a release with its confirmation, the restart into
// boot mode and the check of the version afterwards, the release held on the computer, the manual
// instructions of older firmware, and the failure texts when no update server answers.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

#include "core/file_encryption_repository.h"
#include "core/secure_key_storage.h"
#include "device_pages/update_firmware_page.h"
#include "device_pages_fixture.h"
#include "firmware_fixture.h"
#include "firmware/firebase_functions_repository.h"
#include "firmware_cloud_fake.h"
#include "foundation/persisted_state_store.h"
#include "texts/locale.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::FirmwareCloudFake;
using Steps = FirmwareUpdateSteps;

class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages.push_back(message); }
  std::vector<QString> messages;
};

QString textOf(QWidget* page, const char* name) {
  auto* label = page->findChild<QLabel*>(name);
  return label && label->isVisibleTo(page) ? label->text() : QString();
}

class UpdateFirmwarePageTest : public device_pages_testing::EmulatedDeviceTest {
 protected:
  void SetUp() override {
    files = storage();
    device_pages_testing::publishReleases(cloud);
    card = root.path() / "card";
    std::filesystem::create_directories(card);
  }
  void TearDown() override {
    window.reset();
    if (firmware) firmware->close();
    EmulatedDeviceTest::TearDown();
  }
  void makeCubit(QUrl listing) {
    firmware = device_pages_testing::firmwareCubit(cloud, listing, files, root.path() / "keys.json");
  }
  UpdateFirmwarePage* open(std::shared_ptr<ConnectedTesmarDevice> device, bool catalogue) {
    window = std::make_unique<device_pages_testing::NavigatorWindow>();
    SnackBarMessenger::provide(&window->window, &messenger);
    window->navigator.push(new QWidget);  // the details page beneath
    UpdateFirmwarePage::Links links;
    links.firmware = firmware;
    links.signIn.isSignedIn = [this] { return signedIn; };
    links.signIn.changes = [this](std::function<void()> changed) { return signIns.stream().listen([changed](int) { changed(); }); };
    links.verify = [this](std::shared_ptr<ConnectedTesmarDevice>) -> QCoro::Task<std::optional<VersionNumber>> {
      ++verifications;
      auto answer = verifiedVersions.empty() ? std::nullopt : verifiedVersions.front();
      if (!verifiedVersions.empty()) verifiedVersions.erase(verifiedVersions.begin());
      co_return answer;
    };
    links.back = [this] { window->navigator.pop(); };
    links.closeAfterReboot = [this] {
      window->navigator.pop();
      window->navigator.pop();
    };
    auto* page = new UpdateFirmwarePage(std::move(device), catalogue, std::move(links));
    window->navigator.push(page);
    return page;
  }
  std::shared_ptr<ConnectedTesmarDevice> emulated(const std::vector<std::string>& extra = {}) {
    return startEmulated(card, "EMU-FW", extra);
  }
  // Picks the catalogue's first release and presses install once both are enabled.
  void installFirstRelease(QWidget* page) {
    QComboBox* versions = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] { return (versions = page->findChild<QComboBox*>("firmwareVersionSelector")) && versions->isEnabled(); }));
    versions->setCurrentIndex(0);
    versions->activated(0);
    QPushButton* install = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] { return (install = testing::buttonNamed(page, "installSelectedFirmwareButton")) && install->isEnabled(); }));
    install->click();
  }
  void answer(const char* dialogName, const char* button) {
    auto* dialog = testing::openDialog(dialogName);
    ASSERT_TRUE(dialog) << dialogName;
    testing::buttonNamed(dialog, button)->click();
  }

  FirmwareCloudFake cloud;
  std::shared_ptr<FileStorageRepository> files;
  std::shared_ptr<FirmwareUpdateCubit> firmware;
  std::filesystem::path card;
  std::unique_ptr<device_pages_testing::NavigatorWindow> window;
  RecordingMessenger messenger;
  bool signedIn = false;
  StreamController<int> signIns;
  int verifications = 0;
  std::vector<std::optional<VersionNumber>> verifiedVersions;
};

TEST(FirmwareTextsTest, VersionsAndTheTextsInEveryLanguage) {
  EXPECT_EQ(firmwareVersionText(ConfigVersionNumber(1, 4)), "1.4");
  EXPECT_EQ(firmwareVersionText(VersionNumber(1, 4)), "1.4.0.0");
  const auto english = AppLocalizations::delegate().load(Locale{"en", "", ""});
  EXPECT_EQ(english->firmwareBetaVersion("2.1.0.3"), "2.1.0.3 (beta)");
  EXPECT_EQ(english->installedFirmwareVersion(firmwareVersionText(ConfigVersionNumber(1, 4))), "Installed firmware version: 1.4");
  EXPECT_EQ(english->firmwareUploadedForDevice("Left", ""), "Firmware for device: Left version  has been successfully uploaded.");
  EXPECT_EQ(english->firmwareInstallConfirmation("3.1.0.0", english->firmwareBetaVersion("2.1.0.3")),
            "Change the TESMAR firmware from 3.1.0.0 to 2.1.0.3 (beta)?");
  struct Row {
    Locale locale;
    QString beta;
  };
  for (const Row& row : std::vector<Row>{{{"en", "", ""}, "1.2.3.4 (beta)"},
                                         {{"de", "", ""}, "1.2.3.4 (Beta)"},
                                         {{"es", "", ""}, "1.2.3.4 (versión beta)"},
                                         {{"fr", "", ""}, "1.2.3.4 (bêta)"},
                                         {{"ja", "", ""}, "1.2.3.4（ベータ版）"},
                                         {{"ko", "", ""}, "1.2.3.4 (베타)"},
                                         {{"zh", "", ""}, "1.2.3.4（测试版）"},
                                         {{"zh", "Hant", ""}, "1.2.3.4（測試版）"}}) {
    const auto texts = AppLocalizations::delegate().load(row.locale);
    EXPECT_EQ(texts->firmwareBetaVersion("1.2.3.4"), row.beta) << row.locale.languageCode;
    EXPECT_TRUE(texts->failedDownloadFirmware().endsWith(' ')) << row.locale.languageCode;
    EXPECT_TRUE(texts->firmwareVersionMismatch("E1", "R2").contains("TESMAR")) << row.locale.languageCode;
    const auto eligible = texts->eligibleForUpdate("DEV", "9.9.9.9");
    EXPECT_TRUE(eligible.contains("DEV") && eligible.contains("9.9.9.9")) << row.locale.languageCode;
    EXPECT_TRUE(texts->firmwareUploadSuccessInstructions("DEV").contains("DEV")) << row.locale.languageCode;
    EXPECT_FALSE(texts->firmwareNoPermission().isEmpty());
  }
  const auto french = AppLocalizations::delegate().load(Locale{"fr", "", ""});
  EXPECT_EQ(french->firmwareInstallConfirmation("A", "B"), "Passer de la version A à la version B du micrologiciel du TESMAR ?");
}

TEST(FirmwareTextsTest, EveryFailureHasItsText) {
  const auto texts = AppLocalizations::delegate().load(Locale{"en", "", ""});
  EXPECT_EQ(firmwareFailureText(*texts, FirmwareUpdateFailure::noInternetConnection), texts->failedRefreshNoInternet());
  EXPECT_EQ(firmwareFailureText(*texts, FirmwareUpdateFailure::fileNotFound), "No firmware file found!");
  EXPECT_EQ(firmwareFailureText(*texts, FirmwareUpdateFailure::noPermission), texts->firmwareNoPermission());
  EXPECT_EQ(firmwareFailureText(*texts, FirmwareUpdateFailure::fileUploadFailed), texts->firmwareInstallationFailed());
}

TEST_F(UpdateFirmwarePageTest, TheCatalogueWaitsForASignInAndTheBetaSwitchAddsItsReleases) {
  makeCubit(QUrl(QString::fromStdString(cloud.listingUrl())));
  auto device = emulated();
  ASSERT_TRUE(device);
  auto* page = open(device, true);
  EXPECT_EQ(textOf(page, "loginToAccessCatalog"), "Login to access firmware catalog");
  testing::pumpFor(100ms);
  EXPECT_TRUE(cloud.requestsTo(FirmwareCloudFake::Endpoint::listing).empty());
  EXPECT_EQ(textOf(page, "installedFirmwareVersion"), "Installed firmware version: 3.1.0.0");

  signedIn = true;
  signIns.add(1);
  ASSERT_TRUE(testing::waitUntil([&] { return firmware->state().step == Steps::checkedForUpdates; }));
  auto* versions = page->findChild<QComboBox*>("firmwareVersionSelector");
  ASSERT_TRUE(testing::waitUntil([&] { return (versions = page->findChild<QComboBox*>("firmwareVersionSelector")) && versions->isEnabled(); }));
  EXPECT_EQ(versions->count(), 1);
  EXPECT_EQ(versions->itemText(0), "2.1.0.0");
  signIns.add(1);
  testing::pumpFor(100ms);
  EXPECT_EQ(cloud.requestsTo(FirmwareCloudFake::Endpoint::listing).size(), 1u) << "asked once";

  page->findChild<QCheckBox*>("includeBetaSwitch")->setChecked(true);
  ASSERT_TRUE(testing::waitUntil([&] { return (versions = page->findChild<QComboBox*>("firmwareVersionSelector")) && versions->count() == 2; }));
  EXPECT_EQ(versions->itemText(1), "3.2.0.1 (beta)");
  versions->setCurrentIndex(1);
  versions->activated(1);
  ASSERT_TRUE(testing::waitUntil([&] {
    auto* install = testing::buttonNamed(page, "installSelectedFirmwareButton");
    return install && install->isEnabled();
  }));
  testing::saveScreenshot(&window->window, "update_firmware_page_catalogue");
  page->findChild<QCheckBox*>("includeBetaSwitch")->setChecked(false);
  ASSERT_TRUE(testing::waitUntil([&] { return (versions = page->findChild<QComboBox*>("firmwareVersionSelector")) && versions->count() == 1; }));
  EXPECT_EQ(versions->currentIndex(), -1) << "the beta release leaves the selection";
  EXPECT_FALSE(testing::buttonNamed(page, "installSelectedFirmwareButton")->isEnabled());
}

TEST_F(UpdateFirmwarePageTest, WithoutAReleaseReadFromTheCatalogueNoUpToDateVerdictIsGiven) {
  makeCubit(QUrl(QString::fromStdString(cloud.listingUrl())));
  auto device = emulated();
  ASSERT_TRUE(device);
  struct Case {
    bool catalogue;
    const char* entry;
  };
  for (const auto& c : {Case{true, "the device details, nobody signed in"}, Case{false, "the measurement settings"}}) {
    auto* page = open(device, c.catalogue);
    testing::pumpFor(50ms);
    EXPECT_EQ(textOf(page, "heldFirmwareText").toStdString(), uiTexts(page).noFirmwareAvailableCheckSettings().toStdString())
        << c.entry;
    EXPECT_EQ(textOf(page, "upToDateText").toStdString(), "") << c.entry;
    for (auto* label : page->findChildren<QLabel*>()) {
      EXPECT_NE(label->text().toStdString(), uiTexts(page).checkSettingsForNewFirmware().toStdString()) << c.entry;
    }
    EXPECT_FALSE(testing::buttonNamed(page, "uploadFirmwareButton")) << c.entry;
    window.reset();
  }
}

TEST_F(UpdateFirmwarePageTest, InstallingASelectedReleaseRebootsIntoBootModeAndChecksTheVersionAgainWhenItCameBackLate) {
  makeCubit(QUrl(QString::fromStdString(cloud.listingUrl())));
  signedIn = true;
  auto device = emulated({"--restart-away-ms", "300", "--firmware-after-update", "2.1.0"});
  ASSERT_TRUE(device);
  auto* page = open(device, true);
  installFirstRelease(page);
  if (HasFatalFailure()) return;
  auto* question = testing::openDialog("installFirmwareDialog");
  ASSERT_TRUE(question);
  EXPECT_EQ(question->findChild<QLabel*>("dialogText")->text(), "Change the TESMAR firmware from 3.1.0.0 to 2.1.0.0?");
  testing::buttonNamed(question, "acceptButton")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return firmware->state().step == Steps::uploaded; }, 30000));
  EXPECT_TRUE(std::filesystem::exists(card / "firmware" / "zelvo_esp32.bin"));
  ASSERT_TRUE(testing::waitUntil([&] { return testing::buttonNamed(page, "rebootIntoBootModeButton") != nullptr; }));
  EXPECT_EQ(textOf(page, "firmwareUploadedText"), "Firmware for device: " + QString::fromStdString(device->name()) +
                                                       " version 2.1.0.0 has been successfully uploaded.");
  testing::saveScreenshot(&window->window, "update_firmware_page_uploaded");

  verifiedVersions = {std::nullopt, VersionNumber(2, 1, 0)};
  testing::buttonNamed(page, "rebootIntoBootModeButton")->click();
  answer("rebootConfirmation", "acceptButton");
  ASSERT_TRUE(testing::waitUntil([&] { return testing::buttonNamed(page, "verifyAgainButton") != nullptr; }, 15000));
  EXPECT_TRUE(testing::waitUntil([&] { return textOf(page, "verificationText") == uiTexts(page).firmwareVersionCouldNotBeVerified(); }));
  testing::buttonNamed(page, "verifyAgainButton")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return textOf(page, "verificationText") == "Firmware 2.1.0.0 is installed."; }));
  EXPECT_EQ(verifications, 2);
  EXPECT_TRUE(messenger.messages.empty());
}

TEST_F(UpdateFirmwarePageTest, ADeviceThatComesBackOnAnotherVersionIsSaidToHaveIt) {
  makeCubit(QUrl(QString::fromStdString(cloud.listingUrl())));
  signedIn = true;
  auto device = emulated({"--restart-away-ms", "300", "--firmware-after-update", "2.1.0"});
  ASSERT_TRUE(device);
  auto* page = open(device, true);
  installFirstRelease(page);
  if (HasFatalFailure()) return;
  answer("installFirmwareDialog", "acceptButton");
  ASSERT_TRUE(testing::waitUntil([&] { return testing::buttonNamed(page, "rebootIntoBootModeButton") != nullptr; }, 30000));
  // The update did not take: the device answers with the version it had.
  verifiedVersions = {VersionNumber(3, 1, 0)};
  testing::buttonNamed(page, "rebootIntoBootModeButton")->click();
  answer("rebootConfirmation", "acceptButton");
  ASSERT_TRUE(testing::waitUntil([&] { return verifications == 1 && !textOf(page, "verificationText").isEmpty() &&
                                              textOf(page, "verificationText") != uiTexts(page).verifyingFirmwareVersion(); },
                                 15000));
  EXPECT_EQ(textOf(page, "verificationText"), uiTexts(page).firmwareVersionMismatch("2.1.0.0", "3.1.0.0"));
  EXPECT_NE(textOf(page, "verificationText"), "Firmware 2.1.0.0 is installed.");
}

TEST_F(UpdateFirmwarePageTest, TheHeldReleaseIsUploadedAndTheRebootWithoutACheckClosesBothPages) {
  makeCubit(QUrl(QString::fromStdString(cloud.listingUrl())));
  auto device = emulated({"--restart-away-ms", "300"});
  ASSERT_TRUE(device);
  testing::runTask(firmware->getAvailableFirmwareVersions());
  auto newest = firmware->newestStableAvailableBundle();
  ASSERT_TRUE(newest);
  // A held release older than the installed one offers nothing.
  testing::runTask(firmware->downloadFiles(*newest));
  ASSERT_EQ(firmware->state().step, Steps::downloaded);
  auto* page = open(device, false);
  EXPECT_EQ(textOf(page, "upToDateText"), "Your device is up to date.");
  EXPECT_FALSE(testing::buttonNamed(page, "uploadFirmwareButton"));
  EXPECT_EQ(textOf(page, "loginToAccessCatalog"), "") << "no catalogue on this page";
  window.reset();

  // The same release seen by a device that already runs it: nothing is offered again.
  auto same = std::make_shared<ConnectedTesmarDevice>(
      device->decorated(), [&] {
        auto properties = device->properties();
        properties.firmwareVersion = newest->version();
        return properties;
      }());
  page = open(same, false);
  EXPECT_EQ(textOf(page, "upToDateText"), "Your device is up to date.");
  EXPECT_FALSE(testing::buttonNamed(page, "uploadFirmwareButton"));
  window.reset();

  // The same release seen by a device on older firmware.
  auto older = std::make_shared<ConnectedTesmarDevice>(
      device->decorated(), [&] {
        auto properties = device->properties();
        properties.firmwareVersion = VersionNumber(2, 0, 5);
        return properties;
      }());
  page = open(older, false);
  EXPECT_TRUE(textOf(page, "eligibleText").contains("to version 2.1.0.0"));
  testing::buttonNamed(page, "uploadFirmwareButton")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return testing::buttonNamed(page, "rebootIntoBootModeButton") != nullptr; }, 30000));
  const int before = window->stack->count();
  testing::buttonNamed(page, "rebootIntoBootModeButton")->click();
  answer("rebootConfirmation", "acceptButton");
  ASSERT_TRUE(testing::waitUntil([&] { return !messenger.messages.empty(); }, 15000));
  EXPECT_EQ(messenger.messages.back(), "Device restarted into boot mode.");
  EXPECT_TRUE(testing::waitUntil([&] { return window->stack->count() == before - 2; }));
  EXPECT_EQ(verifications, 0);
}

TEST_F(UpdateFirmwarePageTest, OlderFirmwareGetsTheManualInstructionsAndNoUpdateServerIsSaidSo) {
  // Nothing listens on the listing's port: the catalogue cannot be reached.
  makeCubit(QUrl("http://127.0.0.1:9/"));
  signedIn = true;
  auto device = emulated({"--firmware", "0.9.8"});
  ASSERT_TRUE(device);
  auto* page = open(device, true);
  ASSERT_TRUE(testing::waitUntil([&] { return !textOf(page, "firmwareError").isEmpty(); }, 15000));
  EXPECT_EQ(textOf(page, "firmwareError"), firmwareFailureText(uiTexts(page), *firmware->state().error));
  EXPECT_EQ(firmware->state().error, FirmwareUpdateFailure::noInternetConnection);
  testing::saveScreenshot(&window->window, "update_firmware_page_no_server");
  window.reset();

  // A release held from an earlier refresh, uploaded to the old firmware: the instructions open by
  // themselves, and no check follows for a release that was not chosen in the catalogue.
  makeCubit(QUrl(QString::fromStdString(cloud.listingUrl())));
  testing::runTask(firmware->getAvailableFirmwareVersions());
  testing::runTask(firmware->downloadFiles(*firmware->newestStableAvailableBundle()));
  page = open(device, true);
  ASSERT_TRUE(testing::waitUntil([&] { return testing::buttonNamed(page, "uploadFirmwareButton") != nullptr; }));
  testing::buttonNamed(page, "uploadFirmwareButton")->click();
  auto* instructions = testing::openDialog("manualBootInstructions");
  ASSERT_TRUE(instructions) ;
  EXPECT_TRUE(instructions->findChild<QLabel*>("dialogText")->text().contains("2. Turn off the device (Joystick towards OFF)."));
  testing::saveScreenshot(instructions, "update_firmware_manual_instructions");
  testing::buttonNamed(instructions, "acceptButton")->click();
  testing::pumpFor(100ms);
  EXPECT_EQ(verifications, 0);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST_F(UpdateFirmwarePageTest, WithNoReleaseAtHandThePageNeverCallsTheDeviceUpToDate) {
  auto device = emulated({});
  ASSERT_TRUE(device);
  // Signed out, the catalogue is not asked; signed in, nothing answers on the listing's port.
  for (const bool signIn : {false, true}) {
    SCOPED_TRACE(signIn ? "signed in, no server" : "signed out");
    makeCubit(QUrl("http://127.0.0.1:9/"));
    signedIn = signIn;
    auto* page = open(device, true);
    if (signIn) ASSERT_TRUE(testing::waitUntil([&] { return !textOf(page, "firmwareError").isEmpty(); }, 15000));
    EXPECT_EQ(textOf(page, "heldFirmwareText"), uiTexts(page).noFirmwareAvailableCheckSettings());
    EXPECT_EQ(textOf(page, "upToDateText"), "") << "nothing was compared";
    window.reset();
  }
}

TEST_F(UpdateFirmwarePageTest, AnAnswerThatArrivesAfterThePageClosedStartsNothing) {
  makeCubit(QUrl(QString::fromStdString(cloud.listingUrl())));
  signedIn = true;
  auto device = emulated();
  ASSERT_TRUE(device);
  auto* page = open(device, true);
  installFirstRelease(page);
  if (HasFatalFailure()) return;
  auto* question = testing::openDialog("installFirmwareDialog");
  ASSERT_TRUE(question);
  QPointer<QWidget> closed = page;
  window->navigator.pop();
  ASSERT_TRUE(testing::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !closed;
  }));
  testing::buttonNamed(question, "acceptButton")->click();
  testing::pumpFor(std::chrono::milliseconds(200));
  EXPECT_NE(firmware->state().step, Steps::uploading);
  EXPECT_TRUE(cloud.requestsTo(FirmwareCloudFake::Endpoint::downloadUrl).empty()) << "nothing was installed";
  EXPECT_FALSE(std::filesystem::exists(card / "firmware"));
}

}  // namespace
}  // namespace quantorium
