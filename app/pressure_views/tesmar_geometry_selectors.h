#pragma once
// Picking cells on sensor mats. The single selector keeps the selection of one device's geometry
// as its cell statuses (ok selected, inactive not) and reports each change; the multi selector
// shows one single selector per device of an analysis area side by side, all under one marquee,
// and reports the area at most once per turn of the event loop.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMargins>
#include <QWidget>

#include "pressure_views/geometry_selector.h"
#include "pressure_views/selectable_sensor_painter.h"
#include "pressure_views/zoom_pan_viewer.h"

namespace quantorium {

// What a single selector reports. The cells are a copy: a receiver that keeps them keeps that
// selection.
struct TesmarIsolatedSingleSensorGeometrySelectionValue {
  std::vector<TesmarSensorCell> selectedCells;  // status ok, in geometry order
  TesmarSensorGeometry geometry;                // every cell's status marks the selection
  std::string deviceId;
};

struct TesmarSingleSensorGeometrySelectorInputs {
  std::optional<AdjustedTesmarFrame> frame;  // pressures that colour the cells
  // Cells listed in scanning order from 0; status ok marks the initial selection.
  TesmarSensorGeometry sensorGeometry;
  TesmarConfiguration configuration;  // palette and pressure cut-off
  std::string deviceId;
  SelectableSensorPainterStyle style;
  bool shouldDrawColoredBorder = true;
  double borderWidth = 1;
  bool smoothedColor = false;
  double maskBorderWidth = 3;
  std::optional<std::string> selectedAreaUuid;
  std::uint32_t borderColor = 0xFF000000;
  std::vector<TesmarArea> areasForBorderColor;
  std::shared_ptr<const SensorLabelOptions> labelOptions;
  QMargins geometryPadding;
};

// The marquee layer: it runs the marquee gesture on its content (a left-button drag spans the
// band, a click is a band of no size; Control or Meta invert, else Shift adds, else the band
// replaces) and draws the band above it. The content is built with the layer as the widget the
// band is measured in. Other buttons and the wheel go on to the layer's parent.
class TesmarMaskMarqueeSelector : public QWidget {
 public:
  using Builder = std::function<QWidget*(QWidget* ancestor, MarqueeController& controller)>;

  TesmarMaskMarqueeSelector(MarqueeController& controller, Builder builder, QWidget* parent = nullptr);
  ~TesmarMaskMarqueeSelector() override;

  // Builds the content again (the old one goes).
  void rebuild();
  QWidget* content() const { return _content; }
  MarqueeController& controller() { return _controller; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  MarqueeController& _controller;
  Builder _builder;
  MarqueeGesture _gesture{_controller};
  QWidget* _content = nullptr;
  QWidget* _band = nullptr;
  Subscription _changes;
};

class TesmarSingleSensorGeometrySelector : public QWidget {
 public:
  using OnSelectionChanged = std::function<void(const TesmarIsolatedSingleSensorGeometrySelectionValue&)>;

  // Without a marquee of its owner the selector runs its own on its own pointer events. A shared
  // marquee's band lies in the coordinates of marqueeAncestor, which must then be given.
  TesmarSingleSensorGeometrySelector(TesmarSingleSensorGeometrySelectorInputs inputs, OnSelectionChanged onSelectionChanged,
                                     MarqueeController* sharedMarquee = nullptr, QWidget* marqueeAncestor = nullptr,
                                     QWidget* parent = nullptr);

  // Another geometry (by value) is taken with its statuses, without a report.
  void setInputs(TesmarSingleSensorGeometrySelectorInputs inputs);
  const TesmarSingleSensorGeometrySelectorInputs& inputs() const { return _inputs; }

  const TesmarSensorGeometry& geometryWithSelectedCells() const { return _geometryWithSelectedCells; }
  const std::vector<TesmarSensorCell>& selectedCells() const { return _selectedCells; }
  GeometrySelectorController& geometrySelectorController() { return *_controller; }
  const SensorPainterCaches& caches() const { return _caches; }
  const SensorPainterCacheStatus& status() const { return _status; }

