#pragma once
// The 2D pressure map of one frame of one TESMAR mat: cells filled in palette colours, optional
// value labels, darkened cells outside the active areas, area borders and the centre of pressure.
// A painter is a short-lived value made per frame; the per-cell caches it fills (paths, fills,
// label layouts and positions) belong to its owner and outlive it, so a new frame only recolours.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QBrush>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QHash>
#include <QStaticText>

#include "domain/color_palette.h"
#include "domain/results_frame.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_frame.h"
#include "domain/tesmar_mask.h"
#include "pressure_charts/palette_pressure_color.h"
#include "pressure_views/isobar_picture.h"
#include "pressure_views/pressure_isobar_layers.h"

class QPainter;

namespace quantorium {

// One slot per cell of the geometry (active or not), indexed by scanning order number. Cells whose
// number lies outside the slots are not drawn: the numbers come from files.
struct SensorPainterCaches {
  struct Label {
    QStaticText text;
    QString shown;
  };

  SensorPainterCaches() = default;
  explicit SensorPainterCaches(std::size_t cellCount);

  std::size_t size() const { return paths.size(); }
  bool holds(int index) const { return index >= 0 && static_cast<std::size_t>(index) < paths.size(); }

  std::vector<QPainterPath> paths;
  // The outline's rectangle where it is an axis-aligned rectangle (rectangular[i] != 0).
  std::vector<QRectF> rects;
  std::vector<std::uint8_t> rectangular;
  std::vector<QBrush> paintFills;  // solid, kUnloadedCellColor at start
  std::vector<QPointF> offsets;    // top left of each label
  std::unordered_map<int, Label> textSpans;
  // The label texts of the values already shown, at labelTextDigits decimals: exact fixed-point
  // formatting costs microseconds a cell, and a mat's pressures repeat (their resolution's steps).
  std::unordered_map<double, QString> labelTexts;
  int labelTextDigits = -1;
  // Each label text laid out once for the font it was laid out in (preparedFont): laying a text
  // out costs more than drawing it, and the cells share a few hundred texts between them.
  QHash<QString, QStaticText> preparedTexts;
  QFont preparedFont;
  // The cells of the current paint, kept here so a frame allocates no list.
  std::vector<const TesmarSensorCell*> drawn;
  // The isobar picture of the last paint in device pixels from `at`; drawn again unchanged while
  // the field's values (its generation), the bands and the pixels' place on the grid stay.
  struct IsobarPicture {
    QImage image;
    QPoint at;
    std::uint64_t generation = 0;
    IsobarBands bands;
    IsobarPixelMapping mapping;
    QPainterPath outline;  // the lowest level's contour, in mm
    std::uint64_t outlineGeneration = 0;
  } isobarPicture;
};

struct SensorPainterCacheStatus {
  bool isPathsCalculated = false;
  QSize pathsSize;
  bool isOffsetsCalculated = false;
  QSize offsetsSize;
};

// Millimetres to pixels: one scale for both axes, the bounds centred; larger y is drawn lower.
class SensorGeometryPainterHelper {
 public:
  SensorGeometryPainterHelper(const TesmarSensorGeometry& geometry, std::optional<QRectF> boundsMm = std::nullopt);

  void computeTransformFromMMtoPixel(QSize size);
  // Rebuilds the paths of the cells unless they are built for this size; true when it built them.
  bool ensurePathsBuilt(QSize size, std::span<const TesmarSensorCell* const> cells, SensorPainterCaches& caches,
                        const SensorPainterCacheStatus& status) const;
  QPointF toPixel(double xMm, double yMm) const {
    return {(xMm - _min.x) * _dx + _sx, (yMm - _min.y) * _dy + _sy};
  }

  double dx() const { return _dx; }
  double dy() const { return _dy; }
  double sx() const { return _sx; }
  double sy() const { return _sy; }
  const Point3& minGeomPointMm() const { return _min; }
  // Mean over all cells of the outline's x extent; 0 without cells.
  double averageCellWidth() const { return _averageCellWidth; }

 private:
  void calculatePath(const TesmarSensorCell& cell, SensorPainterCaches& caches) const;

