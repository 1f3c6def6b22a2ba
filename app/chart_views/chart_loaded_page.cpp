/*
 * Builds the loaded chart page: a row of picture, legend, charts and video panes above a bar with
 * the playback controls and slider. buildStructure() makes the split state, the panes, the bar,
 * the picture and the geometry in that order, and the setters repeat just the part their change
 * calls for. No Qt layout places the panes: layoutRow() computes their geometry from the split
 * state, and runs again when a divider is dragged, the row is resized or the picture changes.
 * Several methods test a child pointer for null to learn whether the present layout has that
 * widget.
 */
#include "chart_views/chart_loaded_page.h"

#include "chart_views/archive_charts_pane.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "chart_views/bottom_slider.h"
#include "chart_views/chart_column_chart.h"
#include "chart_views/chart_shear_pictures.h"
#include "chart_views/tesmar_chart_column.h"
#include "chart_views/tesmar_chart_playback_controls.h"
#include "chart_views/tesmar_sensor_painter_row.h"
#include "chart_views/video_playback.h"
#include "pressure_charts/layout_split_cubit.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/tesmar_chart_cubit.h"
#include "pressure_views/sensor_painter_cache.h"
#include "pressure_views/surface_mode_toggle.h"
#include "pressure_views/tesmar_surface_3d_view.h"
#include "widgets/color_palette_column.h"

namespace quantorium {

namespace {

constexpr double kLegendColumnWidth = 100.0 / 3.0;
constexpr int kLegendGap = 8;

}  // namespace

// The divider resizes nothing itself: it reports horizontal steps in pixels to onDrag, and the
// owner moves the panes, and with them the divider.
PaneDivider::PaneDivider(const QString& tooltip, std::function<void(double)> onDrag, std::function<void()> onReset,
                         QWidget* parent)
    : QWidget(parent), _onDrag(std::move(onDrag)), _onReset(std::move(onReset)) {
  setToolTip(tooltip);
  setCursor(Qt::SplitHCursor);
  setFixedWidth(kWidth);
}

void PaneDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::Mid));
  const double cx = width() / 2.0, cy = height() / 2.0;
  // The drag mark: three short bars.
  for (int i = -1; i <= 1; ++i) painter.drawRoundedRect(QRectF(cx - 3 + i * 3 - 0.75, cy - 10, 1.5, 20), 0.75, 0.75);
}

void PaneDivider::mousePressEvent(QMouseEvent* event) {
  // Global coordinates are needed because the divider moves with the panes during the drag; a
  // position relative to the widget would shift with it.
  if (event->button() == Qt::LeftButton) _lastX = event->globalPosition().x();
}

void PaneDivider::mouseMoveEvent(QMouseEvent* event) {
  // Empty unless the left button went down here, so dragging with another button does nothing.
  if (!_lastX) return;
  const double x = event->globalPosition().x();
  const double dx = x - *_lastX;
  // Stored after each move, so steps are relative to the last one: a pointer going from 100 to 104
  // to 107 reports 4, then 3.
  _lastX = x;
  if (dx != 0 && _onDrag) _onDrag(dx);
}

void PaneDivider::mouseReleaseEvent(QMouseEvent*) { _lastX.reset(); }

void PaneDivider::mouseDoubleClickEvent(QMouseEvent*) {
  // Ends the drag that the first click may have begun, so that moving with the button still down
  // does not undo the reset.
  _lastX.reset();
  if (_onReset) _onReset();
}

std::optional<std::uint32_t> singleAreaColorOf(const std::vector<TesmarArea>& activeAreas) {
  // With no area or with several there is no one colour that fits, and the lines keep their device
  // colours.
  if (activeAreas.size() != 1) return std::nullopt;
  return activeAreas.front().colorAsArgb();
}

// ---------------------------------------------------------------------------------------------

