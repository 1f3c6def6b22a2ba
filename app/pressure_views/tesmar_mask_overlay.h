#pragma once
// Cell outlines of a 2D pressure map: per cell one band per analysis area that holds it (the first
// area at the outline, later ones further in), or one band of the base colour for a cell in no area.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QPainter;
class QPainterPath;
class QRectF;

namespace quantorium {

class TesmarArea;
class TesmarSensorCell;

struct TesmarMaskOverlayStyle {
  std::uint32_t baseColor = 0xFF000000;
  bool coloured = true;
  std::string deviceId;
  double defaultWidth = 1;  // a cell in no area; 0 draws no border for it
  double bandWidth = 3;     // one area's band
  std::optional<std::string> selectedAreaUuid;  // drawn twice as deep
};

// The cell's outline in canvas coordinates, and its rectangle when the outline is an axis-aligned
// rectangle (then drawn without clipping).
struct TesmarCellOutline {
  const QPainterPath* path = nullptr;
  const QRectF* rect = nullptr;
};

// Bands of depth widths[i] (defaultWidth each when none) in colours[i], nested inward from the
// outline; nothing when defaultWidth is 0 or there are no colours.
void drawTesmarCellBorder(const std::vector<double>* widths, QPainter& painter, std::span<const std::uint32_t> colours,
                          TesmarCellOutline outline, double defaultWidth);

void drawTesmarMaskOverlay(std::span<const TesmarArea> areas, QPainter& painter,
                           std::span<const TesmarSensorCell* const> cells, const TesmarMaskOverlayStyle& style,
                           const std::function<TesmarCellOutline(const TesmarSensorCell&)>& outlineOf);

}  // namespace quantorium
