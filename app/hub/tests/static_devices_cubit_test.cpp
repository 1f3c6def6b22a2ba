/*
 * Checks the stored list of device endpoints and the mediator that turns it into the hub's way of
 * searching. Each state of the cubit makes the mediator give the hub a new scanner: an IpScan over
 * the listed endpoints while the list is active, an MdnsScan otherwise. The state is also kept in
 * a store that belongs to the fixture, so a second cubit over the same store plays a restart. The
 * first two tests use the cubit alone, the third watches the scanners, and the last follows an
 * emulated device from the list to a connection.
 */
#include "hub/static_devices_cubit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "hub_test_support.h"
#include "link/discovery/ip_scan.h"
#include "link/discovery/mdns_scan.h"
#include "log_capture.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::await;
using testing::EmulatorProcess;
using testing::LogCapture;
using testing::pumpUntil;

// Takes IPv4 and IPv6 text alike, which the refusal test below relies on.
QHostAddress address(const char* text) { return QHostAddress(QString(text)); }

// Gives each endpoint as address and port in list order, so comparisons cover the order too.
std::vector<std::string> endpointTexts(const StaticDevicesCubitState& state) {
  std::vector<std::string> texts;
  for (const auto& endpoint : state.endpoints()) texts.push_back(endpoint.toString());
  return texts;
}

class StaticDevicesCubitTest : public ::testing::Test {
 protected:
  // Kept by the fixture, so the stored state outlasts each cubit a test creates.
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
};

TEST_F(StaticDevicesCubitTest, EndpointsAreListedOnceRemovedByTextAndStoredUnderTheirKey) {
  StaticDevicesCubit cubit({}, store);
  int states = 0;
  // Listening brings no state by itself: the four adds below, one of them a repeat, count as 3.
  Subscription counting = cubit.stream().listen([&](const StaticDevicesCubitState&) { ++states; });

  // Adding the same endpoint twice succeeds both times, but the second call changes nothing and
  // emits nothing.
  ASSERT_TRUE(cubit.addEndpoint(address("127.0.0.20"), 10000).isSuccess());
  ASSERT_TRUE(cubit.addEndpoint(address("127.0.0.20"), 10000).isSuccess());
  // Another device on the same address answers at another port: it is listed too.
  ASSERT_TRUE(cubit.addEndpoint(address("127.0.0.20"), 5000).isSuccess());
  ASSERT_TRUE(cubit.addEndpoint(address("127.0.0.7"), 4000).isSuccess());
  EXPECT_EQ(endpointTexts(cubit.state()),
            (std::vector<std::string>{"127.0.0.20:10000", "127.0.0.20:5000", "127.0.0.7:4000"}));
  EXPECT_EQ(states, 3);

  // IPv6 cannot be reached by the link: refused with the reason, nothing changes.
  const auto refused = cubit.addEndpoint(address("fe80::1"), 10000);
  ASSERT_TRUE(refused.isFailure());
  // The reason is checked word for word and includes the refused address.
  EXPECT_EQ(*refused.failure(), "Only IPv4 addresses can be scanned and connected: fe80::1 is not an IPv4 address");
  EXPECT_EQ(states, 3);

  cubit.removeDeviceByIp("10.0.0.99");
  // Port 4001 is not listed although its address is, at 4000: removing an endpoint compares both
  // parts.
  cubit.removeEndpoint(Endpoint{"127.0.0.7", 4001});
  EXPECT_EQ(states, 3) << "removing an address that is not listed emits nothing";
  // The second call sets the value the cubit already has and still emits, which takes the count
  // from 3 to 5. A listener must therefore not take a new state for a changed one.
  cubit.setActive(true);
  cubit.setActive(true);
  EXPECT_EQ(states, 5) << "every state is a new one";
  // Both sides are parsed first, so key order and spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(*store->storedText("static_devices_cubit")),
            nlohmann::json::parse(R"({"endpoints": [{"ip": "127.0.0.20", "port": 10000},
                                                    {"ip": "127.0.0.20", "port": 5000},
                                                    {"ip": "127.0.0.7", "port": 4000}], "isActive": true})"));

  StaticDevicesCubit restored({}, store);
  EXPECT_TRUE(restored.state().isActive());
  EXPECT_EQ(restored.state().deviceIpsToScan(), (std::vector<std::string>{"127.0.0.20", "127.0.0.20", "127.0.0.7"}));
  // A chip's delete takes its own endpoint only.
  cubit.removeEndpoint(Endpoint{"127.0.0.20", 5000});
  EXPECT_EQ(endpointTexts(cubit.state()), (std::vector<std::string>{"127.0.0.20:10000", "127.0.0.7:4000"}));
  // Goes by the address alone, whatever the port.
  cubit.removeDeviceByIp("127.0.0.20");
  EXPECT_EQ(endpointTexts(cubit.state()), std::vector<std::string>{"127.0.0.7:4000"});
}

