/*
 * Turns marquee drags over drawn sensor mats into cell statuses and passes the result up as an
 * analysis area. A gesture changes the marquee controller, whose listeners run in the selectors: a
 * single selector maps the band into its own drawing, tests it against the outlines cached by the
 * last paint, writes the new flags back as cell statuses and calls its owner. The multi selector
 * merges that into its working area and queues one report for the event loop. Because hit testing
 * reads painted outlines, a selector has to be painted or rendered before a band can hit its
 * cells.
 */
#include "pressure_views/tesmar_geometry_selectors.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace quantorium {
namespace {

// The flags follow geometry order, the same index the controller's selection uses. A status other
// than ok counts as not selected: ok, inactive, ok gives true, false, true.
std::vector<bool> flagsOf(const TesmarSensorGeometry& geometry) {
  std::vector<bool> flags;
  flags.reserve(geometry.allCells().size());
  for (const auto& cell : geometry.allCells()) flags.push_back(cell.status() == TesmarSensorCellStatus::ok);
  return flags;
}

// The painter takes a single palette, so the first entry of the map stands for the whole mat. An
// empty map gives a default palette instead of reading past its end.
TesmarColorPalette firstPaletteOf(const TesmarConfiguration& configuration) {
  const auto& palettes = configuration.cellGroupToColorPalette();
  return palettes.empty() ? TesmarColorPalette() : palettes.begin()->second;
}

// Doubles as a total order: -0 before 0, NaN after every number (NaNs equal).
int compareTotal(double a, double b) {
  // Plain < answers false for NaN on both sides, which would make NaN equal to every number and
  // give the sort an inconsistent order.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) == std::isnan(b) ? 0 : (std::isnan(a) ? 1 : -1);
  if (a < b) return -1;
  if (a > b) return 1;
  // Reached with equal numbers. -0 and 0 pass both tests above as equal, so the sign bit decides:
  // compareTotal(-0.0, 0.0) is -1.
  if (a == 0 && std::signbit(a) != std::signbit(b)) return std::signbit(a) ? -1 : 1;
  return 0;
}

// Ranks "left" in any letter case as 0 and everything else, an empty chirality included, as 1.
// Letters are lowered by hand for A to Z, so the result does not depend on the locale.
int chiralityRank(const TesmarAreaForDevice& part) {
  std::string chirality = part.initialConfiguration().sensorGeometry().sensorChirality();
  std::transform(chirality.begin(), chirality.end(), chirality.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return chirality == "left" ? 0 : 1;
}

// The band: the theme's highlight at 12 % with a border in it.
void drawMarqueeBand(QPainter& painter, const QRectF& band, QColor primary) {
  // The fill is a copy, so the alpha set on it leaves the border in the colour as passed.
  QColor fill = primary;
  fill.setAlphaF(0.12f);
  painter.setPen(primary);
  painter.setBrush(fill);
  painter.drawRect(band);
}

// Lies over the device columns, so the band shows above them; lets the pointer through.
class MarqueeBand : public QWidget {
 public:
  MarqueeBand(const MarqueeController& marquee, QWidget* parent) : QWidget(parent), _marquee(marquee) {
    // The band covers the whole layer; without this it would take the presses meant for the layer
    // and the enter and leave events that drive the hover of the columns.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Without a band nothing is painted, so the widget can stay shown and stacked on top all the
    // time.
    if (!_marquee.rect()) return;
    QPainter painter(this);
    drawMarqueeBand(painter, *_marquee.rect(), palette().color(QPalette::Highlight));
  }

 private:
  // Held by reference: the controller has to outlive this widget.
  const MarqueeController& _marquee;
};

constexpr int kColumnTopPadding = 8;
// Room for the 48 pixels of the action strip plus the usual 8 above the drawing.
constexpr int kColumnTopPaddingWithActions = 56;
constexpr int kActionsHeight = 48;
constexpr int kNameGap = 18;

}  // namespace

// The builder already runs inside this constructor, through rebuild(), so whatever it uses must be
// ready before the layer is created.
TesmarMaskMarqueeSelector::TesmarMaskMarqueeSelector(MarqueeController& controller, Builder builder, QWidget* parent)
    : QWidget(parent), _controller(controller), _builder(std::move(builder)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Has to exist before rebuild(), which sizes and raises it.
  _band = new MarqueeBand(_controller, this);
  _changes = _controller.changes().listen([this](const int&) { _band->update(); });
  rebuild();
}

TesmarMaskMarqueeSelector::~TesmarMaskMarqueeSelector() {
  // The listener uses _band, so it goes first. The content is then deleted while the layer's
  // members still exist; left to the QWidget destructor it would go after them.
  _changes.cancel();
  delete _content;
}

void TesmarMaskMarqueeSelector::rebuild() {
  // Deleting a widget also takes it out of its layout and its parent. Pointers into the old
  // content are invalid from here on, so the builder has to replace those it handed out.
  delete _content;
  _content = _builder ? _builder(this, _controller) : nullptr;
  if (_content) layout()->addWidget(_content);
  // The band is not in the layout, so its geometry is set by hand. It is raised after the content
  // is added, because a new child is stacked above its older siblings.
  _band->setGeometry(rect());
  _band->raise();
}

void TesmarMaskMarqueeSelector::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _band->setGeometry(rect());
}

