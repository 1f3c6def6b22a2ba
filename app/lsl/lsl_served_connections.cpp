/*
 * Finds this process's TCP sockets by walking its open descriptors under /proc/self/fd, and builds
 * the rest on that list. Comparing the listening ports before and after a callback tells which
 * ones it opened; matching connected sockets against such ports tells which to shut.
 */
#include "lsl/lsl_served_connections.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace quantorium::lsl {

namespace {

struct TcpSocket {
  int fd = -1;
  int port = 0;
  bool listening = false;
};

// Sockets that fail a query are skipped, and an unreadable directory gives an empty list, so
// callers then see no ports and shut nothing.
std::vector<TcpSocket> tcpSockets() {
  std::vector<TcpSocket> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor of this directory walk itself.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage local{};
    length = sizeof local;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    int port = 0;
    if (local.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    else if (local.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    else continue;
    int accepting = 0;
    length = sizeof accepting;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0) continue;
    found.push_back({static_cast<int>(fd), port, accepting != 0});
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::set<int> listeningTcpPorts() {
  std::set<int> ports;
  for (const auto& socket : tcpSockets()) {
    if (socket.listening) ports.insert(socket.port);
  }
  return ports;
}

std::set<int> portsOpenedBy(const std::function<void()>& create) {
  // With 80 listening before and 80 and 16572 after, the result is 16572 alone.
  const auto before = listeningTcpPorts();
  create();
  std::set<int> opened;
  for (int port : listeningTcpPorts()) {
    if (!before.contains(port)) opened.insert(port);
  }
  return opened;
}

int shutDownConnections(const std::set<int>& ports) {
  int shut = 0;
  for (const auto& socket : tcpSockets()) {
    // An accepted connection has the same local port as its listener, which is how the outlet's
    // ports lead to it.
    if (socket.listening || !ports.contains(socket.port)) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Fails for a socket without a peer, which has no connection to shut.
    if (::getpeername(socket.fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    // Shut but not closed: the descriptor stays with its owner, so its number cannot be reused
    // while a thread still works with it.
    if (::shutdown(socket.fd, SHUT_RDWR) == 0) ++shut;
  }
  return shut;
}

}  // namespace quantorium::lsl
