#include "link/discovery/ip_scan.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/named_loggers.h"
#include "discovery_test_support.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::driveOnVirtualTime;
using testing::LogCapture;
using testing::Pending;

using Devices = std::vector<DiscoveredDevice>;

// A device's web server on 127.0.0.1: answers every request with one status and body, or never.
class DeviceWebServer {
 public:
  DeviceWebServer(int status, std::string body, bool silent = false)
      : _status(status), _body(std::move(body)), _silent(silent) {
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (auto* socket = _server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          _request += socket->readAll();
          if (!_request.contains("\r\n\r\n")) return;
          requests.push_back(_request.left(_request.indexOf("\r\n")).toStdString());
          _request.clear();
          if (_silent) return;
          const std::string reply = "HTTP/1.1 " + std::to_string(_status) + " X\r\nContent-Length: " +
                                    std::to_string(_body.size()) + "\r\nConnection: close\r\n\r\n" + _body;
          socket->write(reply.data(), static_cast<qint64>(reply.size()));
          socket->disconnectFromHost();
        });
      }
    });
  }
  std::uint16_t port() const { return _server.serverPort(); }
  std::vector<std::string> requests;

 private:
  QTcpServer _server;
  int _status;
  std::string _body;
  bool _silent;
  QByteArray _request;
};

const NetworkInterfaceInfo kLoopback = NetworkInterfaceInfo::of("lo", {"127.0.0.1"});

class IpScanTest : public ::testing::Test {
 protected:
  std::shared_ptr<IpScan> makeScan(const DeviceWebServer& server, std::vector<Endpoint> endpoints,
                                   std::vector<NetworkInterfaceInfo> interfaces = {kLoopback}) {
    IpScanSettings settings;
    settings.httpPort = server.port();
    auto scan = std::make_shared<IpScan>(std::make_shared<FixedNetworkInterfaceRepository>(std::move(interfaces)), clock,
                                         settings);
    scan->setEndpoints(std::move(endpoints));
    return scan;
  }

  // Every list published from the start of the sweep on, and the flags.
  std::vector<Devices> sweep(IpScan& scan) {
    std::vector<Devices> published;
    Subscription devices = scan.availableDevicesStream().listen([&](const Devices& d) { published.push_back(d); });
    Subscription scanning = scan.isScanningStream().listen([&](bool f) { flags.push_back(f); });
    Pending<bool> pending([](IpScan& s) -> QCoro::Task<bool> {
      co_await s.start();
      co_return true;
    }(scan));
    EXPECT_TRUE(driveOnVirtualTime(pending, clock, 3s, 100ms));
    return published;
  }

  VirtualClock clock;
  std::vector<bool> flags;
};

DiscoveredDevice staticDevice(int port) {
  return {"127.0.0.1", "", "static-ip:127.0.0.1:" + std::to_string(port), "127.0.0.1", "", port, true};
}

TEST_F(IpScanTest, ProbesEachDistinctEndpointOnceAndPublishesOnlyAtStartAndEnd) {
  DeviceWebServer server(200, "<html>TESMAR</html>");
  auto scan = makeScan(server, {{"127.0.0.1", 5001}, {"127.0.0.1", 5002}, {"127.0.0.1", 5001}});
  const auto published = sweep(*scan);
  // The replayed seed, then the empty list at the start and the full list at the end.
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[1], Devices{});
  // In the order the probes answered, which runs them at once and is not fixed.
  EXPECT_THAT(published[2], ::testing::UnorderedElementsAre(staticDevice(5001), staticDevice(5002)));
  EXPECT_EQ(flags, (std::vector<bool>{false, true, false}));
  // Two ports of one address: the same request twice; the repeated endpoint is not probed again.
  EXPECT_EQ(server.requests, (std::vector<std::string>{"GET / HTTP/1.1", "GET / HTTP/1.1"}));
}

TEST_F(IpScanTest, EndpointsThatDoNotQualifyAreNotFound) {
  struct Case {
    const char* title;
    int status;
    bool silent;
    std::vector<NetworkInterfaceInfo> interfaces;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"another status", 404, false, {kLoopback}, "IP Scan: Device at 127.0.0.1 returned status code: 404"},
      {"no answer within 1 s", 200, true, {kLoopback}, "IP Scan: Failed to send get request to 127.0.0.1:5001 timed out"},
      {"no local subnet", 200, false, {NetworkInterfaceInfo::of("eth0", {"192.0.2.2"})},
       "IP Scan: Found device with IP 127.0.0.1, but no matching interface found."},
  };
  for (const auto& c : cases) {
    LogCapture log(tesmarCommunicationLog());
    DeviceWebServer server(c.status, "x", c.silent);
    auto scan = makeScan(server, {{"127.0.0.1", 5001}}, c.interfaces);
    const auto published = sweep(*scan);
    EXPECT_EQ(published.back(), Devices{}) << c.title;
    EXPECT_TRUE(log.contains(c.logged)) << c.title;
    EXPECT_TRUE(log.contains("IP Scan: Device at 127.0.0.1 not found")) << c.title;
    EXPECT_FALSE(scan->isScanning()) << c.title;
  }
}

