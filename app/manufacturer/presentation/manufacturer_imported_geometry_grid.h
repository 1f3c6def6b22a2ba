#pragma once
// The cell drawing of the layout page: the geometry fitted into the area (or into a fixed frame
// while it is turned with the mouse), each cell coloured by the live value of its assigned
// channel and labelled "g<cell>" and "s<scanning index>". A click on a cell at the assignment step
// gives it the lowest free scanning index or frees it; the cell painted last wins where cells
// overlap. While rotating, pointer drags around the centre turn the layout.
//
// Thread contract: the UI thread.

#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "core/configuration_builders.h"
#include "domain/sensor_geometry.h"
#include "manufacturer/domain/manufacturer_layout_model.h"

namespace quantorium {

// One closed path per cell in screen coordinates, fitted into `size` with a 12-pixel margin; none
// for a geometry without points, an empty size or a frame without extent.
std::vector<QPainterPath> geometryPaths(const TesmarSensorGeometry& geometry, QSizeF size,
                                        const std::optional<MillimetreBounds>& bounds);
// The last path containing the point, or -1.
int hitCell(const std::vector<QPainterPath>& paths, QPointF point);
// The pointer's angle around the centre of `size` (screen y down); none within 8 pixels of it.
std::optional<double> pointerAngle(QPointF position, QSizeF size);

class ManufacturerImportedGeometryGrid final : public QWidget {
 public:
  struct Inputs {
    TesmarSensorGeometry geometry;
    std::optional<MillimetreBounds> bounds;
    int scanningCellCount = 0;
    std::vector<int> electricalMatrixActiveCells;
    std::vector<int> adValues;
    CellAssignments initialAssignments;
    // The drawing's identity: a change restarts its assignments from initialAssignments.
    std::pair<int, bool> identity;
    bool clickable = false;
    bool rotating = false;
  };
  explicit ManufacturerImportedGeometryGrid(QWidget* parent = nullptr);
  void setInputs(Inputs inputs);
  std::function<void(const CellAssignments&)> onAssignmentsChanged;
  std::function<void(std::optional<double>)> onPointerDown;
  std::function<void(std::optional<double>)> onPointerMove;
  std::function<void()> onPointerUp;
  const CellAssignments& assignments() const { return _assignments; }
  std::vector<QPainterPath> paths() const;
  QColor fillOf(std::size_t cell) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<Inputs> _inputs;
  CellAssignments _assignments;
  bool _dragging = false;
};

}  // namespace quantorium
