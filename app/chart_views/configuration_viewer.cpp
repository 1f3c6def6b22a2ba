/*
 * Holds one selected cell and one pressure and draws the details, chart, electrical matrix and
 * geometry from them. The slider, the buttons, the matrix and the geometry picture go through
 * selectCell, which bounds the cell number, snaps the pressure and calls refresh; the chart's
 * callback sets both values itself and then calls refresh. Since refresh is what pushes the state
 * out to the widgets, a change of selection must end there. The free functions convert between
 * cell numbers and matrix positions and compute the values shown.
 */
#include "chart_views/configuration_viewer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "chart_views/adjustment_table_chart.h"
#include "foundation/formatting.h"
#include "pressure_views/configuration_geometry_view.h"
#include "pressure_views/sensor_painter.h"
#include "texts/visualization_formatting.h"

namespace quantorium {

namespace {

// With repeated ids the first cell in table order wins. An unknown id gives null, which
// levelNearestPressure accepts.
const AdjustmentCell* firstCellWithId(const AdjustmentTable& table, int id) {
  for (const auto& cell : table.adjustmentCells()) {
    if (cell.cellId() == id) return &cell;
  }
  return nullptr;
}

// The electrical matrix: a tap, or a drag with the primary button, selects the tile under it.
class ElectricalGrid : public QWidget {
 public:
  ElectricalGrid(std::function<void(int)> onCellSelected) : _onCellSelected(std::move(onCellSelected)) {
    setFixedHeight(160);
  }
  // Negative dimensions become 0, which painting and picking treat as no grid. The mask need not
  // match rows times columns; isActive checks each index against its real length.
  void set(const ElectricalInformation& info, std::optional<int> selectedFlat, QColor highlight) {
    _rows = std::max(0, info.dimensions().rows);
    _columns = std::max(0, info.dimensions().columns);
    _active = info.activeCellMask().flattened();
    _selected = selectedFlat;
    _highlight = highlight;
    update();
  }
  // Needs at least one row and one column, as it divides by both; paintEvent checks this first.
  // With 4 columns, flat index 6 is column 2 of row 1, both counted from 0.
  QRectF tileRect(int flat) const {
    const QRectF area = gridArea();
    const double w = area.width() / _columns, h = area.height() / _rows;
    return QRectF(area.left() + (flat % _columns) * w, area.top() + (flat / _columns) * h, w, h);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (_rows == 0 || _columns == 0) return;
    QPainter p(this);
    for (int i = 0; i < _rows * _columns; ++i) {
      if (!isActive(i)) continue;
      const QRectF r = tileRect(i).adjusted(1, 1, -1, -1);
      if (_selected == i) p.fillRect(r, _highlight);
      p.setPen(QPen(Qt::white, 1));
      p.drawRect(r);
    }
  }
  void mousePressEvent(QMouseEvent* e) override { pick(e->position()); }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) pick(e->position());
  }

 private:
  bool isActive(int i) const { return i >= 0 && static_cast<std::size_t>(i) < _active.size() && _active[static_cast<std::size_t>(i)]; }
  QRectF gridArea() const {
    // Kept at the matrix's aspect ratio and centred.
    const double ratio = static_cast<double>(_columns) / _rows;
    // Tries the full width first and falls back to the full height: 10 × 10 tiles in 300 × 160
    // pixels would need 300 × 300, so they get 160 × 160 with 70 pixels free at each side.
    double w = width(), h = w / ratio;
    if (h > height()) {
      h = height();
      w = h * ratio;
    }
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
  }
  void pick(QPointF at) {
    if (_rows == 0 || _columns == 0) return;
    const QRectF area = gridArea();
    if (!area.contains(at)) return;
    // QRectF::contains accepts points on the edge, where the quotient can reach 1 and the column
    // would equal _columns; the min keeps it on the last tile. Inactive tiles are reported as
    // well, and the viewer's callback drops them.
    const int c = std::min(_columns - 1, static_cast<int>((at.x() - area.left()) / area.width() * _columns));
    const int r = std::min(_rows - 1, static_cast<int>((at.y() - area.top()) / area.height() * _rows));
    _onCellSelected(r * _columns + c);
  }

  std::function<void(int)> _onCellSelected;
  int _rows = 0, _columns = 0;
  std::vector<bool> _active;
  std::optional<int> _selected;
  QColor _highlight;
};

}  // namespace

