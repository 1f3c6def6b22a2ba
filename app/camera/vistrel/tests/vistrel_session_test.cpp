#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "camera/vistrel/fair_mutex.h"
#include "camera/vistrel/tests/fake_encoder_transform.h"
#include "camera/vistrel/tests/vistrel_test_support.h"
#include "temp_dir.h"

namespace quantorium::testing {
namespace {

using nlohmann::json;

json camera(json more = json::object()) {
  json c{{"serial", "500"}, {"model", "UI-5240CP"}, {"width", 64}, {"height", 48}, {"fps", 60.0}, {"widthStep", 1}};
  c.update(more);
  return c;
}

constexpr const char* kId = "vistrel:500";

// A harness with one listed camera.
struct Camera : VistrelHarness {
  // Listing the devices here is required: calls that name the camera are refused until it is in
  // the plug-in's list. The session itself is not opened yet.
  explicit Camera(json settings = json::object()) {
    standin.cameras(json::array({camera(std::move(settings))}));
    EXPECT_FALSE(call("devices").isFailure());
  }
  EncodableMap open() { return map("open", idArg(kId)); }
  EncodableMap stats() { return map("statistics", idArg(kId)); }
  std::int64_t received() { return *stats().find("received")->asInt(); }
  // Counts from the moment of the call: with 7 frames received and more = 2 it waits for 9. That
  // proves frames still arrive after an error or a format change, which an absolute count would
  // not.
  bool waitForFrames(std::int64_t more) {
    const auto target = received() + more;
    return pumpUntil([&] { return received() >= target; }, std::chrono::seconds(10));
  }
  // The reply is a temporary, so the entry is copied out before it goes away. Asking for
  // properties works without a preview, as it opens the camera when needed.
  EncodableMap property(const std::string& key) { return *map("properties", idArg(kId)).find(key)->asMap(); }
  std::int64_t value(const std::string& key) { return *property(key).find("value")->asInt(); }
};

// Reads the codec name and the time and duration of each video packet. A failed or slow ffprobe
// gives null and unreadable output gives a discarded value instead of an exception, so callers
// check is_object() before they index. ffprobe writes times as strings, hence the std::stod calls
// in the tests.
json probe(const std::filesystem::path& file) {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,nb_frames:packet=pts_time,duration_time",
                            "-of", "json", QString::fromStdString(file.string())});
  if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0) return json();
  return json::parse(ffprobe.readAllStandardOutput().toStdString(), nullptr, false);
}

TEST(VistrelSessionTest, ImageMemoryIsSizedFromTheFrameAndOversizedFramesAreRefused) {
  struct Case {
    std::uint64_t frameBytes;
    int buffers;
  };
  // Larger frames get fewer buffers: 1,228,800 bytes still get 16, 9,216,000 get 7 and 49,152,000
  // get 3. A frame of one byte shows that the count does not grow past 16.
  for (const auto& c : {Case{4096ull * 3000 * 4, 3}, Case{640ull * 480 * 4, 16}, Case{1920ull * 1200 * 4, 7}, Case{1, 16}}) {
    EXPECT_EQ(vistrel::imageBufferCount(c.frameBytes), c.buffers) << c.frameBytes;
  }
  // At four bytes a pixel this image would take 163,840,000 bytes. The refusal must come without
  // buffers left allocated and with the camera closed again.
  Camera huge({{"width", 8192}, {"height", 5000}});
  EXPECT_EQ(huge.error("open", idArg(kId)), "Image too large");
  EXPECT_EQ(huge.standin.state()["buffers"], 0);
  EXPECT_EQ(huge.standin.state()["openCameras"], 0);

  // A monochrome camera starts in colour mode 6, the 8-bit grey format, instead of the mode 0 a
  // colour camera uses.
  Camera mono({{"monochrome", true}, {"width", 640}, {"height", 480}});
  mono.open();
  EXPECT_EQ(mono.standin.state()["buffers"], 16);
  EXPECT_EQ(mono.value("ueyeColorMode"), 6);
}

