/*
 * Paints one frame of a sensor, either as flat cell fills with labels or as a smooth isobar
 * picture, with area borders and the copMm mark on top. paint fixes the size, the transform, the
 * list of drawn cells and the cached paths in that order, and the drawing methods rely on all of
 * them. The caches carry paths, label layouts and the isobar image from one paint to the next,
 * each reused only while its size, font, digits or generation still match. Without caches only the
 * mark is drawn.
 */
#include "pressure_views/sensor_painter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QPainter>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "pressure_views/tesmar_mask_overlay.h"

namespace quantorium {
namespace {

constexpr std::uint32_t kCopRing = 0xFF2196F3;
constexpr std::uint32_t kCopDot = 0xFFF44336;
constexpr double kMinOutlinedCellPx = 4;  // narrower cells are drawn without their outline

// 0xFF353535 at opacity 0.8 over the colour.
std::uint32_t darkened(std::uint32_t argb) {
  // A full channel of 255 becomes 42.4 + 51, rounded to 93, and an empty one 42, so differences
  // between cells stay faintly visible. The result is opaque whatever the alpha was.
  const auto mix = [](std::uint32_t c) { return static_cast<std::uint32_t>(std::lround(0.8 * 0x35 + 0.2 * c)); };
  return 0xFF000000u | mix((argb >> 16) & 0xFF) << 16 | mix((argb >> 8) & 0xFF) << 8 | mix(argb & 0xFF);
}

// Lets a cell be filled as a plain rectangle instead of a general path. A path that is not exactly
// four axis-parallel sides gives nothing.
std::optional<QRectF> axisAlignedRect(const QPainterPath& path) {
  // moveTo, three lineTo and the closing line back to the start.
  const int n = path.elementCount();
  if (n < 4 || n > 5) return std::nullopt;
  if (n == 5 && QPointF(path.elementAt(4)) != QPointF(path.elementAt(0))) return std::nullopt;
  QPointF p[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && !path.elementAt(i).isLineTo()) return std::nullopt;
    p[i] = path.elementAt(i);
  }
  for (int i = 0; i < 4; ++i) {
    const QPointF a = p[i], b = p[(i + 1) % 4];
    // Each side must keep x or y unchanged. Exact comparison is deliberate in effect: a slightly
    // slanted side must stay a path.
    if (a.x() != b.x() && a.y() != b.y()) return std::nullopt;
  }
  // Corners 0 and 2 are opposite, but the outline may start anywhere and run either way, hence the
  // normalizing.
  const QRectF r = QRectF(p[0], p[2]).normalized();
  if (r.isEmpty()) return std::nullopt;
  return r;
}

}  // namespace

SensorPainterCaches::SensorPainterCaches(std::size_t cellCount)
    : paths(cellCount),
      rects(cellCount),
      rectangular(cellCount, 0),
      paintFills(cellCount, QBrush(QColor::fromRgba(kUnloadedCellColor))),
      offsets(cellCount, QPointF(0, 0)) {
  // Each brush its own, so recolouring one never copies another.
  for (auto& brush : paintFills) brush = QBrush(QColor::fromRgba(kUnloadedCellColor), Qt::SolidPattern);
}

// Expands the sRGB channels to linear light before weighting them. The result runs from 0 for
// black to 1 for white, with a middle grey of 0x80 only near 0.22; alpha is ignored.
double relativeLuminance(std::uint32_t argb) {
  const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(((argb >> 16) & 0xFF) / 255.0) + 0.7152 * linear(((argb >> 8) & 0xFF) / 255.0) +
         0.0722 * linear((argb & 0xFF) / 255.0);
}

