/*
 * Lays the devices of a loaded chart side by side as scene sources and shows them in a widget with
 * an axis cross and a stepper panel. Chart and playback frame decide the sources; dragging and the
 * steppers change only the view values. Either way buildScene() follows, which creates the child
 * widgets when first needed, hands sources and values to the scene and refreshes the texts. The
 * sources hold pointers into the chart, so they are rebuilt whenever the configuration is
 * replaced.
 */
#include "pressure_views/tesmar_surface_3d_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/formatting.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_views/pressure_3d_painters.h"
#include "pressure_views/pressure_3d_scene.h"

namespace quantorium {

namespace {

constexpr double kDeviceGapMm = 10;
constexpr int kAxisBox = 64;
constexpr int kCornerInset = 8;

// Ties a label to a view value through a member pointer, so that step() and showValues() handle
// all steppers with the same code.
struct StepperRange {
  const char* label;
  double Surface3DViewValues::*value;
  double step;
  double min;
  double max;
};

// The order must match the Stepper enum: its value indexes this table as well as the value labels
// and buttons built from it. The labels also go into the buttons' object names, such as
// HeightMinus.
constexpr StepperRange kSteppers[] = {
    {"Height", &Surface3DViewValues::height, 0.1, 0.1, 5},
    {"Zoom", &Surface3DViewValues::zoom, 0.05, 0.2, 2},
    {"PivotY", &Surface3DViewValues::pivotY, 0.02, -0.5, 0.5},
    {"ScreenY", &Surface3DViewValues::screenY, 0.02, -0.5, 0.5},
    {"Smooth", &Surface3DViewValues::smooth, 0.05, 0, 1},
};

// The result points into the given pictures and holds only as long as they stay unchanged; null
// means no entry for the device.
const std::vector<AdjustedTesmarFrame>* pictureOf(const TesmarDevicePictures& pictures,
                                                   const TesmarOfflineDeviceInformation& device) {
  for (const auto& [d, frames] : pictures) {
    if (d == device) return &frames;
  }
  return nullptr;
}

std::optional<AdjustedTesmarFrame> firstPictureFrame(const TesmarDevicePictures& pictures,
                                                     const TesmarOfflineDeviceInformation& device) {
  const auto* frames = pictureOf(pictures, device);
  if (!frames || frames->empty()) return std::nullopt;
  return frames->front();
}

// Mouse events pass through the cross, so a drag may also begin on top of it.
class AxisCross : public QWidget {
 public:
  explicit AxisCross(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(kAxisBox, kAxisBox);
  }
  void setAngles(double azimuth, double elevation) {
    _azimuth = azimuth;
    _elevation = elevation;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    AxisPainter(_azimuth, _elevation).paint(painter, size());
  }

