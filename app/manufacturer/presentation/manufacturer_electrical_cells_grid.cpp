/*
 * Draws a matrix of cells as coloured tiles, turns presses and drags into proposed selections, and
 * runs the controls of a live preview. The grid does not alter its own selection: touch() passes a
 * new list to the callback, and the tiles change only when setInputs() brings that list back. The
 * controls keep the offered devices and the chosen one, but read the running state and error from
 * the controller whenever refresh() runs, which includes each change the controller announces.
 */
#include "manufacturer/presentation/manufacturer_electrical_cells_grid.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/detached_task.h"
#include "manufacturer/presentation/manufacturer_colors.h"
#include "widgets/ui_texts.h"

namespace quantorium {

// At least one row and one column are kept, since the geometry code divides by both.
ManufacturerElectricalCellsGrid::ManufacturerElectricalCellsGrid(int rows, int columns, QWidget* parent)
    : QWidget(parent), _rows(std::max(1, rows)), _columns(std::max(1, columns)) {
  setObjectName("manufacturerElectricalCellsGrid");
  // Without tracking, move events arrive only while a button is held, so hovering does nothing.
  setMouseTracking(false);
  setMinimumSize(240, 240);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The selection must be sorted ascending and free of duplicates, because the lookups use binary
// search and a cell's position in the list is its label number. It is not sorted here.
void ManufacturerElectricalCellsGrid::setInputs(std::vector<int> selected, std::vector<int> adValues,
                                                OnSelectionChanged onSelectionChanged) {
  _selected = std::move(selected);
  _values = std::move(adValues);
  _onSelectionChanged = std::move(onSelectionChanged);
  update();
}

// With 4 columns and 2 rows in a 400 by 100 widget, full width would need a height of 200, so the
// height is capped at 100, the width becomes 200 and the box starts at x = 100.
QRect ManufacturerElectricalCellsGrid::gridRect() const {
  // A box of aspect ratio columns / rows, centred.
  const double aspect = double(_columns) / _rows;
  int w = width();
  int h = static_cast<int>(w / aspect);
  if (h > height()) {
    h = height();
    w = static_cast<int>(h * aspect);
  }
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

// Each tile's origin is computed from the unrounded tile size, so rounding does not add up across
// the grid. For 3 columns in 100 pixels the tiles start at 0, 33 and 66.
QRect ManufacturerElectricalCellsGrid::tileRect(int index) const {
  const QRect grid = gridRect();
  const int r = index / _columns;
  const int c = index % _columns;
  const double tw = double(grid.width()) / _columns;
  const double th = double(grid.height()) / _rows;
  return QRect(grid.x() + static_cast<int>(c * tw), grid.y() + static_cast<int>(r * th), static_cast<int>(tw),
               static_cast<int>(th));
}

// A cell without a raw value is coloured as if its value were 0, so a short or empty value list is
// acceptable.
QColor ManufacturerElectricalCellsGrid::tileColor(int index) const {
  const int value = index >= 0 && static_cast<std::size_t>(index) < _values.size() ? _values[static_cast<std::size_t>(index)] : 0;
  const bool selected = std::binary_search(_selected.begin(), _selected.end(), index);
  return selected ? manufacturerSelectedAdColor(value, wizardPrimaryColor()) : manufacturerAdColor(value);
}

// Gives the row-major index of the cell under the point, or -1 outside the grid. The size checks
// come before the divisions. In a grid 100 pixels wide with 3 columns, an offset of 70 gives
// column 2.
int ManufacturerElectricalCellsGrid::indexAt(QPoint position) const {
  const QRect grid = gridRect();
  if (!grid.contains(position) || grid.width() <= 0 || grid.height() <= 0) return -1;
  const int c = std::min(_columns - 1, (position.x() - grid.x()) * _columns / grid.width());
  const int r = std::min(_rows - 1, (position.y() - grid.y()) * _rows / grid.height());
  return r * _columns + c;
}

void ManufacturerElectricalCellsGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont small = font();
  for (int index = 0; index < _rows * _columns; ++index) {
    const QRect tile = tileRect(index);
    const QColor fill = tileColor(index);
    painter.fillRect(tile, fill);
    painter.setPen(QPen(QColor::fromRgba(0xFF007A5A), 1.25));
    // The inset is about half the pen width, which keeps the outline within its tile.
    painter.drawRect(QRectF(tile).adjusted(0.6, 0.6, -0.6, -0.6));
    painter.setPen(labelColorFor(fill));
    // One search answers both whether the cell is selected and at which rank. With {2, 5, 9}
    // selected, index 5 is labelled "e6" and "s2".
    const auto position = std::lower_bound(_selected.begin(), _selected.end(), index);
    const bool selected = position != _selected.end() && *position == index;
    QString label = "e" + QString::number(index + 1);
    // A selected tile carries two lines of text and so gets a smaller share of the height. For a
    // tile 100 wide and 40 high the size is 20 unselected and 13 selected; the floor of 6 keeps it
    // positive on tiny tiles.
    small.setPixelSize(std::max(6, std::min(tile.height() / (selected ? 3 : 2), tile.width() / 4)));
    painter.setFont(small);
    if (selected) label += "\ns" + QString::number(position - _selected.begin() + 1);
    painter.drawText(tile, Qt::AlignCenter, label);
  }
}

// Works on a copy and keeps it sorted. Selecting a cell that is already selected reports nothing,
// and neither does an index of -1.
void ManufacturerElectricalCellsGrid::touch(int index, bool select) {
  if (index < 0 || !_onSelectionChanged) return;
  auto next = _selected;
  if (select) {
    if (std::binary_search(next.begin(), next.end(), index)) return;
    next.push_back(index);
    std::sort(next.begin(), next.end());
  } else {
    std::erase(next, index);
  }
  // Reported also when deselecting a free cell: the wizard withdraws its built configuration.
  _onSelectionChanged(next);
}

void ManufacturerElectricalCellsGrid::mousePressEvent(QMouseEvent* event) {
  _lastTouched = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton) touch(_lastTouched, true);
  if (event->button() == Qt::RightButton) touch(_lastTouched, false);
}

// Acts once on entering a tile, not on every movement inside it. Leaving the grid records -1, so
// coming back to the same tile acts again. If both buttons are held, selecting wins.
void ManufacturerElectricalCellsGrid::mouseMoveEvent(QMouseEvent* event) {
  const int index = indexAt(event->position().toPoint());
  if (index == _lastTouched) return;
  _lastTouched = index;
  if (event->buttons() & Qt::LeftButton) touch(index, true);
  else if (event->buttons() & Qt::RightButton) touch(index, false);
}

void ManufacturerElectricalCellsGrid::mouseReleaseEvent(QMouseEvent*) { _lastTouched = -1; }

// The controller must not be null, as it is used without a check.
ManufacturerRealCellsControls::ManufacturerRealCellsControls(std::shared_ptr<ManufacturerRealCellsController> controller,
                                                             QWidget* parent)
    : QWidget(parent), _controller(std::move(controller)) {
  setObjectName("manufacturerRealCellsControls");
  const auto& texts = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  _none = new QLabel(texts.noIdleSensorForLiveCells(), this);
  _none->setObjectName("noIdleSensor");
  column->addWidget(_none);
  _row = new QWidget(this);
  auto* row = new QHBoxLayout(_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(texts.realSensorCells(), _row));
  _devices = new QComboBox(_row);
  _devices->setObjectName("realCellsDevice");
  row->addWidget(_devices);
  _button = new QPushButton(_row);
  _button->setObjectName("realCellsButton");
  row->addWidget(_button);
  _error = new QLabel(_row);
  _error->setObjectName("realCellsError");
  _error->setStyleSheet("color: #b3261e;");
  _error->setWordWrap(true);
  row->addWidget(_error, 1);
  column->addWidget(_row);
  // activated fires only for a user's choice, so refilling the box in refresh() does not come back
  // here.
  connect(_devices, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= _candidates.size()) return;
    _chosen = _candidates[static_cast<std::size_t>(index)];
    if (onChosen) onChosen(_chosen);
  });
  connect(_button, &QPushButton::clicked, this, [this] {
    if (_controller->isRunning()) {
      runDetached(_controller->stop());
    } else if (_chosen) {
      runDetached(_controller->start(_chosen, configurationFor ? configurationFor(_chosen) : std::nullopt));
    }
  });
  _changes = _controller->changes().listen([this](const RealCellsChanged&) { refresh(); });
  refresh();
}

