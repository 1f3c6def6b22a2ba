#pragma once
// One mask area (or a whole device) as a source of values: its cells per device with their areas,
// prepared once, so a frame costs one direct index per cell and no geometry lookup.
//
//   for (const auto& channel : maskResultChannels(*mask))
//     if (auto values = channel.calculateValues(framesAtN, std::nullopt, n)) ...

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_mask.h"
#include "mask_results/mask_frame_values.h"

namespace quantorium {

// The frames of several devices at one frame number, by device id.
using MaskFramesByDevice = std::map<std::string, AdjustedTesmarFrame, std::less<>>;

struct MaskChannelCell {
  int scanningOrderNumber;
  double areaSqMm;
  bool operator==(const MaskChannelCell&) const = default;
};

struct MaskChannelDeviceCells {
  std::vector<MaskChannelCell> cells;
  // The same cells packed for the per-frame path (with their centres, which the values ignore).
  std::shared_ptr<const SensorCellWeights> packed;

  bool operator==(const MaskChannelDeviceCells& o) const { return cells == o.cells; }
};

class MaskResultChannel {
 public:
  // The area's uuid and colour; its name (or uuid) unless a display name is given. A device enters
  // only with selected cells; a cell listed twice keeps its first place and its last area, a device
  // with two parts its first place and its last part's cells.
  explicit MaskResultChannel(const TesmarArea& area, std::optional<std::string> displayName = std::nullopt,
                             bool isDeviceTotal = false);

  // Every cell of the device's geometry, whatever its status: id "device:<id>", no colour.
  static MaskResultChannel forDevice(const std::string& deviceId, const TesmarConfiguration& configuration,
                                     std::optional<std::string> name = std::nullopt);

  const std::string& id() const { return _id; }
  const std::string& displayName() const { return _displayName; }
  const std::optional<std::uint32_t>& colorAsArgb() const { return _colorAsArgb; }
  bool isDeviceTotal() const { return _isDeviceTotal; }
  const InsertionOrderedMap<std::string, MaskChannelDeviceCells>& cellsByDevice() const { return _cellsByDevice; }
  bool covers(std::string_view deviceId) const;

  // Values only when every covered device has its frame, all at one frame number (the given one,
  // else the first device's). With deviceId only that device's cells count; a device the channel
  // does not cover gives all zeros. Allocates nothing.
  std::optional<MaskFrameValues> calculateValues(const MaskFramesByDevice& frames,
                                                 std::optional<std::string_view> deviceId = std::nullopt,
                                                 std::optional<std::int64_t> frameNumber = std::nullopt) const;

  bool operator==(const MaskResultChannel&) const = default;

 private:
  std::string _id;
  std::string _displayName;
  std::optional<std::uint32_t> _colorAsArgb;
  bool _isDeviceTotal;
  InsertionOrderedMap<std::string, MaskChannelDeviceCells> _cellsByDevice;
};

// One channel per area that selects a cell, named by the plain area names.
std::vector<MaskResultChannel> maskResultChannels(const TesmarMask& mask);

}  // namespace quantorium