TEST_F(IpScanTest, ARefusedConnectionIsAFailedProbe) {
  LogCapture log(tesmarCommunicationLog());
  std::uint16_t closedPort = 0;
  {
    DeviceWebServer gone(200, "");
    closedPort = gone.port();
  }
  IpScanSettings settings;
  settings.httpPort = closedPort;
  auto scan = std::make_shared<IpScan>(std::make_shared<FixedNetworkInterfaceRepository>(std::vector{kLoopback}), clock,
                                       settings);
  scan->setEndpoints({{"127.0.0.1", 5001}});
  EXPECT_EQ(sweep(*scan).back(), Devices{});
  EXPECT_TRUE(log.contains("Failed to send get request to 127.0.0.1:5001 Connection refused"));
}

TEST_F(IpScanTest, AProbeOfOneEndpointSaysWhatItMet) {
  std::uint16_t closedPort = 0;
  {
    DeviceWebServer gone(200, "");
    closedPort = gone.port();
  }
  struct Case {
    const char* title;
    int status;
    bool silent;
    bool closed;
    std::vector<NetworkInterfaceInfo> interfaces;
    EndpointProbeOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"a device", 200, false, false, {kLoopback}, EndpointProbeOutcome::answers},
      {"nothing listening", 200, false, true, {kLoopback}, EndpointProbeOutcome::refused},
      {"no answer within 1 s", 200, true, false, {kLoopback}, EndpointProbeOutcome::noAnswer},
      {"another status", 404, false, false, {kLoopback}, EndpointProbeOutcome::notADevice},
      {"no local subnet", 200, false, false, {NetworkInterfaceInfo::of("eth0", {"192.0.2.2"})},
       EndpointProbeOutcome::offNetwork},
  };
  for (const auto& c : cases) {
    DeviceWebServer server(c.status, "x", c.silent);
    auto scan = makeScan(server, {}, c.interfaces);
    if (c.closed) {
      IpScanSettings settings;
      settings.httpPort = closedPort;
      scan = std::make_shared<IpScan>(std::make_shared<FixedNetworkInterfaceRepository>(c.interfaces), clock, settings);
    }
    Pending<EndpointProbeOutcome> probed(scan->probe({"127.0.0.1", 5001}));
    ASSERT_TRUE(driveOnVirtualTime(probed, clock, 3s, 100ms)) << c.title;
    EXPECT_EQ(probed.value(), c.outcome) << c.title;
    EXPECT_FALSE(scan->isScanning()) << "a probe is no scan: " << c.title;
  }
}

TEST_F(IpScanTest, TheLoggedResponseBodyIsBounded) {
  LogCapture log(tesmarCommunicationLog());
  DeviceWebServer server(200, std::string(100'000, 'A') + "\x1b[2J");
  auto scan = makeScan(server, {{"127.0.0.1", 5001}});
  EXPECT_EQ(sweep(*scan).back(), Devices{staticDevice(5001)});
  bool seen = false;
  for (const auto& line : log.lines()) {
    if (line.find("Found device at 127.0.0.1: ") == std::string::npos) continue;
    seen = true;
    EXPECT_LT(line.size(), 400u);
    EXPECT_NE(line.find("... (100004 bytes)"), std::string::npos);
  }
  EXPECT_TRUE(seen);
}

TEST_F(IpScanTest, AnEmptyListOnlyWarns) {
  LogCapture log(tesmarCommunicationLog());
  DeviceWebServer server(200, "");
  auto scan = makeScan(server, {});
  std::vector<Devices> published;
  Subscription devices = scan->availableDevicesStream().listen([&](const Devices& d) { published.push_back(d); });
  Subscription scanning = scan->isScanningStream().listen([&](bool f) { flags.push_back(f); });
  testing::runTask(scan->start());
  EXPECT_EQ(published, std::vector<Devices>{{}});
  EXPECT_EQ(flags, std::vector<bool>{false});
  EXPECT_TRUE(log.contains("IP Scan: No IP addresses to scan. Please check your network connection."));
  EXPECT_TRUE(server.requests.empty());
}

TEST(EndpointTest, ReadsAndWritesItsJsonAndRefusesBadAddresses) {
  const Endpoint endpoint{"192.168.4.1", 5001};
  EXPECT_EQ(endpoint.toString(), "192.168.4.1:5001");
  EXPECT_EQ(Endpoint::fromJson(endpoint.toJson()).value(), endpoint);
  EXPECT_EQ(Endpoint::fromJson(nlohmann::json{{"ip", "fe80::1"}, {"port", 80.0}}).value(), (Endpoint{"fe80::1", 80}));
  for (const auto& bad : {nlohmann::json{{"ip", "device.local"}, {"port", 1}}, nlohmann::json{{"ip", "10.0.0.1"}, {"port", 0}},
                          nlohmann::json{{"ip", "10.0.0.1"}}, nlohmann::json::array()})
    EXPECT_TRUE(Endpoint::fromJson(bad).isFailure()) << bad.dump();
}

}  // namespace
}  // namespace quantorium
