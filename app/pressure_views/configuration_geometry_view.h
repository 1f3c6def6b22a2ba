#pragma once
// The sensor geometry of a configuration as a map of cells: every cell outlined and labelled
// with its number (from 1) and the AD value the adjustment table gives at the chosen pressure,
// the selected cell in the selection colour. A click selects the topmost cell under it.

#include <functional>
#include <vector>

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include "domain/tesmar_configuration.h"

class QPainter;

namespace quantorium {

// One closed path per cell of allCells, scaled uniformly and centred with at least 10 px each side.
std::vector<QPainterPath> configurationGeometryPaths(const TesmarSensorGeometry& geometry, QSizeF size);

// The reading of each scanning order number at the pressure, interpolated between the cell's
// calibration levels (the top level's reading beyond it); 0 for a number without an entry.
std::vector<int> adValuesAtPressure(const TesmarConfiguration& configuration, double pressurekPa);

struct ConfigurationGeometryPainter {
  const std::vector<QPainterPath>& paths;
  const std::vector<TesmarSensorCell>& cells;
  const std::vector<int>& adValues;
  int selectedCell = -1;
  QColor selectedColor;
  QColor cellColor;

  void paint(QPainter& painter, QSize size) const;
};

// Black on a light fill, white on a dark one: (L + 0.05)^2 > 0.15 for relative luminance L.
QColor configurationLabelColor(QColor fill);

class ConfigurationGeometryView : public QWidget {
 public:
  explicit ConfigurationGeometryView(QWidget* parent = nullptr);

  void setConfiguration(TesmarConfiguration configuration);
  void setPressure(double pressurekPa);
  void setSelectedCell(int scanningOrderNumber);
  int selectedCell() const { return _selected; }
  // Called with the scanning order number of a clicked cell.
  std::function<void(int)> onCellSelected;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TesmarConfiguration _configuration;
  double _pressure = 0;
  int _selected = -1;
  std::vector<QPainterPath> _paths;
  std::vector<int> _adValues;
};

}  // namespace quantorium
