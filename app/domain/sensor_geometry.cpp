/*
 * Holds the sensor's layout: which electrical positions are scanned, the outline of each cell and
 * the geometry that joins them, with their JSON and text forms. A cell derives its centre and area
 * from its outline when constructed, and the geometry then condenses its cells into a list of
 * weights. The cell list and the weights sit behind shared pointers to const data, so copies of a
 * geometry share them. The with... methods leave their object alone and return a changed copy.
 * Whenever the cell list is replaced, the weights have to be rebuilt from it.
 */
#include "domain/sensor_geometry.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quantorium {

namespace {

// Decimal digits without the sign, used to align the mask's text: 0 gives 1, 345 gives 3.
int digitsOf(long long n) {
  if (n < 0) n = -n;
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

nlohmann::ordered_json pointJson(const Point3& p) { return nlohmann::ordered_json(p.toJson()); }

}  // namespace

// A number that matches no status becomes unknown, so the caller gets no error for it.
TesmarSensorCellStatus tesmarSensorCellStatusFromValue(std::int64_t value) {
  return enumFromIndex<TesmarSensorCellStatus>(value).value_or(TesmarSensorCellStatus::unknown);
}

// An ordered_json keeps its keys in the order they are inserted, so the order of these assignments
// is the order in the output. The same holds for the other toJson() methods here.
nlohmann::ordered_json TesmarSensorGeometryIdentifiers::toJson() const {
  nlohmann::ordered_json json;
  json["sgmType"] = std::string(nameOf(_sgmType));
  json["sensorGeometrySku"] = _sku;
  json["sensorGeometryVersion"] = _version;
  return json;
}

nlohmann::ordered_json MatrixDimensions::toJson() const {
  nlohmann::ordered_json json;
  json["rows"] = rows;
  json["columns"] = columns;
  return json;
}

// ---------------------------------------------------------------------------------------------

TesmarScanningMask::TesmarScanningMask(std::vector<std::vector<bool>> masked) : _masked(std::move(masked)) {
  // A true entry stands for a scanned cell, so this is the number of scanned positions. Counting
  // row by row also works for rows of unequal length.
  for (const auto& row : _masked) _maskedCellCount += static_cast<int>(std::count(row.begin(), row.end(), true));
}

// Reads the flat list row by row: with 3 columns, entry 4 lands in row 1, column 1. A list that is
// too short leaves the remaining cells false, and surplus entries are ignored.
TesmarScanningMask TesmarScanningMask::fromFlat(int rows, int columns, const std::vector<bool>& flat) {
  // Stops negative sizes from being converted into huge vector lengths and keeps the division
  // below from having zero columns. With 3 rows and 0 columns the mask has three empty rows.
  if (rows <= 0 || columns <= 0) return TesmarScanningMask(std::vector<std::vector<bool>>(std::max(rows, 0)));
  std::vector<std::vector<bool>> masked(rows, std::vector<bool>(columns, false));
  // The cast applies before the multiplication, so the product is formed in std::size_t and not in
  // int.
  for (std::size_t i = 0; i < flat.size() && i < static_cast<std::size_t>(rows) * columns; ++i) {
    masked[i / columns][i % columns] = flat[i];
  }
  return TesmarScanningMask(std::move(masked));
}

// The reverse of fromFlat() for a rectangular mask. The first row sets the width: shorter rows are
// filled up with false and longer ones are cut.
std::vector<bool> TesmarScanningMask::flattened() const {
  const std::size_t columns = _masked.empty() ? 0 : _masked.front().size();
  std::vector<bool> flat(_masked.size() * columns, false);
  for (std::size_t r = 0; r < _masked.size(); ++r) {
    for (std::size_t c = 0; c < columns && c < _masked[r].size(); ++c) flat[r * columns + c] = _masked[r][c];
  }
  return flat;
}

// Gives row * columns + column for each scanned cell, in row order. With 3 columns, row 1, column
// 2 becomes 5.
std::vector<int> TesmarScanningMask::scannedElectricalIndexes() const {
  const std::size_t columns = _masked.empty() ? 0 : _masked.front().size();
  std::vector<int> indexes;
  for (std::size_t r = 0; r < _masked.size(); ++r) {
    for (std::size_t c = 0; c < _masked[r].size(); ++c) {
      if (_masked[r][c]) indexes.push_back(static_cast<int>(r * columns + c));
    }
  }
  return indexes;
}

nlohmann::ordered_json TesmarScanningMask::toJson() const {
  // Starting from an explicit array makes an empty mask appear as [], where a default-constructed
  // value would be null.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : _masked) {
    nlohmann::ordered_json jsonRow = nlohmann::ordered_json::array();
    for (bool scanned : row) jsonRow.push_back(scanned);
    rows.push_back(std::move(jsonRow));
  }
  nlohmann::ordered_json json;
  json["masked"] = std::move(rows);
  json["maskedCellCount"] = _maskedCellCount;
  return json;
}

