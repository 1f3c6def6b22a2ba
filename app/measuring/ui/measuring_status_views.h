#pragma once
// The measure tab's views for the measuring states Error and Idle: the error alert with its Reset
// button, and the list of connected devices (built only while the measure tab is selected).
//
// Thread contract: the UI thread.

#include <QWidget>

#include <vector>

#include "hub/ui/connected_devices_strip.h"
#include "measuring/ui/measuring_views.h"

class QPushButton;

namespace quantorium {

// The identification lines of the coming measurement, following the slot settings and the
// measuring state, as the device cards show them.
ComingIdentification comingIdentification(const MeasuringViews& views);

class ErrorAlert : public QWidget {
 public:
  explicit ErrorAlert(MeasuringViews views, QWidget* parent = nullptr);
  QPushButton* resetButton() const { return _reset; }

 private:
  MeasuringViews _views;
  QPushButton* _reset;
};

// The heading "Connected devices" and the strip of connected devices: a card per connected mat
// (ready and zero labels, its lines, "Zero device") in the order the user dragged them into.
class MeasurementIdleOverviewList : public QWidget {
 public:
  explicit MeasurementIdleOverviewList(MeasuringViews views, QWidget* parent = nullptr);
  ~MeasurementIdleOverviewList() override;
  // The built content, or null while another tab is selected.
  QWidget* content() const { return _content; }
  // The strip while the content is built.
  ConnectedDevices* strip() const { return _strip; }
  int deviceCardCount() const;

 private:
  void follow();

  MeasuringViews _views;
  std::shared_ptr<DevicesOrderCubit> _order;
  QWidget* _content = nullptr;
  ConnectedDevices* _strip = nullptr;
  std::vector<Subscription> _subscriptions;
};

}  // namespace quantorium
