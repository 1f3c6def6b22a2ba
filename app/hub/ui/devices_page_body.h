#pragma once
// The body of the devices page: the device sections in floor(W / 600) columns (1..3) in the order
// the user stored, or only the search-error hint while the last device search failed. It tells
// the USB search and failed connections in the page's snack bar.
//
//   auto* body = new DevicesPageBody(*deviceConnectionBloc, *devicesOrder, {{DeviceSection::hulva, makeList}});
//
// Thread contract: the UI event loop; both state holders must outlive the body.

#include <QWidget>

#include <functional>
#include <map>

#include "hub/device_connection_bloc.h"
#include "hub/devices_order_cubit.h"
#include "hub/ui/devices_page_rules.h"

namespace quantorium {

class DevicesPageBody : public QWidget {
 public:
  // The content of each section, made inside its tile; a section without one (cameras on Linux)
  // is left out.
  using SectionFactories = std::map<DeviceSection, std::function<QWidget*(QWidget* tile)>>;

  DevicesPageBody(StateHolder<DeviceConnectionState>& devices, DevicesOrderCubit& order, SectionFactories sections,
                  QWidget* parent = nullptr);
  ~DevicesPageBody() override;

  int columns() const { return _columns; }
  QWidget* errorHint() const { return _hint; }
  // The section tiles in the order shown.
  std::vector<DeviceSection> shownSections() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onState(const DeviceConnectionState& state);
  void layOut();

  DevicesOrderCubit& _order;
  SectionFactories _factories;
  std::map<DeviceSection, QWidget*> _tiles;
  QWidget* _hint;
  QWidget* _sections;
  ConnectionFailureWatch _failures;
  int _columns = 0;
  Subscription _states;
  Subscription _orderChanges;
};

}  // namespace quantorium
