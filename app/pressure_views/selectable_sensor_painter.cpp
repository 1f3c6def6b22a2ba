/*
 * Fills the cells that have a slot in the shared caches, then lays area borders and labels over
 * them, and in the mask variant a dark shade last. paint sets the millimetre to pixel transform
 * first and then builds the cell paths unless the status says they fit this size; fills, borders
 * and shade all read those paths. The caches belong to the caller, so paths and label layouts can
 * serve more than one painter.
 */
#include "pressure_views/selectable_sensor_painter.h"

#include <QPainter>

#include "pressure_views/tesmar_mask_overlay.h"

namespace quantorium {
namespace {

// Number and time are compared before the raw values are walked; two missing frames are the same.
bool sameFrame(const std::optional<AdjustedTesmarFrame>& a, const std::optional<AdjustedTesmarFrame>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->frameNumber() == b->frameNumber() && a->dateTime() == b->dateTime() &&
         std::ranges::equal(a->rawData(), b->rawData());
}

}  // namespace

// The helper and the colours read the stored _inputs, since the parameter has been moved from.
// _inputs therefore has to stay declared before them.
SelectableSensorPainter::SelectableSensorPainter(SelectableSensorPainterInputs inputs, SensorPainterCaches* caches,
                                                 SensorPainterCacheStatus status, std::function<void(QSize)> onPathsBuilt)
    : _inputs(std::move(inputs)),
      _caches(caches),
      _status(status),
      _onPathsBuilt(std::move(onPathsBuilt)),
      _helper(_inputs.geometryWithSelectedCells),
      _colors(_inputs.palette, _inputs.smoothedColor, _inputs.pressureCutOffkPa) {}

std::uint32_t SelectableSensorPainter::resolveColor(const TesmarSensorCell& cell) const {
  const int index = cell.scanningOrderNumber();
  if (_inputs.frame && index >= 0 && static_cast<std::size_t>(index) < _inputs.frame->pressures().size()) {
    return _colors.resolve(_inputs.frame->pressures()[static_cast<std::size_t>(index)]);
  }
  // Reached without a frame, or for a cell whose index lies outside the frame's pressures.
  return cell.status() == TesmarSensorCellStatus::ok ? _inputs.style.activeCellColor : _inputs.style.inactiveCellColor;
}

void SelectableSensorPainter::paint(QPainter& painter, QSize size) {
  painter.save();
  // Antialiased edges of neighbouring cells would let the background through as thin seams.
  painter.setRenderHint(QPainter::Antialiasing, false);
  _helper.computeTransformFromMMtoPixel(size);
  // The list holds pointers into this painter's own geometry, so it is refilled at every paint and
  // must not be read after the painter is gone.
  auto& drawn = _caches->drawn;
  drawn.clear();
  for (const auto& cell : _inputs.geometryWithSelectedCells.allCells())
    if (_caches->holds(cell.scanningOrderNumber())) drawn.push_back(&cell);
  if (_helper.ensurePathsBuilt(size, drawn, *_caches, _status)) {
    // _status is this painter's copy: it spares the next paint at the same size, while the
    // callback carries the size outside.
    _status.isPathsCalculated = true;
    _status.pathsSize = size;
    if (_onPathsBuilt) _onPathsBuilt(size);
  }
  for (const TesmarSensorCell* cell : drawn) {
    const auto slot = static_cast<std::size_t>(cell->scanningOrderNumber());
    const QColor fill = QColor::fromRgba(resolveColor(*cell));
    if (_caches->rectangular[slot]) painter.fillRect(_caches->rects[slot], fill);
    else painter.fillPath(_caches->paths[slot], fill);
  }
  TesmarMaskOverlayStyle style;
  style.baseColor = _inputs.borderColor;
  style.coloured = _inputs.shouldDrawColoredBorder;
  style.deviceId = _inputs.deviceId;
  style.defaultWidth = _inputs.borderWidth.value_or(2);
  style.bandWidth = _inputs.maskBorderWidth;
  style.selectedAreaUuid = _inputs.selectedAreaUuid;
  // Indexing needs no check here, as drawn holds only cells that passed the holds test above.
  drawTesmarMaskOverlay(_inputs.areasForBorderColor, painter, drawn, style, [this](const TesmarSensorCell& c) {
    const auto slot = static_cast<std::size_t>(c.scanningOrderNumber());
    return TesmarCellOutline{&_caches->paths[slot], _caches->rectangular[slot] ? &_caches->rects[slot] : nullptr};
  });
  if (_inputs.labelOptions && _inputs.labelOptions->labelOf) {
    QFont font = painter.font();
    // A cell 8 mm wide at 4 pixels per mm gives 8 * 4 * 2.5 / 8 = 10 pixels. The floor of 1 is
    // needed because Qt takes no pixel size of zero.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(_helper.averageCellWidth() * _helper.dx() * 2.5 / 8))));
    painter.setFont(font);
    const Point3& min = _helper.minGeomPointMm();
    for (const TesmarSensorCell* cell : drawn) {
      const int index = cell->scanningOrderNumber();
      auto [it, made] = _caches->textSpans.try_emplace(index);
      auto& label = it->second;
      const QString text = _inputs.labelOptions->labelOf(*cell);
      if (made || label.shown != text) {
        label.shown = text;
        label.text.setText(text);
        // Keeps Qt from reading a label with angle brackets as rich text.
        label.text.setTextFormat(Qt::PlainText);
        label.text.prepare(QTransform(), font);
      }
      QPointF& offset = _caches->offsets[static_cast<std::size_t>(index)];
      if (made) {
        const QSizeF s = label.text.size();
        offset = QPointF((cell->center().x - min.x) * _helper.dx() + _helper.sx() - s.width() / 2,
                         (cell->center().y - min.y) * _helper.dy() + _helper.sy() - s.height() / 2);
      }
      // Yellow has a luminance of about 0.93 and gets black text, pure red about 0.21 and gets
      // white.
      painter.setPen(relativeLuminance(resolveColor(*cell)) > 0.5 ? QColor(Qt::black) : QColor(Qt::white));
      painter.drawStaticText(offset, label.text);
    }
  }
  painter.restore();
}

bool SelectableSensorPainter::shouldRepaint(const SelectableSensorPainter& old) const {
  const auto& a = _inputs;
  const auto& b = old._inputs;
  return a.smoothedColor != b.smoothedColor || !sameFrame(a.frame, b.frame) || !(a.palette == b.palette) ||
         !(a.geometryWithSelectedCells == b.geometryWithSelectedCells) || a.pressureCutOffkPa != b.pressureCutOffkPa ||
         a.maskBorderWidth != b.maskBorderWidth || a.selectedAreaUuid != b.selectedAreaUuid ||
         a.borderColor != b.borderColor || a.borderWidth != b.borderWidth ||
         a.shouldDrawColoredBorder != b.shouldDrawColoredBorder || a.deviceId != b.deviceId ||
         a.areasForBorderColor != b.areasForBorderColor || !(a.style == b.style);
}

MaskScopePainter::MaskScopePainter(SelectableSensorPainterInputs inputs, SensorPainterCaches* caches,
                                   std::optional<std::set<int>> scope)
    : SelectableSensorPainter(
          [&] {
            // The base takes its inputs at construction and keeps them private, so the overrides
            // must be in place before it is built.
            inputs.style = SelectableSensorPainterStyle::defaults();
            inputs.shouldDrawColoredBorder = true;
            // inputs is captured by reference, so without the explicit move the return would copy
            // it.
            return std::move(inputs);
          }(),
          caches),
      _scope(std::move(scope)) {}

void MaskScopePainter::paint(QPainter& painter, QSize size) {
  SelectableSensorPainter::paint(painter, size);
  // No scope shades nothing, whereas an empty scope darkens every cell that has a slot.
  if (!_scope) return;
  // Alpha 0xCC is 0.8, so a channel of 200 drops to 40. Borders and labels are already drawn and
  // darken along with the cell.
  const QColor shade = QColor::fromRgba(0xCC000000);
  for (const auto& cell : inputs().geometryWithSelectedCells.allCells()) {
    const int index = cell.scanningOrderNumber();
    if (caches().holds(index) && !_scope->contains(index))
      painter.fillPath(caches().paths[static_cast<std::size_t>(index)], shade);
  }
}

bool MaskScopePainter::shouldRepaint(const MaskScopePainter& old) const {
  return _scope != old._scope || inputs().labelOptions != old.inputs().labelOptions ||
         SelectableSensorPainter::shouldRepaint(old);
}

}  // namespace quantorium