ChartLoadedPage::ChartLoadedPage(std::shared_ptr<const TesmarChartLoaded> chart, TesmarUiData uiData,
                                 TesmarUiSettings uiSettings, TesmarChartPageParameters parameters,
                                 std::shared_ptr<TesmarChartCubit> chartCubit,
                                 std::shared_ptr<TesmarChartToolbarCubit> toolbar,
                                 std::shared_ptr<PlaybackBloc> playback, Clock& clock, QWidget* parent)
    : QWidget(parent), _chart(std::move(chart)), _uiData(std::move(uiData)), _uiSettings(std::move(uiSettings)),
      _parameters(std::move(parameters)), _chartCubit(std::move(chartCubit)), _toolbar(std::move(toolbar)),
      _playback(std::move(playback)), _clock(clock), _toolbarState(_toolbar->state()) {
  setObjectName("chartLoadedPage");
  // Every pane, the legend, the controls and the slider take the page font size.
  setFont(dynamicFont(this));
  // The setting gives just the starting mode; the mode toggle changes it from then on.
  _isIsobar = _uiSettings.showIsobars;
  normalizeModes();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _row = new QWidget(this);
  _row->setObjectName("splitRow");
  // The row has no layout, so its resize events are caught here to run layoutRow().
  _row->installEventFilter(this);
  column->addWidget(_row, 1);
  // Comes after the page's column layout, the row and the modes are set up, as the build methods
  // use all three.
  buildStructure();
  _toolbarStates = _toolbar->stream().listen([this](const TesmarChartToolbarState& state) {
    // Compared before the stored state is overwritten, and stored before buildBottom() reads it.
    // Other toolbar changes leave the bar alone, which would otherwise lose its widgets for
    // nothing.
    const bool bottomChanged = state.isShowTimeControlsEnabled != _toolbarState.isShowTimeControlsEnabled ||
                               state.isShowTimeSliderEnabled != _toolbarState.isShowTimeSliderEnabled;
    _toolbarState = state;
    if (bottomChanged) buildBottom();
  });
}

ChartLoadedPage::~ChartLoadedPage() {
  // The listeners capture this page, so they are cancelled before the split is closed and the
  // members go.
  _toolbarStates.cancel();
  _splitStates.cancel();
  _playbackStates.cancel();
  if (_split) _split->close();
}

bool ChartLoadedPage::shows3D() const { return _isMesh3d && _uiSettings.enable3D; }

void ChartLoadedPage::normalizeModes() {
  if (!_uiSettings.enable3D) _isMesh3d = false;
}

// Mesh, isobar and raw exclude one another: turning one on clears the other two, and turning it
// off leaves the plain picture. If 3D is disabled, normalizeModes() takes the mesh flag back,
// which also ends in the plain picture.
void ChartLoadedPage::onMesh3dChanged(bool on) {
  _isMesh3d = on;
  if (on) _isIsobar = _isRaw = false;
  normalizeModes();
  updatePicture();
}

void ChartLoadedPage::onIsobarChanged(bool on) {
  _isIsobar = on;
  if (on) _isMesh3d = _isRaw = false;
  normalizeModes();
  updatePicture();
}

void ChartLoadedPage::onRawChanged(bool on) {
  _isRaw = on;
  if (on) _isMesh3d = _isIsobar = false;
  normalizeModes();
  updatePicture();
}

void ChartLoadedPage::makeSplit() {
  const bool hasVideo = showVideo();
  // The split is kept while the video pane neither comes nor goes, so widths the user has dragged
  // survive a rebuild of the panes.
  if (_split && _split->state().hasVideo() == hasVideo) return;
  // The old listener goes first, so that closing the old split cannot set off a layout.
  _splitStates.cancel();
  if (_split) _split->close();
  _split = std::make_shared<LayoutSplitCubit>(LayoutSplitCubit::initialState(hasVideo));
  _splitStates = _split->stream().listen([this](const LayoutSplitState&) { layoutRow(); });
}

// The split comes first because layoutRow() reads its flex values. updatePicture() has to follow
// buildPanes(), which shows every pane it made: it hides the legend again in the modes that have
// none.
void ChartLoadedPage::buildStructure() {
  makeSplit();
  buildPanes();
  buildBottom();
  updatePicture();
  layoutRow();
}

