#pragma once
// The dialog that asks for a rectangular grid: rows, columns, cell width and height. The numbers
// are checked when Continue is pressed; a comma counts as a decimal point.
//
// Thread contract: the UI thread.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include <optional>

#include "core/configuration_builders.h"

namespace quantorium {

class RectangularGeometryDialog final : public QDialog {
 public:
  RectangularGeometryDialog(int electricalCellCount, std::optional<RectangularLayout> initialLayout,
                            QWidget* parent = nullptr);
  // Checks the fields; on success the dialog is accepted with result().
  bool submit();
  const std::optional<RectangularLayout>& result() const { return _result; }

  QLineEdit* rows() const { return _rows; }
  QLineEdit* columns() const { return _columns; }
  QLineEdit* cellWidth() const { return _width; }
  QLineEdit* cellHeight() const { return _height; }
  QLabel* errorOf(QLineEdit* field) const;

 private:
  QLineEdit* _rows;
  QLineEdit* _columns;
  QLineEdit* _width;
  QLineEdit* _height;
  std::vector<std::pair<QLineEdit*, QLabel*>> _errors;
  std::optional<RectangularLayout> _result;
};

}  // namespace quantorium
