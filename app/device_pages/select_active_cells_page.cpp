/*
 * Draws a grid of numbered cells, turns presses and drags into selections, and converts the
 * outcome into a mask for the save handler. The grid only reports the cell that was hit:
 * SelectActiveCells changes its list, hands it back with setSelection() for drawing, and then
 * tells the page, which folds the list into its mask. The order of selection shows in the "s"
 * numbers but is lost in the mask.
 */
#include "device_pages/select_active_cells_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "device_pages/device_page_parts.h"
#include "texts/app_localizations.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

// Sizes below 1 are raised to 1, because the cell arithmetic divides by both of them.
SelectedCellsGrid::SelectedCellsGrid(int rows, int columns, std::function<void(int)> onSelect,
                                     std::function<void(int)> onDeselect, QWidget* parent)
    : QWidget(parent), _rows(std::max(1, rows)), _columns(std::max(1, columns)), _onSelect(std::move(onSelect)),
      _onDeselect(std::move(onDeselect)) {
  setObjectName("selectedCellsGrid");
  setMinimumSize(_columns * 12, _rows * 12);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void SelectedCellsGrid::setSelection(std::vector<int> selection) {
  _selection = std::move(selection);
  update();
}

QRect SelectedCellsGrid::cellRect(int cell) const {
  // The grid keeps its aspect ratio inside whatever room it gets, centred.
  const double side = std::min(double(width()) / _columns, double(height()) / _rows);
  // In a room of 500 x 400 pixels a 16 x 16 grid gets a side of 25 and needs 400 pixels across, so
  // left is 50 and top is 0.
  const double left = (width() - side * _columns) / 2;
  const double top = (height() - side * _rows) / 2;
  // With 16 columns, cell 35 lies in row 2 and column 3, both counted from 0.
  const int row = cell / _columns;
  const int column = cell % _columns;
  // drawRect() with a thin pen paints one pixel beyond the rectangle's width and height, which the
  // trimming makes up for.
  return QRectF(left + column * side, top + row * side, side, side).toAlignedRect().adjusted(0, 0, -1, -1);
}

std::optional<int> SelectedCellsGrid::cellAt(QPoint point) const {
  // The same geometry as in cellRect(). Both must change together, or a click would hit another
  // cell than the one drawn there.
  const double side = std::min(double(width()) / _columns, double(height()) / _rows);
  if (side <= 0) return std::nullopt;
  const double left = (width() - side * _columns) / 2;
  const double top = (height() - side * _rows) / 2;
  const int column = static_cast<int>((point.x() - left) / side);
  const int row = static_cast<int>((point.y() - top) / side);
  // The casts above cut toward zero: a point 10 pixels left of the grid with a side of 25 gives
  // -0.4 and so column 0. Comparing with left and top keeps such points out.
  if (point.x() < left || point.y() < top || column >= _columns || row >= _rows) return std::nullopt;
  return row * _columns + column;
}

void SelectedCellsGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const auto& colours = palette();
  QFont small = font();
  // A font sized in pixels reports a point size of -1; the lower bound gives it 5 as well.
  small.setPointSizeF(std::max(5.0, small.pointSizeF() * 0.7));
  for (int cell = 0; cell < _rows * _columns; ++cell) {
    const auto rect = cellRect(cell);
    const auto place = std::find(_selection.begin(), _selection.end(), cell);
    const bool selected = place != _selection.end();
    painter.setPen(colours.color(QPalette::Mid));
    painter.setBrush(selected ? colours.color(QPalette::Highlight) : colours.color(QPalette::Base));
    painter.drawRect(rect);
    painter.setPen(selected ? colours.color(QPalette::HighlightedText) : colours.color(QPalette::Text));
    painter.setFont(font());
    painter.drawText(rect, Qt::AlignCenter, "e" + QString::number(cell + 1));
    if (selected) {
      painter.setFont(small);
      // The position in the list is the number shown: with the selection {7, 2}, cell 2 is
      // labelled "e3" and "s2".
      painter.drawText(rect.adjusted(0, 1, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                       "s" + QString::number(place - _selection.begin() + 1));
    }
  }
}

// With both buttons held, the left one wins and the cell is selected.
void SelectedCellsGrid::actOn(int cell, Qt::MouseButtons buttons) {
  if (buttons & Qt::LeftButton) {
    if (_onSelect) _onSelect(cell);
  } else if (buttons & Qt::RightButton) {
    if (_onDeselect) _onDeselect(cell);
  }
}

void SelectedCellsGrid::mousePressEvent(QMouseEvent* event) {
  // The pressed cell is remembered, so small movements inside it do not report it again. A press
  // outside the grid remembers none.
  _lastCell = cellAt(event->position().toPoint());
  if (_lastCell) actOn(*_lastCell, event->buttons());
}

void SelectedCellsGrid::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & (Qt::LeftButton | Qt::RightButton))) return;
  const auto cell = cellAt(event->position().toPoint());
  // Only entering another cell acts, as the pointer crosses it.
  if (!cell || cell == _lastCell) return;
  _lastCell = cell;
  actOn(*cell, event->buttons());
}

