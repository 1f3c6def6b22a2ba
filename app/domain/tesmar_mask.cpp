/*
 * Derives changed copies of masks and their parts, writes them as JSON and text, and turns an
 * area's cell selection into a device configuration. The values nest: a mask holds areas, an area
 * holds one part per device, and a part holds its selected cells; toJson descends the same way
 * through listJson. The with... methods copy the whole object, replace one field and leave the
 * source untouched. JSON members keep the order in which they are assigned, so reordering the
 * assignments changes the written output.
 */
#include "domain/tesmar_mask.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "foundation/text_form.h"

namespace quantorium {

namespace {
// Starts from an explicit array because a default-constructed JSON value is null: an empty list
// must come out as [], not null.
template <class T>
nlohmann::ordered_json listJson(const std::vector<T>& items) {
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& item : items) json.push_back(item.toJson());
  return json;
}
}  // namespace

nlohmann::ordered_json DeviceGeometryOriginInMaskSpace::toJson() const {
  nlohmann::ordered_json json;
  json["position"] = nlohmann::ordered_json(position.toJson());
  return json;
}

nlohmann::ordered_json TesmarAreaCell::toJson() const {
  nlohmann::ordered_json json;
  json["cell"] = cell.toJson();
  return json;
}

// ---------------------------------------------------------------------------------------------

TesmarAreaForDevice::TesmarAreaForDevice(std::string deviceId, TesmarConfiguration initialConfiguration,
                                         DeviceGeometryOriginInMaskSpace position,
                                         std::vector<TesmarAreaCell> activeCells)
    : _deviceId(std::move(deviceId)),
      _initialConfiguration(std::move(initialConfiguration)),
      _position(position),
      _activeCells(std::move(activeCells)) {}

// Cells are matched by scanning-order number alone; the status stored in a selected cell or in the
// initial geometry has no influence. With cells 0, 1, 2 in the geometry and 2, 2, 9 selected,
// cells 0 and 1 become inactive and 2 becomes ok: the repeat collapses in the set and 9 matches
// nothing. An empty selection makes every cell inactive.
TesmarConfiguration TesmarAreaForDevice::configurationIncludingSelectionOfCells() const {
  std::unordered_set<int> selected;
  for (const auto& areaCell : _activeCells) selected.insert(areaCell.cell.scanningOrderNumber());
  const auto& geometry = _initialConfiguration.sensorGeometry();
  std::vector<TesmarSensorCell> cells;
  cells.reserve(geometry.allCells().size());
  // Walks the geometry rather than the selection, so the number and order of the cells stay as
  // they were.
  for (const auto& cell : geometry.allCells()) {
    cells.push_back(cell.withStatus(selected.contains(cell.scanningOrderNumber()) ? TesmarSensorCellStatus::ok
                                                                                  : TesmarSensorCellStatus::inactive));
  }
  return _initialConfiguration.withSensorGeometry(geometry.withAllCells(std::move(cells)));
}

// Position and selected cells carry over unchanged, so configurationIncludingSelectionOfCells on
// the copy looks up the old scanning-order numbers in the new geometry.
TesmarAreaForDevice TesmarAreaForDevice::copyWithNewValidConfiguration(TesmarConfiguration configuration) const {
  auto copy = *this;
  // The id has to be read before the next line moves the configuration away.
  copy._deviceId = configuration.hardwareIdentifiers().tesmarId();
  copy._initialConfiguration = std::move(configuration);
  return copy;
}

TesmarAreaForDevice TesmarAreaForDevice::withActiveCells(std::vector<TesmarAreaCell> activeCells) const {
  auto copy = *this;
  copy._activeCells = std::move(activeCells);
  return copy;
}
// Replaces the id only; the tesmarId inside the stored configuration stays, whereas
// copyWithNewValidConfiguration changes both together.
TesmarAreaForDevice TesmarAreaForDevice::withDeviceId(std::string deviceId) const {
  auto copy = *this;
  copy._deviceId = std::move(deviceId);
  return copy;
}
TesmarAreaForDevice TesmarAreaForDevice::withInitialConfiguration(TesmarConfiguration configuration) const {
  auto copy = *this;
  copy._initialConfiguration = std::move(configuration);
  return copy;
}
TesmarAreaForDevice TesmarAreaForDevice::withPosition(DeviceGeometryOriginInMaskSpace position) const {
  auto copy = *this;
  copy._position = position;
  return copy;
}