TEST(VistrelSessionTest, TheFrameRateIsCappedAt121WithoutTheHardwareEncoder) {
  Camera fast({{"fps", 200.0}, {"maxFps", 200.0}});
  fast.open();
  // Rates are given in thousandths of a frame per second, so 121000 is 121 fps. The property's
  // maximum is lowered as well, so the settings do not offer a rate above the cap.
  EXPECT_EQ(*fast.stats().find("fpsNumerator")->asInt(), 121000);
  EXPECT_EQ(*fast.property("ueyeFrameRate").find("max")->asInt(), 121000);

  // If the camera refuses the lower rate, it would go on at 200 fps, so the open fails as a whole
  // and the camera is closed.
  Camera stuck({{"fps", 200.0}, {"maxFps", 200.0}});
  stuck.standin.faults(json::array({{{"call", "is_SetFrameRate"}, {"command", 121}, {"result", 140}}}));
  EXPECT_EQ(stuck.error("open", idArg(kId)), "limit capture to 121 FPS without Intel Quick Sync failed (uEye 140)");
  EXPECT_EQ(stuck.standin.state()["openCameras"], 0);
}

TEST(VistrelSessionTest, PropertiesCarryTheirScalesAndChecks) {
  Camera c;
  const auto all = c.map("properties", idArg(kId));
  std::vector<std::string> keys;
  for (const auto& [key, value] : all.entries()) keys.push_back(*key.asString());
  // The order is pinned as well as the names, since the comparison is between two sequences.
  EXPECT_EQ(keys, (std::vector<std::string>{"ueyeWidth", "ueyeHeight", "ueyeOffsetX", "ueyeOffsetY", "ueyeColorMode", "ueyeTriggerMode",
                                            "ueyeShutterMode", "ueyeGpioOverlay", "ueyeExposureUs", "ueyeGain", "ueyeBrightnessTarget",
                                            "ueyeFrameRate", "ueyePixelClock", "ueyeGamma"}));
  const auto gamma = c.property("ueyeGamma");
  EXPECT_EQ(*gamma.find("value")->asInt(), 100);
  EXPECT_EQ(*gamma.find("min")->asInt(), 1);
  EXPECT_EQ(*gamma.find("max")->asInt(), 1000);
  EXPECT_EQ(*gamma.find("step")->asInt(), 1);
  const auto exposure = c.property("ueyeExposureUs");
  EXPECT_EQ(*exposure.find("value")->asInt(), 10000);
  EXPECT_EQ(*exposure.find("scale")->asNumber(), 1000.0);
  EXPECT_EQ(*c.property("ueyeGpioOverlay").find("kind")->asString(), "boolean");
  EXPECT_EQ(c.property("ueyeColorMode").find("choices")->asList()->size(), vistrel::colorFormats().size());

  // Sends one set call and returns its error text. Flags 2 sets the value by hand and 1 asks for
  // automatic mode, as the exposure check below shows.
  const auto set = [&](const char* key, std::int64_t value, std::int64_t flags = 2) {
    return c.error("set", idArg(kId, {{"property", key}, {"value", EncodableValue::integer(value)}, {"flags", EncodableValue::integer(flags)}}));
  };
  EXPECT_EQ(set("ueyeGain", 101), "uEye property outside current range");
  // The range is checked in automatic mode too, so 101 is refused with either flag.
  EXPECT_EQ(set("ueyeGain", 101, 1), "uEye property outside current range");
  EXPECT_EQ(set("ueyeTriggerMode", 3), "Unsupported uEye setting value");
  // Settings can depend on each other: this shutter mode is refused only because the trigger is
  // still off.
  EXPECT_EQ(set("ueyeShutterMode", 64), "Enable external trigger before selecting global start");
  EXPECT_EQ(set("ueyeGain", 30), "<no error>");
  EXPECT_EQ(c.value("ueyeGain"), 30);
  EXPECT_EQ(set("ueyeExposureUs", 10000, 1), "<no error>");
  EXPECT_EQ(c.property("ueyeExposureUs").find("auto")->asBool(), true);
  // Already free-running: no change is made, so a refusing camera is never asked.
  c.standin.faults(json::array({{{"call", "is_SetExternalTrigger"}, {"command", 0}, {"result", -1}}}));
  EXPECT_EQ(set("ueyeTriggerMode", 0), "<no error>");
}

