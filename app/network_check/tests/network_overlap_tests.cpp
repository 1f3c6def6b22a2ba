/*
 * Tests the search for overlapping subnets, the cubit that repeats it and the page that shows its
 * result. findOverlaps is a plain function tried on a table; the cubit gets an interface query and
 * a clock from the test, checks once on creation and again every ten seconds, and publishes pairs,
 * a checking flag and an error text. The devices tab and the warning page follow that state. The
 * tests set the next answer, advance the clock or refresh, and let pending events run before
 * reading the result.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "foundation/completer.h"
#include "hub/ui/devices_tab_body.h"
#include "log_capture.h"
#include "network_check/network_overlap.h"
#include "core/method_channel.h"
#include "network_check/ipv4_interfaces.h"
#include "network_check/network_overlap_warning_page.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::runTask;

using Entries = std::vector<Ipv4InterfaceEntry>;

TEST(FindOverlapsTest, PairsOnlyIntersectingNetworksOfDifferentInterfaces) {
  struct Case {
    const char* what;
    Entries interfaces;
    std::vector<InterfaceOverlap> pairs;
  };
  const std::vector<Case> cases = {
      {"same /24 on two interfaces, sorted by name",
       {{"Wi-Fi", "192.168.1.20", 24}, {"Ethernet", "192.168.1.10", 24}},
       {{"Ethernet", "192.168.1.10/24", "Wi-Fi", "192.168.1.20/24"}}},
      {"a network inside another", {{"a", "10.0.0.5", 8}, {"b", "10.1.2.3", 16}}, {{"a", "10.0.0.5/8", "b", "10.1.2.3/16"}}},
      {"neighbouring networks stay apart", {{"a", "10.0.0.5", 24}, {"b", "10.0.1.5", 24}}, {}},
      // Ranges that share exactly one address, at either end, overlap all the same.
      {"a single address at the network's last", {{"a", "10.0.0.5", 24}, {"b", "10.0.0.255", 32}},
       {{"a", "10.0.0.5/24", "b", "10.0.0.255/32"}}},
      {"a single address at the network's first", {{"a", "10.0.0.5", 24}, {"b", "10.0.0.0", 32}},
       {{"a", "10.0.0.5/24", "b", "10.0.0.0/32"}}},
      {"a single address just past the network", {{"a", "10.0.0.5", 24}, {"b", "10.0.1.0", 32}}, {}},
      {"one interface never pairs with itself", {{"eth0", "10.0.0.5", 8}, {"eth0", "10.1.2.3", 16}}, {}},
      {"prefix 0 covers everything", {{"a", "1.2.3.4", 0}, {"b", "200.1.1.1", 32}}, {{"a", "1.2.3.4/0", "b", "200.1.1.1/32"}}},
      {"prefix 33 and -1 are unusable", {{"a", "10.0.0.1", 33}, {"b", "10.0.0.2", -1}, {"c", "10.0.0.3", 8}}, {}},
      {"IPv6 is skipped", {{"a", "fe80::1", 64}, {"b", "10.0.0.2", 8}}, {}},
      {"an entry listed twice counts once",
       {{"a", "10.0.0.1", 8}, {"a", "10.0.0.1", 8}, {"b", "10.0.0.2", 8}},
       {{"a", "10.0.0.1/8", "b", "10.0.0.2/8"}}},
      // A masked octet would read 300 as 44 and find a pair with 44.1.1.0/24.
      {"an octet above 255 is no address", {{"a", "300.1.1.1", 24}, {"b", "44.1.1.9", 24}}, {}},
      {"three parts are no address", {{"a", "10.0.1", 8}, {"b", "10.0.0.2", 8}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(findOverlaps(c.interfaces), c.pairs) << c.what;
}

TEST(FindOverlapsTest, MalformedAddressIsLoggedNotMasked) {
  LogCapture log(zelvoLog());
  EXPECT_TRUE(findOverlaps({{"a", "300.1.1.1", 24}}).empty());
  EXPECT_TRUE(log.contains("300.1.1.1"));
}

// An interface query the test answers: a list, or a failure.
struct ScriptedInterfaces {
  Ipv4InterfaceList next = Success(Entries{});
  int queries = 0;
  // The closure points at this object, so the object must outlive the cubit that holds the query.
  // It also means that a new value of next is used from the following query on.
  Ipv4InterfaceQuery query() {
    return [this]() -> QCoro::Task<Ipv4InterfaceList> {
      ++queries;
      // Answers with a copy, so the same list can be returned by one query after another.
      co_return Ipv4InterfaceList(next);
    };
  }
};

const Entries kOverlapping = {{"eth0", "192.168.1.10", 24}, {"wlan0", "192.168.1.20", 24}};
const Entries kApart = {{"eth0", "192.168.1.10", 24}, {"wlan0", "10.0.0.20", 24}};

TEST(NetworkOverlapCubitTest, ChecksAtOnceAndEveryTenSeconds) {
  VirtualClock clock;
  ScriptedInterfaces interfaces;
  interfaces.next = Success(kOverlapping);
  auto cubit = NetworkOverlapCubit::create(interfaces.query(), clock);
  testing::drainEvents();
  EXPECT_EQ(interfaces.queries, 1);
  EXPECT_TRUE(cubit->state().hasOverlap());
  EXPECT_TRUE(cubit->state().lastCheckedAt.has_value());

  interfaces.next = Success(kApart);
  // Nine seconds are one short of the interval; the next second completes the ten and starts the
  // second check.
  clock.advance(9s);
  testing::drainEvents();
  EXPECT_EQ(interfaces.queries, 1);
  clock.advance(1s);
  testing::drainEvents();
  EXPECT_EQ(interfaces.queries, 2);
  EXPECT_FALSE(cubit->state().hasOverlap());
  cubit->close();
  clock.advance(30s);
  EXPECT_EQ(interfaces.queries, 2) << "closed: no more checks";
}

TEST(NetworkOverlapCubitTest, FailedQueryClearsPairsAndSaysItCouldNotCheck) {
  VirtualClock clock;
  ScriptedInterfaces interfaces;
  interfaces.next = Success(kOverlapping);
  auto cubit = NetworkOverlapCubit::create(interfaces.query(), clock);
  testing::drainEvents();
  ASSERT_TRUE(cubit->state().hasOverlap());

  // Opened after the first check, so the failure line looked for below comes from the refresh that
  // follows.
  LogCapture log(zelvoLog());
  interfaces.next = Failure(InterfaceQueryFailure{InterfaceQueryFailureKind::queryFailed, "netlink refused"});
  // Runs a check at once, without the clock. The overlap found earlier must not survive a failed
  // check.
  runTask(cubit->refresh());
  EXPECT_FALSE(cubit->state().hasOverlap()) << "a failed check never blocks device management";
  ASSERT_TRUE(cubit->state().errorMessage.has_value());
  EXPECT_NE(cubit->state().errorMessage->find("could not check"), std::string::npos);
  EXPECT_NE(cubit->state().errorMessage->find("netlink refused"), std::string::npos);
  EXPECT_TRUE(log.contains("NetworkOverlapCubit: failed to refresh overlap state: "));

  interfaces.next = Success(kApart);
  runTask(cubit->refresh());
  EXPECT_FALSE(cubit->state().errorMessage.has_value());
  cubit->close();
}

TEST(NetworkOverlapCubitTest, LogsTransitionsOnceAndUnchangedPairsNotAgain) {
  VirtualClock clock;
  ScriptedInterfaces interfaces;
  // The capture starts before the cubit exists, because the first check already logs the
  // detection. That check and the three ticks below find the same pair, so four checks may leave
  // only one line of each kind.
  LogCapture log(zelvoLog());
  interfaces.next = Success(kOverlapping);
  auto cubit = NetworkOverlapCubit::create(interfaces.query(), clock);
  testing::drainEvents();
  for (int i = 0; i < 3; ++i) {
    clock.advance(10s);
    testing::drainEvents();
  }
  EXPECT_EQ(log.count("overlap detected. Manage Devices should be blocked until resolved."), 1);
  EXPECT_EQ(log.count("Found 1 overlap pair(s)."), 1);
  EXPECT_EQ(log.count("eth0(192.168.1.10/24) <-> wlan0(192.168.1.20/24)"), 1);
  interfaces.next = Success(kApart);
  clock.advance(10s);
  testing::drainEvents();
  EXPECT_EQ(log.count("overlap resolved. Previous pairs: 1, current pairs: 0."), 1);
  cubit->close();
}

TEST(NetworkOverlapCubitTest, ATickDuringACheckDoesNothing) {
  VirtualClock clock;
  auto gate = std::make_shared<Completer<bool>>();
  int queries = 0;
  auto cubit = NetworkOverlapCubit::create(
      [&queries, gate]() -> QCoro::Task<Ipv4InterfaceList> {
        ++queries;
        // Holds the first check open until the test completes the gate.
        co_await gate->future();
        co_return Success(kApart);
      },
      clock);
  // True without draining events, so the first check has already begun when create returns.
  EXPECT_TRUE(cubit->state().isChecking);
  LogCapture log(zelvoLog());
  // Returns although the gate is still closed: a second refresh does not wait for the running one,
  // and the query count stays at 1.
  runTask(cubit->refresh());
  EXPECT_TRUE(log.contains("NetworkOverlapCubit: refresh skipped (already running)."));
  EXPECT_EQ(queries, 1);
  gate->complete(true);
  testing::drainEvents();
  EXPECT_FALSE(cubit->state().isChecking);
  cubit->close();
}

// The devices tab over the real check: the warning page replaces device management while the
// subnets overlap, and leaves when they no longer do.
TEST(NetworkOverlapCubitTest, WarningPageComesAndGoesInTheDevicesTab) {
  VirtualClock clock;
  ScriptedInterfaces interfaces;
  interfaces.next = Success(kApart);
  auto cubit = NetworkOverlapCubit::create(interfaces.query(), clock);
  testing::drainEvents();
  std::shared_ptr<root_slots::NetworkOverlapCubit> face = cubit;

  QWidget place;
  place.resize(1100, 720);
  DevicesTabParts parts;
  parts.networkOverlap = [face](std::function<void(const bool&)> follow) { return face->followOverlap(follow); };
  parts.overlapWarningPage = [face](QWidget* at) { return face->warningPage(at); };
  parts.page = [](QWidget* parent, std::shared_ptr<ConnectionFailureWatch>) -> QWidget* {
    auto* page = new QLabel("device management", parent);
    page->setObjectName("devicesPage");
    return page;
  };
  auto* tab = new DevicesTabBody(parts, &place);
  tab->resize(place.size());
  place.show();
  EXPECT_FALSE(tab->showsOverlapWarning());

  interfaces.next = Success(kOverlapping);
  clock.advance(10s);
  testing::drainEvents();
  ASSERT_TRUE(tab->showsOverlapWarning());
  auto* page = dynamic_cast<NetworkOverlapWarningPage*>(tab->navigator()->currentWidget());
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->pairLabels().size(), 1u);
  EXPECT_EQ(page->pairLabels()[0]->text(), "eth0 (192.168.1.10/24) overlaps wlan0 (192.168.1.20/24)");
  EXPECT_EQ(page->statusLabel()->text(), "After fixing subnets, run Retry check.");
  testing::saveScreenshot(&place, "network_overlap_warning_page");

  interfaces.next = Success(kApart);
  // The click starts a check without the clock moving. Its result takes the warning page away, so
  // page must not be used once the events are drained.
  page->retryButton()->click();
  testing::drainEvents();
  EXPECT_FALSE(tab->showsOverlapWarning());
  EXPECT_NE(tab->navigator()->currentWidget()->findChild<QLabel*>("devicesPage"), nullptr);
  // The tab goes before the cubit closes, while what it follows is still open. Deleting it by hand
  // also takes it out of the children of place, so it is not deleted a second time.
  delete tab;
  cubit->close();
}

TEST(NetworkOverlapWarningPageTest, ShowsCheckingAndTheReasonOfAFailedCheck) {
  VirtualClock clock;
  auto gate = std::make_shared<Completer<bool>>();
  auto failing = std::make_shared<bool>(false);
  auto cubit = NetworkOverlapCubit::create(
      [gate, failing]() -> QCoro::Task<Ipv4InterfaceList> {
        // Read anew on each query: the first finds false and waits at the gate, the later refresh
        // finds true and fails.
        if (*failing) co_return Failure(InterfaceQueryFailure{InterfaceQueryFailureKind::queryFailed, "no netlink"});
        co_await gate->future();
        co_return Success(kOverlapping);
      },
      clock);
  QWidget place;
  auto* page = new NetworkOverlapWarningPage(cubit, &place);
  EXPECT_EQ(page->statusLabel()->text(), "Checking network...");
  EXPECT_FALSE(page->retryButton()->isEnabled());
  // Without pairs the page still has one label, which holds an explanation, so a single label does
  // not mean one pair. After a failed check that label carries the error text instead.
  ASSERT_EQ(page->pairLabels().size(), 1u);
  EXPECT_EQ(page->pairLabels()[0]->text(),
            "No overlap pairs are currently available. Run retry after updating your network settings.");
  gate->complete(true);
  testing::drainEvents();
  EXPECT_TRUE(page->retryButton()->isEnabled());
  *failing = true;
  runTask(cubit->refresh());
  ASSERT_EQ(page->pairLabels().size(), 1u);
  EXPECT_TRUE(page->pairLabels()[0]->text().startsWith("could not check")) << page->pairLabels()[0]->text().toStdString();
  delete page;
  cubit->close();
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST(TarnwellInterfaceQueryTest, APlugInThatDoesNotAnswerIsAFailureWithTheChannelsReason) {
  MethodChannelRegistry registry;  // nothing registered on the channel
  // The query is a temporary that lives to the end of this full expression, and runTask has the
  // result by then. A channel without a handler must come back as a Failure value that keeps the
  // channel's text, not as an exception.
  const auto listed = testing::runTask(tarnwellIpv4InterfaceQuery(registry)());
  ASSERT_TRUE(listed.isFailure());
  EXPECT_NE(listed.failure()->message.find("Unable to establish connection on channel"), std::string::npos)
      << listed.failure()->message;
}

}  // namespace
}  // namespace quantorium
