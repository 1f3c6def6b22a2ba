/*
 * Checks what three state holders write to a shared in-memory store and what they make of its
 * content when they are built again. The store plays the disk, so a second holder on the same
 * store stands for a restart. A holder reads its state while it is constructed, which is why a
 * test writes the stored text first. Several tests compare the exact stored text, so key order and
 * the treatment of defaults are fixed here too.
 */
#include "camera/camera_settings_cubit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "camera/camera_texture_id_cubit.h"
#include "camera/video_synchronization_settings_cubit.h"
#include "camera_test_support.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "test_support.h"

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeVistrel;
using testing::LogCapture;

struct PersistedCameraStateTest : ::testing::Test {
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  // The fallback is not valid JSON, so an absent key cannot be mistaken for stored content.
  std::string stored(const char* key) const { return store->storedText(key).value_or("(nothing)"); }
};

TEST_F(PersistedCameraStateTest, TheThreeHoldersSurviveARestart) {
  testing::CameraLayer services(oculane::CameraPlatformServices{});
  FakeVistrel vistrel(services.channels, {});
  auto repository = std::make_shared<CameraRepository>(services.platform);
  {
    CameraSettingsCubit settings({}, store);
    settings.setResolution("Cam <1>", oculane::ResolutionPreset::ultraHigh);
    settings.updateCaptureSettings("Cam <1>", true, -40);
    settings.setCameraControl("vistrel:7", "ueyeGain", 30, 2);
    settings.setVideoProcAmp("Cam <1>", "brightness", 12, 1);
    settings.setActiveCameraIds({"vistrel:7", "Cam <1>"});
    CameraTextureIdCubit textures(repository, store);
    textures.addTextureId(3);
    textures.addTextureId(5);
    VideoSynchronizationSettingsCubit sync({}, store);
    sync.setAutomaticStop(false);
    // Closing the holder leaves its ids in the store, where the next start needs them to release
    // the textures.
    textures.close();
  }
  // The wide flag and the delay are written even at their defaults, while a part that was never
  // set, such as the preset of vistrel:7, is left out. The active ids keep the order in which they
  // were given.
  EXPECT_EQ(stored("camera_settings_cubit"),
            R"({"settings":{"Cam <1>":{"wide":true,"delayMs":-40,"resolutionPresetName":"ultraHigh","videoProcAmps":{"brightness":{"value":12,"flags":1}}},)"
            R"("vistrel:7":{"wide":false,"delayMs":0,"cameraControls":{"ueyeGain":{"value":30,"flags":2}}}},"activeCameraIds":["vistrel:7","Cam <1>"]})");
  EXPECT_EQ(stored("camera_texture_ids"), R"({"textureIds":[3,5]})");
  EXPECT_EQ(stored("video_synchronization_settings"), R"({"automaticStart":true,"automaticStop":false})");

  CameraSettingsCubit settings({}, store);
  EXPECT_EQ(settings.getSettings("Cam <1>")->delayMs, -40);
  // A camera without a preset name is absent from this map, whereas the map of wide modes also
  // lists cameras whose flag is false.
  EXPECT_EQ(settings.getResolutionPresets(), (std::map<std::string, oculane::ResolutionPreset>{{"Cam <1>", oculane::ResolutionPreset::ultraHigh}}));
  EXPECT_EQ(settings.getWideModes(), (std::map<std::string, bool>{{"Cam <1>", true}, {"vistrel:7", false}}));
  EXPECT_EQ(settings.getActiveCameraIds(), (std::vector<std::string>{"vistrel:7", "Cam <1>"}));
  VideoSynchronizationSettingsCubit sync({}, store);
  EXPECT_EQ(sync.state(), (VideoSynchronizationOptions{true, false}));
  // The texture ids of the earlier run are released in order, then forgotten.
  CameraTextureIdCubit textures(repository, store);
  // The releases run through the event loop after construction, so events must be pumped until
  // both have arrived. The positions 0 and 1 below hold because these are the first calls on the
  // channel.
  testing::pumpUntil([&] { return vistrel.channel().count("disposeTexture") == 2; });
  EXPECT_EQ(testing::argInt(vistrel.channel().calls().at(0), "textureId"), 3);
  EXPECT_EQ(testing::argInt(vistrel.channel().calls().at(1), "textureId"), 5);
  EXPECT_EQ(stored("camera_texture_ids"), R"({"textureIds":[]})");
  textures.close();
}