TEST_F(StaticDevicesCubitTest, AStoredListIsTakenAsItIsOrNotAtAll) {
  // A refused text must leave the cubit with no endpoints and inactive, and log the failure once.
  struct Case {
    const char* stored;
    std::vector<std::string> endpoints;
    bool active;
    bool refused;
  };
  // One bad part refuses the whole text: a port missing or given as text, an address that does not
  // parse, or no endpoints key. A missing or null isActive reads as false, but the text "yes" is
  // refused.
  const std::vector<Case> cases = {
      {R"({"endpoints": [{"ip": "127.0.0.7", "port": 4000}, {"ip": "127.0.0.7", "port": 4001}]})",
       {"127.0.0.7:4000", "127.0.0.7:4001"}, false, false},
      {R"({"endpoints": [], "isActive": null})", {}, false, false},
      {R"({"endpoints": [{"ip": "not-an-address", "port": 4000}], "isActive": true})", {}, false, true},
      {R"({"endpoints": [{"ip": "127.0.0.7"}], "isActive": true})", {}, false, true},
      {R"({"endpoints": [{"ip": "127.0.0.7", "port": "4000"}], "isActive": true})", {}, false, true},
      {R"({"isActive": true})", {}, false, true},
      {R"({"endpoints": [], "isActive": "yes"})", {}, false, true},
  };
  for (const auto& c : cases) {
    store->write("static_devices_cubit", nlohmann::ordered_json::parse(c.stored));
    // The capture starts before the cubit is built, because the stored state is read, and a
    // failure logged, during construction.
    LogCapture log(zelvoLog());
    StaticDevicesCubit cubit({}, store);
    EXPECT_EQ(endpointTexts(cubit.state()), c.endpoints) << c.stored;
    EXPECT_EQ(cubit.state().isActive(), c.active) << c.stored;
    EXPECT_EQ(log.count("The stored state \"static_devices_cubit\" could not be read"), c.refused ? 1 : 0) << c.stored;
  }
  // Read back with a repeated address, one removal drops both.
  store->write("static_devices_cubit", nlohmann::ordered_json::parse(cases[0].stored));
  StaticDevicesCubit duplicates({}, store);
  duplicates.removeDeviceByIp("127.0.0.7");
  EXPECT_TRUE(duplicates.state().endpoints().empty());
}

TEST_F(StaticDevicesCubitTest, TheHubGetsANewScannerForEveryStateAndIpv6EntriesStayOutOfTheSweep) {
  testing::LoopbackHub loopback("static-mediator");
  auto interfaces = std::make_shared<FixedNetworkInterfaceRepository>(FixedNetworkInterfaceRepository::loopbackOnly());
  // Collects the endpoints of each sweep the factory is asked for. The factory refers to these
  // locals, so they are declared before the mediator that uses it.
  std::vector<std::vector<Endpoint>> swept;
  StaticDeviceIpHubMediator::ScanFactory factory{
      [&](std::vector<Endpoint> endpoints) -> std::shared_ptr<Scan> {
        // Recorded before the list is moved into the scan two lines below.
        swept.push_back(endpoints);
        auto scan = std::make_shared<IpScan>(interfaces, loopback.clock);
        scan->setEndpoints(std::move(endpoints));
        return scan;
      },
      [&]() -> std::shared_ptr<Scan> { return std::make_shared<MdnsScan>(interfaces, loopback.clock); }};
  // addEndpoint would refuse this IPv6 address, so it goes into the store directly; reading it
  // back accepts it.
  store->write("static_devices_cubit", nlohmann::ordered_json::parse(
                                           R"({"endpoints": [{"ip": "::1", "port": 4000}], "isActive": false})"));
  StaticDevicesCubit cubit({}, store);
  LogCapture log(zelvoLog());
  StaticDeviceIpHubMediator mediator(cubit, loopback.hub, factory);
  // The mediator acts on the state it finds when it is built, without waiting for a change.
  EXPECT_NE(dynamic_cast<MdnsScan*>(loopback.hub->scan().get()), nullptr);
  EXPECT_EQ(log.count("StaticDeviceIpHubMediator: scan is MdnsScan"), 1);

  cubit.setActive(true);
  // The cast gives null for another kind of scan. The pointer does not own the scan, so it is not
  // used after the next state replaces it.
  auto* sweep = dynamic_cast<IpScan*>(loopback.hub->scan().get());
  ASSERT_NE(sweep, nullptr);
  EXPECT_TRUE(sweep->endpoints().empty()) << "the IPv6 entry is left out";
  EXPECT_TRUE(log.contains("left out of the sweep: Only IPv4 addresses can be scanned and connected: ::1"));
  LogCapture communication(tesmarCommunicationLog());
  // Searching with nothing to sweep succeeds and is merely logged.
  ASSERT_TRUE(await(loopback.hub->searchForAvailableDevices()).isSuccess());
  EXPECT_TRUE(communication.contains("No IP addresses to scan"));

  // Holding the old scan keeps its memory in use, so a new scan cannot have the same address and
  // the comparison below means something.
  const auto before = loopback.hub->scan();
  cubit.setActive(false);
  cubit.setActive(true);
  // MdnsScan was set when the mediator was built and on the switch to inactive; IpScan on each of
  // the two switches to active, which also gives the two recorded sweeps.
  EXPECT_EQ(log.count("StaticDeviceIpHubMediator: scan is MdnsScan"), 2);
  EXPECT_EQ(log.count("StaticDeviceIpHubMediator: scan is IpScan"), 2);
  EXPECT_NE(loopback.hub->scan(), before);
  EXPECT_EQ(swept.size(), 2u);
}

