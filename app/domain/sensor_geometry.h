#pragma once
// The cells of a sensor mat, their outlines in millimetres, and the electrical matrix the device
// scans. A cell's scanningOrderNumber is the index of its value in a frame.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enum_names.h"
#include "domain/point3.h"

namespace quantorium {

enum class TesmarSgmType { none = 0, regular = 1, custom2d = 2, custom3d = 3 };

template <>
struct EnumNames<TesmarSgmType> {
  static constexpr std::string_view typeName = "TesmarSgmType";
  static constexpr std::array<std::string_view, 4> names = {"none", "regular", "custom2d", "custom3d"};
};

enum class TesmarSensorCellStatus { ok = 0, inactive = 1, unknown = 2 };

template <>
struct EnumNames<TesmarSensorCellStatus> {
  static constexpr std::string_view typeName = "TesmarSensorCellStatus";
  static constexpr std::array<std::string_view, 3> names = {"ok", "inactive", "unknown"};
};

// The member with that stored value; unknown for any other value.
TesmarSensorCellStatus tesmarSensorCellStatusFromValue(std::int64_t value);

class TesmarSensorGeometryIdentifiers {
 public:
  TesmarSensorGeometryIdentifiers() = default;
  TesmarSensorGeometryIdentifiers(TesmarSgmType sgmType, std::string sensorGeometrySku, std::string sensorGeometryVersion)
      : _sgmType(sgmType), _sku(std::move(sensorGeometrySku)), _version(std::move(sensorGeometryVersion)) {}

  TesmarSgmType sgmType() const { return _sgmType; }
  const std::string& sensorGeometrySku() const { return _sku; }
  const std::string& sensorGeometryVersion() const { return _version; }

  // The kind of mat stays; article number and version are replaced.
  TesmarSensorGeometryIdentifiers copyWith(std::string sensorGeometrySku, std::string sensorGeometryVersion) const {
    return {_sgmType, std::move(sensorGeometrySku), std::move(sensorGeometryVersion)};
  }

  nlohmann::ordered_json toJson() const;

  bool operator==(const TesmarSensorGeometryIdentifiers&) const = default;

 private:
  TesmarSgmType _sgmType = TesmarSgmType::none;
  std::string _sku;
  std::string _version;
};

struct MatrixDimensions {
  int rows = 0;
  int columns = 0;

  nlohmann::ordered_json toJson() const;
  bool operator==(const MatrixDimensions&) const = default;
};

// Which crossings of the electrical matrix the device scans; true means scanned. The electrical
// index of row r and column c is r * columns + c.
class TesmarScanningMask {
 public:
  TesmarScanningMask() = default;
  explicit TesmarScanningMask(std::vector<std::vector<bool>> masked);

  // From the row-major flat list of files and of the mask command. Missing entries are false, so
  // a file without the list gives an all-false matrix; negative dimensions give an empty one.
  static TesmarScanningMask fromFlat(int rows, int columns, const std::vector<bool>& flat);

  const std::vector<std::vector<bool>>& masked() const { return _masked; }
  int maskedCellCount() const { return _maskedCellCount; }

  // Row-major, rows * columns entries (columns of the first row).
  std::vector<bool> flattened() const;
  std::vector<int> scannedElectricalIndexes() const;

  nlohmann::ordered_json toJson() const;
  // The multi-line report: counts, dimensions and one line per row with the scanned indexes.
  std::string toString() const;

  bool operator==(const TesmarScanningMask& o) const { return _masked == o._masked; }

 private:
  std::vector<std::vector<bool>> _masked;
  int _maskedCellCount = 0;
};

class ElectricalInformation {
 public:
  ElectricalInformation() = default;
  ElectricalInformation(MatrixDimensions dimensions, TesmarScanningMask activeCellMask)
      : _dimensions(dimensions), _activeCellMask(std::move(activeCellMask)) {}

  const MatrixDimensions& dimensions() const { return _dimensions; }
  const TesmarScanningMask& activeCellMask() const { return _activeCellMask; }

  nlohmann::ordered_json toJson() const;

  bool operator==(const ElectricalInformation&) const = default;

 private:
  MatrixDimensions _dimensions;
  TesmarScanningMask _activeCellMask;
};

class TesmarSensorCell {
 public:
  // Centre and area come from the outline's x and y.
  TesmarSensorCell(std::string groupId, int label, std::vector<Point3> polygonVectors, int scanningOrderNumber,
                   TesmarSensorCellStatus status);

  int scanningOrderNumber() const { return _scanningOrderNumber; }
  int label() const { return _label; }
  const std::vector<Point3>& polygonVectors() const { return _polygonVectors; }
  const std::string& groupId() const { return _groupId; }
  const Point3& center() const { return _center; }
  double areaSqMm() const { return _areaSqMm; }
  TesmarSensorCellStatus status() const { return _status; }

  // Copies never recompute centre or area: a new outline keeps both unless a centre is given.
  TesmarSensorCell withCenter(Point3 center) const;
  TesmarSensorCell withGroupId(std::string groupId) const;
  TesmarSensorCell withLabel(int label) const;
  TesmarSensorCell withPolygonVectors(std::vector<Point3> polygonVectors) const;
  TesmarSensorCell withScanningOrderNumber(int scanningOrderNumber) const;
  TesmarSensorCell withStatus(TesmarSensorCellStatus status) const;

