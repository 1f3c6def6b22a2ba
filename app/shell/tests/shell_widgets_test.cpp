/*
 * Drives the shell's widgets by clicking their buttons and reading back labels, tooltips, enabled
 * flags, dialogs and geometry. Tests on ShellWidgetsTest run on the root object tree with
 * simulated mats, and RecordedPages replaces the pages the shell would open so that a test can see
 * what was asked for. Tests on TrevanisGroupTest use a scripted USB hub and scripted downloads
 * whose long operations stay pending until the test completes them. Many state changes arrive
 * through the event loop, so tests wait with waitUntil or drainEvents before they check them.
 * Widgets have to be destroyed before the state holders they observe.
 */
#include <gtest/gtest.h>

#include "device_config/device_information.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "camera/camera_devices_cubit.h"
#include "foundation/completer.h"
#include "hub/device_connection_bloc.h"
#include "shell/device_app_bar_groups.h"
#include "shell/left_navigation_menu.h"
#include "hub/ui/devices_tab_body.h"
#include "shell/main_page.h"
#include "shell/shell_bar_cubits.h"
#include "shell_interface/shell_dialogs.h"
#include "shell_interface/usb_download_cubit.h"
#include "shell_interface/zelvo_app_bar.h"
#include "shell_interface/zelvo_branding.h"
#include "sd_download/download_state_holders.h"
#include "widgets/page_navigator.h"
#include "shell_test_support.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widgets/ui_texts.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using Tab = LeftNavigationMenuState;
using testing::saveScreenshot;
using testing::waitUntil;

// QAbstractButton::click does nothing on a disabled button, so the check for enabled turns a
// silent miss into a failure. A failed assertion leaves just this function: the calling test goes
// on, which is why tests assert pointers they use again themselves.
void click(QAbstractButton* button) {
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
  button->click();
}

// Gives null when there is no such dialog or it is not a ShellDialog; callers assert the result
// before they press its buttons.
ShellDialog* dialogNamed(const char* name) { return dynamic_cast<ShellDialog*>(testing::openDialog(name)); }

// Our widgets carry no meta-object of their own, so they are found by name and cast.
template <class T>
T* childNamed(QWidget* in, const char* name) {
  // Searches the whole subtree, not just direct children. The result is null when nothing has the
  // name or the widget found is of another type.
  return dynamic_cast<T*>(in->findChild<QWidget*>(name));
}

// The dialog must exist and hold a label named "dialogText"; the result of the lookup is used
// without a check.
QString dialogText(QDialog* dialog) { return dialog->findChild<QLabel*>("dialogText")->text(); }

// A page of a room above the shell: its title.
QWidget* titledPage(const QString& title) { return new QLabel(title); }

// The pages the shell opens, recorded, in pages offered at `at` for the test.
class RecordedPages {
 public:
  // The callbacks below capture this object, so it has to stay alive while the shell can still
  // call them. As a local of a test it goes at the end of the test body, and its OfferedPages
  // member then restores the earlier pages before TearDown destroys the window.
  explicit RecordedPages(QObject* at) : offered(at) {
    // Keeps the number of devices instead of the devices themselves, so the record does not extend
    // their lifetime. The returned label is the page that lands on the navigator.
    offered.value.adjustmentFlowPage = [this](const ConnectedDeviceList& devices, const QString& title,
                                             std::optional<AutoCalibrationFlowBootstrap> bootstrap) {
      adjustments.push_back({devices.size(), title, bootstrap});
      return titledPage(title);
    };
    // Notes the request without starting a download, so the tests can tell starting the download
    // apart from showing its page.
    offered.value.startDownloadAll = [this](QWidget*, const ConnectedDeviceList& devices) { downloads.push_back(devices.size()); };
    offered.value.downloadAllMeasurementsPage = [this] {
      ++downloadPages;
      return titledPage("progress");
    };
  }
  // Public so that a test can replace further callbacks, as the calibration test does with
  // deviceInformation.
  testing::OfferedPages offered;

  // One opening of the adjustment flow. The bootstrap is empty when the flow was opened by Adjust
  // and filled when it was opened by Calibrate.
  struct Adjustment {
    std::size_t devices;
    QString title;
    std::optional<AutoCalibrationFlowBootstrap> bootstrap;
  };
  std::vector<Adjustment> adjustments;
  // One entry for each start, holding the number of devices, so {2} means a single download for
  // two devices.
  std::vector<std::size_t> downloads;
  int downloadPages = 0;
};

// Adds simulated devices to the window over the root tree. The base class has built the tree and
// attached it to the window before a test body runs, so tests can read its holders straight away.
class ShellWidgetsTest : public testing::RootWindowTest {
 protected:
  // The two simulated mats, connected.
  void connectSimulatedDevices(std::size_t count) {
    // The simulated devices are switched on before the repository is asked for them. The count is
    // used as a bound for indexing devices(), so it must not exceed the two mats there are.
    fixture.debugSettings->setSimulatedDevicesEnabled(true);
    auto repository = root->read<SimulatedTesmarRepository>();
    for (std::size_t i = 0; i < count; ++i) (void)testing::runTask(repository->devices()[i]->connect());
    auto bloc = root->read<DeviceConnectionBloc>();
    // A finished connect does not mean the bloc has heard of it yet. Waiting here lets callers
    // read connectedDevices() directly afterwards.
    ASSERT_TRUE(waitUntil([&] { return bloc->state().connectedDevices().size() == count; }));
  }
};