// The controller's own device is appended if the list lacks it, so it stays on offer. If the
// chosen device is gone, the first candidate takes its place and is announced through onChosen;
// with no candidates the choice becomes null without an announcement.
void ManufacturerRealCellsControls::setCandidates(std::vector<Device> candidates) {
  if (const auto& current = _controller->device()) {
    const bool listed = std::any_of(candidates.begin(), candidates.end(), [&](const Device& d) { return d->equals(current.get()); });
    if (!listed) candidates.push_back(current);
  }
  _candidates = std::move(candidates);
  const bool chosenListed =
      _chosen && std::any_of(_candidates.begin(), _candidates.end(), [&](const Device& d) { return d->equals(_chosen.get()); });
  if (!chosenListed) {
    _chosen = _candidates.empty() ? nullptr : _candidates.front();
    if (_chosen && onChosen) onChosen(_chosen);
  }
  refresh();
}

// Unlike a choice made in the box, this does not call onChosen, so a host can call it from that
// callback without a loop.
void ManufacturerRealCellsControls::setChosen(Device device) {
  _chosen = std::move(device);
  refresh();
}

void ManufacturerRealCellsControls::refresh() {
  const auto& texts = uiTexts(this);
  _none->setVisible(_candidates.empty());
  _row->setVisible(!_candidates.empty());
  _devices->clear();
  for (std::size_t i = 0; i < _candidates.size(); ++i) {
    _devices->addItem(QString::fromStdString(_candidates[i]->name()));
    if (_chosen && _candidates[i]->equals(_chosen.get())) _devices->setCurrentIndex(static_cast<int>(i));
  }
  // The device can be changed only while the controller is neither starting, running nor stopping.
  const bool idle = !_controller->isStarting() && !_controller->isRunning() && !_controller->isStopping();
  _devices->setEnabled(idle);
  if (_controller->isRunning()) {
    _button->setText(texts.stopRealCells());
    _button->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  } else {
    _button->setText(texts.showRealCells());
    _button->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
  }
  // Stopping needs no chosen device, while starting does. During a transition the button is
  // disabled.
  _button->setEnabled(!_controller->isStarting() && !_controller->isStopping() && (_controller->isRunning() || _chosen));
  const auto& error = _controller->errorText();
  _error->setVisible(error.has_value());
  _error->setText(error ? texts.realCellsError(QString::fromStdString(*error)) : QString());
}

}  // namespace quantorium
