/*
 * Drives the camera channel through a method-channel registry, with a scripted camera and stub
 * plug-in exports behind it, and checks name lookup and subtype naming directly. The fixture hands
 * the channel two source functions that read the fixture's own members, so a test can change the
 * device or the exports between calls and the next call sees it. Steps within a test therefore
 * depend on order: a set changes what later reads return. The last test uses the machine's real
 * camera list and skips itself when that list is not empty.
 */
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <map>
#include <set>

#include "camera/oculane/camera_platform.h"
#include "camera/oculane/camera_properties_windows.h"
#include "camera_properties_plugin.h"
#include "test_support.h"

namespace oculane {
namespace {

using quantorium::EncodableList;
using quantorium::EncodableMap;
using quantorium::EncodableValue;
using quantorium::MethodChannel;
using quantorium::MethodChannelRegistry;

// Containment counts in both directions: "USB Camera" lies within name 0, and name 0 lies within
// "Front USB Camera (2) HD". "Webcam" lies within names 1 and 3, so it is ambiguous and finds
// nothing, while "Integrated Webcam" also lies within name 3 but wins as an exact match.
TEST(CameraLookupTest, AnExactNameWinsThenASingleContainingOneAndNothingElse) {
  // The empty name is contained in every text, so it must not count as a match. Otherwise "Rear"
  // would find index 2, and so would an empty request.
  const std::vector<std::string> names = {"USB Camera (2)", "Integrated Webcam", "", "Integrated Webcam IR"};
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"USB Camera", 0},          {"Front USB Camera (2) HD", 0}, {"Integrated Webcam", 1},
      {"Webcam", std::nullopt},   {"usb camera", std::nullopt},   {"", std::nullopt},
      {"Rear", std::nullopt},
  };
  for (const auto& [requested, found] : cases) {
    SCOPED_TRACE(requested);
    EXPECT_EQ(findCamera(names, requested), found);
  }
  EXPECT_EQ(findCamera({}, "USB Camera"), std::nullopt);
}

TEST(CameraLookupTest, SubtypesHaveTheirNamesOrTheirIdentifier) {
  EXPECT_EQ(mediaSubtypeName(V4L2_PIX_FMT_YUYV), "YUY2");
  EXPECT_EQ(mediaSubtypeName(V4L2_PIX_FMT_MJPEG), "MJPG");
  EXPECT_EQ(mediaSubtypeName(V4L2_PIX_FMT_RGB24), "RGB24");
  // A format without a short name yields its four-character code in hexadecimal as the first
  // group: N, V, 1, 2 are 4e, 56, 31, 32, and with the lowest byte first that reads 3231564e.
  EXPECT_EQ(mediaSubtypeName(V4L2_PIX_FMT_NV12), "3231564e-0000-0010-800000aa00389b71");
}

// A camera whose controls and formats the test sets.
struct FakeDevice final : CameraDevice {
  std::map<std::uint32_t, std::int32_t> values;
  // Decides which controls exist: an id missing here cannot be queried or set, even if it has a
  // value.
  std::map<std::uint32_t, ControlInfo> infos;
  // Accepted sets in call order, repeats included, so a test can check the sequence and not just
  // the final values.
  std::vector<std::pair<std::uint32_t, std::int32_t>> sets;
  std::vector<FrameSize> sizes;
  std::optional<Format> current;
  std::set<std::uint32_t> refused;

