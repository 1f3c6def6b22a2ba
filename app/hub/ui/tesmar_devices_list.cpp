/*
 * Shows the TESMAR devices as draggable cells in the stored order. ForAllDevices is given two
 * callbacks: the builder makes the content of one item, and the children callback sorts the items
 * and lays them out in a fresh grid. A drop calls reorderHulva(), and the listener on the order
 * stream answers a changed order with relayout().
 */
#include "hub/ui/tesmar_devices_list.h"

#include <QLabel>
#include <QVBoxLayout>

#include "hub/ui/extent_grid_layout.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

TesmarDevicesList::TesmarDevicesList(StateHolder<DeviceConnectionState>& devices, DevicesOrderCubit& order,
                                     DeviceListActions actions, ForAllDevices::ConfigurationOf configurationOf,
                                     QWidget* parent)
    : QFrame(parent), _order(order) {
  setObjectName("tesmarDevicesList");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(uiTexts(parent).hulvaDevices());
  title->setObjectName("tesmarDevicesTitle");
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  // The content is built with the cubit of the DeviceItem it sits in, so the context must be that
  // item; for another kind of widget the builder returns null.
  auto builder = [actions](QWidget* context, const TesmarDeviceState& state, const std::shared_ptr<TesmarDevice>&) {
    auto* item = dynamic_cast<DeviceItem*>(context);
    if (!item) return static_cast<QWidget*>(nullptr);
    return tesmarDeviceListItem(context, item->cubit(), state, actions);
  };
  auto children = [this](const std::vector<DeviceItem*>& items) {
    auto sorted = _order.getSortedManageDevicePageHulvaDevices(
        items, [](DeviceItem* item) { return ViewKey(item->key()); });
    auto* grid = new QWidget;
    grid->setObjectName("tesmarDevicesGrid");
    // Cells at most 340 px wide and 500 px high, 5 px apart across and 10 px down.
    auto* flow = new ExtentGridLayout(grid, {340, 500, 1, 5, 10});
    for (DeviceItem* item : sorted) {
      const auto key = DevicesOrderCubit::extractDeviceKeyFromWidget(ViewKey(item->key()));
      flow->addWidget(new DeviceDragFrame(
          key, item, [this](const std::string& from, const std::string& to) { _order.reorderHulva(from, to); },
          DragFrameLook{kDeviceKeyMimeType, QSize(340, 500), 0.85, false}));
    }
    return grid;
  };
  _devices = new ForAllDevices(devices, ForAllDevices::defaultDeviceSelector, builder, children,
                               std::move(configurationOf), this);
  layout->addWidget(_devices);
  layout->addStretch();
  _orderChanges = order.stream().listen([this](const DevicesOrderState&) { _devices->relayout(); });
}

// The subscription is dropped first because its callback uses _devices, a child widget that the
// QWidget base destroys only after this body has run.
TesmarDevicesList::~TesmarDevicesList() { _orderChanges = {}; }

}  // namespace quantorium