// The cubit, the stack index, the content's name and the menu entry must agree for each tab. The
// index is compared with the tab's enum value and the content's name with "tab_" plus its enum
// name, so reordering or renaming tabs has to be done in all these places together.
TEST_F(ShellWidgetsTest, EveryNavigationEntryShowsItsTabAndOnlyItsEntryIsSelected) {
  auto* page = new MainPage(*root, window.get());
  window->setCentralWidget(page);
  window->show();
  auto tabs = root->read<LeftNavigationMenuCubit>();
  EXPECT_EQ(page->navigation()->entries().size(), 9u);
  for (const auto tab : getNavOptions()) {
    SCOPED_TRACE(textOf(tab));
    click(page->navigation()->entry(tab));
    EXPECT_EQ(tabs->state(), tab);
    EXPECT_EQ(page->tabs()->currentIndex(), static_cast<int>(tab));
    ASSERT_NE(page->currentContent(), nullptr);
    EXPECT_EQ(page->currentContent()->objectName().toStdString(),
              "tab_" + std::string(EnumNames<Tab>::names[static_cast<std::size_t>(tab)]));
    // Comparing for equality checks both sides: the entry of the chosen tab is selected and the
    // other eight are not.
    for (auto* entry : page->navigation()->entries()) EXPECT_EQ(entry->isSelected(), entry->tab() == tab);
    // Every tab carries the app bar; the measure tab its own.
    EXPECT_NE(page->currentContent()->findChild<QWidget*>(tab == Tab::measure ? "measuringPageAppBar" : "zelvoAppBar"),
              nullptr);
    saveScreenshot(window.get(), "main_page_" + std::string(EnumNames<Tab>::names[static_cast<std::size_t>(tab)]));
  }
  // A tab chosen elsewhere moves the selection too; the hidden tabs hold no content.
  tabs->select(Tab::archive);
  // The tab was selected on the cubit without a click and without running events, so menu and
  // stack have to follow within that call.
  EXPECT_TRUE(page->navigation()->entry(Tab::archive)->isSelected());
  EXPECT_FALSE(page->navigation()->entry(Tab::account)->isSelected());
  EXPECT_EQ(page->tabs()->currentIndex(), static_cast<int>(Tab::archive));
  // The labels in menu order.
  QStringList labels;
  for (auto* entry : page->navigation()->entries()) labels << entry->text();
  EXPECT_EQ(labels.join("|"), "Manage Devices|Measure|Archive & Analyse|Mask|AI|System logs|Settings|Manufacturer|Account");
}

// The three widths cover the three outcomes: 400 leaves the font's own 14 points untouched, 60
// forces a size between 8 and 14, and 10 cannot hold an unbreakable word at any permitted size, so
// the result is exactly the lower limit of 8.
TEST(NavigationLabelTest, ALongLabelShrinksToTwoLinesButNeverBelowEight) {
  QFont font = QApplication::font();
  font.setPointSizeF(14);
  const QString text = "Archive & Analyse";
  const double roomy = fittedPointSize(text, font, 400, 2, 8, 0.1);
  EXPECT_DOUBLE_EQ(roomy, 14);
  const double narrow = fittedPointSize(text, font, 60, 2, 8, 0.1);
  EXPECT_LT(narrow, 14);
  EXPECT_GE(narrow, 8);
  EXPECT_DOUBLE_EQ(fittedPointSize("Unbreakablelabelthatneverfits", font, 10, 2, 8, 0.1), 8);
}

TEST(ZelvoBrandingTest, BrandingComesFromTheSchemeAndInterpolatesBetweenTwo) {
  auto scheme = darkColorScheme();
  const auto branding = ZelvoBranding::from(scheme);
  EXPECT_EQ(branding.radiusMedium, 14);
  EXPECT_EQ(branding.surfaceGradient.stops().size(), 2);
  // Without a tertiary colour the accent ends in the secondary one.
  scheme.tertiary.reset();
  scheme.surfaceContainerHigh.reset();
  const auto plain = ZelvoBranding::from(scheme);
  EXPECT_EQ(plain.accentGradient.stops().back().second.rgb(), scheme.secondary.rgb());
  EXPECT_EQ(plain.surfaceGradient.stops().front().second.rgb(), scheme.surface.rgb());
  // Built on the branding without a tertiary colour, so it differs from the first one in its
  // accent gradient as well as in the two numbers set here.
  ZelvoBranding other = plain;
  other.radiusMedium = 30;
  other.elevationHigh = 9;
  const auto start = branding.lerp(other, 0);
  const auto end = branding.lerp(other, 1);
  EXPECT_EQ(start.radiusMedium, 14);
  EXPECT_EQ(end.radiusMedium, 30);
  // Halfway to 9 gives 6, which fits a starting elevation of 3: 3 + (9 - 3) * 0.5 = 6.
  EXPECT_EQ(branding.lerp(other, 0.5).elevationHigh, 6);
  // The ends of the interpolation must reproduce the two brandings exactly; rgba() includes the
  // alpha channel in the comparison.
  EXPECT_EQ(start.accentGradient.stops().back().second.rgba(), branding.accentGradient.stops().back().second.rgba());
  EXPECT_EQ(end.accentGradient.stops().back().second.rgba(), other.accentGradient.stops().back().second.rgba());
  // A widget without a provided branding gets one from its scheme.
  QWidget widget;
  EXPECT_EQ(brandingOf(&widget).radiusLarge, 20);
}

TEST(ZelvoAppBarTest, AGroupWithoutAShownItemLeavesNoEmptyFrame) {
  auto* first = new ZelvoAppBarItem(QIcon(), "Log out", [] {});
  auto* second = new ZelvoAppBarItem(QIcon(), "Other", [] {});
  auto* group = new ZelvoAppBarGroup({first, second}, QString("Account"));
  ZelvoAppBar bar({group});
  bar.show();
  // isVisible() needs the whole chain of parents on screen, so the group is waited for before
  // items are hidden.
  ASSERT_TRUE(waitUntil([&] { return group->isVisible(); }));
  first->hide();
  EXPECT_TRUE(group->isVisible());  // one item left
  second->hide();
  // isHidden() asks whether the widget itself was hidden, whereas isVisible() would also be false
  // because of a parent. This proves that the group withdrew its own frame.
  EXPECT_TRUE(group->isHidden());
  second->show();
  EXPECT_TRUE(group->isVisible());
  // Hidden by its owner, the group stays hidden whatever its items do.
  group->hide();
  // Both items are shown now, which would bring back a group that had merely run out of items. The
  // group must therefore keep its owner's hiding apart from its own.
  first->show();
  EXPECT_TRUE(group->isHidden());
}

