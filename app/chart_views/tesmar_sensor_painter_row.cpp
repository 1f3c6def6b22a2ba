/*
 * Shows one pressure picture per device side by side and keeps them at the frame of playback. The
 * work runs in three stages, each ending in the next: relayout() checks the active areas and
 * computes the boxes, rebuildPictures() fills one slot per box, and place() applies zoom and pan.
 * A new config or size enters at the first stage, a new frame at the second, and wheel or drag at
 * the third. Boxes and slots are matched by row key, which exists even for a device without an id.
 */
#include "chart_views/tesmar_sensor_painter_row.h"

#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <set>

#include "chart_views/chart_frame_lookup.h"
#include "chart_views/chart_pictures.h"
#include "pressure_charts/chart_load_status.h"
#include "pressure_views/sensor_painter_cache.h"
#include "pressure_views/tesmar_device_palette.h"

namespace quantorium {

namespace {

std::string deviceIdOf(const TesmarOfflineDeviceInformation& device) { return device.configuration().hardwareIdentifiers().tesmarId(); }

// Uses x and y and drops z. normalized() keeps the width and height positive when the corners come
// reversed: x from 10 to 4 becomes left 4, width 6.
QRectF boundsMm(const TesmarSensorGeometry& geometry) {
  const Point3 lo = geometry.minPointMm(), hi = geometry.maxPointMm();
  return QRectF(QPointF(lo.x, lo.y), QPointF(hi.x, hi.y)).normalized();
}

}  // namespace

// Devices without an id would all share the empty key and so one slot; the hash tells them apart.
std::string sensorRowKeyOf(const TesmarOfflineDeviceInformation& device) {
  const auto id = deviceIdOf(device);
  // An unknown device's record is equal only to its copies, and so is its hash.
  return id.empty() ? "#unknown-" + std::to_string(device.hash()) : id;
}

TesmarColorPalette defaultTesmarPalette() {
  return TesmarColorPalette({{20, 0xFF000000}, {40, 0xFF0000FF}, {60, 0xFF00FFFF}, {100, 0xFF00FF00},
                             {150, 0xFFFFFF00}, {220, 0xFFFF0000}, {300, 0xFFFF00FF}});
}

// Collects the active cells of each charted device. The optional is empty when no area is active,
// which differs from a map without a given device. It fails when an area names a device twice or
// names one that is not in the chart.
Result<std::string, std::optional<std::map<std::string, std::vector<TesmarAreaCell>>>> activeAreaCellsByDeviceId(
    const TesmarChartLoaded& state, const std::vector<TesmarArea>& activeAreas) {
  using Map = std::map<std::string, std::vector<TesmarAreaCell>>;
  if (activeAreas.empty()) return Success(std::optional<Map>());
  std::set<std::string> chartIds;
  for (const auto& [device, results] : state.tesmarDeviceToResults) chartIds.insert(deviceIdOf(device));
  for (const auto& area : activeAreas) {
    // Starts afresh for each area, so two areas may name the same device but one area may not name
    // it twice.
    std::set<std::string> seen;
    for (const auto& part : area.areasForDevices()) {
      if (!seen.insert(part.deviceId()).second || !chartIds.contains(part.deviceId())) {
        return Failure(std::string(kAreaDevicesError));
      }
    }
  }
  Map result;
  for (const auto& [device, results] : state.tesmarDeviceToResults) {
    const std::string id = deviceIdOf(device);
    std::vector<TesmarAreaCell> cells;
    std::set<int> numbers;
    bool hasPart = false;
    for (const auto& area : activeAreas) {
      for (const auto& part : area.areasForDevices()) {
        if (part.deviceId() != id) continue;
        hasPart = true;
        for (const auto& cell : part.activeCells()) {
          const int number = cell.cell.scanningOrderNumber();
          // numbers mirrors cells, so when the insert fails the search below does find an entry.
          // Cells 5 and 7 from one area and 7 from a later one give 5, 7, with the later 7.
          if (numbers.insert(number).second) {
            cells.push_back(cell);
          } else {
            // A later cell of the same number replaces the value at the first position.
            *std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return c.cell.scanningOrderNumber() == number; }) = cell;
          }
        }
      }
    }
    // A device whose parts have no active cells still gets an entry with an empty list; a device
    // in no area gets none. rebuildPictures() treats the two differently.
    if (hasPart) result[id] = std::move(cells);
  }
  return Success(std::optional<Map>(std::move(result)));
}

