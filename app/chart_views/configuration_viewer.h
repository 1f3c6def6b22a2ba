#pragma once
// Everything about one sensor configuration on one screen: a details card, the adjustment table
// chart, a grid of the electrical matrix and a picture of the cell geometry. One cell and one
// pressure are selected; the header, chart, grid and picture follow the selection and each can
// change it. One number names a cell in all four: the geometry cell's scanning-order number, the
// adjustment cell's id, and the ordinal among the active positions of the electrical matrix.
//
// The configuration comes from outside (a file or a device): every id and index taken from it is
// bounded before it is used, and nothing is sized by an id.

#include <QPainterPath>
#include <QSizeF>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/tesmar_configuration.h"

class QLabel;
class QSlider;

namespace quantorium {

class AdjustmentTableChart;

// Flat index (rows first) of the k-th active position, or none.
std::optional<int> electricalCellFrom(const ElectricalInformation& info, int cellNumber);
// The cell number of an active flat index, or none.
std::optional<int> geometryCellForElectricalCell(const ElectricalInformation& info, int flatIndex);

// The A/D value of every adjustment cell at one pressure, by cell id. A number from 0 to the
// largest id has an entry (0 when no cell filled it); negative ids are refused.
class ConfigurationAdValues {
 public:
  ConfigurationAdValues() = default;
  ConfigurationAdValues(const AdjustmentTable& table, double pressurekPa);
  std::optional<int> at(int cellNumber) const;

 private:
  std::map<int, int> _values;
  int _largestId = -1;
};

// The level of the cell whose applied pressure is nearest (the earlier on a tie), or none.
std::optional<TesmarAdjustmentLevel> levelNearestPressure(const AdjustmentCell* cell, double pressurekPa);
// Shoelace area in mm²; 0 under three points.
double polygonAreaMm2(const std::vector<Point3>& points);
// The 22 (label, value) pairs of the details card.
std::vector<std::pair<std::string, std::string>> configurationDetails(const TesmarConfiguration& configuration);

// A full page: the name in a title bar over a viewer with the red highlight.
QWidget* configurationViewerPage(const std::string& name, const TesmarConfiguration& configuration);

class TesmarConfigurationViewer : public QWidget {
 public:
  TesmarConfigurationViewer(TesmarConfiguration configuration, std::uint32_t selectedCellArgb, QWidget* parent = nullptr);

  void setConfiguration(TesmarConfiguration configuration);
  // Selects a cell and snaps the pressure to its calibration level nearest the current one.
  void selectCell(int cellNumber);
  int selectedCell() const { return _selectedCell; }
  double selectedPressureKpa() const { return _selectedPressureKpa; }
  QString selectedCellText() const;
  QString currentPointText() const;

  AdjustmentTableChart* chart() const { return _chart; }
  QWidget* electricalGrid() const { return _grid; }
  QWidget* geometryPicture() const { return _geometry; }
  QSlider* slider() const { return _slider; }
  QWidget* plusButton() const { return _plus; }
  QWidget* minusButton() const { return _minus; }

 private:
  int cellCount() const { return static_cast<int>(_configuration.sensorGeometry().allCells().size()); }
  void refresh();

  TesmarConfiguration _configuration;
  std::uint32_t _selectedCellArgb;
  int _selectedCell = 0;
  double _selectedPressureKpa = 0;
  ConfigurationAdValues _adValues;

  QLabel* _cellLabel;
  QLabel* _pointLabel;
  QSlider* _slider;
  QWidget* _plus;
  QWidget* _minus;
  QLabel* _details;
  AdjustmentTableChart* _chart;
  QWidget* _grid;
  QWidget* _geometry;
};

}  // namespace quantorium
