#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lsl/lsl_served_connections.h"

namespace quantorium::lsl {
namespace {

int loopbackSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

int connectTo(int port) {
  const int fd = loopbackSocket();
  const auto address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
  return fd;
}

// Only the served side of a connection on the outlet's port is shut: the listener keeps accepting,
// and a socket of this process connected to that port from elsewhere (an inlet) stays open.
TEST(LslServedConnectionsTest, ShutsTheConnectionsServedOnThePortsTheOutletOpenedAndNothingElse) {
  int listener = -1;
  const auto ports = portsOpenedBy([&] {
    listener = loopbackSocket();
    const auto address = loopback(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
  });
  ASSERT_EQ(ports.size(), 1u);
  const int port = *ports.begin();
  const int client = connectTo(port);
  const int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  EXPECT_EQ(shutDownConnections({port + 1}), 0);
  EXPECT_EQ(shutDownConnections(ports), 1);
  char byte = 0;
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);  // the client sees the end
  const int again = connectTo(port);
  const int servedAgain = ::accept(listener, nullptr, nullptr);
  EXPECT_GE(servedAgain, 0);
  for (int fd : {listener, client, served, again, servedAgain}) ::close(fd);
}

}  // namespace
}  // namespace quantorium::lsl