// Places the devices with one common scale, so their sizes stay comparable. Two sensors of 100 x
// 300 mm in 440 x 302: usable is 436, scaleX 2.18, scaleY 1, so scale is 1 and gap (436 - 200) / 4
// = 59. The boxes are 102 wide and start at 59 and 220.
std::vector<SensorPainterRowBox> sensorPainterRowLayout(const TesmarChartLoaded& state, QSizeF available) {
  std::map<std::string, QRectF> bounds;
  double w = 0, h = 0;
  for (const auto& [device, results] : state.tesmarDeviceToResults) {
    const QRectF b = boundsMm(device.configuration().sensorGeometry());
    bounds[sensorRowKeyOf(device)] = b;
    w += b.width();
    h = std::max(h, b.height());
  }
  const auto n = static_cast<double>(state.tesmarDeviceToResults.size());
  // Each box is 2 larger than its picture, and place() takes 1 off each side again; that room is
  // set aside before scaling.
  const double usable = available.width() - 2 * n;
  const double scaleX = w > 0 ? usable / w : 1;
  const double scaleY = h > 0 ? (available.height() - 2) / h : 1;
  const double scale = std::min(scaleX, scaleY);
  const double gap = (usable - w * scale) / (n + 2);
  std::vector<SensorPainterRowBox> boxes;
  double x = 0;
  // The boxes follow this order, not that of the loop above, so the bounds are looked up by key.
  for (const auto& device : tesmarDeviceOrder(state.tesmarDeviceToResults)) {
    const QRectF b = bounds[sensorRowKeyOf(device)];
    const double left = x + gap;
    const double bw = b.width() * scale + 2, bh = b.height() * scale + 2;
    boxes.push_back({deviceIdOf(device), QRectF(left, (available.height() - bh) / 2, bw, bh), sensorRowKeyOf(device)});
    x = left + bw;
  }
  return boxes;
}

void showFrameNotLoaded(QWidget*& slot, QWidget* parent) { showFrameMessage(slot, parent, ChartLoadMessage::frameNotLoaded); }

// Turns the slot into a centred message. A label already there is reused; a picture there is
// deleted first. The slot is a reference, so the caller's map sees the new widget, which place()
// later shows.
void showFrameMessage(QWidget*& slot, QWidget* parent, ChartLoadMessage message) {
  auto* label = dynamic_cast<QLabel*>(slot);
  if (!label) {
    delete slot;
    label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    slot = label;
  }
  label->setText(chartLoadLocalizedText(parent, ChartLoadText::of(message)));
}