void SelectedCellsGrid::mouseReleaseEvent(QMouseEvent*) { _lastCell.reset(); }

SelectActiveCells::SelectActiveCells(std::vector<int> initialSelection,
                                     std::function<void(const std::vector<int>&)> changed, QWidget* parent)
    : QWidget(parent), _selection(std::move(initialSelection)), _changed(std::move(changed)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _grid = new SelectedCellsGrid(
      kRows, kColumns,
      [this](int cell) {
        // Selecting a cell again neither moves it in the order nor reports a change.
        if (std::find(_selection.begin(), _selection.end(), cell) != _selection.end()) return;
        _selection.push_back(cell);
        _grid->setSelection(_selection);
        if (_changed) _changed(_selection);
      },
      [this](int cell) {
        // Later cells move up: taking 9 out of {4, 9, 6} turns the number of cell 6 from "s3" into
        // "s2".
        std::erase(_selection, cell);
        _grid->setSelection(_selection);
        if (_changed) _changed(_selection);
      },
      this);
  _grid->setSelection(_selection);
  layout->addWidget(_grid);
}

std::vector<bool> maskWithSelection(const std::vector<bool>& mask, const std::vector<int>& selection, int gridCells) {
  std::vector<bool> next = mask;
  if (next.size() < static_cast<std::size_t>(gridCells)) next.resize(static_cast<std::size_t>(gridCells), false);
  // The end of this range is valid only because a shorter mask was grown just before. For 300
  // entries and the selection {0, 5}, entries 0 and 5 become true, the others below 256 false, and
  // 256 to 299 stay.
  std::fill(next.begin(), next.begin() + gridCells, false);
  for (const int cell : selection) {
    if (cell >= 0 && cell < gridCells) next[static_cast<std::size_t>(cell)] = true;
  }
  return next;
}

SelectActiveCellsPage::SelectActiveCellsPage(std::vector<bool> initialMask, std::function<void(std::vector<bool>)> save,
                                             std::optional<QString> subtitle, QWidget* parent)
    : QWidget(parent), _mask(std::move(initialMask)), _save(std::move(save)) {
  setObjectName("selectActiveCellsPage");
  const auto& texts = uiTexts(parent ? parent : this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 16);
  // The navigator is looked up at the click, because the page is not yet in its tree during
  // construction.
  auto* bar = backBar(texts, texts.selectActiveCells(), [this] {
    if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  }, this);
  auto* saveButton = new QPushButton(texts.save(), bar);
  saveButton->setObjectName("saveActiveCells");
  connect(saveButton, &QPushButton::clicked, this, [this] {
    // The mask is handed over before the page is left, while its members are certain to exist.
    if (_save) _save(_mask);
    if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  });
  bar->layout()->addWidget(saveButton);
  column->addWidget(bar);
  if (subtitle) {
    auto* second = new QLabel(*subtitle, this);
    second->setObjectName("selectActiveCellsSubtitle");
    column->addWidget(second);
  }
  column->addSpacing(16);
  std::vector<int> initial;
  // The cells are taken in index order, so the first "s" numbers follow the cell numbers. Entries
  // from 256 on have no cell here but stay in _mask.
  for (std::size_t i = 0; i < _mask.size() && i < std::size_t(SelectActiveCells::kRows * SelectActiveCells::kColumns); ++i) {
    if (_mask[i]) initial.push_back(static_cast<int>(i));
  }
  _cells = new SelectActiveCells(initial, [this](const std::vector<int>& selection) {
    _mask = maskWithSelection(_mask, selection);
  }, this);
  column->addWidget(_cells, 1);
}

}  // namespace quantorium