void ChartLoadedPage::buildPanes() {
  for (QWidget* pane : std::initializer_list<QWidget*>{_modeColumn, _picturePane, _legend, _pictureDivider, _charts,
                                                      _videoDivider, _videoPane}) {
    delete pane;
  }
  _modeColumn = nullptr;
  _forceToggle = nullptr;
  _modeToggle = nullptr;
  _legend = nullptr;
  _legendColumns.clear();
  // Must be cleared together with the columns: updateLegend() returns early when the signatures
  // match, and the new legend would stay empty.
  _legendSignatures.clear();
  _pictureDivider = nullptr;
  _charts = nullptr;
  _chartColumn = nullptr;
  _videoDivider = nullptr;
  _videoPane = nullptr;
  _videoPlayback = nullptr;
  // These three are children of the picture pane and were deleted with it; null makes
  // updatePicture() create the one it needs in the new pane.
  _pictureRow = nullptr;
  _surface = nullptr;
  _shear = nullptr;

  if (!compact()) {
    _modeColumn = new QScrollArea(_row);
    _modeColumn->setObjectName("modeColumn");
    _modeColumn->setFrameShape(QFrame::NoFrame);
    _modeColumn->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    auto* modes = new QVBoxLayout(inner);
    // No side margins of the layout's own: the toggles, held at the column less its insets, stand
    // centred in it, and while the column shows its scroll bar they take the insets' room instead
    // of being cut.
    modes->setContentsMargins(0, 0, 0, 0);
    modes->setSpacing(8);
    _forceToggle = new ForcePictureVerticalToggle(
        ForcePictureActions{
            .updateForcePictureOption = [this](ForcePictureDisplayOptions o) { _chartCubit->updateForcePictureOption(o); },
            .getMVPandMPP = [this] { _chartCubit->getMVPandMPP(); },
            .pausePlayback = [this] { _playback->add(playback::Pause{}); }},
        inner);
    _forceToggle->setLoadedState(*_chart);
    _forceToggle->setMaximumWidth(kModeColumnWidth - 2 * kModeColumnInset);
    modes->addWidget(_forceToggle);
    _modeToggle = new SurfaceModeToggleVertical({}, inner);
    _modeToggle->setMaximumWidth(kModeColumnWidth - 2 * kModeColumnInset);
    modes->addWidget(_modeToggle);
    modes->addStretch(1);
    // QScrollArea wants the widget to have its layout by now; a layout added later would leave the
    // content invisible.
    _modeColumn->setWidget(inner);
    _modeColumn->setWidgetResizable(true);
  }

  _picturePane = new QWidget(_row);
  _picturePane->setObjectName("picturePane");
  auto* pictureColumn = new QVBoxLayout(_picturePane);
  pictureColumn->setContentsMargins(0, 0, 0, 0);
  _pictureHeader = new QLabel(_picturePane);
  _pictureHeader->setObjectName("pictureHeader");
  pictureColumn->addWidget(_pictureHeader);

  if (!compact()) {
    _legend = new QWidget(_row);
    _legend->setObjectName("paletteLegend");
    updateLegend();
    // The drag step is passed on with the row's current width, since the split holds flex shares
    // and not pixels.
    _pictureDivider = new PaneDivider(
        "Drag to resize charts vs picture", [this](double dx) { _split->onDragUpdatePicture(dx, _row->width()); },
        [this] { _split->resetPicture(); }, _row);
    _pictureDivider->setObjectName("pictureDivider");
    buildCharts();
  }
  if (showVideo()) {
    _videoDivider = new PaneDivider(
        "Drag to resize video", [this](double dx) { _split->onDragUpdateVideo(dx, _row->width()); },
        [this] { _split->resetVideo(); }, _row);
    _videoDivider->setObjectName("videoDivider");
    _videoPane = new QWidget(_row);
    _videoPane->setObjectName("videoPane");
    auto* videoColumn = new QVBoxLayout(_videoPane);
    videoColumn->setContentsMargins(0, 0, 0, 0);
    if (_uiData.videoPrefix) {
      if (auto* prefix = _uiData.videoPrefix(_videoPane)) videoColumn->addWidget(prefix);
    }
    _videoPlayback = new VideoPlayback(_uiData.videoControllers, _playback, _videoPane);
    videoColumn->addWidget(_videoPlayback, 1);
  }
  // On a rebuild the row is already visible, and Qt keeps widgets added to a visible parent hidden
  // until they are shown.
  for (QWidget* pane : std::initializer_list<QWidget*>{_modeColumn, _picturePane, _legend, _pictureDivider, _charts,
                                                      _videoDivider, _videoPane}) {
    if (pane) pane->show();
  }
}

