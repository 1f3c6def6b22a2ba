/*
 * Runs the camera repository against fake plug-ins to check listing, texture reports, saved
 * properties and the release of old textures. A test builds a camera layer, puts a repository on
 * its platform and then drives the asynchronous calls. runTask waits for a result, while Pending
 * lets the test look around as a call is still held. The call logs of the fakes show the order in
 * which work reached the plug-in.
 */
#include "camera/camera_repository.h"

#include <gtest/gtest.h>

#include "camera/oculane/vistrel.h"
#include "camera_test_support.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::FakeChannel;
using testing::FakeOsCameraPlugin;
using testing::FakeVistrel;
using testing::LogCapture;
using testing::Pending;
using testing::runTask;

// The fatal ASSERT macros cannot be used in a function that returns a value, hence the EXPECT
// here.
std::vector<std::shared_ptr<Camera>> listed(CameraRepository& repository) {
  auto cameras = runTask(repository.getCameras());
  EXPECT_TRUE(cameras.isSuccess());
  return cameras.value();
}

TEST(CameraRepositoryTest, ListsNewObjectsEachTimeThatStillCompareById) {
  {
    testing::CameraLayer none(oculane::CameraPlatformServices{});
    CameraRepository repository(none.platform);
    LogCapture log(zelvoLog());
    EXPECT_TRUE(listed(repository).empty());
    EXPECT_TRUE(log.contains("getCameras() finished: 0 camera(s)"));
  }
  auto plugin = std::make_shared<FakeOsCameraPlugin>(std::vector<std::string>{"Cam A <1>", "Cam B <2>"});
  testing::CameraLayer services(oculane::CameraPlatformServices{"windows", &Clock::system(), plugin, nullptr});
  CameraRepository repository(services.platform);
  auto first = listed(repository);
  auto second = listed(repository);
  ASSERT_EQ(first.size(), 2u);
  // Each listing wraps the devices anew, so callers have to compare cameras by value, which goes
  // by id, and not by pointer.
  EXPECT_NE(first[0].get(), second[0].get());
  EXPECT_TRUE(*first[0] == *second[0]);
  // The id is the plug-in's whole string, while the name is the part before the bracket.
  EXPECT_EQ(first[1]->id(), "Cam B <2>");
  EXPECT_EQ(first[1]->name(), "Cam B");
}

TEST(CameraRepositoryTest, OpeningAPreviewReportsEachNewTexture) {
  auto plugin = std::make_shared<FakeOsCameraPlugin>(std::vector<std::string>{"Cam A <1>"});
  testing::CameraLayer services(oculane::CameraPlatformServices{"windows", &Clock::system(), plugin, nullptr});
  CameraRepository repository(services.platform);
  std::vector<std::int64_t> textures;
  auto subscription = repository.textureIdStream().listen([&](std::int64_t id) { textures.push_back(id); });
  auto camera = listed(repository).at(0);
  runTask(camera->preview().initialization->wait());
  // A second wait on the same open preview reports no texture. Only the opening after a dispose
  // does, and it brings number 2.
  runTask(camera->preview().initialization->wait());
  EXPECT_EQ(textures, (std::vector<std::int64_t>{1}));
  ASSERT_TRUE(runTask(camera->dispose()).isSuccess());
  runTask(camera->preview().initialization->wait());
  EXPECT_EQ(textures, (std::vector<std::int64_t>{1, 2}));
  ASSERT_TRUE(runTask(camera->dispose()).isSuccess());
}