TEST(ZelvoAppBarTest, DividersStandBeforeTheThirdGroupOnAndALabelChangeWidensTheItem) {
  // One to four groups give 0, 0, 1 and 2 dividers: the first two groups stand together, and each
  // further one gets a divider before it.
  for (int groups = 1; groups <= 4; ++groups) {
    std::vector<QWidget*> made;
    for (int i = 0; i < groups; ++i) made.push_back(new ZelvoAppBarGroup({}));
    ZelvoAppBar bar(made);
    EXPECT_EQ(bar.dividerCount(), std::max(0, groups - 2)) << groups;
  }
  int pressed = 0;
  ZelvoAppBarItem item(QIcon(), "Go", [&] { ++pressed; });
  EXPECT_EQ(item.minimumWidth(), 70);
  const QString longer = "A much longer label than before";
  item.setLabel(longer);
  // The label's width is rounded up to whole pixels so that the text is not cut, and 40 pixels are
  // added for the rest of the item.
  const int expected = static_cast<int>(std::ceil(QFontMetricsF(item.font()).horizontalAdvance(longer))) + 40;
  // The target is known as soon as the label is set, while the actual minimum width gets there
  // later; hence the wait in the next check.
  EXPECT_EQ(item.targetMinimumWidth(), expected);
  EXPECT_TRUE(waitUntil([&] { return item.minimumWidth() == expected; }));
  item.show();
  click(&item);
  EXPECT_EQ(pressed, 1);
  // An item without a callback has nothing to run and starts disabled.
  ZelvoAppBarItem disabled(QIcon(), "Off", nullptr);
  EXPECT_FALSE(disabled.isEnabled());

  // Created busy, so it is disabled despite having a callback; ending the busy state opens it. The
  // counter is shared with the item above, so the click brings it from 1 to 2.
  BusyAppBarItem busy(true, [&] { ++pressed; }, "wifi", "Scan");
  EXPECT_FALSE(busy.isEnabled());
  busy.setBusy(false);
  busy.show();
  click(&busy);
  EXPECT_EQ(pressed, 2);
}

TEST_F(ShellWidgetsTest, TheWifiGroupScansAdjustsAndDownloadsForTheConnectedDevices) {
  // Offered at the window, above the main page, where the lookup from a widget inside the page
  // reaches it.
  RecordedPages pages(window.get());
  auto* page = new MainPage(*root, window.get());
  window->setCentralWidget(page);
  window->show();
  auto* group = childNamed<HulvaAppBarGroup>(page->currentContent(), "hulvaAppBarGroup");
  ASSERT_NE(group, nullptr);
  EXPECT_FALSE(group->adjustItem()->isEnabled());
  // A greyed item says why.
  EXPECT_EQ(group->adjustItem()->toolTip(), "Connect one or two devices to adjust them.");
  EXPECT_EQ(group->calibrateItem()->toolTip(), "Connect one or two devices to calibrate them.");
  EXPECT_FALSE(group->downloadAllItem()->isEnabled());
  EXPECT_FALSE(group->forgetAllItem()->isEnabled());
  EXPECT_TRUE(group->group()->isHighlighted());
  EXPECT_EQ(group->group()->title(), "hulva & ostriq");

  click(group->scanItem());
  // The fixture's own scan was handed to the hub, so its counter shows that the click reached the
  // hub, and exactly once.
  EXPECT_TRUE(waitUntil([&] { return fixture.scan->scans == 1; }));

  connectSimulatedDevices(2);
  ASSERT_TRUE(waitUntil([&] { return group->adjustItem()->isEnabled(); }));
  EXPECT_TRUE(group->downloadAllItem()->isEnabled());
  EXPECT_FALSE(group->calibrateItem()->isEnabled());  // no stored configuration
  // The tooltip is there to explain a greyed item, so it has to vanish once the item can be used.
  EXPECT_EQ(group->adjustItem()->toolTip(), "");
  QStringList names;
  // The names are taken in the bloc's order because the tooltip lists them in that order.
  for (const auto& device : root->read<DeviceConnectionBloc>()->state().connectedDevices()) {
    names << QString::fromStdString(device->name());
  }
  EXPECT_EQ(group->calibrateItem()->toolTip(),
            "No configuration is known for " + names.join(", ") +
                ": only devices with a stored configuration can be calibrated.");
  saveScreenshot(window.get(), "app_bar_devices_connected");

  // Adjust: the bottom bar goes, the flow for both devices comes onto the tab's navigator.
  auto bottomBar = root->read<BottomBarCubit>();
  click(group->adjustItem());
  ASSERT_EQ(pages.adjustments.size(), 1u);
  EXPECT_EQ(pages.adjustments[0].devices, 2u);
  EXPECT_FALSE(pages.adjustments[0].bootstrap);
  EXPECT_TRUE(pages.adjustments[0].title.contains(", "));
  EXPECT_TRUE(bottomBar->state().hidden);
  // On the devices tab's own navigator: the main page and the other tabs stay in place.
  auto* navigator = dynamic_cast<DedicatedNavigator*>(findInTree<PageNavigator>(group));
  ASSERT_NE(navigator, nullptr);
  // The tab's own page plus the flow pushed onto it. Popping the flow brings the count back to 1,
  // so that the check after the download can expect 2 again.
  ASSERT_EQ(navigator->count(), 2);
  navigator->pop();

  // Download all: cancelling starts and shows nothing; confirming does both.
  click(group->downloadAllItem());
  auto* dialog = dialogNamed("downloadAllDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialogText(dialog), "Are you sure you want to download all measurements?");
  saveScreenshot(dialog, "dialog_download_all");
  click(dialog->button("cancel"));
  // Lets whatever follows the closed dialog run first; without it the two checks below could pass
  // simply because nothing had happened yet.
  testing::drainEvents();
  EXPECT_TRUE(pages.downloads.empty());
  EXPECT_EQ(pages.downloadPages, 0);
  click(group->downloadAllItem());
  dialog = dialogNamed("downloadAllDialog");
  ASSERT_NE(dialog, nullptr);
  click(dialog->button("download"));
  // The page is waited for, and then the recorded start is checked: one download for both devices.
  ASSERT_TRUE(waitUntil([&] { return pages.downloadPages == 1; }));
  EXPECT_EQ(pages.downloads, std::vector<std::size_t>{2});
  EXPECT_EQ(navigator->count(), 2);
  navigator->pop();
}

// The shell's own entry: "Download all" begins the tree's download of every connected device,
// which goes on when its page is left.
TEST_F(ShellWidgetsTest, DownloadAllBeginsTheTreesDownloadOfTheConnectedDevices) {
  // No RecordedPages here: the pages are the ones the shell offers itself, so startDownloadAll
  // reaches the tree's real download cubit.
  auto* page = new MainPage(*root, window.get());
  window->setCentralWidget(page);
  window->show();
  connectSimulatedDevices(2);
  auto downloads = root->read<DownloadAllMeasurementsCubit>();
  // The wait below is for the download not running, so a download already under way here would
  // confuse the outcome.
  ASSERT_FALSE(downloads->isRunning());
  const auto* pages = shellPagesOf(page);
  ASSERT_NE(pages, nullptr);
  ASSERT_TRUE(pages->startDownloadAll);
  const auto devices = root->read<DeviceConnectionBloc>()->state().connectedDevices();
  pages->startDownloadAll(page, devices);
  // The simulated cards hold no recordings: the download ends with its reason.
  ASSERT_TRUE(waitUntil([&] { return !downloads->isRunning(); }));
  // get_if gives null when the download ended in another way than with an error, which the next
  // line reports before the message is read.
  const auto* ended = std::get_if<MeasurementCombinerError>(&downloads->state().progress);
  ASSERT_NE(ended, nullptr);
  EXPECT_NE(ended->message.find("No recordings found"), std::string::npos) << ended->message;
}

TEST_F(ShellWidgetsTest, CalibrationNeedsAStoredConfigurationForEveryDevice) {
  RecordedPages pages(window.get());
  std::map<std::string, DeviceCalibrationInfo> stored;
  // Answers from the local map, captured by reference, so the test decides which device has a
  // configuration. Null means none is known; a configuration with an empty path still counts as
  // one.
  pages.offered.value.deviceInformation = [&](QWidget*, const std::string& id) -> std::optional<DeviceCalibrationInfo> {
    const auto found = stored.find(id);
    if (found == stored.end()) return std::nullopt;
    return found->second;
  };
  connectSimulatedDevices(2);
  auto devices = root->read<DeviceConnectionBloc>();
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& d : devices->state().connectedDevices()) out.push_back(d->id());
    return out;
  }();
  // Just the first device gets a configuration, so the first group built below must refuse to
  // calibrate and name the second device.
  stored[ids[0]] = DeviceCalibrationInfo{TesmarConfiguration{}, ""};
  {
    StackedPageNavigator* navigator = nullptr;
    QStackedWidget stack;
    navigator = new StackedPageNavigator(&stack);
    // The group looks for its navigator and its pages in the widgets above it. Providing them on
    // the bare stack makes it work without a main page.
    provideInTree<PageNavigator>(&stack, navigator);
    provideInTree(&stack, &pages.offered.value);
    // Declared after the stack that is its parent, so it is destroyed first and leaves the
    // parent's list of children; in the other order the stack would try to delete a local object.
    HulvaAppBarGroup group(*devices, *root->read<TesmarConnectionHub>(), nullptr, &stack);
    EXPECT_TRUE(group.adjustItem()->isEnabled());
    EXPECT_FALSE(group.calibrateItem()->isEnabled());
    EXPECT_EQ(group.calibrateItem()->toolTip(),
              "No configuration is known for " + QString::fromStdString(devices->state().connectedDevices()[1]->name()) +
                  ": only devices with a stored configuration can be calibrated.")
        << "only the device without one is named";
    delete navigator;
  }
  stored[ids[1]] = DeviceCalibrationInfo{TesmarConfiguration{}, "/configs/right.tesmarconfig"};
  QStackedWidget stack;
  StackedPageNavigator navigator(&stack);
  provideInTree<PageNavigator>(&stack, &navigator);
  provideInTree(&stack, &pages.offered.value);
  // A new group is built now that the map is complete, since nothing announces a change of the map
  // to an existing one.
  auto group = std::make_unique<HulvaAppBarGroup>(*devices, *root->read<TesmarConnectionHub>(), nullptr, &stack);
  stack.show();
  EXPECT_EQ(group->calibrateItem()->toolTip(), "");
  click(group->calibrateItem());
  ASSERT_EQ(pages.adjustments.size(), 1u);
  ASSERT_TRUE(pages.adjustments[0].bootstrap);
  // The files run parallel to the connected devices, so index 0 belongs to ids[0] and index 1 to
  // ids[1].
  const auto& files = pages.adjustments[0].bootstrap->configurationFiles;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], std::nullopt);  // an empty stored path reaches the flow as no file
  EXPECT_EQ(files[1], std::filesystem::path("/configs/right.tesmarconfig"));
  // The group goes before the navigator and the stack it was using.
  group.reset();
}

