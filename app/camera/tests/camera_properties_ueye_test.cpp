/*
 * Checks how saved uEye properties turn into plug-in calls. The parameterised cases cover the
 * arithmetic of width and offset alone, while the fixture tests run the whole apply step against a
 * fake plug-in that records its calls. A saved value is a pair of value and flags. The fake's
 * property map supplies the current limits and locks, so a test shapes the outcome by editing that
 * map before it runs the task.
 */
#include <gtest/gtest.h>

#include "camera/oculane/camera_properties_ueye.h"
#include "camera/camera_repository.h"
#include "camera/oculane/vistrel.h"
#include "camera/ueye_saved_properties.h"
#include "test_support.h"
#include "camera_plugin_fakes.h"
#include "ueye_properties_fake.h"

namespace quantorium {
// Its own namespace, so the platform names it takes in stay out of the room's other tests.
namespace camera_properties_ueye_test {
namespace {

using namespace oculane;
using testing::FakeUeyeProperties;
using testing::runTask;

constexpr const char* kId = "vistrel:4103";

// Gives -999 both for an absent key and for a value that is not an integer, so a failed lookup
// shows as a mismatch in the expectation instead of a null dereference.
std::int64_t intAt(const EncodableMap& map, const char* key) {
  const auto* v = map.find(key);
  return v && v->asInt() ? *v->asInt() : -999;
}

// One row of saved values, limits and expected results. The rows are filled by position, so a
// field moved or inserted here shifts the numbers of each row.
struct UeyeFormatCase {
  const char* name;
  std::int64_t savedWidth;
  std::int64_t widthStep;
  std::int64_t widthMax;
  std::int64_t savedOffsetX;  // -1: none saved
  std::int64_t offsetStep;
  std::int64_t sentWidth;
  std::int64_t sentX;
};

class UeyeImageFormatRequest : public ::testing::TestWithParam<UeyeFormatCase> {};

TEST_P(UeyeImageFormatRequest, ClampsRoundsAndKeepsTheOffsetOnTheSensor) {
  const auto& c = GetParam();
  // Both entries use widthMax as their maximum, so an offset of 1000 is within its own range and
  // only its sum with the width can push it back.
  EncodableMap properties{{"ueyeWidth", FakeUeyeProperties::entry("Width", 640, 32, c.widthMax, c.widthStep)},
                          {"ueyeOffsetX", FakeUeyeProperties::entry("Offset X", 0, 0, c.widthMax, c.offsetStep)}};
  UeyeSavedProperties saved{{"ueyeWidth", {c.savedWidth, 2}}};
  // Leaving the offset out is a case of its own: the rows with -1 still expect an x of 0 in the
  // request, which is the entry's current value.
  if (c.savedOffsetX >= 0) saved["ueyeOffsetX"] = {c.savedOffsetX, 2};
  auto request = CameraPropertiesUeye::imageFormatRequest(properties, saved);
  EXPECT_EQ(intAt(request, "width"), c.sentWidth);
  EXPECT_EQ(intAt(request, "x"), c.sentX);
}

// With a maximum of 2000 the width 1283 lands on 1280 through step 8 alone. In the fourth row 1283
// - 1000 leaves 283, and step 8 brings that to 280. The row names become part of the test names,
// so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UeyeImageFormatRequest,
    ::testing::Values(UeyeFormatCase{"AboveMaximum", 1283, 4, 1280, -1, 2, 1280, 0},
                      UeyeFormatCase{"OffTheStep", 1283, 8, 2000, -1, 2, 1280, 0},
                      // 1000 + 1000 does not fit on 1280: the offset goes back to 280, then to its step.
                      UeyeFormatCase{"OffsetPulledBack", 1000, 4, 1280, 1000, 8, 1000, 280},
                      UeyeFormatCase{"OffsetPulledBackToItsStep", 1000, 4, 1283, 1000, 8, 1000, 280},
                      UeyeFormatCase{"OffsetThatFitsStays", 640, 4, 1280, 320, 4, 640, 320}),
    [](const auto& info) { return std::string(info.param.name); });

// The colour entry offers 6 and 1, so a saved 11 yields an empty request while 1 goes through.
// Height 512 fits the range 2 to 1024 and its step, so the lock alone keeps it out.
TEST(UeyeImageFormatRequestTest, LeavesOutAColourModeTheCameraDoesNotOfferAndLockedEntries) {
  EncodableMap properties{{"ueyeColorMode", FakeUeyeProperties::choiceEntry("Colour", 6, {6, 1}, {"Mono 8", "RGB 8"})},
                          {"ueyeHeight", FakeUeyeProperties::entry("Height", 480, 2, 1024, 2, false, false, true)}};
  EXPECT_TRUE(CameraPropertiesUeye::imageFormatRequest(properties, {{"ueyeColorMode", {11, 2}}}).empty());
  EXPECT_TRUE(CameraPropertiesUeye::imageFormatRequest(properties, {{"ueyeHeight", {512, 2}}}).empty());
  auto request = CameraPropertiesUeye::imageFormatRequest(properties, {{"ueyeColorMode", {1, 2}}});
  EXPECT_EQ(intAt(request, "colorMode"), 1);
}

// The layer must be declared before the fake, because the fake is built on layer.channels.
struct ApplyFixture : ::testing::Test {
  testing::CameraLayer layer;
  FakeUeyeProperties plugin{layer.channels};
  void SetUp() override {
    plugin.properties = EncodableMap{
        {"ueyeWidth", FakeUeyeProperties::entry("Width", 1936, 16, 1936, 16)},
        {"ueyeHeight", FakeUeyeProperties::entry("Height", 1216, 2, 1216, 2)},
        {"ueyeOffsetX", FakeUeyeProperties::entry("Offset X", 0, 0, 1920, 8)},
        {"ueyePixelClock", FakeUeyeProperties::entry("Pixel clock", 86, 5, 474)},
        {"ueyeFrameRate", FakeUeyeProperties::entry("Frame rate", 3000, 100, 6000, 1, true, true)},
        {"ueyeExposureUs", FakeUeyeProperties::entry("Exposure", 10000, 10, 33000, 1, true)},
        {"ueyeGain", FakeUeyeProperties::entry("Gain", 0, 0, 100, 1, false)},
        {"ueyeTriggerMode", FakeUeyeProperties::choiceEntry("Trigger", 0, {0, 1}, {"Off", "Hardware"})},
    };
  }
};

// Gain is no part of the image format, so configureFormat is not called and a single read is
// enough.
TEST_F(ApplyFixture, OnlyGainSavedReadsOnceAndSetsOnce) {
  runTask(CameraPropertiesUeye::applyUeyeProperties(*layer.platform, kId, {{"ueyeGain", {40, 2}}}));
  EXPECT_EQ(plugin.methods(), (std::vector<std::string>{"properties", "set"}));
  const auto& set = *plugin.argumentsOf("set").at(0);
  EXPECT_EQ(*set.find("id")->asString(), kId);
  EXPECT_EQ(*set.find("property")->asString(), "ueyeGain");
  EXPECT_EQ(intAt(set, "value"), 40);
  EXPECT_EQ(intAt(set, "flags"), 2);
}

// Even the read of the current properties is skipped when the saved map is empty.
TEST_F(ApplyFixture, NothingSavedSendsNothing) {
  runTask(CameraPropertiesUeye::applyUeyeProperties(*layer.platform, kId, {}));
  EXPECT_TRUE(plugin.calls.empty());
}

TEST_F(ApplyFixture, GoesInOrderWithTheFormatBeforeThePixelClockClampedAndAutoOnlyWhereSupported) {
  UeyeSavedProperties saved{{"ueyeGain", {400, 1}},          // above max; no automatic mode
                            {"ueyeExposureUs", {5, 1}},      // below min; automatic supported
                            {"ueyePixelClock", {100, 2}},
                            {"ueyeWidth", {1283, 2}},
                            {"ueyeTriggerMode", {7, 2}}};    // not a choice: skipped
  runTask(CameraPropertiesUeye::applyUeyeProperties(*layer.platform, kId, saved));
  // A read stands directly before configureFormat and before each set, so a value can be limited
  // by ranges read after the previous change. The sets go out as pixel clock, exposure, gain,
  // which is neither the order of the initialiser nor that of the alphabet.
  EXPECT_EQ(plugin.methods(), (std::vector<std::string>{"properties", "properties", "configureFormat", "properties", "set", "properties", "set",
                                                        "properties", "set"}));
  const auto& format = *plugin.argumentsOf("configureFormat").at(0);
  EXPECT_EQ(intAt(format, "width"), 1280);
  EXPECT_EQ(intAt(format, "x"), 0);
  auto sets = plugin.argumentsOf("set");
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(*sets[0]->find("property")->asString(), "ueyePixelClock");
  EXPECT_EQ(*sets[1]->find("property")->asString(), "ueyeExposureUs");
  // Exposure 5 is raised to its minimum 10 and keeps flags 1. Gain 400 is cut to 100, and its
  // flags 1 become 2 because that entry has no automatic mode.
  EXPECT_EQ(intAt(*sets[1], "value"), 10);
  EXPECT_EQ(intAt(*sets[1], "flags"), 1);
  EXPECT_EQ(*sets[2]->find("property")->asString(), "ueyeGain");
  EXPECT_EQ(intAt(*sets[2], "value"), 100);
  EXPECT_EQ(intAt(*sets[2], "flags"), 2);
}

TEST_F(ApplyFixture, DuringARecordingLockedEntriesAreSkippedAndTheRestIsSent) {
  for (const char* id : {"ueyeWidth", "ueyePixelClock", "ueyeFrameRate"}) {
    // This is a copy of the entry, so the lock takes effect only once it is set back into the map.
    auto e = *plugin.properties.find(id)->asMap();
    e.set("locked", true);
    plugin.properties.set(id, e);
  }
  runTask(CameraPropertiesUeye::applyUeyeProperties(*layer.platform, kId, {{"ueyeWidth", {640, 2}}, {"ueyeFrameRate", {2500, 2}}, {"ueyeGain", {10, 2}}}));
  EXPECT_EQ(plugin.argumentsOf("configureFormat").size(), 0u);
  auto sets = plugin.argumentsOf("set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(*sets[0]->find("property")->asString(), "ueyeGain");
}

// The format goes first, so its error leaves the gain unsent. If nothing were thrown, the error
// text would stay empty and the search below would fail the test.
TEST_F(ApplyFixture, TheFirstFailureStopsTheRestAndReachesTheCaller) {
  plugin.failNext("configureFormat", "Stop recording before changing image format");
  std::string error;
  try {
    runTask(CameraPropertiesUeye::applyUeyeProperties(*layer.platform, kId, {{"ueyeWidth", {640, 2}}, {"ueyeGain", {10, 2}}}));
  } catch (const ChannelCallError& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("Stop recording before changing image format"), std::string::npos) << error;
  EXPECT_TRUE(plugin.argumentsOf("set").empty());
}

TEST_F(ApplyFixture, ANewFormatResizesTheOpenPreview) {
  // configureImageFormat is given only the platform and the id, so this open camera has to be
  // found through them for its size to change.
  auto camera = InitializedCameraUeye::create(layer.platform, kId, 901, PreviewSize{1936, 1216});
  runTask(CameraPropertiesUeye::configureImageFormat(*layer.platform, kId, EncodableMap{{"width", EncodableValue::integer(640)},
                                                                       {"height", EncodableValue::integer(480)}}));
  EXPECT_EQ(camera->imageSize(), (PreviewSize{640, 480}));
  EXPECT_EQ(intAt(*plugin.argumentsOf("configureFormat").at(0), "width"), 640);
  try {
    runTask(camera->dispose());
  } catch (...) {
  }
}

TEST_F(ApplyFixture, SavedSettingsOfAUeyeCameraReachItThroughTheInstalledApplierAndItsFailureIsTheResult) {
  CameraRepository cameras(layer.platform);
  installUeyeSavedPropertiesApplier(cameras);
  const auto applier = cameras.hooks().ueyeSavedProperties;
  auto settings = CameraSettingsData{}.withCameraControls(CameraPropertyValues{{"ueyeGain", {30, 2}}});
  EXPECT_TRUE(runTask(applySavedPropertiesForCamera(*layer.platform, applier, kId, settings)).isSuccess());
  ASSERT_EQ(plugin.argumentsOf("set").size(), 1u);
  EXPECT_EQ(intAt(*plugin.argumentsOf("set")[0], "value"), 30);

  // The settings are the ones that succeeded above. A refused set becomes the result's failure for
  // a uEye camera, whereas other cameras skip a refused property and go on.
  plugin.failNext("set", "uEye property outside current range");
  auto failed = runTask(applySavedPropertiesForCamera(*layer.platform, applier, kId, settings));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_NE(failed.failure()->find("uEye property outside current range"), std::string::npos);
}

}  // namespace
}  // namespace camera_properties_ueye_test
}  // namespace quantorium
