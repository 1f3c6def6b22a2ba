/*
 * Rewrites which cells the areas of a mask select on each device and returns the outcome as a new
 * mask. Extend, copy and split first ask their can* test and hand back the given pointer when it
 * fails, while merge records whether a pair was joined. The helpers reduce a part to its side and
 * its set of cell labels, and areaCanTransfer holds the pairing rule that extend, copy and merge
 * share. A part without selected cells stays in its area as an empty part, so the device list
 * survives copying and splitting.
 */
#include "mask_model/mask_operations.h"

#include <QUuid>

#include <algorithm>
#include <set>
#include <vector>

#include "mask_model/mask_sides.h"

namespace quantorium {

namespace {

using LabelSet = std::set<int>;

std::string sideOf(const TesmarAreaForDevice& part) { return sensorSideOf(part.initialConfiguration()); }

// A set, so two parts compare equal whatever the order in which their cells were selected.
LabelSet labelsOf(const TesmarAreaForDevice& part) {
  LabelSet labels;
  for (const auto& cell : part.activeCells()) labels.insert(cell.cell.label());
  return labels;
}

// The pointers refer into the area, so they hold only as long as the area lives unchanged.
std::vector<const TesmarAreaForDevice*> activePartsOf(const TesmarArea& area) {
  std::vector<const TesmarAreaForDevice*> parts;
  for (const auto& part : area.areasForDevices()) {
    if (isActivePart(part)) parts.push_back(&part);
  }
  return parts;
}

// True when the selected cells lie on both sides; two left devices and one right device also
// count.
bool isShared(const TesmarArea& area) {
  bool left = false;
  bool right = false;
  for (const auto* part : activePartsOf(area)) {
    const std::string side = sideOf(*part);
    if (side == "left") {
      left = true;
    } else if (side == "right") {
      right = true;
    } else {
      // A selected part with any other side text, such as an empty one, disqualifies the whole
      // area, so splitting leaves it as it is.
      return false;
    }
  }
  return left && right;
}

// Gives the first part with that id, as a pointer into the area's own list, or null;
// extendTesmarMaskCells computes an index from it.
const TesmarAreaForDevice* partFor(const TesmarArea& area, const std::string& deviceId) {
  for (const auto& part : area.areasForDevices()) {
    if (part.deviceId() == deviceId) return &part;
  }
  return nullptr;
}

// The labels of every cell of a geometry, or none when a label repeats or there are no cells.
std::optional<LabelSet> distinctLabels(const TesmarSensorGeometry& geometry) {
  LabelSet labels;
  for (const auto& cell : geometry.allCells()) labels.insert(cell.label());
  // The set drops repeats, so the labels 1, 2, 2 give two entries for three cells and are refused.
  if (labels.empty() || labels.size() != geometry.allCells().size()) return std::nullopt;
  return labels;
}

// Both devices need a part in the area, on opposite sides, with the same labels used once each.
// Only then does a label name exactly one cell on either side.
bool areaCanTransfer(const TesmarArea& area, const std::string& sourceId, const std::string& targetId) {
  const auto* source = partFor(area, sourceId);
  const auto* target = partFor(area, targetId);
  if (!source || !target) return false;
  const auto& sourceGeometry = source->initialConfiguration().sensorGeometry();
  const auto& targetGeometry = target->initialConfiguration().sensorGeometry();
  if (sourceGeometry.allCells().size() != targetGeometry.allCells().size()) return false;
  const std::string sourceSide = sideOf(*source);
  const std::string targetSide = sideOf(*target);
  const bool opposite = (sourceSide == "left" && targetSide == "right") || (sourceSide == "right" && targetSide == "left");
  if (!opposite) return false;
  const auto sourceLabels = distinctLabels(sourceGeometry);
  const auto targetLabels = distinctLabels(targetGeometry);
  if (!sourceLabels || !targetLabels || *sourceLabels != *targetLabels) return false;
  // Active cells are held apart from the geometry, so one may carry a label the target lacks,
  // which mirroredCells would silently leave out. A source with no active cells passes.
  return std::all_of(source->activeCells().begin(), source->activeCells().end(),
                     [&](const TesmarAreaCell& cell) { return targetLabels->contains(cell.cell.label()); });
}

// The target geometry's cells whose labels are in the set, in geometry order.
std::vector<TesmarAreaCell> mirroredCells(const TesmarAreaForDevice& target, const LabelSet& labels) {
  std::vector<TesmarAreaCell> cells;
  for (const auto& cell : target.initialConfiguration().sensorGeometry().allCells()) {
    // Takes the target's own cell, so outline and position belong to the target and only the label
    // comes from the source.
    if (labels.contains(cell.label())) cells.push_back(TesmarAreaCell{cell});
  }
  return cells;
}

TesmarMaskPtr withAreas(const TesmarMaskPtr& mask, std::vector<TesmarArea> areas) {
  return std::make_shared<const TesmarMask>(mask->withAreas(std::move(areas)));
}

// Two areas pair up when each selects cells on exactly one device, the labels agree and the
// devices are opposite: {3, 4} on the left joins {3, 4} on the right.
bool canMerge(const TesmarArea& first, const TesmarArea& second) {
  const auto firstActive = activePartsOf(first);
  const auto secondActive = activePartsOf(second);
  if (firstActive.size() != 1 || secondActive.size() != 1) return false;
  if (labelsOf(*firstActive.front()) != labelsOf(*secondActive.front())) return false;
  // With equal counts, finding each device of the first area in the second shows that both list
  // the same devices, provided no id repeats within an area.
  if (first.areasForDevices().size() != second.areasForDevices().size()) return false;
  for (const auto& part : first.areasForDevices()) {
    const auto* other = partFor(second, part.deviceId());
    if (!other || !(other->initialConfiguration() == part.initialConfiguration())) return false;
  }
  // A temporary mask of just these two areas reuses the public test, which also refuses two
  // selections on the same device.
  const TesmarMask pair = TesmarMask::empty().withAreas({first, second});
  return canTransferTesmarMaskCells(pair, firstActive.front()->deviceId(), secondActive.front()->deviceId());
}

// Joins the distinct names, the first area's leading: "Heel" and "Toe" give "Heel + Toe", "Heel"
// twice gives "Heel", and two unnamed areas give no name.
std::optional<std::string> mergedName(const TesmarArea& first, const TesmarArea& partner) {
  std::vector<std::string> names;
  for (const auto* area : {&first, &partner}) {
    if (area->name() && std::find(names.begin(), names.end(), *area->name()) == names.end()) {
      names.push_back(*area->name());
    }
  }
  if (names.empty()) return std::nullopt;
  std::string joined = names.front();
  for (std::size_t i = 1; i < names.size(); ++i) joined += " + " + names[i];
  return joined;
}

}  // namespace

std::string newAreaUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

bool canTransferTesmarMaskCells(const TesmarMask& mask, const std::string& sourceDeviceId,
                                const std::string& targetDeviceId) {
  // An empty mask is refused here because all_of over no areas would be true.
  if (sourceDeviceId == targetDeviceId || mask.areas().empty()) return false;
  return std::all_of(mask.areas().begin(), mask.areas().end(),
                     [&](const TesmarArea& area) { return areaCanTransfer(area, sourceDeviceId, targetDeviceId); });
}

// Replaces the target's selection instead of adding to it: source labels {1, 2} turn a target
// selection of {5} into {1, 2}, and an empty source empties the target.
TesmarMaskPtr extendTesmarMaskCells(const TesmarMaskPtr& mask, const std::string& sourceDeviceId,
                                    const std::string& targetDeviceId) {
  if (!canTransferTesmarMaskCells(*mask, sourceDeviceId, targetDeviceId)) return mask;
  std::vector<TesmarArea> areas;
  areas.reserve(mask->areas().size());
  for (const auto& area : mask->areas()) {
    // The test above proved that each area has both parts, so neither partFor result here can be
    // null.
    const LabelSet labels = labelsOf(*partFor(area, sourceDeviceId));
    // The pointer leads into the mask's own list; its index finds the same part in the copy that
    // is changed below.
    const auto targetIndex = static_cast<std::size_t>(partFor(area, targetDeviceId) - area.areasForDevices().data());
    std::vector<TesmarAreaForDevice> parts = area.areasForDevices();
    parts[targetIndex] = parts[targetIndex].withActiveCells(mirroredCells(parts[targetIndex], labels));
    areas.push_back(area.withAreasForDevices(std::move(parts)));
  }
  return withAreas(mask, std::move(areas));
}

// Stricter than the transfer test: no device but the source may have selected cells in any area,
// and at least one area must select some on the source.
bool canCopyTesmarMaskAreas(const TesmarMask& mask, const std::string& sourceDeviceId, const std::string& targetDeviceId) {
  if (!canTransferTesmarMaskCells(mask, sourceDeviceId, targetDeviceId)) return false;
  bool anySource = false;
  for (const auto& area : mask.areas()) {
    for (const auto& part : area.areasForDevices()) {
      if (part.deviceId() != sourceDeviceId && isActivePart(part)) return false;
      if (part.deviceId() == sourceDeviceId && isActivePart(part)) anySource = true;
    }
  }
  return anySource;
}

TesmarMaskPtr copyTesmarMaskAreas(const TesmarMaskPtr& mask, const std::string& sourceDeviceId,
                                  const std::string& targetDeviceId) {
  if (!canCopyTesmarMaskAreas(*mask, sourceDeviceId, targetDeviceId)) return mask;
  // Starts with the originals and appends the copies, so areas A and B become A, B, A', B'. The
  // loop walks the mask's own list and never meets the appended ones.
  std::vector<TesmarArea> areas = mask->areas();
  for (const auto& area : mask->areas()) {
    const auto* source = partFor(area, sourceDeviceId);
    if (!isActivePart(*source)) continue;
    const LabelSet labels = labelsOf(*source);
    const auto* target = partFor(area, targetDeviceId);
    std::vector<TesmarAreaForDevice> parts;
    parts.reserve(area.areasForDevices().size());
    for (const auto& part : area.areasForDevices()) {
      // Compared by address, so only the part found above is filled; the others, the source's
      // included, are emptied.
      parts.push_back(&part == target ? part.withActiveCells(mirroredCells(part, labels)) : part.withActiveCells({}));
    }
    // The copy needs its own id because areas are switched on and off by uuid; a shared one would
    // toggle both.
    areas.push_back(area.withAreasForDevices(std::move(parts)).withUuid(newAreaUuid()));
  }
  return withAreas(mask, std::move(areas));
}

bool canMergeTesmarMaskAreas(const TesmarMask& mask) {
  const auto& areas = mask.areas();
  for (std::size_t i = 0; i < areas.size(); ++i) {
    for (std::size_t j = i + 1; j < areas.size(); ++j) {
      if (canMerge(areas[i], areas[j])) return true;
    }
  }
  return false;
}

// Goes through the areas in order and lets each absorb at most one later partner. With matching
// areas A on the left and B and C on the right, A takes B, and C stays alone.
TesmarMaskPtr mergeTesmarMaskAreas(const TesmarMaskPtr& mask) {
  const auto& areas = mask->areas();
  std::vector<bool> absorbed(areas.size(), false);
  std::vector<TesmarArea> result;
  bool anyAbsorbed = false;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (absorbed[i]) continue;
    TesmarArea current = areas[i];
    for (std::size_t j = i + 1; j < areas.size(); ++j) {
      if (absorbed[j] || !canMerge(areas[i], areas[j])) continue;
      // canMerge guarantees exactly one active part. The reference points into areas[j], so it
      // outlives the temporary vector.
      const TesmarAreaForDevice& partnerPart = *activePartsOf(areas[j]).front();
      std::vector<TesmarAreaForDevice> parts = areas[i].areasForDevices();
      for (auto& part : parts) {
        // The part replaced here has no selected cells, since the only active part of areas[i] is
        // on another device.
        if (part.deviceId() == partnerPart.deviceId()) part = partnerPart;
      }
      current = areas[i].withAreasForDevices(std::move(parts)).withName(mergedName(areas[i], areas[j]));
      absorbed[j] = true;
      anyAbsorbed = true;
      break;
    }
    result.push_back(std::move(current));
  }
  if (!anyAbsorbed) return mask;
  return withAreas(mask, std::move(result));
}

