#pragma once
// What the Wi-Fi tools print, read without any widget: the connected network's name (netsh's
// interfaces listing, nmcli's terse listing) and the channels of the access points in range, with
// the channel summary of the settings card. The readers live in wifi_status.cpp and
// wifi_channel_quality.cpp.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quantorium {

enum class WifiStatusKind {
  loading,
  connected,
  disconnected,
  unavailable,
  permissionRequired,
  locationServicesDisabled,
  unsupported,
};

struct WifiStatus {
  WifiStatusKind kind = WifiStatusKind::loading;
  std::optional<std::string> rawSsid;

  // The trimmed name while connected, unless empty or a redaction placeholder.
  std::optional<std::string> ssid() const;
  bool operator==(const WifiStatus&) const = default;
};
std::string textOf(const WifiStatus& status);

// "netsh wlan show interfaces": the first "SSID : name" line (not BSSID).
WifiStatus parseNetshWifiInterfaces(const std::string& output);
// "nmcli -t -f ACTIVE,SSID device wifi list": the SSID of the first active line, terse escapes
// ("\:" and "\\") undone.
WifiStatus parseNmcliWifiList(const std::string& output);
// One terse nmcli line split at its unescaped colons.
std::vector<std::string> splitNmcliTerse(const std::string& line);

// Channel → times seen, in the order channels were first counted.
using ChannelCounts = std::vector<std::pair<std::string, int>>;
void countChannel(ChannelCounts& counts, const std::string& channel);

// netsh: the first "Channel : n" of the interfaces listing; every one of the BSSID listing.
std::optional<std::string> parseNetshCurrentChannel(const std::string& output);
std::vector<std::string> parseNetshScannedChannels(const std::string& output);
// nmcli -t -f ACTIVE,CHAN device wifi list: the active line's channel; every line's channel.
std::optional<std::string> parseNmcliCurrentChannel(const std::string& output);
std::vector<std::string> parseNmcliScannedChannels(const std::string& output);

std::string buildChannelSummary(const std::optional<std::string>& currentChannel, const ChannelCounts& counts);

}  // namespace quantorium
