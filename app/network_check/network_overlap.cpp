#include "network_check/network_overlap.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "network_check/network_overlap_warning_page.h"

namespace quantorium {

namespace {

struct InterfaceSubnet {
  std::string name;
  std::string address;
  int prefixLength;
  std::uint32_t first;
  std::uint32_t last;
  std::string subnet() const { return address + "/" + std::to_string(prefixLength); }
};

std::uint32_t maskOf(int prefix) {
  if (prefix <= 0) return 0;
  if (prefix >= 32) return 0xFFFFFFFFu;
  return ~((std::uint32_t{1} << (32 - prefix)) - 1);
}

std::string joined(std::vector<std::string> parts, const std::string& separator, bool sorted) {
  if (sorted) std::sort(parts.begin(), parts.end());
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

std::string pairText(const InterfaceOverlap& pair) {
  return pair.firstInterface + "(" + pair.firstSubnet + ") <-> " + pair.secondInterface + "(" + pair.secondSubnet + ")";
}

}  // namespace

std::string textOf(const NetworkOverlapState& state) {
  return "NetworkOverlapState(isChecking: " + std::string(state.isChecking ? "true" : "false") +
         ", pairs: " + std::to_string(state.overlapPairs.size()) + ", error: " + state.errorMessage.value_or("none") + ")";
}

std::optional<std::uint32_t> parseIpv4(const std::string& text) {
  std::uint32_t value = 0;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const auto end = part < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos || end == start || end - start > 3) return std::nullopt;
    unsigned octet = 0;
    const auto [at, error] = std::from_chars(text.data() + start, text.data() + end, octet);
    if (error != std::errc() || at != text.data() + end || octet > 255) return std::nullopt;
    value = (value << 8) | octet;
    start = end + 1;
  }
  return value;
}

std::vector<InterfaceOverlap> findOverlaps(const std::vector<Ipv4InterfaceEntry>& interfaces) {
  std::vector<std::string> order;
  std::map<std::string, InterfaceSubnet> byKey;
  for (const auto& entry : interfaces) {
    if (entry.prefixLength < 0 || entry.prefixLength > 32) continue;
    const auto address = parseIpv4(entry.address);
    if (!address) {
      // A colon marks an IPv6 address, which is not an error here.
      if (entry.address.find(':') == std::string::npos) {
        zelvoLog()->warning("NetworkOverlapCubit: skipped malformed IPv4 address \"" + entry.address + "\" of " + entry.name);
      }
      continue;
    }
    const auto mask = maskOf(entry.prefixLength);
    InterfaceSubnet subnet{entry.name, entry.address, entry.prefixLength, *address & mask, (*address & mask) | ~mask};
    const auto key = entry.name + "|" + subnet.subnet();
    if (!byKey.contains(key)) order.push_back(key);
    byKey.insert_or_assign(key, std::move(subnet));
  }
  std::vector<InterfaceSubnet> sorted;
  for (const auto& key : order) sorted.push_back(byKey.at(key));
  std::stable_sort(sorted.begin(), sorted.end(), [](const InterfaceSubnet& a, const InterfaceSubnet& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.subnet() < b.subnet();
  });
  std::vector<InterfaceOverlap> pairs;
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    for (std::size_t j = i + 1; j < sorted.size(); ++j) {
      const auto& a = sorted[i];
      const auto& b = sorted[j];
      if (a.name == b.name) continue;
      if (b.last < a.first || a.last < b.first) continue;
      const auto key = a.name + "|" + a.subnet() + "::" + b.name + "|" + b.subnet();
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      pairs.push_back({a.name, a.subnet(), b.name, b.subnet()});
    }
  }
  return pairs;
}

NetworkOverlapCubit::NetworkOverlapCubit(Ipv4InterfaceQuery query, Clock& clock)
    : Cubit(NetworkOverlapState{}), _query(std::move(query)), _clock(clock) {}

std::shared_ptr<NetworkOverlapCubit> NetworkOverlapCubit::create(Ipv4InterfaceQuery query, Clock& clock) {
  std::shared_ptr<NetworkOverlapCubit> cubit(new NetworkOverlapCubit(std::move(query), clock));
  std::weak_ptr<NetworkOverlapCubit> weak = cubit;
  runDetached(cubit->refresh());
  cubit->_timer = clock.periodic(kPeriod, [weak] {
    if (auto alive = weak.lock()) runDetached(alive->refresh());
  });
  return cubit;
}

