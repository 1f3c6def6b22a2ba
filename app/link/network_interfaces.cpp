#include "link/network_interfaces.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <set>

#include "core/foundation/named_loggers.h"

namespace quantorium {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

class SystemNetworkInterfaceRepository : public NetworkInterfaceRepository {
 public:
  std::vector<NetworkInterfaceInfo> list() override {
    std::vector<NetworkInterfaceInfo> interfaces;
    for (const auto& native : QNetworkInterface::allInterfaces()) {
      if (!native.flags().testFlag(QNetworkInterface::IsUp)) continue;
      NetworkInterfaceInfo info{native.name().toStdString(), {}};
      for (const auto& entry : native.addressEntries()) {
        QHostAddress address = entry.ip();
        address.setScopeId({});
        info.addresses.push_back(address.toString().toStdString());
      }
      interfaces.push_back(std::move(info));
    }
    return interfaces;
  }
};

}  // namespace

std::string NetworkInterfaceInfo::toString() const { return name + " [" + joined(addresses) + "]"; }

std::shared_ptr<NetworkInterfaceRepository> NetworkInterfaceRepository::system() {
  return std::make_shared<SystemNetworkInterfaceRepository>();
}

std::optional<unsigned> parseIpv4(const std::string& text) {
  QHostAddress address;
  if (!address.setAddress(QString::fromStdString(text))) return std::nullopt;
  if (address.protocol() != QAbstractSocket::IPv4Protocol) return std::nullopt;
  return address.toIPv4Address();
}

std::optional<std::string> findMatchingInterfaceInfo(const std::string& ip,
                                                     const std::vector<NetworkInterfaceInfo>& interfaces) {
  const auto& log = tesmarCommunicationLog();
  const auto target = parseIpv4(ip);
  if (!target) {
    log->warning("Target IP is not IPv4, cannot match interface: " + ip);
    return std::nullopt;
  }
  std::vector<std::pair<std::string, unsigned>> locals;
  for (const auto& info : interfaces)
    for (const auto& address : info.addresses)
      if (auto value = parseIpv4(address)) locals.emplace_back(address, *value);

  for (int length = 32; length >= 1; --length) {
    const unsigned mask = length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
    std::vector<std::string> matches;
    std::set<std::string> seen;
    for (const auto& [text, value] : locals)
      if ((value & mask) == (*target & mask) && seen.insert(text).second) matches.push_back(text);
    if (matches.size() == 1) return matches.front();
    if (matches.size() > 1) {
      log->warning("Ambiguous matching interfaces for " + ip + " at /" + std::to_string(length) + ": " +
                   joined(matches));
      return std::nullopt;
    }
  }
  log->warning("No matching interface found for " + ip + " without /0 fallback");
  return std::nullopt;
}

}  // namespace quantorium
