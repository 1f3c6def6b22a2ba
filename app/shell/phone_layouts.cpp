/*
 * Builds the phone main pages and their device lists from the connection bloc's state. Each
 * devices page gets PhoneDeviceLinks, draws itself from the current state and then redraws its
 * rows for each state the stream delivers. A tap on a row starts runConnection as a detached task
 * and changes no widget itself; the new look comes with a later state. The Android main page
 * recreates its page on select, while the iPhone one switches inside a stack, so what a page
 * remembers lasts longer there. Navigation tables, enum values and stack positions are tied by
 * index and must change together.
 */
#include "shell/phone_layouts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "hub/device_connection_bloc.h"
#include "shell/global_dependency_injection.h"
#include "shell_interface/shell_icons.h"
#include "shell_interface/shell_pages.h"
#include "shell_interface/zelvo_branding.h"

namespace quantorium {

namespace {

using DevicePtr = std::shared_ptr<TesmarDevice>;

// Runs the device's connect or disconnect; a failure is logged, the list shows the new state.
QCoro::Task<> runConnection(DevicePtr device, bool connect) {
  // The shared pointer is taken by value, so the coroutine keeps the device alive across the await
  // even when a rebuild has removed the row that started it.
  if (connect) {
    auto result = co_await device->connect();
    if (result.isFailure()) zelvoLog()->warning("Connecting " + device->id() + " failed");
  } else {
    auto result = co_await device->disconnect();
    if (result.isFailure()) zelvoLog()->warning("Disconnecting " + device->id() + " failed");
  }
}

QString hostnameOf(const TesmarDevice& device) { return QString::fromStdString(device.hostname().value_or("")); }

// A 20 x 20 busy indicator.
QWidget* busyIndicator(QWidget* parent, int size) {
  auto* busy = new QProgressBar(parent);
  busy->setObjectName("busyIndicator");
  // Equal minimum and maximum put the bar in Qt's indeterminate mode, which shows activity without
  // a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(size, size);
  return busy;
}

// Empties a layout before a rebuild. takeAt hands each item to the caller, so it is deleted here;
// a stretch item has no widget, hence the null check. Widgets go through deleteLater in case a
// state change arrives while a row's own click handler is still running, so they remain children
// of the list until the event loop gets to them.
void clearRows(QVBoxLayout* rows) {
  while (auto* item = rows->takeAt(0)) {
    if (auto* widget = item->widget()) widget->deleteLater();
    delete item;
  }
}

// One search after the page's first frame, if it is still shown then.
void searchOnceShown(QWidget* page, bool& searched, const std::function<void()>& search) {
  if (searched) return;
  // Set before the timer is queued, so further show events in the meantime queue no second search.
  searched = true;
  // With the page as context, the callback is dropped if the page is destroyed first, as can
  // happen when MobileMainPage changes destination.
  QTimer::singleShot(0, page, [page, search] {
    if (page->isVisible() && search) search();
  });
}

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  return line;
}

// A row of the Android list: hostname over id, and Disconnect (connected) or Connect.
class MobileDeviceTile final : public QWidget {
 public:
  // The tile is a snapshot: button text, object name and click action are fixed from the state at
  // construction, and rebuild replaces the whole tile for a new state.
  MobileDeviceTile(DevicePtr device, QWidget* parent) : QWidget(parent), _device(std::move(device)) {
    setObjectName("deviceTile_" + QString::fromStdString(_device->id()));
    auto* row = new QHBoxLayout(this);
    auto* column = new QVBoxLayout;
    column->addWidget(new QLabel(hostnameOf(*_device), this));
    auto* id = new QLabel(QString::fromStdString(_device->id()), this);
    column->addWidget(id);
    row->addLayout(column, 1);
    // Any other state, connecting included, shows Connect here.
    const bool connected = _device->state() == TesmarState::connected;
    auto* button = new QPushButton(connected ? "Disconnect" : "Connect", this);
    button->setObjectName(connected ? "disconnect" : "connect");
    button->setFlat(connected);
    button->setProperty("raised", !connected);
    connect(button, &QPushButton::clicked, this, [device = _device, connected] { runDetached(runConnection(device, !connected)); });
    row->addWidget(button);
  }

