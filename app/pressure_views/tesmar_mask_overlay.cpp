/*
 * Paints cell borders in two passes. The first walks the areas in order and collects, per cell
 * index, one width and one colour for each area that holds the cell on the styled device. The
 * second walks the cells and hands those lists to the border routine, or a single base-colour band
 * for a cell in no area. The border routine adds the widths up to depths and paints the deepest
 * band first, so each shallower one covers the outer part of those below it.
 */
#include "pressure_views/tesmar_mask_overlay.h"

#include <algorithm>
#include <unordered_map>

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "domain/tesmar_mask.h"

namespace quantorium {
namespace {

// The inner frame of depth d of the rectangle, as four rectangles (the whole rectangle when d
// reaches its middle).
void fillInnerFrame(QPainter& painter, const QRectF& r, double d, const QColor& color) {
  // Past this depth the side strips would get no height or width of their own: a 10 by 6 rectangle
  // with d = 3 is filled whole.
  if (d * 2 >= std::min(r.width(), r.height())) {
    painter.fillRect(r, color);
    return;
  }
  painter.fillRect(QRectF(r.left(), r.top(), r.width(), d), color);
  painter.fillRect(QRectF(r.left(), r.bottom() - d, r.width(), d), color);
  // The side strips start below the top one and end above the bottom one, so the corners are not
  // filled twice.
  painter.fillRect(QRectF(r.left(), r.top() + d, d, r.height() - 2 * d), color);
  painter.fillRect(QRectF(r.right() - d, r.top() + d, d, r.height() - 2 * d), color);
}

}  // namespace

void drawTesmarCellBorder(const std::vector<double>* widths, QPainter& painter, std::span<const std::uint32_t> colours,
                          TesmarCellOutline outline, double defaultWidth) {
  // A zero defaultWidth stops the drawing even when widths are given, so a bandWidth of 0 also
  // hides the bands of cells in areas.
  if (defaultWidth == 0 || colours.empty()) return;
  const std::size_t n = colours.size();
  // Depth of band i measured from the outline: the sum of the widths 0 .. i.
  double sums[16];
  std::vector<double> more;
  // Up to 16 bands need no allocation; beyond that sum points into the vector, which must not be
  // resized afterwards.
  double* sum = n <= 16 ? sums : (more.resize(n), more.data());
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Widths 3, 6, 3 give the depths 3, 9, 12; a band without a width of its own takes
    // defaultWidth.
    total += widths && i < widths->size() ? (*widths)[i] : defaultWidth;
    sum[i] = total;
  }
  if (outline.rect) {
    for (std::size_t i = n; i-- > 0;) {
      if (sum[i] > 0) fillInnerFrame(painter, *outline.rect, sum[i], QColor::fromRgba(colours[i]));
    }
    return;
  }
  if (!outline.path) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Intersecting keeps a clip the caller has already set; save and restore take this one off
  // again.
  painter.setClipPath(*outline.path, Qt::IntersectClip);
  painter.setBrush(Qt::NoBrush);
  // A stroke is centred on the outline and the clip keeps its inner half: width 2 d gives depth d.
  for (std::size_t i = n; i-- > 0;) {
    if (sum[i] <= 0) continue;
    QPen pen(QColor::fromRgba(colours[i]), 2 * sum[i]);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.strokePath(*outline.path, pen);
  }
  painter.restore();
}

void drawTesmarMaskOverlay(std::span<const TesmarArea> areas, QPainter& painter,
                           std::span<const TesmarSensorCell* const> cells, const TesmarMaskOverlayStyle& style,
                           const std::function<TesmarCellOutline(const TesmarSensorCell&)>& outlineOf) {
  std::unordered_map<int, std::vector<double>> widths;
  std::unordered_map<int, std::vector<std::uint32_t>> colours;
  // An area gives a cell one band at most, even when several of its parts for the device list the
  // cell.
  std::vector<int> taken;
  for (const TesmarArea& area : areas) {
    taken.clear();
    for (const TesmarAreaForDevice& part : area.areasForDevices()) {
      if (part.deviceId() != style.deviceId) continue;
      for (const TesmarAreaCell& cell : part.activeCells()) {
        const int index = cell.cell.scanningOrderNumber();
        if (std::find(taken.begin(), taken.end(), index) == taken.end()) taken.push_back(index);
      }
    }
    const bool selected = style.selectedAreaUuid && *style.selectedAreaUuid == area.uuid();
    const std::uint32_t colour =
        style.coloured && area.colorAsArgb() ? *area.colorAsArgb() : style.baseColor;
    for (int index : taken) {
      // Both maps grow together, so entry i of a cell's widths and of its colours belong to the
      // same area.
      widths[index].push_back(selected ? 2 * style.bandWidth : style.bandWidth);
      colours[index].push_back(colour);
    }
  }
  const std::uint32_t base[] = {style.baseColor};
  for (const TesmarSensorCell* each : cells) {
    const TesmarSensorCell& cell = *each;
    const auto w = widths.find(cell.scanningOrderNumber());
    if (w == widths.end()) {
      drawTesmarCellBorder(nullptr, painter, base, outlineOf(cell), style.defaultWidth);
    } else {
      drawTesmarCellBorder(&w->second, painter, colours[cell.scanningOrderNumber()], outlineOf(cell),
                           style.bandWidth);
    }
  }
}

}  // namespace quantorium
