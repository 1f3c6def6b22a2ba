/*
 * Checks how the shell talks to the database program's channel: reading the connection state,
 * registering saved files, and polling for events that open files or fetch an identification. A
 * fake runner answers the channel calls from plain fields, so a test sets a reply or queues
 * events, runs the call and then looks at the recorded requests, the log or the root tree. Polling
 * and retries run on a virtual clock where their timing matters, so they are stepped exactly and
 * need no real waiting. Much of the expected behaviour is silence or a single log line, so log
 * lines are counted and not just searched for.
 */
#include <gtest/gtest.h>

#include <deque>

#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "shell/dde_events.h"
#include "shell_interface/left_navigation_menu_cubit.h"
#include "shell/measuring_adapters.h"
#include "log_capture.h"
#include "shell_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::runTask;
using testing::waitUntil;

// The runner's side of the channel, as far as a test needs it: queued events, a connection state
// reply and the registration requests it received.
class FakeRunner {
 public:
  // The handler captures this and uses the fields below. The registration is declared last and so
  // destroyed first, which ends the handler before the fields and the registry go.
  FakeRunner() {
    _registration = MethodChannel(kDdeChannel, registry).setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodResponse> {
      // Counted before the method is looked at, so calls that end in an error or in notImplemented
      // are in the numbers too.
      ++calls[call.method];
      if (call.method == "getNextEvent") {
        // An empty queue answers with an empty map and not with an error; to the poll this means
        // that nothing happened.
        if (events.empty()) co_return MethodResponse::success(EncodableMap{});
        auto next = events.front();
        events.pop_front();
        co_return MethodResponse::success(next);
      }
      if (call.method == "getDatabaseConnectionState") co_return MethodResponse::success(connectionState);
      if (call.method == "fileToDatabase") {
        // The request is stored before the failure switch is checked, so a refused registration is
        // recorded as well.
        requests.push_back(*call.arguments.asMap());
        if (failRegistration) co_return MethodResponse::error("dde_failed", "DdeConnect failed");
        co_return MethodResponse::success(EncodableValue::integer(77));
      }
      co_return MethodResponse::notImplemented();
    });
  }

  MethodChannelRegistry registry;
  std::deque<EncodableValue> events;
  EncodableValue connectionState = EncodableMap{};
  std::vector<EncodableMap> requests;
  std::map<std::string, int> calls;
  bool failRegistration = false;

 private:
  ChannelRegistration _registration;
};

TEST(DatabaseConnectionTest, RepliesAreTrimmedAndAnyWrongTypeGivesTheWholeDefault) {
  FakeRunner runner;
  const nlohmann::json defaults = {{"connected", false}, {"visitId", 0},      {"patientId", ""},
                                   {"patientFirstName", ""}, {"patientName", ""}, {"dateOfVisit", ""}};
  // Starts a new call each time, so the reply set just before it is the one that is read.
  auto read = [&] { return runTask(VireloWindowsApi::getDatabaseConnectionState(runner.registry)); };
  EXPECT_EQ(read(), defaults);
  runner.connectionState = EncodableMap{{"connected", true}, {"visitId", EncodableValue::integer(34)}, {"patientId", "  P-1 "}};
  auto state = read();
  EXPECT_EQ(state["connected"], true);
  EXPECT_EQ(state["visitId"], 34);
  EXPECT_EQ(state["patientId"], "P-1");
  EXPECT_EQ(state["patientName"], "");
  // The visit id comes as the text "34" instead of a number. That one wrong type throws away the
  // good values beside it too: the patient id falls back to empty as well, so a caller never gets
  // a mix of real and default fields.
  runner.connectionState = EncodableMap{{"connected", true}, {"visitId", "34"}, {"patientId", "P-1"}};
  EXPECT_EQ(read(), defaults);
  runner.connectionState = EncodableValue("not a map");
  EXPECT_EQ(read(), defaults);
  // No partner on the channel at all.
  MethodChannelRegistry empty;
  // With no handler registered the call must still give the defaults instead of throwing, so
  // callers need no special case for a platform without the runner.
  EXPECT_EQ(runTask(VireloWindowsApi::getDatabaseConnectionState(empty)), defaults);
}