TEST(CameraRepositoryTest, AUeyeCameraAppliesItsSavedPropertiesBeforeEveryOpenOnceALookupIsSet) {
  testing::CameraLayer services(oculane::CameraPlatformServices{});
  FakeVistrel vistrel(services.channels, {{"4103"}});
  std::vector<std::pair<std::string, CameraPropertiesSnapshot>> applied;
  CameraRepository repository(services.platform);
  // The id and the snapshot are taken by value, so they live in the coroutine across the await.
  // What the lambda captures is reached through the lambda object, which therefore has to outlive
  // the running task.
  repository.hooks().ueyeSavedProperties = [&](oculane::CameraPlatform& platform, std::string id,
                                               CameraPropertiesSnapshot snapshot) -> QCoro::Task<> {
    applied.emplace_back(id, snapshot);
    // Sends a call of its own so that the channel's log can prove the hook ran before open.
    co_await oculane::Vistrel::call(platform, "set", id, EncodableMap{{"property", "ueyeGain"}});
  };
  auto early = listed(repository).at(0);
  runTask(early->preview().initialization->wait());
  EXPECT_TRUE(applied.empty());  // no lookup yet: nothing to apply
  ASSERT_TRUE(runTask(early->dispose()).isSuccess());

  CameraSettingsData settings;
  settings.cameraControls = CameraPropertyValues{{"ueyeGain", {40, 2}}};
  repository.setSettingsLookup([&](const std::string& id) -> std::optional<CameraSettingsData> {
    if (id == "vistrel:4103") return settings;
    return std::nullopt;
  });
  runTask(early->preview().initialization->wait());  // the lookup reaches cameras listed before it
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].second.cameraControls->at("ueyeGain"), (oculane::CameraPropertyValue{40, 2}));
  // The settings hold camera controls only, and the other group arrives as absent, not as an empty
  // map.
  EXPECT_EQ(applied[0].second.videoProcAmps, std::nullopt);
  const auto methods = vistrel.channel().methods();
  // Only the last two calls are compared, because the listing and the first open and close come
  // before them in the log.
  EXPECT_EQ(std::vector<std::string>(methods.end() - 2, methods.end()), (std::vector<std::string>{"set", "open"}));
  ASSERT_TRUE(runTask(early->dispose()).isSuccess());
}

TEST(CameraRepositoryTest, SavedPropertiesOfOtherCamerasGoOneByOneAndFailuresAreSkipped) {
  testing::CameraLayer layer;
  int calls = 0;
  FakeChannel properties(layer.channels, "oculane/camera_properties", [&calls](const MethodCall&) {
    // Refuses the first call and accepts the later ones.
    return ++calls == 1 ? MethodResponse::error("SET_FAILED", "SetCameraControl failed") : MethodResponse::success();
  });
  ASSERT_TRUE(runTask(applySavedPropertiesForCamera(*layer.platform, nullptr, "Cam <1>", std::nullopt)).isSuccess());
  EXPECT_TRUE(properties.calls().empty());

  CameraSettingsData settings;
  // Three saved controls lead to two calls, as notAControl has no property number to send. Focus
  // goes before zoom although zoom is listed first, and its refusal neither stops zoom nor spoils
  // the overall result.
  settings.cameraControls = CameraPropertyValues{{"zoom", {3, 2}}, {"focus", {10, 1}}, {"notAControl", {1, 1}}};
  ASSERT_TRUE(runTask(applySavedPropertiesForCamera(*layer.platform, nullptr, "Cam <1>", settings)).isSuccess());
  EXPECT_EQ(properties.methods(), (std::vector<std::string>{"setCameraControl", "setCameraControl"}));
  EXPECT_EQ(testing::argInt(properties.calls()[0], "property"), 6);  // focus, refused, then zoom
  EXPECT_EQ(testing::argInt(properties.calls()[0], "flags"), 1);
  EXPECT_EQ(testing::argInt(properties.calls()[1], "property"), 3);
  EXPECT_EQ(testing::argInt(properties.calls()[1], "flags"), 2);
}

TEST(CameraRepositoryTest, ListingWaitsForAReleaseByNumberThatIsStillRunning) {
  testing::CameraLayer services(oculane::CameraPlatformServices{});
  FakeVistrel vistrel(services.channels, {{"4103"}});
  vistrel.pluginTextures = {100};  // the texture an earlier run left behind ...
  vistrel.channel().hold("disposeTexture");
  CameraRepository repository(services.platform);
  Pending<Result<std::string>> release(repository.disposeCamera(100));
  Pending<Result<std::string, std::vector<std::shared_ptr<Camera>>>> listing(repository.getCameras());
  // Gives the listing a chance to run, so that the absence of a devices call means it is waiting
  // and not merely unstarted.
  testing::drainEvents();
  EXPECT_FALSE(listing.done());
  // Were the devices listed and opened before the release had ended, the new preview could get
  // number 100 while the old release of 100 was still under way.
  EXPECT_EQ(vistrel.channel().count("devices"), 0);
  vistrel.channel().release("disposeTexture");
  ASSERT_TRUE(release.waitDone() && listing.waitDone());
  // ... and the new preview that gets the same number stays open.
  auto camera = listing.value().value().at(0);
  auto opened = runTask(camera->preview().initialization->wait());
  EXPECT_EQ(opened->textureId(), 100);
  EXPECT_TRUE(camera->isInitialized());
  EXPECT_EQ(vistrel.channel().count("close"), 0);
  ASSERT_TRUE(runTask(camera->dispose()).isSuccess());
}

}  // namespace
}  // namespace quantorium