TEST(VistrelSessionTest, LayoutChangesPutTheCameraBackWhenTheyFail) {
  Camera c;
  c.open();
  ASSERT_TRUE(c.waitForFrames(2));
  const auto configure = [&](EncodableMap arguments) { return c.error("configureFormat", idArg(kId, std::move(arguments))); };
  // An odd width in 4:2:2 is refused by the camera's own check; the old format comes back and frames go on.
  EXPECT_EQ(configure({{"width", std::int32_t{63}}, {"colorMode", std::int32_t{12}}}), "YUV422 requires an even image width");
  EXPECT_EQ(c.value("ueyeWidth"), 64);
  EXPECT_EQ(c.value("ueyeColorMode"), 0);
  EXPECT_EQ(c.standin.state()["buffers"], 16);
  ASSERT_TRUE(c.waitForFrames(2));
  EXPECT_EQ(configure({{"width", std::int32_t{8}}}), "AOI is outside SDK limits or not a multiple of its increment");

  // A capture mode change whose queue restart fails is rolled back and reported.
  c.standin.faults(json::array({{{"call", "is_InitImageQueue"}, {"result", -1}, {"times", 1}}}));
  // The fault strikes once, so it fails the restart after the change but not the one that follows
  // the rollback. That is why the old mode is back and frames continue.
  EXPECT_EQ(c.error("set", idArg(kId, {{"property", "ueyeTriggerMode"}, {"value", std::int32_t{4098}}})), "restart image queue failed (uEye -1)");
  EXPECT_EQ(c.value("ueyeTriggerMode"), 0);
  ASSERT_TRUE(c.waitForFrames(2));

  // A change whose restore fails too stops the capture and blocks recording until the camera is reopened.
  c.standin.faults(json::array({{{"call", "is_AOI"}, {"command", 1}, {"result", -1}, {"times", 2}}}));
  // With two failures, the first hits the new image area and the second the attempt to set the old
  // one again. Nothing known to work is left, so the message asks for a reconnect.
  const std::string broken = "set AOI failed (uEye -1); format recovery failed; reconnect camera";
  EXPECT_EQ(configure({{"width", std::int32_t{32}}}), broken);
  TempDir dir;
  // The recording is refused with the stored error and before a file is created.
  EXPECT_EQ(c.error("startRecording", idArg(kId, {{"path", (dir.path() / "a.mp4").string()}})), broken);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.mp4"));
  // Closing must still work in this state and free the buffers, as it is the way back to a usable
  // camera.
  EXPECT_EQ(c.map("close", idArg(kId)), EncodableMap{});
  EXPECT_EQ(c.standin.state()["buffers"], 0);
}