std::string shortestDecimalText(double value) {
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // which fits the buffer easily.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return {};
  std::string text(buffer, end);
  // A whole number gets a fraction, so 12 becomes 12.0; texts with an exponent, infinities and NaN
  // stay as they are.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

SensorGeometryPainterHelper::SensorGeometryPainterHelper(const TesmarSensorGeometry& geometry,
                                                         std::optional<QRectF> boundsMm)
    : _min(geometry.minPointMm()), _bounds(boundsMm) {
  // The geometry's width and height, from one pass for its largest point (each of its getters
  // walks every cell again).
  const Point3 max = geometry.maxPointMm();
  _width = max.x - _min.x;
  _height = max.y - _min.y;
  const auto& cells = geometry.allCells();
  double sum = 0;
  for (const auto& cell : cells) sum += cell.maxPoint().x - cell.minPoint().x;
  // The average sets the label size and decides whether cells are wide enough for outlines;
  // without cells it is 0, not a division by zero.
  _averageCellWidth = cells.empty() ? 0 : sum / static_cast<double>(cells.size());
}

void SensorGeometryPainterHelper::computeTransformFromMMtoPixel(QSize size) {
  const QRectF b = _bounds ? *_bounds : QRectF(_min.x, _min.y, _width, _height);
  // An extent of zero gets scale 1 in place of a division by zero.
  const double kx = b.width() > 0 ? size.width() / b.width() : 1;
  const double ky = b.height() > 0 ? size.height() / b.height() : 1;
  // The smaller scale keeps the proportions and fits both ways: bounds of 100 x 50 mm on 400 x 400
  // pixels give 4, with 100 pixels free above and below.
  const double s = std::min(kx, ky);
  _dx = _dy = s;
  // _sx is where the geometry's own smallest x lands, not the left edge of the bounds. Bounds that
  // start 5 mm further left at scale 4 move it 20 pixels to the right.
  _sx = (size.width() - s * b.width()) / 2 + (_min.x - b.left()) * s;
  _sy = (size.height() - s * b.height()) / 2 + (_min.y - b.top()) * s;
}

bool SensorGeometryPainterHelper::ensurePathsBuilt(QSize size, std::span<const TesmarSensorCell* const> cells,
                                                   SensorPainterCaches& caches,
                                                   const SensorPainterCacheStatus& status) const {
  // False tells the caller that the paths already fit, so it neither updates its status nor
  // reports a size.
  if (status.isPathsCalculated && status.pathsSize == size) return false;
  for (const TesmarSensorCell* cell : cells) calculatePath(*cell, caches);
  return true;
}

void SensorGeometryPainterHelper::calculatePath(const TesmarSensorCell& cell, SensorPainterCaches& caches) const {
  const int index = cell.scanningOrderNumber();
  if (!caches.holds(index)) return;
  const auto slot = static_cast<std::size_t>(index);
  QPainterPath& path = caches.paths[slot];
  path.clear();
  const auto& vertices = cell.polygonVectors();
  // A cell without vertices keeps an empty path, which the rectangle test below turns down, so
  // both of its cache entries are still refreshed.
  if (!vertices.empty()) {
    path.moveTo(toPixel(vertices[0].x, vertices[0].y));
    for (std::size_t i = 1; i < vertices.size(); ++i) path.lineTo(toPixel(vertices[i].x, vertices[i].y));
    path.closeSubpath();
  }
  const auto rect = axisAlignedRect(path);
  caches.rectangular[slot] = rect ? 1 : 0;
  caches.rects[slot] = rect.value_or(QRectF());
}

SensorPainter::SensorPainter(AdjustedTesmarFrame frame, TesmarSensorGeometry geometry, TesmarColorPalette palette,
                             SensorPainterSettings settings, SensorPainterCaches* caches,
                             SensorPainterCacheStatus status, SizeCallback onPathsCalculated,
                             SizeCallback onOffsetsCalculated)
    : _frame(std::move(frame)),
      _geometry(std::move(geometry)),
      _settings(std::move(settings)),
      _caches(caches),
      _status(status),
      _onPathsCalculated(std::move(onPathsCalculated)),
      _onOffsetsCalculated(std::move(onOffsetsCalculated)),
      _helper(_geometry, _settings.isobarField ? std::optional<QRectF>(_settings.isobarField->drawingBounds())
                                              : std::nullopt),
      _colors(std::move(palette), _settings.smoothedColor, _settings.pressureCutOffkPa) {
  // A given cell list takes precedence over the areas; otherwise the areas' active cells on this
  // device are gathered.
  if (_settings.activeAreaCells) {
    for (const auto& cell : *_settings.activeAreaCells) _activeAreaCellIds.insert(cell.cell.scanningOrderNumber());
  } else {
    for (const auto& area : _settings.areasForBorderColor)
      for (const auto& part : area.areasForDevices())
        if (part.deviceId() == _settings.deviceId)
          for (const auto& cell : part.activeCells()) _activeAreaCellIds.insert(cell.cell.scanningOrderNumber());
  }
  // A list that is present but empty still counts: then no cell is active and every loaded one is
  // darkened.
  _hasActiveAreas = _settings.activeAreaCells.has_value() || !_settings.areasForBorderColor.empty();
  // Set before painting, since both the label text and the font size depend on it.
  _labelDigits = _settings.showRawData ? 0 : std::clamp(_settings.fractionDigits, 0, 20);
}

void SensorPainter::paint(QPainter& painter, QSize size) {
  _size = size;
  // The pen this painter arrives with is unknown, so the first label has to set its colour.
  _labelColor.reset();
  painter.save();
  painter.setClipRect(QRect(0, 0, size.width(), size.height()));
  painter.setRenderHint(QPainter::Antialiasing, false);
  _helper.computeTransformFromMMtoPixel(size);

  // Stands in when there are no caches, so the loop below has a list to fill.
  std::vector<const TesmarSensorCell*> none;
  auto& drawn = _caches ? _caches->drawn : none;
  drawn.clear();
  for (const auto& cell : _geometry.allCells()) {
    // With a given cell list, cells of any status are drawn.
    if (_settings.activeAreaCells || cell.status() == TesmarSensorCellStatus::ok) drawn.push_back(&cell);
  }
  if (_caches && _helper.ensurePathsBuilt(size, drawn, *_caches, _status)) {
    _status.isPathsCalculated = true;
    _status.pathsSize = size;
    if (_onPathsCalculated) _onPathsCalculated(size);
  }
  if (_caches) {
    // Cells 40 pixels wide with 2 digits give 40 * 2.5 / 10 = 10 pixels; more digits shrink the
    // font so that longer texts still fit.
    const double fontPx = _helper.averageCellWidth() * _helper.dx() * 2.5 / (_labelDigits + 8);
    // A label under one pixel high cannot be drawn at its size; set at 1 px it would only smear
    // across a cell too small for it, at the cost of a text run per cell and frame.
    _drawLabels = _settings.showValues && fontPx >= 1;
    if (_drawLabels) {
      _font.setPixelSize(static_cast<int>(std::lround(fontPx)));
      painter.setFont(_font);
    }
    const auto pressures = _frame.pressures();
    if (_settings.isobarField) {
      drawIsobars(painter, drawn);
    } else for (const TesmarSensorCell* cell : drawn) {
      const int index = cell->scanningOrderNumber();
      const bool outside = _hasActiveAreas && !_activeAreaCellIds.contains(index);
      // Only loaded cells are darkened outside the active areas; an unloaded one keeps its plain
      // colour.
      const bool loaded = index >= 0 && static_cast<std::size_t>(index) < pressures.size() &&
                          pressures[static_cast<std::size_t>(index)] > 0;
      drawCell(painter, *cell, outside && loaded);
    }
    if (_settings.drawBorder) {
      TesmarMaskOverlayStyle style;
      style.baseColor = _settings.borderColor;
      style.coloured = _settings.shouldDrawColoredBorder;
      style.deviceId = _settings.deviceId;
      // The isobar picture runs across cell borders, so cells get no default outline there.
      style.defaultWidth = _settings.isobarField ? 0 : _settings.borderWidth.value_or(1);
      // A frame on both sides of a cell narrower than a few pixels would cover its colour: the
      // 64 x 64 cells of a mat in a small picture then show only their outlines.
      if (_helper.averageCellWidth() * _helper.dx() < kMinOutlinedCellPx) style.defaultWidth = 0;
      style.bandWidth = _settings.maskBorderWidth;
      // Cells beyond the caches have no outline.
      std::erase_if(drawn, [this](const TesmarSensorCell* c) { return !_caches->holds(c->scanningOrderNumber()); });
      drawTesmarMaskOverlay(_settings.areasForBorderColor, painter, drawn, style, [this](const TesmarSensorCell& c) {
        const auto slot = static_cast<std::size_t>(c.scanningOrderNumber());
        return TesmarCellOutline{&_caches->paths[slot], _caches->rectangular[slot] ? &_caches->rects[slot] : nullptr};
      });
    }
    // Reported at each paint with caches, also when no label was drawn or moved.
    if (_onOffsetsCalculated) _onOffsetsCalculated(size);
  }
  if (!_settings.showRawData && _settings.resultsForFrame && _settings.resultsForFrame->forceN() > 0) {
    const Point3& cop = _settings.resultsForFrame->copMm();
    const QPointF at = _helper.toPixel(cop.x, cop.y);
    // A radius of 2 mm on the sensor, so the mark grows with the picture. At 3 pixels per mm the
    // ring has radius 6 and the dot 5.
    const double r = 2 * _helper.dx();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kCopRing));
    painter.drawEllipse(at, r, r);
    // At a radius of 1 or less the dot would have no size left.
    if (r > 1) {
      painter.setBrush(QColor::fromRgba(kCopDot));
      painter.drawEllipse(at, r - 1, r - 1);
    }
  }
  painter.restore();
}

