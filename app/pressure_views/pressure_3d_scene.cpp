/*
 * Turns pressure sources into what the 3D canvases draw. The scene's build derives the height
 * scale, picks the canvas for the mode and calls its rebuild, which asks the change keys in turn
 * about geometry, reference and frame. Reference and current frame are written into the same
 * columns or mesh object, so the reference points are copied out before the frame is written.
 * Emptying a key makes its stage run again. The painter made at the end is kept for paintEvent,
 * which builds nothing itself.
 */
#include "pressure_views/pressure_3d_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// A made-up reference frame may hold this many entries per cell of the geometry (and at least
// kMinimumScanningOrderLimit): far more than any mat's numbering needs, far less than a broken
// file's numbers can ask for.
constexpr long kScanningOrderEntriesPerCell = 16;
constexpr long kMinimumScanningOrderLimit = 65536;

DateTime referenceFrameTime() {
  // 1 January 2000, 00:00:00 local time.
  const QDateTime local(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
  return DateTime::local(local.toMSecsSinceEpoch() * 1000);
}

// Returns a pointer to the source's own handle, valid only as long as the source. Null means there
// is no reference frame, and the change keys store that as an empty handle.
const std::shared_ptr<const AdjustedTesmarFrame::Pressures>* referencePressuresOf(const PressureSceneSource& source) {
  return source.referenceFrame ? &source.referenceFrame->sharedPressures() : nullptr;
}

void logBspBudget(const PressureFootprintBsp& bsp, const char* what) {
  if (bsp.cutBudgetExhausted()) {
    vizLog()->warning(std::string("3D ") + what +
                      ": the outlines overlap too much to be ordered completely; some faces may be drawn out of order");
  }
}

}  // namespace

// Starts at 0 and only rises, so negative values have no effect, and the isfinite test keeps NaN
// and infinity out of the later division. Palette levels of 10 and 50 kPa give 50; levels up to
// 0.4 give 1.
double pressureSceneReferencePressure(std::span<const PressureSceneSource> sources) {
  double r = 0;
  const auto raise = [&](double value) {
    if (std::isfinite(value)) r = std::max(r, value);
  };
  for (const auto& source : sources) {
    if (!source.referenceFrame) {
      for (const auto& level : source.palette.levels()) raise(level.pressure);
      for (const auto& [group, palette] : source.groupPalettes) {
        for (const auto& level : palette.levels()) raise(level.pressure);
      }
      continue;
    }
    const auto values = source.referenceFrame->pressures();
    for (const auto& cell : source.geometry.activeCells()) {
      const int k = cell.scanningOrderNumber();
      if (k >= 0 && static_cast<std::size_t>(k) < values.size()) raise(values[static_cast<std::size_t>(k)]);
    }
  }
  return std::max(r, 1.0);
}

// 1000 cells give 16000, raised to 65536; 5000 cells give 80000. The cap one below the int maximum
// keeps largest + 1 in pressureSceneReferenceSources from overflowing.
int pressureSceneScanningOrderLimit(const TesmarSensorGeometry& geometry) {
  const long cells = static_cast<long>(geometry.allCells().size());
  const long limit = std::max(cells * kScanningOrderEntriesPerCell, kMinimumScanningOrderLimit);
  return static_cast<int>(std::min<long>(limit, std::numeric_limits<int>::max() - 1));
}

