#include "measuring/live/live_measurement.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

#include "measuring/ui/measurement_identification_slots.h"
#include "widgets/color_palette_column.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kMargin = 8;
constexpr int kLegendWidth = 40;
constexpr int kLegendGap = 8;

std::string legendSignature(const TesmarConfiguration& configuration) {
  std::string s = std::to_string(configuration.pressureCutOffkPa()) + "#";
  const auto palette = firstPalette(configuration);
  bool first = true;
  for (const auto& level : palette.levels()) {
    if (!first) s += "|";
    first = false;
    char color[16];
    std::snprintf(color, sizeof color, "%08x", level.color);
    s += std::to_string(level.pressure) + "-" + color;
  }
  return s;
}

}  // namespace

TesmarColorPalette firstPalette(const TesmarConfiguration& configuration) {
  const auto& palettes = configuration.cellGroupToColorPalette();
  return palettes.empty() ? TesmarColorPalette() : palettes.begin()->second;
}

std::vector<std::string> identificationLines(const std::vector<MeasurementIdentificationSlotSettings>& slots,
                                             const std::optional<MeasurementIdentification>& identification) {
  std::vector<std::string> lines;
  for (const auto& slot : slots) {
    if (!slot.isEnabled) continue;
    const auto value = valueAt(identification, slot.index);
    if (!value || value->empty()) continue;
    // A field always carries its name (possibly empty), which wins over the slot's own names.
    lines.push_back(nameAt(identification, slot.index).value_or(slot.displayName()) + ": " + *value);
  }
  return lines;
}

DeviceToMeasuringInfo sortedLiveDevices(DeviceToMeasuringInfo devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    return a.second.configuration.sensorGeometry().sensorChirality() <
           b.second.configuration.sensorGeometry().sensorChirality();
  });
  return devices;
}

std::vector<TesmarConfiguration> distinctLegendConfigurations(const std::vector<TesmarConfiguration>& configurations) {
  std::vector<TesmarConfiguration> kept;
  std::set<std::string> seen;
  for (const auto& c : configurations) {
    if (seen.insert(legendSignature(c)).second) kept.push_back(c);
  }
  return kept;
}

LiveMeasurement::LiveMeasurement(MeasuringViews views, DeviceToMeasuringInfo measuringDevices,
                                 std::vector<std::string> disconnectedDeviceIds, std::vector<CameraPtr> cameras,
                                 QWidget* parent)
    : QWidget(parent),
      _views(std::move(views)),
      _devices(sortedLiveDevices(std::move(measuringDevices))),
      _deviceArea(new QWidget(this)),
      _charts(new QWidget(this)) {
  QSizeF maxMm(0, 0);
  for (const auto& [device, info] : _devices) {
    const auto& g = info.configuration.sensorGeometry();
    maxMm = QSizeF(std::max(maxMm.width(), std::abs(g.widthOfGeometryMm())),
                   std::max(maxMm.height(), std::abs(g.heigthOfGeometryMm())));
  }
  const auto identification = _views.measuring ? _views.measuring->state().measurementIdentification()
                                               : std::optional<MeasurementIdentification>();
  std::vector<std::string> lines;
  if (_views.identificationSettings) lines = identificationLines(_views.identificationSettings->state().slots, identification);
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;

  auto* row = new QHBoxLayout(_deviceArea);
  row->setContentsMargins(0, 0, 0, 0);
  _samples.assign(_devices.size(), 0);
  std::vector<TesmarConfiguration> configurations;
  for (std::size_t i = 0; i < _devices.size(); ++i) {
    const auto& [device, info] = _devices[i];
    configurations.push_back(info.configuration);
    auto* column = new QWidget(_deviceArea);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(QString::fromStdString(device->name()), column);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    if (_views.deviceConfigurations) {
      if (const auto entry = _views.deviceConfigurations->currentEntry(device->id());
          entry && entry->configurationFilePath) {
        auto* file = new QLabel(QString::fromStdString(entry->configurationFilePath->stem().string()), column);
        file->setAlignment(Qt::AlignCenter);
        QFont small = file->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        file->setFont(small);
        layout->addWidget(file);
      }
    }
    if (!joined.empty()) {
      auto* block = new QLabel(QString::fromStdString(joined), column);
      block->setAlignment(Qt::AlignCenter);
      block->setObjectName(QStringLiteral("identification"));
      layout->addWidget(block);
    }
    if (std::find(disconnectedDeviceIds.begin(), disconnectedDeviceIds.end(), device->id()) != disconnectedDeviceIds.end()) {
      auto* stale = new QLabel(uiTexts(this).deviceLost(), column);
      stale->setObjectName(QStringLiteral("staleDeviceWarning"));
      stale->setAlignment(Qt::AlignCenter);
      stale->setStyleSheet(QStringLiteral("color: #FFA000"));
      layout->addWidget(stale);
    }
    layout->addSpacing(20);
    const auto& configuration = info.configuration;
    auto* panel = new LiveDevicePanel(
        {.adjustedFrames = info.adjustedStream,
         .deviceId = device->id(),
         .geometry = configuration.sensorGeometry(),
         .palette = firstPalette(configuration),
         .pressureCutOffkPa = configuration.pressureCutOffkPa(),
         .fractionDigitsPressure = 0,
         .smoothedPressureColors = false,
         .maxSensorSizeMm = maxMm,
         .onSample = [this, i](const AdjustedTesmarFrame&, const LiveMetricPoint&) { ++_samples[i]; }},
        column);
    layout->addWidget(panel, 1);
    _panels.push_back(panel);
    row->addWidget(column, 1);
  }
  for (const auto& c : distinctLegendConfigurations(configurations)) {
    auto* legend = new ColorPaletteColumn(firstPalette(c), c.pressureCutOffkPa(), 0, this);
    _legend.push_back(legend);
  }
  _chartsDivider = new LiveDivider(Qt::Vertical, [this](double dx) {
    const double inner = width() - 2 * kMargin;
    _chartsFraction = chartsFractionAfterDrag(liveCardWidths(inner, _chartsFraction, true), inner, dx);
    place();
  }, this);
  if (!cameras.empty()) {
    _cameras = new LiveCameraPanel(std::move(cameras), this);
    _cameraDivider = new LiveDivider(Qt::Horizontal, [this](double dy) {
      const double h = height() - 2 * kMargin;
      _cameraFraction = cameraFractionAfterDrag(liveCameraSplit(h, _cameraFraction, true), h, _cameraFraction, dy);
      place();
    }, this);
  }
}

