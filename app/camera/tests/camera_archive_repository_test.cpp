#include "camera/camera_archive_repository.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;
using testing::LogCapture;

struct CameraArchiveTest : ::testing::Test {
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::string stored() const { return store->storedText("camera_archive_repository").value_or("(nothing)"); }
};

TEST_F(CameraArchiveTest, TheLastSetMapSurvivesARestart) {
  {
    CameraArchiveRepository archive(std::make_shared<HydratedCameraArchiveStorage>(store));
    EXPECT_TRUE(archive.measurementsToVideos().empty());
    EXPECT_TRUE(archive.saveVideoForMeasurement("m1", {"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_TRUE(archive.saveVideoForMeasurement("m2", {}));
  }
  EXPECT_EQ(stored(), R"({"measurementsToVideos":{"m1":["/v/a.mp4","/v/b.mp4"],"m2":[]}})");
  CameraArchiveRepository restarted(std::make_shared<HydratedCameraArchiveStorage>(store));
  EXPECT_EQ(restarted.getVideosForMeasurement("m1"), (std::vector<std::string>{"/v/a.mp4", "/v/b.mp4"}));
  EXPECT_EQ(restarted.getVideosForMeasurement("m2"), std::vector<std::string>{});
  EXPECT_EQ(restarted.getVideosForMeasurement("unknown"), std::vector<std::string>{});
}

TEST_F(CameraArchiveTest, SavingAgainReplacesTheWholeListAndWarns) {
  auto storage = std::make_shared<HydratedCameraArchiveStorage>(store);
  CameraArchiveRepository archive(storage);
  ASSERT_TRUE(archive.saveVideoForMeasurement("m1", {"/v/a.mp4", "/v/b.mp4"}));
  std::vector<CameraArchiveRepositoryState> published;
  auto subscription = storage->stream().listen([&](const CameraArchiveRepositoryState& s) { published.push_back(s); });
  LogCapture log(zelvoLog());
  EXPECT_FALSE(archive.saveVideoForMeasurement("m1", {"/v/c.mp4"}));
  EXPECT_TRUE(log.contains("saveVideoForMeasurement() overwriting existing videos for m1: [/v/a.mp4, /v/b.mp4] with [/v/c.mp4]"));
  EXPECT_EQ(archive.getVideosForMeasurement("m1"), std::vector<std::string>{"/v/c.mp4"});
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].measurementsToVideos.at("m1"), std::vector<std::string>{"/v/c.mp4"});
  EXPECT_EQ(stored(), R"({"measurementsToVideos":{"m1":["/v/c.mp4"]}})");
}

TEST_F(CameraArchiveTest, StoredFormsAreReadStrictly) {
  struct Case {
    const char* json;
    bool reads;
    std::size_t entries;
  };
  const Case cases[] = {
      {R"({})", true, 0},
      {R"({"other": 1})", true, 0},
      {R"({"measurementsToVideos": {"m": ["/a", "/b"]}})", true, 1},
      {R"({"measurementsToVideos": []})", false, 0},
      {R"({"measurementsToVideos": {"m": "/a"}})", false, 0},
      {R"({"measurementsToVideos": {"m": ["/a", 3]}})", false, 0},
      {R"([])", false, 0},
  };
  for (const auto& c : cases) {
    const auto state = CameraArchiveRepositoryState::fromJson(Json::parse(c.json));
    ASSERT_EQ(state.isSuccess(), c.reads) << c.json;
    if (c.reads) EXPECT_EQ(state.value().measurementsToVideos.size(), c.entries) << c.json;
  }
  // A stored form that does not read leaves the empty map, and the holder goes on.
  store->write("camera_archive_repository", Json::parse(R"({"measurementsToVideos": {"m": [1]}})"));
  CameraArchiveRepository archive(std::make_shared<HydratedCameraArchiveStorage>(store));
  EXPECT_TRUE(archive.measurementsToVideos().empty());
  EXPECT_TRUE(archive.saveVideoForMeasurement("m", {"/a"}));
}

}  // namespace
}  // namespace quantorium