// Left presses on the columns arrive here too: a single selector with a shared marquee hands them
// to QWidget, which ignores them, and Qt passes them up with the position in this widget's
// coordinates.
void TesmarMaskMarqueeSelector::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _gesture.press(event->position());
}

void TesmarMaskMarqueeSelector::mouseMoveEvent(QMouseEvent* event) {
  // A move event carries no button of its own, so the held buttons are checked here, unlike in
  // press and release.
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  _gesture.move(event->position(), event->modifiers());
}

void TesmarMaskMarqueeSelector::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  _gesture.release(event->position(), event->modifiers());
}

// The later initialisers read _inputs and _geometryWithSelectedCells because the parameter has
// been moved from, so the declaration order of the members matters. The caches get one slot per
// cell.
TesmarSingleSensorGeometrySelector::TesmarSingleSensorGeometrySelector(TesmarSingleSensorGeometrySelectorInputs inputs,
                                                                       OnSelectionChanged onSelectionChanged,
                                                                       MarqueeController* sharedMarquee,
                                                                       QWidget* marqueeAncestor, QWidget* parent)
    : QWidget(parent),
      _inputs(std::move(inputs)),
      _onSelectionChanged(std::move(onSelectionChanged)),
      _geometryWithSelectedCells(_inputs.sensorGeometry),
      _caches(_geometryWithSelectedCells.allCells().size()),
      _controller(std::make_unique<GeometrySelectorController>(flagsOf(_geometryWithSelectedCells))),
      _marquee(sharedMarquee),
      _marqueeAncestor(marqueeAncestor) {
  // Own marquee: the band is measured in this widget. From here on a non-null _gesture is what
  // tells the event handlers to act themselves instead of passing events up.
  if (_marquee == nullptr) {
    _ownMarquee = std::make_unique<MarqueeController>();
    _marquee = _ownMarquee.get();
    _marqueeAncestor = this;
    _gesture = std::make_unique<MarqueeGesture>(*_marquee);
    _transformationSubscription = _transformation.changes().listen([this](const int&) { update(); });
  } else if (_marqueeAncestor == nullptr) {
    // onMarqueeChanged() maps the band through this widget and could not do so with a null
    // pointer.
    throw std::invalid_argument("a shared marquee needs the widget its band is measured in");
  }
  listen();
  _marqueeSubscription = _marquee->changes().listen([this](const int&) { onMarqueeChanged(); });
  updateAccessibleName();
}