// Walks the mask and counts active positions. For a mask of 1, 0, 1, 1, cell number 2 is flat
// index 3; a number at or past the active count gives none.
std::optional<int> electricalCellFrom(const ElectricalInformation& info, int cellNumber) {
  if (cellNumber < 0) return std::nullopt;
  const auto flat = info.activeCellMask().flattened();
  int count = 0;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (!flat[i]) continue;
    if (count == cellNumber) return static_cast<int>(i);
    ++count;
  }
  return std::nullopt;
}

std::optional<int> geometryCellForElectricalCell(const ElectricalInformation& info, int flatIndex) {
  const auto flat = info.activeCellMask().flattened();
  if (flatIndex < 0 || static_cast<std::size_t>(flatIndex) >= flat.size() || !flat[static_cast<std::size_t>(flatIndex)]) {
    return std::nullopt;
  }
  // The inverse of electricalCellFrom: the count of active positions before this one is its
  // zero-based number. In the mask 1, 0, 1, 1, flat index 3 has two before it and is cell 2.
  return static_cast<int>(std::count(flat.begin(), flat.begin() + flatIndex, true));
}

// Keyed by id in a map, so a huge id costs one entry. When an id repeats, the last cell's value
// stays. With no usable cell _largestId stays -1 and the lookup refuses every number.
ConfigurationAdValues::ConfigurationAdValues(const AdjustmentTable& table, double pressurekPa) {
  for (const auto& cell : table.adjustmentCells()) {
    if (cell.cellId() < 0) continue;
    _values[cell.cellId()] = adAtPressure(cell, pressurekPa);
    _largestId = std::max(_largestId, cell.cellId());
  }
}

std::optional<int> ConfigurationAdValues::at(int cellNumber) const {
  if (cellNumber < 0 || cellNumber > _largestId) return std::nullopt;
  const auto it = _values.find(cellNumber);
  return it == _values.end() ? 0 : it->second;
}

// With levels at 0, 50 and 100 kPa, a pressure of 70 picks 50, and so does 75, since a later level
// must be strictly nearer to replace an earlier one.
std::optional<TesmarAdjustmentLevel> levelNearestPressure(const AdjustmentCell* cell, double pressurekPa) {
  if (!cell || cell->levels().empty()) return std::nullopt;
  const TesmarAdjustmentLevel* best = nullptr;
  for (const auto& level : cell->levels()) {
    if (!best || std::abs(level.appliedkPa - pressurekPa) < std::abs(best->appliedkPa - pressurekPa)) best = &level;
  }
  return *best;
}

double polygonAreaMm2(const std::vector<Point3>& points) {
  if (points.size() < 3) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& a = points[i];
    // The modulo joins the last point to the first. A 4 × 3 rectangle sums to 24, hence an area of
    // 12; the sign follows the winding, so it is dropped, and z plays no part.
    const auto& b = points[(i + 1) % points.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return std::abs(sum) / 2;
}

// The texts are plain, and refresh escapes them before they reach the rich-text label. The card
// shows the pairs in this order.
std::vector<std::pair<std::string, std::string>> configurationDetails(const TesmarConfiguration& c) {
  const auto& g = c.sensorGeometry();
  const auto& hw = c.hardwareIdentifiers();
  double area = 0;
  for (const auto& cell : g.allCells()) area += polygonAreaMm2(cell.polygonVectors());
  const auto& dims = g.electricalInformation().dimensions();
  return {
      {"Geometry", g.identifiers().sensorGeometrySku()},
      {"Geometry version / created", g.identifiers().sensorGeometryVersion()},
      {"Geometry type", std::string(nameOf(g.identifiers().sgmType()))},
      {"Chirality", g.sensorChirality()},
      {"Size", formatFixed(g.widthOfGeometryMm(), 2) + " × " + formatFixed(g.heigthOfGeometryMm(), 2) + " mm"},
      {"Total cell area", formatFixed(area, 2) + " mm²"},
      {"Geometry cells", std::to_string(g.allCells().size())},
      {"Electrical matrix", std::to_string(dims.columns) + " × " + std::to_string(dims.rows)},
      {"Sensor system ID", hw.sensorSystemId()},
      {"TESMAR ID", hw.tesmarId()},
      {"TESMAR hardware", hw.tesmarHardwareVersion()},
      {"TESMAR firmware", hw.tesmarFirmwareVersion()},
      {"Plug ID", hw.plugId()},
      {"Plug hardware", hw.plugHardwareVersion()},
      {"Plug firmware", hw.plugFirmwareVersion()},
      {"Pressure cut-off", shortestDecimalText(c.pressureCutOffkPa()) + " kPa"},
      {"Pressure resolution", shortestDecimalText(c.pressureResolutionkPa()) + " kPa"},
      {"Cell groups", std::to_string(c.cellGroupToColorPalette().size())},
      {"Adjustment cells", std::to_string(c.adjustmentTable().size())},
      {"Receiver amplification", std::to_string(c.settings().receiverSignalAmplificationLevel)},
      {"Soft AD offset", shortestDecimalText(c.settings().softOffsetAdc)},
      {"Soft AD gain", shortestDecimalText(c.settings().softGainAdc)},
  };
}

// The page is returned without a parent, so the caller must take ownership; its layout makes the
// title and the viewer its children. The highlight is ARGB, here opaque red.
QWidget* configurationViewerPage(const std::string& name, const TesmarConfiguration& configuration) {
  auto* page = new QWidget;
  page->setObjectName("configurationViewerPage");
  auto* layout = new QVBoxLayout(page);
  auto* title = new QLabel(QString::fromStdString(name));
  QFont font = title->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.3);
  title->setFont(font);
  layout->addWidget(title);
  layout->addWidget(new TesmarConfigurationViewer(configuration, 0xFFFF0000), 1);
  return page;
}

