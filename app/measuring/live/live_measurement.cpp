/*
 * Builds the live card from the current view states and throws it away for a new one when
 * something it was built from changes. State streams lead to rebuildIfChanged(), which compares
 * structureKey() with the key of the shown card; rebuild() then runs clearCard(), buildCard(),
 * buildRight() and place() in that order. Frames take another path: a device panel or the combined
 * 3D scene reports them, onMetricSample() puts them in _buffers, and a single-shot timer refreshes
 * the charts. The buffers, the chart flags and the two area fractions live outside the card and so
 * survive a rebuild.
 */
#include "measuring/live/live_measurement.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "core/safe_results_frames.h"
#include "mask_results/live_mask_results_panel.h"
#include "settings/display_settings_cubit.h"
#include "measuring/live/combined_live_3d_view.h"
#include "measuring/live/combined_live_charts.h"
#include "measuring/live/stale_device_warning.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "widgets/color_palette_column.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kMargin = 8;
constexpr int kLegendWidth = 40;
constexpr int kLegendGap = 8;

// Two configurations with the same cut-off and the same levels in the same order give the same
// text, which is how distinctLegendConfigurations() finds legends that would look alike.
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
  // Takes whichever group the container lists first; without palettes the result is a
  // default-constructed one, so callers need no empty check.
  return palettes.empty() ? TesmarColorPalette() : palettes.begin()->second;
}

std::vector<std::string> identificationLines(const std::vector<MeasurementIdentificationSlotSettings>& slots,
                                             const std::optional<MeasurementIdentification>& identification) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : identificationEntries(slots, identification)) lines.push_back(name + ": " + value);
  return lines;
}

DeviceToMeasuringInfo sortedLiveDevices(DeviceToMeasuringInfo devices) {
  // Stable, so devices with the same chirality keep the order they came in. The resulting
  // positions index _samples and the per-device vectors of Derived.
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
    // The first configuration of each signature is kept, so the legends follow the device order.
    if (seen.insert(legendSignature(c)).second) kept.push_back(c);
  }
  return kept;
}

std::vector<TesmarArea> areasOnDevice(const std::vector<TesmarArea>& areas, const std::string& deviceId) {
  std::vector<TesmarArea> out;
  for (const auto& area : areas) {
    const auto& parts = area.areasForDevices();
    // One part on the device is enough, and the area is then copied whole, including its parts on
    // other devices.
    if (std::any_of(parts.begin(), parts.end(), [&](const auto& part) { return part.deviceId() == deviceId; })) {
      out.push_back(area);
    }
  }
  return out;
}

// A snapshot of all the states a card is built from. Entry i of effective and shearMaps belongs to
// _devices[i], so these vectors must be filled in that order and without gaps.
struct LiveMeasurement::Derived {
  DisplaySettingsState display;
  TesmarMaskState mask;
  std::vector<TesmarConfiguration> effective;  // per sorted device
  std::vector<std::shared_ptr<const ShearSensorMap>> shearMaps;  // per sorted device, null when none
  bool allShear = false;
  bool chartsEnabled = true;
  bool chartsVisible = true;
  bool show3D = false;
  bool combined3D = false;
  bool phone = false;
  QSizeF maxSensorSizeMm;
  std::string identification;
};