void SensorPainter::drawCell(QPainter& painter, const TesmarSensorCell& cell, bool darken) {
  const int index = cell.scanningOrderNumber();
  if (!_caches->holds(index)) return;
  const auto slot = static_cast<std::size_t>(index);
  const bool raw = _settings.showRawData;
  const std::size_t length = raw ? _frame.rawData().size() : _frame.pressures().size();
  const bool inRange = index >= 0 && static_cast<std::size_t>(index) < length;
  // In pressure mode such a cell is logged and left out; in raw mode it is still filled and
  // labelled with a dash.
  if (!inRange && !raw) {
    vizLog()->warning("Cell ID " + std::to_string(index) + " is out of bounds for frame data.");
    return;
  }
  const double value = !inRange ? 0 : raw ? _frame.rawData()[slot] : _frame.pressures()[slot];
  std::uint32_t fill = raw ? kUnloadedCellColor : _colors.resolve(value);
  if (darken) fill = darkened(fill);
  QBrush& brush = _caches->paintFills[slot];
  brush.setColor(QColor::fromRgba(fill));
  if (_caches->rectangular[slot]) {
    painter.fillRect(_caches->rects[slot], brush.color());
  } else {
    painter.fillPath(_caches->paths[slot], brush);
  }
  if (!_drawLabels) return;
  // Blue is left out because it looks dark even at full strength: pure blue gets white text, pure
  // green black.
  const bool light = ((fill >> 16) & 0xFF) > 127 || ((fill >> 8) & 0xFF) > 127;
  const std::uint32_t textColor = light ? 0xFF000000 : 0xFFFFFFFF;
  // Relative to the geometry's smallest point, because the shift added in drawLabel is the place
  // of that point.
  const QPointF centre(cell.center().x - _helper.minGeomPointMm().x, cell.center().y - _helper.minGeomPointMm().y);
  if (raw) {
    drawLabel(painter, index, centre, false,
              inRange ? QString::number(_frame.rawData()[slot]) : QString::fromUtf8("\u2014"), textColor);
  } else if (value >= _settings.pressureCutOffkPa) {
    // An old position is kept only if it was computed for this canvas size and the value's text is
    // as long as before, so that the label stays centred.
    const bool keep = _status.isOffsetsCalculated && _status.offsetsSize == _size && !lengthHasChanged(index, value);
    drawLabel(painter, index, centre, keep, valueText(value), textColor);
  }
}