// A request goes out in each case, even when disconnected; only the visit id and the advanced flag
// change.
TEST(DatabaseConnectionTest, TheFilesOwnVisitWinsAndTheRegistrationIsAlwaysSent) {
  FakeRunner runner;
  struct Case {
    const char* name;
    bool connected;
    std::int64_t connectionVisit;
    std::optional<std::int64_t> fileVisit;
    std::int64_t sentVisit;
    bool advanced;
  };
  // The file's visit 12 beats the database's 34; without one, 34 is sent. When disconnected the 34
  // is ignored and 0 goes out. In these cases advanced is true exactly where the visit sent is not
  // 0.
  const Case cases[] = {
      {"file visit over the database's", true, 34, 12, 12, true},
      {"the database's visit", true, 34, std::nullopt, 34, true},
      {"disconnected", false, 34, std::nullopt, 0, false},
      {"a file visit of 0 counts as none", false, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The runner is shared by the cases, so the old requests are dropped; otherwise the check for
    // exactly one request would fail from the second case on.
    runner.requests.clear();
    runner.connectionState = EncodableMap{{"connected", c.connected}, {"visitId", EncodableValue::integer(c.connectionVisit)}};
    runTask(VireloWindowsApi::sendFileToDatabaseIfConnected("/data/walk.tesmar", kDefaultConnection, c.fileVisit,
                                                             runner.registry));
    ASSERT_EQ(runner.requests.size(), 1u);
    const auto& sent = runner.requests.front();
    EXPECT_EQ(*sent.find("visitId")->asInt(), c.sentVisit);
    EXPECT_EQ(*sent.find("advanced")->asBool(), c.advanced);
    EXPECT_EQ(*sent.find("szdbname")->asString(), "zoderada");
    EXPECT_EQ(*sent.find("connName")->asString(), "hndq_gwi");
    EXPECT_EQ(*sent.find("fileName")->asString(), "/data/walk.tesmar");
    EXPECT_EQ(*sent.find("staticFlag")->asInt(), 0);
  }
  // The direct call hands back the number from the runner's reply, 77, which the safe call does
  // not pass on.
  EXPECT_EQ(runTask(VireloWindowsApi::fileToDatabase(false, kLegacyExportConnection, "/x.mat", 0, runner.registry)), 77);

  // A refused registration reaches a direct caller, and is only logged by the safe call.
  runner.failRegistration = true;
  EXPECT_THROW(runTask(VireloWindowsApi::fileToDatabase(false, "open", "/x.mat", 0, runner.registry)), std::runtime_error);
  // The capture starts after the direct call has thrown, so the lines found below can only come
  // from the safe call. That call has to return normally although the registration was refused.
  testing::LogCapture log(zelvoLog());
  runTask(VireloWindowsApi::sendFileToDatabaseIfConnected("/data/walk.tesmar", kDefaultConnection, std::nullopt,
                                                           runner.registry));
  EXPECT_TRUE(log.contains("Failed to send file to database: file=/data/walk.tesmar, connName=hndq_gwi"));
  EXPECT_TRUE(log.contains("DdeConnect failed"));
}

// The events are given straight to handle(), without channel or timer, so each case shows only
// what the event itself causes. The poll has no root and no window callback, and the cases must
// get by without them.
TEST(DdeEventPollTest, EventsAreHandledByNameAndMissingKeysOrEmptyNamesDoNothing) {
  FakeRunner runner;
  testing::LogCapture log(zelvoLog());
  DdeEventPoll poll({.root = [] { return nullptr; }, .showWindow = {}, .registry = &runner.registry});
  auto lines = [&] { return log.lines().size(); };
  // An empty list of lines means that nothing may be logged at all. A missing hasData counts as
  // false, and the line about additional data appears only when it is true.
  const std::tuple<const char*, EncodableMap, std::vector<std::string>> cases[] = {
      {"empty map", EncodableMap{}, {}},
      {"empty name", EncodableMap{{"event", ""}}, {}},
      {"close_all", EncodableMap{{"event", "close_all"}}, {}},
      {"unknown", EncodableMap{{"event", "explode"}}, {}},
      {"group without a name", EncodableMap{{"event", "group"}}, {}},
      {"open_file without a file", EncodableMap{{"event", "open_file"}}, {}},
      {"prepare",
       EncodableMap{{"event", "prepare"}},
       {"DDE Handler: prepare - preparing for data transfer", "Called after close_all and before sending data"}},
      {"make_child without hasData",
       EncodableMap{{"event", "make_child"}, {"fileName", "/a.tesmar"}},
       {"make_child - opening file: /a.tesmar", "make_child - hasData: false", "This should open the file"}},
      {"make_child with data",
       EncodableMap{{"event", "make_child"}, {"fileName", "/a.tesmar"}, {"hasData", true}},
       {"opening file: /a.tesmar", "hasData: true", "This should open the file", "Additional data in HGLOBAL needs to be handled"}},
      {"group", EncodableMap{{"event", "group"}, {"groupName", "G1"}},
       {"group - opening group file: G1", "This should open a group file"}},
  };
  for (const auto& [name, event, expected] : cases) {
    SCOPED_TRACE(name);
    // The log grows over all cases, so each one looks only at the lines added since this count.
    // Both their number and their order are checked, and the expected texts are parts of the
    // lines.
    const auto before = lines();
    poll.handle(event);
    ASSERT_EQ(lines() - before, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NE(log.lines()[before + i].find(expected[i]), std::string::npos) << log.lines()[before + i];
    }
  }
}

TEST(DdeEventPollTest, APollWithoutAPartnerFailsQuietlyAndThePollDrainsOneEventPerTick) {
  testing::LogCapture log(zelvoLog());
  {
    MethodChannelRegistry nobody;
    DdeEventPoll poll({.root = [] { return nullptr; }, .showWindow = {}, .registry = &nobody});
    // Polled twice, so that neither the first failure nor a repeated one leaves a line; at one
    // poll per interval, a logged failure would flood the log.
    runTask(poll.pollOnce());
    runTask(poll.pollOnce());
  }
  EXPECT_TRUE(log.lines().empty());

  FakeRunner runner;
  // Between two real events stand an empty value and a plain text. Both have to be taken from the
  // queue and dropped, without stopping the events behind them.
  runner.events = {EncodableMap{{"event", "prepare"}}, EncodableValue(), EncodableValue("text"),
                   EncodableMap{{"event", "prepare"}}};
  VirtualClock clock;
  DdeEventPoll poll({.root = [] { return nullptr; }, .showWindow = {}, .registry = &runner.registry, .clock = &clock});
  // Each interval takes exactly one event: after the first tick 3 are left, after the third 1.
  for (int tick = 1; tick <= 3; ++tick) {
    clock.advance(DdeEventPoll::kInterval);
    testing::drainEvents();
    EXPECT_EQ(runner.events.size(), 4u - tick);
  }
  // Two more intervals: one takes the last event, the other finds the queue empty. With the three
  // before them that makes five calls, so polling goes on when there is nothing to fetch.
  clock.advance(2 * DdeEventPoll::kInterval);
  testing::drainEvents();
  EXPECT_TRUE(runner.events.empty());
  EXPECT_EQ(runner.calls["getNextEvent"], 5);
  int prepared = 0;
  // The comparison adds 1 for a matching line and 0 for others. Two matches mean that both real
  // events were handled, the second one after the two unusable values.
  for (const auto& line : log.lines()) prepared += line.find("preparing for data transfer") != std::string::npos;
  EXPECT_EQ(prepared, 2);
}

class DdeTreeTest : public ::testing::Test {
 protected:
  // The root is closed and destroyed while the fixture it was built from still exists, and the
  // events this leaves behind are handled before the next test starts.
  void TearDown() override {
    root->close();
    root.reset();
    testing::drainEvents();
  }
  testing::RootFixture fixture;
  std::unique_ptr<GlobalDependencyInjection> root = std::make_unique<GlobalDependencyInjection>(fixture.inputs());
};

// The retry timing is checked to the millisecond on the virtual clock: nothing happens before a
// retry is due, and nothing is left running after the last one.
TEST_F(DdeTreeTest, OpenFileRetriesUntilTheTreeExistsAndGivesUpAfter25Retries) {
  FakeRunner runner;
  testing::LogCapture log(zelvoLog());
  GlobalDependencyInjection* available = nullptr;
  int shown = 0;
  VirtualClock clock;
  // The root is asked for through a lambda that reads available each time, so the tree can appear
  // or vanish between two retries.
  DdeEventPoll poll({.root = [&] { return available; }, .showWindow = [&] { ++shown; }, .registry = &runner.registry, .clock = &clock});
  const auto menu = [&] { return root->read<LeftNavigationMenuCubit>()->state(); };
  poll.handle(EncodableMap{{"event", "open_file"}, {"fileName", "/data/walk.tesmar"}});
  // The window is brought up at once, even though there is no tree yet to open the file in.
  EXPECT_EQ(shown, 1);
  // Two retries pass without a tree and the menu stays where it was. The tree is then set, but it
  // is picked up only when the third retry is due, one full delay later.
  clock.advance(2 * DdeEventPoll::kOpenRetryDelay);
  EXPECT_EQ(menu(), LeftNavigationMenuState::manageDevices);
  available = root.get();
  clock.advance(DdeEventPoll::kOpenRetryDelay - std::chrono::milliseconds(1));
  EXPECT_EQ(menu(), LeftNavigationMenuState::manageDevices) << "not before the next retry";
  clock.advance(std::chrono::milliseconds(1));
  testing::drainEvents();
  EXPECT_EQ(menu(), LeftNavigationMenuState::archive);
  EXPECT_TRUE(log.contains("DDE Handler: open_file - Requested archive open for: /data/walk.tesmar"));

  // Never available: one warning after the last retry, and no more retries after it.
  available = nullptr;
  // After 24 of the 25 delays there must be no warning yet; the next delay brings the last retry,
  // and with it the one warning.
  poll.handle(EncodableMap{{"event", "open_file"}, {"fileName", "/data/late.tesmar"}});
  clock.advance((DdeEventPoll::kOpenRetries - 1) * DdeEventPoll::kOpenRetryDelay);
  EXPECT_FALSE(log.contains("Context not available"));
  clock.advance(DdeEventPoll::kOpenRetryDelay);
  EXPECT_EQ(log.count("Context not available after 25 retries"), 1);
  // The count is taken after giving up and compared again ten delays later. A retry chain still
  // running would show up as an extra timer or as a second warning.
  const auto pending = clock.pendingTimers();
  clock.advance(10 * DdeEventPoll::kOpenRetryDelay);
  EXPECT_EQ(log.count("Context not available"), 1);
  EXPECT_EQ(clock.pendingTimers(), pending) << "only the poll's own timer is left";
}

TEST_F(DdeTreeTest, CalculateTakesTheDatabasesIdentificationOnlyWhenItHoldsAValue) {
  FakeRunner runner;
  auto measuring = root->read<TesmarMeasuringBloc>();
  DdeEventPoll poll({.root = [this] { return root.get(); }, .showWindow = {}, .registry = &runner.registry});
  // Nothing selected in the database: the identification stays as it is.
  poll.handle(EncodableMap{{"event", "calculate"}});
  // Waiting for the request alone would prove little, since the reply is handled afterwards. The
  // events are drained next, so a wrongly set identification would have arrived by the time of the
  // check.
  ASSERT_TRUE(waitUntil([&] { return runner.calls["getDatabaseConnectionState"] == 1; }));
  testing::drainEvents();
  EXPECT_FALSE(measuring->state().measurementIdentification().has_value());

  // The id comes with spaces around it and must reach the measurement trimmed: "  P-17  " becomes
  // "P-17" in slot 0. The state also has to remember that the value came from the database.
  runner.connectionState = EncodableMap{{"connected", true}, {"patientId", "  P-17  "}};
  poll.handle(EncodableMap{{"event", "calculate"}});
  ASSERT_TRUE(waitUntil([&] { return measuring->state().measurementIdentification().has_value(); }));
  EXPECT_TRUE(measuring->state().identificationFromDatabase());
  const OptionalIdentification identification = measuring->state().measurementIdentification();
  EXPECT_EQ(valueAt(identification, 0), std::optional<std::string>("P-17"));
}

// The bridge is the form in which the measuring tab gets these calls; it has to pass on both the
// state and the file's own visit, so 12 is sent although the database has 34 open.
TEST(DatabaseBridgeTest, TheMeasureTabsBridgeRegistersASavedFileAsADownloadedMeasurement) {
  FakeRunner runner;
  runner.connectionState = EncodableMap{{"connected", true}, {"visitId", EncodableValue::integer(34)}};
  VireloDatabaseBridge bridge(runner.registry);
  EXPECT_EQ(runTask(bridge.getDatabaseConnectionState())["visitId"], 34);
  runTask(bridge.sendFileToDatabaseIfConnected("/data/walk.tesmar", 12));
  ASSERT_EQ(runner.requests.size(), 1u);
  const auto& request = runner.requests[0];
  EXPECT_EQ(*request.find("fileName")->asString(), "/data/walk.tesmar");
  EXPECT_EQ(*request.find("connName")->asString(), "hndq_gwi");
  EXPECT_EQ(*request.find("visitId")->asInt(), 12);

  // No partner on the channel (Linux): nothing is sent anywhere, the caller goes on, the log says why.
  MethodChannelRegistry empty;
  VireloDatabaseBridge alone(empty);
  testing::LogCapture log(zelvoLog());
  // The call has to finish without an exception, since the caller is saving a measurement that
  // must not fail for want of a database.
  runTask(alone.sendFileToDatabaseIfConnected("/data/run.tesmar", std::nullopt));
  EXPECT_TRUE(log.contains("Failed to send file to database: file=/data/run.tesmar, connName=hndq_gwi"));
  // Still the one request from before: the bridge without a partner did not reach the other
  // registry's runner.
  EXPECT_EQ(runner.requests.size(), 1u);
}

}  // namespace
}  // namespace quantorium
