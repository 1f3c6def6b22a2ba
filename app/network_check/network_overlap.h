#pragma once
// The subnet overlap check in front of device management: every 10 s the computer's IPv4
// interfaces are compared, and the pairs whose networks intersect are published. A failed query
// publishes no pairs and keeps its reason, so the warning page never stands on a guess; the page
// says "could not check" rather than "no overlap" then.
//
//   auto overlap = std::make_shared<NetworkOverlapCubit>(systemIpv4InterfaceQuery(), clock);
//
// Thread contract: the UI thread; checks never overlap.

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/state_holder.h"
#include "network_check/ipv4_interfaces.h"
#include "shell_interface/root_slots.h"

namespace quantorium {

struct InterfaceOverlap {
  std::string firstInterface;
  std::string firstSubnet;
  std::string secondInterface;
  std::string secondSubnet;
  bool operator==(const InterfaceOverlap&) const = default;
};

struct NetworkOverlapState {
  bool isChecking = false;
  std::vector<InterfaceOverlap> overlapPairs;
  std::optional<QDateTime> lastCheckedAt;
  std::optional<std::string> errorMessage;

  bool hasOverlap() const { return !overlapPairs.empty(); }
  bool operator==(const NetworkOverlapState&) const = default;
};
std::string textOf(const NetworkOverlapState& state);

// An address text of exactly four decimal parts of 0..255; none otherwise.
std::optional<std::uint32_t> parseIpv4(const std::string& text);

// The overlapping pairs of usable entries (prefix 0..32, a valid IPv4 address), each pair once,
// ordered by interface name; entries of one interface never pair. A malformed address is skipped
// and logged.
std::vector<InterfaceOverlap> findOverlaps(const std::vector<Ipv4InterfaceEntry>& interfaces);

class NetworkOverlapCubit final : public Cubit<NetworkOverlapState>,
                                  public root_slots::NetworkOverlapCubit,
                                  public std::enable_shared_from_this<NetworkOverlapCubit> {
 public:
  static constexpr Duration kPeriod = std::chrono::seconds(10);

  // Starts the first check at once and then one every 10 s.
  static std::shared_ptr<NetworkOverlapCubit> create(Ipv4InterfaceQuery query, Clock& clock);

  // One check; while one runs, returns at once.
  QCoro::Task<> refresh();
  void close() override;

  Subscription followOverlap(std::function<void(const bool&)> follow) override;
  QWidget* warningPage(QWidget* parent) override;

 private:
  NetworkOverlapCubit(Ipv4InterfaceQuery query, Clock& clock);
  QCoro::Task<> check();
  bool updateInterfaceSignature(const std::vector<Ipv4InterfaceEntry>& interfaces);
  bool updateOverlapSignature(const std::vector<InterfaceOverlap>& pairs);

  Ipv4InterfaceQuery _query;
  Clock& _clock;
  Timer _timer;
  bool _isRefreshing = false;
  std::optional<std::string> _lastInterfacesSignature;
  std::optional<std::string> _lastOverlapSignature;
};

}  // namespace quantorium
