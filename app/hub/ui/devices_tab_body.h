#pragma once
// The devices tab: its own navigator, on which the devices page opens details and configuration
// pages, showing the network-overlap warning instead of the devices page while the network check
// finds overlapping subnets. A change of that finding starts a new navigator, so pages opened
// before it are gone. The devices page locks itself (no back navigation, left sidebar hidden)
// while a USB download or a USB firmware upload runs.
//
// What comes from later rooms (the overlap check and its page, the USB downloads, the page with
// its app bar) is passed in as DevicesTabParts.
//
//   auto* tab = new DevicesTabBody(parts);   // parts.page builds the app bar and the DevicesPageBody
//
// Thread contract: the UI event loop; what the parts follow outlives the tab.

#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <memory>

#include "foundation/stream.h"
#include "hub/ui/devices_page_rules.h"
#include "widgets/page_navigator.h"
#include "widgets/screen_locker.h"

namespace quantorium {

// Calls the listener with the current value at once and after every change, until the
// subscription ends.
template <class T>
using Follow = std::function<Subscription(std::function<void(const T&)>)>;

struct UsbTransferActivity {
  bool isDownloading = false;
  bool isUploadingFirmware = false;
  bool isBusy() const { return isDownloading || isUploadingFirmware; }
  bool operator==(const UsbTransferActivity&) const = default;
};

// A nested navigator whose first page is its child; it offers itself to the pages below it.
class DedicatedNavigator final : public QStackedWidget, public PageNavigator {
 public:
  explicit DedicatedNavigator(QWidget* child, QWidget* parent = nullptr);
  void push(QWidget* page) override;
  void pop() override;
};

// Locked while a USB transfer runs: "Repair IMU" during a firmware upload, "Downloading data from
// USB device" otherwise.
class DevicesPageLocker final : public ZelvoScreenLocker {
 public:
  DevicesPageLocker(QWidget* child, const Follow<UsbTransferActivity>& usbTransfers, QWidget* parent = nullptr);
  ~DevicesPageLocker() override;

 private:
  Subscription _transfers;
};

struct DevicesTabParts {
  Follow<bool> networkOverlap;  // none: never overlapping
  std::function<QWidget*(QWidget* parent)> overlapWarningPage;
  Follow<UsbTransferActivity> usbTransfers;  // none: never locked
  // The page (app bar and body); `failures` lives with the tab, so give it to the DevicesPageBody.
  std::function<QWidget*(QWidget* parent, std::shared_ptr<ConnectionFailureWatch> failures)> page;
};

class DevicesTabBody final : public QWidget {
 public:
  explicit DevicesTabBody(DevicesTabParts parts, QWidget* parent = nullptr);
  ~DevicesTabBody() override;

  DedicatedNavigator* navigator() const { return _navigator; }
  bool showsOverlapWarning() const { return _overlapping; }
  // The stale and connecting ids of the last state the page saw; they outlive the page.
  const std::shared_ptr<ConnectionFailureWatch>& failures() const { return _failures; }

 private:
  void showPage(bool overlapping);

  DevicesTabParts _parts;
  std::shared_ptr<ConnectionFailureWatch> _failures = std::make_shared<ConnectionFailureWatch>();
  DedicatedNavigator* _navigator = nullptr;
  bool _overlapping = false;
  bool _shown = false;
  Subscription _overlap;
};

}  // namespace quantorium