 protected:
  // A tap on the tile outside the button connects an available device. The state is read at that
  // moment, not taken from construction, so a tap on a connected or connecting device does
  // nothing.
  void mouseReleaseEvent(QMouseEvent*) override {
    if (_device->state() == TesmarState::available) runDetached(runConnection(_device, true));
  }

 private:
  DevicePtr _device;
};

// A card of the iPhone list: sensor icon, hostname over id, and a spinner while connecting or the
// link button.
QWidget* iosDeviceTile(const DevicePtr& device, QWidget* parent) {
  const auto& scheme = colorSchemeOf(parent);
  auto* card = new QFrame(parent);
  card->setObjectName("deviceCard_" + QString::fromStdString(device->id()));
  card->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(card);
  const bool connected = device->state() == TesmarState::connected;
  auto* icon = new QLabel(card);
  icon->setObjectName(connected ? "sensorConnected" : "sensorIdle");
  icon->setPixmap(shellIcon(connected ? "sensors" : "sensors_outlined", connected ? scheme.primary : QColor(0xc4, 0xc6, 0xcf), 24)
                      .pixmap(24, 24));
  row->addWidget(icon);
  auto* column = new QVBoxLayout;
  column->addWidget(new QLabel(hostnameOf(*device), card));
  auto* id = new QLabel(QString::fromStdString(device->id()), card);
  QFont small = id->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  id->setFont(small);
  column->addWidget(id);
  row->addLayout(column, 1);
  // While connecting, the card has no button, so neither a second connect nor a disconnect can be
  // started from it.
  if (device->state() == TesmarState::connecting) {
    row->addWidget(busyIndicator(card, 24));
  } else {
    auto* button = new QToolButton(card);
    button->setObjectName(connected ? "disconnect" : "connect");
    button->setToolTip(connected ? "Disconnect" : "Connect");
    button->setIcon(shellIcon(connected ? "link_off" : "link", Qt::white, 20));
    button->setIconSize({20, 20});
    QObject::connect(button, &QToolButton::clicked, card, [device, connected] { runDetached(runConnection(device, !connected)); });
    row->addWidget(button);
  }
  return card;
}

QToolButton* navigationItem(const QString& icon, const QString& label, QWidget* parent) {
  auto* item = new QToolButton(parent);
  item->setIcon(shellIcon(icon, Qt::white, 22));
  item->setText(label);
  item->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // A click toggles a checkable button by itself, so tapping the selected item would uncheck it;
  // the select methods set the checked state of each item again afterwards.
  item->setCheckable(true);
  item->setAutoRaise(true);
  item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return item;
}

}  // namespace

// The array follows the declaration order of MobileDestination, whose value is the index: archive
// is 2 and gives "_MobileDestination.archive". MobileMainPage uses the result as the object name
// of its navigation items.
std::string toString(MobileDestination destination) {
  static constexpr const char* names[] = {"devices", "measure", "archive", "ai", "settings"};
  return std::string("_MobileDestination.") + names[static_cast<std::size_t>(destination)];
}

std::vector<DevicePtr> devicesInStateOrder(const DeviceConnectionState& state) {
  std::vector<DevicePtr> devices;
  // Groups are appended whole, without filtering or removing duplicates: groups of 2 and 1 devices
  // give 3 entries. A device that moves to another group can therefore change its place in the
  // Android list.
  for (const auto& [group, members] : state.tesmarDevices()) devices.insert(devices.end(), members.begin(), members.end());
  return devices;
}

// A missing hostname counts as empty and sorts first. The comparison goes by character codes, so
// "Zeta" comes before "alpha". The stable sort keeps devices with equal hostnames in group order.
std::vector<DevicePtr> devicesByHostname(const DeviceConnectionState& state) {
  auto devices = devicesInStateOrder(state);
  std::stable_sort(devices.begin(), devices.end(),
                   [](const DevicePtr& a, const DevicePtr& b) { return a->hostname().value_or("") < b->hostname().value_or(""); });
  return devices;
}

