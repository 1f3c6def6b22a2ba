#include <gtest/gtest.h>

#include "camera/vistrel/tests/vistrel_test_support.h"

namespace quantorium::testing {
namespace {

using nlohmann::json;

// Entries in more replace the defaults of the same name or are added to them, so a test spells out
// only what matters to it.
json camera(std::string serial, json more = json::object()) {
  json c{{"serial", serial}, {"model", "UI-3060CP"}, {"width", 64}, {"height", 48}, {"fps", 60.0}};
  c.update(more);
  return c;
}

// Without the library the plug-in must still start and answer devices with an empty list, not an
// error. Only resolving an entry point throws, and the message names the function that was asked
// for.
TEST(UeyeRuntimeTest, WithoutTheRuntimeTheListIsEmptyAndCameraCallsNameTheMissingEntryPoint) {
  MethodChannelRegistry registry;
  auto textures = std::make_shared<RecordingTextures>();
  vistrel::Plugin plugin(registry, textures, "/nonexistent", "libueye_api_nowhere.so");
  EXPECT_FALSE(plugin.hasRuntime());
  auto devices = runTask(MethodChannel("vistrel", registry).invokeMethod("devices"));
  ASSERT_FALSE(devices.isFailure());
  EXPECT_TRUE(devices.value().asList()->empty());

  vistrel::UeyeRuntime absent("/nonexistent", "libueye_api_nowhere.so");
  try {
    absent.resolve("is_InitCamera");
    // FAIL records the failure and returns, so it is reached only if resolve did not throw.
    FAIL();
  } catch (const vistrel::VistrelError& e) {
    EXPECT_STREQ(e.what(), "Install IDS uEye runtime: missing is_InitCamera");
  }
}

TEST(UeyeRuntimeTest, TheApplicationFolderIsTriedAfterTheLoadersSearchAndResultsPrintSigned) {
  vistrel::UeyeRuntime runtime(kUeyeStandinDir);
  ASSERT_TRUE(runtime.isLoaded());
  EXPECT_NE(runtime.resolve("is_InitCamera"), nullptr);
  EXPECT_THROW(runtime.resolve("is_NotAnEntryPoint"), vistrel::VistrelError);
  try {
    // The code must print as -1, not as a large unsigned number; 0 counts as success and does not
    // throw.
    vistrel::checkUeye(-1, "allocate image memory");
    FAIL();
  } catch (const vistrel::VistrelError& e) {
    EXPECT_STREQ(e.what(), "allocate image memory failed (uEye -1)");
  }
  EXPECT_NO_THROW(vistrel::checkUeye(0, "x"));
}

TEST(VistrelPluginTest, ListsOpensAndClosesACameraAndCloseFreesEverything) {
  VistrelHarness h;
  ASSERT_TRUE(h.standin.loaded());
  h.standin.cameras({camera("4103000001"), camera("4103000002", {{"inUse", true}})});
  auto devices = h.call("devices");
  ASSERT_FALSE(devices.isFailure()) << devices.failure()->toString();
  const auto& list = *devices.value().asList();
  ASSERT_EQ(list.size(), 2u);
  // The id is the prefix vistrel: followed by the serial number, and later calls name the camera
  // by it.
  EXPECT_EQ(*list[0].asMap()->find("id")->asString(), "vistrel:4103000001");
  EXPECT_EQ(*list[0].asMap()->find("name")->asString(), "IDS uEye UI-3060CP (4103000001)");
  EXPECT_EQ(list[0].asMap()->find("inUse")->asBool(), false);
  EXPECT_EQ(list[1].asMap()->find("inUse")->asBool(), true);

  auto opened = h.map("open", idArg("vistrel:4103000001"));
  const auto texture = *opened.find("textureId")->asInt();
  EXPECT_GE(texture, 0);
  EXPECT_EQ(*opened.find("width")->asInt(), 64);
  EXPECT_EQ(*opened.find("height")->asInt(), 48);
  EXPECT_EQ(h.standin.state()["buffers"], 16);  // a small image gets 16 buffers
  ASSERT_TRUE(pumpUntil([&] { return h.textures->available(texture) > 0; }));
  auto pixels = h.textures->copy(texture);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->rgba.size(), 64u * 48 * 4);
  EXPECT_EQ(pixels->rgba[0], 255);  // the first bar of the pattern is white

