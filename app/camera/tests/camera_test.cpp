/*
 * Exercises the controller that wraps a platform camera, from opening a preview through recording
 * to dispose, and the diagnostics that log preview timing. The fixture joins a fake Windows
 * plug-in, a statistics channel and a virtual clock. Tests change the statistics the camera
 * reports and then move time by hand. Held calls go on only when released, and timed work needs
 * the clock advanced and the events drained. An initialisation, whether it succeeded or failed, is
 * kept until dispose, and only the preview requested after that starts a new one.
 */
#include "camera/camera.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "camera/camera_devices_cubit.h"
#include "camera/camera_preview_diagnostics.h"
#include "camera/oculane/vistrel.h"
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

// Prepared always equals received, so only the acquired count can lag behind. Keys left out here,
// such as the readback time, are printed as unknown in the timing line, whereas the -1.0 of
// sampleQueueMs is a present value and is printed as it is.
EncodableMap previewStatistics(std::int64_t received, std::int64_t acquired) {
  return EncodableMap{{"width", EncodableValue::integer(1280)},       {"height", EncodableValue::integer(720)},
                      {"subtypeCode", EncodableValue::integer(0x3231564E)}, {"fpsNumerator", EncodableValue::integer(30)},
                      {"fpsDenominator", EncodableValue::integer(1)},  {"received", EncodableValue::integer(received)},
                      {"prepared", EncodableValue::integer(received)}, {"acquired", EncodableValue::integer(acquired)},
                      {"gpuFailures", EncodableValue::integer(0)},     {"previewTransport", "gpu_surface"},
                      {"gpuPrepareMs", 1.5},                           {"sampleQueueMs", -1.0},
                      {"timelineDriftMs", 0.25}};
}

// A controller of no particular back end: its camera is disposed directly and its stop answers
// whatever the test says.
struct PlainInitialized : oculane::InitializedCamera {
  std::string cameraId = "plain";
  // Without a value the stop itself succeeds but names no file, which the wrapper has to report as
  // a failure.
  std::optional<std::string> stopAnswer;
  int disposes = 0;
  const std::string& id() const override { return cameraId; }
  std::int64_t textureId() const override { return 77; }
  oculane::PreviewSize size() const override { return {640, 480}; }
  QCoro::Task<> startRecording(std::string) override { co_return; }
  QCoro::Task<std::optional<std::string>> stopRecording() override { co_return std::optional<std::string>(stopAnswer); }
  QCoro::Task<> dispose() override {
    ++disposes;
    co_return;
  }
};

struct PlainController : oculane::CameraController {
  std::string cameraId = "plain";
  // The test keeps access to this object through the controller, so it can still read the dispose
  // counter after the wrapper has let go of the camera.
  std::shared_ptr<PlainInitialized> camera = std::make_shared<PlainInitialized>();
  const std::string& id() const override { return cameraId; }
  const std::string& name() const override { return cameraId; }
  QCoro::Task<std::shared_ptr<oculane::InitializedCamera>> initialize() override {
    co_return std::shared_ptr<oculane::InitializedCamera>(camera);  // a copy: a converted member would be moved
  }
};

// The order of the members matters. The plug-in takes the folder's path, the services take the
// clock and the plug-in, and the statistics channel needs the services' channels. Destruction runs
// the other way round, so the channel, whose handler reads the other members, goes first.
struct CameraFixture : ::testing::Test {
  QTemporaryDir folder;
  VirtualClock clock;
  std::shared_ptr<FakeOsCameraPlugin> plugin =
      std::make_shared<FakeOsCameraPlugin>(std::vector<std::string>{"Desk Cam <usb#1>"}, folder.path().toStdString());
  testing::CameraLayer services{oculane::CameraPlatformServices{"windows", &clock, plugin, nullptr}};
  EncodableMap preview = previewStatistics(0, 0);
  std::optional<EncodableMap> recording;
  FakeChannel properties{services.channels, "oculane/camera_properties", [this](const MethodCall& call) {
                           // The handler reads the members at the time of the call, so assigning
                           // to preview or recording changes the next answer without reopening the
                           // camera.
                           if (call.method == "getPreviewStatistics") return MethodResponse::success(preview);
                           if (call.method == "getRecordingStatistics") {
                             // Without a recording the answer is a success with an empty value,
                             // not an error.
                             return MethodResponse::success(recording ? EncodableValue(*recording) : EncodableValue());
                           }
                           return MethodResponse::success();
                         }};