Result<std::string, std::vector<PressureSceneSource>> pressureSceneReferenceSources(
    std::span<const PressureSceneSource> sources) {
  const double reference = pressureSceneReferencePressure(sources);
  std::vector<PressureSceneSource> result;
  result.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& source = sources[i];
    PressureSceneSource made{source.geometry, {}, std::nullopt, source.palette, source.groupPalettes,
                             source.offsetX, 0, source.pressureCutOffkPa};
    if (source.referenceFrame) {
      made.frame = *source.referenceFrame;
    } else {
      // -1 stands for no active cells and leads to an array without entries.
      int largest = -1;
      for (const auto& cell : source.geometry.activeCells()) largest = std::max(largest, cell.scanningOrderNumber());
      const int limit = pressureSceneScanningOrderLimit(source.geometry);
      // Tested before the array is allocated. One refused source fails the whole scene, and
      // updateToReference then falls back to the current frames.
      if (largest > limit) {
        return Failure("Sensor " + std::to_string(i + 1) + " of the 3D scene: its scanning order numbers reach " +
                       std::to_string(largest) + ", beyond the " + std::to_string(limit) + " its " +
                       std::to_string(source.geometry.allCells().size()) + " cells can use");
      }
      // Scanning order numbers count from 0, so a largest number of 255 needs 256 entries, all set
      // to the reference pressure.
      made.frame = AdjustedTesmarFrame(TesmarFrame(referenceFrameTime(), TesmarFrame::RawValues{}, 0),
                                       AdjustedTesmarFrame::Pressures(static_cast<std::size_t>(largest + 1), reference));
    }
    result.push_back(std::move(made));
  }
  return Success(std::move(result));
}

// Cells spread over 200 by 400 mm with a reference of 100 kPa give 2 mm per kPa, so a cell at 100
// kPa stands 200 mm tall. Offsets move sources along x only.
double pressureSceneHeightScale(std::span<const PressureSceneSource> sources) {
  double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
  for (const auto& source : sources) {
    for (const auto& cell : source.geometry.activeCells()) {
      for (const auto& p : cell.polygonVectors()) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        minX = std::min(minX, p.x + source.offsetX);
        maxX = std::max(maxX, p.x + source.offsetX);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
      }
    }
  }
  if (!std::isfinite(minX)) return 1;
  const double span = std::min(maxX - minX, maxY - minY);
  return std::max(span, 1.0) / pressureSceneReferencePressure(sources);
}

// Tests and stores in one call: after true the new inputs are already recorded, so the caller must
// rebuild at once, as the next call with the same inputs returns false.
bool PressureSceneKeys::takeGeometry(std::span<const PressureSceneSource> sources) {
  bool same = _geometry.has_value() && _geometry->size() == sources.size();
  for (std::size_t i = 0; same && i < sources.size(); ++i) {
    same = (*_geometry)[i].offsetX == sources[i].offsetX && (*_geometry)[i].geometry == sources[i].geometry;
  }
  if (same) return false;
  std::vector<GeometryEntry> key;
  key.reserve(sources.size());
  for (const auto& s : sources) key.push_back({s.geometry, s.offsetX});
  _geometry = std::move(key);
  // Fresh columns or a fresh mesh hold neither reference nor frame heights, so both later stages
  // have to run even with unchanged pressures.
  _reference = PaletteKey{};
  _frame = PaletteKey{};
  return true;
}

// The flag picks which pressure array is compared. A source without a reference frame has a null
// handle in the reference key, so new frames leave that key unchanged and the fitted view steady.
bool PressureSceneKeys::take(PaletteKey& key, std::span<const PressureSceneSource> sources, double heightScale,
                             double smooth, bool reference) {
  const auto pressuresOf = [&](const PressureSceneSource& s) -> std::shared_ptr<const AdjustedTesmarFrame::Pressures> {
    if (!reference) return s.frame.sharedPressures();
    const auto* shared = referencePressuresOf(s);
    return shared ? *shared : nullptr;
  };
  bool same = key.set && key.heightScale == heightScale && key.smooth == smooth && key.entries.size() == sources.size();
  for (std::size_t i = 0; same && i < sources.size(); ++i) {
    const auto& e = key.entries[i];
    const auto& s = sources[i];
    same = e.pressures == pressuresOf(s) && e.cutOffkPa == s.pressureCutOffkPa && e.palette == s.palette &&
           e.groupPalettes == s.groupPalettes;
  }
  if (same) return false;
  // Stored field by field: a new frame with the same palettes copies nothing but the array handle.
  key.set = true;
  key.heightScale = heightScale;
  key.smooth = smooth;
  key.entries.resize(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto& e = key.entries[i];
    const auto& s = sources[i];
    e.pressures = pressuresOf(s);
    e.cutOffkPa = s.pressureCutOffkPa;
    // resize keeps the old entries, so a palette is copied only where it differs from the one
    // already held.
    if (!(e.palette == s.palette)) e.palette = s.palette;
    if (!(e.groupPalettes == s.groupPalettes)) e.groupPalettes = s.groupPalettes;
  }
  return true;
}

