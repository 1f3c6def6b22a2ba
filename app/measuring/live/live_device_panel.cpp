/*
 * Draws the newest frame of one device, as a flat map, a 3D surface or a shear view, and hands
 * each drawn frame on as a sample. Incoming frames only replace the stored newest one and start a
 * single-shot timer; its timeout draws, so frames that arrive faster than the screen refreshes are
 * skipped. The view widgets are created with the first drawn frame and then updated in place,
 * while a waiting label fills the panel until then. placeMap() lays out whichever view exists, on
 * creation and on every resize.
 */
#include "measuring/live/live_device_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

#include "core/safe_results_frames.h"
#include "measuring/live/live_layout.h"
#include "measuring/ui/show_geometry.h"
#include "pressure_views/sensor_painter_cache.h"
#include "pressure_views/shear_views.h"

namespace quantorium {

// Seconds come from the frame's own time stamp, not from the time of drawing. Areas change from
// mm² to cm²: 250 mm² becomes 2.5.
LiveMetricPoint liveMetricPoint(const AdjustedTesmarFrame& frame, const TesmarResultsForFrame& results) {
  return {.seconds = static_cast<double>(frame.dateTime().microsecondsSinceEpoch()) / 1e6,
          .meanPressureLoadedCellskPa = results.meanPressureLoadedCellskPa(),
          .meanPressureAllCellskPa = results.meanPressureAllCellskPa(),
          .forceN = results.forceN(),
          .pressurekPa = results.pressurekPa(),
          .areaSqCm = results.areaSqMm() / 100,
          .shearMagnitudekPa = 0};
}

// Only the time and the magnitude are set; the other metrics keep the defaults of LiveMetricPoint.
LiveMetricPoint liveShearPoint(const TesmarFrame& frame, const ShearVectorFrame& vectors) {
  LiveMetricPoint point;
  point.seconds = static_cast<double>(frame.dateTime().microsecondsSinceEpoch()) / 1e6;
  point.shearMagnitudekPa = vectors.maxMagnitude();
  return point;
}

// A soft gain of 0 counts as 1. The full scale is the largest applied pressure by absolute value
// over all levels of all adjustment cells, so levels of -50 and 40 kPa give 50; with no levels, or
// only zeros, it is 20.
ShearCalibration shearCalibrationFor(const TesmarConfiguration& configuration) {
  const double gain = configuration.settings().softGainAdc == 0 ? 1 : configuration.settings().softGainAdc;
  double fullScale = 0;
  for (const auto& cell : configuration.adjustmentTable().adjustmentCells()) {
    for (const auto& level : cell.levels()) fullScale = std::max(fullScale, std::abs(level.appliedkPa));
  }
  return {.gainX = gain,
          .gainY = gain,
          .offsetX = 0,
          .offsetY = 0,
          .minimumMagnitude = configuration.pressureCutOffkPa(),
          .fullScale = fullScale == 0 ? 20 : fullScale};
}

LiveDevicePanel::LiveDevicePanel(LiveDevicePanelInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _waiting(new QLabel(QStringLiteral("…"), this)) {
  _waiting->setAlignment(Qt::AlignCenter);
  _refresh.setSingleShot(true);
  _refresh.setInterval(screenRefreshIntervalMs(this));
  connect(&_refresh, &QTimer::timeout, this, [this] { _inputs.shearMap ? drawShear() : draw(); });
  if (_inputs.shearMap) {
    _subscription = _inputs.rawFrames.listen([this](const TesmarFrame& frame) {
      // Counts every frame received, including those a newer one replaces before it is drawn;
      // _drawn counts the others.
      ++_received;
      _newestRaw = frame;
      if (!_refresh.isActive()) _refresh.start();
    });
  } else {
    _subscription = _inputs.adjustedFrames.listen([this](const AdjustedTesmarFrame& frame) {
      ++_received;
      _newest = frame;
      // A running timer is left alone: restarting it with each frame would keep pushing the
      // timeout back under a fast stream, and nothing would be drawn. With a 16 ms interval and a
      // frame every 4 ms, about four frames share one draw, which shows the last.
      if (!_refresh.isActive()) _refresh.start();
    });
  }
}

// Rows follow the map's groups and, within a group, the order xp, xn, yp, yn; a role without a
// cell gets no row, so a group gives at most four.
std::vector<ShearRawChannelRow> shearRawChannelRows(const ShearSensorMap& map, const TesmarFrame& frame,
                                                    const AdjustmentTable& table, double resolutionkPa) {
  std::vector<ShearRawChannelRow> rows;
  const auto raw = frame.rawData();
  for (const auto& group : map.cellMaps()) {
    for (const auto role : {ShearChannelRole::xp, ShearChannelRole::xn, ShearChannelRole::yp, ShearChannelRole::yn}) {
      const TesmarSensorCell* cell = group.cellFor(role);
      if (!cell) continue;
      const int index = cell->scanningOrderNumber();
      // An index outside the frame's data reads as 0 instead of reaching past the end.
      const int value = index >= 0 && static_cast<std::size_t>(index) < raw.size() ? raw[static_cast<std::size_t>(index)] : 0;
      double kPa = value;
      if (const auto* adjustment = table.getCellById(index)) {
        kPa = adjustment->adjustedResult(value);
        // Rounds to the nearest step of the resolution: 12.3 kPa at 0.5 is 24.6 steps, rounded to
        // 25, so 12.5. A cell without an adjustment skips this and shows its raw number as kPa.
        if (resolutionkPa > 0) kPa = std::round(kPa / resolutionkPa) * resolutionkPa;
      }
      rows.push_back({QString::fromUtf8(shearRoleLabel(role).data(), static_cast<int>(shearRoleLabel(role).size())), index,
                      value, kPa});
    }
  }
  return rows;
}

// The listener captures this panel, so it must not be called once the panel is going away.
LiveDevicePanel::~LiveDevicePanel() { _subscription.cancel(); }

void LiveDevicePanel::draw() {
  if (!_newest) return;
  AdjustedTesmarFrame frame = std::move(*_newest);
  // Moving out of an optional leaves it engaged, so it is emptied explicitly; otherwise the next
  // draw would take the moved-from frame for a new one.
  _newest.reset();
  const TesmarResultsForFrame results = safeTesmarResultsFrame(frame, _inputs.geometry);
  paintFrame(frame, results);
  // Kept so that setShowRawValues() can repaint without waiting for another frame.
  _drawnFrame = frame;
  ++_drawn;
  // Runs only for drawn frames, after painting, so the samples passed on are thinned to the pace
  // of the screen.
  if (_inputs.onSample) _inputs.onSample(frame, liveMetricPoint(frame, results));
}

void LiveDevicePanel::drawShear() {
  if (!_newestRaw) return;
  TesmarFrame frame = std::move(*_newestRaw);
  _newestRaw.reset();
  ShearViewInputs inputs{_inputs.shearMap, frame, _inputs.shearCalibration, _inputs.showRawValues};
  // First frame: one of the two views is created and stays for the life of the panel; later frames
  // only give it new inputs.
  if (!_shear && !_shear3D) {
    _waiting->hide();
    if (_inputs.show3D) {
      _shear3D = new ShearSurface3DView(inputs, this);
    } else {
      _shear = new ShearPainterCache(inputs, this);
    }
    if (_inputs.showRawValues) {
      _rawTable = new QTableWidget(0, 4, this);
      _rawTable->setObjectName(QStringLiteral("shearRawChannelTable"));
      _rawTable->setHorizontalHeaderLabels(
          {QStringLiteral("Role"), QStringLiteral("Raw cell"), QStringLiteral("Raw"), QStringLiteral("kPa")});
      QFont bold = _rawTable->horizontalHeader()->font();
      bold.setBold(true);
      _rawTable->horizontalHeader()->setFont(bold);
      _rawTable->horizontalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
      _rawTable->verticalHeader()->hide();
      _rawTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
      _rawTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
      _rawTable->setStyleSheet(QStringLiteral("QTableWidget { border: 1px solid palette(mid); border-radius: 6px; }"));
    }
    // Geometry is set before show(), and show() is needed because children added to an already
    // visible parent stay hidden.
    placeMap();
    if (_shear) _shear->show();
    if (_shear3D) _shear3D->show();
    if (_rawTable) _rawTable->show();
  } else if (_shear) {
    _shear->setInputs(inputs);
  } else {
    _shear3D->setInputs(inputs);
  }
  // Read after the view has received this frame, so the sample's magnitude belongs to the same
  // frame as its time stamp.
  const ShearVectorFrame& vectors = _shear ? _shear->vectors() : _shear3D->vectors();
  if (_rawTable) {
    const auto rows = shearRawChannelRows(*_inputs.shearMap, frame, _inputs.adjustmentTable, _inputs.pressureResolutionkPa);
    _rawTable->setRowCount(static_cast<int>(rows.size()));
    const int digits = std::max(0, _inputs.fractionDigitsPressure);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto& row = rows[r];
      const QString values[] = {row.role, QString::number(row.rawCell), QString::number(row.raw),
                                QString::number(row.kPa, 'f', digits)};
      for (int c = 0; c < 4; ++c) {
        auto* item = _rawTable->item(static_cast<int>(r), c);
        // Items are created once per cell and owned by the table; later frames just change their
        // text, which avoids rebuilding the table at every draw.
        if (!item) {
          item = new QTableWidgetItem();
          item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
          _rawTable->setItem(static_cast<int>(r), c, item);
        }
        item->setText(values[c]);
      }
    }
  }
  ++_drawn;
  if (_inputs.onSample) {
    const LiveMetricPoint point = liveShearPoint(frame, vectors);
    // The shear path has no adjusted pressures, so the sample wraps the raw frame with
    // default-constructed ones and carries its result in the point.
    _inputs.onSample(AdjustedTesmarFrame(frame, AdjustedTesmarFrame::Pressures{}), point);
  }
}

// Repaints the last drawn frame at once, recomputing its results, without counting a draw or
// sending a second sample. The shear path never stores a drawn frame, so there the flag goes to
// the view with the next one.
void LiveDevicePanel::setShowRawValues(bool showRawValues) {
  if (_inputs.showRawValues == showRawValues) return;
  _inputs.showRawValues = showRawValues;
  if (_drawnFrame) paintFrame(*_drawnFrame, safeTesmarResultsFrame(*_drawnFrame, _inputs.geometry));
}

// Stored as well, so a surface created later starts with this look.
void LiveDevicePanel::setLook(LiveSurface3DLook look) {
  _inputs.look = look;
  if (_surface3D) _surface3D->setLook(look);
}

void LiveDevicePanel::paintFrame(const AdjustedTesmarFrame& frame, const TesmarResultsForFrame& results) {
  if (_inputs.show3D) {
    const auto& geometry = _inputs.geometry;
    PressureSceneSource source{.geometry = geometry,
                               .frame = frame,
                               .referenceFrame = std::nullopt,
                               .palette = _inputs.palette,
                               .groupPalettes = {},
                               .offsetX = std::isfinite(geometry.minPointMm().x) ? -geometry.minPointMm().x : 0,
                               .offsetY = 0,
                               .pressureCutOffkPa = _inputs.pressureCutOffkPa};
    if (!_surface3D) {
      _waiting->hide();
      _surface3D = new LiveSurface3DView(_inputs.look, this);
      placeMap();
      _surface3D->show();
    }
    _surface3D->setSources({std::move(source)});
    return;
  }
  SensorPainterSettings settings;
  settings.pressureCutOffkPa = _inputs.pressureCutOffkPa;
  settings.smoothedColor = _inputs.smoothedPressureColors;
  settings.fractionDigits = _inputs.fractionDigitsPressure;
  settings.showValues = true;
  settings.drawBorder = true;
  settings.showRawData = _inputs.showRawValues;
  settings.activeAreaCells = _inputs.activeAreaCells;
  settings.areasForBorderColor = _inputs.deviceAreas;
  applyBorderSettings(_inputs.borders, settings);
  settings.resultsForFrame = results;
  settings.deviceId = _inputs.deviceId;
  SensorPainterCacheInputs mapInputs{_inputs.geometry, frame, _inputs.palette, std::move(settings)};
  if (!_map) {
    _waiting->hide();
    _map = new SensorPainterCache(std::move(mapInputs), this);
    placeMap();
    _map->show();
  } else {
    _map->setInputs(std::move(mapInputs));
  }
}

void LiveDevicePanel::placeMap() {
  _waiting->setGeometry(rect());
  if (_shear || _shear3D) {
    // The raw channel table sits under the view, which takes the rest of the height.
    const int table =
        _rawTable ? std::min(height() / 2, 28 + 24 * 4 * static_cast<int>(_inputs.shearMap->cellMaps().size())) : 0;
    QWidget* view = _shear ? static_cast<QWidget*>(_shear) : _shear3D;
    view->setGeometry(0, 0, width(), height() - table);
    if (_rawTable) {
      _rawTable->setGeometry(0, height() - table, width(), table);
      // The columns share the width 1.2 : 1.6 : 1.4 : 1.4.
      // The viewport is not laid out yet here: the table's width less its frame and scroll bar.
      const int inner = _rawTable->width() - 2 * _rawTable->frameWidth() -
                        _rawTable->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _rawTable);
      constexpr double kShares[] = {1.2, 1.6, 1.4, 1.4};
      // 5.6 is the sum of the shares: an inner width of 560 gives 120, 160, 140 and 140. Fractions
      // are cut off, so the columns never add up to more than the inner width.
      for (int c = 0; c < 4; ++c) _rawTable->setColumnWidth(c, static_cast<int>(inner * kShares[c] / 5.6));
    }
    return;
  }
  if (_surface3D) {
    _surface3D->setGeometry(rect());
    return;
  }
  // Resizes before the first frame end here, with just the waiting label placed.
  if (!_map) return;
  const QSizeF mm(_inputs.geometry.widthOfGeometryMm(), _inputs.geometry.heigthOfGeometryMm());
  const QSizeF drawing = liveMapDrawingSize(QSizeF(size()), mm, _inputs.maxSensorSizeMm);
  const QSize s(static_cast<int>(drawing.width()), static_cast<int>(drawing.height()));
  // Centres the map in the panel; a map 300 wide in a panel of 500 starts at x = 100.
  _map->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void LiveDevicePanel::resizeEvent(QResizeEvent*) { placeMap(); }

}  // namespace quantorium
