/*
 * Lists the connected FTDI interfaces through the binding and joins their A and B sides into
 * LibFtDevice objects. getConnectedDevices runs the whole path: list, filter, pair. The filter
 * drops foreign or unreadable interfaces, and pairing sorts the rest into one map per side by
 * serial, with plain lists beside them for interfaces without one. Pairs are made within each
 * serial first; the interfaces that no pair has used then go into one fallback round. The factory
 * keeps no list between calls, so each call builds new device objects.
 */
#include "usb_force/libft4222/usb_device_factory.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "foundation/ascii_case.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// Text of nothing but white space gives an empty string, since begin then runs up to end. The cast
// to unsigned char is needed because std::isspace is undefined for negative char values, which
// bytes above 0x7F can be.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string lowered(std::string text) {
  text = asciiLower(text);
  return text;
}

// The empty check comes first because back() on an empty string is undefined; an empty description
// therefore ends with neither letter.
bool endsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }
const char* boolText(bool b) { return b ? "true" : "false"; }

// One interface with its texts read once.
struct Interface {
  DeviceListEntry entry;
  std::string description;
  std::string serial;
  // Sort key of both pairing rounds, read once so that sorting does not ask the entry again.
  std::uint32_t locId;
};

// Serial to its interfaces, in the order the serials were first seen.
class SerialMap {
 public:
  bool contains(const std::string& serial) const { return find(serial) != nullptr; }
  // Returns the list of a serial, creating an empty one at its first use. The reference holds only
  // until the next new serial is added, because the outer vector may then move its elements.
  std::vector<Interface>& add(const std::string& serial) {
    if (auto* list = find(serial)) return *list;
    return _entries.emplace_back(serial, std::vector<Interface>{}).second;
  }
  // Gives a copy, so the pairing loop can sort it without changing the stored order. An unknown
  // serial gives an empty list, which is how the loop notices a missing side.
  std::vector<Interface> listOf(const std::string& serial) const {
    const auto* list = find(serial);
    return list ? *list : std::vector<Interface>{};
  }
  std::size_t size() const { return _entries.size(); }
  auto begin() const { return _entries.begin(); }
  auto end() const { return _entries.end(); }

 private:
  // A linear search over the entries in first-seen order; null means the serial is not stored.
  const std::vector<Interface>* find(const std::string& serial) const {
    for (const auto& [key, list] : _entries) {
      if (key == serial) return &list;
    }
    return nullptr;
  }
  // Reuses the const search. Casting the const away is allowed because this overload runs only on
  // a non-const map, whose lists are not const either.
  std::vector<Interface>* find(const std::string& serial) {
    return const_cast<std::vector<Interface>*>(std::as_const(*this).find(serial));
  }
  std::vector<std::pair<std::string, std::vector<Interface>>> _entries;
};

// Stable, so interfaces with equal LocIds keep the order in which they came in, and the same input
// gives the same pairs.
void sortByLocId(std::vector<Interface>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Interface& a, const Interface& b) { return a.locId < b.locId; });
}

}  // namespace

// Only a failed listing is a failure; a list without FT4222 interfaces succeeds with no devices.
LibFtResult<LibFtDevices> UsbDeviceFactory::getConnectedDevices() const {
  libftLog()->info("Getting connected devices");
  auto entries = _lib.getListOfDeviceListInfoNode();
  if (entries.isFailure()) return Failure(*entries.failure());
  libftLog()->debug("FT_CreateDeviceInfoList found " + std::to_string(entries.value().size()) +
                    " total FTDI interface(s)");
  const auto kept = filterDevicesThatAreNotFt4222(entries.value());
  libftLog()->debug("Found " + std::to_string(kept.size()) + " FT4222 interface(s) after filtering");
  auto devices = pairFt4222DevicesBySerialAndLocId(kept);
  libftLog()->debug("getConnectedDevices returning " + std::to_string(devices.size()) + " paired device(s)");
  return Success(std::move(devices));
}