void TesmarSingleSensorGeometrySelector::updateAccessibleName() {
  std::size_t active = 0;
  for (const auto& cell : _geometryWithSelectedCells.allCells()) active += cell.status() == TesmarSensorCellStatus::ok ? 1 : 0;
  setAccessibleName(QString("TESMAR geometry selector with %1 active cells").arg(active));
}

std::vector<QPainterPath> TesmarSingleSensorGeometrySelector::hitPaths() const {
  const auto& cells = _geometryWithSelectedCells.allCells();
  std::vector<QPainterPath> paths(cells.size());
  // The painter writes each slot once per cell numbered to it, the last such cell last: that cell
  // owns the outline. Numbers outside the slots are never drawn, so never hit.
  std::vector<std::size_t> owner(_caches.size(), cells.size());
  // With scanning numbers 0, 1, 1 and three slots, cell 0 owns slot 0 and cell 2 takes slot 1 over
  // from cell 1. Slot 2 keeps the value cells.size(), meaning no owner, and cell 1 keeps an empty
  // path.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (_caches.holds(cells[i].scanningOrderNumber())) owner[static_cast<std::size_t>(cells[i].scanningOrderNumber())] = i;
  }
  for (std::size_t slot = 0; slot < owner.size(); ++slot) {
    if (owner[slot] < cells.size()) paths[owner[slot]] = _caches.paths[slot];
  }
  return paths;
}

void TesmarSingleSensorGeometrySelector::listen() {
  _selectionSubscription = _controller->changes().listen([this](const int&) { onSelectionChanged(); });
}

void TesmarSingleSensorGeometrySelector::setInputs(TesmarSingleSensorGeometrySelectorInputs inputs) {
  // Compared before _inputs is replaced, and with the geometry last handed in rather than the
  // edited one: repeating the same geometry keeps the selection made since.
  const bool otherGeometry = !(inputs.sensorGeometry == _inputs.sensorGeometry);
  _inputs = std::move(inputs);
  if (otherGeometry) {
    _geometryWithSelectedCells = _inputs.sensorGeometry;
    // Silences the controller while the new flags go in; otherwise onSelectionChanged() would
    // report the owner's own geometry back to it.
    _selectionSubscription.cancel();
    _controller->updateSelected(flagsOf(_geometryWithSelectedCells));
    listen();
    // With an equal cell count the slots stay and the outlines are marked for another calculation;
    // with a different count the caches are replaced and the status starts afresh.
    _status.isPathsCalculated = false;
    if (_caches.size() != _geometryWithSelectedCells.allCells().size()) {
      _caches = SensorPainterCaches(_geometryWithSelectedCells.allCells().size());
      _status = {};
    }
    updateAccessibleName();
  }
  update();
}

void TesmarSingleSensorGeometrySelector::onSelectionChanged() {
  const auto& flags = _controller->selected();
  std::vector<TesmarSensorCell> cells;
  const auto& current = _geometryWithSelectedCells.allCells();
  cells.reserve(current.size());
  for (std::size_t i = 0; i < current.size(); ++i) {
    // Cells beyond the end of the flags count as not selected. Whatever status such a cell had
    // before, it is written back as inactive.
    const bool selected = i < flags.size() && flags[i];
    cells.push_back(current[i].withStatus(selected ? TesmarSensorCellStatus::ok : TesmarSensorCellStatus::inactive));
  }
  _geometryWithSelectedCells = _geometryWithSelectedCells.withAllCells(std::move(cells));
  _selectedCells = _geometryWithSelectedCells.activeCells().toVector();
  updateAccessibleName();
  update();
  // Called last, so a receiver that reads this selector already finds the new geometry and cells.
  if (_onSelectionChanged) _onSelectionChanged({_selectedCells, _geometryWithSelectedCells, _inputs.deviceId});
}

