/*
 * Keeps what one pressure map needs between frames and adds a strip of vertical buttons that
 * choose which picture is shown. New inputs mark stale cell caches, then a fresh painter is built
 * and compared with the last one to decide whether to repaint. Painting fills the caches and
 * reports the size back through callbacks into the widget's status; the painter is then rebuilt,
 * since it holds a copy of that status. Tooltips look up cells in the same cached paths, so they
 * need a finished paint. The button strip passes clicks to callbacks and takes its checked and
 * busy marks from the chart state.
 */
#include "pressure_views/sensor_painter_cache.h"

#include <QButtonGroup>
#include <QHelpEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "foundation/formatting.h"

namespace quantorium {

// Slots are counted from _inputs because the parameter has already been moved from.
SensorPainterCache::SensorPainterCache(SensorPainterCacheInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _caches(_inputs.geometry.allCells().size()) {
  // With this attribute off, Qt erases the background before each paint, so pixels that the map
  // leaves uncovered don't keep the last frame.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  _painter.emplace(makePainter());
}

// The old and new inputs have to be compared before the move below, because `old` refers into
// _inputs.
void SensorPainterCache::setInputs(SensorPainterCacheInputs inputs) {
  const auto& old = _inputs.settings;
  const auto& now = inputs.settings;
  const bool otherGeometry = !(inputs.geometry == _inputs.geometry);
  // The isobar layers are built from the geometry, so they are dropped here and makePainter builds
  // new ones when isobars are next wanted.
  if (otherGeometry) _isobarField.reset();
  if (now.showRawData != old.showRawData || inputs.isobars != _inputs.isobars) {
    _status.isPathsCalculated = false;
    _status.isOffsetsCalculated = false;
    _previousFrame.reset();
  }
  if (otherGeometry || now.activeAreaCells.has_value() != old.activeAreaCells.has_value()) {
    _status.isPathsCalculated = false;
  }
  // Slots are per cell: a geometry of another size gets its own, or its extra cells would go
  // undrawn.
  if (otherGeometry && inputs.geometry.allCells().size() != _caches.size()) {
    // Assigned in place, so the cache address held by the current painter stays valid for the
    // comparison below. New slots are empty, hence the status reset with them.
    _caches = SensorPainterCaches(inputs.geometry.allCells().size());
    _status = {};
  }
  _inputs = std::move(inputs);
  SensorPainter next = makePainter();
  // The previous painter must live until this comparison is done; it is replaced whether or not a
  // repaint follows, so the next paint has the new inputs.
  const bool repaint = !_painter || next.shouldRepaint(*_painter);
  _painter.emplace(std::move(next));
  if (repaint) update();
}

// Each painter gets a copy of _status and the address of _caches. Its callbacks write to _status
// through `this`, so a painter must not outlive the widget.
SensorPainter SensorPainterCache::makePainter() {
  SensorPainterSettings settings = _inputs.settings;
  settings.previousFrame = _previousFrame;
  if (_inputs.isobars && !settings.showRawData) {
    // Created on first use and then shared by successive painters: the field is compared by
    // identity, so a new one for each painter would look like a change every time. Raw data takes
    // precedence over isobars.
    if (!_isobarField) _isobarField = std::make_shared<PressureIsobarLayers>(_inputs.geometry);
    settings.isobarField = _isobarField;
  } else {
    settings.isobarField.reset();
  }
  return SensorPainter(
      _inputs.frame, _inputs.geometry, _inputs.palette, std::move(settings), &_caches, _status,
      [this](QSize size) { _status.isPathsCalculated = true, _status.pathsSize = size; },
      [this](QSize size) { _status.isOffsetsCalculated = true, _status.offsetsSize = size; });
}

void SensorPainterCache::paintInto(QPainter& painter, QSize size) {
  ++_paintCount;
  _painter->paint(painter, size);
  // Stored after painting, so the painter just used still had the frame before this one as its
  // previous frame.
  _previousFrame = _inputs.frame;
  // The status the painter reported holds for the next one.
  _painter.emplace(makePainter());
}

void SensorPainterCache::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintInto(painter, size());
}

// `at` is in pixels of the last painted size, as the cached paths are. The first cell whose path
// contains the point wins; the result is empty before the first paint or outside the cells.
QString SensorPainterCache::cellValueTextAt(QPointF at) const {
  if (!_status.isPathsCalculated) return {};
  const bool raw = _inputs.settings.showRawData;
  for (const auto& cell : _inputs.geometry.allCells()) {
    const int slot = cell.scanningOrderNumber();
    // The slot is checked before it is used as an index, as a scanning number may be negative or
    // beyond the slots.
    if (!_caches.holds(slot) || !_caches.paths[static_cast<std::size_t>(slot)].contains(at)) continue;
    const auto index = static_cast<std::size_t>(slot);
    // A cell labelled 37 with raw value 512 reads "37: 512"; when the frame has no value at that
    // slot, the label stands alone.
    const QString name = QString::number(cell.label());
    if (raw) {
      if (index >= _inputs.frame.rawData().size()) return name;
      return name + QStringLiteral(": ") + QString::number(_inputs.frame.rawData()[index]);
    }
    if (index >= _inputs.frame.pressures().size()) return name;
    return name + QStringLiteral(": ") +
           QString::fromStdString(formatFixed(_inputs.frame.pressures()[index], _inputs.settings.fractionDigits)) +
           QStringLiteral(" kPa");
  }
  return {};
}

bool SensorPainterCache::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = cellValueTextAt(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
      // Ignoring the event lets Qt offer the tooltip request to the parent widget, though true is
      // returned as handled.
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

// Goes through paintInto like a screen paint, so it also raises the paint count, fills the shared
// caches and sets the previous frame.
QImage SensorPainterCache::render(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels, so it must be cleared before painting.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintInto(painter, size);
  return image;
}

namespace {

struct ToggleEntry {
  ForcePictureDisplayOptions option;
  const char* label;
  // Null for an entry without a tooltip, which also leaves out the info mark.
  const char* tooltip;
};

// Table order is the order of the buttons from top to bottom.
const ToggleEntry kToggleEntries[] = {
    {ForcePictureDisplayOptions::totalForces, "Frame", nullptr},
    {ForcePictureDisplayOptions::maxPressurePictures, "MPP",
     "Maximum pressure picture (MPP): Shows the highest peak pressure across all sensors and frames."},
    {ForcePictureDisplayOptions::meanValuePictureAll, "MVP O",
     "Overall mean:  The mean pressure is calculated using all frames of data, even the frames with no pressure on "
     "any of the sensors. This will result in the lowest mean pressure of all the MVP options."},
    {ForcePictureDisplayOptions::meanValuePictureLoadedCells, "MVP LC",
     "Over loaded sensors: The individual sensor mean pressure is calculated with only the frames and only the "
     "sensors that were loaded. No zero pressure values will be used in the mean value calculation."},
    {ForcePictureDisplayOptions::meanValuePictureLoadedFrames, "MVP LF",
     "Over loaded frames: The mean pressure is calculated from only frames that had at least one sensor that "
     "registered pressure. All frames in which the sensor was completely unloaded will not be used in the mean "
     "pressure calculation. If a sensor was unloaded during a frame that other sensors were loaded, the zero value "
     "for that unloaded sensor will be used in the mean calculation."},
};

// A checkable button whose label reads from bottom to top, with an info mark after it when it has a
// tooltip, or a spinning arc in place of the label while busy.
class VerticalToggleButton : public QAbstractButton {
 public:
  VerticalToggleButton(const QString& text, bool info, QWidget* parent) : QAbstractButton(parent), _info(info) {
    setText(text);
    setCheckable(true);
    _spin.setInterval(80);
    QObject::connect(&_spin, &QTimer::timeout, this, [this] {
      _angle = (_angle + 30) % 360;
      update();
    });
  }
  void setBusy(bool busy) {
    // Starting a running QTimer restarts its interval, so states repeated faster than 80 ms would
    // otherwise hold the arc still.
    if (busy == _busy) return;
    _busy = busy;
    if (busy) _spin.start(); else _spin.stop();
    setProperty("busy", busy);
    update();
  }
  bool busy() const { return _busy; }
  // The label is turned, so its length sets the height. A 40 px text with an info mark needs 40 +
  // 16 + 16 = 72 px; a 10 px text without one needs 26 and gets the minimum of 44.
  QSize sizeHint() const override {
    const int length = fontMetrics().horizontalAdvance(text()) + (_info ? 16 : 0) + 16;
    return {kMinimumSide, std::max(kMinimumSide, length)};
  }
  // Never shorter than its turned label: a squeezed button would cut it.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(isChecked() ? accent : palette().color(QPalette::Button));
    p.drawRoundedRect(frame, 6, 6);
    const QColor ink = isChecked() ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::ButtonText);
    if (_busy) {
      p.setPen(QPen(ink, 2));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, counterclockwise; the minus sign makes the
      // 270 degree arc turn clockwise, one round in 12 ticks.
      p.drawArc(QRectF(width() / 2.0 - 8, height() / 2.0 - 8, 16, 16), -_angle * 16, 270 * 16);
      return;
    }
    // The origin moves to the centre before the turn, so the text and mark below are laid out
    // along a horizontal line around zero.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(-90);
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int total = textWidth + (_info ? 16 : 0);
    p.setPen(ink);
    p.drawText(QPointF(-total / 2.0, fontMetrics().ascent() / 2.0 - 1), text());
    if (_info) {
      // A gap of 4 and a circle of 12 make up the 16 px reserved for the mark in `total` and in
      // sizeHint.
      const QRectF mark(-total / 2.0 + textWidth + 4, -6, 12, 12);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(mark);
      QFont small = font();
      small.setPixelSize(9);
      p.setFont(small);
      p.drawText(mark, Qt::AlignCenter, "i");
    }
  }

 private:
  static constexpr int kMinimumSide = 44;
  bool _info;
  bool _busy = false;
  int _angle = 0;
  QTimer _spin;
};

}  // namespace

