// The configuration selection of the mask wizard as a user ticks it: connected devices' applied
// files on the left, the local folder's files on the right, and what the owner is told.
#include "device_config/configuration_file_selection.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "device_config_test_support.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

// A device list the tests fill by hand. No device is connected until show publishes some, and a
// later show replaces the earlier list, in the order given.
class SelectionDeviceList final : public Cubit<DeviceConnectionState> {
 public:
  SelectionDeviceList() : Cubit(DeviceConnectionState()) {}
  void show(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& connected) {
    emit(state().withTesmarDevices({{TesmarState::connected, {connected.begin(), connected.end()}}}));
  }
};

class ConfigurationFileSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = testing::storageAt(root.path() / "storage");
    information = std::make_shared<DeviceInformationCubit>(std::make_shared<InMemoryPersistedStateStore>());
    archive = std::make_shared<TesmarConfigurationArchiveCubit>(storage);
  }
  // The widget goes first because it was handed the three cubits. Draining the event loop then
  // lets work it left queued run while those cubits are still open.
  void TearDown() override {
    selection.reset();
    testing::drainEvents();
    information->close();
    archive->close();
    devices->close();
  }
  // Writes a configuration naming TSM-0001 and backdates it. The age decides the row: a file one
  // hour old is listed above one two hours old. Once the widget is open, the archive must be
  // loaded again for a new file to show.
  fs::path local(const std::string& name, int hoursOld) {
    const auto file = storage->tesmarConfigDirPath() / name;
    testing::writeConfiguration(file, testing::configurationFor("TSM-0001"));
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hoursOld));
    return file;
  }
  // The archive is loaded before the widget is built. The callbacks overwrite lastFiles and
  // lastIds, so these hold the latest report and no history. A failing ASSERT here returns from
  // open alone; the test body goes on.
  void open() {
    (void)testing::await(archive->getConfigurationFilesInArchive());
    selection = std::make_unique<ConfigurationFileSelection>(
        ConfigurationFileSelection::Parts{devices, information, archive},
        [this](const SelectedConfigurationFiles& files) { lastFiles = files; },
        [this](const std::vector<std::string>& ids) { lastIds = ids; });
    selection->resize(900, 400);
    selection->show();
    ASSERT_TRUE(testing::waitUntil([&] { return !selection->isLoading(); }));
  }
  // Sends a real mouse click to the middle of the row, so it toggles: a second call on the same
  // row unticks it. The row is a position in the present order and may mean another file after the
  // list changes.
  void tickLocal(int row) {
    auto* list = selection->localList()->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  }
  void tickDevice(int index) { QTest::mouseClick(selection->devicePane()->checkBox(index), Qt::LeftButton); }
  std::vector<std::string> filePaths() const {
    std::vector<std::string> paths;
    for (const auto& [path, file] : lastFiles) paths.push_back(path);
    return paths;
  }

  testing::TempDir root;
  std::shared_ptr<const FileStorageRepository> storage;
  std::shared_ptr<DeviceInformationCubit> information;
  std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
  std::shared_ptr<SelectionDeviceList> devices = std::make_shared<SelectionDeviceList>();
  std::unique_ptr<ConfigurationFileSelection> selection;
  SelectedConfigurationFiles lastFiles;
  std::vector<std::string> lastIds;
};

TEST_F(ConfigurationFileSelectionTest, WithoutDevicesTheLeftPaneSaysNotConnected) {
  local("a.tesmarconfig", 1);
  open();
  EXPECT_TRUE(selection->devicePane()->emptyText()->isVisible());
  EXPECT_EQ(selection->devicePane()->emptyText()->text(), "Not connected");
  EXPECT_EQ(selection->localList()->list()->count(), 1);
}

