/*
 * Renders a discovered device as text and prefixes a scan's log: "Wifi" gives "Wifi Scan: ", an
 * empty word just "Scan: ".
 */
#include "link/scan.h"

#include "core/foundation/named_loggers.h"

namespace quantorium {

std::string DiscoveredDevice::toString() const {
  return "(\"" + name + "\" " + ip + ":" + std::to_string(port) + " id=" + id + " appIp=" + appIp + ")";
}

Scan::Scan(const std::string& kindWord)
    : _log((kindWord.empty() ? std::string() : kindWord + " ") + "Scan: ", tesmarCommunicationLog()) {}

}  // namespace quantorium
