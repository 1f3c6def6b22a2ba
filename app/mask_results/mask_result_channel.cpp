/*
 * Turns the selected cells of a mask area, or all cells of a device, into a fixed per-device cell
 * list and computes values from frames with it. The costly part, removing duplicates and packing
 * the cell weights, happens once in the constructor; calculateValues then only looks up each
 * device's frame, checks that the frame numbers agree and feeds an accumulator. The insertion
 * order of the devices matters, since the first one sets the expected frame number when the caller
 * gives none.
 */
#include "mask_results/mask_result_channel.h"

#include <algorithm>
#include <unordered_map>

#include "mask_model/mask_area_names.h"

namespace quantorium {

// The name falls back in steps: the given display name, then the area's own name, then its uuid.
MaskResultChannel::MaskResultChannel(const TesmarArea& area, std::optional<std::string> displayName, bool isDeviceTotal)
    : _id(area.uuid()),
      _displayName(displayName ? *displayName : area.name().value_or(area.uuid())),
      _colorAsArgb(area.colorAsArgb()),
      _isDeviceTotal(isDeviceTotal) {
  for (const auto& part : area.areasForDevices()) {
    // A part without cells is left out entirely; if it were kept, calculateValues would demand a
    // frame from a device that contributes nothing.
    if (part.activeCells().empty()) continue;
    MaskChannelDeviceCells device;
    std::vector<TesmarSensorCell> selected;
    std::unordered_map<int, std::size_t> positions;
    for (const auto& areaCell : part.activeCells()) {
      const auto& cell = areaCell.cell;
      // Maps a cell's number to its place in the selection. Cells 7, 9, 7 give two entries: the
      // third cell finds 7 at place 0 and overwrites it there, so its pressure is not counted
      // twice.
      const auto [at, added] = positions.emplace(cell.scanningOrderNumber(), selected.size());
      if (added) {
        selected.push_back(cell);
      } else {
        selected[at->second] = cell;
      }
    }
    device.cells.reserve(selected.size());
    for (const auto& cell : selected) device.cells.push_back({cell.scanningOrderNumber(), cell.areaSqMm()});
    // Packed from the same selection as the plain cell list. Equality looks only at the plain
    // list, so the two must be built together.
    device.packed = std::make_shared<const SensorCellWeights>(selected);
    auto existing = std::find_if(_cellsByDevice.begin(), _cellsByDevice.end(),
                                 [&](const auto& entry) { return entry.first == part.deviceId(); });
    if (existing != _cellsByDevice.end()) {
      existing->second = std::move(device);
    } else {
      _cellsByDevice.emplace_back(part.deviceId(), std::move(device));
    }
  }
}

// Wraps the whole geometry in a temporary area so that the normal constructor does the work; the
// channel copies what it needs and the area is then dropped.
MaskResultChannel MaskResultChannel::forDevice(const std::string& deviceId, const TesmarConfiguration& configuration,
                                               std::optional<std::string> name) {
  std::vector<TesmarAreaCell> cells;
  cells.reserve(configuration.sensorGeometry().allCells().size());
  for (const auto& cell : configuration.sensorGeometry().allCells()) cells.push_back(TesmarAreaCell{cell});
  const TesmarArea area({TesmarAreaForDevice(deviceId, configuration, DeviceGeometryOriginInMaskSpace{}, std::move(cells))},
                        "device:" + deviceId, name.value_or(deviceId));
  return MaskResultChannel(area, std::nullopt, true);
}

bool MaskResultChannel::covers(std::string_view deviceId) const {
  return std::any_of(_cellsByDevice.begin(), _cellsByDevice.end(), [&](const auto& entry) { return entry.first == deviceId; });
}

std::optional<MaskFrameValues> MaskResultChannel::calculateValues(const MaskFramesByDevice& frames,
                                                                  std::optional<std::string_view> deviceId,
                                                                  std::optional<std::int64_t> frameNumber) const {
  MaskFrameValuesAccumulator accumulator;
  std::optional<std::int64_t> expected = frameNumber;
  for (const auto& [device, cells] : _cellsByDevice) {
    // Skipped before the frame lookup, so a missing or differing frame of another device cannot
    // spoil the values of the one asked for.
    if (deviceId && device != *deviceId) continue;
    const auto found = frames.find(device);
    if (found == frames.end()) return std::nullopt;
    const auto& frame = found->second;
    // With frames 12 for the first device and 13 for the second, 12 becomes the expected number
    // and the result is empty. Returning early also discards what was already added, so no partial
    // sum gets out.
    if (!expected) {
      expected = frame.frameNumber();
    } else if (frame.frameNumber() != *expected) {
      return std::nullopt;
    }
    // Cells outside the frame are skipped, as are cells without a usable area.
    accumulator.addPressures(frame.pressures(), *cells.packed);
  }
  return accumulator.values();
}

std::vector<MaskResultChannel> maskResultChannels(const TesmarMask& mask) {
  std::vector<MaskResultChannel> channels;
  const MaskAreaNames names;
  for (const auto& area : mask.areas()) {
    // Areas without selected cells would yield a channel with no devices; they are left out, and
    // the rest keep the order of the mask.
    const bool selects = std::any_of(area.areasForDevices().begin(), area.areasForDevices().end(),
                                     [](const auto& part) { return !part.activeCells().empty(); });
    if (selects) channels.emplace_back(area, names.displayName(area));
  }
  return channels;
}

}  // namespace quantorium