 private:
  double _azimuth = 0;
  double _elevation = 0;
};

QString degrees(double radians) { return QString::fromStdString(formatFixed(radians * 180 / std::numbers::pi, 1)); }

}  // namespace

std::optional<AdjustedTesmarFrame> selectAdjustedForDevice(const TesmarChartLoaded& chart,
                                                           const TesmarOfflineDeviceInformation& device,
                                                           const std::vector<TesmarResultsForFrame>& results,
                                                           std::int64_t frameNumber) {
  switch (chart.forcePictureOption) {
    case ForcePictureDisplayOptions::totalForces: {
      if (results.empty()) return std::nullopt;
      // Entries are taken as consecutive frames, so the distance from the first frame number is
      // the index. With 50 entries from frame 100, frame 120 gives entry 20, frame 500 entry 49
      // and frame 10 entry 0. The check for empty results above keeps the upper bound from falling
      // below 0.
      const auto first = results.front().frameNumber();
      // The offset is taken in 64 bits and clamped before it indexes.
      const auto index = std::clamp<std::int64_t>(frameNumber - std::clamp<std::int64_t>(first, -(1LL << 62), 1LL << 62),
                                                  0, static_cast<std::int64_t>(results.size()) - 1);
      return results[static_cast<std::size_t>(index)].adjustedData();
    }
    case ForcePictureDisplayOptions::maxPressurePictures: return firstPictureFrame(chart.maximumPressurePicture, device);
    case ForcePictureDisplayOptions::meanValuePictureAll: return firstPictureFrame(chart.meanValuePictureAll, device);
    case ForcePictureDisplayOptions::meanValuePictureLoadedFrames:
      return firstPictureFrame(chart.meanValuePictureLoadedFrames, device);
    case ForcePictureDisplayOptions::meanValuePictureLoadedCells:
      return firstPictureFrame(chart.meanValuePictureLoadedCells, device);
  }
  return std::nullopt;
}

TesmarSurfaceSources tesmarSurfaceSources(const TesmarChartLoaded& chart, std::int64_t frameNumber) {
  std::vector<std::pair<const TesmarOfflineDeviceInformation*, const std::vector<TesmarResultsForFrame>*>> entries;
  for (const auto& [device, results] : chart.tesmarDeviceToResults) entries.emplace_back(&device, results.get());
  // Stable, so devices of equal chirality keep the order of the chart's map.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.first->configuration().sensorGeometry().sensorChirality() <
           b.first->configuration().sensorGeometry().sensorChirality();
  });
  TesmarSurfaceSources out;
  double x = 0;
  for (const auto& [device, results] : entries) {
    const auto& configuration = device->configuration();
    const auto& geometry = configuration.sensorGeometry();
    if (!results || results->empty() || geometry.activeCells().empty()) continue;
    auto frame = selectAdjustedForDevice(chart, *device, *results, frameNumber);
    if (!frame) continue;
    const double minX = geometry.minPointMm().x, maxX = geometry.maxPointMm().x;
    // One extent that is not finite would spread through x into the offsets of all later devices.
    // A skipped device leaves x alone and so leaves no gap.
    if (!std::isfinite(minX) || !std::isfinite(maxX)) continue;
    const auto& palettes = configuration.cellGroupToColorPalette();
    // The offset moves the sensor's left edge to x. A first sensor from -40 to 60 mm gets offset
    // 40 and covers 0 to 100; the next starts at 110, so with a left edge of 5 its offset is 105.
    // The reference frame comes from the maximum pressure picture whatever picture is displayed.
    out.sources.push_back(PressureSceneSource{
        .geometry = geometry,
        .frame = std::move(*frame),
        .referenceFrame = firstPictureFrame(chart.maximumPressurePicture, *device),
        .palette = palettes.empty() ? TesmarColorPalette() : palettes.begin()->second,
        .groupPalettes = palettes,
        .offsetX = x - minX,
        .offsetY = 0,
        .pressureCutOffkPa = 0,
    });
    // Kept at the same index as its source; updateFrames() pairs the two lists by position.
    out.devices.push_back(device);
    x += (maxX - minX) + kDeviceGapMm;
  }
  return out;
}

void Surface3DViewValues::drag(double dx, double dy) {
  constexpr double kTurn = 2 * std::numbers::pi;
  // fmod keeps the sign of its first operand, so a negative angle is lifted by a full turn: 0.5236
  // dragged right by 100 pixels gives -0.4764, then 5.8068.
  double next = std::fmod(azimuth - 0.01 * dx, kTurn);
  if (next < 0) next += kTurn;
  // A tiny negative angle plus a full turn can round to exactly the full turn; setting 0 keeps the
  // azimuth below it.
  azimuth = next >= kTurn ? 0 : next;
  elevation = std::clamp(elevation - 0.01 * dy, -kElevationLimit, kElevationLimit);
}

QString Surface3DViewValues::angleLine() const {
  return QStringLiteral("X:%1°  Y:0.0°  Z:%2°").arg(degrees(elevation), degrees(azimuth));
}

