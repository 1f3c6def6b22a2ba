#pragma once
// The items of the devices page for a device that is not connected: an available (or connecting)
// device with its Connect button, and a lost device that can be connected again or forgotten.
// `tesmarDeviceListItem` picks the item for a device's state and reports a failed device action
// (zero, rename, clock, restart, power off) that the device's state carries.
//
// Thread contract: the UI event loop.

#include <QFrame>
#include <QString>

#include <functional>
#include <memory>

#include "hub/tesmar_device_cubit.h"

class QPushButton;

namespace quantorium {

class FittedLabel;

// One centred line of a device item or of the connected card (host, id, address, name): it
// shrinks from 14 pt down to 12 pt to fit its width, and only then is cut with an ellipsis.
FittedLabel* shrinkingDeviceLine(const QString& text, const char* name);

class AvailableDeviceItem : public QFrame {
 public:
  // Without a connect action the button is disabled (the device is connecting).
  AvailableDeviceItem(const QString& hostName, const QString& id, const QString& ip, std::function<void()> connect,
                      QWidget* parent = nullptr);
  QPushButton* connectButton() const { return _connect; }

 private:
  QPushButton* _connect;
};

class StaleDeviceItem : public QFrame {
 public:
  StaleDeviceItem(const QString& ip, const QString& id, std::function<void()> connect, std::function<void()> forget,
                  QWidget* parent = nullptr);
};

struct DeviceListActions {
  // Removes a lost device from the device information and the hub.
  std::function<void(const std::string& deviceId)> forget;
  // The view of a connected device; a plain name line when absent.
  std::function<QWidget*(QWidget* context, TesmarDeviceCubit& cubit, const TesmarDeviceState& state)> connected;
};

// Shows the failed device action a state carries (zero, rename, clock, ...) in the snack bar above
// `context`; nothing for a state without one.
void reportDeviceStateFailure(QWidget* context, const TesmarDeviceState& state);

// The item for one state of one device's cubit.
QWidget* tesmarDeviceListItem(QWidget* context, TesmarDeviceCubit& cubit, const TesmarDeviceState& state,
                              const DeviceListActions& actions);

}  // namespace quantorium