bool canSplitTesmarMaskAreas(const TesmarMask& mask) {
  return std::any_of(mask.areas().begin(), mask.areas().end(), isShared);
}

TesmarMaskPtr splitTesmarMaskAreas(const TesmarMaskPtr& mask) {
  if (!canSplitTesmarMaskAreas(*mask)) return mask;
  std::vector<TesmarArea> areas;
  for (const auto& area : mask->areas()) {
    if (!isShared(area)) {
      areas.push_back(area);
      continue;
    }
    auto active = activePartsOf(area);
    // "left" sorts before "right", and isShared admits only these two among active parts.
    // Stability keeps the recorded order of devices on one side.
    std::stable_sort(active.begin(), active.end(),
                     [](const TesmarAreaForDevice* a, const TesmarAreaForDevice* b) { return sideOf(*a) < sideOf(*b); });
    // Makes one area per active device, so two left devices and one right device give three areas.
    for (std::size_t k = 0; k < active.size(); ++k) {
      std::vector<TesmarAreaForDevice> parts;
      parts.reserve(area.areasForDevices().size());
      for (const auto& part : area.areasForDevices()) {
        parts.push_back(part.deviceId() == active[k]->deviceId() ? part : part.withActiveCells({}));
      }
      // The first piece keeps the old uuid, so a reference by id still finds an area; the other
      // pieces need ids of their own.
      areas.push_back(area.withAreasForDevices(std::move(parts)).withUuid(k == 0 ? area.uuid() : newAreaUuid()));
    }
  }
  return withAreas(mask, std::move(areas));
}

}  // namespace quantorium