LiveMeasurement::LiveMeasurement(MeasuringViews views, DeviceToMeasuringInfo measuringDevices,
                                 std::vector<std::string> disconnectedDeviceIds, std::vector<CameraPtr> cameras,
                                 QWidget* parent)
    : QWidget(parent),
      _views(std::move(views)),
      _devices(sortedLiveDevices(std::move(measuringDevices))),
      _disconnected(std::move(disconnectedDeviceIds)),
      _cameraList(std::move(cameras)) {
  _samples.assign(_devices.size(), 0);
  std::vector<LiveDeviceSideInput> sides;
  for (const auto& [device, info] : _devices) {
    sides.push_back({device->id(), device->name(), info.configuration.sensorGeometry().sensorChirality()});
  }
  // Computed once from the sorted devices, so a device keeps its chart colour through rebuilds.
  _colors = buildDeviceColorMap(sides);
  const auto d = display();
  // The fractions are read from the settings here and afterwards changed by the dividers. A later
  // settings event does not overwrite them.
  _chartsFraction = d.liveMeasurementChartsAreaFraction;
  _cameraFraction = d.liveMeasurementCameraAreaFraction;
  _chartsRefresh.setSingleShot(true);
  _chartsRefresh.setInterval(screenRefreshIntervalMs(this));
  // Samples that arrive while the timer runs share one refresh. The check for _charts covers cards
  // without a charts area, such as the phone's.
  connect(&_chartsRefresh, &QTimer::timeout, this, [this] {
    if (!_charts) return;
    ++_chartRefreshes;
    _charts->refresh();
  });
  // Generic, so one handler fits streams of different value types. The delivered value is ignored
  // because rebuildIfChanged() reads the states again.
  const auto changed = [this](const auto&) { rebuildIfChanged(); };
  if (_views.displaySettings) _subscriptions.push_back(_views.displaySettings->stream().listen(changed));
  if (_views.mask) _subscriptions.push_back(_views.mask->stream().listen(changed));
  if (_views.tab) _subscriptions.push_back(_views.tab->stream().listen(changed));
  if (_views.identificationSettings) _subscriptions.push_back(_views.identificationSettings->stream().listen(changed));
  if (_views.measuring) _subscriptions.push_back(_views.measuring->stream().listen(changed));
  if (_views.deviceConfigurations) _subscriptions.push_back(_views.deviceConfigurations->changes().listen(changed));
  rebuild();
}

LiveMeasurement::~LiveMeasurement() {
  // The subscriptions go first, so no state event can start a rebuild while the card is being torn
  // down. The card goes next, while _buffers, which its charts point to, still exists.
  _subscriptions.clear();
  clearCard();
}

DisplaySettingsState LiveMeasurement::display() const {
  return _views.displaySettings ? _views.displaySettings->state() : DisplaySettingsState{};
}

// Without a tab state the widget counts as selected.
bool LiveMeasurement::tabSelected() const { return !_views.tab || _views.tab->state(); }

// Reads the states and changes nothing. structureKey() and rebuild() both go through it, so the
// comparison and the card follow the same rules.
LiveMeasurement::Derived LiveMeasurement::derive() const {
  Derived d;
  d.display = display();
  if (_views.mask) d.mask = _views.mask->state();
  d.phone = _views.platform && _views.platform(this).platform == TargetPlatform::iOS;
  double maxW = 0;
  double maxH = 0;
  for (const auto& [device, info] : _devices) {
    // The mask may replace a device's configuration; the views draw with this effective one, while
    // the common scale below uses the geometry of the measuring configuration.
    d.effective.push_back(d.mask.configurationForDevice(device->id(), info.configuration));
    const auto& g = info.configuration.sensorGeometry();
    // Width and height are taken separately and may come from different devices: mats of 100 x 300
    // and 200 x 150 give 200 x 300. Both panels then draw at one scale and both fit. The sign is
    // dropped because a geometry's extent may be negative.
    maxW = std::max(maxW, std::abs(g.widthOfGeometryMm()));
    maxH = std::max(maxH, std::abs(g.heigthOfGeometryMm()));
  }
  d.maxSensorSizeMm = QSizeF(maxW, maxH);
  // Shear views only when every device is a shear sensor; otherwise all are drawn as pressure maps.
  d.allShear = !d.effective.empty();
  // The maps are kept even after allShear has turned false, to hold the positions in step with
  // _devices; buildCard() does not pass them on in that case.
  for (const auto& configuration : d.effective) {
    auto map = ShearSensorMap::tryParse(configuration.sensorGeometry());
    d.allShear = d.allShear && map.has_value();
    d.shearMaps.push_back(map ? std::make_shared<const ShearSensorMap>(std::move(*map)) : nullptr);
  }
  d.chartsEnabled = d.display.showLiveCharts;
  d.chartsVisible = d.chartsEnabled && (d.allShear ? _flags.showShearMagnitudeChart
                                                   : (_flags.showForceChart || _flags.showPeakPressureChart ||
                                                      _flags.showMeanPressureChart || _flags.showAreaChart));
  // Without display settings the toggle's value lives in this widget.
  const bool show3DMesh = _views.displaySettings ? d.display.show3DMesh : _localShow3D;
  // Raw values rule out 3D for pressure maps but not for shear views, and a phone gets no 3D at
  // all.
  d.show3D = !d.phone && show3DMesh && (!_showRaw || d.allShear);
  // A single pressure mat turns in its own panel; several share one scene.
  d.combined3D = d.show3D && !d.allShear && _devices.size() > 1;
  const auto identification = _views.measuring ? _views.measuring->state().measurementIdentification()
                                               : std::optional<MeasurementIdentification>();
  if (_views.identificationSettings) {
    for (const auto& line : identificationLines(_views.identificationSettings->state().slots, identification)) {
      d.identification += (d.identification.empty() ? "" : "\n") + line;
    }
  }
  return d;
}