ForcePictureVerticalToggle::ForcePictureVerticalToggle(ForcePictureActions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)), _group(new QButtonGroup(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(4);
  for (const auto& entry : kToggleEntries) {
    auto* button = new VerticalToggleButton(QString::fromUtf8(entry.label), entry.tooltip != nullptr, this);
    const auto name = nameOf(entry.option);
    button->setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    if (entry.tooltip) button->setToolTip(QString::fromUtf8(entry.tooltip));
    _group->addButton(button, static_cast<int>(entry.option));
    layout->addWidget(button);
    // The checked button follows the chart state, not the click.
    QObject::connect(button, &QAbstractButton::clicked, this, [this, button, option = entry.option] {
      // Qt has already toggled the button when clicked arrives, so this undoes it. With Frame
      // current, a click on MPP leaves Frame checked until setLoadedState brings the new option.
      button->setChecked(_option == option);
      if (_option) this->button(*_option)->setChecked(true);
      pressed(option);
    });
  }
  // An exclusive group would refuse to uncheck its checked button and would move the check on its
  // own, against the chart state.
  _group->setExclusive(false);
  layout->addStretch(1);
}

// The option's value is the button's id in the group; an option that has no entry in the table
// gives null.
QAbstractButton* ForcePictureVerticalToggle::button(ForcePictureDisplayOptions option) const {
  return _group->button(static_cast<int>(option));
}

void ForcePictureVerticalToggle::setLoadedState(const TesmarChartLoaded& state) {
  _option = state.forcePictureOption;
  _picturesReady = state.totalResult.has_value() && state.calculationProgress == CalculationProgress::completed;
  const bool busy = state.calculationProgress == CalculationProgress::inProgress;
  for (const auto& entry : kToggleEntries) {
    // The cast holds because the constructor puts nothing but VerticalToggleButton into the group.
    auto* b = static_cast<VerticalToggleButton*>(button(entry.option));
    b->setChecked(entry.option == state.forcePictureOption);
    // Frame doesn't depend on the computed totals, so it keeps its label while the others spin.
    b->setBusy(busy && entry.option != ForcePictureDisplayOptions::totalForces);
  }
}

// Frame is passed on at once. The other options are dropped until the totals are complete; then
// playback is paused first, the pictures are requested, and the option is changed last. Callbacks
// that aren't set are skipped.
void ForcePictureVerticalToggle::pressed(ForcePictureDisplayOptions option) {
  if (option == ForcePictureDisplayOptions::totalForces) {
    if (_actions.updateForcePictureOption) _actions.updateForcePictureOption(option);
    return;
  }
  if (!_picturesReady) return;
  if (_actions.pausePlayback) _actions.pausePlayback();
  // Computed at once from the complete totals; the option follows while the toggle stands.
  if (_actions.getMVPandMPP) _actions.getMVPandMPP();
  if (_actions.updateForcePictureOption) _actions.updateForcePictureOption(option);
}

}  // namespace quantorium
