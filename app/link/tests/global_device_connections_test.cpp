#include <gtest/gtest.h>

#include <QTcpServer>

#include "device_test_support.h"
#include "foundation/named_loggers.h"
#include "link/device/global_device_connections.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::awaitMoved;
using testing::EmulatorProcess;
using testing::LogCapture;

TEST(GlobalDeviceConnectionsTest, BackoffDoublesFromTheBaseAndRefusesNegativeAttempts) {
  EXPECT_EQ(exponentialBackoffDelay(0), std::chrono::milliseconds(100));
  EXPECT_EQ(exponentialBackoffDelay(3), std::chrono::milliseconds(800));
  EXPECT_EQ(exponentialBackoffDelay(2, std::chrono::milliseconds(5)), std::chrono::milliseconds(20));
  EXPECT_EQ(exponentialBackoffDelay(64), std::chrono::milliseconds(0));
  EXPECT_THROW(exponentialBackoffDelay(-1), std::invalid_argument);
}

TEST(GlobalDeviceConnectionsTest, PortsComeFromTheIndexAndStayWithTheDevice) {
  auto connections = testing::loopbackConnections();
  const int first = connections->portIndex();
  EXPECT_EQ(GlobalDeviceConnections::portsForIndex(0), (PortNumbers{5000, 3000, 3001}));
  EXPECT_EQ(GlobalDeviceConnections::portsForIndex(1), (PortNumbers{5002, 3002, 3003}));

  auto a = awaitMoved(connections->bindUdpPortsForDevice("A", "127.0.0.1"));
  ASSERT_TRUE(a.isSuccess()) << a.toString();
  auto b = awaitMoved(connections->bindUdpPortsForDevice("B", "127.0.0.1"));
  ASSERT_TRUE(b.isSuccess()) << b.toString();
  EXPECT_EQ(a.value().ports, GlobalDeviceConnections::portsForIndex(first));
  EXPECT_EQ(b.value().ports, GlobalDeviceConnections::portsForIndex(first + 1));
  EXPECT_EQ(a.value().dataSocket->localPort(), a.value().ports.dataPort);
  EXPECT_EQ(a.value().logSocket->localPort(), a.value().ports.logPort);
  EXPECT_EQ(a.value().interfaceSocket->localPort(), a.value().ports.interfacePort);

  // A second bind of a reserved id fails and leaves the reservation.
  auto again = awaitMoved(connections->bindUdpPortsForDevice("A", "127.0.0.1"));
  ASSERT_TRUE(again.hasFailureValue());
  EXPECT_EQ(again.failure()->message(), "UDP ports are already assigned for device A");
  EXPECT_EQ(again.failure()->error()->text(), "UDP ports already assigned");

  // Released and bound again: the same numbers, and the index does not move.
  const PortNumbers aPorts = a.value().ports;
  a = Failure();
  connections->removeDevicePorts("A");
  EXPECT_FALSE(connections->reservedPorts().contains("A"));
  EXPECT_TRUE(connections->portHistory().contains("A"));
  auto rebound = awaitMoved(connections->bindUdpPortsForDevice("A", "127.0.0.1"));
  ASSERT_TRUE(rebound.isSuccess()) << rebound.toString();
  EXPECT_EQ(rebound.value().ports, aPorts);
  EXPECT_EQ(connections->portIndex(), first + 2);
}

TEST(GlobalDeviceConnectionsTest, APortInUseMovesTheDeviceToTheNextIndex) {
  auto connections = testing::loopbackConnections();
  const int first = connections->portIndex();
  QUdpSocket squatter;
  ASSERT_TRUE(squatter.bind(QHostAddress::LocalHost, GlobalDeviceConnections::portsForIndex(first).dataPort));

  auto bound = awaitMoved(connections->bindUdpPortsForDevice("A", "127.0.0.1"));
  ASSERT_TRUE(bound.isSuccess()) << bound.toString();
  EXPECT_EQ(bound.value().ports, GlobalDeviceConnections::portsForIndex(first + 1));
  // The attempt released the interface port it had taken.
  QUdpSocket probe;
  EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, GlobalDeviceConnections::portsForIndex(first).interfacePort));
}