// Everything the card's structure depends on, so that a state change that touches none of it
// (a frame count, a device's battery) leaves the card alone.
std::string LiveMeasurement::structureKey() const {
  // While the tab is hidden the key stays the same whatever else changes, so nothing is rebuilt.
  // Selecting the tab gives a different key and with it a fresh card.
  if (!tabSelected()) return "hidden";
  const auto d = derive();
  // A value that buildCard() or buildRight() reads from the states belongs in this key, or the
  // card goes on showing the old one. Two things are left out on purpose of the update paths: the
  // area fractions, so that a drag that writes them to the settings does not destroy the divider
  // in the user's hand, and the chart flags, which buildRight() handles alone.
  std::string key = d.identification + "|" + std::to_string(d.combined3D) + std::to_string(d.show3D) + std::to_string(d.allShear) + std::to_string(_showRaw) + std::to_string(d.chartsEnabled) +
                    std::to_string(d.phone) + std::to_string(d.display.fractionDigitsPressure) +
                    std::to_string(d.display.fractionDigitsForce) + std::to_string(d.display.fractionDigitsArea) +
                    std::to_string(d.display.smoothedPressureColors) + std::to_string(d.display.shouldDrawColoredBorder) +
                    std::to_string(d.display.borderWidth) + std::to_string(d.display.maskBorderWidth) +
                    std::to_string(d.display.cellBorderColorArgb) + std::to_string(d.display.chartMaxForce) +
                    std::to_string(d.display.chartMaxPressure) + std::to_string(d.display.chartMaxArea) +
                    "|" + d.mask.toString();
  if (_views.deviceConfigurations) {
    for (const auto& [device, info] : _devices) {
      // A device's column shows its configuration file's name, so another path has to change the
      // key. No entry and an entry without a path count as the same.
      const auto entry = _views.deviceConfigurations->currentEntry(device->id());
      key += "|" + (entry && entry->configurationFilePath ? entry->configurationFilePath->string() : std::string());
    }
  }
  return key;
}

void LiveMeasurement::rebuildIfChanged() {
  if (structureKey() != _shownKey) {
    rebuild();
    return;
  }
  // The 3D look is no structure: the views keep their angles.
  if (!_views.displaySettings) return;
  const auto& display = _views.displaySettings->state();
  const auto edge = static_cast<std::uint32_t>(display.pressure3DSurfaceEdgeColor);
  // Either the combined scene or the panels exist: with the scene, _panels is empty and the loop
  // below does nothing.
  if (_combined3D) {
    _combined3D->setLook({.surface = display.pressure3DMode == Pressure3DMode::surface, .edgeColor = edge});
  }
  for (auto* panel : _panels) panel->setLook({.mode = display.pressure3DMode, .edgeColor = edge});
}

void LiveMeasurement::clearCard() {
  // A pending refresh must not fire for charts that are about to go.
  _chartsRefresh.stop();
  // The outermost widget owns the rest: with a mask panel the card is its child and goes with it,
  // so deleting both would delete the card twice. The pointers are cleared before the delete, so
  // that a call to place() or onMetricSample() in the meantime finds no card and returns.
  QWidget* old = _maskPanel ? static_cast<QWidget*>(_maskPanel) : _card;
  _card = nullptr;
  _maskPanel = nullptr;
  _phoneRow = nullptr;
  _panels.clear();
  _legend.clear();
  _deviceArea = nullptr;
  _combined3D = nullptr;
  _viewControls = nullptr;
  _chartControls = nullptr;
  _chartsDivider = nullptr;
  _cameras = nullptr;
  _cameraDivider = nullptr;
  _charts = nullptr;
  // Deleted now: its panels' subscriptions end with it, and no frame reaches a half-gone card.
  delete old;
}