// Each entry ends up either in kept or in the filteredOut count, so the two add up to
// entries.size(). The match is case-sensitive, unlike the one in pairing: "ft4222 a" does not pass
// here.
std::vector<DeviceListEntry> UsbDeviceFactory::filterDevicesThatAreNotFt4222(
    const std::vector<DeviceListEntry>& entries) const {
  std::vector<DeviceListEntry> kept;
  int filteredOut = 0;
  for (const auto& entry : entries) {
    std::string description;
    try {
      // Both texts are read although only the description is used: reading either can throw, and
      // an interface with an unreadable serial has to drop out here too.
      description = entry.description();
      (void)entry.serialNumber();
    } catch (const std::exception& error) {
      libftLog()->warning("Skipping FTDI interface " + std::to_string(entry.index()) + " (LocId: " +
                          std::to_string(entry.locId()) + "): " + error.what());
      ++filteredOut;
      continue;
    }
    // Trimming comes before the letter test, as a trailing blank would hide the letter: "FT4222 A
    // " becomes "FT4222 A" and is kept, while "FT4222 C" fails both letter tests and is dropped.
    const auto normalized = trimmed(description);
    const bool isFt4222 = normalized.find("FT4222") != std::string::npos;
    const bool isA = endsWith(normalized, 'A');
    const bool isB = endsWith(normalized, 'B');
    libftLog()->trace("Found device: \"" + description + "\" (normalized: \"" + normalized + "\", isFt4222: " +
                      boolText(isFt4222) + ", isA: " + boolText(isA) + ", isB: " + boolText(isB) + ")");
    if (isFt4222 && (isA || isB)) {
      libftLog()->debug("Including FT4222 device: \"" + description + "\"");
      kept.push_back(entry);
      continue;
    }
    ++filteredOut;
    if (!normalized.empty()) {
      libftLog()->debug("Filtering out device: \"" + description + "\" (not FT4222 A/B)");
    } else {
      libftLog()->debug("Filtering out device with empty description (index: " + std::to_string(entry.index()) + ")");
    }
  }
  libftLog()->debug("Found " + std::to_string(kept.size()) + " FT4222 interface(s) after filtering (filtered out " +
                    std::to_string(filteredOut) + " device(s))");
  return kept;
}