// In the program Calibrate follows the tree's device information: enabled once every connected
// device has a configuration, and it opens the calibration-only flow with them.
TEST_F(ShellWidgetsTest, CalibrateFollowsTheConfigurationsTheDevicesUse) {
  RecordedPages pages(window.get());
  auto* page = new MainPage(*root, window.get());
  window->setCentralWidget(page);
  window->show();
  auto* group = childNamed<HulvaAppBarGroup>(page->currentContent(), "hulvaAppBarGroup");
  ASSERT_NE(group, nullptr);
  connectSimulatedDevices(2);
  const auto devices = root->read<DeviceConnectionBloc>()->state().connectedDevices();
  auto information = root->read<DeviceInformationCubit>();
  // Lets everything that follows from connecting the devices settle, so that a configuration
  // arriving late cannot undo the removal below.
  testing::drainEvents();
  for (const auto& device : devices) information->remove(*device);
  information->set(TesmarConfiguration{}, "/configs/left.tesmarconfig", *devices[0]);
  testing::drainEvents();
  EXPECT_FALSE(group->calibrateItem()->isEnabled()) << "the second device has no configuration yet";
  // The empty path is deliberate: a configuration without a file is enough to enable Calibrate and
  // reaches the flow as nullopt in the list of files.
  information->set(TesmarConfiguration{}, "", *devices[1]);
  ASSERT_TRUE(waitUntil([&] { return group->calibrateItem()->isEnabled(); }));
  click(group->calibrateItem());
  ASSERT_EQ(pages.adjustments.size(), 1u);
  ASSERT_TRUE(pages.adjustments[0].bootstrap);
  EXPECT_EQ(pages.adjustments[0].bootstrap->configurations.size(), 2u);
  EXPECT_EQ(pages.adjustments[0].bootstrap->configurationFiles,
            (std::vector<std::optional<std::filesystem::path>>{std::filesystem::path("/configs/left.tesmarconfig"),
                                                               std::nullopt}));
  // Takes the flow off again, so the tab's own page is back on top for the last check.
  if (auto* navigator = findInTree<PageNavigator>(group)) navigator->pop();
  // The item has to follow in the other direction too: losing one of the two configurations closes
  // it again.
  information->remove(*devices[1]);
  ASSERT_TRUE(waitUntil([&] { return !group->calibrateItem()->isEnabled(); }));
}

