// The details page against the emulator: each change reaches the device as its command and shows
// as done only once the device confirmed it; a refused command is shown with its reason and the
// rows keep the device's values. The Wi-Fi power table and the active cells saved as a new
// configuration.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "device_config/configuration_archive_cubit.h"
#include "device_config/device_information.h"
#include "device_config/transfer_configuration_cubit.h"
#include "device_pages/select_active_cells_page.h"
#include "device_pages/tesmar_details_page.h"
#include "device_pages_fixture.h"
#include "foundation/persisted_state_store.h"
#include "tesmar_files_test_support.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

TEST(WifiPowerTableTest, OptionsAndTheirQuarterDbm) {
  struct Case {
    std::optional<int> reported;
    double shown;
  };
  for (const Case& c : std::vector<Case>{{44, 11.0}, {45, 2.0}, {std::nullopt, 2.0}, {8, 2.0}, {80, 20.0}, {34, 8.5}}) {
    EXPECT_EQ(wifiPowerOptionFromQdbm(c.reported), c.shown) << c.reported.value_or(-1);
  }
  const std::vector<int> quarters = {8, 20, 28, 34, 44, 52, 56, 60, 66, 72, 80};
  for (std::size_t i = 0; i < kWifiPowerOptionsDbm.size(); ++i) {
    const auto command = wifiPowerCommand(kWifiPowerOptionsDbm[i], 20.0);
    EXPECT_EQ(command.normalPowerInQdbm, quarters[i]);
    EXPECT_EQ(command.measurementPowerInQdbm, 80);
    EXPECT_EQ(command.currentPowerInQdbm, 0);
  }
  EXPECT_EQ(wifiPowerText(8.5), "8.5 dBm");
  EXPECT_EQ(wifiPowerText(2.0), "2.0 dBm");
}

