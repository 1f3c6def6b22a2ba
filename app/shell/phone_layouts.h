#pragma once
// The two main pages of phones: MobileMainPage (Android: an app bar with the title, the selected
// page, a bottom navigation; only the selected page exists) and IosPhoneMainPage (four pages kept
// alive in a stack under a bottom navigation that labels only the selected item). Each has its own
// devices page with a scan button and one row per TESMAR device; the other pages are those of the
// desktop tabs. The navigation labels are fixed English texts.
//
// Thread contract: the UI thread. The root object tree outlives the pages.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "foundation/state_holder.h"
#include "foundation/stream.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

class DeviceConnectionBloc;
class DeviceConnectionState;
template <class S>
class StateHolder;
class GlobalDependencyInjection;
class TesmarDevice;

enum class MobileDestination { devices, measure, archive, ai, settings };
// "_MobileDestination." followed by the value's name.
std::string toString(MobileDestination destination);

// The devices of every state group, in map order and list order.
std::vector<std::shared_ptr<TesmarDevice>> devicesInStateOrder(const DeviceConnectionState& state);
// The same, sorted by hostname.
std::vector<std::shared_ptr<TesmarDevice>> devicesByHostname(const DeviceConnectionState& state);

// What a phone devices page follows: the device states, and the Wi-Fi search it starts.
struct PhoneDeviceLinks {
  std::shared_ptr<StateHolder<DeviceConnectionState>> states;
  std::function<void()> search;
  // Over the root tree's connection bloc.
  static PhoneDeviceLinks of(std::shared_ptr<DeviceConnectionBloc> bloc);
};

// The Android devices page: "Scan Wi‑Fi" (always enabled), a scanning note, the device rows.
class MobileDevicesPage final : public QWidget {
 public:
  explicit MobileDevicesPage(PhoneDeviceLinks devices, QWidget* parent = nullptr);
  QPushButton* scanButton() const { return _scan; }
  // Whether "Scanning…" shows.
  bool showsScanning() const;
  // One row per device, in list order; "No devices found" alone when there is none.
  QWidget* list() const { return _list; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild(const DeviceConnectionState& state);

  PhoneDeviceLinks _devices;
  QPushButton* _scan;
  QWidget* _scanning;
  QWidget* _list;
  QVBoxLayout* _rows;
  bool _searchedOnce = false;
  Subscription _states;
};

// The iPhone devices page: a title bar with the scan button (busy while a search runs), the device
// cards sorted by hostname, or an empty screen with its own scan button.
class IosPhoneDevicesPage final : public QWidget {
 public:
  explicit IosPhoneDevicesPage(PhoneDeviceLinks devices, QWidget* parent = nullptr);
  QToolButton* scanButton() const { return _scan; }
  QPushButton* emptyScanButton() const { return _emptyScan; }
  QWidget* list() const { return _list; }
  QWidget* emptyScreen() const { return _empty; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild(const DeviceConnectionState& state);

  PhoneDeviceLinks _devices;
  QToolButton* _scan;
  QWidget* _list;
  QVBoxLayout* _rows;
  QWidget* _empty;
  QPushButton* _emptyScan;
  bool _searchedOnce = false;
  Subscription _states;
};

class MobileMainPage final : public QWidget {
 public:
  explicit MobileMainPage(GlobalDependencyInjection& root, QWidget* parent = nullptr);
  MobileDestination selected() const { return _selected; }
  void select(MobileDestination destination);
  QLabel* title() const { return _title; }
  QWidget* page() const { return _page; }
  QToolButton* item(MobileDestination destination) const { return _items.at(static_cast<std::size_t>(destination)); }

 private:
  GlobalDependencyInjection& _root;
  MobileDestination _selected = MobileDestination::devices;
  QLabel* _title;
  QVBoxLayout* _body;
  QWidget* _page = nullptr;
  std::vector<QToolButton*> _items;
};

class IosPhoneMainPage final : public QWidget {
 public:
  explicit IosPhoneMainPage(GlobalDependencyInjection& root, QWidget* parent = nullptr);
  int selectedIndex() const;
  void select(int index);
  QStackedWidget* pages() const { return _pages; }
  QToolButton* item(int index) const { return _items.at(static_cast<std::size_t>(index)); }

 private:
  QStackedWidget* _pages;
  std::vector<QToolButton*> _items;
};

}  // namespace quantorium