// ---- USB force devices --------------------------------------------------------------------------

class ListedUsbHub final : public UsbConnectionHub {
 public:
  Stream<std::vector<UsbDeviceInfo>> devicesStream() const override { return _devices.stream(); }
  // The search is counted as soon as it starts, then held at the gate if there is one, and the
  // list is published at the end. A test can therefore observe the state of a search that is still
  // running.
  QCoro::Task<Result<std::string>> searchForAvailableDevices() override {
    ++searches;
    if (gate) {
      auto waiting = gate->future();
      co_await std::move(waiting);
    }
    _devices.add(listed);
    co_return Success<>::empty();
  }
  // The order matters: selections are indexes into this list, so {0} is trevanis-L and {1} is
  // brenmat-7.
  std::vector<UsbDeviceInfo> listed = {{"trevanis-L", 3}, {"brenmat-7", 1}};
  // Null lets a search finish without waiting. It must be set before the search starts, because it
  // is looked at once at the beginning.
  std::shared_ptr<Completer<bool>> gate;
  int searches = 0;

 private:
  StreamController<std::vector<UsbDeviceInfo>> _devices;
};

// Records the calls it receives in order and lets the test decide when and how an erase or an
// upload ends. The state is published through the real base class, so the group under test reacts
// as it would to the program's own cubit.
class ScriptedUsbDownloads final : public UsbDownloadCubit {
 public:
  QCoro::Task<> download(std::vector<UsbDeviceInfo> devices) override {
    calls.push_back("download " + std::to_string(devices.size()));
    if (downloadEnd) publish(*downloadEnd);
    co_return;
  }
  QCoro::Task<Result<std::string>> eraseMemory(std::vector<UsbDeviceInfo> devices) override {
    calls.push_back("erase " + std::to_string(devices.size()));
    auto waiting = eraseResult.future();
    co_return co_await std::move(waiting);
  }
  QCoro::Task<Result<FirmwareUploadFailure>> uploadFirmware(UsbDeviceInfo device) override {
    calls.push_back("upload " + device.deviceName);
    // Mirrors the course of an upload: the uploading flag is published before the wait and cleared
    // after it, and the done flag is set just for a successful result. The copy taken here is
    // published again after the wait, so it replaces a state set in the meantime.
    auto next = state();
    next.isUploadingFirmware = true;
    publish(next);
    auto waiting = uploadResult.future();
    auto result = co_await std::move(waiting);
    next.isUploadingFirmware = false;
    next.isFirmwareUploadDone = result.isSuccess();
    publish(next);
    co_return result;
  }
  void resetDeviceManager() override { calls.push_back("reset"); }
  // Logged and then passed on, so the flags really are cleared and a test can see both the call
  // and its effect.
  void resetDone() override {
    calls.push_back("resetDone");
    UsbDownloadCubit::resetDone();
  }
  void set(UsbDownloadState next) { publish(std::move(next)); }
  std::vector<std::string> calls;
  std::optional<UsbDownloadState> downloadEnd;
  // One completer serves the whole test, so a second erase in the same test would share the first
  // one's result. The same holds for the upload below.
  Completer<Result<std::string>> eraseResult;
  Completer<Result<FirmwareUploadFailure>> uploadResult;
};

// Puts a lone USB group on a small page over a root tree whose hub is the scripted one. The window
// of RootWindowTest is not needed, so the fixture builds and takes down its tree itself.
class TrevanisGroupTest : public ::testing::Test {
 protected:
  TrevanisGroupTest() {
    // Has to come before inputs(), which copies the hub into what the tree is built from.
    fixture.usb = usb;
    root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
    devices = root->read<DeviceConnectionBloc>();
    devices->add(SearchUsbDevices{});
    // Selections refer to the listed devices by index, so both must be known before a test starts.
    // EXPECT is used because the fatal assertions of GoogleTest cannot stand in a constructor.
    EXPECT_TRUE(waitUntil([&] { return devices->state().usbDevices().size() == 2; }));
    page = std::make_unique<QWidget>();
    page->resize(700, 160);
    group = new TrevanisAppBarGroup(*devices, downloads, page.get());
    page->show();
  }
  ~TrevanisGroupTest() override {
    // Dialogs can outlive the test body as top-level widgets, so they are deleted before the page.
    // The group goes with the page; after that the cubit it observed and the tree can be closed.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(w)) delete w;
    }
    page.reset();
    testing::drainEvents();
    downloads.close();
    root->close();
  }

  testing::RootFixture fixture;
  std::shared_ptr<ListedUsbHub> usb = std::make_shared<ListedUsbHub>();
  std::unique_ptr<GlobalDependencyInjection> root;
  std::shared_ptr<DeviceConnectionBloc> devices;
  // Declared before the page, so even without the destructor's explicit order it would outlive the
  // group that refers to it.
  ScriptedUsbDownloads downloads;
  std::unique_ptr<QWidget> page;
  // Owned by the page, its parent; the pointer dangles once a test resets the page.
  TrevanisAppBarGroup* group = nullptr;
};

// The table reads as follows: no selection closes all three actions, one device opens them, and
// two devices close the repair alone, which handles a single device. A running download or upload
// closes all three whatever is selected. The scan stays open throughout.
TEST_F(TrevanisGroupTest, TheSelectionAndTheBusyFlagsDecideWhichActionsAreOpen) {
  struct Case {
    std::vector<int> selected;
    UsbDownloadState flags;
    bool download, erase, repair;
  };
  const Case cases[] = {
      {{}, {}, false, false, false},
      {{0}, {}, true, true, true},
      {{0, 1}, {}, true, true, false},
      {{1}, {.isDownloading = true}, false, false, false},
      {{1}, {.isUploadingFirmware = true}, false, false, false},
  };
  for (const auto& c : cases) {
    auto state = c.flags;
    state.selectedDevices = c.selected;
    downloads.set(state);
    EXPECT_EQ(group->downloadItem()->isEnabled(), c.download) << c.selected.size();
    EXPECT_EQ(group->eraseItem()->isEnabled(), c.erase) << c.selected.size();
    EXPECT_EQ(group->repairItem()->isEnabled(), c.repair) << c.selected.size();
    EXPECT_TRUE(group->scanItem()->isEnabled());
  }
  // While a USB search runs nothing is open and the scan shows its spinner.
  downloads.set({.selectedDevices = {0}});
  usb->gate = std::make_shared<Completer<bool>>();
  click(group->scanItem());
  ASSERT_TRUE(waitUntil([&] { return group->scanItem()->isBusy(); }));
  EXPECT_FALSE(group->downloadItem()->isEnabled());
  EXPECT_FALSE(group->repairItem()->isEnabled());
  saveScreenshot(page.get(), "app_bar_usb_searching");
  // Lets the held search publish its list and finish, after which the selection made before it
  // still opens the download.
  usb->gate->complete(true);
  ASSERT_TRUE(waitUntil([&] { return !group->scanItem()->isBusy(); }));
  EXPECT_TRUE(group->downloadItem()->isEnabled());
  click(group->downloadItem());
  // The whole log is compared, so the device manager is reset before the download and nothing else
  // was called.
  EXPECT_TRUE(waitUntil([&] { return downloads.calls == std::vector<std::string>{"reset", "download 1"}; }));
}

