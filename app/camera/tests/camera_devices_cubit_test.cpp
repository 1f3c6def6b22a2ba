#include "camera/camera_devices_cubit.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "camera/oculane/macos_oculane.h"
#include "camera/oculane/windows_oculane.h"
#include "camera_test_support.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::FakeChannel;
using testing::FakeOsCameraPlugin;
using testing::FakeVistrel;
using testing::LogCapture;
using testing::Pending;
using testing::runTask;
using P = ResolutionPreset;

TEST(CameraResolutionPresetsTest, PresetsFollowTheAspectOfTheReportedResolutions) {
  struct Case {
    const char* name;
    std::vector<CameraResolution> resolutions;
    bool wide;
    std::vector<P> presets;
  };
  const std::vector<Case> cases{
      {"wide of 720p and VGA", {{1280, 720}, {640, 480}}, true, {P::high, P::veryHigh, P::ultraHigh, P::max}},
      {"narrow of 720p and VGA", {{1280, 720}, {640, 480}}, false, {P::medium, P::high, P::veryHigh, P::ultraHigh, P::max}},
      {"no wide resolution: all count", {{640, 480}}, true, {P::medium, P::high, P::veryHigh, P::ultraHigh, P::max}},
      {"tiny", {{320, 240}}, false, {P::low, P::medium, P::high, P::veryHigh, P::ultraHigh, P::max}},
      {"nothing reported", {}, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CameraDevicesCubit::supportedResolutionPresetsForResolutions(c.resolutions, c.wide), c.presets) << c.name;
  }
  EXPECT_TRUE(CameraDevicesCubit::isWideResolution({1400, 900}));
  EXPECT_FALSE(CameraDevicesCubit::isWideResolution({1399, 900}));
  EXPECT_FALSE(CameraDevicesCubit::isWideResolution({1400, 0}));
  EXPECT_FALSE(CameraDevicesCubit::isWideResolution({1400, -900}));
}

struct DevicesFixture : ::testing::Test {
  VirtualClock clock;
  std::shared_ptr<FakeOsCameraPlugin> plugin =
      std::make_shared<FakeOsCameraPlugin>(std::vector<std::string>{"Front <1>", "Side <2>"});
  testing::CameraLayer services{oculane::CameraPlatformServices{"windows", &clock, plugin, nullptr}};
  std::map<std::string, EncodableList> resolutions{
      {"Front <1>", EncodableList{EncodableMap{{"width", EncodableValue::integer(1280)}, {"height", EncodableValue::integer(720)}},
                                  EncodableMap{{"width", EncodableValue::integer(640)}, {"height", EncodableValue::integer(480)}}}},
      {"Side <2>", EncodableList{EncodableMap{{"width", EncodableValue::integer(640)}, {"height", EncodableValue::integer(480)}}}}};
  FakeChannel properties{services.channels, "oculane/camera_properties", [this](const MethodCall& call) {
                           if (call.method != "getSupportedResolutions") return MethodResponse::success();
                           auto it = resolutions.find(testing::argString(call, "deviceName"));
                           return MethodResponse::success(it == resolutions.end() ? EncodableValue() : EncodableValue(it->second));
                         }};
  std::shared_ptr<CameraRepository> repository = std::make_shared<CameraRepository>(services.platform, clock);
  std::shared_ptr<CameraDevicesCubit> cubit = std::make_shared<CameraDevicesCubit>(repository, clock);

  oculane::CameraControllerWindows& controllerOf(int index) {
    auto* wrapper = dynamic_cast<WrapperCameraController*>(cubit->state().cameras.at(static_cast<std::size_t>(index)).get());
    return *dynamic_cast<oculane::CameraControllerWindows*>(wrapper->controller().get());
  }
  void advancePast(Pending<bool>& pending) {
    for (int i = 0; i < 10 && !pending.done(); ++i) {
      testing::drainEvents();
      clock.advance(50ms);
    }
  }
  void refresh() {
    Pending<bool> done([](std::shared_ptr<CameraDevicesCubit> c) -> QCoro::Task<bool> {
      co_await c->refreshCameras();
      co_return true;
    }(cubit));
    advancePast(done);
    ASSERT_TRUE(done.waitDone());
  }
};

