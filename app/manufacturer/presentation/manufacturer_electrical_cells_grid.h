#pragma once
// The electrical page's grid of matrix cells (primary button selects, secondary deselects, also
// while dragging over tiles), coloured by the live raw values, and the card that starts and stops
// the live preview on a chosen idle device.
//
// Thread contract: the UI thread.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/stream.h"
#include "manufacturer/state/manufacturer_real_cells_controller.h"

namespace quantorium {

class ManufacturerElectricalCellsGrid final : public QWidget {
 public:
  using OnSelectionChanged = std::function<void(const std::vector<int>&)>;
  ManufacturerElectricalCellsGrid(int rows, int columns, QWidget* parent = nullptr);
  void setInputs(std::vector<int> selected, std::vector<int> adValues, OnSelectionChanged onSelectionChanged);
  int rows() const { return _rows; }
  int columns() const { return _columns; }
  // The tile's rectangle of cell `index` in widget coordinates.
  QRect tileRect(int index) const;
  QColor tileColor(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRect gridRect() const;
  int indexAt(QPoint position) const;
  void touch(int index, bool select);

  int _rows;
  int _columns;
  std::vector<int> _selected;
  std::vector<int> _values;
  OnSelectionChanged _onSelectionChanged;
  int _lastTouched = -1;
};

class ManufacturerRealCellsControls final : public QWidget {
 public:
  using Device = ManufacturerRealCellsController::Device;
  ManufacturerRealCellsControls(std::shared_ptr<ManufacturerRealCellsController> controller, QWidget* parent = nullptr);
  // The devices to offer: the idle connected devices (and the controller's own).
  void setCandidates(std::vector<Device> candidates);
  void setChosen(Device device);
  std::function<void(Device)> onChosen;
  std::function<std::optional<TesmarConfiguration>(const Device&)> configurationFor;
  QPushButton* button() const { return _button; }
  QComboBox* devices() const { return _devices; }
  QLabel* error() const { return _error; }
  const Device& chosen() const { return _chosen; }
  void refresh();

 private:
  std::shared_ptr<ManufacturerRealCellsController> _controller;
  std::vector<Device> _candidates;
  Device _chosen;
  QLabel* _none;
  QWidget* _row;
  QComboBox* _devices;
  QPushButton* _button;
  QLabel* _error;
  Subscription _changes;
};

}  // namespace quantorium
