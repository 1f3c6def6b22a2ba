/*
 * Composes the text shown for a mask area from its trimmed name and a sorted list of sides or
 * device names. forAdjustment counts the trimmed names once, and displayName later consults those
 * counts to decide whether a prefix is needed. The counts are not updated afterwards, so a renamed
 * or added area needs a new object.
 */
#include "mask_model/mask_area_names.h"

#include <QString>

#include <algorithm>

#include "mask_model/mask_sides.h"

namespace quantorium {

namespace {

// Sorted by UTF-16 code units, without empty or repeated labels, joined with "+".
std::string joinedLabels(std::vector<std::string> labels) {
  std::erase_if(labels, [](const std::string& label) { return label.empty(); });
  // Byte order of UTF-8 differs from UTF-16 order beyond U+FFFF: U+1F600 sorts before U+FF01 here,
  // but after it as bytes. Sorting also brings equal labels together, which std::unique relies on.
  std::sort(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
    return QString::fromStdString(a) < QString::fromStdString(b);
  });
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  std::string joined;
  for (const auto& label : labels) joined += (joined.empty() ? "" : "+") + label;
  return joined;
}

}  // namespace

MaskAreaNames MaskAreaNames::forAdjustment(const std::vector<TesmarArea>& areas) {
  MaskAreaNames names;
  // An empty map is not the same as no map: with it, names that were not counted are shown bare
  // instead of prefixed.
  names._nameCounts.emplace();
  for (const auto& area : areas) {
    const std::string name = trimmedText(area.name().value_or(""));
    if (!name.empty()) ++(*names._nameCounts)[name];
  }
  return names;
}

std::string MaskAreaNames::displayName(const TesmarArea& area, const std::optional<DeviceNames>& deviceNames,
                                       const std::optional<std::string>& fallbackName) const {
  const std::string name = trimmedText(area.name().value_or(""));
  if (name.empty()) return fallbackName.value_or(area.uuid());
  if (_nameCounts) {
    const auto count = _nameCounts->find(name);
    if (count == _nameCounts->end() || count->second < 2) return name;
  }
  std::vector<const TesmarAreaForDevice*> parts;
  for (const auto& part : area.areasForDevices()) {
    if (isActivePart(part)) parts.push_back(&part);
  }
  // An area without any active part is labelled by all its parts rather than losing its prefix.
  if (parts.empty()) {
    for (const auto& part : area.areasForDevices()) parts.push_back(&part);
  }
  std::vector<std::string> labels;
  for (const auto* part : parts) {
    if (deviceNames) {
      const auto found = deviceNames->find(part->deviceId());
      // A device missing from the map is shown by its id.
      labels.push_back(found != deviceNames->end() ? found->second : part->deviceId());
    } else {
      labels.push_back(sensorSideOf(part->initialConfiguration()));
    }
  }
  const std::string joined = joinedLabels(std::move(labels));
  if (joined.empty()) return name;
  const bool plainSeparator = !deviceNames && !_nameCounts;
  return joined + (plainSeparator ? ": " : ":") + name;
}

}  // namespace quantorium
