/*
 * Shows either the overlap warning or the devices page, each as the first page of a fresh
 * navigator. The overlap subscription drives showPage, and the devices page sits in a locker that
 * follows the USB transfers. The failure watch belongs to the tab, so it carries over from one
 * devices page to the next.
 */
#include "hub/ui/devices_tab_body.h"

#include <QVBoxLayout>

#include "texts/app_localizations.h"
#include "widgets/retire_widget.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

DedicatedNavigator::DedicatedNavigator(QWidget* child, QWidget* parent) : QStackedWidget(parent) {
  setObjectName("dedicatedNavigator");
  provideInTree<PageNavigator>(this, this);
  if (child) addWidget(child);
}

void DedicatedNavigator::push(QWidget* page) {
  addWidget(page);
  // A stacked widget goes on showing its current page when another is added, so the switch is
  // explicit.
  setCurrentWidget(page);
}

void DedicatedNavigator::pop() {
  // The first page is never popped.
  if (count() <= 1) return;
  QWidget* top = widget(count() - 1);
  if (!pageAllowsLeaving(top)) return;
  removeWidget(top);
  // Deletion waits for the event loop, so a page may call pop from its own handler.
  top->deleteLater();
}

DevicesPageLocker::DevicesPageLocker(QWidget* child, const Follow<UsbTransferActivity>& usbTransfers, QWidget* parent)
    : ZelvoScreenLocker(child, false, uiTexts(parent).downloadingFromUsb(), true, parent) {
  setObjectName("devicesPageLocker");
  if (!usbTransfers) return;
  _transfers = usbTransfers([this](const UsbTransferActivity& activity) {
    const AppLocalizations& texts = uiTexts(this);
    // The message is set before the lock, so the lock never appears with the previous text.
    setMessage(activity.isUploadingFirmware ? texts.repairImu() : texts.downloadingFromUsb());
    setLocked(activity.isBusy());
  });
}

DevicesPageLocker::~DevicesPageLocker() { _transfers = {}; }

DevicesTabBody::DevicesTabBody(DevicesTabParts parts, QWidget* parent) : QWidget(parent), _parts(std::move(parts)) {
  setObjectName("devicesTabBody");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Following may call showPage at once, so the layout it adds to must already exist.
  if (_parts.networkOverlap) _overlap = _parts.networkOverlap([this](const bool& overlapping) { showPage(overlapping); });
  if (!_shown) showPage(false);
}

DevicesTabBody::~DevicesTabBody() { _overlap = {}; }

void DevicesTabBody::showPage(bool overlapping) {
  // A repeated value keeps the opened pages. _shown lets the first call through, when false
  // already equals the initial _overlapping.
  if (_shown && overlapping == _overlapping) return;
  _shown = true;
  _overlapping = overlapping;
  // A new flag, a new route stack: pages opened before it go with the old navigator.
  if (_navigator) {
    retireWidget(_navigator);
  }
  // Each page is made under the parent it stays in: one moved in later is polished again.
  _navigator = new DedicatedNavigator(nullptr, this);
  layout()->addWidget(_navigator);
  if (overlapping && _parts.overlapWarningPage) {
    _navigator->addWidget(_parts.overlapWarningPage(_navigator));
  } else if (!overlapping && _parts.page) {
    auto* locker = new DevicesPageLocker(nullptr, _parts.usbTransfers, _navigator);
    locker->setChild(_parts.page(locker, _failures));
    _navigator->addWidget(locker);
  }
}

}  // namespace quantorium