TesmarConfigurationViewer::TesmarConfigurationViewer(TesmarConfiguration configuration, std::uint32_t selectedCellArgb,
                                                     QWidget* parent)
    : QWidget(parent), _configuration(std::move(configuration)), _selectedCellArgb(selectedCellArgb) {
  auto* page = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  _cellLabel = new QLabel;
  _cellLabel->setObjectName("selectedCell");
  QFont mono = _cellLabel->font();
  mono.setStyleHint(QFont::Monospace);
  mono.setFamily("monospace");
  _cellLabel->setFont(mono);
  _pointLabel = new QLabel;
  _pointLabel->setObjectName("currentPoint");
  _slider = new QSlider(Qt::Horizontal);
  auto* plus = new QToolButton;
  plus->setText("+");
  auto* minus = new QToolButton;
  minus->setText("−");
  _plus = plus;
  _minus = minus;
  header->addWidget(_cellLabel);
  header->addSpacing(16);
  header->addWidget(_pointLabel);
  header->addWidget(_slider, 1);
  header->addWidget(plus);
  header->addWidget(minus);
  page->addLayout(header);
  connect(_slider, &QSlider::valueChanged, this, [this](int v) {
    if (v != _selectedCell) selectCell(v);
  });
  // Both buttons wrap round: of 5 cells, plus goes from index 4 to 0 and minus from 0 to 4.
  connect(plus, &QToolButton::clicked, this, [this] { selectCell(_selectedCell + 1 < cellCount() ? _selectedCell + 1 : 0); });
  connect(minus, &QToolButton::clicked, this, [this] { selectCell(_selectedCell > 0 ? _selectedCell - 1 : std::max(cellCount() - 1, 0)); });

  auto* body = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* card = new QScrollArea;
  card->setFixedHeight(150);
  card->setWidgetResizable(true);
  _details = new QLabel;
  _details->setObjectName("configurationDetails");
  _details->setWordWrap(true);
  _details->setTextFormat(Qt::RichText);
  _details->setContentsMargins(10, 10, 10, 10);
  _details->setTextInteractionFlags(Qt::TextSelectableByMouse);
  card->setWidget(_details);
  left->addWidget(card);
  _chart = new AdjustmentTableChart({});
  left->addWidget(_chart, 1);
  _grid = new ElectricalGrid([this](int flat) {
    if (const auto cell = geometryCellForElectricalCell(_configuration.sensorGeometry().electricalInformation(), flat)) {
      selectCell(*cell);
    }
  });
  left->addWidget(_grid);
  body->addLayout(left, 3);
  auto* geometry = new ConfigurationGeometryView;
  QPalette colours = geometry->palette();
  colours.setColor(QPalette::Highlight, QColor::fromRgba(_selectedCellArgb));
  geometry->setPalette(colours);
  geometry->setConfiguration(_configuration);
  geometry->onCellSelected = [this](int cell) { selectCell(cell); };
  _geometry = geometry;
  body->addWidget(_geometry, 2);
  page->addLayout(body, 1);
  // Must come last, because it writes to the widgets created above.
  refresh();
}