void TesmarSingleSensorGeometrySelector::onMarqueeChanged() {
  // This widget paints its own band, so it must repaint even if no cell changes; a shared band is
  // painted by the layer.
  if (_ownMarquee) update();
  const auto& rect = _marquee->rect();
  // No rect means the drag is over: the controller closes the marquee and the selection stays as
  // the last band left it.
  if (!rect) {
    _controller->endMarquee();
    return;
  }
  // From the band's widget into the drawing, which starts inside the padding (and, with the
  // selector's own viewer, lies under its zoom and pan).
  const QPointF padding(_inputs.geometryPadding.left(), _inputs.geometryPadding.top());
  // In the shared case mapFrom() gives the ancestor's origin as seen from here. For a column 200
  // to the right with a top padding of 56, that is (-200, 0), so a band corner at (230, 100)
  // becomes (30, 44) in the drawing.
  const QRectF band = _ownMarquee ? _transformation.toContent(*rect).translated(-padding)
                                  : rect->translated(QPointF(mapFrom(_marqueeAncestor, QPoint(0, 0))) - padding);
  _controller->applyMarquee(band, _marquee->dragType(), hitPaths());
}

SelectableSensorPainterInputs TesmarSingleSensorGeometrySelector::painterInputs() const {
  SelectableSensorPainterInputs p;
  p.areasForBorderColor = _inputs.areasForBorderColor;
  p.borderColor = _inputs.borderColor;
  p.borderWidth = _inputs.borderWidth;
  p.palette = firstPaletteOf(_inputs.configuration);
  p.deviceId = _inputs.deviceId;
  p.maskBorderWidth = _inputs.maskBorderWidth;
  p.pressureCutOffkPa = _inputs.configuration.pressureCutOffkPa();
  p.frame = _inputs.frame;
  p.labelOptions = _inputs.labelOptions;
  // The edited geometry, not the one from the inputs, or the drawing would go on showing the
  // initial selection.
  p.geometryWithSelectedCells = _geometryWithSelectedCells;
  p.shouldDrawColoredBorder = _inputs.shouldDrawColoredBorder;
  p.style = _inputs.style;
  p.smoothedColor = _inputs.smoothedColor;
  p.selectedAreaUuid = _inputs.selectedAreaUuid;
  return p;
}

void TesmarSingleSensorGeometrySelector::paintInto(QPainter& painter, QSize size) {
  const QSize inner = QRect(QPoint(0, 0), size).marginsRemoved(_inputs.geometryPadding).size();
  // A 40 pixel high widget with a top padding of 56 has an inner height of -16: nothing is drawn
  // and no outlines are built.
  if (inner.width() <= 0 || inner.height() <= 0) return;
  painter.save();
  // The drawing and its outlines start inside the padding; onMarqueeChanged() subtracts the same
  // offset.
  painter.translate(_inputs.geometryPadding.left(), _inputs.geometryPadding.top());
  // The painter works on the shared caches and calls back with the size it built the paths for.
  // That status is handed to it again at the next paint.
  SelectableSensorPainter(painterInputs(), &_caches, _status, [this](QSize built) {
    _status.isPathsCalculated = true;
    _status.pathsSize = built;
  }).paint(painter, inner);
  painter.restore();
}

// Applies neither zoom and pan nor the band, unlike paintEvent(). The fill is needed because a new
// QImage has undefined pixels.
QImage TesmarSingleSensorGeometrySelector::render(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintInto(painter, size);
  return image;
}

void TesmarSingleSensorGeometrySelector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setTransform(_transformation.transform());
  paintInto(painter, size());
  // The band is kept in widget coordinates, so zoom and pan must be off before it is drawn.
  painter.resetTransform();
  if (_ownMarquee && _ownMarquee->rect()) drawMarqueeBand(painter, *_ownMarquee->rect(), palette().color(QPalette::Highlight));
}

// With its own viewer: the left button runs the marquee, the middle and right buttons pan, the
// wheel zooms around the pointer.
void TesmarSingleSensorGeometrySelector::mousePressEvent(QMouseEvent* event) {
  if (!_gesture) return QWidget::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) {
    _gesture->press(event->position());
  } else {
    _panFrom = event->position();
  }
}

