/*
 * Narrows the platform's interfaces down to those with IPv4 addresses and picks the local address
 * that shares the most leading bits with a device's address. Both builders of NetworkInterfaceInfo
 * drop other addresses, and findMatchingInterfaceInfo relies on that, since it converts them to
 * 32-bit numbers without checking again. The search covers only the list it is given and keeps
 * nothing between calls.
 */
#include "link/transport/network_interfaces.h"

#include <algorithm>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

bool isIpv4(const QHostAddress& address) { return address.protocol() == QAbstractSocket::IPv4Protocol; }

// The first `bits` bits of both addresses agree.
bool samePrefix(quint32 a, quint32 b, int bits) {
  // Shifting a 32-bit value by 32 is undefined, so a full-length compare gets its mask directly.
  // With bits = 24 the shift leaves 0xFF and the mask is 0xFFFFFF00.
  const quint32 mask = bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
  return (a & mask) == (b & mask);
}

std::string listText(const std::vector<std::string>& texts) {
  std::string text = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) text += (i ? ", " : "") + texts[i];
  return text + "]";
}

}  // namespace

NetworkInterfaceInfo NetworkInterfaceInfo::fromNative(const QNetworkInterface& interface) {
  NetworkInterfaceInfo info;
  info.name = interface.name().toStdString();
  for (const auto& entry : interface.addressEntries()) {
    // Parsed again from its text, so a scope or other platform detail does not leak into compares.
    const QHostAddress address(entry.ip().toString());
    if (isIpv4(address)) info.addresses.push_back(address);
  }
  return info;
}

NetworkInterfaceInfo NetworkInterfaceInfo::of(std::string name, const std::vector<std::string>& addressTexts) {
  NetworkInterfaceInfo info;
  info.name = std::move(name);
  for (const auto& text : addressTexts) {
    // Host names are not resolved: text that is no address literal yields a null address, which
    // isIpv4 rejects.
    const QHostAddress address(QString::fromStdString(text));
    if (isIpv4(address)) info.addresses.push_back(address);
  }
  return info;
}

std::vector<QNetworkInterface> NetworkInterfaceRepository::list() const {
  std::vector<QNetworkInterface> interfaces;
  for (const auto& interface : QNetworkInterface::allInterfaces()) {
    const auto entries = interface.addressEntries();
    if (std::any_of(entries.begin(), entries.end(), [](const auto& e) { return isIpv4(e.ip()); })) {
      interfaces.push_back(interface);
    }
  }
  return interfaces;
}

std::vector<NetworkInterfaceInfo> NetworkInterfaceRepository::listInfo() const {
  std::vector<NetworkInterfaceInfo> infos;
  for (const auto& interface : list()) infos.push_back(NetworkInterfaceInfo::fromNative(interface));
  return infos;
}

std::vector<NetworkInterfaceInfo> FixedNetworkInterfaceRepository::loopbackOnly() {
  return {NetworkInterfaceInfo::of("lo", {"127.0.0.1"})};
}

std::optional<std::string> findMatchingInterfaceInfo(const std::string& deviceIp,
                                                     const std::vector<NetworkInterfaceInfo>& interfaces) {
  const auto& log = tesmarCommunicationLog();
  const QHostAddress target(QString::fromStdString(deviceIp));
  if (!isIpv4(target)) {
    log->warning("Target IP is not IPv4, cannot match interface: " + deviceIp);
    return std::nullopt;
  }
  const quint32 targetBits = target.toIPv4Address();
  for (int length = 32; length >= 1; --length) {
    std::vector<std::string> candidates;
    for (const auto& interface : interfaces) {
      for (const auto& address : interface.addresses) {
        if (!samePrefix(address.toIPv4Address(), targetBits, length)) continue;
        const std::string text = address.toString().toStdString();
        // An address listed on two interfaces counts once, so it does not make a tie.
        if (std::find(candidates.begin(), candidates.end(), text) == candidates.end()) candidates.push_back(text);
      }
    }
    if (candidates.size() == 1) return candidates.front();
    // A shorter prefix keeps these candidates and can only add more, so going on could not break
    // the tie.
    if (candidates.size() > 1) {
      log->warning("Ambiguous matching interfaces for " + deviceIp + " at /" + std::to_string(length) + ": " +
                   listText(candidates));
      return std::nullopt;
    }
  }
  log->warning("No matching interface found for " + deviceIp + " without /0 fallback");
  return std::nullopt;
}

}  // namespace quantorium