  // The drawing at a size; builds the paths the hit test uses.
  QImage render(QSize size);
  // The outline of each cell in geometry order (its path by scanning order number); a cell whose
  // number the paths do not hold, or that another cell repeats, has an empty outline.
  std::vector<QPainterPath> hitPaths() const;
  // The zoom and pan of its own viewer (the identity with a shared marquee: the owner zooms).
  TransformationController& transformationController() { return _transformation; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void listen();
  void updateAccessibleName();
  void onSelectionChanged();
  void onMarqueeChanged();
  void paintInto(QPainter& painter, QSize size);
  SelectableSensorPainterInputs painterInputs() const;

  TesmarSingleSensorGeometrySelectorInputs _inputs;
  OnSelectionChanged _onSelectionChanged;
  TesmarSensorGeometry _geometryWithSelectedCells;
  std::vector<TesmarSensorCell> _selectedCells;
  SensorPainterCaches _caches;  // paths indexed by scanning order number
  SensorPainterCacheStatus _status;
  std::unique_ptr<GeometrySelectorController> _controller;
  std::unique_ptr<MarqueeController> _ownMarquee;
  MarqueeController* _marquee;
  QWidget* _marqueeAncestor;
  std::unique_ptr<MarqueeGesture> _gesture;  // only with its own marquee
  TransformationController _transformation;
  std::optional<QPointF> _panFrom;
  Subscription _selectionSubscription;
  Subscription _marqueeSubscription;
  Subscription _transformationSubscription;
};

// Display order of an area's devices: by x of their place in the mask plane (a total order: -0
// before 0, NaN last), then left sensors first, then by device id.
int compareTesmarAreaDevices(const TesmarAreaForDevice& a, const TesmarAreaForDevice& b);

struct TesmarMultiSensorGeometrySelectorInputs {
  TesmarArea area{{}, ""};
  std::vector<TesmarArea> areasForBorderColor;
  std::uint32_t borderColor = 0xFF000000;
  std::map<std::string, AdjustedTesmarFrame> framesByDeviceId;  // a device without one shows its selection
  double borderWidth = 1;
  double maskBorderWidth = 3;
  std::optional<std::string> selectedAreaUuid;
  bool smoothedColor = false;
  // The strip of actions shown over the top of the device column under the mouse, by display index.
  std::function<QWidget*(int displayIndex)> deviceActionsBuilder;
};

struct TesmarMultiSensorGeometrySelectorCallbacks {
  std::function<void(const TesmarArea&)> onAreaChanged;
  std::function<void()> onSelectionStarted;   // a marquee began
  std::function<void()> onSelectionFinished;  // after a report made while no marquee runs
};

class TesmarMultiSensorGeometrySelector : public QWidget {
 public:
  TesmarMultiSensorGeometrySelector(TesmarMultiSensorGeometrySelectorInputs inputs,
                                    TesmarMultiSensorGeometrySelectorCallbacks callbacks, QWidget* parent = nullptr);
  ~TesmarMultiSensorGeometrySelector() override;

  // Another area (by value) becomes the working copy; edits not yet reported are dropped.
  void setInputs(TesmarMultiSensorGeometrySelectorInputs inputs);

  // The area with the latest selection.
  const TesmarArea& selection() const { return _selection; }
  MarqueeController& marqueeController() { return _marquee; }
  // In display order.
  const std::vector<TesmarSingleSensorGeometrySelector*>& deviceSelectors() const { return _selectors; }
  TesmarMaskMarqueeSelector* marqueeLayer() const { return _layer; }
  TransformationController& transformationController() { return _viewer->transformationController(); }
  const std::optional<std::string>& hoveredDeviceId() const { return _hoveredDeviceId; }
  // The action strip over the hovered column, or null.
  QWidget* deviceActions() const { return _strip; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildRow(QWidget* ancestor, MarqueeController& marquee);
  void setHovered(std::optional<std::string> deviceId);
  void buildColumns();
  void onMarqueeChanged();
  void onSelection(const TesmarIsolatedSingleSensorGeometrySelectionValue& value);
  void scheduleNotification();
  TesmarSingleSensorGeometrySelectorInputs deviceInputs(const TesmarAreaForDevice& part) const;

  TesmarMultiSensorGeometrySelectorInputs _inputs;
  TesmarMultiSensorGeometrySelectorCallbacks _callbacks;
  MarqueeController _marquee;
  Subscription _marqueeSubscription;  // before the columns': started is called before they apply it
  TesmarArea _selection;
  bool _notificationPending = false;
  bool _marqueeActive = false;
  std::vector<std::string> _deviceOrder;
  std::vector<TesmarAreaForDevice> _devices;  // in display order
  std::vector<TesmarSingleSensorGeometrySelector*> _selectors;
  std::vector<QWidget*> _columns;
  std::optional<std::string> _hoveredDeviceId;
  QWidget* _strip = nullptr;
  TesmarMaskMarqueeSelector* _layer = nullptr;
  ZoomPanViewer* _viewer = nullptr;
};

}  // namespace quantorium