TEST(GlobalDeviceConnectionsTest, IdsMoveWithTheirPorts) {
  auto connections = testing::loopbackConnections();
  auto bound = awaitMoved(connections->bindUdpPortsForDevice("static-ip:127.0.0.1:4000", "127.0.0.1"));
  ASSERT_TRUE(bound.isSuccess());
  connections->resolveDeviceId("EMU-7", "static-ip:127.0.0.1:4000");
  EXPECT_EQ(connections->reservedPorts().at("EMU-7"), bound.value().ports);
  EXPECT_EQ(connections->portHistory().at("EMU-7"), bound.value().ports);
  EXPECT_FALSE(connections->reservedPorts().contains("static-ip:127.0.0.1:4000"));
}

TEST(GlobalDeviceConnectionsTest, NoUsableInterfaceFailsWithoutConnecting) {
  auto connections = testing::loopbackConnections();
  auto noMatch = awaitMoved(connections->openTCPConnectionForDevice("200.9.9.9", std::nullopt, 4000));
  ASSERT_TRUE(noMatch.hasFailureValue());
  EXPECT_EQ(noMatch.failure()->message(), "Failed to find matching interface");
  EXPECT_EQ(noMatch.failure()->error()->text(), "No matching interface");

  auto savedGone = awaitMoved(connections->openTCPConnectionForDevice("127.0.0.1", "10.1.1.1", 4000));
  ASSERT_TRUE(savedGone.hasFailureValue());
  EXPECT_EQ(savedGone.failure()->message(), "Saved interface 10.1.1.1 for 127.0.0.1 is unavailable");
}

TEST(GlobalDeviceConnectionsTest, ARefusedConnectionIsRecognisedByItsKindAndRetriedOnce) {
  auto connections = testing::loopbackConnections();
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const int port = closed.serverPort();
  closed.close();
  LogCapture log(tesmarCommunicationLog());
  auto refused = awaitMoved(connections->openTCPConnectionForDevice("127.0.0.1", std::nullopt, port));
  ASSERT_TRUE(refused.hasFailureValue());
  EXPECT_EQ(refused.failure()->message().rfind("Failed to open TCP connection to device: ", 0), 0u);
  EXPECT_TRUE(log.contains("The device refuses the connection."));
  EXPECT_TRUE(log.contains("filename=%2Etcp"));
  EXPECT_EQ(log.count("Opening TCP connection to 127.0.0.1:" + std::to_string(port)), 1);
}

TEST(GlobalDeviceConnectionsTest, AFailedConnectIsExplainedByItsKindAloneNeverByItsText) {
  const std::pair<QAbstractSocket::SocketError, ConnectErrorAdvice> cases[] = {
      {QAbstractSocket::ConnectionRefusedError, ConnectErrorAdvice::refused},
      {QAbstractSocket::SocketTimeoutError, ConnectErrorAdvice::unreachable},
      // The system's own time-out and unreachable hosts come as network errors.
      {QAbstractSocket::NetworkError, ConnectErrorAdvice::unreachable},
      {QAbstractSocket::HostNotFoundError, ConnectErrorAdvice::other},
      {QAbstractSocket::SocketAddressNotAvailableError, ConnectErrorAdvice::other},
      {QAbstractSocket::UnknownSocketError, ConnectErrorAdvice::other},
  };
  for (const auto& [kind, advice] : cases) EXPECT_EQ(connectErrorAdvice(kind), advice) << kind;
}

TEST(GlobalDeviceConnectionsTest, OpensTheConnectionAndPortsAndFetchesAMissingId) {
  EmulatorProcess emulator({"--device-id", "EMU-FETCHED"});
  ASSERT_TRUE(emulator.ready);
  auto connections = testing::loopbackConnections();
  LogCapture log(tesmarCommunicationLog());
  auto opened = awaitMoved(connections->openConnectionAndPortsForDevice("", "127.0.0.1", std::nullopt, emulator.tcpPort));
  ASSERT_TRUE(opened.isSuccess()) << opened.toString();
  EXPECT_EQ(opened.value().hostInterface, "127.0.0.1");
  EXPECT_EQ(opened.value().tcpSocket->state(), QAbstractSocket::ConnectedState);
  EXPECT_EQ(opened.value().tcpSocket->localAddress().toString().toStdString(), "127.0.0.1");
  EXPECT_TRUE(connections->reservedPorts().contains("EMU-FETCHED"));
  EXPECT_TRUE(log.contains("Device ID is empty, fetching device ID for 127.0.0.1 before binding UDP ports"));
}

}  // namespace
}  // namespace quantorium
