/*
 * Draws a mask's areas over sensor geometries, in three widgets that build on each other. The
 * single preview holds its inputs and paints them through an inner canvas, which also draws into
 * images. The row creates one such preview per device of a mask and replaces them when the display
 * settings stream emits. The live view starts with a preview under a waiting note, swaps both for
 * a pressure map at the first frame, and then paces later frames with a single-shot timer.
 */
#include "mask_results/mask_geometry_preview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "core/safe_results_frames.h"
#include "foundation/formatting.h"
#include "mask_editor/device_geometry_arrangement.h"
#include "pressure_views/selectable_sensor_painter.h"
#include "pressure_views/sensor_painter_cache.h"
#include "pressure_views/zoom_pan_viewer.h"
#include "settings/display_settings_cubit.h"
#include "widgets/screen_refresh.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// Takes the first cell group's palette in map order; a configuration without groups gives a
// default palette.
TesmarColorPalette firstPaletteOf(const TesmarConfiguration& configuration) {
  const auto& palettes = configuration.cellGroupToColorPalette();
  return palettes.empty() ? TesmarColorPalette() : palettes.begin()->second;
}

DisplaySettingsState settingsOf(const std::shared_ptr<DisplaySettingsCubit>& cubit) {
  return cubit ? cubit->state() : DisplaySettingsState();
}

}  // namespace

std::size_t previewPathCount(const TesmarSensorGeometry& geometry) {
  // Starting at -1 makes the result 0 when no cell qualifies. Numbers 0, 4 and 70000 give largest
  // = 4 and so 5 paths: 70000 is over the limit, and the gaps 1 to 3 still count because paths are
  // looked up by number.
  int largest = -1;
  for (const auto& cell : geometry.allCells()) {
    const int number = cell.scanningOrderNumber();
    if (number >= 0 && number <= kMaxPreviewScanningOrderNumber) largest = std::max(largest, number);
  }
  return static_cast<std::size_t>(largest + 1);
}

// Paints the preview it belongs to. It keeps a plain pointer and reads the inputs at paint time,
// so the preview must still exist at each paint and each label callback.
class TesmarMaskGeometryPreview::Canvas : public QWidget {
 public:
  explicit Canvas(const TesmarMaskGeometryPreview* preview) : _preview(preview) {
    _labels = std::make_shared<SensorLabelOptions>();
    _labels->labelOf = [preview](const TesmarSensorCell& cell) { return preview->cellLabel(cell); };
  }