TesmarSurface3DView::TesmarSurface3DView(Config config, std::shared_ptr<PlaybackBloc> playback, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _playback(std::move(playback)) {
  setObjectName("surface3dView");
  // Must be set before rebuildSources(), which picks the frames by it.
  _frame = _playback->state().frameNumber;
  rebuildSources();
  buildScene();
  _states = _playback->stream().listen([this](const PlaybackState& state) {
    // Playback states that leave the frame number as it is cause no scene build.
    if (state.frameNumber == _frame) return;
    _frame = state.frameNumber;
    // When the update fails part way, some sources already hold the new frame; the full rebuild
    // replaces them all.
    if (!updateFrames()) rebuildSources();
    buildScene();
  });
}

TesmarSurface3DView::~TesmarSurface3DView() = default;

void TesmarSurface3DView::setConfig(Config config) {
  _config = std::move(config);
  // Has to follow the assignment directly: the device pointers in _sources still refer to the
  // previous chart, which the assignment may have released.
  rebuildSources();
  buildScene();
}

void TesmarSurface3DView::rebuildSources() {
  _sources = _config.chart ? tesmarSurfaceSources(*_config.chart, _frame) : TesmarSurfaceSources{};
}

bool TesmarSurface3DView::updateFrames() {
  if (!_config.chart) return false;
  const auto& chart = *_config.chart;
  for (std::size_t i = 0; i < _sources.sources.size(); ++i) {
    const auto* device = _sources.devices[i];
    const std::vector<TesmarResultsForFrame>* results = chart.resultsOf(*device);
    if (!results) return false;
    auto frame = selectAdjustedForDevice(chart, *device, *results, _frame);
    if (!frame) return false;
    // Only the frame is exchanged; geometry, palettes, offset and reference frame do not depend on
    // the playback position.
    _sources.sources[i].frame = std::move(*frame);
  }
  return true;
}

void TesmarSurface3DView::buildScene() {
  if (_sources.sources.empty()) {
    // Nothing to show: an empty area, no axis cross, no panel.
    delete _scene;
    delete _axis;
    // The angle label and the steppers are children of the panel and go with it, hence the cleared
    // pointers and lists below. A button's click cannot end up here while its panel exists,
    // because step() does not touch the sources.
    delete _panel;
    _scene = nullptr;
    _axis = nullptr;
    _panel = nullptr;
    _angles = nullptr;
    _stepperValues.clear();
    _stepperButtons.clear();
    return;
  }
  // The widgets are created once and reused by later builds. Each needs its own show(), since a
  // child added to a parent that is already visible stays hidden.
  if (!_scene) {
    _scene = new Pressure3DScene(this);
    // Lets presses on the scene reach this view, which does the dragging.
    _scene->setAttribute(Qt::WA_TransparentForMouseEvents);
    _scene->show();
    auto* axis = new AxisCross(this);
    _axis = axis;
    _axis->show();
    _panel = new QWidget(this);
    _panel->setObjectName("surface3dPanel");
    _panel->setAttribute(Qt::WA_StyledBackground);
    // The selector limits the background to the panel; without it the labels and buttons inside
    // would take it on too.
    _panel->setStyleSheet("#surface3dPanel { background: rgba(0, 0, 0, 102); border-radius: 4px; }");
    auto* column = new QVBoxLayout(_panel);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(0);
    // The panel follows the size its layout asks for, so place() only has to move it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    _angles = new QLabel(_panel);
    _angles->setObjectName("angles");
    _angles->setStyleSheet("color: white; font-size: 12px;");
    column->addWidget(_angles);
    column->addSpacing(4);
    for (std::size_t i = 0; i < std::size(kSteppers); ++i) {
      const auto& range = kSteppers[i];
      auto* row = new QHBoxLayout;
      row->setSpacing(0);
      auto* label = new QLabel(range.label, _panel);
      label->setFixedWidth(55);
      label->setStyleSheet("color: white; font-size: 12px;");
      row->addWidget(label);
      row->addSpacing(6);
      const auto makeButton = [&](const char* text, int direction) {
        auto* b = new QToolButton(_panel);
        b->setObjectName(QString("%1%2").arg(range.label, direction < 0 ? "Minus" : "Plus"));
        b->setText(text);
        b->setFixedSize(14, 14);
        b->setStyleSheet("QToolButton { background: rgba(255, 255, 255, 61); border-radius: 4px; color: white;"
                         " font-size: 12px; padding: 0; }");
        // The index and direction are copied into the handler, which runs long after this loop and
        // the lambda's arguments are gone.
        QObject::connect(b, &QToolButton::clicked, this,
                         [this, i, direction] { step(static_cast<Stepper>(i), direction); });
        return b;
      };
      auto* minus = makeButton("−", -1);
      row->addWidget(minus);
      auto* value = new QLabel(_panel);
      value->setFixedWidth(40);
      value->setAlignment(Qt::AlignCenter);
      value->setStyleSheet("color: white; font-size: 12px;");
      row->addWidget(value);
      auto* plus = makeButton("+", 1);
      row->addWidget(plus);
      column->addLayout(row);
      _stepperValues.push_back(value);
      _stepperButtons.emplace_back(minus, plus);
    }
    _panel->show();
    // The widgets may come into being after the last resize event, so they are placed here as
    // well.
    place();
  }
  Pressure3DSceneSettings settings;
  settings.mode = _config.mode;
  settings.view = PressureSceneView{_values.azimuth, _values.elevation, _values.zoom, _values.pivotY, _values.screenY};
  settings.heightFactor = _values.height;
  settings.smooth = _values.smooth;
  settings.edgeColor = _config.edgeColor;
  _scene->build(_sources.sources, settings);
  showValues();
}

void TesmarSurface3DView::showValues() {
  // The label, the axis cross and the stepper lists are created and dropped together, so this one
  // check covers them all.
  if (!_angles) return;
  _angles->setText(_values.angleLine());
  for (std::size_t i = 0; i < _stepperValues.size(); ++i) {
    _stepperValues[i]->setText(QString::fromStdString(formatFixed(_values.*kSteppers[i].value, 2)));
  }
  // The cast holds because buildScene() assigns nothing but an AxisCross to _axis.
  static_cast<AxisCross*>(_axis)->setAngles(_values.azimuth, _values.elevation);
}

QString TesmarSurface3DView::angleText() const { return _angles ? _angles->text() : QString(); }

QWidget* TesmarSurface3DView::stepperButton(Stepper stepper, int direction) const {
  const auto i = static_cast<std::size_t>(stepper);
  // The list is empty while there is no panel, which gives null for every stepper.
  if (i >= _stepperButtons.size()) return nullptr;
  return direction < 0 ? _stepperButtons[i].first : _stepperButtons[i].second;
}

void TesmarSurface3DView::step(Stepper stepper, int direction) {
  const auto& range = kSteppers[static_cast<std::size_t>(stepper)];
  double& value = _values.*range.value;
  // Rounded to the step's grid so repeated steps do not drift off the shown two decimals.
  const double next = std::round((value + direction * range.step) / range.step) * range.step;
  // Zoom 1 with plus lands on grid point 21, that is 1.05. Height 0.1 with minus rounds to 0 and
  // is held at 0.1.
  value = std::clamp(next, range.min, range.max);
  buildScene();
}

// The scene fills the view, with the panel raised over its top left corner and the cross over its
// bottom right one: in a view of 600 by 400 the cross sits at (528, 328).
void TesmarSurface3DView::place() {
  if (_scene) _scene->setGeometry(rect());
  if (_axis) _axis->move(width() - kCornerInset - kAxisBox, height() - kCornerInset - kAxisBox);
  if (_panel) {
    _panel->move(kCornerInset, kCornerInset);
    _panel->raise();
  }
  if (_axis) _axis->raise();
}

void TesmarSurface3DView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void TesmarSurface3DView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !_scene) return QWidget::mousePressEvent(event);
  _dragFrom = event->position();
}

void TesmarSurface3DView::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragFrom) return QWidget::mouseMoveEvent(event);
  const QPointF delta = event->position() - *_dragFrom;
  // Moving the start point along makes each event turn the view by its own small step, not by the
  // whole way since the press.
  _dragFrom = event->position();
  if (delta.isNull()) return;
  _values.drag(delta.x(), delta.y());
  buildScene();
}

void TesmarSurface3DView::mouseReleaseEvent(QMouseEvent* event) {
  // The release of any button ends the drag.
  _dragFrom.reset();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace quantorium