void TesmarSingleSensorGeometrySelector::mouseMoveEvent(QMouseEvent* event) {
  if (!_gesture) return QWidget::mouseMoveEvent(event);
  if (_panFrom) {
    // Pans by the step since the last event and then moves the anchor: x going 10, 14, 20 pans by
    // 4 and then 6. While a pan runs, the gesture gets no moves.
    _transformation.panBy(event->position() - *_panFrom, QSizeF(size()));
    _panFrom = event->position();
    return;
  }
  _gesture->move(event->position(), event->modifiers());
}

void TesmarSingleSensorGeometrySelector::mouseReleaseEvent(QMouseEvent* event) {
  if (!_gesture) return QWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) {
    _panFrom.reset();
    return;
  }
  _gesture->release(event->position(), event->modifiers());
}

void TesmarSingleSensorGeometrySelector::wheelEvent(QWheelEvent* event) {
  if (!_gesture) return QWidget::wheelEvent(event);
  _transformation.zoomByWheel(event->position(), event->angleDelta().y(), QSizeF(size()));
}

void TesmarSingleSensorGeometrySelector::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // With a shared marquee the transformation must stay the identity: paintEvent() applies it, but
  // the shared band is mapped without it.
  if (_gesture) _transformation.fit(QSizeF(size()));
}

int compareTesmarAreaDevices(const TesmarAreaForDevice& a, const TesmarAreaForDevice& b) {
  if (const int byX = compareTotal(a.position().position.x, b.position().position.x)) return byX;
  // With equal x, a left mat against another gives 0 - 1 = -1 and comes first; equal ranks give 0
  // and fall through to the id.
  if (const int byChirality = chiralityRank(a) - chiralityRank(b)) return byChirality;
  const int byId = a.deviceId().compare(b.deviceId());
  // compare() promises just the sign of its result, so it is brought to -1, 0 or 1.
  return byId < 0 ? -1 : (byId > 0 ? 1 : 0);
}

TesmarMultiSensorGeometrySelector::TesmarMultiSensorGeometrySelector(TesmarMultiSensorGeometrySelectorInputs inputs,
                                                                     TesmarMultiSensorGeometrySelectorCallbacks callbacks,
                                                                     QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _callbacks(std::move(callbacks)), _selection(_inputs.area) {
  _marqueeSubscription = _marquee.changes().listen([this](const int&) { onMarqueeChanged(); });
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layer calls this at once, while _devices is still empty, so the first row has no columns;
  // buildColumns() below fills it.
  _layer = new TesmarMaskMarqueeSelector(_marquee, [this](QWidget* ancestor, MarqueeController& marquee) {
    return buildRow(ancestor, marquee);
  });
  _viewer = new ZoomPanViewer(_layer, false);
  layout->addWidget(_viewer);
  buildColumns();
}

TesmarMultiSensorGeometrySelector::~TesmarMultiSensorGeometrySelector() {
  // The columns listen to the marquee: they go before it.
  delete _viewer;
}

TesmarSingleSensorGeometrySelectorInputs TesmarMultiSensorGeometrySelector::deviceInputs(
    const TesmarAreaForDevice& part) const {
  TesmarSingleSensorGeometrySelectorInputs d;
  // The geometry carries the current selection in its statuses, while palette and cut-off come
  // from the initial configuration.
  d.sensorGeometry = part.configurationIncludingSelectionOfCells().sensorGeometry();
  d.configuration = part.initialConfiguration();
  d.deviceId = part.deviceId();
  d.borderColor = _inputs.borderColor;
  d.borderWidth = _inputs.borderWidth;
  d.maskBorderWidth = _inputs.maskBorderWidth;
  d.shouldDrawColoredBorder = true;
  if (const auto frame = _inputs.framesByDeviceId.find(part.deviceId()); frame != _inputs.framesByDeviceId.end()) {
    d.frame = frame->second;
  }
  // Depends on whether a builder is set, not on the hover, so the drawing does not jump when the
  // strip appears.
  d.geometryPadding = QMargins(0, _inputs.deviceActionsBuilder ? kColumnTopPaddingWithActions : kColumnTopPadding, 0, 0);
  d.style = SelectableSensorPainterStyle::defaults();
  d.areasForBorderColor = _inputs.areasForBorderColor;
  d.smoothedColor = _inputs.smoothedColor;
  d.selectedAreaUuid = _inputs.selectedAreaUuid;
  return d;
}

// Sorts a copy, so the area keeps its own device order. If the displayed ids are unchanged, the
// existing columns get new inputs and keep their outlines, which a running drag needs; otherwise
// the row is built again.
void TesmarMultiSensorGeometrySelector::buildColumns() {
  std::vector<TesmarAreaForDevice> devices = _selection.areasForDevices();
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& a, const auto& b) { return compareTesmarAreaDevices(a, b) < 0; });
  std::vector<std::string> order;
  for (const auto& part : devices) order.push_back(part.deviceId());
  setAccessibleName(QString("TESMAR multi-geometry selector with %1 geometries").arg(devices.size()));

  // The size test matters when an area loses its devices: setInputs() has cleared _deviceOrder,
  // which then equals the new empty order although the old columns are still there.
  if (order == _deviceOrder && _selectors.size() == devices.size()) {
    _devices = std::move(devices);
    for (std::size_t i = 0; i < _devices.size(); ++i) _selectors[i]->setInputs(deviceInputs(_devices[i]));
    return;
  }
  _devices = std::move(devices);
  _deviceOrder = std::move(order);
  _strip = nullptr;  // goes with its column
  _hoveredDeviceId.reset();
  // Ends in buildRow(), which reads _devices, so the new list has to be stored first.
  _layer->rebuild();
}