  Point3 _min;
  double _width = 0, _height = 0;
  std::optional<QRectF> _bounds;
  double _averageCellWidth = 0;
  double _dx = 0, _dy = 0, _sx = 0, _sy = 0;
};

class SensorColorResolver {
 public:
  SensorColorResolver(TesmarColorPalette palette, bool smoothed, double cutOffkPa)
      : _palette(std::move(palette)), _blend(smoothed ? PaletteBlend::smoothed : PaletteBlend::stepped), _cutOff(cutOffkPa) {}
  std::uint32_t resolve(double value) const { return tesmarPalettePressureColor(_palette, value, _cutOff, _blend); }
  const TesmarColorPalette& palette() const { return _palette; }

 private:
  TesmarColorPalette _palette;
  PaletteBlend _blend;
  double _cutOff;
};

// WCAG relative luminance of an ARGB colour, 0 .. 1.
double relativeLuminance(std::uint32_t argb);

// "12.5", "13.75", "7.0": the shortest text that reads back as the value, ".0" after a whole one.
std::string shortestDecimalText(double value);

struct SensorPainterSettings {
  double pressureCutOffkPa = 0;
  bool smoothedColor = false;
  int fractionDigits = 0;
  bool showValues = false;
  std::optional<TesmarResultsForFrame> resultsForFrame;
  std::optional<AdjustedTesmarFrame> previousFrame;
  std::optional<std::vector<TesmarAreaCell>> activeAreaCells;
  std::vector<TesmarArea> areasForBorderColor;
  std::uint32_t borderColor = 0xFF000000;
  std::optional<double> borderWidth;  // 1 when none
  std::string deviceId;
  bool drawBorder = false;
  double maskBorderWidth = 3;
  bool shouldDrawColoredBorder = true;
  bool showRawData = false;
  // Isobar mode: smooth layers in place of the cell fills; compared by identity.
  std::shared_ptr<PressureIsobarLayers> isobarField;
};

class SensorPainter {
 public:
  using SizeCallback = std::function<void(QSize)>;

  // The caches must outlive the painter.
  SensorPainter(AdjustedTesmarFrame frame, TesmarSensorGeometry geometry, TesmarColorPalette palette,
                SensorPainterSettings settings, SensorPainterCaches* caches, SensorPainterCacheStatus status,
                SizeCallback onPathsCalculated = {}, SizeCallback onOffsetsCalculated = {});

  void paint(QPainter& painter, QSize size);
  bool shouldRepaint(const SensorPainter& old) const;

  double dx() const { return _helper.dx(); }
  double dy() const { return _helper.dy(); }
  double sx() const { return _helper.sx(); }
  double sy() const { return _helper.sy(); }
  const SensorGeometryPainterHelper& helper() const { return _helper; }

 private:
  void drawCell(QPainter& painter, const TesmarSensorCell& cell, bool darken);
  void drawIsobars(QPainter& painter, std::span<const TesmarSensorCell* const> cells);
  // The isobar picture written into pixels at the device's resolution; false when the painter's
  // transform turns, shears or mirrors it, which leaves it to the traced layers.
  bool drawIsobarPixels(QPainter& painter, const std::vector<double>& levels, double maxLevel);
  void drawLabel(QPainter& painter, int index, QPointF centreMm, bool keep, const QString& text, std::uint32_t color);
  bool lengthHasChanged(int index, double value) const;
  const QString& valueText(double value);
  // The text laid out for the current font, shared by every cell that shows it.
  const QStaticText& preparedText(const QString& text);

  AdjustedTesmarFrame _frame;
  TesmarSensorGeometry _geometry;
  SensorPainterSettings _settings;
  SensorPainterCaches* _caches;
  SensorPainterCacheStatus _status;
  SizeCallback _onPathsCalculated, _onOffsetsCalculated;
  SensorGeometryPainterHelper _helper;
  SensorColorResolver _colors;
  std::unordered_set<int> _activeAreaCellIds;
  bool _hasActiveAreas = false;
  int _labelDigits = 0;
  QSize _size;
  QFont _font;
  std::optional<std::uint32_t> _labelColor;  // the pen of the last label
  bool _drawLabels = false;
};

}  // namespace quantorium