// Takes the first source that applies: the widget of the settings' chartsBuilder, then the archive
// pane if there is a mask and the layout is not compact, then the plain chart column. A builder
// that returns null passes the choice on.
void ChartLoadedPage::buildCharts() {
  delete _charts;
  _charts = nullptr;
  _chartColumn = nullptr;
  _archivePane = nullptr;
  if (_uiSettings.chartsBuilder) _charts = _uiSettings.chartsBuilder(_row);
  // Captures nothing but this page, because a copy goes into the archive pane's configuration and
  // may be called after buildCharts() has returned. Whoever calls it, _chartColumn ends up
  // pointing at the column it made.
  const auto makeColumn = [this](QWidget* parent) {
    TesmarChartColumn::Config config;
    config.swapLeftRightColors = _uiSettings.swapLeftRightColors;
    config.isToolbarDrawerOpen = _parameters.isToolbarDrawerOpen.value_or(false);
    config.onToolbarDrawerChanged = _parameters.onToolbarDrawerChanged;
    config.singleAreaColor = singleAreaColorOf(_parameters.activeAreas);
    config.deviceNameForLegend = _uiSettings.deviceNameForLegend;
    config.navigator = _parameters.navigator;
    config.configurationPage = _parameters.configurationPage;
    _chartColumn = new TesmarChartColumn(config, _chartCubit, _playback, _toolbar, parent);
    return _chartColumn;
  };
  const auto& hosting = _parameters.archiveCharts;
  // With a host its mask decides, even an empty one: the file's own mask is then not consulted and
  // the total charts are built.
  const auto mask = hosting ? hosting->mask : _chart->metadataReport.mask();
  // Dropped on each build, as just the hosted chart column below needs it.
  _meanPressure.reset();
  if (!_charts && mask && !compact()) {
    ArchiveChartsPane::Config pane;
    pane.mask = mask;
    if (hosting) {
      pane.selection = hosting->selection;
      pane.controls = hosting->controls;
      if (hosting->valueRanges) pane.initialRanges = hosting->valueRanges(*_chart);
    }
    pane.chart = _chart;
    pane.file = _uiData.file;
    pane.totalBuilder = makeColumn;
    pane.setTotalDrawerOpen = [this](bool open) {
      // The total charts may not have been built yet when the drawer is switched.
      if (_chartColumn) _chartColumn->setToolbarDrawerOpen(open);
    };
    pane.isToolbarOpen = _parameters.isToolbarDrawerOpen.value_or(false);
    pane.onToolbarOpenChanged = _parameters.onToolbarDrawerChanged;
    pane.toolbar = _toolbar;
    pane.playback = _playback;
    for (const auto& area : _parameters.activeAreas) pane.activeAreaIds.insert(area.uuid());
    pane.pressureHysteresisFilter = _uiSettings.pressureHysteresisFilter;
    pane.storage = _uiData.storage;
    pane.deviceName = _uiSettings.deviceNameForLegend;
    pane.swapLeftRightColors = _uiSettings.swapLeftRightColors;
    pane.decimals = {_uiSettings.fractionDigitsForce, _uiSettings.fractionDigitsPressure, _uiSettings.fractionDigitsArea};
    pane.maskSettings = _uiSettings.maskCalculationSettings;
    pane.previewDuration = _uiSettings.maskPreviewDuration;
    _archivePane = new ArchiveChartsPane(std::move(pane), _row);
    _charts = _archivePane;
  }
  if (!_charts) {
    _charts = makeColumn(_row);
    // The host's header chooses the mean-pressure mode for the total charts too.
    if (hosting) _meanPressure = std::make_unique<ArchiveMeanPressureSettings>(_toolbar, _uiSettings.maskCalculationSettings.get());
  }
  // Setting a new parent hides a widget, so show() has to come after it.
  _charts->setParent(_row);
  _charts->show();
}