QWidget* TesmarMultiSensorGeometrySelector::buildRow(QWidget* ancestor, MarqueeController& marquee) {
  // The layer has already deleted the old row, so these pointers are dropped, not deleted.
  _selectors.clear();
  _columns.clear();
  auto* rowWidget = new QWidget;
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  for (const auto& part : _devices) {
    auto* column = new QWidget(rowWidget);
    column->setObjectName(QString::fromStdString(part.deviceId()));
    // Enter, leave and resize of the column come to eventFilter(), which finds the column by its
    // pointer.
    column->installEventFilter(this);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kNameGap);
    auto* selector = new TesmarSingleSensorGeometrySelector(
        deviceInputs(part), [this](const auto& value) { onSelection(value); }, &marquee, ancestor, column);
    auto* name = new QLabel(QString::fromStdString(part.deviceId()), column);
    name->setAlignment(Qt::AlignHCenter);
    // Ignoring the label's width hint keeps a long id from widening its column; the equal stretch
    // then shares the row evenly.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stack->addWidget(selector, 1);
    stack->addWidget(name);
    row->addWidget(column, 1);
    _selectors.push_back(selector);
    _columns.push_back(column);
  }
  return rowWidget;
}

bool TesmarMultiSensorGeometrySelector::eventFilter(QObject* watched, QEvent* event) {
  const auto column = std::find(_columns.begin(), _columns.end(), watched);
  if (column == _columns.end()) return QWidget::eventFilter(watched, event);
  // _columns and _devices run in parallel, so the column's index also finds its device.
  const std::size_t index = static_cast<std::size_t>(column - _columns.begin());
  if (event->type() == QEvent::Enter) {
    setHovered(_devices[index].deviceId());
  } else if (event->type() == QEvent::Leave) {
    setHovered(std::nullopt);
  } else if (event->type() == QEvent::Resize && _strip && _strip->parentWidget() == *column) {
    // The strip lies over the column outside its layout, so its width has to follow by hand.
    _strip->setGeometry(0, 0, (*column)->width(), kActionsHeight);
  }
  return false;
}