  // Lists the controllers anew on each call, so two calls give two separate wrappers for one
  // device. The wrapper runs on the fixture's virtual clock.
  std::shared_ptr<WrapperCameraController> windowsCamera() {
    auto controller = runTask(services.camera().listController()).at(0);
    return std::make_shared<WrapperCameraController>(controller, services.platform, clock);
  }
};

TEST_F(CameraFixture, PreviewsShareOneInitialisationAndAFailedOneStaysFailedUntilDispose) {
  auto camera = windowsCamera();
  std::vector<std::int64_t> textures;
  camera->setOnTextureId([&](std::int64_t id) { textures.push_back(id); });
  // Keeps the first initialisation unfinished while a second preview is requested. Both must then
  // wait on the same object, and the plug-in creates only one camera.
  plugin->holdInitialize = true;
  auto first = camera->preview();
  auto second = camera->preview();
  EXPECT_EQ(first.initialization, second.initialization);
  EXPECT_FALSE(camera->isInitialized());
  // The request reaches the plug-in through the event loop, so it has to be waiting there before
  // it can be released.
  testing::pumpUntil([&] { return !plugin->heldInitializations.empty(); });
  plugin->releaseInitializations();
  ASSERT_TRUE(testing::pumpUntil([&] { return first.initialization->isDone(); }));
  EXPECT_EQ(plugin->created.size(), 1u);
  EXPECT_TRUE(camera->isInitialized());
  EXPECT_EQ(textures, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(camera->previewSize(), (PreviewSize{1280, 720}));
  // Once the initialisation is done, a further preview carries the finished camera at once.
  EXPECT_EQ(camera->preview().camera, first.initialization->value());

  ASSERT_TRUE(runTask(camera->dispose()).isSuccess());
  EXPECT_FALSE(camera->isInitialized());
  EXPECT_EQ(camera->previewSize(), std::nullopt);
  EXPECT_EQ(camera->shownPreviewSize(), std::nullopt);
  plugin->holdInitialize = false;
  plugin->failCreate = true;
  auto failing = camera->preview();
  // Each generation has its own key, so a preview from before the dispose cannot be taken for the
  // new one.
  EXPECT_NE(failing.key, first.key);
  ASSERT_TRUE(testing::pumpUntil([&] { return failing.initialization->isDone(); }));
  EXPECT_EQ(failing.errorText(), "Error: camera busy");
  // The cause of the failure is gone from here on, yet the stored error is still returned. Only a
  // dispose clears it and permits another attempt.
  plugin->failCreate = false;
  EXPECT_EQ(camera->preview().errorText(), "Error: camera busy");  // no new attempt
  ASSERT_TRUE(runTask(camera->dispose()).isSuccess());
  auto retried = camera->preview();
  ASSERT_TRUE(testing::pumpUntil([&] { return retried.initialization->isDone(); }));
  EXPECT_EQ(retried.errorText(), std::nullopt);
  // Three initialisations have run by now, but the failed one reported no texture.
  EXPECT_EQ(textures.size(), 2u);
}

TEST_F(CameraFixture, ARecordingStartsThePreviewCreatesItsFolderAndEndsAsAResult) {
  auto camera = windowsCamera();
  LogCapture log(zelvoLog());
  const auto path = folder.filePath("videos/new/m_desk.mp4").toStdString();
  // No preview was requested before this, so the start has to open the camera itself. The folder
  // "videos/new" does not exist yet either.
  auto started = runTask(camera->startRecording(path));
  ASSERT_TRUE(started.isSuccess()) << started.toString();
  EXPECT_TRUE(camera->isInitialized());
  EXPECT_TRUE(camera->isRecording());
  EXPECT_TRUE(log.contains("startRecording() creating missing parent directory id=Desk Cam <usb#1> path=" +
                           folder.filePath("videos/new").toStdString()));
  auto stopped = runTask(camera->stopRecording());
  ASSERT_TRUE(stopped.isSuccess()) << stopped.toString();
  EXPECT_EQ(stopped.value(), path);
  EXPECT_FALSE(camera->isRecording());
  // file_size throws for a file that is not there, so this line checks that the file exists as
  // well as that it has content.
  EXPECT_GT(std::filesystem::file_size(path), 0u);

  // A second recording to the same place is refused and reported as a failure.
  auto again = runTask(camera->startRecording(path));
  // The file of the first recording still occupies this path, and the attempt to create it again
  // is what fails.
  ASSERT_TRUE(again.isFailure());
  EXPECT_TRUE(log.contains("startRecording() failed id=Desk Cam <usb#1>: Failed to create file at " + path));
  EXPECT_TRUE(runTask(camera->dispose()).isSuccess());
}

TEST_F(CameraFixture, StoppingWithoutAPathKeepsRecordingSetExceptOnUeye) {
  auto without = windowsCamera();
  LogCapture log(zelvoLog());
  EXPECT_TRUE(runTask(without->stopRecording()).isFailure());
  EXPECT_TRUE(log.contains("stopRecording() camera not initialized id=Desk Cam <usb#1>"));
  // A stop on an unopened camera fails without opening it first, unlike a start.
  EXPECT_TRUE(plugin->created.empty());

  auto controller = std::make_shared<PlainController>();
  auto plain = std::make_shared<WrapperCameraController>(controller, services.platform, clock);
  ASSERT_TRUE(runTask(plain->startRecording(folder.filePath("p.mp4").toStdString())).isSuccess());
  EXPECT_TRUE(runTask(plain->stopRecording()).isFailure());
  EXPECT_TRUE(log.contains("stopRecording() no path returned id=plain"));
  // On this back end a stop that names no file leaves the recording flag set, and the dispose
  // below clears it. The uEye camera further down drops the flag at the stop although that stop is
  // reported as a failure too.
  EXPECT_TRUE(plain->isRecording());
  EXPECT_TRUE(runTask(plain->dispose()).isSuccess());
  EXPECT_EQ(controller->camera->disposes, 1);  // disposed directly, not through a queue
  EXPECT_FALSE(plain->isRecording());

  FakeVistrel vistrel(services.channels, {{"4103"}});
  // This replaces the fake's own answers, so devices and open must be served here as well. Other
  // methods receive an empty map.
  vistrel.channel().setResponder([](const MethodCall& call) {
    // The path key is present but its value is empty, which counts as no path.
    if (call.method == "stopRecording") return MethodResponse::success(EncodableMap{{"path", EncodableValue()}});
    if (call.method == "open") {
      return MethodResponse::success(EncodableMap{{"textureId", EncodableValue::integer(9)}, {"width", 10.0}, {"height", 10.0}});
    }
    if (call.method == "devices") {
      return MethodResponse::success(EncodableList{EncodableMap{{"id", "vistrel:4103"}, {"name", "IDS uEye (4103)"}}});
    }
    return MethodResponse::success(EncodableMap{});
  });
  auto ueye = std::make_shared<WrapperCameraController>(runTask(oculane::listUeyeControllers(*services.platform)).at(0), services.platform, clock);
  ASSERT_TRUE(runTask(ueye->startRecording(folder.filePath("u.mp4").toStdString())).isSuccess());
  EXPECT_TRUE(runTask(ueye->stopRecording()).isFailure());
  EXPECT_FALSE(ueye->isRecording());
  // The uEye timing line was written after the start and after the stop.
  EXPECT_EQ(log.count("IDS recording timing id=vistrel:4103"), 2);
  EXPECT_TRUE(runTask(ueye->dispose()).isSuccess());
}

TEST_F(CameraFixture, DisposeWaitsForARunningInitialisationAndStopsItsPreviewOnce) {
  auto camera = windowsCamera();
  plugin->holdInitialize = true;
  auto preview = camera->preview();
  testing::pumpUntil([&] { return !plugin->heldInitializations.empty(); });
  // Both calls are made while the opening is still held. They share one teardown: the plug-in is
  // told once to drop texture 1, and the generation rises by one, not two.
  Pending<Result<std::string>> first(camera->dispose());
  Pending<Result<std::string>> second(camera->dispose());
  testing::drainEvents();
  // Finishing now would be too early, since the preview that is still being opened would have
  // nobody left to stop it.
  EXPECT_FALSE(first.done());
  plugin->releaseInitializations();
  ASSERT_TRUE(first.waitDone() && second.waitDone());
  EXPECT_TRUE(first.value().isSuccess());
  EXPECT_EQ(plugin->disposed, (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(camera->isInitialized());
  EXPECT_EQ(camera->generation(), 1);
}

TEST_F(CameraFixture, TheRecordingTimelineAsksAtMostTenTimesTwentyMillisecondsApart) {
  auto camera = windowsCamera();
  EXPECT_EQ(runTask(camera->recordingTimeline()).value(), std::nullopt);  // no preview
  ASSERT_TRUE(testing::await(camera->startRecording(folder.filePath("t.mp4").toStdString())).isSuccess());

  // Zero samples means that the timeline is not ready yet, so the request is repeated after a
  // pause.
  recording = EncodableMap{{"timestampSource", EncodableValue::integer(2)}, {"samples", EncodableValue::integer(0)}};
  Pending<Result<std::string, std::optional<RecordedVideoTimeline>>> never(camera->recordingTimeline());
  const auto start = clock.monotonicNow();
  // Each round first drains the events, so that the open request is answered and the next wait is
  // set up, and then moves the clock by one interval. Ten requests take ten rounds, which gives
  // the 200 ms checked below. The limit of 20 rounds keeps the loop finite if the polling should
  // not end.
  for (int i = 0; i < 20 && !never.done(); ++i) {
    testing::drainEvents();
    clock.advance(20ms);
  }
  ASSERT_TRUE(never.waitDone());
  // Running out of tries is a success without a timeline, not a failure.
  EXPECT_EQ(never.value().value(), std::nullopt);
  EXPECT_EQ(properties.count("getRecordingStatistics"), 10);
  EXPECT_EQ(clock.monotonicNow() - start, std::chrono::microseconds(200ms));

  // Samples on the third try.
  int tries = 0;
  properties.setResponder([&](const MethodCall&) {
    ++tries;
    // The first two answers have no samples and the third has 50, so the polling ends there and
    // tries stays at 3. Host times and sample times both span 2,000,000 microseconds.
    auto stats = EncodableMap{{"timestampSource", EncodableValue::integer(2)}, {"samples", EncodableValue::integer(tries < 3 ? 0 : 50)},
                              {"firstHostTimeUs", EncodableValue::integer(1'700'000'000'000'000)},
                              {"lastHostTimeUs", EncodableValue::integer(1'700'000'002'000'000)},
                              {"firstSampleTimeUs", EncodableValue::integer(0)}, {"lastSampleTimeUs", EncodableValue::integer(2'000'000)}};
    return MethodResponse::success(stats);
  });
  Pending<Result<std::string, std::optional<RecordedVideoTimeline>>> third(camera->recordingTimeline());
  for (int i = 0; i < 5 && !third.done(); ++i) {
    testing::drainEvents();
    clock.advance(20ms);
  }
  ASSERT_TRUE(third.waitDone());
  ASSERT_TRUE(third.value().value().has_value());
  EXPECT_EQ(third.value().value()->samples(), 50);
  EXPECT_EQ(tries, 3);

  // A request error, or samples that are not a number, is the caller's failure.
  properties.setResponder([](const MethodCall&) { return MethodResponse::success(EncodableMap{{"samples", "x"}}); });
  EXPECT_TRUE(testing::await(camera->recordingTimeline()).isFailure());
  properties.setResponder([](const MethodCall&) { return MethodResponse::error("E", "statistics broke"); });
  auto broken = testing::await(camera->recordingTimeline());
  ASSERT_TRUE(broken.isFailure());
  // The plug-in's message reaches the caller unchanged, without the error code in front.
  EXPECT_EQ(*broken.failure(), "statistics broke");
  EXPECT_TRUE(testing::await(camera->dispose()).isSuccess());
}

TEST_F(CameraFixture, StreamStatusNamesTheSubtypeAndGuardsTheRate) {
  auto camera = windowsCamera();
  EXPECT_EQ(runTask(camera->getCurrentStreamStatus()), std::nullopt);
  runTask(camera->preview().initialization->wait());
  struct Case {
    std::int64_t code;
    std::int64_t numerator;
    std::int64_t denominator;
    CameraStreamStatus status;
  };
  // 30000 / 1001 gives about 29.97, and the undivided numerator is kept beside it. A denominator
  // of 0 gives the rate 0 instead of a division. Code 1234 has no name and appears in hexadecimal
  // as 0x4d2. 60 / 2 gives 30, while the numerator stays 60.
  for (const auto& c : std::vector<Case>{{0x3231564E, 30000, 1001, {30000.0 / 1001, 30000, "NV12"}},
                                         {1234, 30, 0, {0, 30, "0x4d2"}},
                                         {22, 25, 1, {25, 25, "RGB32"}},
                                         {0x47504A4D, 60, 2, {30, 60, "MJPEG"}}}) {
    // The camera stays open through the whole table, as the statistics are requested again for
    // each status.
    preview.set("subtypeCode", EncodableValue::integer(c.code));
    preview.set("fpsNumerator", EncodableValue::integer(c.numerator));
    preview.set("fpsDenominator", EncodableValue::integer(c.denominator));
    EXPECT_EQ(runTask(camera->getCurrentStreamStatus()), c.status) << c.code;
  }
  properties.unregister();  // no plug-in: no status, no log line
  LogCapture log(zelvoLog());
  EXPECT_EQ(runTask(camera->getCurrentStreamStatus()), std::nullopt);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(runTask(camera->dispose()).isSuccess());
}

TEST_F(CameraFixture, CamerasCompareByIdThroughDecorators) {
  auto camera = windowsCamera();
  auto other = windowsCamera();
  // The decorator wraps the other wrapper object, so equality in both directions can only come
  // from the shared id.
  CameraInfo info(other, true, 0);
  EXPECT_TRUE(*camera == info);
  EXPECT_TRUE(info == *camera);
  EXPECT_NE(camera.get(), other.get());
  auto plain = std::make_shared<WrapperCameraController>(std::make_shared<PlainController>(), services.platform, clock);
  EXPECT_FALSE(*plain == info);
  // Equal cameras have to hash alike for unordered containers to find them, so the hash is that of
  // the id and sees through the decorator.
  EXPECT_EQ(CameraHash()(info), std::hash<std::string>()("Desk Cam <usb#1>"));
}

// ---------------------------------------------------------------------------------------------

TEST(CameraPreviewDiagnosticsTest, PercentilesTakeTheRoundedNinetyFifthPosition) {
  testing::CameraLayer layer;
  VirtualClock clock;
  auto diagnostics = std::make_shared<CameraPreviewDiagnostics>("cam", layer.platform, clock, [](auto) { return true; });
  // Without records there is no percentile, and the text says so instead of showing 0.
  EXPECT_EQ(diagnostics->frameTimePercentile(CameraPreviewDiagnostics::Duration::build), "unknown");
  auto records = [](std::initializer_list<int> micros) {
    std::vector<FrameTiming> timings;
    // Raster is set to twice the build time and vsync stays at zero, so the three durations cannot
    // be confused: 16,667 microseconds gives 16.7, 33.3 and 0.0.
    for (int us : micros) timings.push_back(FrameTiming{std::chrono::microseconds(us), std::chrono::microseconds(us * 2), {}});
    return timings;
  };
  diagnostics->collectFrameTimings(records({16'667}));
  EXPECT_EQ(diagnostics->frameTimePercentile(CameraPreviewDiagnostics::Duration::build), "16.7");
  EXPECT_EQ(diagnostics->frameTimePercentile(CameraPreviewDiagnostics::Duration::raster), "33.3");
  EXPECT_EQ(diagnostics->frameTimePercentile(CameraPreviewDiagnostics::Duration::vsync), "0.0");

  // Eleven records: (11 - 1) x 0.95 = 9.5 rounds to 10, the largest.
  diagnostics->collectFrameTimings(records({1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10'000}));
  // The record of the first call is still in the list, which makes eleven, and its 16.7 ms is the
  // largest.
  EXPECT_EQ(diagnostics->frameTimePercentile(CameraPreviewDiagnostics::Duration::build), "16.7");

  // 130 records keep the last 120; position 113 of the sorted values.
  std::vector<FrameTiming> many;
  // These push out the eleven earlier records and the first ten of their own. Of the 120 left,
  // (120 - 1) x 0.95 = 113.05 rounds to position 113. Counted from 0 in values that start at 11,
  // that is 11 + 113 = 124.
  for (int i = 1; i <= 130; ++i) many.push_back(FrameTiming{std::chrono::microseconds(i * 1000), {}, {}});
  diagnostics->collectFrameTimings(many);
  EXPECT_EQ(diagnostics->frameTimingCount(), 120u);
  EXPECT_EQ(diagnostics->frameTimePercentile(CameraPreviewDiagnostics::Duration::build), "124.0");  // values 11..130 ms
}

TEST_F(CameraFixture, APreviewWritesATimingLineEveryFiveSeconds) {
  // A value left in the environment would replace the "default" that the line prints for
  // cpuCapture.
  unsetenv("QUANTORIUM_CAMERA_CAPTURE_CPU");
  auto camera = windowsCamera();
  runTask(camera->preview().initialization->wait());
  LogCapture log(zelvoLog());
  services.platform->frameTimings().report({FrameTiming{16'667us, 4'000us, 500us}});
  // Stops one millisecond before the first tick, which shows that nothing is written on opening or
  // early.
  clock.advance(4'999ms);
  EXPECT_EQ(log.count("Camera preview timing"), 0);
  // Over the five seconds since the preview opened, 150 received frames make 30.0 per second and
  // 148 acquired frames make 29.6.
  preview = previewStatistics(150, 148);
  clock.advance(1ms);
  // The tick only sends the request for statistics. The line is written once the answer has been
  // handled in the event loop.
  testing::drainEvents();
  ASSERT_EQ(log.count("Camera preview timing"), 1);
  EXPECT_TRUE(log.contains(
      "Camera preview timing id=Desk Cam <usb#1> textureId=1 transport=gpu_surface cpuCapture=default size=1280x720 "
      "nominalFps=30/1 subtype=842094158 gpuPrepareMs=1.5 gpuFailures=0 sampleQueueMs=-1.0 readbackMs=unknown captureFps=30.0 "
      "velgarAcquireFps=29.6 driverToCallbackMs=unknown callbackToVelgarMs=unknown driverToVelgarMs=unknown timelineDriftMs=0.25 "
      "lastSampleAgoMs=unknown uiBuildP95Ms=16.7 rasterP95Ms=4.0 vsyncP95Ms=0.5 uiTimingSamples=1 received=150 prepared=150 "
      "acquired=148"));

  // Rates count from the previous line.
  preview = previewStatistics(300, 298);
  // Set between two lines of the same preview, so the variable must be read for each line and not
  // once at the start.
  setenv("QUANTORIUM_CAMERA_CAPTURE_CPU", "1", 1);
  clock.advance(5s);
  testing::drainEvents();
  // The acquired count rose from 148 to 298, which is 150 in five seconds and gives 30.0. Counted
  // from the opening it would be 298 in ten seconds, or 29.8.
  EXPECT_EQ(log.count("captureFps=30.0 velgarAcquireFps=30.0"), 1);
  EXPECT_EQ(log.count("cpuCapture=1 "), 1);
  unsetenv("QUANTORIUM_CAMERA_CAPTURE_CPU");

  // After dispose the timer is gone.
  EXPECT_TRUE(runTask(camera->dispose()).isSuccess());
  // Ten seconds would be enough for two more ticks, so an unchanged count proves that the timer
  // has ended.
  clock.advance(10s);
  testing::drainEvents();
  EXPECT_EQ(log.count("Camera preview timing"), 2);
}

TEST_F(CameraFixture, ATickDuringAWaitingRunIsSkippedAndAnEndedPreviewWritesNothing) {
  auto camera = windowsCamera();
  runTask(camera->preview().initialization->wait());
  LogCapture log(zelvoLog());
  // With the answer held back, the run of the first tick is still waiting when the second tick
  // comes. The second must not send another request, so the count stays at 1.
  properties.hold("getPreviewStatistics");
  clock.advance(5s);
  clock.advance(5s);
  testing::drainEvents();
  EXPECT_EQ(properties.count("getPreviewStatistics"), 1);
  // The dispose begins while the request is open. When the answer then arrives, the preview it was
  // meant for has ended, so no line may be written for it.
  Pending<Result<std::string>> disposing(camera->dispose());
  properties.release("getPreviewStatistics");
  ASSERT_TRUE(disposing.waitDone());
  testing::drainEvents();
  EXPECT_EQ(log.count("Camera preview timing"), 0);
}

TEST_F(CameraFixture, DiagnosticsFailuresWarnAndAMissingPluginOnlyOncePerCamera) {
  auto camera = windowsCamera();
  runTask(camera->preview().initialization->wait());
  LogCapture log(zelvoLog());
  // A text where a number is expected makes the answer unusable. That ends in one warning in the
  // log and leaves the preview running.
  preview.set("received", "lots");
  clock.advance(5s);
  testing::drainEvents();
  EXPECT_EQ(log.count("Camera preview diagnostics failed id=Desk Cam <usb#1>: preview statistics: \"received\" is not an int"), 1);

  properties.unregister();
  // Four ticks meet the absent channel, but the line about it appears once. Without that limit it
  // would be repeated every five seconds for as long as the preview is open.
  for (int i = 0; i < 4; ++i) {
    clock.advance(5s);
    testing::drainEvents();
  }
  EXPECT_EQ(log.count("No implementation found for method getPreviewStatistics on channel oculane/camera_properties"), 1);
  EXPECT_TRUE(runTask(camera->dispose()).isSuccess());
}

}  // namespace
}  // namespace quantorium
