/*
 * Turns edits of a list of fixed endpoints into new persisted states, and each state into the
 * scanner the connection hub should use. An edit copies the current list, changes the copy and
 * emits it as a new state; an edit that would change nothing in the list emits nothing. The
 * mediator listens to those states, filters out addresses that are not IPv4 and passes a fresh
 * scanner to the hub.
 */
#include "hub/static_devices_cubit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

#include "foundation/named_loggers.h"
#include "link/discovery/ip_scan.h"
#include "link/discovery/mdns_scan.h"

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;

bool isIpv4(const QHostAddress& address) { return address.protocol() == QAbstractSocket::IPv4Protocol; }

// Parses only, without a name lookup: text that is no address gives a null QHostAddress, which
// isIpv4 then rejects.
QHostAddress addressOf(const std::string& text) { return QHostAddress(QString::fromStdString(text)); }

}  // namespace

std::string ipv4OnlyMessage(const QHostAddress& address) {
  return "Only IPv4 addresses can be scanned and connected: " + address.toString().toStdString() +
         " is not an IPv4 address";
}

// ---- StaticDevicesCubitState -----------------------------------------------------------------

std::uint64_t StaticDevicesCubitState::nextInstance() {
  // Numbers start at 1. A plain copy of a state keeps its number and so equals its source, while
  // both constructors draw a new one.
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

std::vector<std::string> StaticDevicesCubitState::deviceIpsToScan() const {
  std::vector<std::string> ips;
  for (const auto& endpoint : _endpoints) ips.push_back(endpoint.ip);
  return ips;
}

// Keeps one address per endpoint, unparsable text included, so index i here matches
// endpoints()[i]; addEndpoint relies on that.
std::vector<QHostAddress> StaticDevicesCubitState::deviceAddresses() const {
  std::vector<QHostAddress> addresses;
  for (const auto& endpoint : _endpoints) addresses.push_back(addressOf(endpoint.ip));
  return addresses;
}

StaticDevicesCubitState StaticDevicesCubitState::copyWith(std::optional<std::vector<Endpoint>> endpoints,
                                                          std::optional<bool> isActive) const {
  // Going through the constructor gives the result a new instance number even when both arguments
  // are left out.
  return {endpoints ? std::move(*endpoints) : _endpoints, isActive.value_or(_isActive)};
}

Json StaticDevicesCubitState::toJson() const {
  Json endpoints = Json::array();
  for (const auto& endpoint : _endpoints) endpoints.push_back(Json{{"ip", endpoint.ip}, {"port", endpoint.port}});
  return Json{{"endpoints", std::move(endpoints)}, {"isActive", _isActive}};
}

Result<std::string, StaticDevicesCubitState> StaticDevicesCubitState::fromJson(const Json& json) {
  if (!json.is_object()) return Failure(std::string("the stored static devices are not a JSON object"));
  const auto endpoints = json.find("endpoints");
  if (endpoints == json.end() || !endpoints->is_array()) {
    return Failure(std::string("the stored static devices lack the list \"endpoints\""));
  }
  std::vector<Endpoint> read;
  for (const auto& item : *endpoints) {
    // Endpoint's reader is given a plain nlohmann::json, a different type from the ordered one, so
    // the item is written out and parsed again.
    auto endpoint = Endpoint::fromJson(nlohmann::json::parse(item.dump()));
    // One unreadable endpoint fails the whole state; no shortened list is returned.
    if (endpoint.isFailure()) return Failure(endpoint.failure().value_or("unreadable endpoint"));
    read.push_back(std::move(endpoint).value());
  }
  const auto active = json.find("isActive");
  bool isActive = false;
  if (active != json.end() && !active->is_null()) {
    // Only a real boolean counts: a stored 1 or "true" fails instead of being converted.
    if (!active->is_boolean()) return Failure(std::string("\"isActive\" is not a boolean"));
    isActive = active->get<bool>();
  }
  return Success(StaticDevicesCubitState(std::move(read), isActive));
}

std::string StaticDevicesCubitState::toString() const {
  std::string list;
  for (const auto& endpoint : _endpoints) list += (list.empty() ? "" : ", ") + endpoint.toString();
  return "StaticDevicesCubitState(endpoints: [" + list + "], isActive: " + (_isActive ? "true" : "false") + ")";
}

// ---- StaticDevicesCubit ----------------------------------------------------------------------

PersistedStateCodec<StaticDevicesCubitState> StaticDevicesCubit::codec() {
  return {[](const StaticDevicesCubitState& state) { return state.toJson(); },
          [](const Json& json) { return StaticDevicesCubitState::fromJson(json); }};
}

StaticDevicesCubit::StaticDevicesCubit(StaticDevicesCubitState initial, std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(std::move(initial), std::string(kStaticDevicesStorageKey), codec(), std::move(store)) {}

// Emits even if the switch already has this value, which makes the mediator build and hand over a
// new scanner.
void StaticDevicesCubit::setActive(bool active) { emit(state().copyWith(std::nullopt, active)); }

Result<std::string> StaticDevicesCubit::addEndpoint(const QHostAddress& address, int port) {
  if (!isIpv4(address)) return Failure(ipv4OnlyMessage(address));
  const auto listed = state().deviceAddresses();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (listed[i] == address && state().endpoints()[i].port == port) return Success<>::empty();
  }
  auto endpoints = state().endpoints();
  endpoints.push_back(Endpoint{address.toString().toStdString(), port});
  emit(state().copyWith(std::move(endpoints)));
  return Success<>::empty();
}

void StaticDevicesCubit::removeEndpoint(const Endpoint& endpoint) {
  auto endpoints = state().endpoints();
  // std::erase removes every equal entry and returns how many there were, so a repeated endpoint
  // goes in one call.
  if (std::erase(endpoints, endpoint) == 0) return;
  emit(state().copyWith(std::move(endpoints)));
}

// Matches the stored text exactly and ignores the port, so all endpoints of that address go
// together.
void StaticDevicesCubit::removeDeviceByIp(const std::string& ip) {
  const auto ips = state().deviceIpsToScan();
  if (std::find(ips.begin(), ips.end(), ip) == ips.end()) return;
  auto endpoints = state().endpoints();
  std::erase_if(endpoints, [&](const Endpoint& endpoint) { return endpoint.ip == ip; });
  emit(state().copyWith(std::move(endpoints)));
}

// ---- StaticDeviceIpHubMediator ---------------------------------------------------------------

StaticDeviceIpHubMediator::ScanFactory StaticDeviceIpHubMediator::defaultScanFactory() {
  return {[](std::vector<Endpoint> endpoints) -> std::shared_ptr<Scan> {
            auto scan = std::make_shared<IpScan>();
            scan->setEndpoints(std::move(endpoints));
            return scan;
          },
          []() -> std::shared_ptr<Scan> { return std::make_shared<MdnsScan>(); }};
}

StaticDeviceIpHubMediator::StaticDeviceIpHubMediator(StaticDevicesCubit& cubit,
                                                     std::shared_ptr<TesmarConnectionHub> hub, ScanFactory factory)
    : _hub(std::move(hub)), _factory(std::move(factory)) {
  // The current state is applied at once, so the hub need not wait for the first change to get the
  // right scanner.
  handOver(cubit.state());
  _states = cubit.stream().listen([this](const StaticDevicesCubitState& state) { handOver(state); });
}

void StaticDeviceIpHubMediator::handOver(const StaticDevicesCubitState& state) {
  std::shared_ptr<Scan> scan;
  // The switch alone decides: an active state with an empty list still gives an IpScan, not a fall
  // back to mDNS.
  if (state.isActive()) {
    std::vector<Endpoint> endpoints;
    for (const auto& endpoint : state.endpoints()) {
      const auto address = addressOf(endpoint.ip);
      if (isIpv4(address)) {
        endpoints.push_back(endpoint);
      } else {
        zelvoLog()->warning("StaticDeviceIpHubMediator: left out of the sweep: " + ipv4OnlyMessage(address));
      }
    }
    scan = _factory.ipScan(std::move(endpoints));
  } else {
    scan = _factory.mdnsScan();
  }
  const Scan& chosen = *scan;
  // The log names the two usual scanners by literals; a scanner of another type from a custom
  // factory is named from its runtime type.
  const auto* kind = dynamic_cast<const IpScan*>(&chosen) ? "IpScan"
                     : dynamic_cast<const MdnsScan*>(&chosen) ? "MdnsScan"
                                                               : nullptr;
  zelvoLog()->debug("StaticDeviceIpHubMediator: scan is " + (kind ? std::string(kind) : shortTypeName(typeid(chosen))));
  // The move comes last because the reference used for logging points into the object that scan
  // owns.
  _hub->setScan(std::move(scan));
}

}  // namespace quantorium
