#pragma once
// One sensor's input to the 3D pressure scene, and how the scene draws: as columns or as one
// connected surface.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_config.h"
#include "domain/color_palette.h"
#include "domain/enum_names.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"

namespace quantorium {

// Pressure3DMode is the display setting of core/app_config.h: one type for the setting and the scene.
template <>
struct EnumNames<Pressure3DMode> {
  static constexpr std::string_view typeName = "Pressure3DMode";
  static constexpr std::array<std::string_view, 2> names = {"columns", "surface"};
};

// Immutable; every field is set by its creator.
struct PressureSceneSource {
  // Cell outlines in mm; only active cells take part.
  TesmarSensorGeometry geometry;
  // Per-cell pressures (kPa) by scanning order number.
  AdjustedTesmarFrame frame;
  // Sets the reference pressure and the fitted view; the chart view passes the maximum-pressure
  // picture.
  std::optional<AdjustedTesmarFrame> referenceFrame;
  // For cells whose group has no palette of its own.
  TesmarColorPalette palette;
  CellGroupPalettes groupPalettes;
  double offsetX = 0;  // mm, places sensors side by side
  double offsetY = 0;  // mm; the scene shifts by (offsetX, 0) whatever it says
  double pressureCutOffkPa = 0;

  // Decides whether a scene is rebuilt: pressure arrays compare by identity, so a new array is a
  // change even with equal values, and the same array is none. Frames compare as frames too (time,
  // number, raw values).
  friend bool operator==(const PressureSceneSource& a, const PressureSceneSource& b);
};

// The same pressure array (or both without one).
bool samePressures(const AdjustedTesmarFrame& a, const AdjustedTesmarFrame& b);

}  // namespace quantorium