void ChartLoadedPage::buildBottom() {
  delete _bottom;
  _bottom = nullptr;
  _controls = nullptr;
  _slider = nullptr;
  // The compact layout ignores the toolbar's two switches: it has the slider and no controls.
  const bool showControls = !compact() && _toolbarState.isShowTimeControlsEnabled;
  const bool showSlider = compact() || _toolbarState.isShowTimeSliderEnabled;
  // Both pointers are null at this point, which setChart() relies on when it tests for a slider.
  if (!showControls && !showSlider) return;
  _bottom = new QWidget(this);
  _bottom->setObjectName("bottomBar");
  auto* column = new QVBoxLayout(_bottom);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);
  if (showControls) {
    _controls = new TesmarChartPlaybackControls(_playback, _bottom, _clock);
    column->addWidget(_controls, 0, Qt::AlignHCenter);
  }
  if (showSlider) {
    _slider = new BottomSlider(_chart->minimumMeasurementLengthInFrames, _chart->sampleRate, compact(), _playback, _bottom);
    column->addWidget(_slider);
  }
  // The constructor installed a QVBoxLayout on the page, so the cast holds; the bar goes in below
  // the row, which keeps the stretch.
  static_cast<QVBoxLayout*>(layout())->addWidget(_bottom);
}

// The picture pane holds one of three widgets: shear pictures if the chart has shear devices, else
// the 3D surface if that mode is on, else the flat picture row. Each branch deletes the other two,
// then reconfigures its own widget if it exists and creates it if not, so a change within one mode
// keeps the widget.
void ChartLoadedPage::updatePicture() {
  const bool threeD = shows3D() && !compact();
  _pictureHeader->setText(_isRaw ? QStringLiteral("RAW · AD · Frame") : QStringLiteral("Preview"));
  auto* pictureColumn = static_cast<QVBoxLayout*>(_picturePane->layout());
  auto shearDevices = chartShearDevices(*_chart);
  // Shear devices come before the mode: with them, 3D and raw are options of the shear widget and
  // no separate surface is made.
  if (!shearDevices.empty()) {
    delete _pictureRow;
    _pictureRow = nullptr;
    delete _surface;
    _surface = nullptr;
    ChartShearPictures::Config config{_chart, std::move(shearDevices), threeD, _isRaw};
    if (_shear) {
      _shear->setConfig(std::move(config));
    } else {
      _shear = new ChartShearPictures(std::move(config), _playback, _picturePane);
      pictureColumn->addWidget(_shear, 1);
      _shear->show();
    }
  } else if (threeD) {
    delete _shear;
    _shear = nullptr;
    delete _pictureRow;
    _pictureRow = nullptr;
    TesmarSurface3DView::Config config{_chart, _uiSettings.pressure3DMode, _uiSettings.pressure3DSurfaceEdgeColor};
    if (_surface) {
      _surface->setConfig(config);
    } else {
      _surface = new TesmarSurface3DView(config, _playback, _picturePane);
      pictureColumn->addWidget(_surface, 1);
      _surface->show();
    }
  } else {
    delete _shear;
    _shear = nullptr;
    delete _surface;
    _surface = nullptr;
    TesmarSensorPainterRow::Config config;
    config.state = _chart;
    config.activeAreas = _parameters.activeAreas;
    config.areasForBorderColor = _parameters.areasForBorderColor;
    config.showRawData = _isRaw;
    config.shouldDrawColoredBorder = _parameters.shouldDrawColoredBorder;
    config.borderWidth = _parameters.borderWidth;
    config.maskBorderWidth = _parameters.maskBorderWidth;
    config.borderColor = _parameters.borderColor;
    if (_pictureRow) {
      _pictureRow->setConfig(std::move(config));
    } else {
      _pictureRow = new TesmarSensorPainterRow(std::move(config), _playback, _picturePane);
      _pictureRow->installEventFilter(this);
      // Listening again after the new row's own listener, so each frame sees the row's new pictures.
      _playbackStates = _playback->stream().listen([this](const PlaybackState&) { applyIsobars(); });
      pictureColumn->addWidget(_pictureRow, 1);
      _pictureRow->show();
    }
    // Needed for a kept row as well as a new one, as switching isobars on or off arrives here
    // without a playback state.
    applyIsobars();
  }
  if (_modeToggle) {
    // Sent on each update, so the toggle shows the modes after normalizeModes() and not merely
    // what was clicked.
    _modeToggle->setConfig({.isMesh3d = shows3D(),
                            .isIsobar = _isIsobar,
                            .isRaw = _isRaw,
                            .isMesh3dAvailable = _uiSettings.enable3D,
                            .onMesh3dChanged = [this](bool on) { onMesh3dChanged(on); },
                            .onIsobarChanged = [this](bool on) { onIsobarChanged(on); },
                            .onRawChanged = [this](bool on) { onRawChanged(on); }});
  }
  if (_forceToggle) _forceToggle->setEnabled(!_isRaw);
  // Must come before layoutRow(), which gives a hidden legend's width to the flex panes.
  if (_legend) _legend->setVisible(!_isRaw && !_shear);
  layoutRow();
}

