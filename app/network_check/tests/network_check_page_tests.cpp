#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "emulator_process.h"
#include "fake_command_runner.h"
#include "hub/static_devices_cubit.h"
#include "hub/ui/specific_ip_list_tile.h"
#include "network_check/network_check_page.h"
#include "network_check/url_check.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::FakeCommandRunner;

struct NetworkCheckPageTest : ::testing::Test {
  testing::TempDir root{"quantorium-netpage-"};
  std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<StaticDevicesCubit> staticDevices = std::make_shared<StaticDevicesCubit>(StaticDevicesCubitState{}, store);
  std::shared_ptr<UrlCheckCubit> urls = std::make_shared<UrlCheckCubit>(store);
  std::vector<int> udpPorts;
  std::shared_ptr<NetworkCheckerCubit> checker;
  QWidget place;
  NetworkCheckPage* page = nullptr;

  void SetUp() override {
    NetworkCheckerDependencies d;
    d.platform = NetworkCheckerPlatform::windows;
    d.runner = runner;
    d.storageRoot = root.path();
    d.localInterfaces = [] { return Ipv4InterfaceList(Success(std::vector<Ipv4InterfaceEntry>{})); };
    d.mdnsBrowse = []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
    runner->answer("cmd", 0,
                   "\r\nIdx Met MTU State Name\r\n--- --- --- ----- ----\r\n  1  75  4294967295  connected  Loopback "
                   "Pseudo-Interface 1\r\n 12  35  1500  connected  Wi-Fi\r\n");
    runner->answer("powershell", 1, "", "access is not allowed");
    runner->answer("powershell.exe", 0, "Private\r\n");
    checker = NetworkCheckerCubit::create(std::nullopt, d);
    place.resize(1100, 720);
    page = new NetworkCheckPage(checker, urls, staticDevices, &place);
    page->resize(place.size());
    place.show();
  }
  void TearDown() override {
    for (auto* dialog : place.findChildren<QDialog*>()) dialog->close();
    delete page;
    testing::drainEvents();
    checker->close();
    urls->close();
    staticDevices->close();
  }
};

TEST_F(NetworkCheckPageTest, BeforeAnyRunNoResultsAndThenTheReportsWithProgress) {
  EXPECT_TRUE(page->runResults()->aboutButton()->isHidden());
  EXPECT_TRUE(page->runResults()->progressLine()->parentWidget()->isHidden());
  EXPECT_TRUE(page->registryResults()->aboutButton()->isHidden());
  EXPECT_NE(page->findChild<QFrame*>("networkDisclaimer"), nullptr);

  page->checkButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return page->checkButton()->isEnabled(); }, 20s));
  EXPECT_EQ(page->runResults()->progressLine()->text(), "Checking done.");
  EXPECT_FALSE(page->runResults()->aboutButton()->isHidden());
  const auto messages = page->runResults()->messages();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0]->text(), "Found 2 adapters ");
  EXPECT_EQ(messages[5]->text(), "Network category: Private\r");
  page->advancedToggle()->click();
  testing::drainEvents();
  testing::saveScreenshot(&place, "network_check_page_after_run");
}

// On Linux the page offers only what can be checked here: no registry key, no firewall rule, no
// "windows only" in the check's title, and no report of a Windows setting after a run.
TEST_F(NetworkCheckPageTest, OnLinuxOnlyWhatCanBeCheckedHereIsOffered) {
  NetworkCheckerDependencies d;
  d.platform = NetworkCheckerPlatform::linux;
  d.runner = runner;
  d.storageRoot = root.path();
  d.localInterfaces = [] { return Ipv4InterfaceList(Success(std::vector<Ipv4InterfaceEntry>{})); };
  d.platformAdapters = [] { return std::vector<StdOutNetworkAdapter>{{1, 0, 1500, "connected", "eth0", true}}; };
  d.mdnsBrowse = []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
  auto onLinux = NetworkCheckerCubit::create(std::nullopt, d);
  NetworkCheckPage here(onLinux, urls, nullptr, &place);
  here.resize(place.size());
  here.QWidget::show();
  here.advancedToggle()->click();
  testing::drainEvents();
  QStringList shownWords;
  for (auto* label : here.findChildren<QLabel*>()) {
    if (label->isVisible()) shownWords << label->text();
  }
  for (const char* windowsOnly : {"Add mDNS registry key", "Check network connection (windows only)", "Include Windows firewall rule check (This might take a long time)"}) {
    EXPECT_FALSE(shownWords.contains(windowsOnly)) << windowsOnly;
  }
  EXPECT_TRUE(shownWords.contains("Check network connection"));
  EXPECT_FALSE(here.addKeyButton()->isVisible());
  EXPECT_FALSE(here.firewallSwitch()->isVisible());
  here.checkButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return here.checkButton()->isEnabled(); }, 20s));
  ASSERT_FALSE(here.runResults()->messages().empty());
  for (auto* message : here.runResults()->messages()) {
    EXPECT_FALSE(message->text().contains("Windows setting")) << message->text().toStdString();
  }
  testing::saveScreenshot(&here, "network_check_page_linux");
  onLinux->close();
}