TEST_F(PersistedCameraStateTest, ReportedTexturesAreRecordedOnceInOrder) {
  auto plugin = std::make_shared<testing::FakeOsCameraPlugin>(std::vector<std::string>{"Cam <1>"});
  testing::CameraLayer windows(oculane::CameraPlatformServices{"windows", &Clock::system(), plugin, nullptr});
  auto repository = std::make_shared<CameraRepository>(windows.platform);
  CameraTextureIdCubit textures(repository, store);
  plugin->nextCameraNumber = 7;
  auto camera = testing::runTask(repository->getCameras()).value().at(0);
  // Both rounds open texture 7, as the counter is set back after the first dispose, and the second
  // report adds no entry. The opening after the loop gets 8. Disposing a camera does not take its
  // id off the list.
  for (int i = 0; i < 2; ++i) {
    testing::runTask(camera->preview().initialization->wait());
    if (i == 0) {
      ASSERT_TRUE(testing::runTask(camera->dispose()).isSuccess());
      plugin->nextCameraNumber = 7;  // the plug-in hands out the same number again
    }
  }
  ASSERT_TRUE(testing::runTask(camera->dispose()).isSuccess());
  testing::runTask(camera->preview().initialization->wait());
  EXPECT_EQ(stored("camera_texture_ids"), R"({"textureIds":[7,8]})");
  ASSERT_TRUE(testing::runTask(camera->dispose()).isSuccess());
  textures.close();
}