TEST_F(DevicesFixture, StartUpSelectsStoredCamerasAndChoosesSupportedPresets) {
  std::vector<CameraState> states;
  auto subscription = cubit->stream().listen([&](const CameraState& s) { states.push_back(s); });
  runTask(cubit->initialize({"Side <2>", "gone <9>"}, {{"Side <2>", P::low}, {"Front <1>", P::high}}, {{"Front <1>", true}}));
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(states[0].isLoading);
  const auto& state = cubit->state();
  EXPECT_FALSE(state.isLoading);
  EXPECT_EQ(state.isSelected, (std::vector<bool>{false, true}));
  EXPECT_EQ(cubit->activeCameraIds(), (std::vector<std::string>{"Side <2>"}));  // the absent one is dropped
  EXPECT_EQ(state.supportedResolutionPresets.at("Front <1>"), (std::vector<P>{P::high, P::veryHigh, P::ultraHigh, P::max}));
  EXPECT_TRUE(cubit->canChooseWide("Front <1>"));
  EXPECT_FALSE(cubit->canChooseWide("Side <2>"));
  EXPECT_FALSE(cubit->wideModeFor("Side <2>"));  // forced by its only resolution
  // Low is not offered by a camera whose smallest height is 480: the preferred supported preset.
  EXPECT_EQ(controllerOf(1).resolutionPreset, P::medium);
  EXPECT_EQ(state.selectedResolutionPresets.at("Side <2>"), P::low);  // the stored choice stays
  EXPECT_EQ(controllerOf(0).resolutionPreset, P::high);
  EXPECT_EQ(controllerOf(0).wide, true);
  EXPECT_EQ(state.selectedCameraIds(), (std::set<std::string>{"Side <2>"}));
  EXPECT_EQ(state.cameraInfos().at(1)->index, 1);
  EXPECT_TRUE(state.cameraInfos().at(1)->isSelected);

  // Once only.
  runTask(cubit->initialize({}, {}, {}));
  EXPECT_EQ(cubit->state().isSelected, (std::vector<bool>{false, true}));
}

TEST_F(DevicesFixture, RefreshReleasesActivePreviewsPausesAndKeepsObjectsAndSelection) {
  runTask(cubit->initialize({"Front <1>"}, {}, {}));
  auto front = cubit->state().cameras.at(0);
  runTask(front->preview().initialization->wait());
  Pending<bool> refreshing([](std::shared_ptr<CameraDevicesCubit> c) -> QCoro::Task<bool> {
    co_await c->refreshCameras();
    co_return true;
  }(cubit));
  testing::drainEvents();
  EXPECT_TRUE(cubit->state().isLoading);
  EXPECT_EQ(plugin->disposed, (std::vector<std::int64_t>{1}));
  clock.advance(149ms);
  testing::drainEvents();
  EXPECT_FALSE(refreshing.done());
  LogCapture log(zelvoLog());
  runTask(cubit->toggleSelectCamera(1));
  EXPECT_TRUE(log.contains("toggleSelectCamera(index: 1) ignored: toggle in progress"));
  clock.advance(1ms);
  ASSERT_TRUE(refreshing.waitDone());
  EXPECT_FALSE(cubit->state().isLoading);
  EXPECT_EQ(cubit->state().cameras.at(0).get(), front.get());
  EXPECT_EQ(cubit->state().isSelected, (std::vector<bool>{true, false}));
}

TEST_F(DevicesFixture, AVanishedCameraIsReleasedAndComesBackInactiveAtTheEnd) {
  runTask(cubit->initialize({"Front <1>", "Side <2>"}, {}, {}));
  auto front = cubit->state().cameras.at(0);
  runTask(front->preview().initialization->wait());
  plugin->names = {"Side <2>"};
  refresh();
  ASSERT_EQ(cubit->state().cameras.size(), 1u);
  EXPECT_FALSE(front->isInitialized());
  plugin->names = {"Front <1>", "Side <2>"};
  refresh();
  ASSERT_EQ(cubit->state().cameras.size(), 2u);
  EXPECT_EQ(cubit->state().cameras[1]->id(), "Front <1>");
  EXPECT_EQ(cubit->state().isSelected, (std::vector<bool>{true, false}));
}

