/*
 * Transfers a mask to the devices of a measurement by comparing cell layouts. maskForMeasurement
 * first validates the mask and collects one configuration per mask device, then assigns a mask
 * device to each measurement device with a matching layout, and finally rebuilds every area with
 * the measurement's ids, configurations and cells. The scanning-order number links a selected cell
 * to its counterpart. MaskMeasurementBinding keeps the last result so that repeated requests skip
 * this work.
 */
#include "mask_model/mask_for_measurement.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mask_model/mask_sides.h"

namespace quantorium {

namespace {

// Two points match when they differ by at most 1 % of the box on each axis (with 1e-9 percentage
// points of slack for the rounding of the normalisation).
constexpr double kPercentTolerance = 1.000000001;

struct Bounds {
  double minX;
  double minY;
  double width;
  double height;
};

struct Normalised {
  double u;
  double v;
};

// Gives nothing when an outline has fewer than three points, a coordinate is not finite or the box
// has no extent. Without cells the width stays at minus infinity, so an empty geometry is refused
// by the same test.
std::optional<Bounds> boundsOf(const TesmarSensorGeometry& geometry) {
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const auto& cell : geometry.allCells()) {
    const auto& outline = cell.polygonVectors();
    if (outline.size() < 3) return std::nullopt;
    for (const auto& point : outline) {
      if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
      minX = std::min(minX, point.x);
      maxX = std::max(maxX, point.x);
      minY = std::min(minY, point.y);
      maxY = std::max(maxY, point.y);
    }
  }
  const double width = maxX - minX;
  const double height = maxY - minY;
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  return Bounds{minX, minY, width, height};
}

// Maps the box to the range 0 to 1 on each axis. The division relies on boundsOf having refused
// boxes of zero width or height.
std::vector<Normalised> normalised(const TesmarSensorCell& cell, const Bounds& box) {
  std::vector<Normalised> points;
  points.reserve(cell.polygonVectors().size());
  for (const auto& p : cell.polygonVectors()) points.push_back({(p.x - box.minX) / box.width, (p.y - box.minY) / box.height});
  return points;
}

bool pointsMatch(const Normalised& a, const Normalised& b) {
  return std::abs(a.u - b.u) * 100 <= kPercentTolerance && std::abs(a.v - b.v) * 100 <= kPercentTolerance;
}

// Tries each corner of the second outline as the start, in both directions, until all points match
// in sequence. Outlines with different numbers of points never match, even if they describe the
// same shape.
bool samePolygon(const std::vector<Normalised>& first, const std::vector<Normalised>& second) {
  const std::size_t n = first.size();
  if (n != second.size()) return false;
  for (std::size_t start = 0; start < n; ++start) {
    for (const int direction : {1, -1}) {
      bool all = true;
      for (std::size_t k = 0; k < n && all; ++k) {
        const auto offset = static_cast<std::ptrdiff_t>(start) + direction * static_cast<std::ptrdiff_t>(k);
        // The remainder of a negative number is negative in C++, so n is added before the second
        // modulo. With n = 4, start 1 and direction -1, the offsets 1, 0, -1, -2 become the
        // indices 1, 0, 3, 2.
        const auto index = static_cast<std::size_t>(((offset % static_cast<std::ptrdiff_t>(n)) + static_cast<std::ptrdiff_t>(n)) %
                                                    static_cast<std::ptrdiff_t>(n));
        all = pointsMatch(first[k], second[index]);
      }
      if (all) return true;
    }
  }
  return false;
}

bool uniqueScanningOrderNumbers(const TesmarSensorGeometry& geometry) {
  std::unordered_set<int> seen;
  for (const auto& cell : geometry.allCells()) {
    if (!seen.insert(cell.scanningOrderNumber()).second) return false;
  }
  return true;
}

// Within one binding the same pair of cell lists is compared once.
class CompatibilityMemo {
 public:
  bool compatible(const TesmarSensorGeometry& first, const TesmarSensorGeometry& second) {
    // The key holds the addresses of both cell lists in argument order, so a swapped pair counts
    // as a new one.
    const auto key = std::make_pair(static_cast<const void*>(&first.allCells()), static_cast<const void*>(&second.allCells()));
    for (const auto& [k, value] : _results) {
      if (k == key) return value;
    }
    const bool value = areMaskGeometriesCompatible(first, second);
    _results.emplace_back(key, value);
    return value;
  }

 private:
  std::vector<std::pair<std::pair<const void*, const void*>, bool>> _results;
};

// Guards the rebuilding step below, where at() would throw for a number that the geometry does not
// have.
bool selectsOnlyOwnCells(const TesmarAreaForDevice& part) {
  std::unordered_set<int> numbers;
  for (const auto& cell : part.initialConfiguration().sensorGeometry().allCells()) numbers.insert(cell.scanningOrderNumber());
  for (const auto& selected : part.activeCells()) {
    if (!numbers.contains(selected.cell.scanningOrderNumber())) return false;
  }
  return true;
}

}  // namespace

bool areMaskGeometriesCompatible(const TesmarSensorGeometry& first, const TesmarSensorGeometry& second) {
  const auto& a = first.allCells();
  const auto& b = second.allCells();
  if (a.size() != b.size() || a.empty()) return false;
  const auto boxA = boundsOf(first);
  const auto boxB = boundsOf(second);
  if (!boxA || !boxB) return false;
  // With equal cell counts and unique numbers on both sides, finding every number of the first in
  // the second proves a one-to-one match. A repeated number would be dropped silently by the map
  // below.
  if (!uniqueScanningOrderNumbers(second) || !uniqueScanningOrderNumbers(first)) return false;
  std::unordered_map<int, const TesmarSensorCell*> byNumber;
  byNumber.reserve(b.size());
  for (const auto& cell : b) byNumber.emplace(cell.scanningOrderNumber(), &cell);
  for (const auto& cell : a) {
    const auto found = byNumber.find(cell.scanningOrderNumber());
    if (found == byNumber.end()) return false;
    if (!samePolygon(normalised(cell, *boxA), normalised(*found->second, *boxB))) return false;
  }
  return true;
}

