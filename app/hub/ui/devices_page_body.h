#pragma once
// The body of the devices page: the device sections in floor(W / 600) columns (1..3) in the order
// the user stored, or only the search-error hint while the last device search failed. Sections are
// reordered by dragging one tile onto another. It tells the USB search and failed connections in
// the page's snack bar.
//
//   auto* body = new DevicesPageBody(*deviceConnectionBloc, *devicesOrder, {{DeviceSection::hulva, makeList}});
//
// Thread contract: the UI event loop; both state holders must outlive the body.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "hub/device_connection_bloc.h"
#include "hub/devices_order_cubit.h"
#include "hub/ui/device_drag_frame.h"
#include "hub/ui/devices_page_rules.h"

namespace quantorium {

class DevicesPageBody : public QWidget {
 public:
  // The content of each section, made inside its tile; a section without one (cameras on Linux)
  // is left out.
  using SectionFactories = std::map<DeviceSection, std::function<QWidget*(QWidget* tile)>>;

  // `failures` outlives the body when the tab keeps it (a failure while another tab was shown is
  // told with the first state after the return); without it the body watches from its own start.
  DevicesPageBody(StateHolder<DeviceConnectionState>& devices, DevicesOrderCubit& order, SectionFactories sections,
                  QWidget* parent = nullptr, std::shared_ptr<ConnectionFailureWatch> failures = nullptr);
  ~DevicesPageBody() override;

  int columns() const { return _columns; }
  QWidget* errorHint() const { return _hint; }
  // The section tiles in the order shown.
  std::vector<DeviceSection> shownSections() const;
  DeviceDragFrame* sectionTile(DeviceSection section) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onState(const DeviceConnectionState& state);
  void layOut();

  DevicesOrderCubit& _order;
  SectionFactories _factories;
  std::map<DeviceSection, DeviceDragFrame*> _tiles;
  // A section whose content hides itself (cameras with none listed) takes no place in the grid.
  std::map<DeviceSection, QWidget*> _contents;
  bool _layOutPending = false;
  QWidget* _hint;
  QWidget* _sections;
  std::shared_ptr<ConnectionFailureWatch> _failures;
  // The USB notice shown last: shown again only when it changes, so that it goes after its seconds.
  std::string _usbNoticeShown;
  int _columns = 0;
  Subscription _states;
  Subscription _orderChanges;
};

}  // namespace quantorium