TEST_F(DevicesFixture, ToggleReleasesADeactivatedCameraAndRestartAppliesANewPreset) {
  runTask(cubit->initialize({"Front <1>"}, {}, {}));
  auto front = cubit->state().cameras.at(0);
  runTask(front->preview().initialization->wait());
  runTask(cubit->toggleSelectCamera(0));
  EXPECT_FALSE(front->isInitialized());
  EXPECT_EQ(cubit->state().isSelected, (std::vector<bool>{false, false}));
  runTask(cubit->toggleSelectCamera(5));  // logged, ignored

  runTask(front->preview().initialization->wait());
  Pending<bool> restart(cubit->restartCameraPreview(0, P::low, false));
  advancePast(restart);
  ASSERT_TRUE(restart.waitDone());
  EXPECT_TRUE(restart.value());
  EXPECT_FALSE(front->isInitialized());
  // Low is not offered narrow here either (smallest height 480): the preferred one.
  EXPECT_EQ(controllerOf(0).resolutionPreset, P::medium);
  EXPECT_EQ(controllerOf(0).wide, false);
  EXPECT_EQ(cubit->state().selectedResolutionPresets.at("Front <1>"), P::medium);
}

TEST_F(DevicesFixture, RestartIsRefusedForRecordingAndUeyeCameras) {
  FakeVistrel vistrel(services.channels, {{"4103"}});
  runTask(cubit->initialize({}, {}, {}));
  ASSERT_EQ(cubit->state().cameras.size(), 3u);
  EXPECT_FALSE(runTask(cubit->restartCameraPreview(2, P::high)));  // uEye
  auto front = cubit->state().cameras.at(0);
  QTemporaryDir folder;
  plugin->recordingFolder = folder.path().toStdString();
  ASSERT_TRUE(testing::await(front->startRecording(folder.filePath("front.mp4").toStdString())).isSuccess());
  EXPECT_FALSE(runTask(cubit->restartCameraPreview(0, P::high)));
  EXPECT_TRUE(front->isInitialized());
  EXPECT_TRUE(testing::await(front->stopRecording()).isSuccess());
  EXPECT_TRUE(testing::await(front->dispose()).isSuccess());
}

TEST_F(DevicesFixture, SettingsBeforeTheFirstListingAreKeptForIt) {
  LogCapture log(zelvoLog());
  cubit->applySettings({"Side <2>"}, {{"Front <1>", P::veryHigh}}, {});
  EXPECT_TRUE(log.contains("applySettings() skipped: no cameras loaded yet"));
  runTask(cubit->initialize({}, {}, {}));  // the mediator's values arrive later, empty here
  cubit->applySettings({"Side <2>"}, {{"Front <1>", P::veryHigh}}, {});
  EXPECT_EQ(cubit->state().isSelected, (std::vector<bool>{false, true}));
  EXPECT_EQ(controllerOf(0).resolutionPreset, P::veryHigh);
  const auto before = cubit->state();
  cubit->applySettings({"Side <2>"}, {{"Front <1>", P::veryHigh}}, {});
  EXPECT_TRUE(log.contains("applySettings() skipped: selection unchanged"));
  EXPECT_EQ(cubit->state(), before);
}

class FailingMacPlugin : public oculane::MacOsCameraPlugin {
 public:
  bool fail = true;
  QCoro::Task<std::vector<std::string>> listDevices() override {
    if (fail) throw std::runtime_error("no camera access");
    co_return std::vector<std::string>{"mac"};
  }
  QCoro::Task<std::optional<oculane::MacOsInitializedDevice>> initializeVideo(std::string) override { co_return std::nullopt; }
  QCoro::Task<> startVideoRecording(std::string, std::string) override { co_return; }
  QCoro::Task<std::optional<std::string>> stopVideoRecording(std::string) override { co_return std::nullopt; }
  QCoro::Task<> destroy(std::string) override { co_return; }
};

TEST(CameraDevicesCubitTest, AFailedStartUpLetsTheNextOneTryAgain) {
  auto mac = std::make_shared<FailingMacPlugin>();
  testing::CameraLayer services(oculane::CameraPlatformServices{"macos", &Clock::system(), nullptr, mac});
  auto cubit = std::make_shared<CameraDevicesCubit>(std::make_shared<CameraRepository>(services.platform));
  LogCapture log(zelvoLog());
  runTask(cubit->initialize({"mac"}, {}, {}));
  EXPECT_TRUE(log.contains("CameraDevicesCubit _init() failed: no camera access"));
  EXPECT_FALSE(cubit->state().isLoading);
  mac->fail = false;
  runTask(cubit->initialize({"mac"}, {}, {}));
  EXPECT_EQ(cubit->state().isSelected, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace quantorium
