/*
 * Lists the system's addresses, filters them to the usable IPv4 ones and answers them as bytes on
 * a message channel. A query copies the getifaddrs list into plain records, which a separate
 * filter turns into results, so the filter can run on made-up addresses. The reply is assembled by
 * hand around the standard codec, because the entries carry a type byte of their own. Failures,
 * thrown ones included, travel back as an error envelope.
 */
#include "net_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>

namespace tarnwell {

using quantorium::EncodableList;
using quantorium::EncodableValue;
using quantorium::Failure;
using quantorium::StandardMessageCodec;
using quantorium::Success;

namespace {

// The standard codec's size prefix: one byte below 254, otherwise a marker and the size with its
// low byte first. For example, 300 is written as 254, 44, 1.
void writeSize(std::vector<std::uint8_t>& out, std::size_t size) {
  if (size < 254) {
    out.push_back(static_cast<std::uint8_t>(size));
  } else if (size <= 0xffff) {
    out.push_back(254);
    out.push_back(static_cast<std::uint8_t>(size));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
  } else {
    out.push_back(255);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  }
}

std::int64_t prefixOf(std::uint32_t networkMask) {
  const std::uint32_t mask = ntohl(networkMask);
  // With 32 ones the shift below must be skipped, as shifting a 32-bit value by 32 is undefined.
  const int ones = std::countl_one(mask);
  // Only a run of leading ones is a prefix.
  if (ones < 32 && (mask << ones) != 0) return 0;
  return ones;
}

constexpr std::uint8_t kListType = 12;

}  // namespace

std::vector<InterfaceInfo> activeIpv4Interfaces(std::span<const SystemAddress> addresses) {
  std::vector<InterfaceInfo> kept;
  for (const auto& entry : addresses) {
    if (!entry.ipv4 || (entry.flags & IFF_UP) == 0 || (entry.flags & IFF_RUNNING) == 0 ||
        (entry.flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = entry.address;
    if (!::inet_ntop(AF_INET, &address, text, sizeof text)) continue;
    // A missing netmask gives 0, the same as a mask that is not a prefix.
    kept.push_back({entry.interfaceName, text, entry.hasNetmask ? prefixOf(entry.netmask) : 0});
  }
  return kept;
}

quantorium::Result<NetInfoError, std::vector<InterfaceInfo>> NetInfoImpl::listIpv4Interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return Failure(NetInfoError{"interfaces-unavailable",
                                std::string("The network interfaces cannot be listed: ") + std::strerror(errno), {}});
  }
  std::vector<SystemAddress> addresses;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    SystemAddress address;
    // The name is copied, because the system's list is freed before the records are used.
    address.interfaceName = entry->ifa_name ? entry->ifa_name : "";
    address.flags = entry->ifa_flags;
    // An interface may have no address at all, so the pointer is tested before its family is read.
    // Such entries are still added and fall to the filter.
    address.ipv4 = entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET;
    if (address.ipv4) {
      address.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
      if (entry->ifa_netmask) {
        address.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        address.hasNetmask = true;
      }
    }
    addresses.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return Success(activeIpv4Interfaces(addresses));
}

std::vector<std::uint8_t> encodeInterfaceList(const std::vector<InterfaceInfo>& interfaces) {
  // The outer list has one element, the list of interfaces, whose size and entries follow.
  std::vector<std::uint8_t> out = {kListType, 1, kListType};
  writeSize(out, interfaces.size());
  for (const auto& info : interfaces) {
    // The type byte precedes a complete standard list, so a reader must know this type to decode
    // the entry.
    out.push_back(kInterfaceInfoType);
    // Texts and a 64-bit integer need no alignment, so the list's bytes stand anywhere.
    const auto body = StandardMessageCodec::encode(
        EncodableList{EncodableValue(info.name), EncodableValue(info.address), EncodableValue(info.prefixLength)});
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

std::vector<std::uint8_t> encodeNetInfoError(const NetInfoError& error) {
  return StandardMessageCodec::encode(EncodableList{EncodableValue(error.code), EncodableValue(error.message), error.details});
}

quantorium::ChannelRegistration bindNetInfoChannel(quantorium::MethodChannelRegistry& registry,
                                                   std::shared_ptr<NetInfoHostApi> api, const std::string& suffix) {
  const std::string channel = suffix.empty() ? std::string(kNetInfoChannel) : std::string(kNetInfoChannel) + "." + suffix;
  if (!api) {
    // A registration released at once leaves the channel without a handler.
    (void)registry.setMessageHandler(channel, {});
    return {};
  }
  // The handler shares ownership of the implementation, which therefore lives at least as long as
  // the handler.
  return registry.setMessageHandler(
      channel, [api](quantorium::ChannelMessage) -> QCoro::Task<std::optional<quantorium::ChannelMessage>> {
        try {
          auto listed = api->listIpv4Interfaces();
          if (listed.isFailure()) co_return encodeNetInfoError(*listed.failure());
          co_return encodeInterfaceList(listed.value());
        } catch (const std::exception& error) {
          // The exception's text takes the place of the code, and the message is the fixed word
          // "Error".
          co_return encodeNetInfoError({error.what(), "Error", {}});
        }
      });
}

std::vector<quantorium::ChannelRegistration> tarnwellPluginCApiRegisterWithRegistrar(
    quantorium::MethodChannelRegistry& registry) {
  std::vector<quantorium::ChannelRegistration> registrations;
  registrations.push_back(bindNetInfoChannel(registry, std::make_shared<NetInfoImpl>()));
  return registrations;
}

}  // namespace tarnwell