void TesmarConfigurationViewer::setConfiguration(TesmarConfiguration configuration) {
  _configuration = std::move(configuration);
  // refresh passes only the pressure and the selection to the geometry view, so the new
  // configuration must be handed over here.
  static_cast<ConfigurationGeometryView*>(_geometry)->setConfiguration(_configuration);
  const int n = cellCount();
  // Going from 10 cells to 6 moves a selected index of 8 to 5; the pressure is kept without
  // snapping.
  if (n > 0 && _selectedCell >= n) _selectedCell = n - 1;
  refresh();
}

void TesmarConfigurationViewer::selectCell(int cellNumber) {
  const int n = cellCount();
  if (n > 0) cellNumber = std::clamp(cellNumber, 0, n - 1);
  // Snaps from the pressure selected so far, so the new cell gets its level closest to the
  // previous choice. A cell without an adjustment entry or without levels leaves the pressure
  // unchanged.
  const auto level = levelNearestPressure(firstCellWithId(_configuration.adjustmentTable(), cellNumber), _selectedPressureKpa);
  _selectedCell = cellNumber;
  if (level) _selectedPressureKpa = level->appliedkPa;
  refresh();
}

// Counted from 1 and padded to the digits of the cell count: index 6 of 120 cells reads as 7 after
// two spaces, so the number keeps its width in the monospaced label.
QString TesmarConfigurationViewer::selectedCellText() const {
  const std::string digits = std::to_string(cellCount());
  std::string number = std::to_string(_selectedCell + 1);
  while (number.size() < digits.size()) number.insert(number.begin(), ' ');
  return QString::fromStdString(viz::vizLocalization().currentSelectedCell(number));
}

QString TesmarConfigurationViewer::currentPointText() const {
  const auto ad = _adValues.at(_selectedCell);
  return QString::fromStdString(viz::vizLocalization().currentConfigurationPoint(
      formatFixed(_selectedPressureKpa, 2), ad ? std::to_string(*ad) : std::string("-")));
}

void TesmarConfigurationViewer::refresh() {
  // Comes before the labels, because currentPointText reads these values.
  _adValues = ConfigurationAdValues(_configuration.adjustmentTable(), _selectedPressureKpa);
  _cellLabel->setText(selectedCellText());
  _pointLabel->setText(currentPointText());
  {
    // setRange and setValue can emit valueChanged, which would call selectCell and start a second
    // refresh inside this one, with the pressure snapped.
    const QSignalBlocker block(_slider);
    _slider->setRange(0, std::max(cellCount() - 1, 0));
    _slider->setValue(_selectedCell);
  }
  QStringList lines;
  for (const auto& [label, value] : configurationDetails(_configuration)) {
    // Escaped line by line before joining, so markup in a value is shown as text while the
    // separators still work as HTML.
    lines << QString::fromStdString(label + ": " + value).toHtmlEscaped();
  }
  _details->setText(lines.join("&nbsp;&nbsp;&nbsp;&nbsp; "));
  AdjustmentTableChart::Config chart;
  chart.adjustmentTable = _configuration.adjustmentTable();
  chart.config = _configuration;
  chart.selectedCell = _selectedCell;
  chart.selectedCellColor = _selectedCellArgb;
  chart.selectedPressureKpa = _selectedPressureKpa;
  chart.onSelectionChanged = [this](int cellId, double pressure) {
    // The chart's choice stands as reported: no snapping.
    _selectedCell = cellId;
    _selectedPressureKpa = pressure;
    refresh();
  };
  _chart->setConfig(std::move(chart));
  const QColor highlight = QColor::fromRgba(_selectedCellArgb);
  const auto& info = _configuration.sensorGeometry().electricalInformation();
  // A cell number past the active positions gives none here, and then no tile is filled.
  static_cast<ElectricalGrid*>(_grid)->set(info, electricalCellFrom(info, _selectedCell), highlight);
  auto* geometry = static_cast<ConfigurationGeometryView*>(_geometry);
  geometry->setPressure(_selectedPressureKpa);
  geometry->setSelectedCell(_selectedCell);
}

}  // namespace quantorium