// Called for each playback state, so pictures already in the wanted mode are skipped. The playback
// listener can outlive the row it was made for; with a null row the call does nothing.
void ChartLoadedPage::applyIsobars() {
  // The picture row draws plain pictures; isobar mode turns on the smooth layers of each of its
  // pictures after the row has built them.
  if (!_pictureRow || !_chart) return;
  const bool isobars = _isIsobar && !_isRaw;
  for (const auto& [device, results] : _chart->tesmarDeviceToResults) {
    auto* cache = _pictureRow->pictureOf(sensorRowKeyOf(device));
    if (!cache || cache->inputs().isobars == isobars) continue;
    // Starts from a copy of the present inputs, so that changing the one flag keeps everything
    // else the row has set.
    auto inputs = cache->inputs();
    inputs.isobars = isobars;
    cache->setInputs(std::move(inputs));
  }
}

void ChartLoadedPage::updateLegend() {
  if (!_legend) return;
  const auto devices = legendDevices(*_chart);
  std::vector<std::string> signatures;
  for (const auto& d : devices) signatures.push_back(paletteSignature(d.configuration()));
  if (signatures == _legendSignatures) return;
  _legendSignatures = signatures;
  for (auto* c : _legendColumns) delete c;
  _legendColumns.clear();
  const int digits = _chart->sharedState.fractionDigitsPressure;
  for (const auto& device : devices) {
    const auto& configuration = device.configuration();
    auto* column =
        new ColorPaletteColumn(firstConfigurationPalette(configuration), configuration.pressureCutOffkPa(), digits, _legend);
    column->setToolTip(QString::fromStdString(device.tesmarId()));
    column->show();
    _legendColumns.push_back(column);
  }
  // Rounded up as in layoutRow(): a fixed width also limits setGeometry(), so two different values
  // would leave a gap or an overlap.
  _legend->setFixedWidth(static_cast<int>(std::ceil(legendWidth(_legendColumns.size()))));
}

void ChartLoadedPage::layoutRow() {
  if (!_row || !_split) return;
  const int width = _row->width(), height = _row->height();
  // Fixed panes first, then the flex panes share what is left in their flex ratio.
  struct Slot {
    QWidget* widget;
    int fixed;  // -1: flex
    int flex;
  };
  const auto& split = _split->state();
  std::vector<Slot> slots;
  if (compact()) {
    slots.push_back({_picturePane, -1, 1});
  } else {
    slots.push_back({_modeColumn, kModeColumnWidth, 0});
    slots.push_back({_picturePane, -1, split.pictureFlex()});
    // isVisibleTo() asks whether the legend would show if the page did. isVisible() would be false
    // until the page is on screen, and the first layout would leave the legend out.
    if (_legend && _legend->isVisibleTo(this) && !_legendColumns.empty()) {
      slots.push_back({_legend, static_cast<int>(std::ceil(legendWidth(_legendColumns.size()))), 0});
    }
    slots.push_back({_pictureDivider, PaneDivider::kWidth, 0});
    slots.push_back({_charts, -1, split.chartsFlex()});
    if (showVideo()) {
      slots.push_back({_videoDivider, PaneDivider::kWidth, 0});
      slots.push_back({_videoPane, -1, split.videoFlex()});
    }
  }
  int fixed = 0, flex = 0;
  for (const auto& s : slots) {
    if (s.fixed >= 0) fixed += s.fixed;
    else flex += std::max(0, s.flex);
  }
  // When the fixed panes alone need more than the row has, the flex panes shrink to nothing
  // instead of getting negative widths.
  const int free = std::max(0, width - fixed);
  int x = 0;
  for (const auto& s : slots) {
    if (!s.widget) continue;
    // With 900 px free, flex values 2 and 1 give 600 and 300 px. The product is formed in long
    // long so that it cannot overflow int, and the division rounds down, so the flex panes
    // together never exceed the free width.
    int w = s.fixed >= 0 ? s.fixed : (flex > 0 ? static_cast<int>(static_cast<long long>(free) * std::max(0, s.flex) / flex) : 0);
    s.widget->setGeometry(x, 0, w, height);
    x += w;
  }
  if (_legend) {
    // The column width of 33.3 rounds to 33, so with the gap of 8 the columns start at 0, 41, 82
    // and so on.
    int cx = 0;
    for (auto* column : _legendColumns) {
      const int w = static_cast<int>(std::round(kLegendColumnWidth));
      column->setGeometry(cx, 0, w, _legend->height());
      cx += w + kLegendGap;
    }
  }
}