PhoneDeviceLinks PhoneDeviceLinks::of(std::shared_ptr<DeviceConnectionBloc> bloc) {
  // The bloc ignores a search while one runs.
  std::weak_ptr<DeviceConnectionBloc> weak = bloc;
  // The search function holds the bloc weakly: a copy of it, such as the one searchOnceShown puts
  // in its timer, does not prolong the bloc's life and does nothing once the bloc is gone.
  return {bloc, [weak] {
            if (auto devices = weak.lock()) devices->add(SearchTesmarDevices{});
          }};
}

// --- Android --------------------------------------------------------------------------------------

MobileDevicesPage::MobileDevicesPage(PhoneDeviceLinks devices, QWidget* parent)
    : QWidget(parent), _devices(std::move(devices)) {
  setObjectName("mobileDevicesPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(8, 8, 8, 8);
  _scan = new QPushButton(shellIcon("wifi"), QString::fromUtf8("Scan Wi\u2011Fi"), this);
  _scan->setObjectName("scanWifi");
  _scan->setProperty("raised", true);
  connect(_scan, &QPushButton::clicked, this, [this] { _devices.search(); });
  top->addWidget(_scan);
  _scanning = new QWidget(this);
  _scanning->setObjectName("scanningIndicator");
  auto* scanning = new QHBoxLayout(_scanning);
  scanning->setContentsMargins(8, 0, 0, 0);
  scanning->setSpacing(8);
  scanning->addWidget(busyIndicator(_scanning, 20));
  scanning->addWidget(new QLabel(QString::fromUtf8("Scanning\u2026"), _scanning));
  top->addWidget(_scanning);
  top->addStretch(1);
  column->addLayout(top);
  column->addWidget(divider(this));
  _list = new QWidget(this);
  _list->setObjectName("deviceList");
  _rows = new QVBoxLayout(_list);
  _rows->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_list, 1);
  // Drawing from the current state fills the page without waiting for the stream; it needs
  // _scanning, _list and _rows, so it comes after them.
  rebuild(_devices.states->state());
  _states = _devices.states->stream().listen([this](const DeviceConnectionState& state) { rebuild(state); });
}

// isHidden reports the flag set by rebuild, whereas isVisible would also be false whenever the
// page itself is not on screen.
bool MobileDevicesPage::showsScanning() const { return !_scanning->isHidden(); }

void MobileDevicesPage::rebuild(const DeviceConnectionState& state) {
  _scanning->setVisible(state.searchStatus()->isSearchingTesmar());
  clearRows(_rows);
  const auto devices = devicesInStateOrder(state);
  if (devices.empty()) {
    auto* none = new QLabel("No devices found", _list);
    none->setObjectName("noDevices");
    none->setAlignment(Qt::AlignCenter);
    // The label takes the whole height through its stretch factor, so its text is centred without
    // a trailing stretch.
    _rows->addWidget(none, 1);
    return;
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) _rows->addWidget(divider(_list));
    _rows->addWidget(new MobileDeviceTile(devices[i], _list));
  }
  _rows->addStretch(1);
}

void MobileDevicesPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The flag belongs to the page object, and MobileMainPage creates a new page on each select of
  // devices, so each such visit can start its own search.
  searchOnceShown(this, _searchedOnce, _devices.search);
}

// --- iPhone ---------------------------------------------------------------------------------------