namespace {

// Each device's stream with the period its recording declares.
void addMaskStreams(const DeviceToMeasuringInfo& devices, LiveMaskResultsPanel::Inputs& inputs) {
  for (const auto& [device, info] : devices) {
    inputs.frameStreams.emplace_back(device->id(), info.adjustedStream);
    // A rate of 0 or below declares no period, which also avoids the division by zero. 60 Hz
    // becomes 16667 microseconds, rounded to the nearest.
    if (const int rate = device->properties().sampleRateInHz; rate > 0) {
      inputs.framePeriods.emplace(device->id(), std::chrono::microseconds(std::llround(1e6 / rate)));
    }
  }
}

}  // namespace

void LiveMeasurement::rebuild() {
  // Stored before the check for the tab, so a hidden card is remembered as hidden and the return
  // to the tab is seen as a change.
  _shownKey = structureKey();
  clearCard();
  if (!tabSelected()) return;
  ++_cardBuilds;
  const auto d = derive();
  // place() and the divider callbacks run on every resize or drag and use these copies instead of
  // deriving all states again.
  _phone = d.phone;
  _chartsEnabled = d.chartsEnabled;
  _chartsVisible = d.chartsVisible;
  _legendShown = !d.allShear && !_showRaw;
  // Built without a parent, since it ends up either inside the mask panel or directly in this
  // widget.
  QWidget* card = buildCard(d);
  if (d.mask.hasActiveMask() && !d.allShear && !d.phone) {
    LiveMaskResultsPanel::Inputs inputs;
    inputs.mask = d.mask.stored()->mask;
    inputs.activeAreaIds = d.mask.activeAreaIds();
    addMaskStreams(_devices, inputs);
    // The buffers outlast the card, so after a rebuild the area series continue on the time axis
    // the device samples already use.
    inputs.timeOriginSeconds = _buffers.timeOriginSeconds();
    _maskPanel = new LiveMaskResultsPanel(nullptr, std::move(inputs), *_views.clock, this);
    _maskPanel->setGeometry(rect());
    card->setParent(_maskPanel);
    _maskPanel->layout()->addWidget(card);
    // _card has to be set before buildRight(), which makes its widgets children of it and returns
    // at once when it is null. _maskPanel is set by then too, because the charts take their scope
    // from it.
    _card = card;
    buildRight(d);
    _maskPanel->show();
  } else {
    card->setParent(this);
    card->setGeometry(rect());
    _card = card;
    buildRight(d);
    card->show();
  }
  // Comes last because it positions the dividers, legends and charts created above.
  place();
}

namespace {

// The card's own widget: tells its owner of every resize.
class LiveCardArea : public QWidget {
 public:
  LiveCardArea(std::function<void()> onResize, QWidget* parent) : QWidget(parent), _onResize(std::move(onResize)) {}

 protected:
  void resizeEvent(QResizeEvent*) override {
    // Inside the mask panel a layout sizes the card, at moments when LiveMeasurement itself may
    // not be resized. Without this call the areas would keep their old places.
    if (_onResize) _onResize();
  }

 private:
  std::function<void()> _onResize;
};

}  // namespace