  // Component-wise extremes of the outline; the start values (+-1e100) when it has no points.
  Point3 minPoint() const;
  Point3 maxPoint() const;

  nlohmann::ordered_json toJson() const;

  // Only the position in the frame and the status identify a cell.
  bool operator==(const TesmarSensorCell& o) const {
    return _scanningOrderNumber == o._scanningOrderNumber && _status == o._status;
  }

 private:
  int _scanningOrderNumber;
  int _label;
  std::vector<Point3> _polygonVectors;
  std::string _groupId;
  Point3 _center;
  double _areaSqMm;
  TesmarSensorCellStatus _status;
};

// The cells of a geometry whose status is ok, in order, without copying them: a frame's hot path
// walks them once per frame. Keeps the cell list alive by itself.
class ActiveTesmarSensorCells {
 public:
  class Iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::forward_iterator_tag;
    using value_type = TesmarSensorCell;
    using difference_type = std::ptrdiff_t;
    using pointer = const TesmarSensorCell*;
    using reference = const TesmarSensorCell&;

    Iterator() = default;
    Iterator(pointer at, pointer end) : _at(at), _end(end) { skipInactive(); }

    reference operator*() const { return *_at; }
    pointer operator->() const { return _at; }
    Iterator& operator++() {
      ++_at;
      skipInactive();
      return *this;
    }
    Iterator operator++(int) {
      auto before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& o) const { return _at == o._at; }

   private:
    void skipInactive() {
      while (_at != _end && _at->status() != TesmarSensorCellStatus::ok) ++_at;
    }
    pointer _at = nullptr;
    pointer _end = nullptr;
  };

  explicit ActiveTesmarSensorCells(std::shared_ptr<const std::vector<TesmarSensorCell>> cells)
      : _cells(std::move(cells)) {}

  Iterator begin() const { return {_cells->data(), _cells->data() + _cells->size()}; }
  Iterator end() const { return {_cells->data() + _cells->size(), _cells->data() + _cells->size()}; }
  bool empty() const { return begin() == end(); }
  std::size_t size() const;
  std::vector<TesmarSensorCell> toVector() const { return {begin(), end()}; }

 private:
  std::shared_ptr<const std::vector<TesmarSensorCell>> _cells;
};

// The frame index, area and centre of a list of cells in one contiguous array, the form the
// per-frame paths walk (a cell's own record is about a hundred bytes and holds its outline). Cells
// that every frame skips, with a negative index or an area that is not finite and positive, are
// left out; the order is kept.
class SensorCellWeights {
 public:
  struct Cell {
    double areaSqMm;
    double x;
    double y;
    double z;
    std::size_t index;
  };

  SensorCellWeights() = default;
  template <std::ranges::input_range Cells>
  explicit SensorCellWeights(const Cells& cells) {
    for (const TesmarSensorCell& cell : cells) add(cell);
  }

  std::span<const Cell> cells() const { return _cells; }

 private:
  void add(const TesmarSensorCell& cell);

  std::vector<Cell> _cells;
};

// Immutable; copies share the cell list.
class TesmarSensorGeometry {
 public:
  TesmarSensorGeometry();
  TesmarSensorGeometry(TesmarSensorGeometryIdentifiers identifiers, std::string sensorChirality,
                       ElectricalInformation electricalInformation, std::vector<TesmarSensorCell> allCells);

  // Kind none, empty texts, a 0 by 0 matrix, no cells.
  static TesmarSensorGeometry empty() { return {}; }

  const TesmarSensorGeometryIdentifiers& identifiers() const { return _identifiers; }
  // Contains "left", "right" or "none" in use; empty when unknown.
  const std::string& sensorChirality() const { return _sensorChirality; }
  const ElectricalInformation& electricalInformation() const { return _electricalInformation; }
  const std::vector<TesmarSensorCell>& allCells() const { return *_allCells; }
  // allCells packed for the per-frame paths.
  const SensorCellWeights& allCellWeights() const { return *_allCellWeights; }

  // The cells with status ok, in the order of allCells.
  ActiveTesmarSensorCells activeCells() const { return ActiveTesmarSensorCells(_allCells); }

  // Over every cell, active or not; the origin for a geometry without cells.
  Point3 minPointMm() const;
  Point3 maxPointMm() const;
  double widthOfGeometryMm() const;
  double heigthOfGeometryMm() const;

  TesmarSensorGeometry withAllCells(std::vector<TesmarSensorCell> allCells) const;
  TesmarSensorGeometry withElectricalInformation(ElectricalInformation electricalInformation) const;
  TesmarSensorGeometry withIdentifiers(TesmarSensorGeometryIdentifiers identifiers) const;
  TesmarSensorGeometry withSensorChirality(std::string sensorChirality) const;

  nlohmann::ordered_json toJson() const;

  bool operator==(const TesmarSensorGeometry& o) const;

 private:
  TesmarSensorGeometryIdentifiers _identifiers;
  std::string _sensorChirality;
  ElectricalInformation _electricalInformation;
  std::shared_ptr<const std::vector<TesmarSensorCell>> _allCells;
  std::shared_ptr<const SensorCellWeights> _allCellWeights;
};

}  // namespace quantorium
