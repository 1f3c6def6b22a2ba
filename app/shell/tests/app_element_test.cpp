/*
 * Runs the shell's outer elements against real widgets: choice of the home layout, the bootstrap
 * error text, the dark palette, sign-in token storage, the platform menu bar, the two phone homes
 * and the app object that joins them. The phone list tests push device states through a small
 * state holder and read the rows back by object name; the tests of whole homes build a root tree
 * from a fixture and attach it to a window. Where a root tree is used, the window or app goes down
 * first, queued events are drained, and the fixture goes last. Changes that arrive later are
 * awaited by polling a condition instead of sleeping.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "hub/device_connection_bloc.h"
#include "shell/app_element.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell/phone_layouts.h"
#include "shell/platform_menu_bar.h"
#include "settings/settings_page.h"
#include "refusing_tesmar_device.h"
#include "shell_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::saveScreenshot;
using testing::waitUntil;

// The width counts only on the two phone platforms, and 600 itself already belongs to the desktop:
// Android at 599 gives androidPhone, at 600 desktop. Windows at 599 and Linux at 320 stay on the
// desktop layout however narrow they are.
TEST(HomeSelectionTest, PhonesBelow600GetTheirLayoutEverythingElseTheDesktopPage) {
  const std::tuple<TargetPlatform, double, HomeLayout> cases[] = {
      {TargetPlatform::android, 599, HomeLayout::androidPhone}, {TargetPlatform::android, 600, HomeLayout::desktop},
      {TargetPlatform::iOS, 599, HomeLayout::iosPhone},         {TargetPlatform::iOS, 600, HomeLayout::desktop},
      {TargetPlatform::windows, 599, HomeLayout::desktop},      {TargetPlatform::linux, 320, HomeLayout::desktop},
  };
  // The platform and width are streamed into the message because one expectation serves all six
  // cases.
  for (const auto& [platform, side, expected] : cases) {
    EXPECT_EQ(homeForCapabilities({platform, side}), expected) << static_cast<int>(platform) << " " << side;
  }
}

// A missing text falls back to a fixed sentence, while a given text has to come through unchanged,
// path included.
TEST(BootstrapErrorScreenTest, ShowsItsTextOrTheUnknownError) {
  EXPECT_EQ(BootstrapErrorScreen(std::nullopt).message(), "Unknown error during bootstrap");
  BootstrapErrorScreen screen(QString("No write permission for folder: /data"));
  EXPECT_EQ(screen.message(), "No write permission for folder: /data");
}

// A sunken line and a dialog's size grip are drawn in the palette's shades: on the dark surface
// they are not the light palette's white.
TEST(DarkThemeTest, ShadedLinesAndGripsAreDrawnInDarkShades) {
  QDialog dialog;
  dialog.setPalette(darkThemePalette());
  dialog.setSizeGripEnabled(true);
  auto* column = new QVBoxLayout(&dialog);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  column->addWidget(line);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  column->addWidget(buttons);
  dialog.resize(200, 120);
  dialog.show();
  // The pixels are read only after the window is exposed, so that the layout has given the line
  // and the size grip their final places.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QImage drawn = dialog.grab().toImage();
  saveScreenshot(&dialog, "dark_theme_shades");
  // Everything but the button's words (which are the text colour) is checked.
  const QRect words(buttons->mapTo(&dialog, QPoint(0, 0)), buttons->size());
  // The scan keeps the lightest pixel and where it lies, so that a failure points at the widget
  // that was drawn too light instead of only giving a number.
  int brightest = 0;
  QPoint where;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      if (words.contains(x, y)) continue;
      const int lightness = QColor(drawn.pixel(x, y)).lightness();
      if (lightness > brightest) {
        brightest = lightness;
        where = {x, y};
      }
    }
  }
  // Lightness runs from 0 to 255. A white edge from the light palette would read 255 and fail,
  // while the greys of the dark shades stay below 200.
  EXPECT_LT(brightest, 200) << "at " << where.x() << ", " << where.y();
}

// The restart is played by two token stores over one shared state store: the first is destroyed at
// the end of its block, so whatever the second reads must have come from the persisted text and
// not from memory.
TEST(TokenStoreTest, ATokenSurvivesARestartAndASignOutClearsIt) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    InMemoryTokenStore tokens(store);
    EXPECT_EQ(tokens.read(), std::nullopt);
    tokens.write({"user-7", "id.abc", "refresh.xyz", "2026-12-17T15:00:00.000Z"});
  }
  InMemoryTokenStore restarted(store);
  ASSERT_TRUE(restarted.read().has_value());
  EXPECT_EQ(*restarted.read(), (SignInToken{"user-7", "id.abc", "refresh.xyz", "2026-12-17T15:00:00.000Z"}));
  // The raw text is parsed as well, which pins the key name in the stored form. Renaming it would
  // leave tokens that are already stored unreadable, even though a write and a read by the same
  // code would still agree.
  EXPECT_EQ(nlohmann::json::parse(*store->storedText(InMemoryTokenStorage::kStorageKey))["refreshToken"], "refresh.xyz");
  restarted.remove();
  EXPECT_EQ(restarted.read(), std::nullopt);
  // Signing out overwrites the entry with JSON null and does not delete the key, so storedText
  // still holds a value here, and read() has to take that null as no token.
  EXPECT_EQ(*store->storedText(InMemoryTokenStorage::kStorageKey), "null");

  // A stored form without its texts is not taken.
  const auto codec = InMemoryTokenStorage::codec();
  // The first form lacks refreshToken, the second has a number in its place; both fail as a whole
  // instead of giving a half-filled token.
  EXPECT_TRUE(codec.fromJson({{"idToken", "a"}, {"expiry", "b"}}).isFailure());
  EXPECT_TRUE(codec.fromJson({{"idToken", "a"}, {"refreshToken", 3}, {"expiry", "b"}}).isFailure());
  // The user is the optional part: an explicit null is accepted and becomes nullopt, while the
  // texts beside it stay required.
  const auto noUser = codec.fromJson({{"userId", nullptr}, {"idToken", "a"}, {"refreshToken", "r"}, {"expiry", "b"}});
  ASSERT_TRUE(noUser.isSuccess());
  EXPECT_EQ(noUser.value()->userId, std::nullopt);
}

// The completer holds the package information back, so the label can be checked both before and
// after it arrives, without relying on timing.
TEST(PlatformMenuBarTest, TheVersionItemWaitsForThePackageInfoAndTheMenuSitsAboveThePage) {
  Completer<std::optional<PackageInfo>> info;
  QLabel* page = nullptr;
  // The builder leaves its label in page. It has to run within the bar's constructor, since page
  // is used as soon as the bar exists.
  ZelvoPlatformMenuBar bar([&page](QWidget* parent) { return page = new QLabel("page", parent); }, nullptr, [&info]() -> QCoro::Task<std::optional<PackageInfo>> {
    co_return co_await info.future();
  });
  // The delegate is looked up from a widget below the bar, which is how page content reaches its
  // menu.
  EXPECT_EQ(platformMenuDelegate(page), &bar);
  bar.resize(800, 600);
  bar.show();
  EXPECT_EQ(bar.versionItemText(), "Version");
  EXPECT_EQ(bar.menuTitle(), "zelvo quantorium");
  // From the frame after the first build on, the menu is in the window, the page below it.
  ASSERT_TRUE(waitUntil([&] { return bar.inWindowMenu() != nullptr && bar.inWindowMenu()->isVisible(); }));
  ASSERT_TRUE(waitUntil([&] { return page->y() >= bar.inWindowMenu()->height(); }));
  // The action is fetched before the information is complete, and this same action must take the
  // new text later. Building a new menu for the version would leave this pointer dangling.
  auto* item = bar.inWindowMenu()->findChild<QMenu*>("applicationMenu")->actions().front();
  EXPECT_EQ(item->text(), "Version");
  info.complete(PackageInfo{"2.3.0", "41"});
  ASSERT_TRUE(waitUntil([&] { return item->text() == "Version 2.3.0.41"; }));
  EXPECT_EQ(bar.versionItemText(), "Version 2.3.0.41");

  // Clearing takes the in-window menu away and also gives its height back, so the page must fill
  // the bar's whole rectangle again. Setting the menus afterwards has to bring it back.
  bar.clearMenus();
  ASSERT_TRUE(waitUntil([&] { return bar.inWindowMenu() == nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return page->geometry() == bar.rect(); }));
  bar.setMenus();
  ASSERT_TRUE(waitUntil([&] { return bar.inWindowMenu() != nullptr; }));
}

TEST(PlatformMenuBarTest, AFailedReadKeepsThePlainLabelAndTheDelegateEndsWithTheElement) {
  {
    // The co_return behind the throw is never reached, but it makes the lambda a coroutine. The
    // exception is therefore held by the task and appears when it is awaited; without it, the
    // throw would leave the call itself.
    ZelvoPlatformMenuBar bar([](QWidget* parent) { return new QLabel("page", parent); }, nullptr, []() -> QCoro::Task<std::optional<PackageInfo>> {
      throw std::runtime_error("no package information");
      co_return std::nullopt;
    });
    testing::drainEvents();
    EXPECT_EQ(bar.versionItemText(), "Version");
  }
  // The block above has destroyed the bar, and this widget has no bar among its parents, so the
  // lookup must end in null instead of finding the old one.
  QWidget elsewhere;
  EXPECT_EQ(platformMenuDelegate(&elsewhere), nullptr);
}

// --- Phone layouts ---------------------------------------------------------------------------------

class NamedDevice final : public testing::RefusingTesmarDevice {
 public:
  // Adds a host name to the refusing device, because the phone lists need one and no test here has
  // to talk to the device.
  NamedDevice(std::string id, std::string hostname, TesmarState state)
      : RefusingTesmarDevice(std::move(id), state), _hostname(std::move(hostname)) {}
  std::optional<std::string> hostname() const override { return _hostname; }

 private:
  std::string _hostname;
};

class DeviceStates final : public StateHolder<DeviceConnectionState> {
 public:
  DeviceStates() : StateHolder(DeviceConnectionState()) {}
  // Devices and search status go out in one emission built on the current state. Leaving out
  // searching means false, so setting a device list also ends a running search.
  void set(DevicesByState devices, bool searching = false) {
    emit(state().withTesmarDevices(std::move(devices)).withSearchStatus(SearchStatus::of(false, searching, std::nullopt)));
  }
};

// The links capture this, so a fixture must outlive the pages built from it; the test declares it
// before them for that reason.
struct PhoneFixture {
  std::shared_ptr<DeviceStates> states = std::make_shared<DeviceStates>();
  int searches = 0;
  PhoneDeviceLinks links() {
    return {states, [this] { ++searches; }};
  }
  static std::shared_ptr<TesmarDevice> device(const std::string& id, const std::string& host, TesmarState state) {
    return std::make_shared<NamedDevice>(id, host, state);
  }
};

// Gives the ids of the rows in child order, with the prefix cut off: "deviceTile_b" becomes "b".
// Only direct children are looked at, so named widgets inside a row can't slip in as rows of their
// own.
QStringList rowNames(QWidget* list, const QString& prefix) {
  QStringList names;
  for (auto* child : list->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->objectName().startsWith(prefix)) names << child->objectName().mid(prefix.size());
  }
  return names;
}

TEST(PhoneLayoutsTest, TheDevicesPagesSearchOnceListTheDevicesAndFollowTheSearch) {
  PhoneFixture f;
  MobileDevicesPage android(f.links());
  IosPhoneDevicesPage iphone(f.links());
  android.show();
  iphone.show();
  // Each page asks for one search of its own once it is shown, which makes two for the pair. The
  // third, further down, comes from the click.
  ASSERT_TRUE(waitUntil([&] { return f.searches == 2; }));
  // Nothing known.
  EXPECT_NE(android.list()->findChild<QLabel*>("noDevices"), nullptr);
  EXPECT_TRUE(iphone.emptyScreen()->isVisible());
  EXPECT_TRUE(iphone.emptyScanButton()->isEnabled());
  // While a search runs the iPhone's buttons wait; the Android one stays enabled.
  f.states->set({}, true);
  EXPECT_TRUE(android.showsScanning());
  EXPECT_TRUE(android.scanButton()->isEnabled());
  EXPECT_FALSE(iphone.scanButton()->isEnabled());
  EXPECT_FALSE(iphone.emptyScanButton()->isEnabled());
  // The click comes while a search is already shown as running, and it must still reach the
  // callback.
  android.scanButton()->click();
  EXPECT_EQ(f.searches, 3);

  // Ids, host names and states are mixed so that the two lists can't agree by chance: Android has
  // to show b, c, m and the iPhone m, c, b, which is also the order of the host names a-02, a-10,
  // b-02.
  f.states->set({{TesmarState::available, {f.device("b", "b-02", TesmarState::available)}},
                 {TesmarState::connecting, {f.device("c", "a-10", TesmarState::connecting)}},
                 {TesmarState::connected, {f.device("m", "a-02", TesmarState::connected)}}});
  testing::drainEvents();
  EXPECT_FALSE(android.showsScanning());
  EXPECT_EQ(rowNames(android.list(), "deviceTile_").join(","), "b,c,m");
  EXPECT_EQ(rowNames(iphone.list(), "deviceCard_").join(","), "m,c,b");
  // Android: Connect unless connected (connecting too); iPhone: a spinner and no button while connecting.
  const std::tuple<const char*, const char*, bool> buttons[] = {
      {"b", "connect", true}, {"c", "connect", false}, {"m", "disconnect", true}};
  // The flag covers two checks: where the iPhone card has the named button it must have no
  // spinner, and for c, which is connecting, the other way round.
  for (const auto& [id, name, iphoneButton] : buttons) {
    SCOPED_TRACE(id);
    auto* tile = android.list()->findChild<QWidget*>(QString("deviceTile_") + id);
    EXPECT_NE(tile->findChild<QPushButton*>(name), nullptr);
    auto* card = iphone.list()->findChild<QWidget*>(QString("deviceCard_") + id);
    EXPECT_EQ(card->findChild<QToolButton*>(name) != nullptr, iphoneButton);
    EXPECT_EQ(card->findChild<QWidget*>("busyIndicator") != nullptr, !iphoneButton);
  }
  EXPECT_FALSE(iphone.emptyScreen()->isVisible());
  saveScreenshot(&android, "phone_devices_android");
  saveScreenshot(&iphone, "phone_devices_iphone");
  f.states->close();
}

TEST(PhoneLayoutsTest, AndroidKeepsOnlyTheSelectedPageTheIphoneKeepsAllFour) {
  testing::RootFixture fixture;
  auto root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
  auto window = std::make_unique<QMainWindow>();
  root->attachTo(window.get());
  {
    auto* android = new MobileMainPage(*root, window.get());
    window->setCentralWidget(android);
    window->resize(420, 800);
    window->show();
    EXPECT_EQ(android->title()->text(), "Devices");
    EXPECT_EQ(android->page()->objectName(), "mobileDevicesPage");
    // A QPointer turns null when its widget is destroyed, so it can show that the devices page was
    // deleted and not merely hidden.
    QPointer<QWidget> devices = android->page();
    android->item(MobileDestination::archive)->click();
    EXPECT_EQ(android->selected(), MobileDestination::archive);
    EXPECT_EQ(android->title()->text(), "Archive");
    EXPECT_TRUE(android->item(MobileDestination::archive)->isChecked());
    EXPECT_TRUE(waitUntil([&] { return devices.isNull(); }));
    EXPECT_EQ(toString(MobileDestination::ai), "_MobileDestination.ai");
    saveScreenshot(window.get(), "phone_android_archive");
  }
  {
    auto* iphone = new IosPhoneMainPage(*root, window.get());
    window->setCentralWidget(iphone);
    EXPECT_EQ(iphone->pages()->count(), 4);
    // The first page is remembered so that coming back can be checked by identity: the same widget
    // means its state was kept, where a rebuilt page would have another address.
    QWidget* first = iphone->pages()->widget(0);
    iphone->item(2)->click();
    EXPECT_EQ(iphone->selectedIndex(), 2);
    // Only the selected entry shows its text; the others shrink to their icon, so the style has to
    // follow each click.
    EXPECT_EQ(iphone->item(2)->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(iphone->item(0)->toolButtonStyle(), Qt::ToolButtonIconOnly);
    iphone->item(0)->click();
    EXPECT_EQ(iphone->pages()->currentWidget(), first);
  }
  // The pages under the window use the root, so they are destroyed and their queued events handled
  // before the root is closed.
  window.reset();
  testing::drainEvents();
  root->close();
}

// The settings tab of each phone home is the phone's settings page, the desktop's its own.
TEST(PhoneLayoutsTest, EachHomeShowsTheSettingsLayoutOfItsKind) {
  testing::RootFixture fixture;
  auto root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
  auto window = std::make_unique<QMainWindow>();
  root->attachTo(window.get());
  // Searches by C++ type instead of object name and returns the first match, or null if the page
  // has not been built. The result says something about a layout only after its settings tab
  // exists.
  const auto settingsPage = [](QWidget* in) -> SettingsPage* {
    for (auto* widget : in->findChildren<QWidget*>()) {
      if (auto* page = dynamic_cast<SettingsPage*>(widget)) return page;
    }
    return nullptr;
  };
  auto* android = new MobileMainPage(*root, window.get());
  window->setCentralWidget(android);
  window->resize(420, 800);
  window->show();
  android->item(MobileDestination::settings)->click();
  ASSERT_NE(settingsPage(android), nullptr);
  EXPECT_TRUE(settingsPage(android)->phoneLayout());
  auto* iphone = new IosPhoneMainPage(*root, window.get());
  window->setCentralWidget(iphone);
  // No click is needed here, unlike for Android above: the iPhone home holds its pages from the
  // start, the settings page among them.
  ASSERT_NE(settingsPage(iphone), nullptr);
  EXPECT_TRUE(settingsPage(iphone)->phoneLayout());
  auto* desktop = new MainPage(*root, window.get());
  window->setCentralWidget(desktop);
  QTest::mouseClick(desktop->navigation()->entry(LeftNavigationMenuState::settings), Qt::LeftButton);
  // The desktop page may appear only after the click has been handled, so it is awaited before its
  // layout is asked for.
  ASSERT_TRUE(waitUntil([&] { return settingsPage(desktop) != nullptr; }));
  EXPECT_FALSE(settingsPage(desktop)->phoneLayout());
  window.reset();
  testing::drainEvents();
  root->close();
}

TEST(MyAppTest, TheDesktopHomeIsTheMenuBarAroundTheMainPage) {
  testing::RootFixture fixture;
  QMainWindow window;
  MyApp app(&window, fixture.inputs(), std::nullopt);
  EXPECT_EQ(app.layout(), HomeLayout::desktop);
  // The cast proves that the menu bar is the outermost widget; the main page must then be its
  // child, not the window's.
  auto* menuBar = dynamic_cast<ZelvoPlatformMenuBar*>(window.centralWidget());
  ASSERT_NE(menuBar, nullptr);
  EXPECT_NE(dynamic_cast<MainPage*>(menuBar->child()), nullptr);
  window.resize(1280, 800);
  window.show();
  // Waiting for the child to move down from 0 makes sure the menu has been given its room before
  // the picture is taken.
  ASSERT_TRUE(waitUntil([&] { return menuBar->inWindowMenu() != nullptr && menuBar->child()->y() > 0; }));
  // The tab bodies find the root tree above them.
  for (auto* label : window.findChildren<QLabel*>()) EXPECT_NE(label->text(), "Devices are not available.");
  saveScreenshot(&window, "my_app_desktop");
  // Closing takes the app's widget out of the window again, so the window, which outlives the app
  // here, is left without a central widget.
  app.close();
  EXPECT_EQ(window.centralWidget(), nullptr);
  testing::drainEvents();
}

TEST(MyAppTest, AForcedPhonePlatformGetsItsPhoneLayout) {
  const std::pair<TargetPlatform, const char*> phones[] = {{TargetPlatform::android, "mobileMainPage"},
                                                           {TargetPlatform::iOS, "iosPhoneMainPage"}};
  for (const auto& [platform, name] : phones) {
    testing::RootFixture fixture;
    QMainWindow window;
    // The last argument replaces the capabilities of the machine running the test. 390 is below
    // the 600 limit, so each platform lands on its phone home even in a desktop window.
    MyApp app(&window, fixture.inputs(), std::nullopt, QuantoriumPlatformCapabilities{platform, 390});
    ASSERT_NE(window.centralWidget(), nullptr);
    EXPECT_EQ(window.centralWidget()->objectName(), name);
    app.close();
    testing::drainEvents();
  }
}

}  // namespace
}  // namespace quantorium
