// The access-point listings of the Wi-Fi channel card (netsh's BSSID listing and nmcli's terse
// one): the input's first byte picks the tool, the rest is the listing. Every channel read is a
// number, and the summary names a best and a worst channel exactly when channels were counted.

#include <cstdint>
#include <string>

#include "network_check/wifi_listings.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string listing(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool netsh = data[0] % 2 == 0;
  const auto current = netsh ? parseNetshCurrentChannel(listing) : parseNmcliCurrentChannel(listing);
  const auto scanned = netsh ? parseNetshScannedChannels(listing) : parseNmcliScannedChannels(listing);
  ChannelCounts counts;
  if (current) countChannel(counts, *current);
  for (const auto& channel : scanned) {
    if (channel.empty() || channel.find_first_not_of("0123456789") != std::string::npos) __builtin_trap();
    countChannel(counts, channel);
  }
  const auto summary = buildChannelSummary(current, counts);
  const bool named = summary.find(" | Best Available: Ch ") != std::string::npos;
  if (named != !counts.empty()) __builtin_trap();
  return 0;
}