// The returned reference points into the table, which a later call may clear, so it has to be used
// before the next one.
const QString& SensorPainter::valueText(double value) {
  auto& texts = _caches->labelTexts;
  // Unbounded values (a smooth signal) would grow the table without end; it holds two frames of
  // a large mat, so a mat of more cells than the floor does not empty it at every frame.
  if (_caches->labelTextDigits != _labelDigits || texts.size() > std::max<std::size_t>(4096, 2 * _caches->size())) {
    // The value alone is the key, so texts made with another number of digits must go.
    texts.clear();
    _caches->labelTextDigits = _labelDigits;
  }
  auto [it, made] = texts.try_emplace(value);
  if (made) it->second = QString::fromStdString(formatFixed(value, _labelDigits));
  return it->second;
}

void SensorPainter::drawIsobars(QPainter& painter, std::span<const TesmarSensorCell* const> cells) {
  const auto& palette = _colors.palette();
  // The palette's highest pressure caps the levels. A palette without levels leaves 0, for which
  // levels returns none and no picture is drawn.
  double maxLevel = 0;
  for (const auto& level : palette.levels()) maxLevel = std::max(maxLevel, level.pressure);
  auto& field = *_settings.isobarField;
  const auto& levels = field.levels(_frame.pressures(), _settings.pressureCutOffkPa, maxLevel);
  // Drawing by pixels comes first; the traced paths serve when the painter's transform rules that
  // out.
  if (!levels.empty() && !drawIsobarPixels(painter, levels, maxLevel)) {
    // The inputs equal those just given to levels, so the node values are reused and only the
    // tracing is added.
    const auto& layers = field.layers(_frame.pressures(), _settings.pressureCutOffkPa, maxLevel);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const Point3& min = _helper.minGeomPointMm();
    // Together with the scaling, x millimetres land at sx + (x - min.x) * dx, the same place the
    // cells have.
    painter.translate(_helper.sx() - min.x * _helper.dx(), _helper.sy() - min.y * _helper.dy());
    painter.scale(_helper.dx(), _helper.dy());
    // Ascending order matters: drawn the other way round, the wide low regions would cover the
    // higher ones.
    for (const auto& layer : layers) {
      const auto colour = tesmarPalettePressureColor(palette, layer.level, _settings.pressureCutOffkPa, PaletteBlend::smoothed);
      painter.fillPath(layer.path, QColor::fromRgba(colour));
    }
    painter.restore();
  }
  if (!_hasActiveAreas) return;
  // The same grey at 0.8 as in darkened, laid over the finished picture because contours do not
  // stop at cell borders.
  const QColor shade = QColor::fromRgba(0xCC353535);
  for (const TesmarSensorCell* cell : cells) {
    const int index = cell->scanningOrderNumber();
    if (_caches->holds(index) && !_activeAreaCellIds.contains(index))
      painter.fillPath(_caches->paths[static_cast<std::size_t>(index)], shade);
  }
}