IosPhoneDevicesPage::IosPhoneDevicesPage(PhoneDeviceLinks devices, QWidget* parent)
    : QWidget(parent), _devices(std::move(devices)) {
  setObjectName("iosPhoneDevicesPage");
  auto* column = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  auto* title = new QLabel("Devices", this);
  title->setObjectName("devicesTitle");
  bar->addWidget(title, 1);
  _scan = new QToolButton(this);
  _scan->setObjectName("scanWifi");
  _scan->setToolTip("Scan Wi-Fi");
  connect(_scan, &QToolButton::clicked, this, [this] { _devices.search(); });
  bar->addWidget(_scan);
  column->addLayout(bar);

  _list = new QWidget(this);
  _list->setObjectName("deviceList");
  _rows = new QVBoxLayout(_list);
  column->addWidget(_list, 1);

  // List and empty screen share the column with equal stretch; rebuild shows exactly one of them,
  // which then gets the space below the bar.
  _empty = new QWidget(this);
  _empty->setObjectName("emptyScreen");
  auto* empty = new QVBoxLayout(_empty);
  empty->addStretch(1);
  auto* icon = new QLabel(_empty);
  icon->setPixmap(shellIcon("sensors_off", QColor(0x8d, 0x91, 0x99), 44).pixmap(44, 44));
  icon->setAlignment(Qt::AlignCenter);
  empty->addWidget(icon);
  auto* none = new QLabel("No TESMAR devices found", _empty);
  none->setAlignment(Qt::AlignCenter);
  empty->addWidget(none);
  _emptyScan = new QPushButton(shellIcon("wifi_find"), "Scan Wi-Fi", _empty);
  _emptyScan->setObjectName("emptyScanWifi");
  connect(_emptyScan, &QPushButton::clicked, this, [this] { _devices.search(); });
  empty->addWidget(_emptyScan, 0, Qt::AlignCenter);
  empty->addStretch(1);
  column->addWidget(_empty, 1);

  rebuild(_devices.states->state());
  _states = _devices.states->stream().listen([this](const DeviceConnectionState& state) { rebuild(state); });
}

void IosPhoneDevicesPage::rebuild(const DeviceConnectionState& state) {
  const bool searching = state.searchStatus()->isSearchingTesmar();
  _scan->setEnabled(!searching);
  _scan->setIcon(searching ? QIcon() : shellIcon("wifi_find", Qt::white, 22));
  // Removing an earlier spinner first keeps two searching states in a row from stacking two, and
  // an idle state from leaving one behind.
  if (auto* busy = _scan->findChild<QWidget*>("busyIndicator")) delete busy;
  // A child created under an already visible widget stays hidden until shown; no layout does it
  // here, as one does for the rows.
  if (searching) busyIndicator(_scan, 20)->show();
  _emptyScan->setEnabled(!searching);
  clearRows(_rows);
  const auto devices = devicesByHostname(state);
  _list->setVisible(!devices.empty());
  _empty->setVisible(devices.empty());
  for (const auto& device : devices) _rows->addWidget(iosDeviceTile(device, _list));
  _rows->addStretch(1);
}

void IosPhoneDevicesPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // This page lives in the stack of IosPhoneMainPage, so switching tabs shows it again without a
  // second automatic search; later searches come from the scan buttons.
  searchOnceShown(this, _searchedOnce, _devices.search);
}

// --- The phone main pages -------------------------------------------------------------------------

namespace {

struct MobileEntry {
  const char* icon;
  MobileDestination id;
  const char* title;
};

// Entries stand in the order of MobileDestination, because select uses the enum value as index
// both here and in _items.
constexpr MobileEntry kMobileEntries[] = {
    {"devices", MobileDestination::devices, "Devices"},   {"assessment", MobileDestination::measure, "Measure"},
    {"folder", MobileDestination::archive, "Archive"},    {"auto_awesome", MobileDestination::ai, "AI"},
    {"settings", MobileDestination::settings, "Settings"},
};

// There is no default label, so compilers can warn when a new destination is missing. select
// builds the devices page itself and calls this for the other destinations.
LeftNavigationMenuState tabOf(MobileDestination destination) {
  switch (destination) {
    case MobileDestination::measure: return LeftNavigationMenuState::measure;
    case MobileDestination::archive: return LeftNavigationMenuState::archive;
    case MobileDestination::ai: return LeftNavigationMenuState::ai;
    case MobileDestination::settings: return LeftNavigationMenuState::settings;
    case MobileDestination::devices: break;
  }
  return LeftNavigationMenuState::manageDevices;
}

}  // namespace

