#pragma once
// Pressure frames and scene sources for the 3D scene's tests and benchmarks: a standing person's
// footprints over a grid mat, a pressure palette, and sources built from them.
//
// The tree holds no recorded measurement, so the frame is made up: heel, forefoot and toe pads of
// each foot as smooth bumps (up to about 300 kPa) inside a foot-shaped outline, 0 elsewhere. It
// reads each cell's centre, so it fits any geometry.

#include <cmath>
#include <memory>
#include <vector>

#include "domain/color_palette.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_frame.h"
#include "geometry_fixtures.h"
#include "pressure_views/pressure_scene_source.h"

namespace quantorium::testing {

// An axis-aligned square outline, counter-clockwise from its lowest corner.
inline std::vector<Point3> squareOutline(double x, double y, double side) {
  return {{x, y, 0}, {x + side, y, 0}, {x + side, y + side, 0}, {x, y + side, 0}};
}

enum class Feet { both, left, right };

// kPa per scanning order number (cells without a number in range are ignored).
inline std::vector<double> footprintPressures(const TesmarSensorGeometry& geometry, Feet feet = Feet::both,
                                              double shift = 0) {
  const Point3 lo = geometry.minPointMm();
  const Point3 hi = geometry.maxPointMm();
  std::size_t count = 0;
  for (const auto& cell : geometry.allCells()) {
    count = std::max(count, static_cast<std::size_t>(std::max(cell.scanningOrderNumber(), 0)) + 1);
  }
  std::vector<double> pressures(count, 0);
  const auto bump = [](double u, double v, double cu, double cv, double su, double sv) {
    return std::exp(-((u - cu) * (u - cu) / (2 * su * su) + (v - cv) * (v - cv) / (2 * sv * sv)));
  };
  for (const auto& cell : geometry.allCells()) {
    const double u = (cell.center().x - lo.x) / std::max(hi.x - lo.x, 1e-9);
    const double v = (cell.center().y - lo.y) / std::max(hi.y - lo.y, 1e-9) + shift;
    double p = 0;
    for (int side = 0; side < 2; ++side) {
      if ((feet == Feet::left && side == 1) || (feet == Feet::right && side == 0)) continue;
      const double centre = feet == Feet::both ? (side == 0 ? 0.32 : 0.68) : 0.5;
      const double width = feet == Feet::both ? 0.11 : 0.22;
      const double mirror = side == 0 ? 1 : -1;
      const double du = (u - centre) * mirror / width;  // + towards the arch
      const double dv = (v - 0.5) / 0.4;
      if (du * du + dv * dv > 1) continue;
      const double w = width;
      p += 290 * bump(du * w, v, 0, 0.2, 0.45 * w, 0.07);            // heel
      p += 230 * bump(du * w, v, 0.2 * w, 0.68, 0.5 * w, 0.06);      // ball of the big toe
      p += 180 * bump(du * w, v, -0.35 * w, 0.66, 0.45 * w, 0.06);   // outer forefoot
      p += 120 * bump(du * w, v, 0.3 * w, 0.84, 0.25 * w, 0.035);    // big toe
      p += 60 * bump(du * w, v, -0.3 * w, 0.82, 0.45 * w, 0.03);     // small toes
      p += 55 * bump(du * w, v, -0.55 * w, 0.45, 0.3 * w, 0.12);     // outer midfoot
      p += 8;
    }
    const int k = cell.scanningOrderNumber();
    if (k >= 0 && static_cast<std::size_t>(k) < pressures.size()) pressures[static_cast<std::size_t>(k)] = p >= 5 ? p : 0;
  }
  return pressures;
}

// Blue to red over 5 .. 300 kPa.
inline TesmarColorPalette pressureTestPalette() {
  return TesmarColorPalette({{5, 0xFF1E3A8A},
                             {20, 0xFF2563EB},
                             {45, 0xFF06B6D4},
                             {75, 0xFF10B981},
                             {110, 0xFF84CC16},
                             {150, 0xFFFACC15},
                             {200, 0xFFF97316},
                             {250, 0xFFEF4444},
                             {300, 0xFFB91C1C}});
}

inline AdjustedTesmarFrame pressureFrame(std::vector<double> pressures, std::int64_t number = 0) {
  const auto size = pressures.size();
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(size, 0), number),
                             std::make_shared<const AdjustedTesmarFrame::Pressures>(std::move(pressures)));
}

inline PressureSceneSource sceneSource(TesmarSensorGeometry geometry, AdjustedTesmarFrame frame, double offsetX = 0,
                                       std::optional<AdjustedTesmarFrame> reference = std::nullopt) {
  return PressureSceneSource{std::move(geometry), std::move(frame), std::move(reference), pressureTestPalette(), {},
                             offsetX, 0, 0};
}

// The 64 x 64 mat with both feet standing on it.
inline PressureSceneSource standingOnMat() {
  auto geometry = builtGridGeometry();
  auto frame = pressureFrame(footprintPressures(geometry));
  return sceneSource(std::move(geometry), std::move(frame));
}

// Two 32 x 32 devices side by side, a foot on each.
inline std::vector<PressureSceneSource> twoDevices() {
  auto left = builtGridGeometry(32, 32);
  auto right = builtGridGeometry(32, 32);
  auto leftFrame = pressureFrame(footprintPressures(left, Feet::left));
  auto rightFrame = pressureFrame(footprintPressures(right, Feet::right));
  const double width = left.maxPointMm().x - left.minPointMm().x;
  return {sceneSource(std::move(left), std::move(leftFrame)),
          sceneSource(std::move(right), std::move(rightFrame), width + 40)};
}

}  // namespace quantorium::testing