LiveMeasurement::~LiveMeasurement() = default;

void LiveMeasurement::resizeEvent(QResizeEvent*) { place(); }

void LiveMeasurement::place() {
  const QRect inner = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const double w = std::max(0, inner.width());
  const double h = std::max(0, inner.height());
  const auto widths = liveCardWidths(w, _chartsFraction, true);
  int x = inner.left() + static_cast<int>(kLiveToggleColumnWidth);
  const int left = static_cast<int>(std::lround(widths.left));
  const int legendWidth =
      _legend.empty() ? 0 : static_cast<int>(_legend.size()) * (kLegendWidth + kLegendGap) - kLegendGap;
  const int deviceWidth = std::max(0, left - (legendWidth > 0 ? legendWidth + kLegendGap : 0));
  _deviceArea->setGeometry(x, inner.top(), deviceWidth, static_cast<int>(h));
  int lx = x + deviceWidth + (legendWidth > 0 ? kLegendGap : 0);
  for (auto* legend : _legend) {
    legend->setGeometry(lx, inner.top(), std::min(kLegendWidth, std::max(0, x + left - lx)), static_cast<int>(h));
    lx += kLegendWidth + kLegendGap;
  }
  x += left;
  _chartsDivider->setGeometry(x, inner.top(), static_cast<int>(kLiveDividerWidth), static_cast<int>(h));
  x += static_cast<int>(kLiveDividerWidth + kLiveToggleColumnWidth);
  const int right = static_cast<int>(std::lround(widths.right));
  if (_cameras) {
    const auto split = liveCameraSplit(h, _cameraFraction, true);
    const int camera = static_cast<int>(std::lround(split.camera));
    _cameras->setGeometry(x, inner.top(), right, camera);
    _cameraDivider->setGeometry(x, inner.top() + camera, right, static_cast<int>(kLiveDividerWidth));
    const int chartsTop = camera + static_cast<int>(kLiveDividerWidth);
    _charts->setGeometry(x, inner.top() + chartsTop, right, std::max(0, static_cast<int>(h) - chartsTop));
  } else {
    _charts->setGeometry(x, inner.top(), right, static_cast<int>(h));
  }
}

LiveDivider::LiveDivider(Qt::Orientation orientation, std::function<void(double)> onDrag, QWidget* parent)
    : QWidget(parent), _orientation(orientation), _onDrag(std::move(onDrag)) {
  setCursor(orientation == Qt::Vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
}

void LiveDivider::mousePressEvent(QMouseEvent* event) { _last = event->globalPosition(); }

void LiveDivider::mouseMoveEvent(QMouseEvent* event) {
  const QPointF now = event->globalPosition();
  const double delta = _orientation == Qt::Vertical ? now.x() - _last.x() : now.y() - _last.y();
  _last = now;
  if (delta != 0 && _onDrag) _onDrag(delta);
}

void LiveDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::Mid));
  if (_orientation == Qt::Vertical) {
    p.drawLine(width() / 2, 0, width() / 2, height());
  } else {
    p.drawLine(0, height() / 2, width(), height() / 2);
  }
}

LiveCameraPanel::LiveCameraPanel(std::vector<CameraPtr> cameras, QWidget* parent)
    : QWidget(parent), _cameras(std::move(cameras)) {
  for (const auto& camera : _cameras) {
    auto* tile = new QLabel(QString::fromStdString(camera->name()), this);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background: black; color: white; border-radius: 8px"));
    _tiles.push_back(tile);
  }
}

void LiveCameraPanel::resizeEvent(QResizeEvent*) {
  if (_tiles.empty()) return;
  const int n = static_cast<int>(_tiles.size());
  _layout = bestCameraLayout(width(), height(), n);
  const double gridHeight = _layout.rows * _layout.tileHeight + (_layout.rows - 1) * kCameraTileGap;
  double y = (height() - gridHeight) / 2;
  for (int r = 0; r < _layout.rows; ++r) {
    const int first = r * _layout.columns;
    if (first >= n) break;
    const int count = std::min(first + _layout.columns, n) - first;
    const double rowWidth = count * _layout.tileWidth + (count - 1) * kCameraTileGap;
    double x = (width() - rowWidth) / 2;
    for (int i = first; i < first + count; ++i) {
      _tiles[i]->setGeometry(static_cast<int>(x), static_cast<int>(y), static_cast<int>(_layout.tileWidth),
                             static_cast<int>(_layout.tileHeight));
      x += _layout.tileWidth + kCameraTileGap;
    }
    y += _layout.tileHeight + kCameraTileGap;
  }
}

}  // namespace quantorium
