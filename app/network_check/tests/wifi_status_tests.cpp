/*
 * Covers the Wi-Fi name from command output to the label in the bar: the two parsers, the rule for
 * which names may be shown, the reader's handling of failures, the cubit's refreshing and the
 * display. GatedReader leaves a reading open until the test finishes it, which makes the states in
 * between visible, while FixedReader answers at once. Time comes from a virtual clock, so the
 * periodic refresh is tested without waiting.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include <QGuiApplication>

#include "fake_command_runner.h"
#include "foundation/detached_task.h"
#include "network_check/wifi_status.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::FakeCommandRunner;
using testing::runTask;

TEST(WifiStatusParseTest, NetshInterfacesListing) {
  struct Case {
    const char* output;
    WifiStatusKind kind;
    std::optional<std::string> name;
  };
  // The key has to be SSID itself: a BSSID line alone means disconnected. A blank name also reads
  // as disconnected, and of several names the first is taken.
  const std::vector<Case> cases = {
      {"    Name : Wi-Fi\r\n    SSID                   : Office\r\n    BSSID : aa:bb\r\n", WifiStatusKind::connected, "Office"},
      {"    BSSID                  : aa:bb:cc:dd:ee:ff\r\n", WifiStatusKind::disconnected, std::nullopt},
      {"    SSID                   : \r\n", WifiStatusKind::disconnected, std::nullopt},
      {"SSID : First\nSSID : Second\n", WifiStatusKind::connected, "First"},
      {"", WifiStatusKind::disconnected, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto status = parseNetshWifiInterfaces(c.output);
    EXPECT_EQ(status.kind, c.kind) << c.output;
    EXPECT_EQ(status.rawSsid, c.name) << c.output;
  }
}

TEST(WifiStatusParseTest, NmcliTerseListing) {
  struct Case {
    const char* output;
    WifiStatusKind kind;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"no:Neighbour\nyes:Office\n", WifiStatusKind::connected, "Office"},
      {"yes:Lab\\:2 \\\\ west\n", WifiStatusKind::connected, "Lab:2 \\ west"},
      {"no:Neighbour\nno:Other\n", WifiStatusKind::disconnected, std::nullopt},
      {"yes:\n", WifiStatusKind::disconnected, std::nullopt},
      {"", WifiStatusKind::disconnected, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto status = parseNmcliWifiList(c.output);
    EXPECT_EQ(status.kind, c.kind) << c.output;
    EXPECT_EQ(status.rawSsid, c.name) << c.output;
  }
}

TEST(WifiStatusTest, SsidHidesRedactionAndBlankNames) {
  // ssid() trims the name, whereas rawSsid keeps it as it was read; the parser tests compare the
  // raw one.
  EXPECT_EQ((WifiStatus{WifiStatusKind::connected, "  Office "}.ssid()), "Office");
  EXPECT_FALSE((WifiStatus{WifiStatusKind::connected, "<ReDaCtEd>"}.ssid()));
  EXPECT_FALSE((WifiStatus{WifiStatusKind::connected, "   "}.ssid()));
  // A name is given out only in the connected kind, even when one is stored.
  EXPECT_FALSE((WifiStatus{WifiStatusKind::unavailable, "Office"}.ssid()));
}

TEST(DesktopWifiStatusReaderTest, CommandFailuresReadAsUnavailable) {
  auto runner = std::make_shared<FakeCommandRunner>();
  DesktopWifiStatusReader reader(runner, WifiTool::nmcli);
  // A tool that cannot be started and, below, one that exits with a nonzero code both read as
  // unavailable, not as disconnected: nothing is known about the connection then.
  runner->refuse("nmcli");
  EXPECT_EQ(runTask(reader.read()).kind, WifiStatusKind::unavailable);
  runner->answer("nmcli", 8, "", "NetworkManager is not running");
  EXPECT_EQ(runTask(reader.read()).kind, WifiStatusKind::unavailable);
  // The same reader succeeds after two failures, so an earlier failure does not stick to it.
  runner->answer("nmcli", 0, "yes:Office\n");
  EXPECT_EQ(runTask(reader.read()).rawSsid, "Office");
  // An argument list, never a shell line.
  EXPECT_EQ(runner->calls.back().arguments,
            (std::vector<std::string>{"-t", "-f", "ACTIVE,SSID", "device", "wifi", "list", "--rescan", "no"}));

  DesktopWifiStatusReader windows(runner, WifiTool::netsh);
  runner->answer("netsh", 0, "    SSID : Home\r\n");
  EXPECT_EQ(runTask(windows.read()).rawSsid, "Home");
  EXPECT_EQ(runner->calls.back().arguments, (std::vector<std::string>{"wlan", "show", "interfaces"}));
}

// A reader whose readings the test ends one at a time.
class GatedReader final : public WifiStatusReader {
 public:
  // The count rises before the first suspension, so a test sees a reading as soon as it starts.
  // The gate is shared by the list and the waiting coroutine and thus outlives its removal from
  // the list.
  QCoro::Task<WifiStatus> read() override {
    ++reads;
    auto gate = std::make_shared<Completer<WifiStatus>>();
    gates.push_back(gate);
    co_return co_await gate->future();
  }
  // Ends the oldest open reading and needs at least one. Its gate leaves the list first, so a
  // reading started in consequence is the one the next call ends. Draining the events lets the
  // waiting code run on before the test looks.
  void finish(WifiStatus status) {
    auto gate = gates.front();
    gates.erase(gates.begin());
    gate->complete(std::move(status));
    testing::drainEvents();
  }
  int reads = 0;
  std::vector<std::shared_ptr<Completer<WifiStatus>>> gates;
};

TEST(WifiStatusCubitTest, RefreshesDuringAReadingFoldIntoOne) {
  VirtualClock clock;
  auto reader = std::make_shared<GatedReader>();
  auto cubit = WifiStatusCubit::create(reader, clock);
  EXPECT_EQ(cubit->state().kind, WifiStatusKind::loading);
  // Creation alone starts the first reading.
  EXPECT_EQ(reader->reads, 1);
  bool joined = false;
  // The cubit is passed as a parameter because a coroutine copies its parameters into its frame,
  // which keeps the cubit alive while it waits; captures would stay in the lambda object.
  auto waiting = [](std::shared_ptr<WifiStatusCubit> cubit, bool& joined) -> QCoro::Task<> {
    co_await cubit->refresh();
    joined = true;
  };
  runDetached(waiting(cubit, joined));
  runDetached(cubit->refresh());
  runDetached(cubit->refresh());
  reader->finish({WifiStatusKind::connected, "Office"});
  EXPECT_EQ(reader->reads, 2) << "three calls during the reading: one more reading";
  // The first result is published at once, although the follow-up reading is still open.
  EXPECT_EQ(cubit->state().rawSsid, "Office");
  EXPECT_FALSE(joined) << "the call ends with the reading it joined";
  reader->finish({WifiStatusKind::disconnected, std::nullopt});
  EXPECT_TRUE(joined);
  EXPECT_EQ(reader->reads, 2);

  clock.advance(15s);
  testing::drainEvents();
  EXPECT_EQ(reader->reads, 3) << "the 15 s timer reads again";
  // The third reading is open at this point, so its result arrives at a closed cubit and the
  // disconnected state from the second reading has to stay.
  cubit->close();
  reader->finish({WifiStatusKind::connected, "Late"});
  EXPECT_EQ(cubit->state().kind, WifiStatusKind::disconnected) << "a reading that ends after close publishes nothing";
}

class FixedReader final : public WifiStatusReader {
 public:
  explicit FixedReader(WifiStatus status) : status(std::move(status)) {}
  QCoro::Task<WifiStatus> read() override {
    ++reads;
    // Returns a copy, so the same status can be read again, and finishes without suspending.
    co_return WifiStatus(status);
  }
  WifiStatus status;
  int reads = 0;
};

TEST(WifiNameDisplayTest, LabelsAndTooltipsPerKind) {
  struct Case {
    WifiStatus status;
    QString label;
    QString tip;
  };
  // The redacted name shares its label with the unavailable kind, but its tooltip still says that
  // Wi-Fi is connected.
  const std::vector<Case> cases = {
      {{WifiStatusKind::connected, "Office"}, "Office", "Office"},
      {{WifiStatusKind::connected, "<redacted>"},
       "Wi-Fi name unavailable",
       "Connected to Wi-Fi, but the network name is unavailable. On macOS, Location Services permission is required to "
       "show it."},
      {{WifiStatusKind::disconnected, std::nullopt}, "No WiFi", "Wi-Fi is disconnected."},
      {{WifiStatusKind::unavailable, std::nullopt}, "Wi-Fi name unavailable", "Wi-Fi name unavailable"},
  };
  VirtualClock clock;
  QWidget bar;
  for (const auto& c : cases) {
    auto* display = new WifiNameDisplay(std::make_shared<FixedReader>(c.status), clock, &bar);
    testing::drainEvents();
    EXPECT_EQ(display->label()->text(), c.label);
    EXPECT_EQ(display->toolTip(), c.tip);
    // Deleted here although the bar owns it, so that a case does not leave its display alive
    // beside the next one.
    delete display;
  }
}

TEST(WifiNameDisplayTest, EmptyWhileLoadingAndReadsAgainOnResume) {
  VirtualClock clock;
  auto reader = std::make_shared<GatedReader>();
  QWidget bar;
  bar.show();
  auto* display = new WifiNameDisplay(reader, clock, &bar);
  // While the first reading is open the display is hidden and has no size, so it shows no
  // placeholder.
  EXPECT_TRUE(display->isHidden());
  EXPECT_EQ(display->size(), QSize(0, 0));
  reader->finish({WifiStatusKind::connected, "Office"});
  EXPECT_FALSE(display->isHidden());
  // Emitted by hand to play a return to the application. No events are drained before the count is
  // checked, so the reading has to start within the signal itself.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(reader->reads, 2);
  reader->finish({WifiStatusKind::connected, "Office"});
  delete display;
}

}  // namespace
}  // namespace quantorium