TEST_F(PersistedCameraStateTest, StoredCameraSettingsReadAsTheyWereMeant) {
  struct Case {
    const char* name;
    const char* entry;
    CameraSettingsData expected;
  };
  CameraSettingsData wideOnly;
  wideOnly.wide = true;
  CameraSettingsData cut;
  cut.delayMs = 12;
  CameraSettingsData negative;
  negative.delayMs = -5;
  CameraSettingsData noFlags;
  // Absent flags are read as 0, and the value 4.9 is cut to 4.
  noFlags.cameraControls = CameraPropertyValues{{"zoom", {4, 0}}};
  CameraSettingsData upperCase;
  // Preset names are matched with their case. "Medium" therefore stays in the settings as text but
  // yields no preset.
  upperCase.resolutionPresetName = "Medium";
  const std::vector<Case> cases{
      {"wide only", R"({"wide":true})", wideOnly},
      {"fraction cut toward zero", R"({"delayMs":12.7})", cut},
      {"negative delay", R"({"delayMs":-5})", negative},
      {"property without flags", R"({"cameraControls":{"zoom":{"value":4.9}}})", noFlags},
      {"unknown preset name", R"({"resolutionPresetName":"Medium"})", upperCase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry is placed under camera "c" in a document without activeCameraIds, which is
    // accepted as well. The write has to come before the holder is built.
    store->write("camera_settings_cubit", Json::parse(std::string(R"({"settings":{"c":)") + c.entry + "}}"));
    CameraSettingsCubit cubit({}, store);
    ASSERT_TRUE(cubit.getSettings("c").has_value());
    EXPECT_EQ(*cubit.getSettings("c"), c.expected);
    EXPECT_TRUE(cubit.getResolutionPresets().empty());
  }
  // The unmatched name is written back as it was.
  EXPECT_NE(stored("camera_settings_cubit").find(R"("resolutionPresetName":"Medium")"), std::string::npos);
}

// Whatever is written reads back equal; an empty property map used to come back absent.
TEST(CameraSettingsDataTest, WrittenSettingsReadBackAsTheyWere) {
  CameraSettingsData emptyControls;
  emptyControls.cameraControls = CameraPropertyValues{};
  CameraSettingsData emptyAmps;
  emptyAmps.videoProcAmps = CameraPropertyValues{};
  CameraSettingsData full;
  full.resolutionPresetName = "";
  full.wide = true;
  full.delayMs = -7;
  full.cameraControls = CameraPropertyValues{{"zoom", {4, 2}}, {"ueyeGain", {-3, 1}}};
  full.videoProcAmps = CameraPropertyValues{{"brightness", {9, 0}}};
  for (const auto& settings : {CameraSettingsData{}, emptyControls, emptyAmps, full}) {
    const auto json = settings.toJson();
    // Goes through text and a parser instead of handing the object over, so the numbers have the
    // types they would have after a real restart.
    const auto read = CameraSettingsData::fromJson(Json::parse(json.dump()));
    ASSERT_TRUE(read.isSuccess()) << json.dump();
    EXPECT_EQ(read.value(), settings) << json.dump();
  }
}

TEST_F(PersistedCameraStateTest, AnUnreadableStoredMapIsKeptAsideBeforeTheHolderStartsEmpty) {
  // One bad entry makes the whole map unreadable: in the first text the "good" camera is lost from
  // the state too, because "zoom" has no value. The others hold a delay far beyond the integer
  // range, an array in place of the settings object and an id that is a number.
  for (const char* text : {R"({"settings":{"good":{"wide":true},"bad":{"cameraControls":{"zoom":{"flags":1}}}}})",
                           R"({"settings":{"c":{"delayMs":1e300}}})", R"({"settings":[],"activeCameraIds":["a"]})",
                           R"({"activeCameraIds":[1]})"}) {
    SCOPED_TRACE(text);
    // Removes the copy from the previous round, which could otherwise stand in for one that was
    // not made.
    store->remove("camera_settings_cubit_unreadable");
    store->write("camera_settings_cubit", Json::parse(text));
    LogCapture log(zelvoLog());
    CameraSettingsCubit cubit({}, store);
    EXPECT_TRUE(cubit.state().settings.empty());
    EXPECT_TRUE(log.contains("CameraSettingsCubit fromJson failed: "));
    // The text is parsed and dumped again so that both sides have the same formatting.
    EXPECT_EQ(stored("camera_settings_cubit_unreadable"), Json::parse(text).dump());
    // The empty state replaces the stored one during construction, so the copy set aside is then
    // the only place where the old content survives.
    EXPECT_EQ(stored("camera_settings_cubit"), R"({"settings":{},"activeCameraIds":[]})");
  }
}

TEST_F(PersistedCameraStateTest, UnchangedSettingsAreNeitherPublishedNorWritten) {
  CameraSettingsCubit cubit({}, store);
  cubit.updateCaptureSettings("c", std::nullopt, 250);
  cubit.setActiveCameraIds({"a", "b"});
  int published = 0;
  // Subscribed after the first two changes, so the counter starts with the repeated calls.
  auto subscription = cubit.stream().listen([&](const auto&) { ++published; });
  store->write("camera_settings_cubit", Json::object());  // a write would replace this
  cubit.updateCaptureSettings("c", std::nullopt, 250);
  // The active ids are compared without regard to order, and the earlier order "a", "b" is the one
  // that stays.
  cubit.setActiveCameraIds({"b", "a"});  // the same set
  EXPECT_EQ(published, 0);
  EXPECT_EQ(stored("camera_settings_cubit"), "{}");
  cubit.setResolution("x", oculane::ResolutionPreset::low);
  // Only the first of these two calls changes anything, which makes one publication.
  cubit.setResolution("x", oculane::ResolutionPreset::low);
  EXPECT_EQ(published, 1);
  EXPECT_EQ(cubit.getActiveCameraIds(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PersistedCameraStateTest, UnreadableTextureIdsAndOptionsGiveTheInitialState) {
  testing::CameraLayer services(oculane::CameraPlatformServices{});
  // A single element of the wrong type discards the whole list, so the readable id 1 is not kept
  // either.
  store->write("camera_texture_ids", Json{{"textureIds", Json::array({1, "two"})}});
  store->write("video_synchronization_settings", Json{{"automaticStart", "yes"}});
  CameraTextureIdCubit textures(std::make_shared<CameraRepository>(services.platform), store);
  EXPECT_TRUE(textures.state().empty());
  VideoSynchronizationSettingsCubit sync({}, store);
  EXPECT_EQ(sync.state(), (VideoSynchronizationOptions{true, true}));
  // An absent option takes its default of true, while the stored false beside it is kept.
  store->write("video_synchronization_settings", Json{{"automaticStop", false}});
  VideoSynchronizationSettingsCubit partial({}, store);
  EXPECT_EQ(partial.state(), (VideoSynchronizationOptions{true, false}));
  textures.close();
}

}  // namespace
}  // namespace quantorium