// Writes the configuration as it was when the area was made; the selection is found only under
// activeCells.
nlohmann::ordered_json TesmarAreaForDevice::toJson() const {
  nlohmann::ordered_json json;
  json["deviceId"] = _deviceId;
  json["initialConfiguration"] = _initialConfiguration.toJson();
  json["position"] = _position.toJson();
  json["activeCells"] = listJson(_activeCells);
  return json;
}

std::string TesmarAreaForDevice::toString() const {
  return "TesmarAreaForDevice(deviceId: " + _deviceId + ", initialConfiguration: " + textOf(_initialConfiguration) +
         ", activeCells amount: " + std::to_string(_activeCells.size()) + ", position: " + textOf(_position) + ")";
}

// ---------------------------------------------------------------------------------------------

TesmarArea::TesmarArea(std::vector<TesmarAreaForDevice> areasForDevices, std::string uuid,
                       std::optional<std::string> name, std::optional<std::uint32_t> colorAsArgb)
    : _areasForDevices(std::move(areasForDevices)),
      _uuid(std::move(uuid)),
      _name(std::move(name)),
      _colorAsArgb(colorAsArgb) {}

TesmarArea TesmarArea::withAreasForDevices(std::vector<TesmarAreaForDevice> areasForDevices) const {
  auto copy = *this;
  copy._areasForDevices = std::move(areasForDevices);
  return copy;
}
TesmarArea TesmarArea::withUuid(std::string uuid) const {
  auto copy = *this;
  copy._uuid = std::move(uuid);
  return copy;
}
TesmarArea TesmarArea::withName(std::optional<std::string> name) const {
  auto copy = *this;
  copy._name = std::move(name);
  return copy;
}
TesmarArea TesmarArea::withColorAsArgb(std::optional<std::uint32_t> colorAsArgb) const {
  auto copy = *this;
  copy._colorAsArgb = colorAsArgb;
  return copy;
}

// The name and colour keys are present even without a value, as null; an empty name is written as
// "", so the two cases stay distinct.
nlohmann::ordered_json TesmarArea::toJson() const {
  nlohmann::ordered_json json;
  json["areasForDevices"] = listJson(_areasForDevices);
  json["uuid"] = _uuid;
  json["name"] = _name ? nlohmann::ordered_json(*_name) : nlohmann::ordered_json(nullptr);
  json["colorAsArgb"] = _colorAsArgb ? nlohmann::ordered_json(*_colorAsArgb) : nlohmann::ordered_json(nullptr);
  return json;
}

std::string TesmarArea::toString() const {
  return "TesmarArea(areasForDevices: " + listTextOf(_areasForDevices) + ", uuid: " + _uuid +
         ", name: " + textOf(_name) + ")";
}

// ---------------------------------------------------------------------------------------------

TesmarMask::TesmarMask(std::string uuid, DateTime createdAt, std::vector<TesmarArea> areas)
    : _uuid(std::move(uuid)), _createdAt(createdAt), _areas(std::move(areas)) {}

// One object for the whole program, built on the first call. As masks compare by identity, another
// mask built from the same values is not equal to this one.
const TesmarMask& TesmarMask::empty() {
  static const TesmarMask mask("", DateTime::local(0), {});
  return mask;
}

// The result is a new object and therefore unequal to its source, even when the areas are the
// same.
TesmarMask TesmarMask::withAreas(std::vector<TesmarArea> areas) const {
  auto copy = *this;
  copy._areas = std::move(areas);
  return copy;
}
TesmarMask TesmarMask::withUuid(std::string uuid) const {
  auto copy = *this;
  copy._uuid = std::move(uuid);
  return copy;
}

nlohmann::ordered_json TesmarMask::toJson() const {
  nlohmann::ordered_json json;
  json["uuid"] = _uuid;
  json["createdAt"] = _createdAt.toIso8601String();
  json["areas"] = listJson(_areas);
  return json;
}

std::string TesmarMask::toString() const {
  return "TesmarMask(uuid: " + _uuid + ", createdAt: " + _createdAt.toString() + ", areas: " + listTextOf(_areas) + ")";
}

}  // namespace quantorium
