#include "hub/ui/devices_page_body.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "texts/app_localizations.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

std::optional<DeviceSection> sectionNamed(const std::string& name) {
  for (std::size_t i = 0; i < EnumNames<DeviceSection>::names.size(); ++i) {
    if (EnumNames<DeviceSection>::names[i] == name) return static_cast<DeviceSection>(i);
  }
  return std::nullopt;
}

// A section tile: a raised card whose border is the highlight colour while another section hovers
// over it; dragged, its picture keeps the tile's width.
class SectionTile final : public DeviceDragFrame {
 public:
  SectionTile(DeviceSection section, QWidget* content, Dropped dropped)
      : DeviceDragFrame(std::string(nameOf(section)), content, std::move(dropped),
                        DragFrameLook{kDeviceSectionMimeType, QSize(), 1.0, true}) {
    setObjectName(QString("section_") + QString::fromUtf8(nameOf(section).data(), int(nameOf(section).size())));
    showHighlight(false);
  }

 protected:
  void showHighlight(bool on) override {
    DeviceDragFrame::showHighlight(on);
    setStyleSheet(on ? "SectionTile { border: 2px solid palette(highlight); border-radius: 8px; }"
                     : "SectionTile { border: 2px solid palette(mid); border-radius: 8px; }");
  }
};

}  // namespace

DevicesPageBody::DevicesPageBody(StateHolder<DeviceConnectionState>& devices, DevicesOrderCubit& order,
                                 SectionFactories sections, QWidget* parent,
                                 std::shared_ptr<ConnectionFailureWatch> failures)
    : QWidget(parent), _order(order), _factories(std::move(sections)), _failures(std::move(failures)) {
  setObjectName("devicesPageBody");
  auto* layout = new QVBoxLayout(this);
  _hint = new QWidget;
  _hint->setObjectName("deviceSearchErrorHint");
  auto* hintLayout = new QHBoxLayout(_hint);
  auto* icon = new QLabel;
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
  hintLayout->addWidget(icon);
  auto* hintText = new QLabel(uiTexts(parent).deviceSearchUnknownError());
  hintText->setStyleSheet("QLabel { color: #ffb4ab; }");
  hintText->setWordWrap(true);
  hintLayout->addWidget(hintText, 1);
  layout->addWidget(_hint);
  _sections = new QWidget;
  _sections->setObjectName("deviceSections");
  new QGridLayout(_sections);
  layout->addWidget(_sections);
  layout->addStretch();
  for (const auto& [section, make] : _factories) {
    if (!make) continue;
    // Inside the body from the start: the content finds the tab's language as it is built.
    auto* holder = new QWidget(_sections);
    auto* holderLayout = new QVBoxLayout(holder);
    if (QWidget* content = make(holder)) {
      holderLayout->addWidget(content);
      _contents[section] = content;
      content->installEventFilter(this);
    }
    auto* tile = new SectionTile(section, holder, [this](const std::string& from, const std::string& to) {
      const auto dragged = sectionNamed(from);
      const auto onto = sectionNamed(to);
      if (dragged && onto) _order.reorderSection(*dragged, *onto);
    });
    tile->setParent(_sections);
    _tiles[section] = tile;
  }
  layOut();
  if (!_failures) {
    // The current state is only looked at, not told: a failure is news only against an earlier state.
    _failures = std::make_shared<ConnectionFailureWatch>();
    (void)_failures->onState(devices.state());
  }
  _hint->setVisible(devices.state().searchStatus()->errorMessage().has_value());
  _sections->setVisible(!_hint->isVisibleTo(this));
  _states = devices.stream().listen([this](const DeviceConnectionState& state) { onState(state); });
  _orderChanges = order.stream().listen([this](const DevicesOrderState&) { layOut(); });
}

DevicesPageBody::~DevicesPageBody() {
  _states = {};
  _orderChanges = {};
}

std::vector<DeviceSection> DevicesPageBody::shownSections() const {
  std::vector<DeviceSection> shown;
  const bool cameras = platformShowsCameras(QuantoriumPlatformCapabilities::fromContext(this));
  for (const auto section : _order.getSortedManageDevicePageSectionKeys()) {
    if (section == DeviceSection::camera && !cameras) continue;
    const auto content = _contents.find(section);
    if (content != _contents.end() && content->second->isHidden()) continue;
    if (_tiles.contains(section)) shown.push_back(section);
  }
  return shown;
}

DeviceDragFrame* DevicesPageBody::sectionTile(DeviceSection section) const {
  const auto found = _tiles.find(section);
  return found == _tiles.end() ? nullptr : found->second;
}

void DevicesPageBody::onState(const DeviceConnectionState& state) {
  const bool failed = state.searchStatus()->errorMessage().has_value();
  _hint->setVisible(failed);
  _sections->setVisible(!failed);
  // A body taken out of the page (about to go) finds no snack bar: it leaves the watch, which may
  // outlive it, to the page that follows.
  auto* messenger = SnackBarMessenger::of(this);
  if (!messenger) return;
  const auto failure = _failures->onState(state);
  const auto usb = usbSearchNotice(state);
  // Every change of the devices' states comes here: an unchanged notice is not shown again.
  if (usb.kind == UsbSearchNotice::Kind::hide) {
    _usbNoticeShown.clear();
  } else if (usb.text != _usbNoticeShown) {
    _usbNoticeShown = usb.text;
    messenger->showSnackBar(QString::fromStdString(usb.text));
  }
  if (failure) {
    const auto& texts = uiTexts(this);
    const auto device = QString::fromStdString(failure->device);
    messenger->showSnackBar(failure->kind == ConnectionNotice::Kind::stoppedAnswering ? texts.deviceStoppedAnswering(device)
                                                                                      : texts.deviceConnectFailed(device));
  }
}

void DevicesPageBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (devicesPageColumns(event->size().width()) != _columns) layOut();
}

bool DevicesPageBody::eventFilter(QObject* watched, QEvent* event) {
  if ((event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) && !_layOutPending) {
    // Laid out after the content's own change has settled, never inside it.
    _layOutPending = true;
    QMetaObject::invokeMethod(this, [this] {
      _layOutPending = false;
      layOut();
    }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void DevicesPageBody::layOut() {
  auto* grid = static_cast<QGridLayout*>(_sections->layout());
  while (grid->count() > 0) delete grid->takeAt(0);
  _columns = devicesPageColumns(width());
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  int index = 0;
  // A tile the platform does not show stays hidden outside the grid.
  for (auto& [section, tile] : _tiles) tile->hide();
  for (const auto section : shownSections()) {
    grid->addWidget(_tiles.at(section), index / _columns, index % _columns, Qt::AlignTop);
    _tiles.at(section)->show();
    ++index;
  }
  for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, column < _columns ? 1 : 0);
}

}  // namespace quantorium
