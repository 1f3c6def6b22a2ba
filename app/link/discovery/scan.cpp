#include "link/discovery/scan.h"

#include "foundation/named_loggers.h"

namespace quantorium {

std::string DiscoveredDevice::toString() const {
  return "(\"" + name + "\" " + ip + ":" + std::to_string(port) + " id=" + id + " appIp=" + appIp + ")";
}

std::string provisionalDeviceId(const std::string& ip, int port) { return "static-ip:" + ip + ":" + std::to_string(port); }

bool isProvisionalId(const std::string& id) { return id.starts_with("static-ip:"); }

std::string provisionalAddressOf(const std::string& id) {
  return isProvisionalId(id) ? id.substr(std::string_view("static-ip:").size()) : id;
}

Scan::Scan(const std::string& kindWord)
    : _log((kindWord.empty() ? std::string() : kindWord + " ") + "Scan: ", tesmarCommunicationLog()) {}

}  // namespace quantorium