TEST_F(NetworkCheckPageTest, ProgressLineNamesTheStepInProgress) {
  auto gate = std::make_shared<Completer<bool>>();
  // Holds the adapters step until the test has read the line.
  class HeldRunner final : public CommandRunner {
   public:
    explicit HeldRunner(std::shared_ptr<Completer<bool>> gate) : _gate(std::move(gate)) {}
    QCoro::Task<CommandOutcome> run(std::string, std::vector<std::string>, std::chrono::milliseconds) override {
      co_await _gate->future();
      co_return CommandOutcome(Failure(CommandFailure{CommandFailureKind::notStarted, "cmd", "held"}));
    }
    std::shared_ptr<Completer<bool>> _gate;
  };
  NetworkCheckerDependencies d;
  d.platform = NetworkCheckerPlatform::windows;
  d.runner = std::make_shared<HeldRunner>(gate);
  d.storageRoot = root.path();
  auto held = NetworkCheckerCubit::create(std::nullopt, d);
  NetworkCheckPage other(held, urls, nullptr, &place);
  other.checkButton()->click();
  EXPECT_FALSE(other.checkButton()->isEnabled()) << "one run at a time";
  EXPECT_EQ(other.runResults()->progressLine()->text(), "Checking network adapters...");
  held->close();
}

TEST_F(NetworkCheckPageTest, PortFieldRulesTheUdpPort) {
  EXPECT_EQ(page->udpPort(), 5000);
  EXPECT_FALSE(page->portField()->isEnabled());
  page->portSwitch()->setChecked(true);
  EXPECT_TRUE(page->portField()->isEnabled());
  EXPECT_EQ(page->udpPort(), 5000) << "an empty field";
  QTest::keyClicks(page->portField(), "6000");
  EXPECT_EQ(page->udpPort(), 6000);
  page->portSwitch()->setChecked(false);
  EXPECT_EQ(page->udpPort(), 5000) << "switch off: 5000 whatever the field holds";
  EXPECT_EQ(page->portField()->text(), "6000");
  page->portSwitch()->setChecked(true);
  page->portField()->clear();
  QTest::keyClicks(page->portField(), "70000");
  EXPECT_LE(page->portField()->text().toInt(), 65535) << "the field refuses ports above 65535";
  page->portField()->clear();
  QTest::keyClicks(page->portField(), "0");
  EXPECT_EQ(page->udpPort(), 5000) << "port 0 is no port";
}

TEST_F(NetworkCheckPageTest, DeniedAddOffersHelpWithTheCommandOnTheClipboard) {
  EXPECT_FALSE(page->addKeyButton()->isHidden());
  EXPECT_TRUE(page->helpButton()->isHidden());
  page->addKeyButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return !page->helpButton()->isHidden(); }));
  EXPECT_TRUE(page->addKeyButton()->isHidden());
  EXPECT_EQ(page->registryResults()->messages().at(0)->text(),
            "Failed to add registry key for mDNS service, access denied. Try running as admin.");
  EXPECT_EQ(page->registryResults()->progressLine()->text(), "Checking done.");
  page->helpButton()->click();
  auto* dialog = place.findChild<QDialog*>("mdnsHelperDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Help");
  dialog->findChild<QPushButton*>("copyCommand")->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "New-ItemProperty -Path \"HKLM:\\Software\\Policies\\Microsoft\\Windows NT\\DNSClient\" -Name "
            "\"EnableMulticast\" -PropertyType DWORD -Value 0 -Force");
  EXPECT_FALSE(dialog->findChild<QLabel*>("copiedNotice")->isHidden());
  testing::saveScreenshot(dialog, "network_check_helper_dialog");
}

// A listed device is probed at its own port (the emulator's, not the usual 5000), and the report
// names it.
TEST_F(NetworkCheckPageTest, StaticIpSwitchMakesTheRunProbeTheListedDevicesAtTheirOwnPorts) {
  testing::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  ASSERT_NE(emulator.tcpPort, 5000);
  ASSERT_TRUE(staticDevices->addEndpoint(QHostAddress("127.0.0.1"), emulator.tcpPort).isSuccess());
  page->advancedToggle()->click();
  auto* tile = page->findChild<SpecificIpListTile*>("specificIpTile");
  ASSERT_NE(tile, nullptr);
  tile->activeSwitch()->click();
  EXPECT_TRUE(staticDevices->state().isActive());
  page->checkButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return page->checkButton()->isEnabled(); }, 20s));
  const auto messages = page->runResults()->messages();
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[3]->text().toStdString(),
            "Example TCP connection to 127.0.0.1:" + std::to_string(emulator.tcpPort) + " succesfull");
}

}  // namespace
}  // namespace quantorium