std::string TesmarScanningMask::toString() const {
  const long long rows = static_cast<long long>(_masked.size());
  const long long columns = _masked.empty() ? 0 : static_cast<long long>(_masked.front().size());
  // One width serves all entries and row labels. A 4 x 4 mask gives 16, so width 2, and a row with
  // cells 0 and 2 scanned reads "Row 0: [ 0,   ,  2,   ]".
  const int width = digitsOf(rows * columns);
  std::string text = "Active cell mask: (index starts at 0)\n";
  text += "Active cell count: " + std::to_string(_maskedCellCount) + "\n";
  text += "Rows: " + std::to_string(rows) + "\n";
  text += "Columns: " + std::to_string(columns) + "\n";
  for (long long r = 0; r < rows; ++r) {
    text += "Row " + std::to_string(r) + ":";
    text.append(static_cast<std::size_t>(std::max(0, width - digitsOf(r))), ' ');
    text += "[";
    const auto& row = _masked[static_cast<std::size_t>(r)];
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text += ", ";
      if (row[c]) {
        const std::string index = std::to_string(r * columns + static_cast<long long>(c));
        // The lower bound of 0 matters because a negative difference cast to std::size_t would ask
        // for an enormous padding. An index can outgrow the width when a row is longer than the
        // first.
        text.append(static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(index.size()))), ' ');
        text += index;
      } else {
        // Blanks of the same width keep the following columns aligned.
        text.append(static_cast<std::size_t>(width), ' ');
      }
    }
    text += "]\n";
  }
  return text;
}

nlohmann::ordered_json ElectricalInformation::toJson() const {
  nlohmann::ordered_json json;
  json["dimensions"] = _dimensions.toJson();
  json["activeCellMask"] = _activeCellMask.toJson();
  return json;
}

// ---------------------------------------------------------------------------------------------

TesmarSensorCell::TesmarSensorCell(std::string groupId, int label, std::vector<Point3> polygonVectors,
                                   int scanningOrderNumber, TesmarSensorCellStatus status)
    : _scanningOrderNumber(scanningOrderNumber),
      _label(label),
      _polygonVectors(std::move(polygonVectors)),
      _groupId(std::move(groupId)),
      _center(centroidOf2dPolygon(_polygonVectors)),
      _areaSqMm(areaOf2dPolygon(_polygonVectors)),
      _status(status) {}