// Repeats the checks of the filter without regard to case, so it can also be given an unfiltered
// list. Example: serial X has A interfaces at LocId 11 and 21 and a B at 12, and a B without
// serial sits at 22. The first round pairs 11 with 12, the fallback pairs 21 with 22. Devices from
// serial matches come first in the result.
LibFtDevices UsbDeviceFactory::pairFt4222DevicesBySerialAndLocId(const std::vector<DeviceListEntry>& entries) const {
  libftLog()->debug("Starting device pairing with " + std::to_string(entries.size()) + " interfaces");
  SerialMap aBySerial;
  SerialMap bBySerial;
  std::vector<Interface> aWithoutSerial;
  std::vector<Interface> bWithoutSerial;
  for (const auto& entry : entries) {
    // The LocId is filled in before the texts are read, because the warning below needs it when
    // reading them throws.
    Interface item{entry, {}, {}, entry.locId()};
    try {
      item.description = entry.description();
      item.serial = entry.serialNumber();
    } catch (const std::exception& error) {
      libftLog()->warning("Skipping FTDI interface " + std::to_string(entry.index()) + " (LocId: " +
                          std::to_string(item.locId) + "): " + error.what());
      continue;
    }
    const auto lower = lowered(trimmed(item.description));
    const bool isFt4222 = lower.find("ft4222") != std::string::npos;
    // The last character cannot be both letters, so an interface belongs to one side at most and
    // the choices below need to test only isA.
    const bool isA = isFt4222 && endsWith(lower, 'a');
    const bool isB = isFt4222 && endsWith(lower, 'b');
    if (!isA && !isB) {
      libftLog()->debug("Skipping non-FT4222 A/B interface: \"" + item.description + "\"");
      continue;
    }
    const auto loc = std::to_string(item.locId);
    libftLog()->debug("Processing node: " + item.description + ", serial: \"" + item.serial + "\", LocId: " + loc +
                      ", isA: " + boolText(isA) + ", isB: " + boolText(isB));
    const std::string side = isA ? "A" : "B";
    auto& bySerial = isA ? aBySerial : bBySerial;
    auto& withoutSerial = isA ? aWithoutSerial : bWithoutSerial;
    if (!item.serial.empty()) {
      libftLog()->debug("Added " + side + " interface with serial \"" + item.serial + "\" (LocId: " + loc + ")");
      // add copies the serial as its key before push_back moves item away; nothing may use the
      // texts of item after this.
      bySerial.add(item.serial).push_back(std::move(item));
    } else {
      libftLog()->debug("Added " + side + " interface with no serial (LocId: " + loc + ")");
      withoutSerial.push_back(std::move(item));
    }
  }
  auto countEntries = [](const auto& map) {
    std::size_t n = 0;
    for (const auto& [serial, list] : map) n += list.size();
    return n;
  };
  libftLog()->debug("Pairing summary: " + std::to_string(countEntries(aBySerial)) + " A interfaces with serials (" +
                    std::to_string(aBySerial.size()) + " unique serials), " + std::to_string(countEntries(bBySerial)) +
                    " B interfaces with serials (" + std::to_string(bBySerial.size()) + " unique serials), " +
                    std::to_string(aWithoutSerial.size()) + " A interfaces without serials, " +
                    std::to_string(bWithoutSerial.size()) + " B interfaces without serials");
  // Serials of the A side in first-seen order, then those found only on the B side. The latter
  // cannot form a pair but are listed so that the loop below warns about them.
  std::vector<std::string> serials;
  for (const auto& [serial, list] : aBySerial) serials.push_back(serial);
  for (const auto& [serial, list] : bBySerial) {
    if (!aBySerial.contains(serial)) serials.push_back(serial);
  }
  std::string joined;
  for (const auto& serial : serials) joined += (joined.empty() ? "" : ", ") + serial;
  libftLog()->debug("Found " + std::to_string(serials.size()) + " unique serial numbers: " + joined);

  LibFtDevices devices;
  // Each device gets its own A and B objects, built with copies of the binding and of the list
  // entries.
  auto makeDevice = [&](const Interface& a, const Interface& b) {
    devices.push_back(std::make_shared<LibFtDevice>(std::make_unique<UsbADevice>(_lib, a.entry),
                                                    std::make_unique<UsbBDevice>(_lib, b.entry), LibFtMemoryLayout{}));
  };
  // Interfaces already paired, known by their node pointer: the lists are copied and sorted, so a
  // position cannot identify them. This relies on copies of an entry giving the same node().
  std::set<const std::uint8_t*> usedA;
  std::set<const std::uint8_t*> usedB;
  int serialMatches = 0;
  for (const auto& serial : serials) {
    auto aList = aBySerial.listOf(serial);
    auto bList = bBySerial.listOf(serial);
    // A one-sided serial is not given up: its interfaces are absent from the used sets, so they go
    // into the fallback round.
    if (aList.empty()) {
      libftLog()->warning("Serial \"" + serial + "\" found in " + std::to_string(bList.size()) +
                          " B interface(s) but no A interfaces");
      continue;
    }
    if (bList.empty()) {
      libftLog()->warning("Serial \"" + serial + "\" found in " + std::to_string(aList.size()) +
                          " A interface(s) but no B interfaces");
      continue;
    }
    sortByLocId(aList);
    sortByLocId(bList);
    // Pairs by rank, not by distance between LocIds: three A and two B interfaces give k = 2, and
    // the A sorted last is left over.
    const std::size_t k = std::min(aList.size(), bList.size());
    libftLog()->debug("Serial \"" + serial + "\": Found " + std::to_string(aList.size()) + " A interface(s) and " +
                      std::to_string(bList.size()) + " B interface(s), creating " + std::to_string(k) + " pair(s)");
    for (std::size_t i = 0; i < k; ++i) {
      libftLog()->debug("Pairing device by serial \"" + serial + "\" (LocId A: " + std::to_string(aList[i].locId) +
                        ", LocId B: " + std::to_string(bList[i].locId) + ")");
      makeDevice(aList[i], bList[i]);
      usedA.insert(aList[i].entry.node());
      usedB.insert(bList[i].entry.node());
      ++serialMatches;
    }
    if (aList.size() > k) {
      libftLog()->warning("Serial \"" + serial + "\": " + std::to_string(aList.size() - k) +
                          " A interface(s) remain unmatched");
    }
    if (bList.size() > k) {
      libftLog()->warning("Serial \"" + serial + "\": " + std::to_string(bList.size() - k) +
                          " B interface(s) remain unmatched");
    }
  }
  // Takes the interfaces without serial first, then the unused ones with a serial, so at equal
  // LocIds the stable sort below keeps those without serial in front.
  auto remaining = [](const std::vector<Interface>& withoutSerial, const auto& bySerial,
                      const std::set<const std::uint8_t*>& used) {
    std::vector<Interface> left = withoutSerial;
    for (const auto& [serial, list] : bySerial) {
      for (const auto& item : list) {
        if (!used.contains(item.entry.node())) left.push_back(item);
      }
    }
    return left;
  };
  auto remainingA = remaining(aWithoutSerial, aBySerial, usedA);
  auto remainingB = remaining(bWithoutSerial, bBySerial, usedB);
  libftLog()->debug("After serial pairing: " + std::to_string(usedA.size()) + " A interfaces used, " +
                    std::to_string(usedB.size()) + " B interfaces used");
  libftLog()->debug("Remaining for fallback: " + std::to_string(remainingA.size()) + " A interfaces, " +
                    std::to_string(remainingB.size()) + " B interfaces");
  libftLog()->debug("Remaining unmatched: " + std::to_string(remainingA.size()) + " A interfaces, " +
                    std::to_string(remainingB.size()) + " B interfaces");
  sortByLocId(remainingA);
  sortByLocId(remainingB);
  // This round does not look at serials, so it may join an A and a B whose serials differ.
  const std::size_t f = std::min(remainingA.size(), remainingB.size());
  libftLog()->debug("Creating " + std::to_string(f) + " fallback pairs by LocId order");
  for (std::size_t i = 0; i < f; ++i) {
    libftLog()->debug("Fallback pairing: A (LocId: " + std::to_string(remainingA[i].locId) + ", serial: \"" +
                      remainingA[i].serial + "\") with B (LocId: " + std::to_string(remainingB[i].locId) +
                      ", serial: \"" + remainingB[i].serial + "\")");
    makeDevice(remainingA[i], remainingB[i]);
  }
  // The sizes are those from before the fallback round: 3 A against 1 B logs both numbers, though
  // one pair was made and two A interfaces got no device.
  if (remainingA.size() != remainingB.size()) {
    libftLog()->warning("Mismatch: " + std::to_string(remainingA.size()) + " unmatched A interfaces, " +
                        std::to_string(remainingB.size()) +
                        " unmatched B interfaces. Some devices may not be paired correctly.");
  }
  libftLog()->debug("Paired FT4222 devices: " + std::to_string(devices.size()) + " (serial matches: " +
                    std::to_string(serialMatches) + ", fallback pairs: " + std::to_string(f) + ")");
  libftLog()->debug("Device pairing complete: " + std::to_string(devices.size()) + " device(s) created from " +
                    std::to_string(entries.size()) + " interface(s)");
  return devices;
}

}  // namespace quantorium
