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

std::vector<bool> flagsOf(const TesmarSensorGeometry& geometry) {
  std::vector<bool> flags;
  flags.reserve(geometry.allCells().size());
  for (const auto& cell : geometry.allCells()) flags.push_back(cell.status() == TesmarSensorCellStatus::ok);
  return flags;
}

TesmarColorPalette firstPaletteOf(const TesmarConfiguration& configuration) {
  const auto& palettes = configuration.cellGroupToColorPalette();
  return palettes.empty() ? TesmarColorPalette() : palettes.begin()->second;
}

// Doubles as a total order: -0 before 0, NaN after every number (NaNs equal).
int compareTotal(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) == std::isnan(b) ? 0 : (std::isnan(a) ? 1 : -1);
  if (a < b) return -1;
  if (a > b) return 1;
  if (a == 0 && std::signbit(a) != std::signbit(b)) return std::signbit(a) ? -1 : 1;
  return 0;
}

int chiralityRank(const TesmarAreaForDevice& part) {
  std::string chirality = part.initialConfiguration().sensorGeometry().sensorChirality();
  std::transform(chirality.begin(), chirality.end(), chirality.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return chirality == "left" ? 0 : 1;
}

// The band: the theme's highlight at 12 % with a border in it.
void drawMarqueeBand(QPainter& painter, const QRectF& band, QColor primary) {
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
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!_marquee.rect()) return;
    QPainter painter(this);
    drawMarqueeBand(painter, *_marquee.rect(), palette().color(QPalette::Highlight));
  }

 private:
  const MarqueeController& _marquee;
};

constexpr int kColumnTopPadding = 8;
constexpr int kNameGap = 18;

}  // namespace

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
  if (_marquee == nullptr) {
    _ownMarquee = std::make_unique<MarqueeController>();
    _marquee = _ownMarquee.get();
    _marqueeAncestor = this;
    _gesture = std::make_unique<MarqueeGesture>(*_marquee);
  } else if (_marqueeAncestor == nullptr) {
    throw std::invalid_argument("a shared marquee needs the widget its band is measured in");
  }
  listen();
  _marqueeSubscription = _marquee->changes().listen([this](const int&) { onMarqueeChanged(); });
}

void TesmarSingleSensorGeometrySelector::listen() {
  _selectionSubscription = _controller->changes().listen([this](const int&) { onSelectionChanged(); });
}

void TesmarSingleSensorGeometrySelector::setInputs(TesmarSingleSensorGeometrySelectorInputs inputs) {
  const bool otherGeometry = !(inputs.sensorGeometry == _inputs.sensorGeometry);
  _inputs = std::move(inputs);
  if (otherGeometry) {
    _geometryWithSelectedCells = _inputs.sensorGeometry;
    _selectionSubscription.cancel();
    _controller->updateSelected(flagsOf(_geometryWithSelectedCells));
    listen();
    _status.isPathsCalculated = false;
    if (_caches.size() != _geometryWithSelectedCells.allCells().size()) {
      _caches = SensorPainterCaches(_geometryWithSelectedCells.allCells().size());
      _status = {};
    }
  }
  update();
}

void TesmarSingleSensorGeometrySelector::onSelectionChanged() {
  const auto& flags = _controller->selected();
  std::vector<TesmarSensorCell> cells;
  const auto& current = _geometryWithSelectedCells.allCells();
  cells.reserve(current.size());
  for (std::size_t i = 0; i < current.size(); ++i) {
    const bool selected = i < flags.size() && flags[i];
    cells.push_back(current[i].withStatus(selected ? TesmarSensorCellStatus::ok : TesmarSensorCellStatus::inactive));
  }
  _geometryWithSelectedCells = _geometryWithSelectedCells.withAllCells(std::move(cells));
  _selectedCells = _geometryWithSelectedCells.activeCells().toVector();
  update();
  if (_onSelectionChanged) _onSelectionChanged({_selectedCells, _geometryWithSelectedCells, _inputs.deviceId});
}

void TesmarSingleSensorGeometrySelector::onMarqueeChanged() {
  if (_ownMarquee) update();
  const auto& rect = _marquee->rect();
  if (!rect) {
    _controller->endMarquee();
    return;
  }
  // From the band's widget into the drawing, which starts inside the padding.
  const QPointF shift = QPointF(mapFrom(_marqueeAncestor, QPoint(0, 0))) -
                        QPointF(_inputs.geometryPadding.left(), _inputs.geometryPadding.top());
  _controller->applyMarquee(rect->translated(shift), _marquee->dragType(), _caches.paths);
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
  p.geometryWithSelectedCells = _geometryWithSelectedCells;
  p.shouldDrawColoredBorder = _inputs.shouldDrawColoredBorder;
  p.style = _inputs.style;
  p.smoothedColor = _inputs.smoothedColor;
  p.selectedAreaUuid = _inputs.selectedAreaUuid;
  return p;
}

void TesmarSingleSensorGeometrySelector::paintInto(QPainter& painter, QSize size) {
  const QSize inner = QRect(QPoint(0, 0), size).marginsRemoved(_inputs.geometryPadding).size();
  if (inner.width() <= 0 || inner.height() <= 0) return;
  painter.save();
  painter.translate(_inputs.geometryPadding.left(), _inputs.geometryPadding.top());
  SelectableSensorPainter(painterInputs(), &_caches, _status, [this](QSize built) {
    _status.isPathsCalculated = true;
    _status.pathsSize = built;
  }).paint(painter, inner);
  painter.restore();
}

QImage TesmarSingleSensorGeometrySelector::render(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintInto(painter, size);
  return image;
}

