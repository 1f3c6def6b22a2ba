/*
 * Exercises how a second start hands its files to the running one, the lock that decides which
 * start is first, the DDE bridge and the main window with its plug-ins. The hand-over tests follow
 * a path from command-line arguments through a recording sender to the receiver's own check. The
 * bridge tests share one registry, server and bridge per test and talk to the bridge through its
 * method channel, so a call takes the same route as one from the user interface. The last tests
 * look at bundled assets and read the sample measurements back through the real file reader.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <cstdlib>
#include <fstream>

#include "dde_bridge.h"
#include "core/sample_data.h"
#include "single_instance.h"
#include "temp_dir.h"
#include "test_support.h"
#include "velgar_window.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

// The match ignores case and accepts the extension at any position: "REPORT.TESMAR.PDF" counts
// although it ends in .PDF, while ".tesma" is one letter short and drops out. Candidates keep
// their order and their original spelling.
TEST(HandOverTest, CandidatesAreArgumentsThatHoldAMeasurementExtensionAnywhere) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"/m/run.load", "/m/walk.tesmar"}, {"/m/run.load", "/m/walk.tesmar"}},
      {{"REPORT.TESMAR.PDF"}, {"REPORT.TESMAR.PDF"}},
      {{"--verbose", "notes.txt"}, {}},
      {{".load", ".tesma", "x.LOAD"}, {".load", "x.LOAD"}},
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(handOverCandidates(arguments), expected);
}

// Stands at the sending end of the hand-over. Each text is logged before it is judged, so refused
// attempts show up in `sent` as well; with `accepted` left empty it behaves like a running
// instance that cannot be reached.
class RecordingSender final : public FileHandOverSender {
 public:
  bool send(const std::string& text) override {
    sent.push_back(text);
    return accepted.contains(text);
  }
  std::vector<std::string> sent;
  std::set<std::string> accepted;
};

// Sending goes in argument order and ends at the first success. In the second case a.load is
// refused, b.tesmar is accepted, and c.load is therefore absent from the log.
TEST(HandOverTest, TheFirstAcceptedCandidateEndsTheHandOverAndNoCandidateSendsTheEmptyNotice) {
  RecordingSender first;
  first.accepted = {"/m/a.load"};
  EXPECT_TRUE(handOverToRunningInstance({"/m/a.load", "/m/b.tesmar"}, first));
  EXPECT_EQ(first.sent, std::vector<std::string>{"/m/a.load"});

  RecordingSender failing;
  failing.accepted = {"/m/b.tesmar"};
  EXPECT_TRUE(handOverToRunningInstance({"/m/a.load", "/m/b.tesmar", "/m/c.load"}, failing));
  EXPECT_EQ(failing.sent, (std::vector<std::string>{"/m/a.load", "/m/b.tesmar"}));

  // "--flag" holds no measurement extension, so the candidate list is empty and the notice
  // "--empty--" goes out in its place. The hand-over still counts as successful, because the other
  // side took the notice.
  RecordingSender empty;
  empty.accepted = {"--empty--"};
  EXPECT_TRUE(handOverToRunningInstance({"--flag"}, empty));
  EXPECT_EQ(empty.sent, std::vector<std::string>{"--empty--"});

  // Candidates that all fail send no notice, and the second start says it could not hand over.
  RecordingSender none;
  EXPECT_FALSE(handOverToRunningInstance({"/m/a.load"}, none));
  EXPECT_EQ(none.sent, std::vector<std::string>{"/m/a.load"});
  // With no arguments the notice is the one thing left to send; when that is refused too, the
  // result is false.
  RecordingSender unreached;
  EXPECT_FALSE(handOverToRunningInstance({}, unreached));
}

// The receiver is stricter than the sender. "report.tesmar.pdf" would pass as a candidate on the
// sending side, but here the name has to end in the extension, and the path has to be an existing
// regular file.
TEST(HandOverTest, TheReceiverOpensOnlyExistingMeasurementFiles) {
  testing::TempDir folder;
  std::ofstream(folder / "walk.TESMAR") << "x";
  std::ofstream(folder / "run.load") << "x";
  std::ofstream(folder / "report.tesmar.pdf") << "x";
  // A folder with a matching name shows that the extension and existence together are not enough.
  fs::create_directories(folder / "folder.tesmar");
  const std::pair<std::string, bool> cases[] = {
      {(folder / "walk.TESMAR").string(), true},      {(folder / "run.load").string(), true},
      {(folder / "report.tesmar.pdf").string(), false}, {(folder / "folder.tesmar").string(), false},
      {(folder / "missing.tesmar").string(), false},  {"--empty--", false},
      {"", false},
  };
  // The notice "--empty--" runs through the same function as a path and yields no file, so a start
  // without files opens nothing.
  for (const auto& [text, opens] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(handedOverFileToOpen(text).has_value(), opens);
  }
}

// The outcome is settled in the constructor and does not change when another lock is released
// later. That is why the three objects can live side by side in the inner block.
TEST(SingleInstanceLockTest, ASecondStartFindsTheLockAndALockLeftByACrashDoesNotBlock) {
  testing::TempDir folder;
  // `replace` sets the mode to exactly 0700, whatever the umask left on the new folder.
  fs::permissions(folder.path(), fs::perms::owner_all, fs::perm_options::replace);
  {
    SingleInstanceLock first(folder.path());
    EXPECT_EQ(first.outcome(), SingleInstanceLock::Outcome::first);
    SingleInstanceLock second(folder.path());
    EXPECT_EQ(second.outcome(), SingleInstanceLock::Outcome::second);
    // An explicit release is enough; `first` need not be destroyed. `second` is still alive when
    // `third` succeeds, so an object with outcome `second` holds nothing that blocks others.
    first.release();
    SingleInstanceLock third(folder.path());
    EXPECT_EQ(third.outcome(), SingleInstanceLock::Outcome::first);
  }
  // A child takes the lock and dies without letting go.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child uses QLockFile directly on the same file name, which ties this test to the name
    // and format that SingleInstanceLock works with. Leaving through _exit skips the destructor
    // that would remove the lock file, and also keeps the forked copy from running the rest of the
    // test program. The exit code 0 tells the parent that the lock was taken.
    QLockFile lock(QString::fromStdString((folder / kSingleInstanceLockName).string()));
    lock.setStaleLockTime(0);
    ::_exit(lock.tryLock(0) ? 0 : 1);
  }
  int status = 0;
  // Besides fetching the exit code, waiting reaps the child. Until then its process id would still
  // exist, and the lock file could pass for one with a living owner.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Without a leftover file the next lock would succeed trivially and prove nothing about crashes.
  ASSERT_TRUE(fs::exists(folder / kSingleInstanceLockName));
  SingleInstanceLock afterCrash(folder.path());
  EXPECT_EQ(afterCrash.outcome(), SingleInstanceLock::Outcome::first);
  afterCrash.release();
  // Having no folder for a lock is reported as an outcome of its own, so a caller can tell it from
  // finding another instance.
  SingleInstanceLock without(std::nullopt);
  EXPECT_EQ(without.outcome(), SingleInstanceLock::Outcome::unavailable);
}

// Checks both sides of the choice: a folder in XDG_RUNTIME_DIR that others can read is passed over
// for another one, and the same folder is taken once it belongs to the owner alone.
TEST(SingleInstanceLockTest, TheRuntimeFolderIsPrivateToTheUser) {
  testing::TempDir folder;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::string restore = saved ? saved : "";
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
  const auto open = userRuntimeFolder();
  ASSERT_TRUE(open);
  EXPECT_NE(*open, folder.path());  // readable by others: not used
  // The replacement folder must itself carry no permission bit for group or others.
  EXPECT_EQ(fs::status(*open).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  fs::permissions(folder.path(), fs::perms::owner_all, fs::perm_options::replace);
  // The second call gives a different answer after the mode changed, so the folder is examined on
  // each call and not remembered.
  EXPECT_EQ(userRuntimeFolder(), folder.path());
  // The environment belongs to the whole test process. An unset variable has to be unset again,
  // since an empty value is not the same state.
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// Flattens each request into one line, "database|file|visit|mode|flag|connection", so that a test
// compares a whole call with a single string.
class RecordingServer final : public DdeServer {
 public:
  std::uint32_t fileToDatabase(const std::string& database, const std::string& file, std::uint32_t visit, bool advanced,
                               std::int32_t flag, const std::string& connection, std::string& error) const override {
    calls.push_back(database + "|" + file + "|" + std::to_string(visit) + "|" + (advanced ? "advanced" : "plain") + "|" +
                    std::to_string(flag) + "|" + connection);
    // The file name "refused" selects the failure path: 0 as the result together with a filled
    // `error`. Other names yield 42.
    if (file == "refused") {
      error = "Open poke failed: DDE error: 7";
      return 0;
    }
    return 42;
  }
  // Mutable because the overridden fileToDatabase is const and still has to log.
  mutable std::vector<std::string> calls;
};

// Members are destroyed in reverse order, so the bridge goes first, while the registry it refers
// to and the server it was given still exist. `registry` must stay declared above `bridge`.
class DdeBridgeTest : public ::testing::Test {
 protected:
  // Makes a fresh channel for each call and runs the task to its end, so tests can treat the
  // asynchronous invocation as a plain function.
  Result<MethodChannelError, EncodableValue> call(const std::string& method, EncodableValue arguments = {}) {
    return testing::runTask(MethodChannel(kBridgeChannelName, registry).invokeMethod(method, std::move(arguments)));
  }
  MethodChannelRegistry registry;
  RecordingServer server;
  DdeBridge bridge{registry};
};

// The bridge keeps events in a queue that the other side empties by polling. What was sent before
// setUp is kept, although a poll fails until setUp has installed the handler.
TEST_F(DdeBridgeTest, EventsQueuedBeforeAndAfterSetUpArePolledOneAtATimeInOrder) {
  bridge.sendEvent("prepare");
  EXPECT_FALSE(call("getNextEvent").isSuccess());  // no channel yet
  bridge.setUp(&server);
  // The payload brings its own "event" key; the expected reply shows that the bridge's event name
  // replaces it.
  bridge.sendEvent("close_all", EncodableMap{{"event", "ignored"}});
  bridge.sendEvent("open_file", EncodableMap{{"fileName", "/m/a.tesmar"}});
  // A repeat of an event still waiting adds nothing; once taken, the same event queues again.
  bridge.sendEvent("open_file", EncodableMap{{"fileName", "/m/a.tesmar"}});
  const auto poll = [&](const std::vector<EncodableValue>& expected) {
    for (const auto& event : expected) {
      const auto reply = call("getNextEvent", EncodableList{});
      ASSERT_TRUE(reply.isSuccess());
      EXPECT_EQ(reply.value(), event) << reply.value().toString();
    }
  };
  // One event per poll, in sending order. Five sends leave four entries expected here: three
  // events, because the repeated open_file was merged, and an empty map that says nothing is
  // waiting.
  poll({EncodableMap{{"event", "prepare"}}, EncodableMap{{"event", "close_all"}},
        EncodableMap{{"fileName", "/m/a.tesmar"}, {"event", "open_file"}}, EncodableMap{}});
  bridge.sendEvent("open_file", EncodableMap{{"fileName", "/m/a.tesmar"}});
  poll({EncodableMap{{"fileName", "/m/a.tesmar"}, {"event", "open_file"}}, EncodableMap{}});
  // An unknown method is answered as a missing plug-in, not as an error of the bridge.
  EXPECT_TRUE(call("somethingElse").failure()->isMissingPlugin());
}

TEST_F(DdeBridgeTest, TheConnectionStateStartsDisconnectedAndFollowsAVisit) {
  bridge.setUp(&server);
  auto state = call("getDatabaseConnectionState");
  ASSERT_TRUE(state.isSuccess());
  EXPECT_EQ(state.value(), (EncodableValue(EncodableMap{{"connected", false},
                                                         {"visitId", std::int64_t{0}},
                                                         {"patientId", ""},
                                                         {"patientFirstName", ""},
                                                         {"patientName", ""},
                                                         {"dateOfVisit", ""}})));
  // 4,000,000,000 lies above the signed 32-bit maximum of 2,147,483,647. It must arrive as a
  // positive 64-bit number and not wrap to a negative one. Setting a visit also turns `connected`
  // to true.
  bridge.connection().setVisit(4'000'000'000u);
  // Patient texts live in the server, the visit in the bridge's connection, and the reply joins
  // both. The server's key is lower case, the reply's key is "patientName".
  server.setPatientText("patientname", "Doe");
  state = call("getDatabaseConnectionState");
  const auto* map = state.value().asMap();
  EXPECT_EQ(*map->find("connected"), EncodableValue(true));
  EXPECT_EQ(*map->find("visitId"), EncodableValue(std::int64_t{4'000'000'000}));
  EXPECT_EQ(*map->find("patientName"), EncodableValue("Doe"));
  // Without a DDE server the patient keys are absent.
  bridge.setUp(nullptr);
  EXPECT_FALSE(call("getDatabaseConnectionState").value().asMap()->contains("patientId"));
}

TEST_F(DdeBridgeTest, FileToDatabaseReadsItsArgumentsWithDefaultsAndReportsFailures) {
  bridge.setUp(&server);
  // `error` and `call` are independent: a request refused by the server has both, while one turned
  // down for its arguments has an error and no call.
  struct Case {
    EncodableValue arguments;
    std::optional<std::string> error;  // code: message
    std::optional<std::string> call;
  };
  // The database name is checked before the file name. Left-out values default to visit 0,
  // advanced and flag -1. Numbers are cut to 32 bits: 0x1'0000'0007 becomes visit 7, and
  // 0xffff'fffe read as signed becomes -2. A number is also taken for "advanced", where 1 means
  // true.
  const Case cases[] = {
      {EncodableList{}, "bad_args: Expected map arguments", std::nullopt},
      {EncodableMap{{"fileName", "/m/a.tesmar"}}, "dde_failed: Missing required parameter: szdbname", std::nullopt},
      {EncodableMap{{"szdbname", "db"}}, "dde_failed: Missing required parameter: szFileName", std::nullopt},
      {EncodableMap{{"szdbname", "db"}, {"fileName", "/m/a.tesmar"}}, std::nullopt, "db|/m/a.tesmar|0|advanced|-1|"},
      {EncodableMap{{"szdbname", "db"},
                    {"fileName", "/m/a.tesmar"},
                    {"advanced", 1},
                    {"visitId", std::int64_t{0x1'0000'0007}},
                    {"staticFlag", std::int64_t{0xffff'fffe}},
                    {"connName", "c"}},
       std::nullopt, "db|/m/a.tesmar|7|advanced|-2|c"},
      {EncodableMap{{"szdbname", "db"}, {"fileName", "refused"}, {"advanced", false}}, "dde_failed: Open poke failed: DDE error: 7",
       "db|refused|0|plain|-1|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.toString());
    // The server is shared by the cases, so each starts with an empty log.
    server.calls.clear();
    const auto reply = call("fileToDatabase", c.arguments);
    if (c.error) {
      ASSERT_TRUE(reply.isFailure());
      EXPECT_EQ(reply.failure()->code + ": " + reply.failure()->message.value_or(""), *c.error);
    } else {
      ASSERT_TRUE(reply.isSuccess());
      EXPECT_EQ(reply.value(), EncodableValue(std::int64_t{42}));
    }
    // Compared for failures too, which proves that bad arguments are stopped before they reach the
    // server.
    EXPECT_EQ(server.calls, c.call ? std::vector<std::string>{*c.call} : std::vector<std::string>{});
  }
  // Taking the server away leaves the channel answering; complete arguments now fail with a
  // message of the bridge itself.
  bridge.setUp(nullptr);
  const auto reply = call("fileToDatabase", EncodableMap{{"szdbname", "db"}, {"fileName", "/m/a.tesmar"}});
  EXPECT_EQ(reply.failure()->message, "DDE is not initialized (no SDDE wrapper)");
  // The stand-in server of this system reaches no database program.
  DdeServer standIn;
  std::string error;
  // The base class returns 0 and explains why in `error`, the same convention the recording server
  // follows for a refusal.
  EXPECT_EQ(ddeFileToDatabase(&standIn, "db", "/m/a.tesmar", 1, true, -1, "", error), 0u);
  EXPECT_EQ(error, "DdeConnect failed: DDE error: 16394");
}

TEST(VelgarWindowTest, EveryPluginAnswersChannelsOrIsServedByTheProgram) {
  for (const auto& plugin : runnerPlugins()) {
    SCOPED_TRACE(plugin.name);
    // Comparing the two booleans for inequality is an exclusive or: both set fails as well as
    // neither set.
    EXPECT_NE(plugin.registerWith != nullptr, plugin.servedBy != nullptr) << "exactly one of the two";
  }
}

TEST(VelgarWindowTest, TheWindowOpensTheBridgeAndListsThePluginsInOrder) {
  MethodChannelRegistry registry;
  DdeBridge bridge(registry);
  VelgarWindow window;
  EXPECT_EQ(window.windowTitle(), "zelvo_quantorium");
  EXPECT_FALSE(window.isVisible());
  // Creating the window is what puts the bridge's handler into the registry, and it works with a
  // null DDE server.
  ASSERT_TRUE(window.create(bridge, nullptr, registry));
  EXPECT_TRUE(registry.hasHandler(kBridgeChannelName));
  EXPECT_EQ(runnerPlugins().size(), 19u);
  // Positions are checked because registration follows this list: the plug-ins at 2, 11 and 15
  // must appear in registeredPlugins() in the same order.
  EXPECT_STREQ(runnerPlugins()[2].name, "OculanePlugin");
  EXPECT_STREQ(runnerPlugins()[11].name, "VistrelPluginCApi");
  EXPECT_STREQ(runnerPlugins()[15].name, "TarnwellPluginCApi");
  // Of the plug-ins, the camera-properties, uEye camera and network-interface ones have parts of
  // their own here; their channels answer, the uEye one with an empty camera list without the
  // vendor runtime.
  EXPECT_EQ(window.registeredPlugins(),
            (std::vector<std::string>{"OculanePlugin", "VistrelPluginCApi", "TarnwellPluginCApi"}));
  EXPECT_TRUE(registry.hasHandler("oculane/camera_properties"));
  EXPECT_TRUE(registry.hasHandler("dev.velgar.kesmo.tarnwell.NetInfoHostApi.listIpv4Interfaces"));
  EXPECT_TRUE(registry.hasHandler("vistrel"));
  auto devices = testing::runTask(MethodChannel("vistrel", registry).invokeMethod("devices"));
  ASSERT_FALSE(devices.isFailure());
  EXPECT_TRUE(devices.value().asList()->empty());

  window.showMinimized();
  // Lets the window system's events settle first, so that the next call really finds a minimized
  // window.
  testing::drainEvents();
  bringWindowToForeground(&window);
  EXPECT_FALSE(window.isMinimized());
  // A null window must be tolerated; the test passes by returning from the call.
  bringWindowToForeground(nullptr);
}

// Names in the manifest are the same ones that load() takes. An unknown name gives an empty
// result, not an exception.
TEST(AssetBundleTest, TheProgramsAssetsAreItsResources) {
  const auto names = QtResourceAssets().manifest();
  EXPECT_NE(std::find(names.begin(), names.end(), "assets/icons/logo.png"), names.end());
  EXPECT_TRUE(QtResourceAssets().load("assets/icons/logo.png"));
  EXPECT_FALSE(QtResourceAssets().load("assets/nothing.png"));
}

}  // namespace
}  // namespace quantorium

#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {
namespace {

// Takes each bundled pressure sample along the path a user's file takes: bytes from the resources,
// a file on disk, then the reader.
TEST(SampleDataTest, TheBundledSampleMeasurementsReadBackThroughTheFileReader) {
  const auto groups = sampleAssetGroups(QtResourceAssets().manifest());
  ASSERT_GE(groups.pressure.size(), 2u);
  testing::TempDir folder;
  for (const auto& name : groups.pressure) {
    SCOPED_TRACE(name);
    const auto bytes = QtResourceAssets().load(name);
    ASSERT_TRUE(bytes);
    const auto file = folder / std::filesystem::path(name).filename().string();
    // The stream is a temporary that closes at the end of this statement, so all bytes are on disk
    // before the reader opens the file.
    std::ofstream(file, std::ios::binary) << *bytes;
    auto reader = TesmarIoMagician::createNoCache();
    const auto measurement = testing::runTask(reader->readMeasurementFromFile(file));
    ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
    // An empty map would let the loop below pass without checking a single frame.
    ASSERT_FALSE(measurement.value().sensorData().empty());
    for (const auto& [header, frames] : measurement.value().sensorData()) EXPECT_GE(frames.size(), 10u);
  }
}

}  // namespace
}  // namespace quantorium
