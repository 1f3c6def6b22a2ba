#include "measuring/live/live_device_panel.h"

#include <QLabel>
#include <QScreen>

#include <cmath>

#include "core/safe_results_frames.h"
#include "measuring/live/live_layout.h"
#include "measuring/ui/show_geometry.h"
#include "pressure_views/sensor_painter_cache.h"

namespace quantorium {

LiveMetricPoint liveMetricPoint(const AdjustedTesmarFrame& frame, const TesmarResultsForFrame& results) {
  return {.seconds = static_cast<double>(frame.dateTime().microsecondsSinceEpoch()) / 1e6,
          .meanPressureLoadedCellskPa = results.meanPressureLoadedCellskPa(),
          .meanPressureAllCellskPa = results.meanPressureAllCellskPa(),
          .forceN = results.forceN(),
          .pressurekPa = results.pressurekPa(),
          .areaSqCm = results.areaSqMm() / 100,
          .shearMagnitudekPa = 0};
}

int screenRefreshIntervalMs(const QWidget* widget) {
  const QScreen* screen = widget ? widget->screen() : nullptr;
  const double rate = screen ? screen->refreshRate() : 0;
  if (!(rate >= 1 && rate <= 1000)) return 16;
  return std::max(1, static_cast<int>(std::floor(1000.0 / rate)));
}

LiveDevicePanel::LiveDevicePanel(LiveDevicePanelInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _waiting(new QLabel(QStringLiteral("…"), this)) {
  _waiting->setAlignment(Qt::AlignCenter);
  _refresh.setSingleShot(true);
  _refresh.setInterval(screenRefreshIntervalMs(this));
  connect(&_refresh, &QTimer::timeout, this, [this] { draw(); });
  _subscription = _inputs.adjustedFrames.listen([this](const AdjustedTesmarFrame& frame) {
    ++_received;
    _newest = frame;
    if (!_refresh.isActive()) _refresh.start();
  });
}

LiveDevicePanel::~LiveDevicePanel() { _subscription.cancel(); }

void LiveDevicePanel::draw() {
  if (!_newest) return;
  AdjustedTesmarFrame frame = std::move(*_newest);
  _newest.reset();
  const TesmarResultsForFrame results = safeTesmarResultsFrame(frame, _inputs.geometry);
  paintFrame(frame, results);
  _drawnFrame = frame;
  ++_drawn;
  if (_inputs.onSample) _inputs.onSample(frame, liveMetricPoint(frame, results));
}

void LiveDevicePanel::setShowRawValues(bool showRawValues) {
  if (_inputs.showRawValues == showRawValues) return;
  _inputs.showRawValues = showRawValues;
  if (_drawnFrame) paintFrame(*_drawnFrame, safeTesmarResultsFrame(*_drawnFrame, _inputs.geometry));
}

void LiveDevicePanel::paintFrame(const AdjustedTesmarFrame& frame, const TesmarResultsForFrame& results) {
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
  if (!_map) return;
  const QSizeF mm(_inputs.geometry.widthOfGeometryMm(), _inputs.geometry.heigthOfGeometryMm());
  const QSizeF drawing = liveMapDrawingSize(QSizeF(size()), mm, _inputs.maxSensorSizeMm);
  const QSize s(static_cast<int>(drawing.width()), static_cast<int>(drawing.height()));
  _map->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

void LiveDevicePanel::resizeEvent(QResizeEvent*) { placeMap(); }

}  // namespace quantorium