void TesmarSingleSensorGeometrySelector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintInto(painter, size());
  if (_ownMarquee && _ownMarquee->rect()) drawMarqueeBand(painter, *_ownMarquee->rect(), palette().color(QPalette::Highlight));
}

void TesmarSingleSensorGeometrySelector::mousePressEvent(QMouseEvent* event) {
  if (!_gesture || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _gesture->press(event->position());
}

void TesmarSingleSensorGeometrySelector::mouseMoveEvent(QMouseEvent* event) {
  if (!_gesture) return QWidget::mouseMoveEvent(event);
  _gesture->move(event->position(), event->modifiers());
}

void TesmarSingleSensorGeometrySelector::mouseReleaseEvent(QMouseEvent* event) {
  if (!_gesture || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  _gesture->release(event->position(), event->modifiers());
}

int compareTesmarAreaDevices(const TesmarAreaForDevice& a, const TesmarAreaForDevice& b) {
  if (const int byX = compareTotal(a.position().position.x, b.position().position.x)) return byX;
  if (const int byChirality = chiralityRank(a) - chiralityRank(b)) return byChirality;
  const int byId = a.deviceId().compare(b.deviceId());
  return byId < 0 ? -1 : (byId > 0 ? 1 : 0);
}

TesmarMultiSensorGeometrySelector::TesmarMultiSensorGeometrySelector(TesmarMultiSensorGeometrySelectorInputs inputs,
                                                                     TesmarMultiSensorGeometrySelectorCallbacks callbacks,
                                                                     QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _callbacks(std::move(callbacks)), _selection(_inputs.area) {
  _marqueeSubscription = _marquee.changes().listen([this](const int&) { onMarqueeChanged(); });
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  buildColumns();
}

TesmarMultiSensorGeometrySelector::~TesmarMultiSensorGeometrySelector() {
  // The columns listen to the marquee: they go before it.
  delete _row;
  delete _band;
}

void TesmarMultiSensorGeometrySelector::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_band) _band->setGeometry(rect());
}

TesmarSingleSensorGeometrySelectorInputs TesmarMultiSensorGeometrySelector::deviceInputs(
    const TesmarAreaForDevice& part) const {
  TesmarSingleSensorGeometrySelectorInputs d;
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
  d.geometryPadding = QMargins(0, kColumnTopPadding, 0, 0);
  d.style = SelectableSensorPainterStyle::defaults();
  d.areasForBorderColor = _inputs.areasForBorderColor;
  d.smoothedColor = _inputs.smoothedColor;
  d.selectedAreaUuid = _inputs.selectedAreaUuid;
  return d;
}

void TesmarMultiSensorGeometrySelector::buildColumns() {
  std::vector<TesmarAreaForDevice> devices = _selection.areasForDevices();
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto& a, const auto& b) { return compareTesmarAreaDevices(a, b) < 0; });
  std::vector<std::string> order;
  for (const auto& part : devices) order.push_back(part.deviceId());

  if (order == _deviceOrder) {
    for (std::size_t i = 0; i < devices.size(); ++i) _selectors[i]->setInputs(deviceInputs(devices[i]));
    return;
  }
  delete _row;
  _selectors.clear();
  _deviceOrder = std::move(order);
  _row = new QWidget(this);
  _row->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(_row);
  row->setContentsMargins(0, 0, 0, 0);
  for (const auto& part : devices) {
    auto* column = new QWidget(_row);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kNameGap);
    auto* selector = new TesmarSingleSensorGeometrySelector(
        deviceInputs(part), [this](const auto& value) { onSelection(value); }, &_marquee, this, column);
    auto* name = new QLabel(QString::fromStdString(part.deviceId()), column);
    name->setAlignment(Qt::AlignHCenter);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stack->addWidget(selector, 1);
    stack->addWidget(name);
    row->addWidget(column, 1);
    _selectors.push_back(selector);
  }
  layout()->addWidget(_row);
  if (!_band) _band = new MarqueeBand(_marquee, this);
  _band->setGeometry(rect());
  _band->raise();
}

void TesmarMultiSensorGeometrySelector::setInputs(TesmarMultiSensorGeometrySelectorInputs inputs) {
  const bool otherArea = !(inputs.area == _inputs.area);
  _inputs = std::move(inputs);
  if (otherArea) {
    _selection = _inputs.area;
    // Fresh columns: a column given the same part again would keep its unreported edits.
    _deviceOrder.clear();
  }
  buildColumns();
}

void TesmarMultiSensorGeometrySelector::onMarqueeChanged() {
  const bool active = _marquee.rect().has_value();
  if (active && !_marqueeActive && _callbacks.onSelectionStarted) _callbacks.onSelectionStarted();
  _marqueeActive = active;
  scheduleNotification();
  if (_band) _band->update();
}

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
  if (_notificationPending) return;
  _notificationPending = true;
  // Dropped with the selector when it goes first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        _notificationPending = false;
        if (_callbacks.onAreaChanged) _callbacks.onAreaChanged(_selection);
        if (!_marqueeActive && _callbacks.onSelectionFinished) _callbacks.onSelectionFinished();
      },
      Qt::QueuedConnection);
}

void TesmarMultiSensorGeometrySelector::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _gesture.press(event->position());
}

void TesmarMultiSensorGeometrySelector::mouseMoveEvent(QMouseEvent* event) {
  _gesture.move(event->position(), event->modifiers());
}

void TesmarMultiSensorGeometrySelector::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  _gesture.release(event->position(), event->modifiers());
}

}  // namespace quantorium