void TesmarMultiSensorGeometrySelector::setHovered(std::optional<std::string> deviceId) {
  // Entering the same device again keeps the strip that is already there.
  if (deviceId == _hoveredDeviceId) return;
  _hoveredDeviceId = std::move(deviceId);
  delete _strip;
  _strip = nullptr;
  if (!_hoveredDeviceId || !_inputs.deviceActionsBuilder) return;
  for (std::size_t i = 0; i < _devices.size() && i < _columns.size(); ++i) {
    if (_devices[i].deviceId() != *_hoveredDeviceId) continue;
    // Asked anew at each change of hover; a null result leaves the column without a strip.
    _strip = _inputs.deviceActionsBuilder(static_cast<int>(i));
    if (!_strip) return;
    // The column becomes the owner. setParent() also hides a widget, hence the show() below.
    _strip->setParent(_columns[i]);
    _strip->setGeometry(0, 0, _columns[i]->width(), kActionsHeight);
    _strip->show();
    _strip->raise();
    return;
  }
}

void TesmarMultiSensorGeometrySelector::setInputs(TesmarMultiSensorGeometrySelectorInputs inputs) {
  // The area as this selector reported it (a drag's every step comes back so) is not another one:
  // columns built anew in the middle of a drag would have no outlines to hit until drawn again.
  const bool otherArea = !(inputs.area == _inputs.area) && !(inputs.area == _selection);
  _inputs = std::move(inputs);
  if (otherArea) {
    _selection = _inputs.area;
    // Fresh columns: a column given the same part again would keep its unreported edits.
    _deviceOrder.clear();
  }
  // Needed for an unchanged area as well: new frames, colours and border widths reach the columns
  // this way.
  buildColumns();
}

void TesmarMultiSensorGeometrySelector::onMarqueeChanged() {
  const bool active = _marquee.rect().has_value();
  // Reports the change from no band to a band; further steps of the same drag find _marqueeActive
  // already set.
  if (active && !_marqueeActive && _callbacks.onSelectionStarted) _callbacks.onSelectionStarted();
  _marqueeActive = active;
  // Scheduled even if no cell changed, so a drag over empty space still ends in
  // onSelectionFinished.
  scheduleNotification();
}

// Replaces the cells of the reporting device and copies the other parts, keeping the area's order.
// The uuid, name and colour come from the inputs, since a selection changes none of them.
void TesmarMultiSensorGeometrySelector::onSelection(const TesmarIsolatedSingleSensorGeometrySelectionValue& value) {
  std::vector<TesmarAreaForDevice> parts;
  parts.reserve(_selection.areasForDevices().size());
  for (const auto& part : _selection.areasForDevices()) {
    if (part.deviceId() != value.deviceId) {
      parts.push_back(part);
      continue;
    }
    std::vector<TesmarAreaCell> cells;
    cells.reserve(value.selectedCells.size());
    for (const auto& cell : value.selectedCells) cells.push_back(TesmarAreaCell{cell});
    parts.push_back(part.withActiveCells(std::move(cells)));
  }
  _selection = TesmarArea(std::move(parts), _inputs.area.uuid(), _inputs.area.name(), _inputs.area.colorAsArgb());
  scheduleNotification();
}

void TesmarMultiSensorGeometrySelector::scheduleNotification() {
  // Calls in one turn collapse: a drag step that changes three mats calls this four times, once
  // for the band and once per mat, and gives one report.
  if (_notificationPending) return;
  _notificationPending = true;
  // Dropped with the selector when it goes first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the callbacks, so a change made inside them queues a report of its own.
        _notificationPending = false;
        // Reads the area when the call runs, not when it was queued, so it includes changes made
        // in between.
        if (_callbacks.onAreaChanged) _callbacks.onAreaChanged(_selection);
        // Follows the area report, so the receiver already has the final area when it learns that
        // the selection is finished.
        if (!_marqueeActive && _callbacks.onSelectionFinished) _callbacks.onSelectionFinished();
      },
      Qt::QueuedConnection);
}

}  // namespace quantorium
