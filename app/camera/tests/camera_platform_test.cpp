/*
 * Drives the Windows, macOS and uEye camera layer against fakes of the operating system's plug-ins
 * and of the method channels, and checks both what callers get back and what went over the wire. A
 * test builds a CameraLayer from a platform name, a clock and fake plug-ins, hangs fake channels
 * on its channel registry, then runs coroutines with runTask, or with Pending where a task must be
 * seen while it is unfinished. Controllers come from a listing, and a controller's initialize
 * gives the camera that is then recorded from, stopped or disposed. The fakes must be registered
 * before the call that needs them, and time limits are reached by moving a VirtualClock instead of
 * waiting.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

#include "camera/oculane/camera_properties_windows.h"
#include "camera/oculane/macos_oculane.h"
#include "camera/oculane/vistrel.h"
#include "camera/oculane/windows_oculane.h"
#include "camera_test_support.h"
#include "foundation/clock.h"
#include "test_support.h"

namespace quantorium {
// Its own namespace: the platform names it takes in clash with the room's (Camera, ...).
namespace camera_platform_test {
namespace {

using namespace oculane;
using oculane::Camera;
using oculane::CameraPropertyValue;
using testing::argInt;
using testing::CameraLayer;
using testing::FakeChannel;
using testing::FakeOsCameraPlugin;
using testing::FakeVistrel;
using testing::Pending;
using testing::runTask;

// Runs the task to its end and gives back the text of the Error it raised. An exception of another
// type is not caught here, so it leaves the helper and fails the test. A task that succeeds yields
// the fixed text below, which matches none of the expected messages and shows up readably in the
// failure.
template <class Error, class T>
std::string raisedText(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const Error& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// A Windows layer with one operating system camera and a clock the test moves by hand. The order
// of the members matters: plugin takes the path of folder, and services takes both plugin and the
// address of clock, so each must be built before its user and outlive it.
struct PlatformFixture : ::testing::Test {
  QTemporaryDir folder;
  std::shared_ptr<FakeOsCameraPlugin> plugin =
      std::make_shared<FakeOsCameraPlugin>(std::vector<std::string>{"Integrated Webcam <usb#vid_0c45&pid_6a10>"}, folder.path().toStdString());
  VirtualClock clock;
  CameraLayer services{CameraPlatformServices{"windows", &clock, plugin, nullptr}};

  // Lists anew on each call and takes entry 0, which is the operating system camera because those
  // come before uEye ones. The cast gives null if that entry were another kind of controller.
  std::shared_ptr<CameraControllerWindows> firstController() {
    auto controllers = runTask(services.camera().listController());
    return std::dynamic_pointer_cast<CameraControllerWindows>(controllers.at(0));
  }
};

TEST(CameraPlatformTest, BaseNamesDropTheDevicePart) {
  CameraLayer layer;
  struct Case {
    std::string name;
    std::string base;
  };
  // The name is cut at the bracket and the rest is trimmed on both sides, so "  Spaced Cam   <x>"
  // becomes "Spaced Cam". Without a bracket nothing is trimmed: "No Brackets " keeps its trailing
  // space. A name that is all device part leaves an empty base.
  for (const auto& c : std::vector<Case>{{"Integrated Webcam <usb#vid_0c45>", "Integrated Webcam"},
                                         {"  Spaced Cam   <x>", "Spaced Cam"},
                                         {"No Brackets ", "No Brackets "},
                                         {"<only device>", ""}}) {
    EXPECT_EQ(baseName(c.name), c.base) << c.name;
  }
  // The controller keeps the full text as its id, which tells two cameras of the same model apart,
  // and shows the base name alone.
  CameraControllerWindows controller(layer.platform, OsCameraDescription{"Integrated Webcam <usb#vid_0c45>"});
  EXPECT_EQ(controller.id(), "Integrated Webcam <usb#vid_0c45>");
  EXPECT_EQ(controller.name(), "Integrated Webcam");
}

TEST(CameraPlatformTest, OnlyWindowsAndMacOsHaveALayer) {
  // Building the layer for an unknown platform succeeds; the refusal comes when camera() is asked
  // for.
  CameraLayer linux(CameraPlatformServices{"linux"});
  EXPECT_THROW(
      {
        try {
          linux.camera();
        } catch (const UnsupportedOperation& e) {
          EXPECT_STREQ(e.what(), "Camera is not supported on linux");
          // Rethrown so that EXPECT_THROW still sees the exception after its message has been
          // checked.
          throw;
        }
      },
      UnsupportedOperation);
}

TEST(CameraPlatformTest, ListingPutsOperatingSystemCamerasBeforeUeyeAndNeverFails) {
  {
    // Nothing installed, no uEye channel: the product's state on this machine.
    CameraLayer bare(CameraPlatformServices{});
    EXPECT_TRUE(runTask(bare.camera().listController()).empty());
  }
  auto plugin = std::make_shared<FakeOsCameraPlugin>(std::vector<std::string>{"B cam <2>", "A cam <1>"});
  CameraLayer services(CameraPlatformServices{"windows", &Clock::system(), plugin, nullptr});
  FakeVistrel vistrel(services.channels, {{"4103"}});
  // Lists again on each call, so every check below sees the fakes in their present state.
  auto ids = [&services] {
    std::vector<std::string> ids;
    for (const auto& c : runTask(services.camera().listController())) ids.push_back(c->id());
    return ids;
  };
  // The plug-in's own order is kept, B before A; the listing does not sort.
  EXPECT_EQ(ids(), (std::vector<std::string>{"B cam <2>", "A cam <1>", "vistrel:4103"}));

  // A failing camera plug-in costs its own cameras and no others: the uEye entry is still listed
  // and no error reaches the caller.
  plugin->failListing = true;
  EXPECT_EQ(ids(), (std::vector<std::string>{"vistrel:4103"}));

  plugin->failListing = false;
  // The reverse case: the uEye answer is malformed, with the number 5 as a name. The uEye part is
  // dropped whole, and the operating system cameras remain.
  vistrel.channel().setResponder([](const MethodCall&) {
    return MethodResponse::success(EncodableList{EncodableMap{{"id", "vistrel:1"}, {"name", EncodableValue::integer(5)}}});
  });
  EXPECT_EQ(ids(), (std::vector<std::string>{"B cam <2>", "A cam <1>"}));
}

// Calls on one controller form a queue. The plug-in is held so that the test can look at the
// moment between a call being made and its turn coming.
TEST_F(PlatformFixture, InitialisationsOfOneControllerRunOneAfterTheOther) {
  auto controller = firstController();
  controller->resolutionPreset = ResolutionPreset::veryHigh;
  plugin->holdInitialize = true;
  Pending<std::shared_ptr<InitializedCamera>> first(controller->initialize());
  Pending<std::shared_ptr<InitializedCamera>> second(controller->initialize());
  // Lets both tasks run as far as they can before the count is taken; without it the count would
  // say nothing about the queue.
  testing::drainEvents();
  EXPECT_EQ(plugin->created.size(), 1u);  // the second waits in the queue
  plugin->releaseInitializations();
  ASSERT_TRUE(first.waitDone());
  // The second call reaches the plug-in only after the first has finished, and it is held there in
  // turn. It must have arrived before the next release, or that release would come too early to
  // free it.
  testing::pumpUntil([&] { return plugin->heldInitializations.size() == 1; });
  plugin->releaseInitializations();
  ASSERT_TRUE(second.waitDone());
  EXPECT_EQ(plugin->created.size(), 2u);
  // The preset set on the controller before initialize reaches the plug-in, and audio is left off.
  EXPECT_EQ(plugin->created[0].second.resolutionPreset, ResolutionPreset::veryHigh);
  EXPECT_FALSE(plugin->created[0].second.enableAudio);
  // Each initialisation makes a camera of its own here, unlike a uEye controller, which hands out
  // the open one again.
  EXPECT_NE(first.value()->textureId(), second.value()->textureId());
  EXPECT_EQ(first.value()->size(), (PreviewSize{1280, 720}));  // the first event counts

  // A stop queued behind a slow initialisation waits for it.
  Pending<std::shared_ptr<InitializedCamera>> third(controller->initialize());
  testing::drainEvents();
  // The controller and the camera are passed as parameters, not captured: a coroutine copies its
  // parameters into its frame, while captures would die with this temporary lambda at the end of
  // the statement. The bool gives Pending a value to hold, since stopPreview has none.
  Pending<bool> stop([](auto c, auto cam) -> QCoro::Task<bool> {
    co_await c->stopPreview(cam);
    co_return true;
  }(controller, first.value()));
  testing::drainEvents();
  EXPECT_FALSE(stop.done());
  EXPECT_TRUE(plugin->disposed.empty());
  // Finishes the third initialisation, which lets the queued stop take its turn.
  plugin->releaseInitializations();
  ASSERT_TRUE(stop.waitDone());
  // The stop releases the camera it was given, the first one, not the one initialised just before
  // it.
  EXPECT_EQ(plugin->disposed, (std::vector<std::int64_t>{first.value()->textureId()}));
}

TEST_F(PlatformFixture, AnInitialisationWithoutItsEventFailsAfterFifteenSecondsAndReleasesTheCamera) {
  auto controller = firstController();
  plugin->sendInitializedEvent = false;
  // Turns the outcome into text, so that a failure can be polled through Pending instead of being
  // thrown into the test.
  auto initializing = [](std::shared_ptr<CameraControllerWindows> c) -> QCoro::Task<std::string> {
    try {
      co_await c->initialize();
    } catch (const std::exception& e) {
      co_return e.what();
    }
    co_return "initialized";
  };
  Pending<std::string> outcome(initializing(controller));
  // The initialisation must already be waiting for its event before the clock moves, otherwise the
  // limit would be counted from the later time.
  testing::drainEvents();
  // One millisecond short of the limit, so the task must still be waiting. The 2 ms added below
  // make 15,001 ms, just past 15 s.
  clock.advance(std::chrono::milliseconds(14'999));
  testing::drainEvents();
  EXPECT_FALSE(outcome.done());
  clock.advance(std::chrono::milliseconds(2));
  ASSERT_TRUE(outcome.waitDone());
  EXPECT_NE(outcome.value().find("timed out after 15 s"), std::string::npos) << outcome.value();
  // The plug-in had already created camera 1 when the event failed to come, so the failing path
  // has to dispose it or it would stay open.
  EXPECT_EQ(plugin->disposed, (std::vector<std::int64_t>{1}));
}

TEST_F(PlatformFixture, AWidePreferenceGoesToThePropertiesPluginFirstAndItsFailureCreatesNoCamera) {
  auto controller = firstController();
  controller->wide = true;
  // Refuses whatever it is asked, which stands for a device that cannot honour the preference.
  FakeChannel properties(services.channels, "oculane/camera_properties", [](const MethodCall&) {
    return MethodResponse::error("wide_unavailable", "Camera stream aspect preference is unavailable");
  });
  EXPECT_EQ(raisedText<ChannelCallError>(controller->initialize()), "Camera stream aspect preference is unavailable");
  // The preference is sent before the camera is created, so its failure leaves nothing to dispose.
  EXPECT_TRUE(plugin->created.empty());
  // The device goes out under its full name with the bracket part, not under the base name, and
  // true travels as the integer 1.
  EXPECT_EQ(properties.lastArguments("setWide"),
            (EncodableMap{{"deviceName", "Integrated Webcam <usb#vid_0c45&pid_6a10>"}, {"wide", EncodableValue::integer(1)}}));

  // Here the channel is not registered at all: the preference cannot be honoured either.
  properties.unregister();
  EXPECT_EQ(raisedText<ChannelCallError>(controller->initialize()),
            "No implementation found for method setWide on channel oculane/camera_properties");
}

TEST_F(PlatformFixture, RecordingsLandAtTheirDestinationAndNeverReplaceAFile) {
  auto controller = firstController();
  auto camera = runTask(controller->initialize());
  // No recording: nothing to stop, and the plug-in is not asked.
  EXPECT_EQ(runTask(camera->stopRecording()), std::nullopt);

  // None of the three folders exists yet, so this also shows that missing parent folders do not
  // stop a recording.
  const auto destination = folder.filePath("not/yet/there/video.mp4").toStdString();
  runTask(camera->startRecording(destination));
  EXPECT_FALSE(std::filesystem::exists(destination));  // the destination check leaves no file behind
  // stopRecording gives back the path that was asked for, and the file is there by the time it
  // returns.
  EXPECT_EQ(runTask(camera->stopRecording()), destination);
  EXPECT_GT(std::filesystem::file_size(destination), 0u);

  // An existing file is refused, not deleted (it may be an earlier video).
  EXPECT_NE(raisedText<CameraPlatformError>(camera->startRecording(destination)).find("Recording destination already exists"),
            std::string::npos);
  EXPECT_GT(std::filesystem::file_size(destination), 0u);
  // Still one start: the second was refused before it reached the plug-in, which is why the
  // earlier file kept its content.
  EXPECT_EQ(plugin->recordingsStarted.size(), 1u);
}

TEST_F(PlatformFixture, ReleasingByNumberClosesAnOpenUeyeSessionFirst) {
  FakeVistrel vistrel(services.channels, {{"4103"}});
  auto controllers = runTask(services.camera().listController());
  // Entry 0 is the fixture's operating system camera, so the uEye camera is entry 1.
  auto ueye = runTask(controllers.at(1)->initialize());
  // The caller hands over a bare number. An open uEye session with that texture is looked for
  // first and is closed through its own "close" call, and the camera plug-in hears nothing of it.
  runTask(services.camera().disposeCamera(ueye->textureId()));
  EXPECT_EQ(vistrel.channel().count("close"), 1);
  EXPECT_TRUE(plugin->disposed.empty());
  EXPECT_FALSE(InitializedCameraUeye::ownsTexture(*services.platform, ueye->textureId()));

  // A number the uEye plug-in does not know goes to the camera plug-in.
  runTask(services.camera().disposeCamera(7));
  EXPECT_EQ(plugin->disposed, (std::vector<std::int64_t>{7}));
  // One call, made for number 7: the uEye plug-in is asked about a number no open session owns,
  // and its refusal passes the number on to the camera plug-in. The session released above did not
  // need this call.
  EXPECT_EQ(vistrel.channel().count("disposeTexture"), 1);
}

// ---------------------------------------------------------------------------------------------

class FakeMacOsPlugin : public MacOsCameraPlugin {
 public:
  QCoro::Task<std::vector<std::string>> listDevices() override { co_return std::vector<std::string>{"mac-cam"}; }
  // Reports a size but leaves the first field empty. The controller takes that as a failed
  // initialisation, as the macOS test below checks.
  QCoro::Task<std::optional<MacOsInitializedDevice>> initializeVideo(std::string) override {
    co_return MacOsInitializedDevice{std::nullopt, {640, 480}};
  }
  QCoro::Task<> startVideoRecording(std::string, std::string) override { co_return; }
  QCoro::Task<std::optional<std::string>> stopVideoRecording(std::string) override { co_return std::nullopt; }
  QCoro::Task<> destroy(std::string) override { co_return; }
};

TEST(CameraPlatformTest, MacOsListsItsDevicesAndCannotReleaseByNumber) {
  CameraLayer mac(CameraPlatformServices{"macos", &Clock::system(), nullptr, std::make_shared<FakeMacOsPlugin>()});
  auto controllers = runTask(mac.camera().listController());
  // Asserted, not just expected, because the next lines read entry 0.
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(controllers[0]->id(), "mac-cam");
  // The macOS name equals the id, since this device text has no bracket part to drop.
  EXPECT_EQ(controllers[0]->name(), "mac-cam");
  EXPECT_EQ(raisedText<CameraPlatformError>(controllers[0]->initialize()), "Failed to initialize camera with deviceId: mac-cam");
  EXPECT_NE(raisedText<UnsupportedOperation>(mac.camera().disposeCamera(3)).find("Disposing cameras is supported on macOS"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------

TEST(UeyeBackEndTest, AnOpenCameraIsHandedOutUntilItCloses) {
  CameraLayer layer;
  FakeVistrel vistrel(layer.channels, {{"4103"}});
  auto controllers = runTask(listUeyeControllers(*layer.platform));
  ASSERT_EQ(controllers.size(), 1u);
  auto controller = std::dynamic_pointer_cast<CameraControllerUeye>(controllers[0]);
  EXPECT_EQ(controller->id(), "vistrel:4103");
  EXPECT_EQ(controller->name(), "IDS uEye UI-3060CP (4103)");

  // The second initialize finds the camera open and returns the same object, so the plug-in gets a
  // single "open".
  auto first = runTask(controller->initialize());
  auto again = runTask(controller->initialize());
  EXPECT_EQ(first, again);
  EXPECT_EQ(vistrel.channel().count("open"), 1);
  EXPECT_EQ(first->size(), (PreviewSize{1936, 1216}));

  // Two disposes send one close.
  auto* ueye = static_cast<InitializedCameraUeye*>(first.get());
  // The second dispose is started without waiting for the first, so the two may overlap. Both must
  // finish, yet the plug-in may get only one "close".
  Pending<bool> a([](auto c) -> QCoro::Task<bool> { co_await c->dispose(); co_return true; }(first));
  Pending<bool> b([](auto c) -> QCoro::Task<bool> { co_await c->dispose(); co_return true; }(first));
  ASSERT_TRUE(a.waitDone() && b.waitDone());
  EXPECT_EQ(vistrel.channel().count("close"), 1);
  EXPECT_TRUE(ueye->isClosed());
  // A closed camera refuses by itself: the count below shows that no "startRecording" went to the
  // plug-in.
  EXPECT_EQ(raisedText<CameraPlatformError>(first->startRecording("/tmp/x.mp4")), "uEye camera is closed");
  EXPECT_EQ(vistrel.channel().count("startRecording"), 0);

  // Once closed, the old camera is no longer handed out. The controller opens a new session with a
  // new texture number, so a number kept from the first session does not name the second.
  auto reopened = runTask(controller->initialize());
  EXPECT_EQ(vistrel.channel().count("open"), 2);
  EXPECT_NE(reopened->textureId(), first->textureId());
  runTask(controller->stopPreview(reopened));
}

TEST(UeyeBackEndTest, AFailedBeforeOpenClosesTheCameraAndRegistersNothing) {
  CameraLayer layer;
  FakeVistrel vistrel(layer.channels, {{"4103"}});
  auto controller = std::dynamic_pointer_cast<CameraControllerUeye>(runTask(listUeyeControllers(*layer.platform)).at(0));
  // A hook that runs before the "open" call and can prevent it by raising.
  controller->beforeOpen = []() -> QCoro::Task<> {
    throw CameraPlatformError("Refresh uEye device list before opening camera");
    // Not reached, but its presence makes the lambda a coroutine. The exception is then stored in
    // the task and raised when that is awaited, instead of leaving the call itself.
    co_return;
  };
  EXPECT_EQ(raisedText<CameraPlatformError>(controller->initialize()), "Refresh uEye device list before opening camera");
  // "devices" comes from the listing above and "close" from the failed initialize. There is no
  // "open" between them: the clean-up is sent even though the camera was not opened.
  EXPECT_EQ(vistrel.channel().methods(), (std::vector<std::string>{"devices", "close"}));
  EXPECT_FALSE(InitializedCameraUeye::ownsTexture(*layer.platform, vistrel.nextTexture));
}

TEST(UeyeBackEndTest, TheTextureRegistryClosesOwnCamerasAndAsksThePluginForOthers) {
  CameraLayer layer;
  {
    // No plug-in at all.
    EXPECT_FALSE(runTask(InitializedCameraUeye::disposeTexture(*layer.platform, 42)));
    EXPECT_EQ(runTask(Vistrel::recordingStatistics(*layer.platform, 42)), std::nullopt);
    EXPECT_TRUE(runTask(Vistrel::devices(*layer.platform)).empty());
    EXPECT_EQ(raisedText<ChannelCallError>(Vistrel::call(*layer.platform, "statistics", "vistrel:1")),
              "No implementation found for method statistics on channel vistrel");
  }
  FakeVistrel vistrel(layer.channels, {{"4103"}});
  // Texture 42 is known to the plug-in but belongs to no camera opened here.
  vistrel.pluginTextures = {42};
  auto controller = runTask(listUeyeControllers(*layer.platform)).at(0);
  auto camera = runTask(controller->initialize());
  // The layer's own camera is found in its registry and closed there, so no "disposeTexture" is
  // sent, as the next line checks.
  EXPECT_TRUE(runTask(InitializedCameraUeye::disposeTexture(*layer.platform, camera->textureId())));
  EXPECT_EQ(vistrel.channel().count("disposeTexture"), 0);
  // Numbers outside the registry are put to the plug-in, and its answer is the result: true for
  // 42, false for 43. That makes two calls.
  EXPECT_TRUE(runTask(InitializedCameraUeye::disposeTexture(*layer.platform, 42)));
  EXPECT_FALSE(runTask(InitializedCameraUeye::disposeTexture(*layer.platform, 43)));
  EXPECT_EQ(vistrel.channel().count("disposeTexture"), 2);
}

TEST(UeyeBackEndTest, ACallThePluginNeverAnswersFailsAfterItsLimit) {
  VirtualClock clock;
  CameraLayer services(CameraPlatformServices{"windows", &clock, nullptr, nullptr});
  // A plug-in that takes calls and never replies, as one ending with replies still queued.
  Completer<MethodResponse> never;
  auto registration = MethodChannel("vistrel", services.channels).setMethodCallHandler([never](MethodCall) { return never.future(); });
  std::optional<std::string> failure;
  // Captures by reference, which holds because the lambda is a named local: it and the variables
  // it refers to are still there while the coroutine is suspended.
  auto calling = [&]() -> QCoro::Task<> {
    try {
      co_await Vistrel::call(*services.platform, "properties", "vistrel:4103");
    } catch (const CameraPlatformError& e) {
      failure = e.what();
    }
  };
  auto task = calling();
  // The call has to be under way before the clock moves, so that its limit counts from the present
  // time.
  testing::drainEvents();
  EXPECT_FALSE(failure);
  clock.advance(std::chrono::seconds(60));
  // Moving the clock makes the limit due, but the waiting coroutine resumes through the event
  // loop, so events are pumped until the failure has been stored.
  ASSERT_TRUE(testing::pumpUntil([&] { return failure.has_value(); }));
  // The text names the method that was called, here "properties".
  EXPECT_EQ(*failure, "uEye properties did not answer");
}

TEST(UeyeBackEndTest, ImageSizeUpdatesReachOnlyOpenCamerasWithAnotherSize) {
  CameraLayer layer;
  FakeVistrel vistrel(layer.channels, {{"4103"}});
  auto controller = runTask(listUeyeControllers(*layer.platform)).at(0);
  auto camera = std::dynamic_pointer_cast<InitializedCameraUeye>(runTask(controller->initialize()));
  std::vector<PreviewSize> seen;
  auto subscription = camera->imageSizeStream().listen([&](const PreviewSize& s) { seen.push_back(s); });
  seen.clear();  // the current size is replayed on listening
  // The size the camera already has is sent again, so no event may follow.
  InitializedCameraUeye::updateImageSize(*layer.platform, "vistrel:4103", camera->size());
  EXPECT_TRUE(seen.empty());
  // A different size gives exactly one event, with the new value.
  InitializedCameraUeye::updateImageSize(*layer.platform, "vistrel:4103", {800, 600});
  EXPECT_EQ(seen, (std::vector<PreviewSize>{{800, 600}}));
  runTask(camera->dispose());
  // The update is addressed by device id, but the camera has left the registry on dispose. It
  // keeps 800x600, the last size it got while open.
  InitializedCameraUeye::updateImageSize(*layer.platform, "vistrel:4103", {640, 480});
  EXPECT_EQ(camera->imageSize(), (PreviewSize{800, 600}));
}

TEST(UeyeBackEndTest, PluginErrorsArriveUnchangedInTheOrderThePluginTestsThem) {
  CameraLayer layer;
  FakeVistrel vistrel(layer.channels, {{"4103"}});
  auto controller = runTask(listUeyeControllers(*layer.platform)).at(0);
  auto camera = runTask(controller->initialize());
  // The start errors in the plug-in's order, then the general ones.
  const std::vector<std::string> startErrors{"Already recording", "vistrel pending capture error", "Start preview before recording",
                                             "read frame rate failed (uEye 125)", "Invalid camera FPS", "Invalid UTF-8 path",
                                             "Recording destination already exists"};
  // The seven failures are queued before the first call and are used up one per call in the order
  // they were added, so the loop below meets them in the same order.
  for (const auto& text : startErrors) vistrel.failNext("startRecording", text);
  for (const auto& text : startErrors) {
    // Written out instead of using raisedText, because the error's code is checked along with its
    // text.
    try {
      runTask(camera->startRecording("/tmp/v.mp4"));
      ADD_FAILURE() << "no error for " << text;
    } catch (const ChannelCallError& e) {
      EXPECT_EQ(e.error().code, "vistrel");
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  // These go through the plain call, which takes a device id and needs no open camera. Here too
  // the plug-in's text must arrive without any addition.
  for (const auto& [method, text] : std::vector<std::pair<std::string, std::string>>{
           {"open", "Refresh uEye device list before opening camera"},
           {"statistics", "Install IDS uEye runtime: missing is_GetFramesPerSecond"},
           {"properties", "Unknown uEye method: properties"}}) {
    vistrel.failNext(method, text);
    EXPECT_EQ(raisedText<ChannelCallError>(Vistrel::call(*layer.platform, method, "vistrel:4103")), text);
  }
  runTask(camera->dispose());
}

// ---------------------------------------------------------------------------------------------

TEST(CameraPropertiesClientTest, SendsExactlyTheListedArgumentsAndReadsDefaults) {
  CameraLayer layer;
  FakeChannel properties(layer.channels, "oculane/camera_properties", [](const MethodCall& call) {
    // Leaves out "flags" on purpose; the checks below expect it to be read as 0.
    if (call.method == "getCameraControl") return MethodResponse::success(EncodableMap{{"value", EncodableValue::integer(120)}});
    if (call.method == "getVideoProcAmpRange") {
      return MethodResponse::success(EncodableMap{{"min", EncodableValue::integer(0)}, {"max", EncodableValue::integer(255)},
                                                  {"step", EncodableValue::integer(1)}, {"default", EncodableValue::integer(128)}});
    }
    return MethodResponse::success();
  });
  // A missing "flags" becomes 0, so the answer is the pair 120 and 0. The property goes out as a
  // number, 3 for zoom.
  EXPECT_EQ(runTask(CameraPropertiesWindows::getCameraControl(*layer.platform, "Cam", CameraControlProperty::zoom)), (CameraPropertyValue{120, 0}));
  EXPECT_EQ(properties.lastArguments("getCameraControl"), (EncodableMap{{"deviceName", "Cam"}, {"property", EncodableValue::integer(3)}}));
  // The range reads "default" as its fourth value, 128, and again fills in 0 for the missing
  // flags.
  EXPECT_EQ(runTask(CameraPropertiesWindows::getVideoProcAmpRange(*layer.platform, "Cam", VideoProcAmpProperty::gain)), (CameraPropertyRange{0, 255, 1, 128, 0}));
  EXPECT_EQ(argInt(properties.calls().back(), "property"), 9);

  // PropertyFlags{true} travels as 1 and PropertyFlags{false}, further down, as 2. Neither is sent
  // as 0.
  runTask(CameraPropertiesWindows::setCameraControl(*layer.platform, "Cam", CameraControlProperty::focus, 5, PropertyFlags{true}));
  EXPECT_EQ(properties.lastArguments("setCameraControl"),
            (EncodableMap{{"deviceName", "Cam"}, {"property", EncodableValue::integer(6)}, {"value", EncodableValue::integer(5)},
                          {"flags", EncodableValue::integer(1)}}));
  runTask(CameraPropertiesWindows::setVideoProcAmp(*layer.platform, "Cam", VideoProcAmpProperty::backlightCompensation, 1, PropertyFlags{false}));
  EXPECT_EQ(argInt(properties.calls().back(), "flags"), 2);
  EXPECT_EQ(argInt(properties.calls().back(), "property"), 8);

  // The preference has three states and is sent in each of them: unset goes out as -1, so the
  // plug-in can tell "no preference" from false, which is 0.
  for (const auto& [wide, wire] : std::vector<std::pair<std::optional<bool>, std::int64_t>>{{std::nullopt, -1}, {true, 1}, {false, 0}}) {
    runTask(CameraPropertiesWindows::setWide(*layer.platform, "Cam", wide));
    EXPECT_EQ(argInt(properties.calls().back(), "wide"), wire);
  }
  EXPECT_TRUE(runTask(CameraPropertiesWindows::getSupportedResolutions(*layer.platform, "Cam")).empty());  // no result
  // A range has no sensible empty value, so the same missing result that gave an empty list above
  // is an error here, named after the method.
  EXPECT_EQ(raisedText<CameraPlatformError>(CameraPropertiesWindows::getCameraControlRange(*layer.platform, "Cam", CameraControlProperty::pan)),
            "getCameraControlRange failed");
  EXPECT_EQ(textOf(CameraControlProperty::zoom), "CameraControlProperty.zoom");
  EXPECT_EQ((CameraResolution{1280, 720}).toString(), "1280x720");
}

TEST(CameraPropertiesClientTest, WrongShapesAreTypeErrors) {
  CameraLayer layer;
  FakeChannel properties(layer.channels, "oculane/camera_properties", [](const MethodCall& call) {
    // An optional field is present but the required "value" is missing.
    if (call.method == "getCameraControl") return MethodResponse::success(EncodableMap{{"flags", EncodableValue::integer(2)}});
    // A fraction where an integer is needed: it must be refused, not rounded.
    if (call.method == "getCameraControlRange") return MethodResponse::success(EncodableMap{{"min", 1.5}});
    // Text where a number is needed, inside an entry of a list.
    return MethodResponse::success(EncodableList{EncodableMap{{"width", "wide"}}});
  });
  // Only the quoted field name is looked for, so the rest of the message may change without
  // breaking the test.
  EXPECT_NE(raisedText<ChannelTypeError>(CameraPropertiesWindows::getCameraControl(*layer.platform, "Cam", CameraControlProperty::pan)).find("\"value\""),
            std::string::npos);
  EXPECT_NE(raisedText<ChannelTypeError>(CameraPropertiesWindows::getCameraControlRange(*layer.platform, "Cam", CameraControlProperty::pan)).find("\"min\""),
            std::string::npos);
  EXPECT_NE(raisedText<ChannelTypeError>(CameraPropertiesWindows::getSupportedResolutions(*layer.platform, "Cam")).find("\"width\""), std::string::npos);
}

TEST(CameraPropertiesClientTest, PluginErrorsKeepTheirCodesAndMessages) {
  CameraLayer layer;
  struct Case {
    std::string method;
    std::string code;
    std::string message;
  };
  // The order counts: the calls below are made in this order, and their errors are compared with
  // these entries by index.
  const std::vector<Case> cases{{"getCameraControl", "GET_FAILED", "GetCameraControl failed"},
                                {"getVideoProcAmp", "GET_FAILED", "GetVideoProcAmp failed"},
                                {"setCameraControl", "SET_FAILED", "SetCameraControl failed"},
                                {"setVideoProcAmp", "SET_FAILED", "SetVideoProcAmp failed"},
                                {"getCameraControlRange", "GET_RANGE_FAILED", "GetCameraControlRange failed"},
                                {"getVideoProcAmpRange", "GET_RANGE_FAILED", "GetVideoProcAmpRange failed"},
                                {"setWide", "wide_unavailable", "Camera stream aspect preference is unavailable"}};
  FakeChannel properties(layer.channels, "oculane/camera_properties", [&cases](const MethodCall& call) {
    for (const auto& c : cases) {
      if (c.method == call.method) return MethodResponse::error(c.code, c.message);
    }
    return MethodResponse::success();
  });
  // Hands back the whole error, since both code and text are compared. If nothing was raised, an
  // error with default fields comes back, and the comparison by code below reports it.
  auto expectError = [](QCoro::Task<> task) -> QCoro::Task<MethodChannelError> {
    try {
      co_await std::move(task);
    } catch (const ChannelCallError& e) {
      co_return e.error();
    }
    co_return MethodChannelError{};
  };
  // Drops the result of a getter's task, so that getters and setters can both go through
  // expectError, which takes a task without a value.
  auto discard = [](auto task) -> QCoro::Task<> { co_await std::move(task); };
  std::vector<MethodChannelError> errors;
  errors.push_back(runTask(expectError(discard(CameraPropertiesWindows::getCameraControl(*layer.platform, "Cam", CameraControlProperty::pan)))));
  errors.push_back(runTask(expectError(discard(CameraPropertiesWindows::getVideoProcAmp(*layer.platform, "Cam", VideoProcAmpProperty::hue)))));
  errors.push_back(runTask(expectError(CameraPropertiesWindows::setCameraControl(*layer.platform, "Cam", CameraControlProperty::pan, 0, {}))));
  errors.push_back(runTask(expectError(CameraPropertiesWindows::setVideoProcAmp(*layer.platform, "Cam", VideoProcAmpProperty::hue, 0, {}))));
  errors.push_back(runTask(expectError(discard(CameraPropertiesWindows::getCameraControlRange(*layer.platform, "Cam", CameraControlProperty::pan)))));
  errors.push_back(runTask(expectError(discard(CameraPropertiesWindows::getVideoProcAmpRange(*layer.platform, "Cam", VideoProcAmpProperty::hue)))));
  errors.push_back(runTask(expectError(CameraPropertiesWindows::setWide(*layer.platform, "Cam", true))));
  // Must hold before the loop, which reads both lists with the same index.
  ASSERT_EQ(errors.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(errors[i].code, cases[i].code) << cases[i].method;
    // The text form of an error is its message alone, without the code.
    EXPECT_EQ(errors[i].toString(), cases[i].message);
  }
  EXPECT_EQ(properties.methods(), (std::vector<std::string>{"getCameraControl", "getVideoProcAmp", "setCameraControl", "setVideoProcAmp",
                                                             "getCameraControlRange", "getVideoProcAmpRange", "setWide"}));
  // Statistics never fail for lack of data; they are simply not there.
  EXPECT_EQ(runTask(CameraPropertiesWindows::getPreviewStatistics(*layer.platform, 1)), std::nullopt);
}

TEST(CameraPropertiesClientTest, RecordingStatisticsOfAUeyeTextureGoToTheUeyePlugin) {
  CameraLayer layer;
  FakeVistrel vistrel(layer.channels, {{"4103"}});
  vistrel.recordingStatistics = EncodableMap{{"samples", EncodableValue::integer(3)}};
  FakeChannel properties(layer.channels, "oculane/camera_properties", [](const MethodCall&) { return MethodResponse::success(); });
  // The list and its controller are temporaries. They last until the end of the full statement,
  // and runTask has finished the initialisation by then.
  auto camera = runTask(runTask(listUeyeControllers(*layer.platform)).at(0)->initialize());
  // The texture belongs to an open uEye camera, so the request goes to that plug-in and its map
  // comes back as it is; the properties channel is not asked.
  EXPECT_EQ(runTask(CameraPropertiesWindows::getRecordingStatistics(*layer.platform, camera->textureId())), vistrel.recordingStatistics);
  EXPECT_EQ(properties.count("getRecordingStatistics"), 0);
  // A number that no open uEye camera owns goes to the properties channel instead. Its reply
  // carries no result, which reads as no statistics.
  EXPECT_EQ(runTask(CameraPropertiesWindows::getRecordingStatistics(*layer.platform, camera->textureId() + 1000)), std::nullopt);
  EXPECT_EQ(properties.count("getRecordingStatistics"), 1);
  runTask(camera->dispose());
}

}  // namespace
}  // namespace camera_platform_test
}  // namespace quantorium
