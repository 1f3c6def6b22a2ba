/*
 * Assembles the chart area of one archived measurement: an optional header row above the total and
 * mask views, joined by a selection, chart controls and a toolbar state. The selection, the
 * controls or both may come from a host; what is not passed in is created here and also disposed
 * of here. A selection change or setToolbarOpen() ends in selectionChanged(), which decides which
 * view's drawer is open. The mask side is configured when it is first shown, from the
 * configuration held at that time.
 */
#include "chart_views/archive_charts_pane.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_views/tesmar_device_palette.h"

namespace quantorium {

std::map<int, MaskChartRange> archiveMaskInitialRanges(const TesmarChartLoaded& chart) {
  // Counts at least one frame interval, so a single frame at 10000 µs gives a window of 0.01 s
  // instead of an empty one; 501 frames give 5 s.
  const double end = static_cast<double>(std::max<std::int64_t>(chart.minimumMeasurementLengthInFrames - 1, 1)) *
                     static_cast<double>(chart.sampleRate.count()) / 1e6;
  // A zero or negative end or maximum becomes 1, so no window has zero width or height.
  const auto window = [end](double maximum) { return MaskChartRange{0, end > 0 ? end : 1, 0, maximum > 0 ? maximum : 1}; };
  return {{kMaskMetricForce, window(chart.maxYforceN)},
          {kMaskMetricPeakPressure, window(chart.maxYpressurekPa)},
          {kMaskMetricMeanPressureLoadedCells, window(chart.maxYpressurekPa)},
          {kMaskMetricArea, window(chart.maxYareaCm2)}};
}

// Members are initialised in the order of their declaration: _config has to come before the
// others, and _hosted before _selection, which reads it.
ArchiveChartsPane::ArchiveChartsPane(Config config, QWidget* parent)
    : QWidget(parent),
      _config(std::move(config)),
      _hosted(_config.selection != nullptr),
      _selection(_hosted ? _config.selection : std::make_shared<ArchiveChartViewSelection>()),
      _controls(_config.controls ? _config.controls : std::make_shared<MaskChartControls>()) {
  setObjectName("archiveChartsPane");
  // Provided before any child is created, so that lookups from below find it.
  if (_config.maskSettings) provideMaskCalculationSettings(this, _config.maskSettings.get());
  _meanPressure = std::make_unique<ArchiveMeanPressureSettings>(_config.toolbar, _config.maskSettings.get());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // With a selection from a host there is no header row here, and later code has to cope with a
  // missing _maskToolbar.
  if (!_hosted) {
    auto* header = new QWidget(this);
    header->setObjectName("archiveChartHeader");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 2, 8, 2);
    _selector = new ArchiveChartViewSelector(_selection.get(), header);
    row->addWidget(_selector);
    _maskToolbar = new MaskChartToolbar(_controls.get(), true, header);
    row->addWidget(_maskToolbar, 1);
    row->addStretch(0);
    column->addWidget(header);
  }

  ArchiveChartViews::Config views;
  views.totalBuilder = _config.totalBuilder;
  // Runs at the first switch to the mask view, not now, so it reads the toolbar state of that
  // moment. The host widget it receives carries the viewport scope the controls require.
  views.maskBuilder = [this](QWidget* host) -> QWidget* {
    MaskArchiveChartControls::Config controls;
    controls.isToolbarOpen = _config.isToolbarOpen;
    controls.onToolbarOpenChanged = _config.onToolbarOpenChanged;
    controls.sampleRate = _config.chart->sampleRate;
    controls.minimumMeasurementLengthInFrames = _config.chart->minimumMeasurementLengthInFrames;
    controls.panel = panelConfig();
    controls.controls = _controls.get();
    controls.toolbar = _config.toolbar;
    _maskControls = new MaskArchiveChartControls(std::move(controls), host);
    return _maskControls;
  };
  views.initialRanges = _config.initialRanges ? *_config.initialRanges : archiveMaskInitialRanges(*_config.chart);
  views.linkCharts = _config.toolbar ? _config.toolbar->state().isLinkChartsEnabled : true;
  views.selection = _selection.get();
  views.framePeriod = _config.chart->sampleRate;
  _views = new ArchiveChartViews(std::move(views), this);
  column->addWidget(_views, 1);
  _selectionChanges = _selection->addListener([this] { selectionChanged(); });
  if (_config.toolbar) {
    _toolbarStates = _config.toolbar->stream().listen([this](const TesmarChartToolbarState& state) {
      if (_views) _views->setLinkCharts(state.isLinkChartsEnabled);
    });
  }
  // Brings the toolbar and drawers in line with the starting selection, which a host may already
  // have set to 1.
  selectionChanged();
}