  EXPECT_EQ(h.map("close", idArg("vistrel:4103000001")), EncodableMap{});
  EXPECT_EQ(h.standin.state()["buffers"], 0);
  EXPECT_EQ(h.standin.state()["openCameras"], 0);
  EXPECT_EQ(h.textures->unregistered, 1);
  EXPECT_EQ(h.map("close", idArg("vistrel:4103000001")), EncodableMap{});  // no session: no error
}

TEST(VistrelPluginTest, ArgumentsAndMethodsAreCheckedOnTheCallItself) {
  VistrelHarness h;
  h.standin.cameras({camera("11")});
  ASSERT_FALSE(h.call("devices").isFailure());
  struct Case {
    std::string method;
    EncodableMap arguments;
    std::string message;
  };
  // The second case shows a wrongly typed id: reading the integer as a string throws the standard
  // library's variant exception, whose text is passed on as it is. vistrel:99 is well formed but
  // not in the list. The gamma case asks for automatic mode with flags 1.
  const Case cases[] = {
      {"open", {}, "Missing id"},
      {"open", {{"id", EncodableValue(std::int32_t{5})}}, "bad variant access"},
      {"open", idArg("vistrel:99"), "Refresh uEye device list before opening camera"},
      {"recordingStatistics", {{"textureId", "7"}}, "Invalid integer: textureId"},
      {"set", idArg("vistrel:11"), "Missing property"},
      {"set", idArg("vistrel:11", {{"property", "ueyeGamma"}, {"flags", std::int32_t{1}}, {"value", std::int32_t{100}}}), "Auto mode unsupported"},
      {"set", idArg("vistrel:11", {{"property", "ueyeNothing"}}), "Unsupported uEye property: ueyeNothing"},
      {"startRecording", idArg("vistrel:11", {{"path", "/tmp/x.mp4"}}), "Start preview before recording"},
      {"zoom", idArg("vistrel:11"), "Unknown uEye method: zoom"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.error(c.method, c.arguments), c.message) << c.method;
  // The unknown method still opened the camera, which stays open.
  EXPECT_EQ(h.standin.state()["openCameras"], 1);
  // These two calls go by texture, not by camera id, and an unknown texture is no error: one
  // answers null, the other says it was not handled.
  EXPECT_TRUE(h.call("recordingStatistics", {{"textureId", std::int64_t{1234}}}).value().isNull());
  EXPECT_EQ(h.map("disposeTexture", {{"textureId", std::int64_t{1234}}}), (EncodableMap{{"handled", false}}));
}

TEST(VistrelPluginTest, CallsAreAnsweredInArrivalOrderOnOneWorker) {
  VistrelHarness h;
  h.standin.cameras({camera("21")});
  MethodChannel channel("vistrel", h.registry);
  std::vector<std::string> order;
  // The coroutines reach their captures through the lambda object, so each lambda is a named local
  // that outlives its task. Calling one runs it up to its first wait, which sends the three
  // requests in the order of the calls below.
  auto devices = [&]() -> QCoro::Task<> {
    (void)co_await channel.invokeMethod("devices");
    order.push_back("devices");
  };
  auto properties = [&]() -> QCoro::Task<> {
    (void)co_await channel.invokeMethod("properties", idArg("vistrel:21"));
    order.push_back("properties");
  };
  auto closing = [&]() -> QCoro::Task<> {
    (void)co_await channel.invokeMethod("close", idArg("vistrel:21"));
    order.push_back("close");
  };
  auto a = devices();
  auto b = properties();
  auto c = closing();
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"devices", "properties", "close"}));
  // properties opens the camera by itself, so a close answered before it would leave one camera
  // open here.
  EXPECT_EQ(h.standin.state()["openCameras"], 0);
}

TEST(VistrelPluginTest, AFailedOpenLeavesNoSessionAndTheTextureIsReleased) {
  VistrelHarness h;
  h.standin.cameras({camera("31")});
  ASSERT_FALSE(h.call("devices").isFailure());
  h.textures->failWith = -1;
  EXPECT_EQ(h.error("open", idArg("vistrel:31")), "Texture registration failed");
  EXPECT_EQ(h.standin.state()["openCameras"], 0);
  EXPECT_EQ(h.standin.state()["buffers"], 0);
  h.textures->failWith = 0;
  // The fault hits one call only, so the last open below can succeed. By the time capture starts,
  // buffers and texture exist and must be given back.
  h.standin.faults({{{"call", "is_CaptureVideo"}, {"result", -1}, {"times", 1}}});
  EXPECT_EQ(h.error("open", idArg("vistrel:31")), "is_CaptureVideo failed (uEye -1)");
  EXPECT_EQ(h.standin.state()["buffers"], 0);
  // One, not two: the first attempt failed at the registration and had no texture to release.
  EXPECT_EQ(h.textures->unregistered, 1);
  EXPECT_FALSE(h.map("open", idArg("vistrel:31")).empty());
}

}  // namespace
}  // namespace quantorium::testing