TEST_F(ConfigurationFileSelectionTest, TwoLocalFilesAndADeviceGiveThreeFilesAndOneDevice) {
  const auto newest = local("newest.tesmarconfig", 1);
  const auto older = local("older.tesmarconfig", 2);
  const auto applied = root.path() / "elsewhere" / "applied.tesmarconfig";
  testing::writeConfiguration(applied, testing::configurationFor("TSM-0002"));
  testing::ScriptedMat mat("TSM-0002");
  testing::ScriptedMat unset("TSM-0003");
  information->set(testing::configurationFor("TSM-0002"), applied, *mat.device);
  // The first mat is passed twice and is expected on one card, so three entries give two cards:
  // card 0 with a recorded file, card 1 without one.
  devices->show({mat.device, unset.device, mat.device});
  open();
  EXPECT_EQ(selection->devicePane()->cards(),
            (std::vector<std::pair<QString, QString>>{{"applied", "Device Name: Mat TSM-0002"},
                                                      {"Not set", "Device Name: Mat TSM-0003"}}));
  testing::saveScreenshot(selection.get(), "configuration_file_selection");

  // Row 1 (older) is ticked before row 0 (newest), so the expected order older, newest, applied
  // shows that files are reported in the order ticked, not in the order listed.
  tickLocal(1);
  tickLocal(0);
  tickDevice(0);
  EXPECT_EQ(filePaths(), (std::vector<std::string>{older.string(), newest.string(), applied.string()}));
  EXPECT_EQ(lastFiles.back().second, applied);
  EXPECT_EQ(lastIds, std::vector<std::string>{"TSM-0002"});

  // A device without a recorded file: its box ticks, nothing is selected, a warning says why.
  testing::LogCapture log(zelvoLog());
  tickDevice(1);
  EXPECT_TRUE(selection->devicePane()->checkBox(1)->isChecked());
  EXPECT_TRUE(log.contains("Tesmar mask creation: Cannot select the applied configuration for Mat TSM-0003 because its "
                           "file path is unavailable"));
  EXPECT_EQ(filePaths().size(), 3u);

  // Unticking the device takes back its path and its id, while the two local files stay. Card 1
  // was ticked without a file and adds no id, so lastIds ends up empty.
  tickDevice(0);
  EXPECT_EQ(filePaths(), (std::vector<std::string>{older.string(), newest.string()}));
  EXPECT_TRUE(lastIds.empty());
}

TEST_F(ConfigurationFileSelectionTest, APathTickedInBothListsIsRemovedByEitherUntick) {
  const auto shared = local("shared.tesmarconfig", 1);
  testing::ScriptedMat mat("TSM-0001");
  information->set(testing::configurationFor("TSM-0001"), shared, *mat.device);
  devices->show({mat.device});
  open();
  // Ticked locally first: ticking the device finds the path selected and deselects it.
  tickLocal(0);
  EXPECT_EQ(filePaths(), std::vector<std::string>{shared.string()});
  // What counts is whether the path is selected, not which list selected it. This click therefore
  // takes the path out, and the next click on the device puts it back together with the id.
  tickDevice(0);
  EXPECT_TRUE(filePaths().empty());
  EXPECT_TRUE(lastIds.empty());
  // Selected through the device, then the local row unticked and ticked again.
  tickDevice(0);
  EXPECT_EQ(filePaths(), std::vector<std::string>{shared.string()});
  EXPECT_EQ(lastIds, std::vector<std::string>{"TSM-0001"});
  tickLocal(0);  // the row was ticked: this unticks it and removes the path
  EXPECT_TRUE(filePaths().empty());
  // The local row takes out the path but leaves the id, so the last reported ids still name the
  // device.
  EXPECT_EQ(lastIds, std::vector<std::string>{"TSM-0001"});
}

TEST_F(ConfigurationFileSelectionTest, TicksFollowTheirFileAndDeviceWhenTheListsChange) {
  local("a.tesmarconfig", 2);
  testing::ScriptedMat first("TSM-0005");
  testing::ScriptedMat second("TSM-0004");
  devices->show({first.device});
  open();
  tickLocal(0);
  tickDevice(0);
  devices->show({second.device, first.device});  // the ticked device moves to the second card
  EXPECT_FALSE(selection->devicePane()->checkBox(0)->isChecked());
  EXPECT_TRUE(selection->devicePane()->checkBox(1)->isChecked());
  local("b.tesmarconfig", 1);  // newer: it takes row 0
  (void)testing::await(archive->getConfigurationFilesInArchive());
  // Waiting for isLoading alone could pass on the old list of one row; the count of 2 shows that
  // the new listing has arrived.
  ASSERT_TRUE(testing::waitUntil([&] { return !selection->isLoading() && selection->localList()->list()->count() == 2; }));
  auto* list = selection->localList()->list();
  EXPECT_EQ(list->item(0)->text().section('\n', 0, 0), "b");
  EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
  // The file a moved from row 0 to row 1 and took its tick along. The click on row 1 below unticks
  // that same file, which empties the selection.
  EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
  tickLocal(1);
  EXPECT_TRUE(filePaths().empty());
}

}  // namespace
}  // namespace quantorium