TEST(VistrelSessionTest, CaptureStampsFramesAndStopsWhenDeviceStampsEnd) {
  Camera c({{"deviceTimestampsUntil", 4}});
  c.open();
  // Frames without a device timestamp cannot be timed, so the capture ends with an error in the
  // statistics. The error appears there by itself, without a call that fails.
  ASSERT_TRUE(pumpUntil([&] { return !std::get<std::string>(c.stats().find("error")->variant()).empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*c.stats().find("error")->asString(), "uEye device timestamp unavailable");
  EXPECT_EQ(*c.stats().find("gpio1")->asBool(), true);  // the stand-in's I/O status 2 is GPIO 1 high
  // A second open changes nothing: the preview stays frozen on the same texture.
  EXPECT_EQ(c.open().find("textureId")->asInt(), c.open().find("textureId")->asInt());
}

TEST(VistrelSessionTest, ThePreviewGetsAtMostOneFramePer33Milliseconds) {
  Camera c({{"fps", 120.0}});
  QElapsedTimer elapsed;
  elapsed.start();
  const auto texture = *c.open().find("textureId")->asInt();
  ASSERT_TRUE(c.waitForFrames(60));
  // published is read before received and before the clock, so frames arriving in between can only
  // loosen the two limits below.
  const auto published = c.textures->available(texture);
  const auto received = c.received();
  EXPECT_GE(published, 1);
  // The clock started before the camera opened, so it covers at least the whole preview. The extra
  // 1 is the first frame, which goes out without a wait: 500 ms allow 500 / 33.3332 + 1, about 16
  // frames.
  EXPECT_LE(published, elapsed.elapsed() / 33.3332 + 1);
  // At 120 fps about one frame in four reaches the preview, so a factor of two leaves room for
  // uneven timing.
  EXPECT_LT(published * 2, received);  // most frames go only to a recording
}

TEST(VistrelSessionTest, CameraClockReadingsUseTheZoneRulesOfTheirOwnDate) {
  const char* before = std::getenv("TZ");
  // The text is copied because setenv below may invalidate the pointer from getenv.
  const std::string saved = before ? before : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // The fields are year, month from 1, day, hour, minute, second and millisecond. Berlin is one
  // hour ahead of UTC in January and two in July, so the same noon gives 11:00 and 10:00. The 250
  // ms become 250000 microseconds.
  const std::uint16_t winter[7] = {2026, 1, 15, 12, 0, 0, 250};
  const std::uint16_t summer[7] = {2026, 7, 15, 12, 0, 0, 0};
  const std::uint16_t old[7] = {1969, 12, 31, 23, 0, 0, 0};
  EXPECT_EQ(vistrel::cameraLocalTimeToUtcUs(winter), 1768474800'000000 + 250000);  // 11:00 UTC
  EXPECT_EQ(vistrel::cameraLocalTimeToUtcUs(summer), 1784109600'000000);           // 10:00 UTC
  // This is 22:00 UTC on the last day of 1969, before the epoch, and such a reading gives -1
  // instead of a negative time.
  EXPECT_EQ(vistrel::cameraLocalTimeToUtcUs(old), -1);
  // The time zone belongs to the whole process, so it is put back for later tests. The checks
  // above are EXPECTs, which do not return early and so cannot skip this.
  if (before) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(VistrelRecordingTest, RecordsTheFramesWithTheirOwnUnevenTimesIntoAnH264File) {
  for (const double fps : {30.0, 121.0}) {
    // The camera delivers frames after one, two and half a period in turn: at 30 fps about 33333,
    // 66667 and 16667 microseconds. A recorder that assumed a constant rate would fail the step
    // checks below.
    Camera c({{"fps", fps}, {"maxFps", 200.0}, {"frameIntervalsUs", json::array({1e6 / fps, 2e6 / fps, 0.5e6 / fps})}});
    c.open();
    TempDir dir;
    const auto file = dir.path() / "take.mp4";
    EXPECT_EQ(c.map("startRecording", idArg(kId, {{"path", file.string()}})), EncodableMap{});
    EXPECT_EQ(c.error("startRecording", idArg(kId, {{"path", file.string()}})), "Already recording");
    ASSERT_TRUE(pumpUntil([&] { return *c.stats().find("written")->asInt() >= 12; }, std::chrono::seconds(20)));
    const auto stopped = c.map("stopRecording", idArg(kId));
    EXPECT_EQ(*stopped.find("path")->asString(), file.string());
    // Opening a camera that is already open returns its existing texture id, which
    // recordingStatistics needs as its key.
    const auto texture = *c.open().find("textureId")->asInt();
    const auto timing = *c.call("recordingStatistics", {{"textureId", EncodableValue::integer(texture)}}).value().asMap();
    const auto samples = *timing.find("samples")->asInt();
    EXPECT_EQ(*timing.find("firstSampleTimeUs")->asInt(), 0);
    EXPECT_EQ(*timing.find("timestampSource")->asInt(), 2);
    EXPECT_GT(*timing.find("firstHostTimeUs")->asInt(), 0);

    const auto info = probe(file);
    ASSERT_TRUE(info.is_object()) << "ffprobe could not read " << file;
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    const auto& packets = info["packets"];
    ASSERT_EQ(static_cast<std::int64_t>(packets.size()), samples);
    // The sample times follow the camera's own intervals (1, 2, 0.5 frame periods, repeating).
    const double period = 1.0 / fps;
    std::vector<double> pts;
    for (const auto& p : packets) pts.push_back(std::stod(p["pts_time"].get<std::string>()));
    ASSERT_TRUE(std::is_sorted(pts.begin(), pts.end()));  // no reordered frames
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const double step = pts[i] - pts[i - 1];
      // A packet's duration is the distance to the next packet, so it can be written only once the
      // next frame's time is known.
      EXPECT_NEAR(std::stod(packets[i - 1]["duration_time"].get<std::string>()), step, 1e-4) << "fps " << fps << " packet " << i - 1;
      // At 121 fps the half period is about 4.1 ms, so a tolerance of 1 ms still keeps the three
      // intervals apart.
      EXPECT_TRUE(std::abs(step - period) < 1e-3 || std::abs(step - 2 * period) < 1e-3 || std::abs(step - 0.5 * period) < 1e-3)
          << "fps " << fps << " step " << i << " is " << step;
    }
    // The last frame, which no later one times, lasts one frame period.
    EXPECT_NEAR(std::stod(packets.back()["duration_time"].get<std::string>()), period, 1e-3) << "fps " << fps;
    // The path was handed out by the first stop; another stop without a recording is no error and
    // has no path to give.
    EXPECT_TRUE(c.map("stopRecording", idArg(kId)).find("path")->isNull());
  }
}

TEST(VistrelRecordingTest, AFailedRecordingKeepsWhatItWroteAndIsReportedOnce) {
  // Frame numbers jump every 30 frames, so a recording meets a gap however late it starts; one
  // that met it before its first frame is started again, right after that gap.
  Camera c({{"skipFrameEvery", 30}});
  c.open();
  TempDir dir;
  std::filesystem::path file;
  std::int64_t submitted = 0;
  int attempts = 0;
  // submitted stays 0 if the gap came before the first frame was taken. Each attempt has its own
  // file name because an existing destination is refused.
  while (submitted == 0 && attempts < 3) {
    file = dir.path() / ("gap" + std::to_string(attempts++) + ".mp4");
    c.map("startRecording", idArg(kId, {{"path", file.string()}}));
    const std::string expected = std::string("uEye frame sequence gap detected. Partial recording retained. File: ") + file.string();
    ASSERT_TRUE(pumpUntil([&] { return !c.stats().find("error")->asString()->empty(); }, std::chrono::seconds(20)));
    submitted = *c.stats().find("submitted")->asInt();
    // The first stop reports the failure, the second returns the path of the kept file and the
    // third has nothing left to tell.
    EXPECT_EQ(c.error("stopRecording", idArg(kId)), expected);
    EXPECT_EQ(*c.map("stopRecording", idArg(kId)).find("path")->asString(), file.string());
    EXPECT_TRUE(c.map("stopRecording", idArg(kId)).find("path")->isNull());
  }
  ASSERT_GT(submitted, 0);
  const auto info = probe(file);
  ASSERT_TRUE(info.is_object());
  EXPECT_GT(info["packets"].size(), 0u);
  // The capture went on.
  EXPECT_TRUE(c.waitForFrames(2));

  // An existing file is never touched.
  std::ofstream(dir.path() / "taken.mp4") << "keep";
  EXPECT_EQ(c.error("startRecording", idArg(kId, {{"path", (dir.path() / "taken.mp4").string()}})), "Recording destination already exists");
  std::ifstream kept(dir.path() / "taken.mp4");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
  // An odd image size fails the set-up and leaves nothing behind, so the next start is free.
  c.map("configureFormat", idArg(kId, {{"width", std::int32_t{63}}}));
  EXPECT_EQ(c.error("startRecording", idArg(kId, {{"path", (dir.path() / "odd.mp4").string()}})), "H.264 needs even image dimensions");
  EXPECT_TRUE(c.map("stopRecording", idArg(kId)).find("path")->isNull());
  // The folder holds one file for each attempt and taken.mp4, so one attempt makes two files. A
  // leftover odd.mp4 would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), attempts + 1);
}

// The capture thread takes the camera's lock again right after it lets go of it; a caller that
// asked in between is served first, however long the thread goes on.
TEST(FairMutexTest, AWaiterIsServedBeforeTheHolderTakesItAgain) {
  vistrel::FairMutex mutex;
  std::atomic<bool> running{true};
  std::atomic<std::int64_t> taken{0};
  std::thread holder([&] {
    while (running) {
      std::lock_guard lock(mutex);
      ++taken;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 20; ++round) {
    while (taken == 0) std::this_thread::yield();
    // The count is read before the lock is requested, so the holder may get in once more in that
    // gap: from 5 to 6, but not to 7. With an unfair mutex the holder could take it many times, as
    // it locks again right after releasing.
    const auto before = taken.load();
    {
      std::lock_guard lock(mutex);
      EXPECT_LE(taken - before, 1) << "round " << round;
    }
  }
  running = false;
  holder.join();
  // The holder has been joined, so the mutex is free and the first try must succeed. The second
  // must return false at once instead of waiting.
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
}

// A camera whose plug-in has the given hardware H.264 encoders.
struct HardwareCamera : Camera {
  HardwareCamera(json settings, std::shared_ptr<vistrel::EncoderCatalogue> encoders) : Camera(std::move(settings)) {
    // The base class has already built a plug-in without these encoders. It is destroyed first so
    // that two plug-ins are never attached to the same registry, and devices is called again
    // because the new one starts with no list.
    plugin.reset();
    plugin = std::make_unique<vistrel::Plugin>(registry, textures, kUeyeStandinDir, vistrel::UeyeRuntime::kLibraryName, std::move(encoders));
    EXPECT_FALSE(call("devices").isFailure());
  }
};

TEST(VistrelRecordingTest, AQueueOverItsLimitEndsTheRecordingButNotTheCapture) {
  // Frames of 12.6 MB into an encoder that takes none while it is stalled: eleven fill the queue.
  auto script = std::make_shared<FakeEncoderScript>();
  // The encoder is stalled before the recording starts, so the queue can only grow. At 150 fps the
  // software encoder may not step in, which keeps the fake one in use.
  script->stalled = true;
  HardwareCamera c({{"width", 2048}, {"height", 1536}, {"fps", 150.0}, {"maxFps", 300.0}}, FakeEncoderCatalogue::intel(script));
  c.open();
  TempDir dir;
  const auto file = dir.path() / "slow.mp4";
  c.map("startRecording", idArg(kId, {{"path", file.string()}}));
  ASSERT_TRUE(pumpUntil([&] { return *c.stats().find("queueHighWaterBytes")->asInt() > 0; }));
  ASSERT_TRUE(pumpUntil([&] { return *c.stats().find("error")->asString() == vistrel::kQueueExceeded; }, std::chrono::seconds(30)));
  // The peak stays within the limit because the frame that would exceed it ends the recording
  // instead of being queued.
  EXPECT_LE(*c.stats().find("queueHighWaterBytes")->asInt(), static_cast<std::int64_t>(vistrel::kMaxRecorderQueueBytes));
  // The encoder is released before the stop, and the capture is checked first to show that it
  // outlived the recording.
  script->stalled = false;
  EXPECT_TRUE(c.waitForFrames(3));
  EXPECT_NE(c.error("stopRecording", idArg(kId)), "<no error>");
  EXPECT_TRUE(std::filesystem::exists(file));
}


std::string runCommand(const QString& program, const QStringList& arguments) {
  QProcess process;
  // ffmpeg writes its header trace to the error stream, so both streams are read as one. That also
  // puts decoding errors into the text the callers look at.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return "<failed>";
  return process.readAll().toStdString();
}

// The value of an SPS field as ffmpeg's header trace prints it.
std::string traced(const std::string& trace, const std::string& field) {
  // The spaces on both sides make the name match as a whole word, and the first match counts. A
  // line ending in "time_scale ... = 300000" gives 300000: the text after the equals sign up to
  // the line's end, without its leading spaces.
  const auto at = trace.find(" " + field + " ");
  if (at == std::string::npos) return "<missing>";
  const auto equals = trace.find('=', at);
  auto value = trace.substr(equals + 1, trace.find('\n', equals) - equals - 1);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

TEST(VistrelHardwareRecordingTest, AboveTheSoftwareLimitTheHardwareEncoderRecordsTheRealRate) {
  struct Case {
    double fps;
    bool asynchronous;
    bool withSequenceHeader;
    int clockScale;  // the fake runs at most 100 fps
  } cases[] = {{150.0, false, false, 2}, {240.0, true, true, 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.fps << " fps");
    auto script = std::make_shared<FakeEncoderScript>();
    script->maxRate = 100;
    script->asynchronous = k.asynchronous;
    script->withSequenceHeader = k.withSequenceHeader;
    // The encoder keeps two frames back, so they reach the file only if the stop drains it.
    script->lag = 2;
    HardwareCamera c({{"fps", k.fps}, {"maxFps", 300.0}, {"frameIntervalsUs", json::array({1e6 / k.fps, 2e6 / k.fps})}},
                     FakeEncoderCatalogue::intel(script));
    c.open();
    EXPECT_EQ(*c.stats().find("quickSyncAvailable")->asBool(), true);
    EXPECT_EQ(*c.stats().find("fpsNumerator")->asInt(), std::llround(k.fps * 1000));  // not held at 121
    TempDir dir;
    const auto file = dir.path() / "fast.mp4";
    ASSERT_EQ(c.map("startRecording", idArg(kId, {{"path", file.string()}})), EncodableMap{});
    const auto stats = c.stats();
    EXPECT_EQ(*stats.find("encoderName")->asString(), "Fake Quick Sync");
    EXPECT_EQ(*stats.find("encoderClockScale")->asInt(), k.clockScale);
    ASSERT_TRUE(pumpUntil([&] { return *c.stats().find("written")->asInt() >= 12; }, std::chrono::seconds(20)));
    EXPECT_EQ(*c.map("stopRecording", idArg(kId)).find("path")->asString(), file.string());
    const auto samples = *c.stats().find("written")->asInt();
    EXPECT_EQ(samples, *c.stats().find("submitted")->asInt());  // the held frames came out at the drain

    const auto info = probe(file);
    ASSERT_TRUE(info.is_object()) << "ffprobe could not read " << file;
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    const auto& packets = info["packets"];
    ASSERT_EQ(static_cast<std::int64_t>(packets.size()), samples);
    const double period = 1.0 / k.fps;
    for (std::size_t i = 1; i < packets.size(); ++i) {
      const double step = std::stod(packets[i]["pts_time"].get<std::string>()) - std::stod(packets[i - 1]["pts_time"].get<std::string>());
      // At 240 fps a period is about 4.2 ms, so the tolerance is tighter than in the software
      // test. The file's times must follow the camera, not the encoder's slowed clock.
      EXPECT_TRUE(std::abs(step - period) < 2e-4 || std::abs(step - 2 * period) < 2e-4) << "step " << i << " is " << step;
    }
    // The stream declares the camera's rate, though the transform ran on a slower clock.
    const auto trace = runCommand("ffmpeg", {"-hide_banner", "-i", QString::fromStdString(file.string()), "-c", "copy", "-bsf:v",
                                             "trace_headers", "-f", "null", "-"});
    EXPECT_EQ(traced(trace, "num_units_in_tick"), "1000") << trace.substr(0, 4000);
    // H.264 counts two ticks for a frame: at 150 fps the time scale is 300000, and 300000 / (2 *
    // 1000) gives 150 again.
    EXPECT_EQ(traced(trace, "time_scale"), std::to_string(2 * std::llround(k.fps * 1000)));
    // The flag must be 0 because the intervals between frames differ.
    EXPECT_EQ(traced(trace, "fixed_frame_rate_flag"), "0");
    const auto decoded = runCommand("ffmpeg", {"-v", "error", "-i", QString::fromStdString(file.string()), "-f", "framemd5", "-"});
    std::istringstream lines(decoded);
    std::int64_t frames = 0;
    // framemd5 prints one line for each decoded frame and starts its header lines with #. An error
    // message from the decoder would add a line and so break the count too.
    for (std::string line; std::getline(lines, line);) frames += !line.empty() && line[0] != '#';
    EXPECT_EQ(frames, samples) << decoded;
  }
}

TEST(VistrelHardwareRecordingTest, AnEncoderFailingMidWayKeepsWhatWasWrittenAndIsReportedOnce) {
  auto script = std::make_shared<FakeEncoderScript>();
  // The fake takes eight frames and then refuses input, which makes the number of packets in the
  // file exact.
  script->failInputAfter = 8;
  HardwareCamera c({{"fps", 150.0}, {"maxFps", 300.0}}, FakeEncoderCatalogue::intel(script));
  c.open();
  TempDir dir;
  const auto file = dir.path() / "broken.mp4";
  ASSERT_EQ(c.map("startRecording", idArg(kId, {{"path", file.string()}})), EncodableMap{});
  ASSERT_TRUE(pumpUntil([&] { return !c.stats().find("error")->asString()->empty(); }, std::chrono::seconds(20)));
  // The HRESULT is printed as an unsigned decimal number; in hexadecimal it is 0x80004005. The
  // file's path is added so the user can find the partial recording.
  EXPECT_EQ(c.error("stopRecording", idArg(kId)), "H.264 encode input failed (HRESULT 2147500037) File: " + file.string());
  EXPECT_EQ(*c.map("stopRecording", idArg(kId)).find("path")->asString(), file.string());
  // The eight frames encoded before the failure stay playable.
  const auto info = probe(file);
  ASSERT_TRUE(info.is_object()) << "ffprobe could not read " << file;
  EXPECT_EQ(info["packets"].size(), 8u);
  EXPECT_TRUE(c.waitForFrames(2));  // the capture went on
}

TEST(VistrelHardwareRecordingTest, ARefusedFormatFallsBackUpTo121FpsAndFailsTheStartAbove) {
  struct Case {
    double fps;
    std::string failure;  // empty: recorded on the software way
  } cases[] = {{100.0, ""}, {121.0, ""}, {150.0, "Intel Quick Sync is unavailable for this image format; use 121 FPS or below"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.fps << " fps");
    auto script = std::make_shared<FakeEncoderScript>();
    // The limit must be high while the camera opens, or the hardware encoder would not count as
    // available and the rate would be capped. It drops to 0 only afterwards, so the refusal comes
    // at the start of the recording.
    script->maxRate = 1000;  // the probe's 400 x 280 passes
    HardwareCamera c({{"fps", k.fps}, {"maxFps", 300.0}}, FakeEncoderCatalogue::intel(script));
    c.open();
    script->maxRate = 0;  // this camera's format is refused
    TempDir dir;
    const auto file = dir.path() / "take.mp4";
    if (k.failure.empty()) {
      ASSERT_EQ(c.map("startRecording", idArg(kId, {{"path", file.string()}})), EncodableMap{});
      // Up to and including 121 fps the refused format is not reported; the recording runs on
      // libx264 with an unscaled clock.
      EXPECT_EQ(*c.stats().find("encoderName")->asString(), "FFmpeg libx264");
      EXPECT_EQ(*c.stats().find("encoderClockScale")->asInt(), 1);
      ASSERT_TRUE(pumpUntil([&] { return *c.stats().find("written")->asInt() >= 3; }, std::chrono::seconds(20)));
      c.map("stopRecording", idArg(kId));
      EXPECT_EQ(probe(file)["streams"][0]["codec_name"], "h264");
    } else {
      EXPECT_EQ(c.error("startRecording", idArg(kId, {{"path", file.string()}})), k.failure);
      // A failed start must leave neither a file nor a half-open recording, so the stop below
      // finds nothing to return.
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
      EXPECT_TRUE(c.map("stopRecording", idArg(kId)).find("path")->isNull());
      EXPECT_TRUE(c.waitForFrames(2));  // the preview goes on
    }
  }
}

TEST(VistrelHardwareRecordingTest, WithoutAHardwareEncoderNoRecordingGoesAbove121Fps) {
  TempDir dir;
  // The recorder is used directly here, without a plug-in or camera. It is declared after the
  // folder and so destroyed before it, while its file's folder still exists.
  vistrel::Mp4Recorder recorder;
  const auto file = dir.path() / "fast.mp4";
  // The limit applies to the rate in whole thousandths: 121.0005 rounds up to 121001, just above
  // 121000. The refusal comes before a file is made.
  EXPECT_EQ(failureMessage([&] { recorder.start(file, 64, 48, 121.0005); }), vistrel::kAbove121WithoutHardware);
  EXPECT_EQ(failureMessage([&] { recorder.start(file, 64, 48, 240.0); }), vistrel::kAbove121WithoutHardware);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // 121.0004 fps rounds to 121000 thousandths: still the software way.
  EXPECT_EQ(failureMessage([&] { recorder.start(file, 64, 48, 121.0004); }), "<no failure>");
  recorder.stop();
  // A plug-in without one keeps its cameras at 121 fps and says so.
  Camera c({{"fps", 200.0}, {"maxFps", 200.0}});
  c.open();
  EXPECT_EQ(*c.stats().find("quickSyncAvailable")->asBool(), false);
}

}  // namespace
}  // namespace quantorium::testing