// Overrides the centroid computed from the outline; the outline and the area stay as they were.
TesmarSensorCell TesmarSensorCell::withCenter(Point3 center) const {
  auto copy = *this;
  copy._center = center;
  return copy;
}
TesmarSensorCell TesmarSensorCell::withGroupId(std::string groupId) const {
  auto copy = *this;
  copy._groupId = std::move(groupId);
  return copy;
}
TesmarSensorCell TesmarSensorCell::withLabel(int label) const {
  auto copy = *this;
  copy._label = label;
  return copy;
}
TesmarSensorCell TesmarSensorCell::withPolygonVectors(std::vector<Point3> polygonVectors) const {
  auto copy = *this;
  copy._polygonVectors = std::move(polygonVectors);
  return copy;
}
TesmarSensorCell TesmarSensorCell::withScanningOrderNumber(int scanningOrderNumber) const {
  auto copy = *this;
  copy._scanningOrderNumber = scanningOrderNumber;
  return copy;
}
TesmarSensorCell TesmarSensorCell::withStatus(TesmarSensorCellStatus status) const {
  auto copy = *this;
  copy._status = status;
  return copy;
}

// Starts far above any realistic coordinate so that the first point replaces it. A cell without an
// outline returns the start value, which then loses to the real points of other cells in
// TesmarSensorGeometry::minPointMm().
Point3 TesmarSensorCell::minPoint() const {
  Point3 result{1e100, 1e100, 1e100};
  // Point3::min takes the second argument where the comparison fails, so a comparison with NaN
  // takes the outline point's own component.
  for (const auto& p : _polygonVectors) result = Point3::min(result, p);
  return result;
}

// Mirrors minPoint(), starting far below any realistic coordinate.
Point3 TesmarSensorCell::maxPoint() const {
  Point3 result{-1e100, -1e100, -1e100};
  for (const auto& p : _polygonVectors) result = Point3::max(result, p);
  return result;
}

nlohmann::ordered_json TesmarSensorCell::toJson() const {
  nlohmann::ordered_json outline = nlohmann::ordered_json::array();
  for (const auto& p : _polygonVectors) outline.push_back(pointJson(p));
  nlohmann::ordered_json json;
  json["scanningOrderNumber"] = _scanningOrderNumber;
  json["label"] = _label;
  json["polygonVectors"] = std::move(outline);
  json["groupId"] = _groupId;
  json["center"] = pointJson(_center);
  json["areaSqMm"] = _areaSqMm;
  json["status"] = std::string(nameOf(_status));
  return json;
}

// ---------------------------------------------------------------------------------------------

namespace {
// One empty list, created on first use and shared by the default-constructed geometries. It keeps
// _allCells non-null, so the methods below dereference it without a check.
const std::shared_ptr<const std::vector<TesmarSensorCell>>& noSensorCells() {
  static const auto cells = std::make_shared<const std::vector<TesmarSensorCell>>();
  return cells;
}
}  // namespace

// Keeps just the numbers needed for weighting a cell by its area. The status is not looked at, so
// inactive cells are added too.
void SensorCellWeights::add(const TesmarSensorCell& cell) {
  const double area = cell.areaSqMm();
  // A negative order number would turn into a huge index in the cast below. A zero, infinite or
  // NaN area can't serve as a weight.
  if (cell.scanningOrderNumber() < 0 || !std::isfinite(area) || !(area > 0)) return;
  const Point3& c = cell.center();
  // Since cells can be skipped, a position in this list need not match the one in the cell list;
  // the stored order number identifies the cell.
  _cells.push_back({area, c.x, c.y, c.z, static_cast<std::size_t>(cell.scanningOrderNumber())});
}

namespace {
const std::shared_ptr<const SensorCellWeights>& noCellWeights() {
  static const auto weights = std::make_shared<const SensorCellWeights>();
  return weights;
}
}  // namespace

TesmarSensorGeometry::TesmarSensorGeometry() : _allCells(noSensorCells()), _allCellWeights(noCellWeights()) {}

// The weights are read from *_allCells because the parameter has already been moved from. Members
// are initialised in declaration order, so _allCells must stay declared before _allCellWeights.
TesmarSensorGeometry::TesmarSensorGeometry(TesmarSensorGeometryIdentifiers identifiers, std::string sensorChirality,
                                           ElectricalInformation electricalInformation,
                                           std::vector<TesmarSensorCell> allCells)
    : _identifiers(std::move(identifiers)),
      _sensorChirality(std::move(sensorChirality)),
      _electricalInformation(std::move(electricalInformation)),
      _allCells(std::make_shared<const std::vector<TesmarSensorCell>>(std::move(allCells))),
      _allCellWeights(std::make_shared<const SensorCellWeights>(*_allCells)) {}