TEST_F(TrevanisGroupTest, ErasingListsTheDevicesAndAskForARestartThatSearchesAgain) {
  downloads.selectDevices({0, 1});
  saveScreenshot(page.get(), "app_bar_usb_two_selected");
  // Cancelled: nothing is erased.
  click(group->eraseItem());
  auto* dialog = dialogNamed("eraseMemoryDialog");
  ASSERT_NE(dialog, nullptr);
  click(dialog->button("cancel"));
  testing::drainEvents();
  // The attempt has logged its reset by now, but no erase follows a cancelled dialog.
  EXPECT_EQ(downloads.calls, std::vector<std::string>{"reset"});

  click(group->eraseItem());
  dialog = dialogNamed("eraseMemoryDialog");
  ASSERT_NE(dialog, nullptr);
  // The devices are named in the order of the selection, one on a line, so the user sees what will
  // be erased.
  EXPECT_TRUE(dialogText(dialog).endsWith("\n\n- trevanis-L\n- brenmat-7"));
  saveScreenshot(dialog, "dialog_erase_memory");
  click(dialog->button("eraseMemory"));
  ASSERT_TRUE(waitUntil([&] { return downloads.calls.back() == "erase 2"; }));
  EXPECT_FALSE(dialog->button("cancel")->isEnabled());  // not while the erase runs
  // The erase was pending until here. Its success leads to the request for a restart.
  downloads.eraseResult.complete(Success<>::empty());
  auto* restart = dialogNamed("restartDeviceDialog");
  ASSERT_NE(restart, nullptr);
  EXPECT_EQ(dialogText(restart),
            "Disconnect and restart the selected devices by holding the power button for ~5 seconds.\n\n"
            "- trevanis-L\n- brenmat-7");
  saveScreenshot(restart, "dialog_restart_device");
  // The fixture's constructor has searched already, so the new search is measured against the
  // count taken just before the click.
  const int searches = usb->searches;
  click(restart->button("restarted"));
  EXPECT_TRUE(waitUntil([&] { return usb->searches == searches + 1; }));
}

TEST_F(TrevanisGroupTest, AFailedEraseSaysSo) {
  downloads.selectDevices({1});
  click(group->eraseItem());
  auto* dialog = dialogNamed("eraseMemoryDialog");
  ASSERT_NE(dialog, nullptr);
  click(dialog->button("eraseMemory"));
  ASSERT_TRUE(waitUntil([&] { return downloads.calls.back() == "erase 1"; }));
  // The reason goes into the failure but not into the dialog, which shows a fixed text.
  downloads.eraseResult.complete(Failure(std::string("no answer")));
  auto* failed = dialogNamed("eraseMemoryFailedDialog");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(dialogText(failed), "The memory erase failed. Please try again.");
  click(failed->button("ok"));
}

TEST_F(TrevanisGroupTest, RepairingTheImuReportsItsOutcomeAndClearsTheFlags) {
  downloads.selectDevices({0});
  click(group->repairItem());
  auto* confirm = dialogNamed("repairImuDialog");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(dialogText(confirm), "Repair the IMU on this device?\n\n- trevanis-L");
  saveScreenshot(confirm, "dialog_repair_imu");
  click(confirm->button("repairImu"));
  // The log may still be empty on the first polls, and back() on an empty vector is undefined,
  // hence the first condition.
  ASSERT_TRUE(waitUntil([&] { return !downloads.calls.empty() && downloads.calls.back() == "upload trevanis-L"; }));
  downloads.uploadResult.complete(Failure(std::string("busy")));
  auto* failed = dialogNamed("repairImuFailedDialog");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(dialogText(failed), "The IMU repair upload failed. Please try again.");
  click(failed->button("ok"));
  // The flags are cleared once the outcome has been acknowledged, so resetDone has to be the last
  // call in the log.
  EXPECT_EQ(downloads.calls.back(), "resetDone");
}

TEST_F(TrevanisGroupTest, ARepairWithoutItsFirmwareImagesSaysSoInsteadOfAskingForARetry) {
  downloads.selectDevices({0});
  click(group->repairItem());
  auto* confirm = dialogNamed("repairImuDialog");
  ASSERT_NE(confirm, nullptr);
  click(confirm->button("repairImu"));
  ASSERT_TRUE(waitUntil([&] { return !downloads.calls.empty() && downloads.calls.back() == "upload trevanis-L"; }));
  // The kind of the failure, not its message, selects the text: for missing images a retry would
  // not help, so the dialog does not suggest one.
  downloads.uploadResult.complete(
      Failure(FirmwareUploadFailure("not bundled", FirmwareUploadFailure::Kind::imagesNotInstalled)));
  auto* failed = dialogNamed("repairImuFailedDialog");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(dialogText(failed),
            "The IMU repair cannot run: its firmware images are not installed with this program.");
  click(failed->button("ok"));
}