std::shared_ptr<const TesmarMask> maskForMeasurement(const std::shared_ptr<const TesmarMask>& mask,
                                                     const MeasurementConfigurations& configurations) {
  if (!mask) return nullptr;
  if (mask->areas().empty()) return mask;
  CompatibilityMemo memo;

  // The configuration each mask device was last drawn with, in order of first appearance.
  InsertionOrderedMap<std::string, TesmarConfiguration> recorded;
  for (const auto& area : mask->areas()) {
    std::set<std::string> devicesOfArea;
    for (const auto& part : area.areasForDevices()) {
      // A device may appear only once per area, because the lookup by device id below would find
      // just the first of two parts.
      if (!devicesOfArea.insert(part.deviceId()).second) return nullptr;
      auto entry = std::find_if(recorded.begin(), recorded.end(), [&](const auto& e) { return e.first == part.deviceId(); });
      const auto& geometry = part.initialConfiguration().sensorGeometry();
      // Each new part is compared with the configuration recorded for its device so far, which it
      // then replaces. A mask whose areas disagree about a device's layout is refused as a whole.
      if (entry != recorded.end() && !memo.compatible(entry->second.sensorGeometry(), geometry)) return nullptr;
      if (!selectsOnlyOwnCells(part)) return nullptr;
      if (entry != recorded.end()) {
        entry->second = part.initialConfiguration();
      } else {
        recorded.emplace_back(part.deviceId(), part.initialConfiguration());
      }
    }
  }

  // Measurement device index -> mask device id.
  std::vector<std::pair<std::size_t, std::string>> assignments;
  for (std::size_t m = 0; m < configurations.size(); ++m) {
    const auto& measured = configurations[m].second;
    // These pointers lead into `recorded`, which must not be changed from here on.
    std::vector<const std::pair<std::string, TesmarConfiguration>*> candidates;
    for (const auto& entry : recorded) {
      if (memo.compatible(entry.second.sensorGeometry(), measured.sensorGeometry())) candidates.push_back(&entry);
    }
    // A measurement device that fits no mask device is left out, and the others can still be
    // bound.
    if (candidates.empty()) continue;
    const std::string side = sensorSideOf(measured);
    // The first candidate is the default; one with the same side takes precedence. If left and
    // right mats share a layout, a measured right one thus takes the right mask device even if the
    // left was drawn first. Chosen candidates are not used up, so several measurement devices may
    // share one mask device.
    const auto* chosen = candidates.front();
    if (!side.empty()) {
      for (const auto* candidate : candidates) {
        if (sensorSideOf(candidate->second) == side) {
          chosen = candidate;
          break;
        }
      }
    }
    assignments.emplace_back(m, chosen->first);
  }
  if (assignments.empty()) return nullptr;

  // Indexed by measurement device; entries without an assignment stay empty and are never read.
  // The pointers refer to cells owned by `configurations`, which the caller keeps alive during the
  // call.
  std::vector<std::unordered_map<int, const TesmarSensorCell*>> cellsOfMeasurement(configurations.size());
  for (const auto& [m, ignored] : assignments) {
    auto& cells = cellsOfMeasurement[m];
    if (!cells.empty()) continue;
    for (const auto& cell : configurations[m].second.sensorGeometry().allCells()) cells.emplace(cell.scanningOrderNumber(), &cell);
  }

  std::vector<TesmarArea> areas;
  areas.reserve(mask->areas().size());
  for (const auto& area : mask->areas()) {
    std::vector<TesmarAreaForDevice> parts;
    // The new parts follow the measurement's device order, not that of the mask.
    for (const auto& [m, maskDevice] : assignments) {
      const auto part = std::find_if(area.areasForDevices().begin(), area.areasForDevices().end(),
                                     [&](const auto& p) { return p.deviceId() == maskDevice; });
      // The area does not cover this mask device. An area may end up without parts, but it is
      // still kept, so the areas keep their number and order.
      if (part == area.areasForDevices().end()) continue;
      std::vector<TesmarAreaCell> cells;
      cells.reserve(part->activeCells().size());
      // Compatible geometries have the same numbers, and validation checked every selected cell.
      for (const auto& selected : part->activeCells()) {
        // Stores the measurement's own cell, so position and size come from the measured device
        // and not from the one the mask was drawn on.
        cells.push_back(TesmarAreaCell{*cellsOfMeasurement[m].at(selected.cell.scanningOrderNumber())});
      }
      parts.push_back(part->withDeviceId(configurations[m].first)
                          .withInitialConfiguration(configurations[m].second)
                          .withActiveCells(std::move(cells)));
    }
    areas.push_back(area.withAreasForDevices(std::move(parts)));
  }
  return std::make_shared<const TesmarMask>(mask->withAreas(std::move(areas)));
}

std::shared_ptr<const TesmarMask> MaskMeasurementBinding::bind(const std::shared_ptr<const TesmarMask>& mask,
                                                               const MeasurementConfigurations& configurations) {
  // The mask is compared by pointer and the configurations by value. A null result is remembered
  // as well, so an incompatible pair is not checked again on every call.
  if (_valid && mask == _mask && configurations == _configurations) return _bound;
  // Computed before the remembered inputs are replaced, so an exception in it leaves the previous
  // inputs and result together.
  _bound = maskForMeasurement(mask, configurations);
  _mask = mask;
  _configurations = configurations;
  _valid = true;
  return _bound;
}

}  // namespace quantorium