// Counts the cells with status ok by walking the whole list on each call, so keep the result when
// it is needed repeatedly.
std::size_t ActiveTesmarSensorCells::size() const {
  return static_cast<std::size_t>(std::count_if(_cells->begin(), _cells->end(), [](const TesmarSensorCell& cell) {
    return cell.status() == TesmarSensorCellStatus::ok;
  }));
}

Point3 TesmarSensorGeometry::minPointMm() const {
  // Without cells both corners are the origin, which makes the width and height 0 and keeps the
  // 1e100 start values from getting out.
  if (_allCells->empty()) return Point3::origin();
  Point3 result{1e100, 1e100, 1e100};
  for (const auto& cell : *_allCells) result = Point3::min(result, cell.minPoint());
  return result;
}

Point3 TesmarSensorGeometry::maxPointMm() const {
  if (_allCells->empty()) return Point3::origin();
  Point3 result{-1e100, -1e100, -1e100};
  for (const auto& cell : *_allCells) result = Point3::max(result, cell.maxPoint());
  return result;
}

// Each call walks all outlines twice, once per corner. Outlines reaching from x = -20 to x = 60
// give 80.
double TesmarSensorGeometry::widthOfGeometryMm() const { return maxPointMm().x - minPointMm().x; }
double TesmarSensorGeometry::heigthOfGeometryMm() const { return maxPointMm().y - minPointMm().y; }

TesmarSensorGeometry TesmarSensorGeometry::withAllCells(std::vector<TesmarSensorCell> allCells) const {
  auto copy = *this;
  copy._allCells = std::make_shared<const std::vector<TesmarSensorCell>>(std::move(allCells));
  // Built from the copy's new list. Without this step the copy would go on sharing the weights of
  // the previous cells.
  copy._allCellWeights = std::make_shared<const SensorCellWeights>(*copy._allCells);
  return copy;
}
// The copy shares the cell list and its weights with this geometry, so no cell is copied; the same
// goes for the two methods after it.
TesmarSensorGeometry TesmarSensorGeometry::withElectricalInformation(ElectricalInformation info) const {
  auto copy = *this;
  copy._electricalInformation = std::move(info);
  return copy;
}
TesmarSensorGeometry TesmarSensorGeometry::withIdentifiers(TesmarSensorGeometryIdentifiers identifiers) const {
  auto copy = *this;
  copy._identifiers = std::move(identifiers);
  return copy;
}
TesmarSensorGeometry TesmarSensorGeometry::withSensorChirality(std::string sensorChirality) const {
  auto copy = *this;
  copy._sensorChirality = std::move(sensorChirality);
  return copy;
}

// The weights are left out, as they can be derived again from the cells.
nlohmann::ordered_json TesmarSensorGeometry::toJson() const {
  nlohmann::ordered_json cells = nlohmann::ordered_json::array();
  for (const auto& cell : *_allCells) cells.push_back(cell.toJson());
  nlohmann::ordered_json json;
  json["identifiers"] = _identifiers.toJson();
  json["sensorChirality"] = _sensorChirality;
  json["electricalInformation"] = _electricalInformation.toJson();
  json["allCells"] = std::move(cells);
  return json;
}

// Geometries copied from one another usually share their cell list, and equal pointers then spare
// the comparison cell by cell. The weights need no comparison because they follow from the cells.
bool TesmarSensorGeometry::operator==(const TesmarSensorGeometry& o) const {
  return _identifiers == o._identifiers && _sensorChirality == o._sensorChirality &&
         _electricalInformation == o._electricalInformation &&
         (_allCells == o._allCells || *_allCells == *o._allCells);
}

}  // namespace quantorium