// updateToReference leaves the shared columns or mesh at reference heights, so the frame must be
// written again even if it has not changed.
bool PressureSceneKeys::takeReference(std::span<const PressureSceneSource> sources, double heightScale, double smooth) {
  if (!take(_reference, sources, heightScale, smooth, true)) return false;
  _frame.set = false;
  return true;
}

bool PressureSceneKeys::takeFrame(std::span<const PressureSceneSource> sources, double heightScale, double smooth) {
  return take(_frame, sources, heightScale, smooth, false);
}

namespace {

// The reference sources, or the sources themselves when the reference cannot be made (the view
// then fits the current frame).
template <class Geometry>
void updateToReference(Geometry& geometry, std::span<const PressureSceneSource> sources, const PressureCanvasSettings& settings,
                       const char* what) {
  auto reference = pressureSceneReferenceSources(sources);
  if (reference.isFailure()) {
    vizLog()->warning(std::string("3D ") + what + ": " + reference.failure().value_or("no reference") +
                      "; the view fits the current frame instead");
    // The points fitted from this frame stay until the reference key next changes, so later frames
    // do not refit the view.
    geometry.update(sources, settings.heightScale, settings.smooth);
    return;
  }
  geometry.update(reference.value(), settings.heightScale, settings.smooth);
}

}  // namespace