QCoro::Task<> NetworkOverlapCubit::refresh() {
  if (isClosed()) co_return;
  if (_isRefreshing) {
    zelvoLog()->trace("NetworkOverlapCubit: refresh skipped (already running).");
    co_return;
  }
  auto self = shared_from_this();
  _isRefreshing = true;
  try {
    co_await check();
  } catch (...) {
    self->_isRefreshing = false;
    throw;
  }
  self->_isRefreshing = false;
}

QCoro::Task<> NetworkOverlapCubit::check() {
  auto self = shared_from_this();
  const bool hadOverlap = state().hasOverlap();
  const auto previousCount = state().overlapPairs.size();
  auto checking = state();
  checking.isChecking = true;
  checking.errorMessage.reset();
  emit(checking);
  const auto listed = co_await _query();
  if (self->isClosed()) co_return;
  auto next = self->state();
  next.isChecking = false;
  next.lastCheckedAt = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch()).count());
  if (listed.isFailure()) {
    const auto reason = "could not check the network interfaces: " + listed.failure()->message;
    zelvoLog()->warning("NetworkOverlapCubit: failed to refresh overlap state: " + reason);
    next.overlapPairs.clear();
    next.errorMessage = reason;
    emit(std::move(next));
    co_return;
  }
  const auto& interfaces = listed.value();
  auto pairs = findOverlaps(interfaces);
  const bool interfacesChanged = updateInterfaceSignature(interfaces);
  const bool pairsChanged = updateOverlapSignature(pairs);
  if (interfacesChanged || pairsChanged) {
    zelvoLog()->debug("NetworkOverlapCubit: checked " + std::to_string(interfaces.size()) + " IPv4 interfaces. Found " +
                      std::to_string(pairs.size()) + " overlap pair(s).");
  }
  if (pairsChanged && !pairs.empty()) {
    std::vector<std::string> texts;
    for (const auto& pair : pairs) texts.push_back(pairText(pair));
    zelvoLog()->trace("NetworkOverlapCubit: overlap pairs " + joined(texts, ", ", false));
  }
  if (!hadOverlap && !pairs.empty()) {
    zelvoLog()->warning("NetworkOverlapCubit: overlap detected. Manage Devices should be blocked until resolved.");
  } else if (hadOverlap && pairs.empty()) {
    zelvoLog()->info("NetworkOverlapCubit: overlap resolved. Previous pairs: " + std::to_string(previousCount) +
                     ", current pairs: 0.");
  }
  next.overlapPairs = std::move(pairs);
  next.errorMessage.reset();
  emit(std::move(next));
}

bool NetworkOverlapCubit::updateInterfaceSignature(const std::vector<Ipv4InterfaceEntry>& interfaces) {
  std::vector<std::string> parts;
  std::vector<std::string> listed;
  for (const auto& entry : interfaces) {
    parts.push_back(entry.name + "|" + entry.address + "|" + std::to_string(entry.prefixLength));
    listed.push_back(entry.name + " " + entry.address + "/" + std::to_string(entry.prefixLength));
  }
  auto signature = joined(parts, "||", true);
  if (_lastInterfacesSignature == signature) return false;
  _lastInterfacesSignature = std::move(signature);
  if (!interfaces.empty()) zelvoLog()->trace("NetworkOverlapCubit: interfaces " + joined(listed, ", ", false));
  return true;
}

bool NetworkOverlapCubit::updateOverlapSignature(const std::vector<InterfaceOverlap>& pairs) {
  std::vector<std::string> parts;
  for (const auto& pair : pairs) {
    parts.push_back(pair.firstInterface + "|" + pair.firstSubnet + "|" + pair.secondInterface + "|" + pair.secondSubnet);
  }
  auto signature = joined(parts, "||", true);
  if (_lastOverlapSignature == signature) return false;
  _lastOverlapSignature = std::move(signature);
  return true;
}

void NetworkOverlapCubit::close() {
  _timer.cancel();
  Cubit::close();
}

Subscription NetworkOverlapCubit::followOverlap(std::function<void(const bool&)> follow) {
  follow(state().hasOverlap());
  auto last = std::make_shared<bool>(state().hasOverlap());
  return stream().listen([follow, last](const NetworkOverlapState& next) {
    if (next.hasOverlap() == *last) return;
    *last = next.hasOverlap();
    follow(*last);
  });
}

QWidget* NetworkOverlapCubit::warningPage(QWidget* parent) {
  return new NetworkOverlapWarningPage(shared_from_this(), parent);
}

}  // namespace quantorium
