#pragma once
// The tile on which a user keeps the list of device addresses: a switch, an add button that asks
// for an address and port, and one chip per address whose delete action removes it once the user
// confirms. It follows the StaticDevicesCubit: every state rebuilds the switch and the chips.
// Below 520 pixels of width the title and switch share the first line, the add button the next,
// and the chips wrap from the start; wider, everything shares one line and the chips wrap from
// the end, 16 pixels in.
//
// An added address is probed at once, and the line under the chips says what answered there.
//
// ConnectByStaticIp is the settings page's card around the tile; StaticIpDevices the network check
// page's form of it, whose switch goes to its owner's handler.
//
// Thread contract: the UI thread.

#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "foundation/stream.h"
#include "hub/static_devices_cubit.h"
#include "hub/ui/flow_layout.h"
#include "link/discovery/ip_scan.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quantorium {

class SpecificIpListTile : public QWidget {
 public:
  static constexpr int kNarrowWidth = 520;
  static constexpr int kChipLabelWidth = 220;

  using AddressProbe = std::function<QCoro::Task<EndpointProbeOutcome>(Endpoint)>;

  SpecificIpListTile(StaticDevicesCubit& cubit, QString title, std::function<void(bool)> onChanged,
                     QWidget* parent = nullptr);

  // The probe of an added address (an IpScan's in the program); none: nothing is probed.
  void setAddressProbe(AddressProbe probe) { _probe = std::move(probe); }
  // What the last probe of an added address met; hidden before any.
  QLabel* probeMessage() const { return _probeMessage; }

  QCheckBox* activeSwitch() const { return _switch; }
  QPushButton* addButton() const { return _add; }
  // The chips in list order.
  std::vector<QFrame*> chips() const;
  bool isNarrow() const { return _narrow; }
  FlowLayout::RowAlignment chipAlignment() const { return _chipLayout->rowAlignment(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void arrange(bool narrow);
  void showState(const StaticDevicesCubitState& state);
  QFrame* makeChip(const Endpoint& endpoint);
  QCoro::Task<> addAddress();
  // Asks before the address leaves the list.
  QCoro::Task<> removeAddress(Endpoint endpoint);
  QCoro::Task<> probeAddress(Endpoint endpoint);
  void revealProbeMessage();

  StaticDevicesCubit& _cubit;
  std::function<void(bool)> _onChanged;
  AddressProbe _probe;
  QLabel* _probeMessage;
  int _probes = 0;
  std::optional<Endpoint> _probed;
  QLabel* _icon;
  QLabel* _title;
  QCheckBox* _switch;
  QPushButton* _add;
  QWidget* _chipArea;
  FlowLayout* _chipLayout;
  std::vector<QFrame*> _chips;
  bool _narrow = false;
  bool _arranged = false;
  Subscription _states;
};

// The settings page's card: switching the tile turns the list on and off.
class ConnectByStaticIp final : public QFrame {
 public:
  explicit ConnectByStaticIp(StaticDevicesCubit& cubit, QWidget* parent = nullptr);
  SpecificIpListTile* tile() const { return _tile; }

 private:
  SpecificIpListTile* _tile;
};

// The network check page's tile; its owner decides what the switch does.
class StaticIpDevices final : public QWidget {
 public:
  StaticIpDevices(StaticDevicesCubit& cubit, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
  SpecificIpListTile* tile() const { return _tile; }

 private:
  SpecificIpListTile* _tile;
};

}  // namespace quantorium
