/*
 * Checks the live preview of raw cell values: starting it on a connected mat, thinning its frames,
 * and putting the device back as it was. The emulator tests run against a separate process and
 * compare the command codes it logs, so they prove what reaches the device. The remaining
 * controller tests use a scripted device whose frames are added by hand, one of them with a
 * virtual clock, which makes timing exact. Running previews are counted in a shared registry,
 * through which the shell can stop them when its window closes.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <memory>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "foundation/clock.h"
#include "link/device/connected_tesmar_device.h"
#include "manufacturer/state/manufacturer_real_cells_controller.h"
#include "refusing_tesmar_device.h"
#include "manufacturer/manufacturer_shell_pages.h"
#include "manufacturer/presentation/define_geometry.h"
#include "shell_interface/shell_pages.h"

namespace quantorium {
namespace {

using testing::EmulatorProcess;
using testing::pumpUntil;
using testing::runTask;

// The first eight cells are unmasked and the rate is 100 Hz. Both differ from what the preview
// sets for itself, so a restore or a changed rate can be noticed.
ConnectedDeviceProperties readyProperties(VersionNumber firmware = VersionNumber(3, 1, 0, 0)) {
  ConnectedDeviceProperties p;
  p.name = "Mat";
  p.uniqueId = "EMU-0001";
  p.firmwareVersion = firmware;
  p.mask = std::vector<bool>(256, false);
  for (int i = 0; i < 8; ++i) p.mask[static_cast<std::size_t>(i)] = true;
  p.measurementSettings = TesmarMeasurementSettings(DataCollectionMode::hybrid, std::nullopt, 100);
  return p;
}

// The codes the emulator logged ("COMMAND <code> <micros>"), in order.
std::vector<int> loggedCommands(EmulatorProcess& emulator) {
  std::vector<int> codes;
  // The blank after the digits is part of the pattern, so a code cut off at the end of the output
  // is not taken for a shorter one.
  static const QRegularExpression line("COMMAND (\\d+) ");
  auto it = line.globalMatch(emulator.readOutput());
  while (it.hasNext()) codes.push_back(it.next().captured(1).toInt());
  return codes;
}

// A constructor cannot use the ASSERT macros, so a failed start or connection simply leaves device
// null. Each test has to check device before using it.
struct EmulatedMat {
  explicit EmulatedMat(std::vector<std::string> args, ConnectedDeviceProperties properties = readyProperties()) {
    // Logging feeds loggedCommands; the cell pattern gives each cell its own value, which the
    // first test relies on.
    args.push_back("--log-commands");
    args.push_back("--cell-pattern");
    emulator = std::make_unique<EmulatorProcess>(args);
    if (!emulator->ready) return;
    connections = testing::loopbackConnections();
    auto wifi = testing::emulatedDevice(*emulator, *connections);
    if (!testing::await(wifi->connect()).isSuccess()) return;
    device = std::make_shared<ConnectedTesmarDevice>(wifi, std::move(properties));
    (void)loggedCommands(*emulator);  // the connection's own commands
  }
  // Members are destroyed in reverse order: the share in the device goes first, then the
  // connections, then the emulator process they talk to.
  std::unique_ptr<EmulatorProcess> emulator;
  std::unique_ptr<GlobalDeviceConnections> connections;
  std::shared_ptr<ConnectedTesmarDevice> device;
};

// The codes behind the first occurrence of the given one. The result is empty both when the code
// is missing and when it comes last.
std::vector<int> after(const std::vector<int>& codes, int code) {
  auto at = std::find(codes.begin(), codes.end(), code);
  return at == codes.end() ? std::vector<int>{} : std::vector<int>(at + 1, codes.end());
}

// Follows one preview from start to stop on firmware 3.1, which needs no priming, so the log holds
// a single start command.
TEST(ManufacturerRealCellsEmulatorTest, ShowsEveryCellsOwnValueAndRestoresTheDeviceOnStop) {
  EmulatedMat mat({});
  ASSERT_TRUE(mat.device);
  auto previews = std::make_shared<ManufacturerRealCellsPreviews>();
  auto controller = ManufacturerRealCellsController::create(Clock::system(), previews);
  runTask(controller->start(mat.device, std::nullopt));
  ASSERT_TRUE(controller->isRunning()) << controller->errorText().value_or("");
  EXPECT_EQ(previews->activeCount(), 1u);
  ASSERT_TRUE(pumpUntil([&] { return controller->uiFrameCount() >= 1; }));
  const auto values = controller->adValues();
  ASSERT_EQ(values.size(), 256u);
  // Cell 0 reads 900 and cell 255 reads 900 + 6 * 255 = 2430. A swapped or shifted cell would show
  // at once, as no two values are alike.
  for (int c = 0; c < 256; ++c) ASSERT_EQ(values[static_cast<std::size_t>(c)], 900 + 6 * c) << c;
  // Online at 5 Hz: two frames are at least 200 ms apart.
  ASSERT_TRUE(pumpUntil([&] { return controller->uiFrameCount() >= 3; }, std::chrono::seconds(3)));

  runTask(controller->stop());
  EXPECT_FALSE(controller->isRunning());
  EXPECT_EQ(previews->activeCount(), 0u);
  // Stopping clears the display values as well, so no old picture stays on the grid.
  EXPECT_EQ(controller->adValues(), std::vector<int>(256, 0));
  pumpUntil([] { return false; }, std::chrono::milliseconds(100));  // the emulator's last lines arrive
  const auto codes = loggedCommands(*mat.emulator);
  // Start: full mask, online settings, zero, start; stop: stop, safe settings, the cached mask.
  const auto started = std::find(codes.begin(), codes.end(), 452);
  ASSERT_NE(started, codes.end());
  EXPECT_EQ(std::vector<int>(started, started + 2), (std::vector<int>{452, 441}));
  // Compares the whole rest of the log: after the start come stop, settings and mask, and nothing
  // else. The mask goes last, once the measurement has ended.
  EXPECT_EQ(after(codes, 11), (std::vector<int>{21, 441, 452}));
}

// The check for a running measurement comes before the first command and before the preview is
// registered, so a refusal leaves no trace on the device or in the registry.
TEST(ManufacturerRealCellsEmulatorTest, ADeviceAlreadyMeasuringIsLeftAlone) {
  auto properties = readyProperties();
  properties.systemStatus.measurementStatus = TesmarMeasurementStatus::inProgress;
  EmulatedMat mat({}, properties);
  ASSERT_TRUE(mat.device);
  auto previews = std::make_shared<ManufacturerRealCellsPreviews>();
  auto controller = ManufacturerRealCellsController::create(Clock::system(), previews);
  runTask(controller->start(mat.device, std::nullopt));
  EXPECT_FALSE(controller->isRunning());
  EXPECT_EQ(controller->errorText(), "Bad state: The selected device is already measuring");
  EXPECT_EQ(previews->activeCount(), 0u);
  // Not stopped, not re-masked: it may be recording for someone else.
  EXPECT_EQ(loggedCommands(*mat.emulator), std::vector<int>{});
}

// Firmware before 3 gets a short start and stop ahead of zeroing. The codes in between are left
// open; the two ends of the sequence are what counts.
TEST(ManufacturerRealCellsEmulatorTest, OldFirmwareKeepsItsRateAndIsPrimedBeforeZeroing) {
  EmulatedMat mat({"--firmware", "2.9.9"}, readyProperties(VersionNumber(2, 9, 9, 9)));
  ASSERT_TRUE(mat.device);
  auto controller = ManufacturerRealCellsController::create();
  runTask(controller->start(mat.device, std::nullopt));
  ASSERT_TRUE(controller->isRunning()) << controller->errorText().value_or("");
  const auto codes = loggedCommands(*mat.emulator);
  // Settings, then a short start and stop, then (after zeroing) the real start.
  const auto fromSettings = after(codes, 441);
  // With at least three entries, the final start cannot be the same entry as the priming start at
  // index 0.
  ASSERT_GE(fromSettings.size(), 3u);
  EXPECT_EQ(fromSettings[0], 11);
  EXPECT_EQ(fromSettings[1], 21);
  EXPECT_EQ(fromSettings.back(), 11);
  runTask(controller->stop());
}

// A device that answers every step and streams what the test adds.
class ScriptedMat final : public testing::RefusingTesmarDevice {
 public:
  ScriptedMat() : RefusingTesmarDevice("SCRIPTED", TesmarState::connected) {}
  DeviceTask<> setMask(std::vector<bool>) override { return ok("mask"); }
  DeviceTask<> setMeasurementSettings(TesmarMeasurementSettings) override { return ok("settings"); }
  DeviceTask<> zero() override { return ok("zero"); }
  DeviceTask<> stopMeasurement() override { return ok("stop"); }
  // Hands out the stream of the controller below, so a frame the test adds goes straight to
  // whoever started the measurement.
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string>) override {
    steps.push_back("start");
    co_return Success(frames.stream());
  }
  // Takes the name by value because this is a coroutine: the string then lives in its frame and
  // does not depend on the caller's temporary.
  DeviceTask<> ok(std::string step) {
    steps.push_back(std::move(step));
    co_return Success<>::empty();
  }
  StreamController<TesmarFrame> frames;
  std::vector<std::string> steps;
};

// Values count up from first, so a value tells its own index. The last one, first + count - 1,
// must fit into 16 bits.
TesmarFrame frameOf(std::size_t count, std::int16_t first) {
  TesmarFrame::RawValues values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<std::int16_t>(first + static_cast<std::int16_t>(i));
  return TesmarFrame(DateTime::nowUtc(), std::move(values), 1);
}

// The clock moves only when the test advances it, so the 200 ms limit can be probed to the
// microsecond: 199,999 is too early, 200,000 is accepted.
TEST(ManufacturerRealCellsTest, TakesOneFrameIn200MsAndCutsOrPadsTo256Values) {
  VirtualClock clock;
  auto mat = std::make_shared<ScriptedMat>();
  auto device = std::make_shared<ConnectedTesmarDevice>(mat, readyProperties());
  auto controller = ManufacturerRealCellsController::create(clock);
  runTask(controller->start(device, std::nullopt));
  ASSERT_TRUE(controller->isRunning());

  mat->frames.add(frameOf(300, 1000));
  EXPECT_EQ(controller->uiFrameCount(), 1);
  EXPECT_EQ(controller->adValues()[255], 1255);
  clock.advance(std::chrono::microseconds(199'999));
  mat->frames.add(frameOf(100, 2000));
  EXPECT_EQ(controller->uiFrameCount(), 1);  // dropped
  clock.advance(std::chrono::microseconds(1));
  mat->frames.add(frameOf(100, 2000));
  EXPECT_EQ(controller->uiFrameCount(), 2);
  EXPECT_EQ(controller->adValues()[99], 2099);
  // The earlier frame had 1100 at this index, so a zero proves that short frames are padded and do
  // not leave old values behind.
  EXPECT_EQ(controller->adValues()[100], 0);
  // Ten frames 100 ms apart: five are taken.
  for (int i = 0; i < 10; ++i) {
    clock.advance(std::chrono::milliseconds(100));
    mat->frames.add(frameOf(256, 1));
  }
  // The last frame was taken at 200 ms. Of those arriving at 300 to 1200 ms, the ones at 400, 600,
  // 800, 1000 and 1200 pass, and 2 + 5 = 7.
  EXPECT_EQ(controller->uiFrameCount(), 7);

  // The stream ends by itself: the message shows until the stop has run, which runs once.
  std::vector<std::optional<std::string>> shown;
  auto watching = controller->changes().listen([&](const RealCellsChanged&) { shown.push_back(controller->errorText()); });
  mat->frames.close();
  // Nothing is pumped between closing the stream and this check, so the change must be reported
  // from within close. The listener is needed because the message disappears again once the stop
  // has finished.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "Real-cell measurement stopped unexpectedly");
  ASSERT_TRUE(pumpUntil([&] { return !controller->isStopping() && !controller->errorText(); }));
  runTask(controller->stop());
  EXPECT_EQ(std::count(mat->steps.begin(), mat->steps.end(), "stop"), 1);
  // The cached mask came back after the safe settings.
  EXPECT_EQ(mat->steps.back(), "mask");
}

// The second call must join the stop already under way and not send the commands again. Both tasks
// still have to finish.
TEST(ManufacturerRealCellsTest, StopsCalledTogetherShareOneSequence) {
  auto mat = std::make_shared<ScriptedMat>();
  auto properties = readyProperties();
  properties.mask.clear();  // nothing cached: no mask is sent back
  auto device = std::make_shared<ConnectedTesmarDevice>(mat, properties);
  auto controller = ManufacturerRealCellsController::create();
  runTask(controller->start(device, std::nullopt));
  // Drops the steps of the start, so that the final comparison covers the stop alone.
  mat->steps.clear();
  auto first = controller->stop();
  auto second = controller->stop();
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(mat->steps, (std::vector<std::string>{"stop", "settings"}));
}

// The wizard is built by the shell pages and shares their registry, so a preview started through
// its controller is found and stopped from the shell, without the wizard being asked.
TEST(ManufacturerRealCellsTest, TheWindowCloseStopsEveryPreviewAndTheTabShowsTheWizard) {
  ShellPages pages;
  auto previews = std::make_shared<ManufacturerRealCellsPreviews>();
  installManufacturerShellPages(pages, previews);
  QWidget parent;
  QWidget* tab = pages.tabContent(LeftNavigationMenuState::manufacturer, &parent);
  EXPECT_NE(dynamic_cast<DefineGeometry*>(tab), nullptr);
  auto* wizard = dynamic_cast<DefineGeometry*>(tab);
  ASSERT_NE(wizard, nullptr);
  auto mat = std::make_shared<ScriptedMat>();
  auto controller = wizard->realCellsController();
  runTask(controller->start(std::make_shared<ConnectedTesmarDevice>(mat, readyProperties()), std::nullopt));
  ASSERT_EQ(previews->activeCount(), 1u);
  runTask(pages.stopManufacturerMeasurements());
  EXPECT_EQ(previews->activeCount(), 0u);
  EXPECT_FALSE(controller->isRunning());
}

TEST(ManufacturerRealCellsTest, RawValuesFollowTheTenLevelScale) {
  struct Case {
    int raw;
    QRgb expected;
  };
  // The scale is flat at both ends: 0 looks like 900, and 9000 looks like 2500.
  const Case cases[] = {{0, 0xFF3F3F3F},   {900, 0xFF3F3F3F}, {950, 0xFF5F5F5F},
                        {1200, 0xFF000000}, {2500, 0xFFFF00FF}, {9000, 0xFFFF00FF}};
  for (const auto& c : cases) EXPECT_EQ(manufacturerAdColor(c.raw).rgba(), c.expected) << c.raw;
  EXPECT_EQ(manufacturerRealCellsSettingsFor(TesmarMeasurementSettings(DataCollectionMode::hybrid, std::nullopt, 100),
                                             VersionNumber(2, 9, 9, 9))
                .streamingRateInHz(),
            100);
  EXPECT_EQ(manufacturerRealCellsSettingsFor(TesmarMeasurementSettings(DataCollectionMode::hybrid, std::nullopt, 100),
                                             VersionNumber(3, 0, 0, 0))
                .streamingRateInHz(),
            5);
}

}  // namespace
}  // namespace quantorium
