/*
 * Tests the network checker from its text parsers up to full runs. The parser tests feed fixed
 * program output to free functions; the rest build a cubit from the fixture's dependencies, where
 * a fake runner answers for programs while the TCP and UDP checks use real sockets on the loopback
 * network. Single checks return a report; a full run, or adding the registry key, puts reports and
 * step flags into the cubit's state. The runner and the interface list stay reachable for the
 * test, which can change them after the cubit exists.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

#include <sys/stat.h>

#include "fake_command_runner.h"
#include "freed_memory_scribble.h"
#include "network_check/network_checker.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::FakeCommandRunner;
using testing::runTask;
using R = NetworkCheckerResult;
using S = NetworkCheckerStep;

// Row 15 has the highest index but is disconnected, so 12 is the highest connected one and Wi-Fi
// becomes the primary adapter. Some names contain single blanks, so the name has to be read as the
// whole rest of the row.
const char* kNetshTable =
    "\r\n"
    "Idx     Met         MTU          State                Name\r\n"
    "---  ----------  ----------  ------------  ---------------------------\r\n"
    "  1          75  4294967295  connected     Loopback Pseudo-Interface 1\r\n"
    "  7          25        1500  connected     Ethernet\r\n"
    " 12          35        1500  connected     Wi-Fi\r\n"
    " 15          5         1500  disconnected  Bluetooth Network Connection\r\n";

TEST(NetshInterfacesTest, ParsesRowsAndPicksTheHighestConnectedIndex) {
  const auto rows = parseNetshInterfaces(kNetshTable);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[2], (StdOutNetworkAdapter{12, 35, 1500, "connected", "Wi-Fi", true}));
  EXPECT_EQ((*rows)[0].name, "Loopback Pseudo-Interface 1");
  EXPECT_EQ(adapterDetailLines(*rows),
            (std::vector<std::string>{"Primarily used adapter in Zelvo Quantorium:", "Wi-Fi - connected", "", "Not used:",
                                      "Loopback Pseudo-Interface 1 - connected", "Ethernet - connected",
                                      "Bluetooth Network Connection - disconnected"}));
}

// A table with no usable row under its dashed rule gives no value at all rather than an empty
// list; a single dash is enough for the rule.
TEST(NetshInterfacesTest, EdgeRows) {
  EXPECT_FALSE(parseNetshInterfaces("\r\nIdx Met\r\n"));
  EXPECT_FALSE(parseNetshInterfaces("\r\nheading\r\n---\r\n  1  2  connected\r\n")) << "four parts are skipped";
  const auto odd = parseNetshInterfaces("\r\nh\r\n-\r\n  x  2  3  connected  Odd\r\n  1  2  3  disconnected  Loopback\r\n");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ((*odd)[0].idx, 0) << "an index that is no number reads as 0";
  EXPECT_TRUE((*odd)[0].isPrimary);
  // Loopback is connected here but is not picked as primary, and Eth is disconnected, so no
  // adapter qualifies. The detail lines then drop both headings and list the plain rows.
  const auto noPrimary = parseNetshInterfaces("\r\nh\r\n-\r\n  1  2  3  connected  Loopback Pseudo\r\n  4 2 3 disconnected  Eth\r\n");
  ASSERT_TRUE(noPrimary.has_value());
  EXPECT_EQ(adapterDetailLines(*noPrimary), (std::vector<std::string>{"Loopback Pseudo - connected", "Eth - disconnected"}));
  const auto wide = parseNetshInterfaces("\r\nh\r\n-\r\n123          25        1500  connected     Wide\r\n");
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ((*wide)[0].idx, 123) << "a three-digit index without a leading blank keeps its columns";
}

// Of these rows only the one with an Enabled line succeeds; an allowing inbound rule and a
// blocking outbound rule, both without it, end in the same warning. An access denial outweighs
// rule lines printed before it, and empty output means that no rule was found.
TEST(FirewallResultTest, ActionAndDirectionLines) {
  struct Case {
    const char* output;
    R result;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Enabled : True\nAction : Allow\nDirection : Outbound\n", R::success,
       "Outbound Windows Firewall rule for Zelvo Quantorium found!"},
      {"Action : Allow\nDirection : Inbound\n", R::warning,
       "Windows Firewall rule for Zelvo Quantorium found but couldnt determine if enabled or disabled"},
      {"Action : Allow\nDirection : Inbound\nAccess denied\n", R::failure,
       "Access denied, couldnt check Windows firewall rule. Try running as administrator."},
      {"Action : Block\nDirection : Outbound\n", R::warning,
       "Windows Firewall rule for Zelvo Quantorium found but couldnt determine if enabled or disabled"},
      {"", R::failure, "Windows Firewall rule for Zelvo Quantorium not found"},
  };
  for (const auto& c : cases) {
    const auto report = parseFirewallResult(c.output);
    EXPECT_EQ(report.result, c.result) << c.output;
    EXPECT_EQ(report.message, c.message) << c.output;
  }
  EXPECT_EQ(parseFirewallResult("Action : Allow\nDirection : Inbound\n").details,
            std::vector<std::string>{"Please check your firewall settings and make sure the app has an outbound rule set to enabled."});
}

// Holds what a checker depends on for the length of one test. The interface closure in the
// dependencies captures this object, so a checker must not run checks after the fixture is gone.
struct CheckerFixture : ::testing::Test {
  testing::TempDir root{"quantorium-netcheck-"};
  std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
  // Loopback is listed as if it were a LAN address, so the socket checks that pick a local address
  // can really bind and connect without a network.
  std::vector<Ipv4InterfaceEntry> local = {{"lo-as-lan", "127.0.0.1", 8}};

  NetworkCheckerDependencies dependencies(NetworkCheckerPlatform platform = NetworkCheckerPlatform::windows) {
    NetworkCheckerDependencies d;
    d.platform = platform;
    d.runner = runner;
    d.storageRoot = root.path();
    // Reads the field on each call and copies it into the result. Changing local after a checker
    // was created therefore affects its next check, which several tests rely on.
    d.localInterfaces = [this] { return Ipv4InterfaceList(Success(local)); };
    d.platformAdapters = [] {
      return std::vector<StdOutNetworkAdapter>{{1, 0, 65536, "loopback", "lo"}, {2, 0, 1500, "connected", "eth0"}};
    };
    d.mdnsBrowse = []() -> QCoro::Task<std::optional<std::string>> { co_return std::string("_http._tcp.local"); };
    d.tcpTimeout = 500ms;
    d.udpTimeout = 2000ms;
    d.udpInterval = 50ms;
    return d;
  }
  std::shared_ptr<NetworkCheckerCubit> checker(NetworkCheckerPlatform platform = NetworkCheckerPlatform::windows) {
    return NetworkCheckerCubit::create(std::nullopt, dependencies(platform));
  }
};

// The exit code counts before the text: with exit 1 the check fails even though the output says
// that the key exists. A program that cannot start gives the same report as a bad exit.
TEST_F(CheckerFixture, RegistryCheckJudgesTheScriptOutput) {
  struct Case {
    std::function<void(FakeCommandRunner&)> answer;
    R result;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](auto& r) { r.answer("powershell", 0, "The registry key exists.\r\n"); }, R::success,
       "Registry key enabling mDNS on your system found!"},
      {[](auto& r) { r.answer("powershell", 0, "The registry key does not exist.\r\n"); }, R::failure,
       "Registry key enabling mDNS on your system has not been found"},
      {[](auto& r) { r.answer("powershell", 1, "The registry key exists.", "boom"); }, R::failure,
       "Failed to check registry for mDNS service key."},
      {[](auto& r) { r.refuse("powershell"); }, R::failure, "Failed to check registry for mDNS service key."},
  };
  for (const auto& c : cases) {
    c.answer(*runner);
    auto cubit = checker();
    const auto report = runTask(cubit->checkRegistry());
    EXPECT_EQ(report.result, c.result) << c.message;
    EXPECT_EQ(report.message, c.message);
  }
}

TEST_F(CheckerFixture, ScriptsRunFromAPrivateFolderAsArguments) {
  runner->answer("powershell", 0, "The registry key exists.");
  auto cubit = checker();
  runTask(cubit->checkRegistry());
  ASSERT_FALSE(runner->calls.empty());
  const auto& call = runner->calls.back();
  EXPECT_EQ(call.program, "powershell");
  ASSERT_EQ(call.arguments.size(), 2u);
  EXPECT_EQ(call.arguments[0], "-File");
  const std::filesystem::path script = call.arguments[1];
  EXPECT_EQ(script.parent_path(), cubit->scriptFolder());
  EXPECT_EQ(script.filename(), "check_registry.ps1");
  struct stat info {};
  ASSERT_EQ(stat(cubit->scriptFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "no other user can swap the script";
  // A copy of the path, taken while the cubit lives: the folder is removed with the cubit, and the
  // path is needed afterwards to show that.
  const auto folder = cubit->scriptFolder();
  cubit.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The registry check also runs powershell, so within a case one answer serves both the adding
// script and a check that follows it. Both access errors lead to the same message, but only the
// text "access is not allowed" with exit 1 opens the helper dialog; "Access is denied." with exit
// 5 leaves it closed. An EnableMulticast line with value 0 in the listing is enough for success.
TEST_F(CheckerFixture, AddKeyJudgesErrorsOutputAndTheCheckAfter) {
  struct Case {
    const char* what;
    std::function<void(FakeCommandRunner&)> answer;
    R result;
    std::string message;
    bool helper;
  };
  const std::vector<Case> cases = {
      {"missing rights ask for the helper", [](auto& r) { r.answer("powershell", 1, "", "access is not allowed\r\n"); },
       R::failure, "Failed to add registry key for mDNS service, access denied. Try running as admin.", true},
      {"the listing shows the value", [](auto& r) { r.answer("powershell", 0, "\r\nEnableMulticast : 0\r\n"); }, R::success,
       "Registry key for mDNS service added successfully", false},
      {"denied as an exit", [](auto& r) { r.answer("powershell", 5, "", "Access is denied."); }, R::failure,
       "Failed to add registry key for mDNS service, access denied. Try running as admin.", false},
      {"nothing printed and the check fails", [](auto& r) { r.answer("powershell", 0, ""); }, R::failure,
       "Failed to add registry key for mDNS service.", false},
      {"no powershell", [](auto& r) { r.refuse("powershell"); }, R::failure, "Failed to add registry key for mDNS service.",
       false},
  };
  for (const auto& c : cases) {
    c.answer(*runner);
    auto cubit = checker();
    runTask(cubit->addMDNSRegistryKey());
    const auto& state = cubit->state();
    ASSERT_EQ(state.mdnsOnlyReports.size(), 1u) << c.what;
    EXPECT_EQ(state.mdnsOnlyReports[0].second.message, c.message)
        << c.what << (state.mdnsOnlyReports[0].second.details.empty() ? "" : state.mdnsOnlyReports[0].second.details[0]);
    EXPECT_EQ(state.mdnsOnlyReports[0].second.result, c.result) << c.what;
    EXPECT_EQ(state.shouldShowHelperDialog, c.helper) << c.what;
    // After failure as well as success the step flags are cleared and done alone is set, so
    // whoever reads the flags sees that the run is over.
    EXPECT_EQ(currentStep(state.mdnsOnlyIsBusy), S::done);
    EXPECT_EQ(state.mdnsOnlyIsBusy, (StepFlags{{S::mdns, false}, {S::mdnsRegistry, false}, {S::done, true}}));
  }
}

TEST_F(CheckerFixture, NetworkCategory) {
  auto cubit = checker();
  runner->answer("powershell.exe", 0, "Private\r\nPublic\r\n");
  // Only the line feeds are removed: two lines ending in CR LF become one text with both carriage
  // returns still in it.
  EXPECT_EQ(runTask(cubit->checkPrivateNetwork()).message, "Network category: Private\rPublic\r");
  runner->answer("powershell.exe", 1, "", "not recognized");
  EXPECT_EQ(runTask(cubit->checkPrivateNetwork()).message, "Failed to detect network type: not recognized");
  runner->refuse("powershell.exe");
  const auto refused = runTask(cubit->checkPrivateNetwork());
  EXPECT_EQ(refused.result, R::failure);
  EXPECT_NE(refused.message.find("could not be started"), std::string::npos) << refused.message;
}

TEST_F(CheckerFixture, TcpProbesListedDevicesAndTheLastReportStands) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  // Listening on port 0 lets the system choose a free port. The number has to be read before
  // close, since a closed server reports port 0; a later connect to it should find nobody
  // listening.
  const auto closedPort = closed.serverPort();
  closed.close();
  auto d = dependencies();
  auto cubit = NetworkCheckerCubit::create(std::nullopt, d);
  const auto open = std::to_string(listener.serverPort());
  // Each listed device at its own port; the last one's report stands, and a failure names the port.
  EXPECT_EQ(runTask(cubit->checkTcp(std::vector<Endpoint>{{"127.0.0.2", closedPort}, {"127.0.0.1", listener.serverPort()}}))
                .message,
            "Example TCP connection to 127.0.0.1:" + open + " succesfull");
  const auto refused = runTask(cubit->checkTcp(std::vector<Endpoint>{{"127.0.0.1", closedPort}}));
  EXPECT_EQ(refused.result, NetworkCheckerResult::failure);
  EXPECT_EQ(refused.message, "Example TCP connection to 127.0.0.1:" + std::to_string(closedPort) + " failed.");
  // The result is the port that opened, here the second after the first was refused; with no open
  // port in the list it is empty.
  EXPECT_EQ(runTask(cubit->attemptOpenSocket("127.0.0.1", {closedPort, listener.serverPort()})), listener.serverPort());
  EXPECT_EQ(runTask(cubit->attemptOpenSocket("127.0.0.1", {closedPort})), std::nullopt);

  // The router guess from 127.0.0.9 is 127.0.0.1.
  local = {{"lan", "127.0.0.9", 8}};
  d.routerPorts = {closedPort, listener.serverPort()};
  auto router = NetworkCheckerCubit::create(std::nullopt, d);
  EXPECT_EQ(runTask(router->checkTcp(std::nullopt)).message,
            "Example TCP connection to router (127.0.0.1:" + open + ") succesfull");
  d.routerPorts = {closedPort};
  router = NetworkCheckerCubit::create(std::nullopt, d);
  EXPECT_EQ(runTask(router->checkTcp(std::nullopt)).message, "Example TCP connection to 127.0.0.1 failed.");
  // The same checker now finds no interface, so it has no address from which to guess the router,
  // and the report says so.
  local.clear();
  EXPECT_EQ(runTask(router->checkTcp(std::nullopt)).message,
            "Couldnt read router ip, failed to check if tcp connection is possible");
}

TEST_F(CheckerFixture, UdpSelfTestCountsOnlyItsOwnDatagrams) {
  QUdpSocket probe;
  ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
  // The port is read while the socket is bound, because closing resets it; closing then frees the
  // port for the check's own socket.
  const int port = probe.localPort();
  probe.close();
  // A stranger sends to the port first; its datagram must not pass the check.
  QUdpSocket stranger;
  auto d = dependencies();
  d.udpInterval = 300ms;
  auto cubit = NetworkCheckerCubit::create(std::nullopt, d);
  QTimer::singleShot(50ms, [&] { stranger.writeDatagram("Test", 4, QHostAddress::LocalHost, port); });
  const auto report = runTask(cubit->checkUdp(port));
  EXPECT_EQ(report.result, R::success) << report.message;
  EXPECT_EQ(report.message, "UDP packet sent and received from 127.0.0.1:" + std::to_string(port));
}

TEST_F(CheckerFixture, UdpCheckFreesItsSocketOnlyAfterTheSocketsHandler) {
  // The datagram arrives in the socket's own handler; the check must not end (and free the socket)
  // while that handler and the socket's code around it still run.
  QUdpSocket probe;
  ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
  const int port = probe.localPort();
  probe.close();
  auto cubit = checker();
  testing::FreedMemoryScribble scribble;
  const auto report = runTask(cubit->checkUdp(port));
  EXPECT_EQ(report.result, R::success) << report.message;
}

TEST_F(CheckerFixture, UdpFailures) {
  local.clear();
  auto cubit = checker();
  EXPECT_EQ(runTask(cubit->checkUdp(5000)).message,
            "No local IP address of your system found to perform the udp check with.");
  local = {{"lan", "192.0.2.77", 24}};  // not an address of this computer: the bind fails
  const auto refused = runTask(cubit->checkUdp(5000));
  EXPECT_EQ(refused.result, R::failure);
  // rfind with position 0 matches only at the start of the text. The rest is left open because the
  // reason for a failed bind can differ between systems.
  EXPECT_EQ(refused.message.rfind("UDP check failed: ", 0), 0u) << refused.message;
}

// The run's first argument asks for the firewall step and the second is the UDP port. Reports 2, 5
// and 6 are the registry, network category and firewall steps, which depend on Windows programs
// and so end in a warning here, not in a failure.
TEST_F(CheckerFixture, FullRunOnLinuxSaysWhatCannotRunHere) {
  auto cubit = checker(NetworkCheckerPlatform::linux);
  std::vector<std::optional<S>> steps;
  auto states = cubit->stream().listen([&](const NetworkCheckerState& s) { steps.push_back(currentStep(s.isBusy)); });
  runTask(cubit->checkNetworkConnection(true, 0));
  const auto& reports = cubit->state().reports;
  ASSERT_EQ(reports.size(), 7u);
  EXPECT_EQ(reports[0].second.message, "Found 2 adapters ");
  EXPECT_EQ(reports[0].second.details[0], "Primarily used adapter in Zelvo Quantorium:");
  // The fixture's adapter list sets no primary flag itself; the checker picks eth0, the only entry
  // listed as connected.
  EXPECT_EQ(reports[0].second.details[1], "eth0 - connected");
  EXPECT_EQ(reports[1].second.message, "mDNS service found, random lookup successful: _http._tcp.local");
  for (const auto step : {2, 5, 6}) {
    EXPECT_EQ(reports[step].second.result, R::warning);
    EXPECT_NE(reports[step].second.message.find("cannot be checked on this computer"), std::string::npos);
  }
  EXPECT_EQ(reports[4].second.result, R::failure) << "port 0 is out of range";
  EXPECT_TRUE(runner->calls.empty()) << "no Windows program is started here";
  EXPECT_EQ(steps.front(), S::adapters);
  EXPECT_EQ(steps.back(), S::done);
  EXPECT_EQ(cubit->state().isBusy.back(), (std::pair{S::done, true}));
}

TEST_F(CheckerFixture, FullRunWithoutFirewallEndsAfterTheCategoryAndAProgramThatCannotStartFailsOnlyItsStep) {
  // The three programs are answered apart: cmd lists the adapters, powershell runs the script
  // files and powershell.exe asks for the network category. Refusing cmd fails the adapter report
  // but must not stop the steps after it.
  runner->refuse("cmd");
  runner->answer("powershell", 0, "The registry key exists.");
  runner->answer("powershell.exe", 0, "Private\n");
  auto d = dependencies();
  // The lambda has no co_await or co_return, so it is no coroutine: it throws during the call,
  // before a task exists. The checker has to catch that too, and the step still ends in its own
  // report.
  d.mdnsBrowse = []() -> QCoro::Task<std::optional<std::string>> { throw std::runtime_error("no multicast"); };
  auto cubit = NetworkCheckerCubit::create(std::nullopt, d);
  // With no interface listed, the TCP and UDP steps have no local address to work with, so the
  // result does not depend on port 5000 being free.
  local.clear();
  runTask(cubit->checkNetworkConnection(false, 5000));
  const auto& state = cubit->state();
  ASSERT_EQ(state.reports.size(), 6u);
  EXPECT_EQ(state.reports[0].second.result, R::failure);
  EXPECT_NE(state.reports[0].second.message.find("cmd could not be started"), std::string::npos);
  EXPECT_EQ(state.reports[1].second.message, "mDNS service not found, couldnt infer if mDNS is set up properly");
  EXPECT_EQ(state.reports[2].second.result, R::success);
  EXPECT_EQ(state.reports[5].second.message, "Network category: Private");
  EXPECT_EQ(state.isBusy.back(), (std::pair{S::done, true}));
  // With the firewall step left out its flag is not in the list either, so the entry before done
  // is the network category.
  EXPECT_EQ(state.isBusy[state.isBusy.size() - 2], (std::pair{S::privateNetwork, false}));
  EXPECT_EQ(std::count_if(runner->calls.begin(), runner->calls.end(),
                          [](const auto& call) { return call.arguments.size() == 2 && call.arguments[0] == "-File" &&
                                                        call.arguments[1].ends_with("check_firewall.ps1"); }),
            0);
}

}  // namespace
}  // namespace quantorium