bool ChartLoadedPage::eventFilter(QObject* watched, QEvent* event) {
  // The event is watched, not consumed: the filter passes it on, so the row still handles its own
  // resize.
  if (watched == _row && event->type() == QEvent::Resize) layoutRow();
  if (watched == _pictureRow && event->type() == QEvent::Resize) {
    // The row makes fresh pictures in its own resize handling, which runs after this filter.
    QTimer::singleShot(0, this, [this] { applyIsobars(); });
  }
  return QWidget::eventFilter(watched, event);
}

// The new chart is stored first because the methods called below read it from the member. The
// legend is updated before the picture, whose closing layoutRow() needs the new number of legend
// columns.
void ChartLoadedPage::setChart(std::shared_ptr<const TesmarChartLoaded> chart) {
  _chart = std::move(chart);
  if (_forceToggle) _forceToggle->setLoadedState(*_chart);
  updateLegend();
  if (_slider) _slider->setMeasurement(_chart->minimumMeasurementLengthInFrames, _chart->sampleRate);
  updatePicture();
}

void ChartLoadedPage::setUiSettings(TesmarUiSettings uiSettings) {
  const auto old = std::move(_uiSettings);
  _uiSettings = std::move(uiSettings);
  // The mode follows the setting only when the setting itself changed; any other change of
  // settings leaves the mode the user picked in the toggle.
  if (_uiSettings.showIsobars != old.showIsobars) {
    _isIsobar = _uiSettings.showIsobars;
    if (_isIsobar) _isMesh3d = _isRaw = false;
  }
  normalizeModes();
  if (_uiSettings.compactLayout != old.compactLayout) {
    buildStructure();
    // buildStructure() has already updated the picture and the geometry.
    return;
  }
  // The chart column gets this option when it is constructed, so new charts are built for it.
  if (_uiSettings.swapLeftRightColors != old.swapLeftRightColors) buildCharts();
  updatePicture();
}

void ChartLoadedPage::setParameters(TesmarChartPageParameters parameters) {
  const auto hostedMask = [](const TesmarChartPageParameters& p) {
    // Wrapping the mask in an optional keeps "no host" apart from "a host with an empty mask", so
    // going from one to the other counts as a change.
    return p.archiveCharts ? std::optional(p.archiveCharts->mask) : std::nullopt;
  };
  const bool areasChanged =
      parameters.activeAreas != _parameters.activeAreas || hostedMask(parameters) != hostedMask(_parameters);
  // Copied out before the parameters are moved into the member; the comparison above likewise
  // needs both the old and the new set.
  const auto drawer = parameters.isToolbarDrawerOpen;
  _parameters = std::move(parameters);
  // The charts receive the areas and the mask when built, so this branch makes them anew; opening
  // or closing the drawer alone keeps the widgets.
  if (areasChanged && _chartColumn) {
    buildCharts();
  } else if (_archivePane) {
    _archivePane->setToolbarOpen(drawer.value_or(false));
  } else if (_chartColumn) {
    _chartColumn->setToolbarDrawerOpen(drawer.value_or(false));
  }
  updatePicture();
}

}  // namespace quantorium
