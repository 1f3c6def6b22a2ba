/*
 * Scales cell polygons into the widget, colours them by live values, and lets the user either
 * assign scanning numbers by clicking or send drag angles for a rotation. Painting and hit testing
 * use the same path calculation, so a click meets the shape on screen. An assignment is a position
 * in the list of active matrix cells, whose entry in turn indexes the raw values. The rotation
 * itself is left to the callbacks, which receive angles only.
 */
#include "manufacturer/presentation/manufacturer_imported_geometry_grid.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <limits>

#include "manufacturer/presentation/manufacturer_colors.h"
#include "manufacturer/state/manufacturer_real_cells_controller.h"

namespace quantorium {

// Returns either nothing or exactly one path per cell in the order of allCells(). Callers rely on
// this to use a path's index as the cell's index.
std::vector<QPainterPath> geometryPaths(const TesmarSensorGeometry& geometry, QSizeF size,
                                        const std::optional<MillimetreBounds>& bounds) {
  std::vector<QPainterPath> paths;
  bool anyPoint = false;
  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -minX, maxY = -minX;
  for (const auto& cell : geometry.allCells()) {
    for (const auto& p : cell.polygonVectors()) {
      anyPoint = true;
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  }
  if (!anyPoint || !(size.width() > 0) || !(size.height() > 0)) return paths;
  // Given bounds replace the measured ones, so the scale follows that frame rather than the
  // polygons' own extent.
  if (bounds) {
    minX = bounds->left;
    maxX = bounds->right;
    minY = bounds->top;
    maxY = bounds->bottom;
  }
  const double w = std::abs(maxX - minX);
  const double h = std::abs(maxY - minY);
  // A frame without extent in either direction has no scale.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return paths;
  const double usableW = std::max(1.0, size.width() - 24);
  const double usableH = std::max(1.0, size.height() - 24);
  // The smaller ratio fits both directions without distortion. A frame of 100 by 50 in 224 by 124
  // pixels leaves 200 by 100 after the margins, so the scale is 2 and both offsets are 12.
  const double scale = std::min(usableW / w, usableH / h);
  const double offsetX = (size.width() - w * scale) / 2;
  const double offsetY = (size.height() - h * scale) / 2;
  paths.reserve(geometry.allCells().size());
  for (const auto& cell : geometry.allCells()) {
    QPainterPath path;
    bool first = true;
    for (const auto& p : cell.polygonVectors()) {
      const QPointF q((p.x - minX) * scale + offsetX, (p.y - minY) * scale + offsetY);
      if (first) path.moveTo(q);
      else path.lineTo(q);
      first = false;
    }
    path.closeSubpath();
    // A cell without points still adds its empty path, which keeps the indices aligned.
    paths.push_back(path);
  }
  return paths;
}

// Searches backwards because later paths are painted over earlier ones, so the topmost cell wins.
int hitCell(const std::vector<QPainterPath>& paths, QPointF point) {
  for (int i = static_cast<int>(paths.size()) - 1; i >= 0; --i) {
    if (paths[static_cast<std::size_t>(i)].contains(point)) return i;
  }
  return -1;
}

// Angles are in radians and grow clockwise on screen, since y points down: a point straight below
// the centre gives pi / 2. Within 8 pixels of the centre there is no angle, as tiny movements
// there would swing it widely.
std::optional<double> pointerAngle(QPointF position, QSizeF size) {
  const double dx = position.x() - size.width() / 2;
  const double dy = position.y() - size.height() / 2;
  if (std::hypot(dx, dy) <= 8) return std::nullopt;
  return std::atan2(dy, dx);
}

ManufacturerImportedGeometryGrid::ManufacturerImportedGeometryGrid(QWidget* parent) : QWidget(parent) {
  setObjectName("manufacturerImportedGeometryGrid");
  setMinimumHeight(200);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// With an unchanged identity the user's assignments survive new values or settings. A new identity
// starts over from the initial assignments, which are ignored entirely if there are fewer of them
// than cells.
void ManufacturerImportedGeometryGrid::setInputs(Inputs inputs) {
  const bool restart = !_inputs || _inputs->identity != inputs.identity;
  _inputs = std::move(inputs);
  if (restart) {
    const auto cells = _inputs->geometry.allCells().size();
    _assignments.assign(cells, std::nullopt);
    if (_inputs->initialAssignments.size() >= cells) {
      std::copy_n(_inputs->initialAssignments.begin(), cells, _assignments.begin());
    }
  }
  // Needed when the cell count changes under the same identity; added cells start unassigned.
  _assignments.resize(_inputs->geometry.allCells().size());
  setCursor(_inputs->rotating ? Qt::OpenHandCursor : Qt::ArrowCursor);
  update();
}

std::vector<QPainterPath> ManufacturerImportedGeometryGrid::paths() const {
  if (!_inputs) return {};
  return geometryPaths(_inputs->geometry, QSizeF(size()), _inputs->bounds);
}

// Follows cell to scanning index to matrix cell to value: with assignment 2 and active cells {4,
// 7, 9}, value 9 sets the colour. A gap or an index out of range at any step gives the plain base
// colour.
QColor ManufacturerImportedGeometryGrid::fillOf(std::size_t cell) const {
  const QColor surface = palette().color(QPalette::Base);
  if (!_inputs || cell >= _assignments.size() || !_assignments[cell]) return surface;
  const int s = *_assignments[cell];
  const auto& active = _inputs->electricalMatrixActiveCells;
  if (s < 0 || static_cast<std::size_t>(s) >= active.size()) return surface;
  const int e = active[static_cast<std::size_t>(s)];
  if (e < 0 || static_cast<std::size_t>(e) >= _inputs->adValues.size()) return surface;
  return blendOver(wizardPrimaryColor(), 0.45, manufacturerAdColor(_inputs->adValues[static_cast<std::size_t>(e)]));
}

void ManufacturerImportedGeometryGrid::paintEvent(QPaintEvent*) {
  if (!_inputs) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto cellPaths = paths();
  QFont labelFont = font();
  labelFont.setPixelSize(10);
  painter.setFont(labelFont);
  for (std::size_t i = 0; i < cellPaths.size(); ++i) {
    const QColor fill = fillOf(i);
    painter.fillPath(cellPaths[i], fill);
    painter.setPen(QPen(QColor::fromRgba(0xFF007A5A), 1.25));
    painter.drawPath(cellPaths[i]);
    QString label = "g" + QString::number(i + 1);
    if (i < _assignments.size() && _assignments[i]) label += "\ns" + QString::number(*_assignments[i] + 1);
    painter.setPen(labelColorFor(fill));
    painter.drawText(cellPaths[i].boundingRect(), Qt::AlignCenter, label);
  }
  // The cross marks the point around which pointerAngle() measures.
  if (_inputs->rotating) {
    const QPointF c(width() / 2.0, height() / 2.0);
    painter.setPen(QPen(wizardPrimaryColor(), 2));
    painter.drawLine(c - QPointF(9, 0), c + QPointF(9, 0));
    painter.drawLine(c - QPointF(0, 9), c + QPointF(0, 9));
  }
}

void ManufacturerImportedGeometryGrid::mousePressEvent(QMouseEvent* event) {
  if (!_inputs) return;
  if (_inputs->rotating) {
    // Requires the left button alone, so a press while another button is held starts no drag.
    if (event->buttons() != Qt::LeftButton) return;
    _dragging = true;
    setCursor(Qt::ClosedHandCursor);
    if (onPointerDown) onPointerDown(pointerAngle(event->position(), QSizeF(size())));
    return;
  }
  if (!_inputs->clickable || event->button() != Qt::LeftButton) return;
  const int cell = hitCell(paths(), event->position());
  if (cell < 0) return;
  auto& entry = _assignments[static_cast<std::size_t>(cell)];
  // A click toggles: an assigned cell is freed, a free one takes the next index. If that index is
  // negative the cell stays free, yet the callback still runs.
  if (!entry) {
    const int next = nextScanningIndex(_assignments, _inputs->scanningCellCount);
    if (next >= 0) entry = next;
  } else {
    entry.reset();
  }
  update();
  if (onAssignmentsChanged) onAssignmentsChanged(_assignments);
}

void ManufacturerImportedGeometryGrid::mouseMoveEvent(QMouseEvent* event) {
  if (!_inputs || !_inputs->rotating || !_dragging || event->buttons() != Qt::LeftButton) return;
  if (onPointerMove) onPointerMove(pointerAngle(event->position(), QSizeF(size())));
}

// Depends on _dragging rather than the mode, so a drag still ends with onPointerUp if rotating was
// switched off meanwhile.
void ManufacturerImportedGeometryGrid::mouseReleaseEvent(QMouseEvent*) {
  if (!_dragging) return;
  _dragging = false;
  if (_inputs && _inputs->rotating) setCursor(Qt::OpenHandCursor);
  if (onPointerUp) onPointerUp();
}

}  // namespace quantorium