  std::optional<ControlInfo> queryControl(std::uint32_t id) override {
    const auto found = infos.find(id);
    return found == infos.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::int32_t> control(std::uint32_t id) override {
    const auto found = values.find(id);
    return found == values.end() ? std::nullopt : std::optional(found->second);
  }
  // A rejected set leaves no trace in sets or values. An accepted one is stored, so the next read
  // returns it; the value is not checked against the control's range.
  bool setControl(std::uint32_t id, std::int32_t value) override {
    if (!infos.contains(id) || refused.contains(id)) return false;
    sets.emplace_back(id, value);
    values[id] = value;
    return true;
  }
  std::vector<FrameSize> frameSizes() override { return sizes; }
  std::optional<Format> format() override { return current; }
};

struct FakeCameras final : CameraEnumerator {
  explicit FakeCameras(std::shared_ptr<FakeDevice> device) : device(std::move(device)) {}
  std::vector<std::string> names() override { return {"HD Pro Webcam C920"}; }
  // The index is ignored, since names() offers a single camera. Each call returns a new view, yet
  // all views act on the same device, so changes survive from one channel call to the next.
  std::unique_ptr<CameraDevice> open(std::size_t) override {
    // The test keeps the device; the plug-in gets a view of it.
    struct View final : CameraDevice {
      explicit View(FakeDevice& d) : d(d) {}
      std::optional<ControlInfo> queryControl(std::uint32_t id) override { return d.queryControl(id); }
      std::optional<std::int32_t> control(std::uint32_t id) override { return d.control(id); }
      bool setControl(std::uint32_t id, std::int32_t value) override { return d.setControl(id, value); }
      std::vector<FrameSize> frameSizes() override { return d.frameSizes(); }
      std::optional<Format> format() override { return d.format(); }
      // Only a reference: the device must outlive the view, which the fixture's shared pointer
      // ensures.
      FakeDevice& d;
    };
    return std::make_unique<View>(*device);
  }
  std::shared_ptr<FakeDevice> device;
};

// The exports are plain function pointers and cannot carry an object, so what they receive is kept
// in static members. These persist from one test to the next.
struct Wide {
  static inline std::string name;
  // Starts at a value that no call here passes, so a call that never arrived cannot look like one
  // that did.
  static inline std::int32_t preference = 99;
  static inline std::int64_t texture = 0;
  static bool setWide(const char* device, std::int32_t wide) {
    name = device;
    preference = wide;
    return wide != 0;
  }
  // The sample times are in 100 ns units and chosen to show the division: 15 becomes 1 µs and 9
  // becomes 0. The host times keep their default of -1. Texture 7 plays the failing call, although
  // its record has been filled.
  static bool recording(std::int64_t id, RecordingStatisticsRecord* record) {
    texture = id;
    record->timestampSource = 2;
    record->samples = 300;
    record->firstSampleTime = 15;
    record->lastSampleTime = 9;
    return id != 7;
  }
  // Writes only some fields; the untouched ages and the queue time keep their default of -1.0,
  // which the map must leave out.
  static bool preview(std::int64_t id, PreviewStatisticsRecord* record) {
    texture = id;
    record->width = 1920;
    record->readbackMs = 0.0;
    record->timelineDriftMs = -3.5;
    record->gpuSurface = 1;
    return true;
  }
};

class CameraPropertiesChannelTest : public ::testing::Test {
 protected:
  CameraPropertiesChannelTest() {
    // Each entry is minimum, maximum, step and default. The current values below differ from the
    // defaults, 312 against 250 and 140 against 128, so a reply built from the wrong one fails.
    device->infos = {{V4L2_CID_EXPOSURE_ABSOLUTE, {3, 2047, 1, 250}},
                     {V4L2_CID_EXPOSURE_AUTO, {0, 3, 1, 3}},
                     {V4L2_CID_BRIGHTNESS, {0, 255, 1, 128}}};
    device->values = {{V4L2_CID_EXPOSURE_ABSOLUTE, 312}, {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY},
                      {V4L2_CID_BRIGHTNESS, 140}};
  }
  // Sends the call as the application would and waits for the reply, so the effects on the device
  // can be checked as soon as it returns.
  quantorium::Result<quantorium::MethodChannelError, EncodableValue> call(const std::string& method, EncodableValue arguments) {
    return quantorium::testing::runTask(MethodChannel(kCameraPropertiesChannel, registry).invokeMethod(method, std::move(arguments)));
  }
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  CameraPluginExports exports;
  MethodChannelRegistry registry;
  // Declared last, so it is built after the registry and released before the registry, the device
  // and the exports that its functions use.
  quantorium::ChannelRegistration registration = bindCameraPropertiesChannel(
      registry, {[this] { return std::make_unique<FakeCameras>(device); }, [this] { return exports; }});
};

TEST_F(CameraPropertiesChannelTest, PropertiesAreReadSetAndRangedByTheApplicationsNumbers) {
  // Only the low 32 bits of the property count: 0x7'0000'0004 is read as 4, the exposure. The
  // short name finds the camera by containment.
  const EncodableMap exposure{{"deviceName", "C920"}, {"property", std::int64_t{0x7'0000'0004}}};
  // Flag 1 is automatic and 2 is manual. The flag comes from the separate exposure mode control,
  // here aperture priority; a range's capsFlags of 3 means that both are possible.
  EXPECT_EQ(call("getCameraControl", exposure).value(), EncodableValue(EncodableMap{{"value", 312}, {"flags", 1}}));
  EXPECT_EQ(call("getCameraControlRange", exposure).value(),
            EncodableValue(EncodableMap{{"min", 3}, {"max", 2047}, {"step", 1}, {"default", 250}, {"capsFlags", 3}}));
  EncodableMap manual = exposure;
  manual.set("value", 500);
  manual.set("flags", 2);
  EXPECT_TRUE(call("setCameraControl", manual).isSuccess());
  // The mode must become manual before the value is written, because a driver in automatic
  // exposure may refuse or ignore an exposure time.
  const std::vector<std::pair<std::uint32_t, std::int32_t>> manualSets = {
      {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL}, {V4L2_CID_EXPOSURE_ABSOLUTE, 500}};
  EXPECT_EQ(device->sets, manualSets);
  EXPECT_EQ(call("getCameraControl", exposure).value(), EncodableValue(EncodableMap{{"value", 500}, {"flags", 2}}));
  manual.set("flags", 1);
  EXPECT_TRUE(call("setCameraControl", manual).isSuccess());
  EXPECT_EQ(device->values[V4L2_CID_EXPOSURE_AUTO], V4L2_EXPOSURE_APERTURE_PRIORITY);

  const EncodableMap brightness{{"deviceName", "HD Pro Webcam C920"}, {"property", 0}};
  // Brightness has no companion mode control, so it reads as manual and its range offers manual
  // only.
  EXPECT_EQ(call("getVideoProcAmp", brightness).value(), EncodableValue(EncodableMap{{"value", 140}, {"flags", 2}}));
  EXPECT_EQ(*call("getVideoProcAmpRange", brightness).value().asMap()->find("capsFlags"), EncodableValue(2));
  // Automatic brightness does not exist; a refused set is the method's error.
  EncodableMap automatic = brightness;
  automatic.set("flags", 1);
  // A property without a control, an unknown camera, a missing name and arguments that are not a
  // map give the same error; code and message depend on the method alone.
  const std::tuple<const char*, EncodableValue, std::string, std::string> failures[] = {
      {"setVideoProcAmp", automatic, "SET_FAILED", "SetVideoProcAmp failed"},
      {"getCameraControl", EncodableMap{{"deviceName", "C920"}, {"property", 2}}, "GET_FAILED", "GetCameraControl failed"},
      {"getCameraControl", EncodableMap{{"deviceName", "Other"}, {"property", 4}}, "GET_FAILED", "GetCameraControl failed"},
      {"getCameraControl", EncodableMap{{"property", 4}}, "GET_FAILED", "GetCameraControl failed"},
      {"getVideoProcAmpRange", EncodableMap{{"deviceName", "C920"}, {"property", 9}}, "GET_RANGE_FAILED",
       "GetVideoProcAmpRange failed"},
      {"getCameraControlRange", EncodableList{}, "GET_RANGE_FAILED", "GetCameraControlRange failed"},
  };
  for (const auto& [method, arguments, code, message] : failures) {
    SCOPED_TRACE(std::string(method) + arguments.toString());
    const auto reply = call(method, arguments);
    ASSERT_TRUE(reply.isFailure());
    EXPECT_EQ(reply.failure()->code, code);
    EXPECT_EQ(reply.failure()->message, message);
  }
  // Method names are case-sensitive: an unknown one is reported as not implemented, not as a
  // failed read.
  EXPECT_TRUE(call("GetCameraControl", exposure).failure()->isMissingPlugin());
}

TEST_F(CameraPropertiesChannelTest, FrameSizesAreDistinctAndOrderedAndTheCurrentFormatIsNamed) {
  // Five entries become three: the repeated 1280x720 and the size with zero width are dropped, and
  // the rest are ordered by width, then height.
  device->sizes = {{1280, 720}, {640, 480}, {1280, 720}, {640, 360}, {0, 480}};
  const EncodableMap camera{{"deviceName", "C920"}};
  const EncodableList sizes = {EncodableMap{{"width", 640}, {"height", 360}}, EncodableMap{{"width", 640}, {"height", 480}},
                               EncodableMap{{"width", 1280}, {"height", 720}}};
  EXPECT_EQ(call("getSupportedResolutions", camera).value(), EncodableValue(sizes));
  // An unknown camera gives an empty list here, where the control methods give an error.
  EXPECT_EQ(call("getSupportedResolutions", EncodableMap{{"deviceName", "Other"}}).value(), EncodableValue(EncodableList{}));

  EXPECT_TRUE(call("getCurrentPinMediaType", camera).value().isNull());
  // The negative height is reported as 480, and the frame interval of 1/30 second is turned over
  // into a rate of 30/1.
  device->current = CameraDevice::Format{640, -480, V4L2_PIX_FMT_YUYV, 1, 30};
  EXPECT_EQ(call("getCurrentPinMediaType", camera).value(),
            EncodableValue(EncodableMap{{"width", 640}, {"height", 480}, {"fpsNumerator", 30}, {"fpsDenominator", 1},
                                        {"subtype", "YUY2"}}));
  device->current = CameraDevice::Format{1920, 1080, V4L2_PIX_FMT_MJPEG, 0, 0};
  EXPECT_EQ(*call("getCurrentPinMediaType", camera).value().asMap()->find("fpsNumerator"), EncodableValue(0));

  // The application's side reads the same.
  MethodChannelRegistry application;
  // A second registry keeps this exchange apart from the fixture's channel, while both handlers
  // use the same device. The registration must stay in a variable, as the handler lasts no longer
  // than it does.
  auto platform = quantorium::oculane::CameraPlatform::create({}, application);
  auto process = bindCameraPropertiesChannel(application,
                                             {[this] { return std::make_unique<FakeCameras>(device); }, [] { return CameraPluginExports{}; }});
  const auto resolutions = quantorium::testing::runTask(quantorium::oculane::CameraPropertiesWindows::getSupportedResolutions(*platform, "C920"));
  ASSERT_EQ(resolutions.size(), 3u);
  EXPECT_EQ(resolutions[2].toString(), "1280x720");
  const auto range = quantorium::testing::runTask(quantorium::oculane::CameraPropertiesWindows::getCameraControlRange(
      *platform, "C920", quantorium::oculane::CameraControlProperty::exposure));
  EXPECT_EQ(range.max, 2047);
}

TEST_F(CameraPropertiesChannelTest, TheCameraPlugInsServicesAnswerOnlyWhenItIsThere) {
  const auto unavailable = call("setWide", EncodableMap{{"deviceName", "C920"}, {"wide", 1}});
  EXPECT_EQ(unavailable.failure()->code, "wide_unavailable");
  EXPECT_EQ(unavailable.failure()->message, "Camera stream aspect preference is unavailable");
  EXPECT_TRUE(call("getRecordingStatistics", EncodableMap{{"textureId", 3}}).value().isNull());
  EXPECT_TRUE(call("getPreviewStatistics", EncodableMap{{"textureId", 3}}).value().isNull());

  // The channel is not bound again: it asks for the exports at every call, so the services appear
  // from here on.
  exports = {&Wide::setWide, &Wide::recording, &Wide::preview};
  // A preference that is not a number is passed on as -1 instead of being rejected.
  EXPECT_TRUE(call("setWide", EncodableMap{{"deviceName", "C920"}, {"wide", "yes"}}).isSuccess());
  EXPECT_EQ(Wide::name, "C920");
  EXPECT_EQ(Wide::preference, -1);
  EXPECT_EQ(call("setWide", EncodableMap{{"wide", 0}}).failure()->code, "wide_unavailable");

  // The identifier exceeds 32 bits and must arrive uncut.
  const auto recording = call("getRecordingStatistics", EncodableMap{{"textureId", std::int64_t{5'000'000'000}}});
  EXPECT_EQ(Wide::texture, 5'000'000'000);
  EXPECT_EQ(recording.value(), EncodableValue(EncodableMap{{"timestampSource", std::int64_t{2}},
                                                           {"samples", std::int64_t{300}},
                                                           {"firstSampleTimeUs", std::int64_t{1}},
                                                           {"lastSampleTimeUs", std::int64_t{0}},
                                                           {"firstHostTimeUs", std::int64_t{-1}},
                                                           {"lastHostTimeUs", std::int64_t{-1}}}));
  EXPECT_TRUE(call("getRecordingStatistics", EncodableMap{{"textureId", 7}}).value().isNull());
  const auto preview = *call("getPreviewStatistics", EncodableMap{{"textureId", 3}}).value().asMap();
  EXPECT_EQ(*preview.find("width"), EncodableValue(std::int64_t{1920}));
  EXPECT_EQ(*preview.find("previewTransport"), EncodableValue("gpu_surface"));
  // Zero is a real measurement and stays in the map; only a negative duration means unknown and is
  // left out. The drift is signed, so -3.5 stays too.
  EXPECT_EQ(*preview.find("readbackMs"), EncodableValue(0.0));
  EXPECT_EQ(*preview.find("timelineDriftMs"), EncodableValue(-3.5));
  EXPECT_FALSE(preview.contains("sourceAgeMs"));
  EXPECT_FALSE(preview.contains("sampleQueueMs"));

  // The -1 of a missing time must survive the change of unit: -1 / 10 is 0 in integer division,
  // which would pass for a real time.
  RecordingStatisticsRecord unstamped;
  EXPECT_EQ(*recordingStatisticsMap(unstamped).find("firstSampleTimeUs"), EncodableValue(std::int64_t{-1}));
}

TEST(SystemCamerasTest, AMachineWithoutCamerasListsNoneAndEveryOperationFails) {
  auto cameras = v4l2Cameras();
  const auto names = cameras->names();
  if (!names.empty()) GTEST_SKIP() << "this machine has cameras";
  CameraProperties properties(v4l2Cameras());
  EXPECT_FALSE(properties.read(PropertySet::cameraControl, "USB Camera", 4));
  EXPECT_TRUE(properties.supportedResolutions("USB Camera").empty());
  EXPECT_FALSE(properties.currentMediaType("USB Camera"));
  // Nothing in this test loads the camera plug-in, and the lookup does not load it either, so its
  // exports stay null.
  EXPECT_EQ(loadedCameraPluginExports().setWide, nullptr);
}

}  // namespace
}  // namespace oculane