TEST_F(StaticDevicesCubitTest, ADeviceAtAListedAddressIsFoundByTheHubAndConnects) {
  // A separate process plays the device, and the id given here is the one it reports once
  // connected.
  EmulatorProcess emulator({"--device-id", "TSM-0009"});
  ASSERT_TRUE(emulator.ready);
  testing::LoopbackHub loopback("static-found");
  fs::create_directories(loopback.root / "card");
  testing::DeviceHttpSide web(QString::fromStdString((loopback.root / "card").string()));
  ASSERT_NE(web.port(), 0);
  auto interfaces = std::make_shared<FixedNetworkInterfaceRepository>(FixedNetworkInterfaceRepository::loopbackOnly());
  StaticDeviceIpHubMediator::ScanFactory factory{
      [&](std::vector<Endpoint> endpoints) -> std::shared_ptr<Scan> {
        IpScanSettings settings;
        // The sweep has to look for the device's web side at the port the test server got.
        settings.httpPort = web.port();
        // The emulator runs in real time, so this sweep uses the system clock.
        auto scan = std::make_shared<IpScan>(interfaces, Clock::system(), settings);
        scan->setEndpoints(std::move(endpoints));
        return scan;
      },
      [&]() -> std::shared_ptr<Scan> { return std::make_shared<MdnsScan>(interfaces, loopback.clock); }};
  StaticDevicesCubit cubit({}, store);
  StaticDeviceIpHubMediator mediator(cubit, loopback.hub, factory);
  // The endpoint is listed and the list made active before the search starts, so the hub already
  // holds the right scanner.
  ASSERT_TRUE(cubit.addEndpoint(address("127.0.0.1"), emulator.tcpPort).isSuccess());
  cubit.setActive(true);

  auto devices = std::make_shared<DeviceConnectionBloc>(loopback.hub, nullptr, std::make_shared<NoUsbConnectionHub>());
  devices->add(SearchTesmarDevices{});
  // Before a connection the device goes by its address and port; connecting replaces this by the
  // id it reports itself.
  const auto provisional = "static-ip:127.0.0.1:" + std::to_string(emulator.tcpPort);
  std::shared_ptr<TesmarDevice> found;
  // Runs repeatedly until the device is listed as available and the search has ended. The group
  // may be absent or empty on early passes, so both are checked before its first entry is taken.
  ASSERT_TRUE(pumpUntil([&] {
    const auto& groups = devices->state().tesmarDevices();
    const auto available = groups.find(TesmarState::available);
    if (available == groups.end() || available->second.empty()) return false;
    found = available->second.front();
    return !devices->state().searchStatus()->isSearchingTesmar();
  }));
  EXPECT_EQ(found->id(), provisional);
  ASSERT_TRUE(await(found->connect()).isSuccess());
  // The connection shows in the bloc's state some time after connect() has answered, so the test
  // waits for it.
  ASSERT_TRUE(pumpUntil([&] { return devices->state().connectedDevices().size() == 1; }));
  EXPECT_EQ(devices->state().connectedDevices()[0]->id(), "TSM-0009");
  (void)await(devices->state().connectedDevices()[0]->disconnect());
  // Closed while the hub, the mediator and the emulator it works with are still alive.
  devices->close();
}

}  // namespace
}  // namespace quantorium