MobileMainPage::MobileMainPage(GlobalDependencyInjection& root, QWidget* parent) : QWidget(parent), _root(root) {
  setObjectName("mobileMainPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _title = new QLabel(this);
  _title->setObjectName("mobileTitle");
  _title->setAlignment(Qt::AlignCenter);
  QFont bold = _title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  _title->setFont(bold);
  column->addWidget(_title);
  _body = new QVBoxLayout;
  column->addLayout(_body, 1);
  auto* navigation = new QHBoxLayout;
  for (const auto& entry : kMobileEntries) {
    auto* item = navigationItem(entry.icon, entry.title, this);
    item->setObjectName(QString::fromStdString(toString(entry.id)));
    connect(item, &QToolButton::clicked, this, [this, id = entry.id] { select(id); });
    navigation->addWidget(item);
    _items.push_back(item);
  }
  column->addLayout(navigation);
  // Runs last because select needs _title, _body and the filled _items; _page is still null, and
  // deleting null does nothing.
  select(MobileDestination::devices);
}

void MobileMainPage::select(MobileDestination destination) {
  // Only the selected page exists: leaving a destination drops its page.
  _selected = destination;
  // For archive, value 2, this is the third entry, and the loop below checks the third item alone.
  const auto& entry = kMobileEntries[static_cast<std::size_t>(destination)];
  _title->setText(entry.title);
  for (std::size_t i = 0; i < _items.size(); ++i) _items[i]->setChecked(i == static_cast<std::size_t>(destination));
  // The navigation items sit outside the page, so it can go at once.
  delete _page;
  _page = destination == MobileDestination::devices
              ? new MobileDevicesPage(PhoneDeviceLinks::of(_root.read<DeviceConnectionBloc>()), this)
              : pagesAbove(this, _root).tabContent(tabOf(destination), this);
  _body->addWidget(_page);
}

IosPhoneMainPage::IosPhoneMainPage(GlobalDependencyInjection& root, QWidget* parent) : QWidget(parent) {
  setObjectName("iosPhoneMainPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _pages = new QStackedWidget(this);
  // Stack positions are 0 devices, 1 measure, 2 archive and 3 settings, the same order as items
  // below; there is no AI page here. All four are built up front and keep their state while
  // hidden.
  _pages->addWidget(new IosPhoneDevicesPage(PhoneDeviceLinks::of(root.read<DeviceConnectionBloc>()), _pages));
  for (auto tab : {LeftNavigationMenuState::measure, LeftNavigationMenuState::archive, LeftNavigationMenuState::settings}) {
    _pages->addWidget(pagesAbove(_pages, root).tabContent(tab, _pages));
  }
  column->addWidget(_pages, 1);
  auto* navigation = new QHBoxLayout;
  const std::pair<const char*, const char*> items[] = {
      {"devices", "Devices"}, {"assessment", "Measure"}, {"folder", "Archive"}, {"settings", "Settings"}};
  for (int i = 0; i < 4; ++i) {
    auto* item = navigationItem(items[i].first, items[i].second, this);
    item->setObjectName(QString("iosItem%1").arg(i));
    item->setProperty("label", QString(items[i].second));
    connect(item, &QToolButton::clicked, this, [this, i] { select(i); });
    navigation->addWidget(item);
    _items.push_back(item);
  }
  column->addLayout(navigation);
  select(0);
}

int IosPhoneMainPage::selectedIndex() const { return _pages->currentIndex(); }

// Expects 0 to 3. The stack hides the old page and shows the new one without destroying either.
void IosPhoneMainPage::select(int index) {
  _pages->setCurrentIndex(index);
  // Only the selected item shows its label.
  for (int i = 0; i < static_cast<int>(_items.size()); ++i) {
    _items[static_cast<std::size_t>(i)]->setChecked(i == index);
    _items[static_cast<std::size_t>(i)]->setToolButtonStyle(i == index ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  }
}

}  // namespace quantorium