// Makes one column per device, then the parts beside them. In the usual case a column holds its
// own panel; with combined3D the columns hold labels and warnings, and a single scene for all
// devices follows below them. The chart controls and charts are left to buildRight().
QWidget* LiveMeasurement::buildCard(const Derived& d) {
  auto* card = new LiveCardArea([this] { place(); }, nullptr);
  _deviceArea = new QWidget(card);
  QBoxLayout* row = nullptr;
  QVBoxLayout* outer = nullptr;
  if (d.combined3D) {
    outer = new QVBoxLayout(_deviceArea);
    outer->setContentsMargins(0, 0, 0, 0);
    row = new QHBoxLayout();
    outer->addLayout(row);
  } else if (d.phone) {
    // The direction is a starting value; place() switches it by the available width.
    row = _phoneRow = new QBoxLayout(QBoxLayout::LeftToRight, _deviceArea);
  } else {
    row = new QHBoxLayout(_deviceArea);
  }
  row->setContentsMargins(0, 0, 0, 0);
  const auto activeAreas = d.mask.activeAreas();
  std::vector<TesmarConfiguration> legendConfigurations;
  std::vector<CombinedLiveDevice> combined;
  for (std::size_t i = 0; i < _devices.size(); ++i) {
    const auto& [device, info] = _devices[i];
    const auto& effective = d.effective[i];
    legendConfigurations.push_back(effective);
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
    if (!d.identification.empty()) {
      auto* block = new QLabel(QString::fromStdString(d.identification), column);
      block->setAlignment(Qt::AlignCenter);
      block->setObjectName(QStringLiteral("identification"));
      layout->addWidget(block);
    }
    const bool lost = std::find(_disconnected.begin(), _disconnected.end(), device->id()) != _disconnected.end();
    if (d.combined3D) {
      // The scene holds every map: the warning stays in the device's column above it.
      if (lost) layout->addWidget(new StaleDeviceWarning(device->id(), _views.hub, column));
      // The scene gets the effective configuration along with the stream and hands it back with
      // each frame, as onPressureFrame() needs its geometry.
      combined.push_back({device->id(), info.adjustedStream, effective});
      row->addWidget(column, 1);
      continue;
    }
    layout->addSpacing(20);
    // A copy, because the sample callback captures it and runs long after this loop.
    const std::string id = device->id();
    // The panel gets both streams, and shearMap decides between them: it is null unless every
    // device is a shear sensor, even if this device's own map could be parsed. The shared
    // maxSensorSizeMm keeps all panels at one scale. onSample leads to onMetricSample(), which
    // feeds the charts.
    auto* panel = new LiveDevicePanel(
        {.adjustedFrames = info.adjustedStream,
         .rawFrames = info.measurementStream,
         .shearMap = d.allShear ? d.shearMaps[i] : nullptr,
         .shearCalibration = shearCalibrationFor(effective),
         .adjustmentTable = effective.adjustmentTable(),
         .pressureResolutionkPa = effective.pressureResolutionkPa(),
         .show3D = d.show3D,
         .look = {.mode = d.display.pressure3DMode,
                  .edgeColor = static_cast<std::uint32_t>(d.display.pressure3DSurfaceEdgeColor)},
         .deviceId = id,
         .geometry = effective.sensorGeometry(),
         .palette = firstPalette(effective),
         .pressureCutOffkPa = effective.pressureCutOffkPa(),
         .fractionDigitsPressure = static_cast<int>(d.display.fractionDigitsPressure),
         .smoothedPressureColors = d.display.smoothedPressureColors,
         .maxSensorSizeMm = d.maxSensorSizeMm,
         .showRawValues = !d.phone && _showRaw,
         .activeAreaCells = d.mask.activeAreaCellsForDevice(id),
         .deviceAreas = areasOnDevice(activeAreas, id),
         .borders = mapBorderSettings(d.display),
         .onSample = [this, id](const AdjustedTesmarFrame& frame, const LiveMetricPoint& point) {
           onMetricSample(id, liveFrameKey(frame), point);
         }},
        column);
    layout->addWidget(panel, 1);
    if (lost) layout->addWidget(new StaleDeviceWarning(id, _views.hub, column));
    _panels.push_back(panel);
    row->addWidget(column, 1);
  }
  if (d.combined3D) {
    const CombinedLive3DLook settings{.surface = d.display.pressure3DMode == Pressure3DMode::surface,
                                      .edgeColor = static_cast<std::uint32_t>(d.display.pressure3DSurfaceEdgeColor)};
    _combined3D = new CombinedLivePressure3DView(
        std::move(combined),
        [this](const std::string& id, const AdjustedTesmarFrame& frame, const TesmarConfiguration& configuration) {
          onPressureFrame(id, frame, configuration);
        },
        settings, _deviceArea);
    outer->addWidget(_combined3D, 1);
  }
  // A phone card ends here: its legends, controls, dividers and cameras stay null or empty, and
  // place() returns for it before it reaches them.
  if (d.phone) return card;
  if (_legendShown) {
    for (const auto& c : distinctLegendConfigurations(legendConfigurations)) {
      _legend.push_back(
          new ColorPaletteColumn(firstPalette(c), c.pressureCutOffkPa(), static_cast<int>(d.display.fractionDigitsPressure), card));
    }
  }
  _viewControls = new LiveViewControls(
      {.allShear = d.allShear,
       .showRawValues = _showRaw,
       .show3D = d.show3D,
       .onRawChanged =
           [this](bool raw) {
             _showRaw = raw;
             // Deferred: the pressed button belongs to the columns being replaced.
             QTimer::singleShot(0, this, [this] { rebuildIfChanged(); });
           },
       .onShow3DChanged =
           [this, allShear = d.allShear](bool show3D) {
             // derive() refuses 3D for pressure maps while raw values are shown, so the raw mode
             // has to end for the 3D switch to take effect.
             if (!allShear && _showRaw) _showRaw = false;
             QTimer::singleShot(0, this, [this, show3D] { setShow3D(show3D); });
           }},
      card);
  // dx is the distance since the last move, so it is applied to the current fraction, not to the
  // one at the start of the drag. With an inner width of 1000 and a fraction of 0.5, a drag of 20
  // to the right takes the right area from 500 to 480 and the fraction to 0.48.
  _chartsDivider = new LiveDivider(Qt::Vertical, [this](double dx) {
    const double inner = width() - 2 * kMargin;
    _chartsFraction = chartsFractionAfterDrag(liveCardWidths(inner, _chartsFraction, _chartsEnabled), inner, dx);
    if (_views.displaySettings) _views.displaySettings->setLiveMeasurementChartsAreaFraction(_chartsFraction);
    place();
  }, card);
  // Without cameras both pointers stay null and place() gives the charts the full height.
  if (!_cameraList.empty()) {
    _cameras = new LiveCameraPanel(_cameraList, card);
    _cameraDivider = new LiveDivider(Qt::Horizontal, [this](double dy) {
      const double h = height() - 2 * kMargin;
      _cameraFraction =
          cameraFractionAfterDrag(liveCameraSplit(h, _cameraFraction, _chartsVisible), h, _cameraFraction, dy);
      if (_views.displaySettings) _views.displaySettings->setLiveMeasurementCameraAreaFraction(_cameraFraction);
      place();
    }, card);
  }
  return card;
}