TEST_F(TrevanisGroupTest, ClosingThePageDuringARepairShowsNoOutcome) {
  downloads.selectDevices({0});
  click(group->repairItem());
  auto* confirm = dialogNamed("repairImuDialog");
  ASSERT_NE(confirm, nullptr);
  click(confirm->button("repairImu"));
  ASSERT_TRUE(waitUntil([&] { return downloads.calls.back() == "upload trevanis-L"; }));
  // Destroys the group while its repair is still waiting for the upload. The upload belongs to the
  // cubit, which lives on, so completing it afterwards resumes code whose widgets are gone.
  page.reset();
  downloads.uploadResult.complete(Success<>::empty());
  testing::drainEvents();
  EXPECT_EQ(testing::openDialog("repairImuUploadedDialog"), nullptr);
  // The done flag published by the upload is still set, because the step that clears it follows
  // the outcome dialog that was not shown.
  EXPECT_TRUE(downloads.state().isFirmwareUploadDone);  // resetDone was not called
}

// On this desktop without a camera the devices tab shows neither the camera section nor the camera
// group of its app bar, nor a divider standing before nothing.
TEST_F(ShellWidgetsTest, TheCameraGroupOfTheDevicesBarGoesWithTheCameraFeature) {
  // The rest of the test depends on there being no camera, so a machine that has one fails here
  // with a clear cause.
  ASSERT_TRUE(root->read<CameraDevicesCubit>()->state().cameras.empty());
  auto* page = new MainPage(*root, window.get());
  window->setCentralWidget(page);
  window->resize(1600, 900);
  window->show();
  testing::drainEvents();
  auto* bar = childNamed<ZelvoAppBar>(page->currentContent(), "zelvoAppBar");
  ASSERT_NE(bar, nullptr);
  auto* feature = bar->findChild<QWidget*>("cameraAppBarFeature");
  ASSERT_NE(feature, nullptr);
  EXPECT_FALSE(feature->isVisible());
  for (auto* group : bar->findChildren<QWidget*>("cameraAppBarGroup")) EXPECT_FALSE(group->isVisible());
  // The last thing shown in the row of groups is a group, not a divider.
  QWidget* last = nullptr;
  // Walks the row in layout order and keeps the last widget on screen. Layout entries such as
  // stretches have no widget, which the null check passes over.
  auto* row = feature->parentWidget()->layout();
  for (int i = 0; i < row->count(); ++i) {
    if (auto* item = row->itemAt(i)->widget(); item && item->isVisible()) last = item;
  }
  ASSERT_NE(last, nullptr);
  EXPECT_NE(last->objectName(), "appBarDivider");
}

// Every label of the devices bar comes from the language's own catalogue.
TEST_F(ShellWidgetsTest, TheDevicesBarSpeaksTheLanguageOfItsPlace) {
  for (const char* language : {"de", "es", "fr", "ja", "ko", "zh"}) {
    QWidget place;
    Localizations::install(&place, Locale{language, "", ""}, {&AppLocalizations::delegate()});
    // Built directly under the widget that carries the catalogue, and declared after it so that it
    // is destroyed first.
    HulvaAppBarGroup group(*root->read<DeviceConnectionBloc>(), *root->read<TesmarConnectionHub>(), nullptr, &place);
    const auto& texts = uiTexts(&place);
    EXPECT_EQ(group.calibrateItem()->text(), texts.calibrate()) << language;
    // Comparing with the catalogue would also succeed if the lookup fell back to English; this
    // line rules that out.
    EXPECT_NE(group.calibrateItem()->text(), "Calibrate") << language;
    EXPECT_EQ(group.adjustItem()->text(), texts.adjust()) << language;
  }
}

TEST_F(ShellWidgetsTest, TheCameraGroupRefreshesTheCameras) {
  auto cameras = root->read<CameraDevicesCubit>();
  CameraAppBarGroup group(*cameras, nullptr);
  group.show();
  EXPECT_TRUE(group.refreshItem()->isEnabled());
  click(group.refreshItem());
  // The refresh pauses 150 ms between releasing and listing, on the tree's clock.
  EXPECT_TRUE(waitUntil([&] {
    // The virtual clock moves 50 ms at each poll, so the pause of 150 ms needs at least three of
    // them. Advancing inside the loop also covers a pause that begins only after events have run.
    fixture.clock.advance(std::chrono::milliseconds(50));
    return !cameras->state().isLoading && group.refreshItem()->isEnabled();
  }));
  saveScreenshot(&group, "app_bar_camera");
}