bool SensorPainter::drawIsobarPixels(QPainter& painter, const std::vector<double>& levels, double maxLevel) {
  // What lies between the painter's world and the device's pixels: the view, the place of a
  // widget in its window, the pixel ratio.
  const QTransform device = painter.deviceTransform();
  bool invertible = false;
  // Undoing the world part first leaves only what the painter applies after it.
  const QTransform beyondWorld = painter.worldTransform().inverted(&invertible) * device;
  // Rows and columns of the image must run along device pixels, so a rotated or sheared painter is
  // sent back to the path drawing.
  if (!invertible || device.type() > QTransform::TxScale || beyondWorld.type() > QTransform::TxScale) return false;
  const QTransform toDevice = beyondWorld.inverted(&invertible);
  if (!invertible) return false;
  const auto& field = _settings.isobarField->field();
  // Millimetres to device pixels, per axis: X = mm * scale + shift.
  const Point3& min = _helper.minGeomPointMm();
  const double scaleX = device.m11() * _helper.dx(), scaleY = device.m22() * _helper.dy();
  const double shiftX = device.m11() * (_helper.sx() - min.x * _helper.dx()) + device.dx();
  const double shiftY = device.m22() * (_helper.sy() - min.y * _helper.dy()) + device.dy();
  if (!(scaleX > 0 && scaleY > 0)) return false;  // mirrored, or no room
  const double step = field.step();
  const QPointF origin = field.origin();
  IsobarPixelMapping mapping;
  // With 4 pixels per mm and a grid step of 2.5 mm, a pixel covers 0.1 column. A shift of 20
  // pixels and an origin of 0 make column0 -2, so pixel 20 falls on column 0.
  mapping.columnsPerPixel = 1 / (scaleX * step);
  mapping.column0 = (-shiftX / scaleX - origin.x()) / step;
  mapping.rowsPerPixel = 1 / (scaleY * step);
  mapping.row0 = (-shiftY / scaleY - origin.y()) / step;
  const QRectF gridMm(origin, QSizeF((field.columns() - 1) * step, (field.rows() - 1) * step));
  const QRectF gridPx = QRectF(QPointF(gridMm.left() * scaleX + shiftX, gridMm.top() * scaleY + shiftY),
                               QPointF(gridMm.right() * scaleX + shiftX, gridMm.bottom() * scaleY + shiftY))
                            .normalized()
                            .adjusted(-1, -1, 1, 1);  // pixels that reach into the grid's edge
  const QRectF canvas = device.mapRect(painter.hasClipping() ? painter.clipBoundingRect()
                                                             : QRectF(0, 0, _size.width(), _size.height()));
  const QRectF shown = gridPx & canvas;
  // Nothing is visible, which counts as drawn: returning false would start the tracing for no
  // gain.
  if (shown.isEmpty()) return true;
  // Rounding outwards keeps partly covered pixels: 10.3 to 20.1 starts at 10 and is 11 pixels
  // wide.
  const QPoint at(static_cast<int>(std::floor(shown.left())), static_cast<int>(std::floor(shown.top())));
  const QSize pixels(static_cast<int>(std::ceil(shown.right())) - at.x(), static_cast<int>(std::ceil(shown.bottom())) - at.y());

  // The lowest level is the picture's outline against the background, where the smoothing of the
  // traced contours shows most: it is traced and filled; the levels above it go into the pixels.
  auto& kept = _caches->isobarPicture;
  const std::uint64_t generation = _settings.isobarField->generation();
  // The outline is in millimetres, so a new canvas size leaves it valid; only new node values or
  // levels retrace it.
  if (kept.outlineGeneration != generation) {
    kept.outline = _settings.isobarField->contour(levels.front());
    kept.outlineGeneration = generation;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.translate(_helper.sx() - min.x * _helper.dx(), _helper.sy() - min.y * _helper.dy());
  painter.scale(_helper.dx(), _helper.dy());
  painter.fillPath(kept.outline, QColor::fromRgba(tesmarPalettePressureColor(_colors.palette(), levels.front(),
                                                                             _settings.pressureCutOffkPa, PaletteBlend::smoothed)));
  painter.restore();
  if (levels.size() < 2) return true;

  IsobarBands bands;
  // The bands begin at the second level, since the outline fill already shows the lowest.
  bands.firstkPa = levels[1];
  // Must stay the same step as in PressureIsobarLayers::levels, or the colours would drift away
  // from the levels they were computed for.
  bands.stepkPa = std::max(maxLevel / 256, 1.0);
  bands.colours.reserve(levels.size());
  for (std::size_t k = 1; k < levels.size(); ++k) {
    bands.colours.push_back(tesmarPalettePressureColor(_colors.palette(), levels[k], _settings.pressureCutOffkPa, PaletteBlend::smoothed));
  }
  // The generation covers the pressures, while a changed palette shows up only in the colours of
  // the bands.
  if (!(kept.generation == generation && kept.at == at && kept.image.size() == pixels && kept.mapping == mapping &&
        kept.bands == bands)) {
    if (kept.image.size() != pixels) kept.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels and a reused one with the last picture.
    kept.image.fill(Qt::transparent);
    paintIsobarBands(kept.image, at, field, bands, mapping);
    kept.generation = generation;
    kept.at = at;
    kept.mapping = mapping;
    kept.bands = std::move(bands);
  }
  // Image pixels onto device pixels one to one.
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The painter applies its view and pixel ratio after the world transform; toDevice cancels them,
  // leaving a plain shift to the pixel at.
  painter.setWorldTransform(QTransform::fromTranslate(at.x(), at.y()) * toDevice);
  painter.drawImage(QPointF(0, 0), kept.image);
  painter.restore();
  return true;
}

void SensorPainter::drawLabel(QPainter& painter, int index, QPointF centreMm, bool keep, const QString& text,
                              std::uint32_t color) {
  auto [it, made] = _caches->textSpans.try_emplace(index);
  SensorPainterCaches::Label& label = it->second;
  // A label laid out for another canvas size may have another font size, so it is made again even
  // if its text is unchanged.
  const bool reused = !made && _status.offsetsSize == _size;
  if (!reused || label.shown != text) {
    label.shown = text;
    label.text = preparedText(text);
  }
  QPointF& offset = _caches->offsets[static_cast<std::size_t>(index)];
  // The offset is the top left corner of the text, hence the half width and height taken off the
  // centre.
  if (!(reused && keep)) {
    const QSizeF s = label.text.size();
    offset = QPointF(centreMm.x() * _helper.dx() + _helper.sx() - s.width() / 2,
                     centreMm.y() * _helper.dy() + _helper.sy() - s.height() / 2);
  }
  // Neighbouring cells often share a text colour, so the pen is set only on a change.
  if (_labelColor != color) {
    painter.setPen(QColor::fromRgba(color));
    _labelColor = color;
  }
  painter.drawStaticText(offset, label.text);
}

const QStaticText& SensorPainter::preparedText(const QString& text) {
  auto& prepared = _caches->preparedTexts;
  // Raw values and free digits could grow the table without end.
  if (_caches->preparedFont != _font || static_cast<std::size_t>(prepared.size()) > std::max<std::size_t>(8192, 2 * _caches->size())) {
    prepared.clear();
    _caches->preparedFont = _font;
  }
  auto it = prepared.find(text);
  if (it == prepared.end()) {
    QStaticText laidOut(text);
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.prepare(QTransform(), _font);
    it = prepared.insert(text, laidOut);
  }
  return it.value();
}

// Compares the shortest decimal texts, not the rounded labels: 12 and 12.25 differ in length even
// when both are shown as 12. Without a previous value the length counts as changed.
bool SensorPainter::lengthHasChanged(int index, double value) const {
  if (!_settings.previousFrame) return true;
  const auto previous = _settings.previousFrame->pressures();
  if (index < 0 || static_cast<std::size_t>(index) >= previous.size()) return true;
  return shortestDecimalText(previous[static_cast<std::size_t>(index)]).size() != shortestDecimalText(value).size();
}

bool SensorPainter::shouldRepaint(const SensorPainter& old) const {
  const auto& a = _settings;
  const auto& b = old._settings;
  const auto sameFrame = [](const AdjustedTesmarFrame& x, const AdjustedTesmarFrame& y) {
    return x.frameNumber() == y.frameNumber() && x.dateTime() == y.dateTime() &&
           std::ranges::equal(x.rawData(), y.rawData());
  };
  // A changed setting ends the test before the raw values and the geometry are walked.
  return a.showRawData != b.showRawData || a.pressureCutOffkPa != b.pressureCutOffkPa ||
         a.maskBorderWidth != b.maskBorderWidth || _hasActiveAreas != old._hasActiveAreas ||
         a.borderColor != b.borderColor || a.borderWidth != b.borderWidth ||
         a.shouldDrawColoredBorder != b.shouldDrawColoredBorder || a.drawBorder != b.drawBorder ||
         a.deviceId != b.deviceId || a.areasForBorderColor != b.areasForBorderColor || !sameFrame(_frame, old._frame) ||
         !(_geometry == old._geometry) || !(_colors.palette() == old._colors.palette()) || _activeAreaCellIds != old._activeAreaCellIds;
}

}  // namespace quantorium
