/*
 * Checks how the program's long-lived objects are made, found, ordered and closed, and how
 * mediators let one of them react to another. RootProviders is tested first, with small types that
 * note their closing; GlobalDependencyInjection is then built from the inputs of a fixture.
 * Attaching the tree to a window makes the eager objects, a read makes a lazy one, and close ends
 * and releases what was made. Where mediators are placed, they live in an inner block, so they are
 * gone before the tree is closed.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <fstream>

#include "camera/camera_texture_id_cubit.h"
#include "core/app_config.h"
#include "firmware/firmware_update_cubit.h"
#include "hub/battery_issue_cubit.h"
#include "hub/device_connection_bloc.h"
#include "hub/sampling_rate_cubit.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "shell/root_mediators.h"
#include "shell_interface/root_slots.h"
#include "shell_interface/usb_download_cubit.h"
#include "texts/localization_cubit.h"
#include "shell_test_support.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::RootFixture;

// Notes its name in a list when it is closed, so a test can read the order of closing from that
// list. The list is held by plain pointer and has to outlive the probe, which is why the tests
// declare it before the providers.
struct Probe {
  explicit Probe(std::vector<std::string>* closes, std::string name) : closes(closes), name(std::move(name)) {}
  void close() { closes->push_back(name); }
  std::vector<std::string>* closes;
  std::string name;
};
// Providers are looked up by type, so the tests need types of their own that behave alike; each
// inherits the constructor and close from Probe.
struct First : Probe { using Probe::Probe; };
struct Second : Probe { using Probe::Probe; };
struct Third : Probe { using Probe::Probe; };
// Has no close method: the container has to accept such a type and pass over it when closing.
struct Unclosable {};

// Follows the objects through their whole life: listed, made, read again, closed and released.
// Second is the eager one and needs First, so one insertion shows both the making on demand and
// the order that comes from it.
TEST(RootProvidersTest, LazyObjectsAreMadeOnceOnFirstReadAndClosedLastMadeFirst) {
  std::vector<std::string> closes;
  int made = 0;
  // Declared outside the block and weak, so it can tell whether the container let go of the object
  // without keeping it alive itself.
  std::weak_ptr<First> first;
  {
    RootProviders providers;
    providers.provide<First>("First", Creation::lazy, [&](RootProviders&) {
      ++made;
      return std::make_shared<First>(&closes, "First");
    });
    // Reading First inside this creator makes First on the spot, although it is lazy. First is
    // therefore finished before Second and stands ahead of it in the creation order.
    providers.provide<Second>("Second", Creation::atInsertion, [&](RootProviders& p) {
      p.read<First>();
      return std::make_shared<Second>(&closes, "Second");
    });
    providers.provide<Unclosable>("Unclosable", Creation::lazy, [](RootProviders&) { return std::make_shared<Unclosable>(); });
    // A slot reserves a place for a type without a creator. Reading it gives null, and its name is
    // listed among the empty slots until it is filled.
    providers.slot<Third>("Third");
    // Listing a provider runs no creator, not even that of an eager one; that waits for insert.
    EXPECT_TRUE(providers.creationOrder().empty());
    providers.insert();
    EXPECT_EQ(providers.creationOrder(), (std::vector<std::string>{"First", "Second"}));
    first = providers.read<First>();
    // Compares bare addresses; the pointer from lock() lasts for this statement alone, so no
    // further owner is left to keep First alive after closeAll.
    EXPECT_EQ(providers.read<First>().get(), first.lock().get());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(providers.read<Third>(), nullptr);
    EXPECT_EQ(providers.emptySlots(), std::vector<std::string>{"Third"});
    // Made just before the closing, so that closeAll really meets an object without a close
    // method.
    providers.read<Unclosable>();
    providers.closeAll();
    // The reverse of the creation order: Second, which was made with the help of First, is closed
    // while First is still open.
    EXPECT_EQ(closes, (std::vector<std::string>{"Second", "First"}));
    // Closing also drops the container's own reference, and nobody else holds one here.
    EXPECT_TRUE(first.expired());
    // After the closing a read throws; it neither returns null nor makes the object anew.
    EXPECT_THROW(providers.read<First>(), std::logic_error);
  }
  // The destructor of the providers has run by now. The count is still two, so what closeAll had
  // closed was not closed a second time.
  EXPECT_EQ(closes.size(), 2u);
}

// A creator may read only what is listed before its own provider. This keeps the dependencies free
// of circles and makes the listing order a valid order of making.
TEST(RootProvidersTest, ACreatorThatReadsAProviderListedAfterItsOwnIsRefused) {
  std::vector<std::string> closes;
  RootProviders providers;
  // Listed before Second, so the read inside it breaks the rule. Nothing happens at the listing
  // itself; the refusal comes when First is read.
  providers.provide<First>("First", Creation::lazy, [&](RootProviders& p) {
    p.read<Second>();
    return std::make_shared<First>(&closes, "First");
  });
  providers.provide<Second>("Second", Creation::lazy, [&](RootProviders&) { return std::make_shared<Second>(&closes, "Second"); });
  // Caught by hand because the message matters as well: it names both providers, which tells a
  // maintainer which of the two to move.
  try {
    providers.read<First>();
    FAIL() << "no refusal";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "First reads Second, which is provided after it");
  }
  // Third has neither a provider nor a slot yet, so reading it throws, where an empty slot would
  // give null.
  EXPECT_THROW(providers.read<Third>(), std::logic_error);
  // A type has one place in the container. A second one is refused even under another name, since
  // reads go by type and not by name.
  EXPECT_THROW(providers.slot<First>("First again"), std::logic_error);
  // A later slot is filled in place, keeping the order rule.
  providers.slot<Third>("Third");
  // The order rule goes by the place of the slot and not by the time of filling. Third's slot
  // comes after Second, so its creator may read Second.
  providers.fill<Third>(Creation::lazy, [&](RootProviders& p) {
    p.read<Second>();
    return std::make_shared<Third>(&closes, "Third");
  });
  EXPECT_NE(providers.read<Third>(), nullptr);
  // First is absent, as its creator threw and produced no object. Second was made on demand by
  // Third's creator and so comes before it.
  EXPECT_EQ(providers.creationOrder(), (std::vector<std::string>{"Second", "Third"}));
}

class GlobalDependencyInjectionTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for every test, so stored state, settings and folder of one
  // test do not reach the next.
  RootFixture fixture;
};

// Pins down what exists once the tree is attached to the window, before a page has read anything.
// An object that turns eager, or an eager one that reads another, changes this list.
TEST_F(GlobalDependencyInjectionTest, InsertionMakesTheEagerObjectsAndTheWatchersBeforeAnyPageAsks) {
  auto root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
  QWidget window;
  // Attaching sets off the insertion and ties the tree to the window, from which widgets below can
  // find it.
  root->attachTo(&window);
  // The entries are in order of completion, so an object stands after those its creator read.
  // Names can repeat, as UsbConnectionHub does, so a name alone does not identify an entry.
  EXPECT_EQ(root->creationOrder(),
            (std::vector<std::string>{"AutoSettingsCubit", "UsbConnectionHub", "UsbDownloadCubit",
                                      "SimulatedDebugSettings", "IsolatedSerialPressureValveController",
                                      "IsolatedSerialPressureManometerController", "ExternalPressureControlRepositoryInput",
                                      "SimulatedTesmarRepository", "CameraArchiveRepository",
                                      "SimulatedDebugSettings",
                                      "TesmarConnectionHub", "SimulatedTesmarRepository", "UsbConnectionHub",
                                      "DeviceConnectionBloc", "BatteryIssueCubit", "CameraRepository",
                                      "CameraTextureIdCubit"}));
  // Found by type from below the window; the same objects the tree made.
  QWidget page(&window);
  EXPECT_EQ(rootRead<DeviceConnectionBloc>(&page).get(), root->read<DeviceConnectionBloc>().get());
  // The place exists but is empty, so the lookup through the widgets gives null just like a direct
  // read.
  EXPECT_EQ(rootRead<root_slots::LslCubit>(&page), nullptr);
  // Has no parent and therefore no way up to the window; the lookup then gives null and does not
  // throw.
  QWidget outside;
  EXPECT_EQ(rootRead<DeviceConnectionBloc>(&outside), nullptr);
  // The holders of rooms still to come are named slots.
  const auto slots = root->providers().emptySlots();
  // Asks only that these are among the empty slots, so further slots may come or go without
  // touching the test.
  for (const char* name : {"LslCubit", "DriveUploadCubit", "AccountPageCubit", "NetworkOverlapCubit"}) {
    EXPECT_NE(std::find(slots.begin(), slots.end(), name), slots.end()) << name;
  }
  // Each chart view makes the chart holder of its own measurement: the tree keeps no place for one.
  const auto names = root->providers().names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "TesmarChartCubit"), names.end());
  // Closed by hand while the window still exists; the window is declared after the tree and would
  // be destroyed before it.
  root->close();
}

// The program gives the tree no connections: it makes its own for the hub it makes at insertion
// and for the devices it reads back.
TEST_F(GlobalDependencyInjectionTest, ATreeGivenNoConnectionsMakesItsOwn) {
  // A copy of the fixture's inputs with the connections taken out; the fixture keeps its own, to
  // compare with below.
  RootObjectInputs inputs = fixture.inputs();
  inputs.hub.connections = nullptr;
  auto root = std::make_unique<GlobalDependencyInjection>(std::move(inputs));
  QWidget window;
  root->attachTo(&window);
  EXPECT_NE(root->read<TesmarConnectionHub>(), nullptr);
  ASSERT_NE(root->deviceLinks().connections, nullptr);
  // Also rules out that the tree got hold of the fixture's connections by another way.
  EXPECT_NE(root->deviceLinks().connections, fixture.connections.get());
  root->close();
}

// The settings are changed after the pair was fetched, so the test passes only if the simulation
// reads them live from the same object the tree was given.
TEST_F(GlobalDependencyInjectionTest, TheSimulatedValveAndManometerReadTheTreesDebugSettings) {
  auto root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
  auto pair = root->pressureHardware().pairForValvePort(SimulatedPressureHardwareRegistry::kValvePort);
  ASSERT_NE(pair, nullptr);
  // The relative and the smallest noise are both set to zero, because the reading is compared
  // below for exact equality.
  fixture.debugSettings->setManometerNoiseFraction(0);
  fixture.debugSettings->setManometerNoiseMinKpa(0);
  pair->setTargetPressureKpa(0.1);
  // The pair runs on the system clock: the ramp reaches 0.1 kPa within a millisecond.
  ASSERT_TRUE(testing::pumpUntil([&] { return pair->chamberPressureKpa() == 0.1; }));
  EXPECT_EQ(pair->readPressureKpa(), 0.1);  // no noise at all
  // Ends the simulated pair before the tree is closed around it.
  pair->stop();
  root->close();
}

// Looks at the listing and not at the making, so the tree need not be attached to a window. The
// order matters because a creator may read only providers listed before its own.
TEST_F(GlobalDependencyInjectionTest, TheProvidersFollowTheFixedOrderOfTheTree) {
  GlobalDependencyInjection root(fixture.inputs());
  const auto names = root.providers().names();
  // Gives the position of the first entry with that name. A name that is not listed gets the
  // position past the end and so fails against the one that follows it in the list below.
  auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  // Only the relative order counts; other providers may stand between two of these.
  const std::vector<const char*> order = {
      "TesmarConnectionHub", "SerializerFactory", "UsbConnectionHub", "FileEncryptionRepository", "CameraRepository",
      "CameraArchiveRepository", "FileStorageRepository", "SimulatedDebugSettings", "SimulatedTesmarRepository",
      "TesmarMaskRepository", "LocalizationCubit", "LeftNavigationMenuCubit", "LeftSidebarCubit", "RightSidebarCubit",
      "BottomBarCubit", "TopBarCubit", "DevicesOrderCubit", "ArchivePreviewSettingsCubit", "DisplaySettingsCubit",
      "AutoSettingsCubit", "NetworkOverlapCubit", "DeviceConnectionBloc", "BatteryIssueCubit", "CameraSettingsCubit",
      "VideoSynchronizationSettingsCubit", "TesmarMeasuringBloc", "TesmarSerializerBloc", "UsbDownloadCubit",
      "StaticDevicesCubit", "SamplingRateCubit", "CameraDevicesCubit", "CameraTextureIdCubit", "LslCubit",
      "ArchiveIndexerBloc", "MeasurementIdentificationCubit", "StorageConfigCubit"};
  // Comparing neighbours is enough: if each stands before the next, the whole chain is in order.
  for (std::size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i - 1] << " before " << order[i];
  }
  // The firmware repository and its holder fill their places themselves, without a tag beside them.
  EXPECT_EQ(names.size(), 18u + 54u);
}

// The stored step says that a check for updates was running. Nothing is running after a start, so
// the step falls back to idle, while the bundle already found is kept.
TEST_F(GlobalDependencyInjectionTest, TheFirmwareUpdateHolderStartsFromItsStoredStateWithoutTheCutOffStep) {
  FirmwareUpdateState stored;
  stored.step = FirmwareUpdateSteps::checkingForUpdates;
  stored.newestAvailableBundle = FirmwareUpdateBundle::fromFilePaths(VersionNumber(2, 0, 0), {"tesmar_firmware/2.0.0/zelvo_esp32.bin"});
  // Has to be in the store before the cubit is made, which happens at the read below, since the
  // cubit starts from what it finds there.
  fixture.store->write("firmware_update_cubit", stored.toJson());
  GlobalDependencyInjection root(fixture.inputs());
  auto cubit = root.read<FirmwareUpdateCubit>();
  ASSERT_TRUE(cubit);
  EXPECT_EQ(cubit->state().step, FirmwareUpdateSteps::idle);
  EXPECT_EQ(cubit->state().newestAvailableBundle, stored.newestAvailableBundle);
  EXPECT_EQ(cubit->newestStableAvailableBundle(), stored.newestAvailableBundle);
  EXPECT_TRUE(root.read<FirebaseFunctionsRepository>());
  root.close();
}

// Two questions are asked of the closing: whether a holder was closed, which needs an owner that
// outlives the tree's, and whether the tree let go of it, which needs a weak pointer.
TEST_F(GlobalDependencyInjectionTest, ClosingClosesEveryHolderMadeAndLetsGoOfThem) {
  std::weak_ptr<DeviceConnectionBloc> bloc;
  std::weak_ptr<BatteryIssueCubit> battery;
  std::weak_ptr<TesmarConnectionHub> hub;
  std::weak_ptr<BottomBarCubit> bottomBar;
  std::weak_ptr<SamplingRateCubit> samplingRate;
  std::weak_ptr<CameraTextureIdCubit> textures;
  // These two stay owned by the test, because isClosed can only be asked of an object that still
  // exists.
  std::shared_ptr<DeviceConnectionBloc> keptBloc;
  std::shared_ptr<UsbDownloadCubit> keptDownloads;
  {
    GlobalDependencyInjection root(fixture.inputs());
    QWidget window;
    root.attachTo(&window);
    bloc = root.read<DeviceConnectionBloc>();
    battery = root.read<BatteryIssueCubit>();
    hub = root.read<TesmarConnectionHub>();
    bottomBar = root.read<BottomBarCubit>();
    samplingRate = root.read<SamplingRateCubit>();
    textures = root.read<CameraTextureIdCubit>();
    keptBloc = root.read<DeviceConnectionBloc>();
    keptDownloads = root.read<UsbDownloadCubit>();
    // Made only so that the closing has this holder to deal with as well.
    root.read<LocalizationCubit>();
    root.close();
    EXPECT_TRUE(keptBloc->isClosed());
    EXPECT_TRUE(keptDownloads->isClosed());
    // Expired as soon as close returns, without waiting for the event loop.
    EXPECT_TRUE(battery.expired());
    EXPECT_TRUE(bottomBar.expired());
    EXPECT_TRUE(samplingRate.expired());
    EXPECT_TRUE(textures.expired());
  }
  // The test's own reference has to go first, or the weak pointer could not expire; events still
  // queued are then run before the check.
  keptBloc.reset();
  testing::drainEvents();
  EXPECT_TRUE(bloc.expired());
  // The hub is given up to ten seconds, as its last owner may let go only while events are being
  // processed.
  EXPECT_TRUE(testing::pumpUntil([&] { return hub.expired(); }, std::chrono::seconds(10)));
}

TEST_F(GlobalDependencyInjectionTest, TheSamplingRatePersistenceWritesOnlyAChangeAndKeepsTheConfigurationOnAFailure) {
  auto config = std::make_shared<AppConfigHolder>(AppConfig::appConfigDefaults());
  const auto configured = EffectiveSamplingRate::fromAppConfig(AppConfig::appConfigDefaults().measurement);
  const auto path = fixture.folder.path() / "config.toml";

  // The call returns a function, which is then handed the rate. This rate equals the configured
  // one, so nothing is to be written.
  samplingRatePersistence(config, path)(configured);
  // Queued work runs first; otherwise the missing file might only mean that the writing had not
  // begun.
  testing::drainEvents();
  EXPECT_FALSE(std::filesystem::exists(path));

  // Picks a rate that surely differs from the configured one: 10 if averaging over 5 is
  // configured, otherwise 5.
  const auto other = EffectiveSamplingRate::averagingValue(configured == EffectiveSamplingRate::averagingValue(5) ? 10 : 5);
  samplingRatePersistence(config, path)(other);
  ASSERT_TRUE(testing::pumpUntil([&] { return std::filesystem::exists(path); }, std::chrono::seconds(10)));
  EXPECT_EQ(config->current()->measurement, other.toAppConfig());

  // A folder in the place of the file cannot be written.
  config->setCurrent(AppConfig::appConfigDefaults());
  const auto blocked = fixture.folder.path() / "blocked.toml";
  // The inner folder makes the blocked path a folder with content, which a file cannot replace by
  // renaming either.
  std::filesystem::create_directories(blocked / "inside");
  // Has to listen before the write is started, or the message could be missed.
  testing::LogCapture log(zelvoLog());
  samplingRatePersistence(config, blocked)(other);
  ASSERT_TRUE(testing::pumpUntil([&] { return log.contains("Error writing sampling rate config: "); },
                                 std::chrono::seconds(10)));
  // Checked after the error was logged, so the attempt is over: the rate that could not be stored
  // was not taken into the held configuration.
  EXPECT_EQ(config->current()->measurement, AppConfig::appConfigDefaults().measurement);
}

// ---- mediators ----------------------------------------------------------------------------------

enum class Measuring { idle, starting, measuring, measuringWithError, stopping, done };

// Stands in for the measuring holder, letting a test step through the states directly without a
// device or a recording.
class MeasuringStates : public Cubit<Measuring> {
 public:
  MeasuringStates() : Cubit(Measuring::idle) {}
  void go(Measuring next) { emit(next); }
};

TEST(RootMediatorsTest, TheConsoleSaysMeasuringOnlyWhileAMeasurementRuns) {
  BottomBarCubit bottomBar;
  MeasuringStates measuring;
  std::vector<std::string> texts;
  Subscription recording = bottomBar.consoleInfoStream().listen([&](const std::string& t) { texts.push_back(t); });
  // A measurement with an error still counts as running, so the console goes on saying so.
  MeasuringListener listener(measuring, std::function<bool(const Measuring&)>([](const Measuring& s) {
                               return s == Measuring::measuring || s == Measuring::measuringWithError;
                             }),
                             bottomBar);
  EXPECT_TRUE(texts.empty());  // the state at installation is not replayed
  for (auto state : {Measuring::starting, Measuring::measuring, Measuring::measuringWithError, Measuring::stopping,
                     Measuring::done}) {
    measuring.go(state);
  }
  // One text for each of the five states, in order. The second "Measuring" shows that a change of
  // state is passed on even if the text stays the same.
  EXPECT_EQ(texts, (std::vector<std::string>{"", "Measuring", "Measuring", "", ""}));
  bottomBar.close();
}

TEST_F(GlobalDependencyInjectionTest, SwitchingTheTabShowsTheHiddenConsoleAgain) {
  GlobalDependencyInjection root(fixture.inputs());
  QWidget window;
  root.attachTo(&window);
  {
    RootMediators mediators(root, testing::quietStaticScans());
    const auto pending = mediators.pending();
    // Placed and pending mediators together make 17. With the 15 that the measuring test below
    // lists as placed, 2 are left pending.
    EXPECT_EQ(pending.size(), 17u - mediators.placed().size());
    EXPECT_EQ(std::find(pending.begin(), pending.end(), "LeftNavigationListener"), pending.end());
    auto bottomBar = root.read<BottomBarCubit>();
    auto tabs = root.read<LeftNavigationMenuCubit>();
    bottomBar->hide();
    // Works only because another tab was selected before; if the program came to start on this
    // tab, the selection would be no change and the console would stay hidden.
    tabs->select(LeftNavigationMenuState::measure);
    EXPECT_FALSE(bottomBar->state().hidden);
    bottomBar->hide();
    tabs->select(LeftNavigationMenuState::measure);  // the same tab again is no change
    EXPECT_TRUE(bottomBar->state().hidden);
    tabs->select(LeftNavigationMenuState::archive);
    EXPECT_FALSE(bottomBar->state().hidden);
  }
  root.close();
}

}  // namespace
}  // namespace quantorium

#include "archive_catalog/archive_indexer_bloc.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_timer_cubit.h"

namespace quantorium {
namespace {

// Reads the measuring holders, checks that what they depend on was made first, then places the
// mediators on them and closes the tree.
TEST_F(GlobalDependencyInjectionTest, TheMeasuringSideIsMadeFromTheHoldersBeforeItAndClosedWithTheTree) {
  GlobalDependencyInjection root(fixture.inputs());
  QWidget window;
  root.attachTo(&window);
  auto measuring = root.read<TesmarMeasuringBloc>();
  auto serializer = root.read<TesmarSerializerBloc>();
  auto timer = root.read<MeasurementTimerCubit>();
  auto mask = root.read<TesmarMaskCubit>();
  // Stops the test here if one is null, as three of them are used through their pointers at the
  // end.
  ASSERT_TRUE(measuring && serializer && timer && mask);
  const auto order = root.creationOrder();
  // Searches the order in which objects were made, where the earlier test searched the order of
  // listing. An input that was not made gets the position past the end and fails the comparison
  // below.
  auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  // What the measuring holder is made from is made before it.
  for (const char* input : {"CameraArchiveRepository", "CameraSettingsCubit", "PersistedMeasurementCubit",
                            "FileStorageRepository", "VideoSynchronizationSettingsCubit"}) {
    EXPECT_LT(at(input), at("TesmarMeasuringBloc")) << input;
  }
  EXPECT_LT(at("SerializerFactory"), at("TesmarSerializerBloc"));
  {
    // The inner block ends the mediators before the tree closes the holders they listen to.
    RootMediators mediators(root, testing::quietStaticScans());
    // Outermost first, as the mediators nest.
    EXPECT_EQ(mediators.placed(),
              (std::vector<std::string>{"CameraDevicesMediator", "ArchiveIndexerMediator", "RecordingPausesArchiveIndexing",
                                        "MeasurementBlocAndSerializerBlocMediator", "GoogleDriveAuthMediator",
                                        "MeasurementRecoveryMediator", "BenchPressureWatch", "MeasurementReconnectionMediator",
                                        "MeasuringListener",
                                        "LeftNavigationListener", "SamplingRateMediator", "AutoApplyConfigurationMediator",
                                        "StaticDeviceIpHubMediator", "ActiveAreaMediator",
                                        "UsbSelectionFollowsDeviceList"}));
  }
  // The local pointers still own the holders, so their closed state can be read after the tree has
  // let go of them.
  root.close();
  EXPECT_TRUE(measuring->isClosed());
  EXPECT_TRUE(serializer->isClosed());
  EXPECT_TRUE(timer->isClosed());
}

}  // namespace
}  // namespace quantorium
