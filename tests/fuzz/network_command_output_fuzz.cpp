// What the operating system's network tools print, read by the network checker and the Wi-Fi name:
// the interface table, the firewall rule listing and both Wi-Fi listings. The input's first byte
// picks the reader, the rest is the output. At most one adapter is primary, every detail line list
// names each row once, and a name read is never blank.

#include <cstdint>
#include <string>

#include "network_check/network_checker.h"
#include "network_check/wifi_listings.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto rows = parseNetshInterfaces(output);
      if (!rows) return 0;
      int primary = 0;
      for (const auto& row : *rows) primary += row.isPrimary ? 1 : 0;
      if (primary > 1) __builtin_trap();
      const auto lines = adapterDetailLines(*rows);
      if (lines.size() != rows->size() + (primary ? 3u : 0u)) __builtin_trap();
      break;
    }
    case 1: {
      const auto report = parseFirewallResult(output);
      if (report.step != NetworkCheckerStep::firewall || report.message.empty()) __builtin_trap();
      break;
    }
    case 2:
    case 3: {
      const auto status = data[0] % 4 == 2 ? parseNetshWifiInterfaces(output) : parseNmcliWifiList(output);
      if (status.kind == WifiStatusKind::connected && (!status.rawSsid || status.rawSsid->empty())) __builtin_trap();
      if (status.kind != WifiStatusKind::connected && status.kind != WifiStatusKind::disconnected) __builtin_trap();
      break;
    }
  }
  return 0;
}