void LiveMeasurement::setShow3D(bool show3D) {
  if (_views.displaySettings) {
    _views.displaySettings->setShow3DMesh(show3D);
  } else {
    _localShow3D = show3D;
  }
  // Needed without display settings, where no stream reports the change. With them, if their
  // stream has already rebuilt the card, the keys match and no second rebuild follows.
  rebuildIfChanged();
}

// The chart toggles and the charts area: rebuilt alone when a chart is switched.
void LiveMeasurement::buildRight(const Derived& d) {
  if (d.phone || !_card) return;
  // Deleting the controls directly is possible because their callback defers its work; called from
  // within a button press, this would destroy the button still handling it.
  delete _chartControls;
  delete _charts;
  _chartControls = nullptr;
  _charts = nullptr;
  _chartControls = new LiveChartControls(
      {.chartsEnabled = d.chartsEnabled,
       .allShear = d.allShear,
       .flags = _flags,
       .onChanged =
           [this](LiveChartFlags flags) {
             _flags = flags;
             QTimer::singleShot(0, this, [this] {
               // Derived again, since the states may have changed after the press. If the card has
               // gone in the meantime, buildRight() and place() both return without doing
               // anything.
               const auto now = derive();
               _chartsVisible = now.chartsVisible;
               buildRight(now);
               place();
             });
           }},
      _card);
  LiveChartsInputs inputs;
  for (const auto& [device, info] : _devices) inputs.devices.push_back({device->id(), device->name()});
  // A pointer, not a copy: new charts show the samples collected before they were built. _buffers
  // must outlive the panel, which the destructor ensures by clearing the card first.
  inputs.buffers = &_buffers;
  inputs.deviceColors = _colors;
  inputs.allShear = d.allShear;
  inputs.fractionDigitsPressure = static_cast<int>(d.display.fractionDigitsPressure);
  inputs.fractionDigitsForce = static_cast<int>(d.display.fractionDigitsForce);
  inputs.fractionDigitsArea = static_cast<int>(d.display.fractionDigitsArea);
  inputs.chartMaxForce = d.display.chartMaxForce;
  inputs.chartMaxPressure = d.display.chartMaxPressure;
  inputs.chartMaxArea = d.display.chartMaxArea;
  // With charts off, every chart is switched off here while _flags keeps the user's choice for
  // later. Samples still go into the buffers.
  inputs.flags = d.chartsEnabled ? _flags : LiveChartFlags{false, false, false, false, false};
  inputs.meanPressureMode = _views.meanPressureMode;
  inputs.scope = _maskPanel ? &_maskPanel->scope() : nullptr;
  _charts = new CombinedLiveChartsPanel(std::move(inputs), _card);
  // Qt leaves a child hidden when it is added to a parent that is already visible, as happens when
  // a chart is toggled, so both are shown explicitly.
  _chartControls->show();
  _charts->show();
}