PressureColumnsCanvas::PressureColumnsCanvas(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PressureColumnsCanvas::rebuild(std::span<const PressureSceneSource> sources, const PressureCanvasSettings& settings) {
  if (_keys.takeGeometry(sources)) {
    // The cache is built from the BSP and the BSP from the columns, so the old ones go in reverse
    // order before the columns are replaced.
    _renderCache.reset();
    _bsp.reset();
    _columns = std::make_unique<PressureColumns>(sources);
    _bsp = std::make_unique<PressureColumnBsp>(*_columns);
    logBspBudget(*_bsp, "columns");
    _renderCache = std::make_unique<PressureCanvasCache>(*_bsp);
  }
  if (_keys.takeReference(sources, settings.heightScale, settings.smooth)) {
    updateToReference(*_columns, sources, settings, "columns");
    // Each outline point is stored twice, on the ground and at the reference height, so the fit
    // covers the whole prism. A new array is made because the canvas cache recognises changed
    // points by address.
    auto points = std::make_shared<std::vector<float>>();
    for (const auto& column : _columns->columns()) {
      const auto h = static_cast<float>(column.height);
      for (const auto& p : column.outline) {
        const auto x = static_cast<float>(p.x);
        const auto y = static_cast<float>(p.y);
        points->insert(points->end(), {x, y, 0.0f, x, y, h});
      }
    }
    _reference = std::move(points);
  }
  // Must follow the reference step, as it overwrites the reference heights. The revision tells the
  // painter of new heights or colours while the column pointer stays the same.
  if (_keys.takeFrame(sources, settings.heightScale, settings.smooth)) {
    _columns->update(sources, settings.heightScale, settings.smooth);
    ++_revision;
  }
  // After a geometry change the old painter still holds raw pointers to the deleted cache and
  // columns, so it must be replaced before control returns to the event loop.
  PressureColumnsPainter next(_reference, settings.view, settings.edgeColor, _renderCache.get(), _columns.get(), _revision);
  const bool repaint = !_painter || next.shouldRepaint(*_painter);
  _painter = std::move(next);
  if (repaint) update();
}

void PressureColumnsCanvas::paintEvent(QPaintEvent*) {
  if (!_painter) return;
  QPainter painter(this);
  _painter->paint(painter, size());
}

PressureSurfaceCanvas::PressureSurfaceCanvas(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PressureSurfaceCanvas::rebuild(std::span<const PressureSceneSource> sources, const PressureCanvasSettings& settings) {
  if (_keys.takeGeometry(sources)) {
    _renderCache.reset();
    _bsp.reset();
    _surface = std::make_unique<PressureConnectedSurface>(sources);
    _bsp = std::make_unique<PressureSurfaceBsp>(*_surface);
    logBspBudget(*_bsp, "surface");
    _renderCache = std::make_unique<PressureCanvasCache>(*_bsp);
  }
  if (_keys.takeReference(sources, settings.heightScale, settings.smooth)) {
    updateToReference(*_surface, sources, settings, "surface");
    // Copied, because the frame update below writes new heights into the mesh while the view has
    // to stay fitted to the reference.
    _reference = std::make_shared<const std::vector<float>>(_surface->mesh().positions());
  }
  if (_keys.takeFrame(sources, settings.heightScale, settings.smooth)) {
    _surface->update(sources, settings.heightScale, settings.smooth);
    ++_revision;
  }
  PressureSurfacePainter next(_reference, settings.view, settings.edgeColor, _renderCache.get(), _surface.get(), _revision);
  const bool repaint = !_painter || next.shouldRepaint(*_painter);
  _painter = std::move(next);
  if (repaint) update();
}

void PressureSurfaceCanvas::paintEvent(QPaintEvent*) {
  if (!_painter) return;
  QPainter painter(this);
  _painter->paint(painter, size());
}

Pressure3DScene::Pressure3DScene(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

// The signature leaves out the current frame and the cut-off, so the height scale holds still from
// frame to frame.
void Pressure3DScene::build(std::span<const PressureSceneSource> sources, const Pressure3DSceneSettings& settings) {
  bool same = _signature.has_value() && _signature->size() == sources.size();
  for (std::size_t i = 0; same && i < sources.size(); ++i) {
    const auto& e = (*_signature)[i];
    const auto& s = sources[i];
    const auto* reference = referencePressuresOf(s);
    same = e.offsetX == s.offsetX && e.referencePressures == (reference ? *reference : nullptr) &&
           e.geometry == s.geometry && e.palette == s.palette && e.groupPalettes == s.groupPalettes;
  }
  if (!same) {
    _heightScale = pressureSceneHeightScale(sources);
    std::vector<SignatureEntry> signature;
    signature.reserve(sources.size());
    for (const auto& s : sources) {
      const auto* reference = referencePressuresOf(s);
      signature.push_back({s.geometry, s.offsetX, reference ? *reference : nullptr, s.palette, s.groupPalettes});
    }
    _signature = std::move(signature);
  }
  // The user's factor comes in after the signature test, so changing it reuses the stored scale. A
  // scale of 2 and a factor of 1.5 give 3 mm per kPa, which the canvas sees as a changed key.
  const PressureCanvasSettings canvas{_heightScale * settings.heightFactor, settings.smooth, settings.view,
                                      settings.edgeColor};
  if (settings.mode == Pressure3DMode::surface) {
    if (_surfaceCanvas == nullptr) {
      // Deleting the old canvas also takes it out of the layout. On the first build the pointer is
      // null, which delete accepts.
      delete _columnsCanvas;
      _columnsCanvas = nullptr;
      _surfaceCanvas = new PressureSurfaceCanvas(this);
      layout()->addWidget(_surfaceCanvas);
    }
    _surfaceCanvas->rebuild(sources, canvas);
  } else {
    if (_columnsCanvas == nullptr) {
      delete _surfaceCanvas;
      _surfaceCanvas = nullptr;
      _columnsCanvas = new PressureColumnsCanvas(this);
      layout()->addWidget(_columnsCanvas);
    }
    _columnsCanvas->rebuild(sources, canvas);
  }
}

}  // namespace quantorium
