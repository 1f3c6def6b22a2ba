#pragma once
// Choosing a sensor's active cells on a grid of numbered cells: press and drag with the left button
// selects every cell the pointer crosses, with the right button deselects them. Each selected cell
// shows its place in the selection order.
//
//   auto* page = new SelectActiveCellsPage(device->properties().mask, [](std::vector<bool> mask) { ... });
//   navigator->push(page);   // "Save" hands the mask over and leaves the page
//
// Thread contract: the UI thread.

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace quantorium {

// A grid of rows x columns square cells; cell index = row x columns + column. Stateless: the owner
// keeps the selection and sets it again after each report.
class SelectedCellsGrid final : public QWidget {
 public:
  SelectedCellsGrid(int rows, int columns, std::function<void(int cell)> onSelect,
                    std::function<void(int cell)> onDeselect, QWidget* parent = nullptr);

  void setSelection(std::vector<int> selection);
  const std::vector<int>& selection() const { return _selection; }
  // The cell's rectangle in the widget, for tests and painting.
  QRect cellRect(int cell) const;
  // The cell under the point, or none.
  std::optional<int> cellAt(QPoint point) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * _rows / _columns; }
  QSize sizeHint() const override { return {480, 480 * _rows / _columns}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void actOn(int cell, Qt::MouseButtons buttons);

  int _rows;
  int _columns;
  std::function<void(int)> _onSelect;
  std::function<void(int)> _onDeselect;
  std::vector<int> _selection;
  std::optional<int> _lastCell;  // the cell the pressed pointer is over
};

// The selection over a 16 x 16 grid, in selection order; every select or deselect reports the
// whole selection (a deselect of an unselected cell too).
class SelectActiveCells final : public QWidget {
 public:
  static constexpr int kRows = 16;
  static constexpr int kColumns = 16;

  SelectActiveCells(std::vector<int> initialSelection, std::function<void(const std::vector<int>&)> changed,
                    QWidget* parent = nullptr);
  SelectedCellsGrid* grid() const { return _grid; }

 private:
  std::vector<int> _selection;
  std::function<void(const std::vector<int>&)> _changed;
  SelectedCellsGrid* _grid;
};

// The mask after a change of the grid's selection: the first `gridCells` entries follow the
// selection, every entry beyond the grid keeps its value, and a shorter mask grows to the grid.
std::vector<bool> maskWithSelection(const std::vector<bool>& mask, const std::vector<int>& selection,
                                    int gridCells = SelectActiveCells::kRows * SelectActiveCells::kColumns);

// A page that edits a mask of active cells. "Save" calls the handler with the mask (the initial one
// when nothing changed) and leaves the page; the way back leaves it without a call.
class SelectActiveCellsPage final : public QWidget {
 public:
  SelectActiveCellsPage(std::vector<bool> initialMask, std::function<void(std::vector<bool>)> save,
                        std::optional<QString> subtitle = std::nullopt, QWidget* parent = nullptr);
  const std::vector<bool>& mask() const { return _mask; }
  SelectActiveCells* cells() const { return _cells; }

 private:
  std::vector<bool> _mask;
  std::function<void(std::vector<bool>)> _save;
  SelectActiveCells* _cells;
};

}  // namespace quantorium
