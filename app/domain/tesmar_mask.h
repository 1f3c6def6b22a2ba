#pragma once
// Masks: named areas over the cells of one or more sensor mats, each area with its part on every
// device and where that device's geometry lies in the mask's plane.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/date_time.h"
#include "domain/point3.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_configuration.h"

namespace quantorium {

// Offset of a device geometry's origin in the mask plane, in mm.
struct DeviceGeometryOriginInMaskSpace {
  Point3 position;

  nlohmann::ordered_json toJson() const;
  bool operator==(const DeviceGeometryOriginInMaskSpace&) const = default;
};

// A selected cell; compares as the cell does (scanning-order number and status).
struct TesmarAreaCell {
  TesmarSensorCell cell;

  nlohmann::ordered_json toJson() const;
  bool operator==(const TesmarAreaCell&) const = default;
};

class TesmarAreaForDevice {
 public:
  TesmarAreaForDevice(std::string deviceId, TesmarConfiguration initialConfiguration,
                      DeviceGeometryOriginInMaskSpace position, std::vector<TesmarAreaCell> activeCells);

  // The device's tesmarId.
  const std::string& deviceId() const { return _deviceId; }
  // The device's configuration when the area was made, all cells included.
  const TesmarConfiguration& initialConfiguration() const { return _initialConfiguration; }
  const DeviceGeometryOriginInMaskSpace& position() const { return _position; }
  const std::vector<TesmarAreaCell>& activeCells() const { return _activeCells; }

  // The initial configuration with exactly the area's cells ok and every other cell inactive.
  TesmarConfiguration configurationIncludingSelectionOfCells() const;
  // Bound to another configuration of the same layout: its tesmarId becomes the device id.
  TesmarAreaForDevice copyWithNewValidConfiguration(TesmarConfiguration configuration) const;

  TesmarAreaForDevice withActiveCells(std::vector<TesmarAreaCell> activeCells) const;
  TesmarAreaForDevice withDeviceId(std::string deviceId) const;
  TesmarAreaForDevice withInitialConfiguration(TesmarConfiguration configuration) const;
  TesmarAreaForDevice withPosition(DeviceGeometryOriginInMaskSpace position) const;

  nlohmann::ordered_json toJson() const;
  std::string toString() const;

  bool operator==(const TesmarAreaForDevice& o) const {
    return _deviceId == o._deviceId && _initialConfiguration == o._initialConfiguration &&
           _position == o._position && _activeCells == o._activeCells;
  }

 private:
  std::string _deviceId;
  TesmarConfiguration _initialConfiguration;
  DeviceGeometryOriginInMaskSpace _position;
  std::vector<TesmarAreaCell> _activeCells;
};

class TesmarArea {
 public:
  TesmarArea(std::vector<TesmarAreaForDevice> areasForDevices, std::string uuid,
             std::optional<std::string> name = std::nullopt, std::optional<std::uint32_t> colorAsArgb = std::nullopt);

  const std::vector<TesmarAreaForDevice>& areasForDevices() const { return _areasForDevices; }
  const std::string& uuid() const { return _uuid; }
  const std::optional<std::string>& name() const { return _name; }
  const std::optional<std::uint32_t>& colorAsArgb() const { return _colorAsArgb; }

  TesmarArea withAreasForDevices(std::vector<TesmarAreaForDevice> areasForDevices) const;
  TesmarArea withUuid(std::string uuid) const;
  // nullopt clears the name or the colour.
  TesmarArea withName(std::optional<std::string> name) const;
  TesmarArea withColorAsArgb(std::optional<std::uint32_t> colorAsArgb) const;

  nlohmann::ordered_json toJson() const;
  std::string toString() const;

  bool operator==(const TesmarArea& o) const {
    return _areasForDevices == o._areasForDevices && _uuid == o._uuid && _name == o._name &&
           _colorAsArgb == o._colorAsArgb;
  }

 private:
  std::vector<TesmarAreaForDevice> _areasForDevices;
  std::string _uuid;
  std::optional<std::string> _name;
  std::optional<std::uint32_t> _colorAsArgb;
};

// A set of areas with an identity: two masks are the same only when they are one object.
class TesmarMask {
 public:
  TesmarMask(std::string uuid, DateTime createdAt, std::vector<TesmarArea> areas);

  // Empty uuid, created at 0 ms since the epoch in local time, no areas.
  static const TesmarMask& empty();

  const std::string& uuid() const { return _uuid; }
  const DateTime& createdAt() const { return _createdAt; }
  const std::vector<TesmarArea>& areas() const { return _areas; }

  // createdAt is always kept.
  TesmarMask withAreas(std::vector<TesmarArea> areas) const;
  TesmarMask withUuid(std::string uuid) const;

  nlohmann::ordered_json toJson() const;
  std::string toString() const;

  friend bool operator==(const TesmarMask& a, const TesmarMask& b) { return &a == &b; }

 private:
  std::string _uuid;
  DateTime _createdAt;
  std::vector<TesmarArea> _areas;
};

}  // namespace quantorium