ArchiveChartsPane::~ArchiveChartsPane() {
  _selectionChanges = {};
  _toolbarStates = {};
  // The views and the toolbar use _controls through a plain pointer, so both go before it is
  // disposed of. _maskControls lies inside the views and is only reset.
  delete _views;
  _views = nullptr;
  _maskControls = nullptr;
  delete _maskToolbar;
  _maskToolbar = nullptr;
  // Holders passed in by a host are left intact, as it may go on using them.
  if (_config.controls == nullptr) _controls->dispose();
  if (!_hosted) _selection->dispose();
}

ArchiveMaskResultsPanel::Config ArchiveChartsPane::panelConfig() const {
  ArchiveMaskResultsPanel::Config panel;
  panel.filePath = _config.file;
  // A mask given explicitly wins over the one stored with the measurement.
  panel.mask = _config.mask ? _config.mask : _config.chart->metadataReport.mask();
  panel.activeAreaIds = _config.activeAreaIds;
  // A host names exactly the areas that count, none among them.
  if (panel.activeAreaIds.empty() && panel.mask && !_hosted) {
    // Without a host, an empty set stands for no choice made, so all areas of the mask are active.
    for (const auto& area : panel.mask->areas()) panel.activeAreaIds.insert(area.uuid());
  }
  panel.pressureHysteresisFilter = _config.pressureHysteresisFilter;
  const auto colors = createTesmarDevicePalette(_config.chart->tesmarDeviceToResults, _config.swapLeftRightColors);
  for (const auto& device : tesmarDeviceOrder(_config.chart->tesmarDeviceToResults)) {
    const auto id = device.tesmarId();
    panel.deviceOrder.push_back(id);
    // Without a naming function the device's id serves as its name.
    panel.deviceNames[id] = QString::fromStdString(_config.deviceName ? _config.deviceName(device) : id);
  }
  for (const auto& [device, argb] : colors) panel.deviceColors[device.tesmarId()] = QColor::fromRgba(argb);
  panel.storage = _config.storage;
  panel.playback = _config.playback;
  panel.previewDuration = _config.previewDuration;
  panel.decimals = _config.decimals;
  panel.read = _config.read;
  if (_hosted) {
    // The weak pointer lets the callback outlive the selection without keeping it alive;
    // cancelling returns to the total view.
    panel.onCancelled = [selection = std::weak_ptr<ArchiveChartViewSelection>(_selection)] {
      if (auto held = selection.lock()) held->set(0);
    };
  }
  return panel;
}

// At most one drawer is open: with the toolbar open and the selection at 1 the total drawer closes
// and the mask drawer opens, at 0 the reverse. _config.isToolbarOpen itself does not change, so
// the open state carries over to the other view.
void ArchiveChartsPane::selectionChanged() {
  const bool mask = _selection->value() == 1;
  if (_maskToolbar) _maskToolbar->setVisible(mask);
  if (_config.setTotalDrawerOpen) _config.setTotalDrawerOpen(_config.isToolbarOpen && !mask);
  if (_maskControls) _maskControls->setToolbarOpen(_config.isToolbarOpen && mask);
}

void ArchiveChartsPane::setToolbarOpen(bool open) {
  _config.isToolbarOpen = open;
  selectionChanged();
}

}  // namespace quantorium