QWidget* LiveMeasurement::chartsArea() const { return _charts; }

void LiveMeasurement::resizeEvent(QResizeEvent*) {
  if (_maskPanel) {
    _maskPanel->setGeometry(rect());
  } else if (_card) {
    _card->setGeometry(rect());
  }
  place();
}

// Sets all positions from the card's current size and the stored fractions. From the inner left
// edge, a width of 1000 at 0.5 gives: view controls at 0, devices and legend at 60 with width 372,
// divider at 432, chart controls at 440, charts at 500 with width 500.
void LiveMeasurement::place() {
  if (!_card) return;
  const QRect inner = _card->rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const double w = std::max(0, inner.width());
  const double h = std::max(0, inner.height());
  if (_phone) {
    if (_phoneRow) {
      _phoneRow->setDirection(inner.width() >= kPhoneRowMinWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    _deviceArea->setGeometry(inner);
    return;
  }
  const auto widths = liveCardWidths(w, _chartsFraction, _chartsEnabled);
  const int toggles = static_cast<int>(kLiveToggleColumnWidth);
  if (_viewControls) _viewControls->setGeometry(inner.left(), inner.top(), toggles, static_cast<int>(h));
  int x = inner.left() + toggles;
  const int left = static_cast<int>(std::lround(widths.left));
  // There is a gap between legends but none after the last: two take 2 * 48 - 8 = 88, and with the
  // gap before them the devices lose 96.
  const int legendWidth =
      _legend.empty() ? 0 : static_cast<int>(_legend.size()) * (kLegendWidth + kLegendGap) - kLegendGap;
  const int deviceWidth = std::max(0, left - (legendWidth > 0 ? legendWidth + kLegendGap : 0));
  _deviceArea->setGeometry(x, inner.top(), deviceWidth, static_cast<int>(h));
  int lx = x + deviceWidth + (legendWidth > 0 ? kLegendGap : 0);
  for (auto* legend : _legend) {
    // A legend that no longer fits in the left area is narrowed, down to width 0, so it cannot run
    // over the divider.
    legend->setGeometry(lx, inner.top(), std::min(kLegendWidth, std::max(0, x + left - lx)), static_cast<int>(h));
    lx += kLegendWidth + kLegendGap;
  }
  x += left;
  _chartsDivider->setGeometry(x, inner.top(), static_cast<int>(kLiveDividerWidth), static_cast<int>(h));
  x += static_cast<int>(kLiveDividerWidth);
  if (_chartControls) _chartControls->setGeometry(x, inner.top(), toggles, static_cast<int>(h));
  x += toggles;
  const int right = static_cast<int>(std::lround(widths.right));
  if (!_charts) return;
  if (_cameras) {
    // An inner height of 600 at 0.5 with visible charts gives the cameras 300; the divider takes
    // the next 8 and the charts start at 308 with 292 left.
    const auto split = liveCameraSplit(h, _cameraFraction, _chartsVisible);
    const int camera = static_cast<int>(std::lround(split.camera));
    _cameras->setGeometry(x, inner.top(), right, camera);
    _cameraDivider->setGeometry(x, inner.top() + camera, right, static_cast<int>(kLiveDividerWidth));
    const int chartsTop = camera + static_cast<int>(kLiveDividerWidth);
    // On a low card the cameras and divider can use up everything: at a height of 120 the cameras
    // take all 120, the charts would start at 128, and their height is held at 0.
    _charts->setGeometry(x, inner.top() + chartsTop, right, std::max(0, static_cast<int>(h) - chartsTop));
  } else {
    _charts->setGeometry(x, inner.top(), right, static_cast<int>(h));
  }
}

void LiveMeasurement::onMetricSample(const std::string& deviceId, const LiveFrameKey& frame, const LiveMetricPoint& point) {
  // Also drops a sample reported while buildCard() is still running, since _card is null until the
  // card is complete.
  if (!_card || !tabSelected()) return;
  // A point the buffers refuse is neither counted nor a reason to refresh.
  if (!_buffers.accept(deviceId, frame, point)) return;
  for (std::size_t i = 0; i < _devices.size(); ++i) {
    if (_devices[i].first->id() == deviceId) ++_samples[i];
  }
  // A mask panel built before the first sample could not yet know the time origin, so it gets it
  // now. setInputs() takes a full set of inputs, hence the mask and streams are filled in again;
  // later cards receive the origin in rebuild().
  if (_maskPanel && _buffers.revision() == 1 && _views.mask && _views.mask->state().stored()) {
    // The area series share the device samples' time axis from the first sample on.
    auto inputs = LiveMaskResultsPanel::Inputs{};
    const auto mask = _views.mask->state();
    inputs.mask = mask.stored()->mask;
    inputs.activeAreaIds = mask.activeAreaIds();
    addMaskStreams(_devices, inputs);
    inputs.timeOriginSeconds = _buffers.timeOriginSeconds();
    _maskPanel->setInputs(std::move(inputs));
  }
  // A running timer is left alone. Starting it again with each sample would push the refresh back
  // for as long as samples come faster than the interval.
  if (!_chartsRefresh.isActive()) _chartsRefresh.start();
}

// The combined scene's counterpart to a panel's onSample: it computes the frame's results here, so
// the charts are fed in the same way whether the devices have their own panels or share a scene.
void LiveMeasurement::onPressureFrame(const std::string& deviceId, const AdjustedTesmarFrame& frame,
                                      const TesmarConfiguration& configuration) {
  const auto results = safeTesmarResultsFrame(frame, configuration.sensorGeometry());
  onMetricSample(deviceId, liveFrameKey(frame), liveMetricPoint(frame, results));
}

LiveDivider::LiveDivider(Qt::Orientation orientation, std::function<void(double)> onDrag, QWidget* parent)
    : QWidget(parent), _orientation(orientation), _onDrag(std::move(onDrag)) {
  // The orientation is that of the line: a vertical divider moves sideways and so gets the
  // horizontal split cursor.
  setCursor(orientation == Qt::Vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
}

// Global coordinates, because the divider itself moves during the drag and positions relative to
// it would shift along with it.
void LiveDivider::mousePressEvent(QMouseEvent* event) { _last = event->globalPosition(); }

void LiveDivider::mouseMoveEvent(QMouseEvent* event) {
  const QPointF now = event->globalPosition();
  const double delta = _orientation == Qt::Vertical ? now.x() - _last.x() : now.y() - _last.y();
  // Updated before the callback, so the next move reports just the new distance, even when the
  // area has reached its limit and the divider no longer moves.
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
  // A tile is a label with the camera's name. The labels are children of this panel and are
  // deleted by Qt with it; _tiles just refers to them.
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
  // Whatever height the grid leaves over is split evenly above and below it.
  double y = (height() - gridHeight) / 2;
  for (int r = 0; r < _layout.rows; ++r) {
    const int first = r * _layout.columns;
    if (first >= n) break;
    // The last row may be shorter and is centred by its own width. Three tiles 396 wide in a panel
    // 800 wide make a second row of one tile, which starts at (800 - 396) / 2 = 202.
    const int count = std::min(first + _layout.columns, n) - first;
    const double rowWidth = count * _layout.tileWidth + (count - 1) * kCameraTileGap;
    double x = (width() - rowWidth) / 2;
    for (int i = first; i < first + count; ++i) {
      // x and y stay fractional and are cut to whole pixels per tile, so the rounding does not add
      // up along a row.
      _tiles[i]->setGeometry(static_cast<int>(x), static_cast<int>(y), static_cast<int>(_layout.tileWidth),
                             static_cast<int>(_layout.tileHeight));
      x += _layout.tileWidth + kCameraTileGap;
    }
    y += _layout.tileHeight + kCameraTileGap;
  }
}

}  // namespace quantorium