TEST_F(ShellWidgetsTest, TheAdjustButtonOfACardNamesOneOrTwoSensorsAndHidesForMore) {
  RecordedPages pages(window.get());
  connectSimulatedDevices(2);
  const auto connected = root->read<DeviceConnectionBloc>()->state().connectedDevices();
  // The number of list entries decides, not their identity: the last case repeats a device to
  // reach three. No devices at all still gives the singular label.
  const std::pair<ConnectedDeviceList, const char*> cases[] = {
      {{}, "Adjust sensor"},
      {{connected[0]}, "Adjust sensor"},
      {connected, "Adjust sensors"},
      {{connected[0], connected[1], connected[0]}, nullptr},
  };
  for (const auto& [devices, label] : cases) {
    AdjustSensorButton button(devices, nullptr);
    // A null label stands for the case in which the card gets no button at all.
    if (!label) {
      EXPECT_EQ(button.button(), nullptr);
      continue;
    }
    ASSERT_NE(button.button(), nullptr);
    EXPECT_EQ(button.button()->text(), label);
  }
  QStackedWidget stack;
  StackedPageNavigator navigator(&stack);
  provideInTree<PageNavigator>(&stack, &navigator);
  provideInTree(&stack, &pages.offered.value);
  auto bottomBar = root->read<BottomBarCubit>();
  // The bottom bar's cubit is passed in here, since pressing the button must hide the bar, just as
  // Adjust does in the app bar.
  auto button = std::make_unique<AdjustSensorButton>(ConnectedDeviceList{connected[1]}, bottomBar.get(), &stack);
  stack.show();
  click(button->button());
  ASSERT_EQ(pages.adjustments.size(), 1u);
  // For one device the title is its name alone; with two, the names are joined by a comma.
  EXPECT_EQ(pages.adjustments[0].title, QString::fromStdString(connected[1]->name()));
  EXPECT_TRUE(bottomBar->state().hidden);
  // Removes the button before the navigator and the stack it refers to.
  button.reset();
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// The devices tab's app bar keeps to the tab's width. Where its groups need more, they scroll in it
// at their full width, every item as wide as its label, and the last one can be scrolled into view.
TEST_F(ShellWidgetsTest, TheDevicesAppBarKeepsToTheTabAndScrollsItsGroupsAtTheirFullWidth) {
  auto* page = new MainPage(*root, window.get());
  window->setCentralWidget(page);
  window->show();
  click(page->navigation()->entry(Tab::manageDevices));
  struct Case {
    int tabWidth;
    bool scrolls;
  };
  for (const auto& c : {Case{800, true}, Case{1400, false}}) {
    QWidget* content = page->currentContent();
    ASSERT_NE(content, nullptr);
    // Sizes the window so that the tab itself gets the wanted width: the content's left edge plus
    // tabWidth. If the menu ended at x = 200, the window would become 1000 wide for the 800 case.
    window->resize(content->mapTo(window.get(), QPoint(0, 0)).x() + c.tabWidth, 800);
    testing::drainEvents();
    const std::string at = std::to_string(c.tabWidth) + " px";
    // The limits below are meaningful just when the tab really has this width, for example when no
    // minimum size has kept the window wider.
    ASSERT_EQ(content->width(), c.tabWidth) << at;
    auto* bar = childNamed<ZelvoAppBar>(content, "zelvoAppBar");
    ASSERT_NE(bar, nullptr) << at;
    EXPECT_LE(bar->width(), c.tabWidth) << at;
    QWidget* strip = bar->scrollArea()->widget();
    // The strip inside the scroll area may be wider than the bar; being narrower than its hint
    // would mean that the groups were squeezed instead of scrolled.
    EXPECT_GE(strip->width(), strip->sizeHint().width()) << at;
    int items = 0;
    for (auto* button : strip->findChildren<QToolButton*>()) {
      auto* item = dynamic_cast<ZelvoAppBarItem*>(button);
      // isVisibleTo asks whether the item is hidden within the strip, so items that are merely
      // scrolled out of view are still measured.
      if (!item || !item->isVisibleTo(strip)) continue;
      ++items;
      EXPECT_GE(item->width(), item->sizeHint().width()) << at << ": " << item->label().toStdString();
    }
    // Guards the loop above, which would pass without checking anything if it found no items.
    EXPECT_GE(items, 9) << at;
    QScrollBar* scroll = bar->scrollArea()->horizontalScrollBar();
    EXPECT_TRUE(scroll->isVisible()) << at;
    // The maximum is above 0 exactly when the strip is wider than the viewport. The scroll bar
    // itself is expected to be shown in both cases.
    EXPECT_EQ(scroll->maximum() > 0, c.scrolls) << at;
    // Where the groups do not fit, "More" holds every item not in full view, each as it is.
    EXPECT_EQ(bar->moreButton()->isVisible(), c.scrolls) << at;
    if (c.scrolls) {
      EXPECT_EQ(bar->moreButton()->text(), "More");
      const QRect more(bar->moreButton()->mapTo(window.get(), QPoint(0, 0)), bar->moreButton()->size());
      EXPECT_TRUE(window->rect().contains(more)) << at;
      auto* menu = bar->moreButton()->menu();
      // The menu is read after its aboutToShow signal, which is emitted by hand to bring its
      // entries up to date without opening a popup.
      Q_EMIT menu->aboutToShow();
      QStringList listed, cut;
      for (auto* action : menu->actions()) listed << action->text();
      for (auto* item : bar->itemsOutOfView()) {
        // simplified() turns line breaks and runs of spaces in an item's label into single spaces,
        // the form in which the menu lists it.
        cut << item->text().simplified();
        // The label has just been added, so size minus one is the index of this item's action.
        // value() gives null past the end, which the assertion reports instead of reading out of
        // range.
        const auto* action = menu->actions().value(static_cast<int>(cut.size()) - 1);
        ASSERT_NE(action, nullptr) << item->text().toStdString();
        EXPECT_EQ(action->isEnabled(), item->isEnabled()) << item->text().toStdString();
      }
      // Comparing the whole lists also catches extra entries and a different order, which the loop
      // above would miss.
      EXPECT_EQ(listed, cut) << at;
      EXPECT_TRUE(listed.contains("Repair IMU")) << listed.join(", ").toStdString();
      for (auto* button : strip->findChildren<ZelvoAppBarItem*>()) {
        if (!button->isVisibleTo(strip) || button->objectName() == "leftSidebarToggle") continue;
        // The item's rectangle in the coordinates of the viewport: a partly cut item is not
        // contained in it and therefore has to be in the menu.
        const QRect shown(button->mapTo(bar->scrollArea()->viewport(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(bar->scrollArea()->viewport()->rect().contains(shown) || cut.contains(button->text().simplified()))
            << button->text().toStdString() << " neither shows whole nor is in the menu";
      }
    }
    // The far end of the strip has to be reachable, so the last shown group must lie wholly inside
    // the viewport after scrolling there.
    scroll->setValue(scroll->maximum());
    // The last group shown: the camera group stays hidden on this desktop without a camera.
    QWidget* last = nullptr;
    for (auto* group : bar->groups()) {
      if (group->isVisibleTo(strip)) last = group;
    }
    ASSERT_NE(last, nullptr) << at;
    const QRect lastShown(last->mapTo(bar->scrollArea()->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(bar->scrollArea()->viewport()->rect().contains(lastShown)) << at;
    // Back to the start, so that the screenshot and the next width begin from the unscrolled bar.
    scroll->setValue(0);
    saveScreenshot(window.get(), "devices_app_bar_" + std::to_string(c.tabWidth));
  }
}

TEST_F(ShellWidgetsTest, TheDevicesTabListsTheConnectedMatsAsCards) {
  // Connected before the page exists, so the tab has to build its cards from the current state and
  // cannot rely on a later change.
  connectSimulatedDevices(2);
  auto* page = new MainPage(*root, window.get());
  window->setCentralWidget(page);
  window->show();
  click(page->navigation()->entry(Tab::manageDevices));
  ASSERT_NE(page->currentContent(), nullptr);
  // Looks the cards up anew at each poll, since they may be created or replaced while events run,
  // and counts just those on screen.
  auto cards = [&] {
    int shown = 0;
    for (auto* card : page->currentContent()->findChildren<QWidget*>("connectedDeviceItem")) shown += card->isVisible();
    return shown;
  };
  EXPECT_TRUE(waitUntil([&] { return cards() == 2; }));
  EXPECT_NE(page->currentContent()->findChild<QWidget*>("tesmarDevicesList"), nullptr);
  saveScreenshot(window.get(), "devices_tab_connected");
}

}  // namespace
}  // namespace quantorium
