#include "hub/ui/tesmar_devices_list.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

#include "hub/ui/flow_layout.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr QSize kCell{340, 500};

std::string draggedKey(const QMimeData* mime) {
  if (!mime || !mime->hasFormat(kDeviceKeyMimeType)) return {};
  return mime->data(kDeviceKeyMimeType).toStdString();
}

}  // namespace

DeviceDragFrame::DeviceDragFrame(std::string key, QWidget* item, Dropped dropped, QWidget* parent)
    : QFrame(parent), _key(std::move(key)), _dropped(std::move(dropped)) {
  setObjectName(QString::fromStdString("deviceDragFrame_" + _key));
  setAcceptDrops(true);
  setCursor(Qt::SizeAllCursor);
  setFixedSize(kCell);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(item);
  setHighlighted(false);
}

void DeviceDragFrame::setHighlighted(bool on) {
  _highlighted = on;
  setStyleSheet(on ? "DeviceDragFrame { border: 1px solid palette(highlight); }"
                   : "DeviceDragFrame { border: 1px solid transparent; }");
}

void DeviceDragFrame::mousePressEvent(QMouseEvent* event) {
  _pressed = event->button() == Qt::LeftButton;
  _pressedAt = event->position().toPoint();
  QFrame::mousePressEvent(event);
}

void DeviceDragFrame::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed || (event->position().toPoint() - _pressedAt).manhattanLength() < QApplication::startDragDistance()) {
    QFrame::mouseMoveEvent(event);
    return;
  }
  _pressed = false;
  auto* mime = new QMimeData;
  mime->setData(kDeviceKeyMimeType, QByteArray::fromStdString(_key));
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->setPixmap(grab());
  drag->setHotSpot(_pressedAt);
  QPointer<DeviceDragFrame> self = this;
  auto* faded = new QGraphicsOpacityEffect(this);
  faded->setOpacity(0.4);
  setGraphicsEffect(faded);
  drag->exec(Qt::MoveAction);
  // A drop may have rebuilt the list meanwhile.
  if (self) setGraphicsEffect(nullptr);
}

void DeviceDragFrame::dragEnterEvent(QDragEnterEvent* event) {
  const auto key = draggedKey(event->mimeData());
  if (key.empty() || key == _key) {
    event->ignore();
    return;
  }
  setHighlighted(true);
  event->acceptProposedAction();
}

void DeviceDragFrame::dragLeaveEvent(QDragLeaveEvent* event) {
  setHighlighted(false);
  QFrame::dragLeaveEvent(event);
}

void DeviceDragFrame::dropEvent(QDropEvent* event) {
  setHighlighted(false);
  const auto key = draggedKey(event->mimeData());
  if (key.empty() || key == _key) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  if (_dropped) _dropped(key, _key);
}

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
    auto* flow = new FlowLayout(grid, 5);
    flow->setContentsMargins(0, 0, 0, 0);
    for (DeviceItem* item : sorted) {
      const auto key = DevicesOrderCubit::extractDeviceKeyFromWidget(ViewKey(item->key()));
      flow->addWidget(new DeviceDragFrame(key, item, [this](const std::string& from, const std::string& to) {
        _order.reorderHulva(from, to);
      }));
    }
    return grid;
  };
  _devices = new ForAllDevices(devices, ForAllDevices::defaultDeviceSelector, builder, children,
                               std::move(configurationOf), this);
  layout->addWidget(_devices);
  layout->addStretch();
  _orderChanges = order.stream().listen([this](const DevicesOrderState&) { _devices->relayout(); });
}

TesmarDevicesList::~TesmarDevicesList() { _orderChanges = {}; }

}  // namespace quantorium
