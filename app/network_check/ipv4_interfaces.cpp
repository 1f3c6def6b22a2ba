/*
 * Gathers the computer's IPv4 addresses either from getifaddrs or from the plug-in's channel, and
 * turns both answers into the same entry and failure types, so that a caller awaits either query
 * in the same way.
 */
#include "network_check/ipv4_interfaces.h"

#include "settings/tarnwell.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace quantorium {

Ipv4InterfaceList systemIpv4Interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return Failure(InterfaceQueryFailure{InterfaceQueryFailureKind::queryFailed,
                                         std::string("getifaddrs failed: ") + std::strerror(errno)});
  }
  std::vector<Ipv4InterfaceEntry> entries;
  for (const ifaddrs* at = list; at; at = at->ifa_next) {
    // An interface without an address has a null ifa_addr; one with two IPv4 addresses comes up
    // twice, so names can repeat.
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
    if (!(at->ifa_flags & IFF_UP) || (at->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
    int prefix = 0;
    if (at->ifa_netmask) {
      const auto* mask = reinterpret_cast<const sockaddr_in*>(at->ifa_netmask);
      prefix = std::popcount(static_cast<std::uint32_t>(ntohl(mask->sin_addr.s_addr)));
    }
    entries.push_back({at->ifa_name, text, prefix});
  }
  // The entries hold their own strings, so nothing points into the list any more.
  freeifaddrs(list);
  return Success(std::move(entries));
}

namespace {

QCoro::Task<Ipv4InterfaceList> askTarnwell(MethodChannelRegistry* registry) {
  const auto listed = co_await Tarnwell::listIpv4Interfaces(*registry);
  if (listed.isFailure()) {
    const auto error = listed.failure().value_or(TarnwellError{});
    // The message is preferred, then the code, then a fixed text, so the reason is not left blank
    // for want of a message.
    std::string reason = error.message.value_or(error.code.empty() ? std::string("no answer") : error.code);
    co_return Failure(InterfaceQueryFailure{InterfaceQueryFailureKind::queryFailed, std::move(reason)});
  }
  std::vector<Ipv4InterfaceEntry> entries;
  for (const auto& entry : listed.value()) {
    entries.push_back({entry.name, entry.address, static_cast<int>(entry.prefixLength)});
  }
  co_return Success(std::move(entries));
}

}  // namespace

Ipv4InterfaceQuery tarnwellIpv4InterfaceQuery(MethodChannelRegistry& registry) {
  // The query keeps a pointer, so the registry must outlive it.
  return [registry = &registry] { return askTarnwell(registry); };
}

Ipv4InterfaceQuery systemIpv4InterfaceQuery() {
  return []() -> QCoro::Task<Ipv4InterfaceList> { co_return systemIpv4Interfaces(); };
}

}  // namespace quantorium