TEST(ActiveCellsConfigurationTest, TakesTheFirstEntriesAsTheCellsStatusesAndRefusesTooFew) {
  const auto configuration = testing::sampleConfiguration("EMU-DET", 100);
  std::vector<bool> selection(256, false);
  selection[0] = selection[2] = selection[99] = selection[150] = true;
  const auto changed = configurationWithActiveCells(configuration, selection);
  ASSERT_TRUE(changed);
  const auto& cells = changed->sensorGeometry().allCells();
  ASSERT_EQ(cells.size(), 100u);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].status(), selection[i] ? TesmarSensorCellStatus::ok : TesmarSensorCellStatus::inactive) << i;
  }
  EXPECT_FALSE(configurationWithActiveCells(configuration, std::vector<bool>(99, true)));
  EXPECT_EQ(activeCellsConfigurationName(std::chrono::system_clock::time_point(std::chrono::microseconds(1'709'303'415'123'456)))
                .substr(10, 1),
            "T");
  EXPECT_EQ(activeCellsConfigurationName(std::chrono::system_clock::time_point(std::chrono::microseconds(1'709'303'415'123'456)))
                .substr(19),
            ".123456");
}

class TesmarDetailsPageTest : public device_pages_testing::EmulatedDeviceTest {
 protected:
  void SetUp() override { card = root.path() / "card"; std::filesystem::create_directories(card / "config"); }
  void TearDown() override {
    window.reset();
    if (cubit) cubit->close();
    EmulatedDeviceTest::TearDown();
  }

  TesmarDetailsPage* open(const std::shared_ptr<ConnectedTesmarDevice>& device, std::optional<TesmarConfiguration> configuration,
                          TesmarDetailsPage::Links links = {}) {
    cubit = TesmarDeviceCubit::create(device).value();
    window = std::make_unique<device_pages_testing::NavigatorWindow>();
    links.cubit = cubit;
    links.push = [this](QWidget* page) { window->navigator.push(page); };
    links.back = [this] { window->navigator.pop(); };
    auto* page = new TesmarDetailsPage(device, std::move(configuration), std::move(links));
    window->navigator.push(page);
    return page;
  }
  QString message(TesmarDetailsPage* page) {
    auto* label = page->findChild<QLabel*>("detailsMessage");
    return label->isVisible() ? label->text() : QString();
  }
  bool received(testing::EmulatorProcess& emulator, int code) {
    return testing::waitUntil([&] {
      log += emulator.readOutput();
      return log.contains(QString("COMMAND %1 ").arg(code));
    }, 5000);
  }

  std::filesystem::path card;
  std::shared_ptr<TesmarDeviceCubit> cubit;
  std::unique_ptr<device_pages_testing::NavigatorWindow> window;
  QString log;
};

TEST_F(TesmarDetailsPageTest, RenamesSetsTheClockAndTheMaskAndShowsWhatTheDeviceConfirmed) {
  testing::CardServer server(card);
  testing::EmulatorProcess emulator({"--device-id", "EMU-DET", "--log-commands", "--sd-card", card.string()});
  ASSERT_TRUE(emulator.ready);
  auto device = connect(emulator, server, "EMU-DET");
  ASSERT_TRUE(device);
  std::vector<std::optional<QDate>> dates = {QDate(2024, 3, 5), std::nullopt};
  std::vector<std::optional<QTime>> times = {QTime(9, 15), std::nullopt};
  TesmarDetailsPage::Links links;
  links.pickDate = [&](QWidget*, std::optional<QDate>) -> QCoro::Task<std::optional<QDate>> {
    auto date = dates.front();
    dates.erase(dates.begin());
    co_return date;
  };
  links.pickTime = [&](QWidget*, QTime) -> QCoro::Task<std::optional<QTime>> {
    auto time = times.front();
    times.erase(times.begin());
    co_return time;
  };
  auto* page = open(device, std::nullopt, std::move(links));
  EXPECT_FALSE(page->findChild<QWidget*>("activeCellsCard"));
  ASSERT_TRUE(page->findChild<QWidget*>("wifiPowerCard"));
  testing::saveScreenshot(&window->window, "tesmar_details_page");

  testing::buttonNamed(page, "changeDeviceNameButton")->click();
  auto* dialog = testing::openDialog("changeDeviceNameDialog");
  ASSERT_TRUE(dialog);
  auto* field = dialog->findChild<QLineEdit*>("newDeviceName");
  auto* save = testing::buttonNamed(dialog, "acceptButton");
  EXPECT_FALSE(save->isEnabled());
  field->setText(QString::fromStdString(device->name()));
  EXPECT_FALSE(save->isEnabled()) << "the current name is no change";
  field->setText("Left mat");
  ASSERT_TRUE(save->isEnabled());
  save->click();
  EXPECT_TRUE(received(emulator, 203));
  auto* nameTitle = page->findChild<QLabel*>("deviceNameCardTitle");
  EXPECT_TRUE(testing::waitUntil([&] { return nameTitle->text() == "Left mat"; }));

  testing::buttonNamed(page, "changeDatetimeButton")->click();
  EXPECT_TRUE(received(emulator, 321));
  auto* dateTitle = page->findChild<QLabel*>("dateTimeCardTitle");
  ASSERT_TRUE(testing::waitUntil([&] { return dateTitle->text().startsWith("2024-03-05 00:00:00.000"); }));
  const auto clock = testing::await(device->datetime());
  ASSERT_TRUE(clock.isSuccess());
  const auto set = QDateTime::fromMSecsSinceEpoch(clock.value().millisecondsSinceEpoch());
  EXPECT_LT(std::abs(set.secsTo(QDateTime(QDate(2024, 3, 5), QTime(9, 15)))), 30);

  // Both pickers dismissed: the clock is set to now.
  log.clear();
  testing::buttonNamed(page, "changeDatetimeButton")->click();
  EXPECT_TRUE(received(emulator, 321));
  ASSERT_TRUE(testing::waitUntil([&] { return !dateTitle->text().startsWith("2024-03-05"); }));
  const auto now = testing::await(device->datetime());
  ASSERT_TRUE(now.isSuccess());
  EXPECT_LT(std::abs(QDateTime::fromMSecsSinceEpoch(now.value().millisecondsSinceEpoch()).secsTo(QDateTime::currentDateTime())),
            30);

  testing::buttonNamed(page, "setMaskButton")->click();
  auto* cells = dynamic_cast<SelectActiveCellsPage*>(window->top());
  ASSERT_TRUE(cells);
  EXPECT_EQ(cells->findChild<QLabel*>("selectActiveCellsSubtitle")->text(), "Left mat");
  QTest::mouseClick(cells->cells()->grid(), Qt::LeftButton, Qt::NoModifier, cells->cells()->grid()->cellRect(7).center());
  testing::buttonNamed(cells, "saveActiveCells")->click();
  EXPECT_TRUE(received(emulator, 452));
  EXPECT_TRUE(testing::waitUntil([&] { return device->properties().mask.size() >= 8 && device->properties().mask[7]; }));
  EXPECT_EQ(message(page), "");
}

TEST_F(TesmarDetailsPageTest, ARefusedCommandIsShownWithItsReasonAndTheRowsKeepTheDevicesValues) {
  testing::CardServer server(card);
  testing::EmulatorProcess emulator({"--device-id", "EMU-DET", "--log-commands", "--sd-card", card.string(), "--keep-wifi-power", "--refuse",
                                     "321:1", "--refuse-once", "113:1"});
  ASSERT_TRUE(emulator.ready);
  auto device = connect(emulator, server, "EMU-DET");
  ASSERT_TRUE(device);
  auto* page = open(device, std::nullopt);
  auto* normal = page->findChild<QComboBox*>("normalWifiPower");
  auto* measurement = page->findChild<QComboBox*>("measurementWifiPower");
  ASSERT_TRUE(normal && measurement);
  // The emulator reports 60 and 80 quarter dBm.
  EXPECT_EQ(normal->currentText(), "15.0 dBm");
  EXPECT_EQ(measurement->currentText(), "20.0 dBm");

  const auto choose = [](QComboBox* box, const QString& text) {
    box->setCurrentIndex(box->findText(text));
    box->activated(box->currentIndex());
  };
  choose(normal, "8.5 dBm");
  EXPECT_TRUE(testing::waitUntil([&] { return !message(page).isEmpty(); }));
  EXPECT_EQ(message(page), uiTexts(page).wifiPowerSetFailed(uiTexts(page).deviceFailureNoAnswer()));
  EXPECT_EQ(normal->currentText(), "15.0 dBm") << "the device still holds its old power";

  choose(normal, "8.5 dBm");
  EXPECT_TRUE(testing::waitUntil([&] { return message(page).isEmpty(); }));
  EXPECT_EQ(normal->currentText(), "8.5 dBm");
  const auto power = testing::await(device->getWifiTxPower());
  ASSERT_TRUE(power.isSuccess());
  EXPECT_EQ(power.value().normalPowerInQdbm, 34);
  EXPECT_EQ(power.value().measurementPowerInQdbm, 80);

  auto* dateTitle = page->findChild<QLabel*>("dateTimeCardTitle");
  const auto before = dateTitle->text();
  testing::buttonNamed(page, "changeDatetimeButton")->click();
  ASSERT_TRUE(testing::openDialog("datePickerDialog"));
  testing::buttonNamed(testing::openDialog("datePickerDialog"), "acceptButton")->click();
  ASSERT_TRUE(testing::openDialog("timePickerDialog"));
  testing::buttonNamed(testing::openDialog("timePickerDialog"), "acceptButton")->click();
  EXPECT_TRUE(testing::waitUntil([&] { return !message(page).isEmpty(); }));
  EXPECT_EQ(message(page), uiTexts(page).deviceClockSetFailed(uiTexts(page).deviceFailureNoAnswer()));
  EXPECT_EQ(dateTitle->text(), before) << "the clock was not set";
  testing::saveScreenshot(&window->window, "tesmar_details_page_refused");
}

TEST_F(TesmarDetailsPageTest, ActiveCellsAreSavedAsANewConfigurationOnTheDevice) {
  testing::CardServer server(card);
  testing::EmulatorProcess emulator({"--device-id", "EMU-DET", "--log-commands", "--sd-card", card.string()});
  ASSERT_TRUE(emulator.ready);
  auto device = connect(emulator, server, "EMU-DET");
  ASSERT_TRUE(device);
  auto files = storage();
  auto information = std::make_shared<DeviceInformationCubit>(std::make_shared<InMemoryPersistedStateStore>());
  auto transfer = std::make_shared<TransferConfigurationCubit>(files);
  auto archive = std::make_shared<TesmarConfigurationArchiveCubit>(files);
  ConfigurationContext context{information, transfer, archive, files, {}, {}, {}};
  std::vector<std::string> names;
  TesmarDetailsPage::Links links;
  links.saveConfiguration = [&](std::shared_ptr<ConnectedTesmarDevice> target, std::string name, TesmarConfiguration configuration) {
    names.push_back(name);
    return saveConfiguration(context, std::move(target), std::move(name), std::move(configuration));
  };
  auto* page = open(device, testing::sampleConfiguration("EMU-DET", 3), std::move(links));
  testing::buttonNamed(page, "editActiveCellsButton")->click();
  auto* cells = dynamic_cast<SelectActiveCellsPage*>(window->top());
  ASSERT_TRUE(cells);
  EXPECT_EQ(cells->cells()->grid()->selection(), (std::vector<int>{0, 1}));
  QTest::mouseClick(cells->cells()->grid(), Qt::LeftButton, Qt::NoModifier, cells->cells()->grid()->cellRect(2).center());
  testing::buttonNamed(cells, "saveActiveCells")->click();
  EXPECT_TRUE(testing::waitUntil([&] { return message(page) == uiTexts(page).deviceConfigurationSaved(); }, 20000))
      << message(page).toStdString();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].find(':'), std::string::npos);
  std::size_t onCard = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(card)) onCard += entry.is_regular_file() ? 1 : 0;
  EXPECT_GE(onCard, 1u) << "the new configuration went to the card";
  const auto active = information->state().active("EMU-DET");
  ASSERT_TRUE(active && active->configuration());
  for (const auto& cell : active->configuration()->sensorGeometry().allCells()) {
    EXPECT_EQ(cell.status(), TesmarSensorCellStatus::ok);
  }
  information->close();
  transfer->close();
  archive->close();
}

}  // namespace
}  // namespace quantorium