  // Shared by paintEvent and render, so the widget and the image come from the same steps. The
  // painter gets a pointer to the caches, which must therefore be declared before it and outlive
  // it.
  void paintInto(QPainter& qp, QSize size) const {
    const auto& in = _preview->inputs();
    // Fresh paths for every size: the painter fills them with the outlines.
    SensorPainterCaches caches(previewPathCount(in.configuration.sensorGeometry()));
    SelectableSensorPainterInputs inputs;
    inputs.areasForBorderColor = in.areas;
    inputs.borderColor = in.cellBorderColor;
    inputs.borderWidth = in.borderWidth;
    inputs.palette = firstPaletteOf(in.configuration);
    inputs.deviceId = in.deviceId;
    inputs.maskBorderWidth = in.maskBorderWidth;
    inputs.pressureCutOffkPa = in.configuration.pressureCutOffkPa();
    inputs.frame = in.frame;
    inputs.labelOptions = _labels;
    inputs.geometryWithSelectedCells = in.configuration.sensorGeometry();
    MaskScopePainter scopePainter(std::move(inputs), &caches, in.cellsInScope);
    scopePainter.paint(qp, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter qp(this);
    qp.setRenderHint(QPainter::Antialiasing);
    paintInto(qp, size());
  }

 private:
  const TesmarMaskGeometryPreview* _preview;
  std::shared_ptr<SensorLabelOptions> _labels;
};

TesmarMaskGeometryPreview::TesmarMaskGeometryPreview(TesmarMaskGeometryPreviewInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName(QString::fromStdString("mask-preview-" + _inputs.deviceId));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // With no drawable cell the layout stays empty and _canvas stays null, which drawsGeometry
  // reports and render tests before painting.
  if (previewPathCount(_inputs.configuration.sensorGeometry()) == 0) return;  // the empty box
  _canvas = new Canvas(this);
  layout->addWidget(new ZoomPanViewer(_canvas, true));
}

QString TesmarMaskGeometryPreview::cellLabel(const TesmarSensorCell& cell) const {
  if (_inputs.showValues && _inputs.frame) {
    const auto pressures = _inputs.frame->pressures();
    const int index = cell.scanningOrderNumber();
    // Pressures are looked up by scanning-order number. With 3 pressures, numbers 0 to 2 get a
    // value and number 3 gets an empty text, so that its label can't be read as a pressure.
    if (index < 0 || static_cast<std::size_t>(index) >= pressures.size()) return {};
    return QString::fromStdString(formatFixed(pressures[static_cast<std::size_t>(index)], std::max(0, _inputs.pressureDecimals)));
  }
  return QString::number(cell.label());
}

QImage TesmarMaskGeometryPreview::render(QSize size) const {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, so it is filled first; without a canvas this white
  // image is the result.
  image.fill(Qt::white);
  if (!_canvas) return image;
  QPainter qp(&image);
  qp.setRenderHint(QPainter::Antialiasing);
  _canvas->paintInto(qp, size);
  return image;
}

AreaGeometryPreview::AreaGeometryPreview(AreaGeometryPreviewInputs inputs,
                                         std::shared_ptr<DisplaySettingsCubit> displaySettings, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _displaySettings(std::move(displaySettings)) {
  setObjectName("area-geometry-preview");
  new QHBoxLayout(this);
  layout()->setContentsMargins(0, 0, 0, 0);
  if (_displaySettings) {
    // Each emitted state rebuilds the whole row, whichever setting changed. Pointers taken from
    // previews() are dead after that, because rebuild deletes the widgets.
    _settings = _displaySettings->stream().listen([this](const DisplaySettingsState&) { rebuild(); });
  }
  rebuild();
}

// Keeps the first part met for each device id, so the first area that uses a device supplies its
// configuration, then adds devices found just in the configurations. Areas using A, B and A with
// configurations for B and C give A, B and C before sorting.
std::vector<TesmarAreaForDevice> AreaGeometryPreview::devicesOf(const AreaGeometryPreviewInputs& inputs) {
  std::vector<TesmarAreaForDevice> parts;
  const auto known = [&](const std::string& id) {
    return std::any_of(parts.begin(), parts.end(), [&](const auto& part) { return part.deviceId() == id; });
  };
  for (const auto& area : inputs.allAreas) {
    for (const auto& part : area.areasForDevices()) {
      if (!known(part.deviceId())) parts.push_back(part);
    }
  }
  if (inputs.configurations) {
    for (const auto& [id, configuration] : *inputs.configurations) {
      if (!known(id)) parts.emplace_back(id, configuration, DeviceGeometryOriginInMaskSpace{}, std::vector<TesmarAreaCell>{});
    }
  }
  // The editor's display order: placement x, left geometries first, device id.
  const TesmarArea all(parts, "");
  std::vector<TesmarAreaForDevice> ordered;
  // The sorted list holds pointers, so the parts are copied before the local area goes away.
  for (const auto* part : devicesInDisplayOrder(all)) ordered.push_back(*part);
  return ordered;
}

std::vector<TesmarMaskGeometryPreview*> AreaGeometryPreview::previews() const {
  std::vector<TesmarMaskGeometryPreview*> out;
  for (int i = 0; i < layout()->count(); ++i) {
    if (auto* preview = dynamic_cast<TesmarMaskGeometryPreview*>(layout()->itemAt(i)->widget())) out.push_back(preview);
  }
  return out;
}

void AreaGeometryPreview::rebuild() {
  // takeAt hands over the item, and deleting a layout item leaves its widget alive, so both are
  // deleted.
  while (auto* item = layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto settings = settingsOf(_displaySettings);
  for (const auto& part : devicesOf(_inputs)) {
    // No set means that nothing is darkened. An empty set is different: a device without drawn
    // cells then lies wholly outside the scope. Two drawn areas with cells {1, 2} and {2, 5} on
    // this device give {1, 2, 5}.
    std::optional<std::set<int>> scope;
    if (_inputs.scope) {
      scope.emplace();
      for (const auto& area : _inputs.areasToDraw) {
        for (const auto& drawn : area.areasForDevices()) {
          if (drawn.deviceId() != part.deviceId()) continue;
          for (const auto& cell : drawn.activeCells()) scope->insert(cell.cell.scanningOrderNumber());
        }
      }
    }
    auto* preview = new TesmarMaskGeometryPreview({.deviceId = part.deviceId(),
                                                   .configuration = part.initialConfiguration(),
                                                   .areas = _inputs.areasToDraw,
                                                   .cellsInScope = std::move(scope),
                                                   .frame = std::nullopt,
                                                   .showValues = false,
                                                   .pressureDecimals = 0,
                                                   .borderWidth = settings.borderWidth,
                                                   .maskBorderWidth = settings.maskBorderWidth,
                                                   .cellBorderColor = static_cast<std::uint32_t>(settings.cellBorderColorArgb)});
    static_cast<QHBoxLayout*>(layout())->addWidget(preview, 1);
  }
}

MaskLiveFrameView::MaskLiveFrameView(MaskLiveFrameViewInputs inputs, std::shared_ptr<DisplaySettingsCubit> displaySettings,
                                     QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _displaySettings(std::move(displaySettings)) {
  setObjectName("mask-live-frame-view");
  auto* stack = new QStackedLayout(this);
  stack->setStackingMode(QStackedLayout::StackAll);
  // Before the first frame: the geometry alone, 16 px inside, under a centred waiting note.
  auto* geometry = new QWidget;
  auto* inset = new QVBoxLayout(geometry);
  inset->setContentsMargins(16, 16, 16, 16);
  TesmarConfiguration configuration =
      TesmarConfiguration().withSensorGeometry(_inputs.geometry);
  inset->addWidget(new TesmarMaskGeometryPreview({.deviceId = "", .configuration = configuration}));
  _waiting = new QWidget;
  auto* centre = new QVBoxLayout(_waiting);
  auto* box = new QWidget;
  box->setObjectName("mask-live-waiting");
  box->setStyleSheet("#mask-live-waiting { background: rgba(0, 0, 0, 180); border-radius: 12px; }"
                     " QLabel { color: white; }");
  auto* boxLayout = new QHBoxLayout(box);
  boxLayout->setContentsMargins(16, 12, 16, 12);
  boxLayout->setSpacing(12);
  auto* spinner = new QProgressBar;
  spinner->setRange(0, 0);
  spinner->setFixedSize(24, 24);
  spinner->setTextVisible(false);
  boxLayout->addWidget(spinner);
  boxLayout->addWidget(new QLabel(uiTexts(parent ? static_cast<QObject*>(parent) : this).maskLiveWaitingForFrames()));
  centre->addStretch();
  centre->addWidget(box, 0, Qt::AlignCenter);
  centre->addStretch();
  // The first page added becomes the current one, which StackAll raises, so the note must be added
  // before the geometry to lie over it.
  stack->addWidget(_waiting);
  stack->addWidget(geometry);
  _waiting->setAttribute(Qt::WA_TransparentForMouseEvents);
  _refresh.setSingleShot(true);
  _refresh.setInterval(screenRefreshIntervalMs(this));
  // Ends a refresh interval. A kept frame is drawn, and showFrame starts the next interval;
  // without one the timer stays stopped and the next frame to arrive is drawn at once.
  connect(&_refresh, &QTimer::timeout, this, [this] {
    if (!_newest) return;
    AdjustedTesmarFrame frame = std::move(*_newest);
    _newest.reset();
    showFrame(frame);
  });
  // Subscribed last, so the timer and both pages are in place before a frame can reach receive.
  _subscription = _inputs.frames.listen([this](const AdjustedTesmarFrame& frame) { receive(frame); });
}

// With an interval of 16 ms and frames at 0, 5, 10 and 20 ms, the first is drawn at once, the
// second is kept and replaced by the third, which is drawn at 16 ms; the fourth waits until 32 ms.
void MaskLiveFrameView::receive(const AdjustedTesmarFrame& frame) {
  if (_refresh.isActive()) {
    _newest = frame;
    return;
  }
  showFrame(frame);
}

// Draws one frame and opens a new interval. The display settings are read here for each drawn
// frame, so a changed border shows with the next one.
void MaskLiveFrameView::showFrame(const AdjustedTesmarFrame& frame) {
  ++_drawn;
  _refresh.start();
  const auto display = settingsOf(_displaySettings);
  SensorPainterCacheInputs inputs{.geometry = _inputs.geometry,
                                  .frame = frame,
                                  .palette = _inputs.palette,
                                  .settings = {},
                                  .isobars = false};
  inputs.settings.pressureCutOffkPa = _inputs.pressureCutOffkPa;
  inputs.settings.fractionDigits = _inputs.pressureDecimals;
  inputs.settings.resultsForFrame = safeTesmarResultsFrame(frame, _inputs.geometry);
  inputs.settings.shouldDrawColoredBorder = display.shouldDrawColoredBorder;
  inputs.settings.borderWidth = display.borderWidth;
  inputs.settings.maskBorderWidth = display.maskBorderWidth;
  inputs.settings.borderColor = static_cast<std::uint32_t>(display.cellBorderColorArgb);
  if (_map) {
    _map->setInputs(std::move(inputs));
    return;
  }
  auto* stack = static_cast<QStackedLayout*>(layout());
  while (auto* item = stack->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // The loop has just deleted this widget, so the pointer must not outlast it.
  _waiting = nullptr;
  _map = new SensorPainterCache(std::move(inputs));
  stack->addWidget(_map);
}

}  // namespace quantorium
