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

DevicesPageBody::DevicesPageBody(StateHolder<DeviceConnectionState>& devices, DevicesOrderCubit& order,
                                 SectionFactories sections, QWidget* parent)
    : QWidget(parent), _order(order), _factories(std::move(sections)) {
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
    auto* tile = new QFrame(_sections);
    tile->setObjectName(QString("section_") + QString::fromUtf8(nameOf(section).data(), int(nameOf(section).size())));
    tile->setFrameShape(QFrame::StyledPanel);
    auto* tileLayout = new QVBoxLayout(tile);
    if (QWidget* content = make(tile)) tileLayout->addWidget(content);
    _tiles[section] = tile;
  }
  layOut();
  // The current state is only looked at, not told: a failure is news only against an earlier state.
  (void)_failures.onState(devices.state());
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
  for (const auto section : _order.getSortedManageDevicePageSectionKeys()) {
    if (_tiles.contains(section)) shown.push_back(section);
  }
  return shown;
}

void DevicesPageBody::onState(const DeviceConnectionState& state) {
  const bool failed = state.searchStatus()->errorMessage().has_value();
  _hint->setVisible(failed);
  _sections->setVisible(!failed);
  auto* messenger = SnackBarMessenger::of(this);
  if (!messenger) return;
  const auto usb = usbSearchNotice(state);
  if (usb.kind != UsbSearchNotice::Kind::hide) messenger->showSnackBar(QString::fromStdString(usb.text));
  if (auto failure = _failures.onState(state)) messenger->showSnackBar(QString::fromStdString(*failure));
}

void DevicesPageBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (devicesPageColumns(event->size().width()) != _columns) layOut();
}

void DevicesPageBody::layOut() {
  auto* grid = static_cast<QGridLayout*>(_sections->layout());
  while (grid->count() > 0) delete grid->takeAt(0);
  _columns = devicesPageColumns(width());
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  int index = 0;
  for (const auto section : shownSections()) {
    grid->addWidget(_tiles.at(section), index / _columns, index % _columns, Qt::AlignTop);
    ++index;
  }
  for (int column = 0; column < 3; ++column) grid->setColumnStretch(column, column < _columns ? 1 : 0);
}

}  // namespace quantorium