TesmarSensorPainterRow::TesmarSensorPainterRow(Config config, std::shared_ptr<PlaybackBloc> playback, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _playback(std::move(playback)) {
  // Without playback there is no subscription, and the pictures stay at the initial _frame.
  if (_playback) {
    _frame = _playback->state().frameNumber;
    _playbackStates = _playback->stream().listen([this](const PlaybackState& state) {
      if (state.frameNumber == _frame) return;  // other changes of playback leave the pictures
      _frame = state.frameNumber;
      rebuildPictures();
    });
  }
  relayout();
}

TesmarSensorPainterRow::~TesmarSensorPainterRow() = default;

// Rebuilds everything but leaves zoom and pan alone, unlike a resize.
void TesmarSensorPainterRow::setConfig(Config config) {
  _config = std::move(config);
  relayout();
}

void TesmarSensorPainterRow::relayout() {
  for (auto& [id, w] : _pictures) delete w;
  _pictures.clear();
  delete _error;
  // Must go back to null, as rebuildPictures() takes a set _error as a sign to draw nothing.
  _error = nullptr;
  _boxes.clear();
  if (!_config.state) return;
  auto cells = activeAreaCellsByDeviceId(*_config.state, _config.activeAreas);
  if (cells.isFailure()) {
    _error = new QLabel(QString::fromStdString(cells.failure().value_or(kAreaDevicesError)), this);
    _error->setAlignment(Qt::AlignCenter);
    _error->setGeometry(rect());
    // A child created while its parent is already visible stays hidden until it is shown.
    _error->show();
    return;
  }
  _activeCells = cells.value();
  _boxes = sensorPainterRowLayout(*_config.state, QSizeF(size()));
  rebuildPictures();
}

void TesmarSensorPainterRow::rebuildPictures() {
  // Frame changes from playback can arrive while the row is empty or shows an error.
  if (!_config.state || _error) return;
  const auto& state = *_config.state;
  const auto& shared = state.sharedState;
  // Raw data is shown per frame, so it overrides the chosen picture option.
  const ForcePictureDisplayOptions option = _config.showRawData ? ForcePictureDisplayOptions::totalForces : state.forcePictureOption;
  for (const auto& box : _boxes) {
    const TesmarOfflineDeviceInformation* device = nullptr;
    const std::vector<TesmarResultsForFrame>* results = nullptr;
    for (const auto& [d, r] : state.tesmarDeviceToResults) {
      if (sensorRowKeyOf(d) == box.key) {
        device = &d;
        results = r.get();
      }
    }
    if (!device) continue;
    const TesmarResultsForFrame* atFrame = results ? chartResultsShownAt(*results, _frame, state.lineFramesPerFrameOf(*device)) : nullptr;
    QWidget*& slot = _pictures[box.key];
    // Comes before the next check, which would also match a device that has ended and show the
    // more general message.
    if (!atFrame && option == ForcePictureDisplayOptions::totalForces && state.endedBy(*device, _frame)) {
      showFrameMessage(slot, this, ChartLoadMessage::deviceEnded);
      continue;
    }
    if (!results || results->empty() || (!atFrame && option == ForcePictureDisplayOptions::totalForces)) {
      showFrameNotLoaded(slot, this);
      continue;
    }
    // Reaching this without a result at the frame means that the option is not totalForces; the
    // first result then stands in until the device's picture replaces it below.
    const TesmarResultsForFrame& shownResults = atFrame ? *atFrame : results->front();
    const auto& geometry = device->configuration().sensorGeometry();
    AdjustedTesmarFrame frame = shownResults.adjustedData();
    std::optional<TesmarResultsForFrame> marked = shownResults;
    const TesmarDevicePictures* pictures = picturesFor(state, option);
    if (pictures) {
      const auto* picture = devicePicture(*pictures, *device);
      if (state.calculationProgress == CalculationProgress::inProgress || !picture || picture->empty()) {
        marked.reset();  // the totals are not there yet: the frame, unmarked
      } else {
        frame = picture->front();
        // The marks must belong to the frame being drawn, so they are computed again from the
        // picture.
        marked = tesmarResultsFrame(frame, geometry);
      }
    }
    if (_config.showRawData) marked.reset();
    SensorPainterSettings settings;
    settings.pressureCutOffkPa = device->configuration().pressureCutOffkPa();
    settings.smoothedColor = shared.smoothedPressureColors;
    settings.fractionDigits = shared.fractionDigitsPressure;
    settings.showValues = true;
    settings.resultsForFrame = marked;
    if (_activeCells && _activeCells->contains(box.deviceId)) {
      settings.activeAreaCells = _activeCells->at(box.deviceId);
    } else if (_config.areasForBorderColor && _config.areasForBorderColor->empty()) {
      settings.activeAreaCells = std::vector<TesmarAreaCell>{};
    }
    // A set list wins even when it is empty; activeAreas is used just when it is unset. Areas that
    // do not name this device are skipped.
    for (const auto& area : _config.areasForBorderColor.value_or(_config.activeAreas)) {
      const auto& parts = area.areasForDevices();
      if (std::any_of(parts.begin(), parts.end(), [&](const auto& p) { return p.deviceId() == box.deviceId; })) {
        settings.areasForBorderColor.push_back(area);
      }
    }
    settings.borderColor = _config.borderColor;
    settings.borderWidth = _config.borderWidth;
    settings.deviceId = box.deviceId;
    settings.drawBorder = true;
    settings.maskBorderWidth = _config.maskBorderWidth;
    settings.shouldDrawColoredBorder = _config.shouldDrawColoredBorder;
    settings.showRawData = _config.showRawData;
    const auto& palettes = device->configuration().cellGroupToColorPalette();
    // Takes the first palette of the map, or the default one when the device has none.
    SensorPainterCacheInputs inputs{geometry, frame, palettes.empty() ? defaultTesmarPalette() : palettes.begin()->second, settings};
    showInSlot<SensorPainterCache>(slot, std::move(inputs), this);
  }
  place();
}

void TesmarSensorPainterRow::place() {
  for (const auto& box : _boxes) {
    const auto it = _pictures.find(box.key);
    if (it == _pictures.end()) continue;
    // Scales the box from the origin, then shifts it. A box at (10, 0) of 102 x 302 with zoom 2
    // and pan (-20, 0) becomes (0, 0) of 204 x 604, less 1 on each side.
    const QRectF r(box.box.topLeft() * _zoom + _pan, box.box.size() * _zoom);
    it->second->setGeometry(r.adjusted(1, 1, -1, -1).toRect());
    it->second->show();
  }
}

void TesmarSensorPainterRow::setZoom(double zoom, QPointF around) {
  const double next = std::clamp(zoom, kMinZoom, kMaxZoom);
  // The point under `around` stays where it is.
  _pan = around - (around - _pan) * (next / _zoom);
  _zoom = next;
  place();
}

SensorPainterCache* TesmarSensorPainterRow::pictureOf(const std::string& key) const {
  return viewInSlot<SensorPainterCache>(_pictures, key);
}

QString TesmarSensorPainterRow::messageOf(const std::string& key) const { return textInSlot(_pictures, key); }

// Gives an empty string when the slot holds no label. messageOf() passes a row key as the id.
QString textInSlot(const std::map<std::string, QWidget*>& views, const std::string& deviceId) {
  auto* label = viewInSlot<QLabel>(views, deviceId);
  return label ? label->text() : QString();
}

QString TesmarSensorPainterRow::rowError() const { return _error ? _error->text() : QString(); }

void TesmarSensorPainterRow::resizeEvent(QResizeEvent*) {
  // Zoom and pan belong to the old boxes, and relayout() ends by applying them, so they are reset
  // first.
  _zoom = 1;
  _pan = {};
  relayout();
}

void TesmarSensorPainterRow::wheelEvent(QWheelEvent* event) {
  event->accept();
  if (event->angleDelta().y() == 0) return;
  // 1.25 * 0.8 is 1, so a step in and a step out cancel unless a limit was hit. A purely
  // horizontal wheel has already returned above.
  setZoom(_zoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8), event->position());
}

void TesmarSensorPainterRow::mousePressEvent(QMouseEvent* event) { _dragFrom = event->position(); }

void TesmarSensorPainterRow::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragFrom || !(event->buttons() & Qt::LeftButton)) return;
  _pan += event->position() - *_dragFrom;
  // Moves the start along with the pointer, so each event adds just the distance since the last
  // one.
  _dragFrom = event->position();
  place();
}

}  // namespace quantorium
