#pragma once
// The confirmation before a connected device is restarted or powered off, and the report of a
// device command that failed.
//
//   co_await confirmDevicePowerAction(card, kPowerOffActionWord, [device] { return device->powerOff(); });
//
// On Yes the dialog stays open until the device has answered; a refused or failed command shows
// in a snack bar instead of vanishing.
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "domain/tesmar_device.h"
#include "hub/tesmar_device_cubit.h"

namespace quantorium {

using DeviceCommand = std::function<DeviceTask<>()>;

// True when the user said Yes and the dialog was still open once the command had finished
// (whatever its result); false for No, Esc, or the dialog closed meanwhile.
QCoro::Task<bool> confirmDevicePowerAction(QPointer<QWidget> context, QString actionWord, DeviceCommand command);

// Shows "<action> failed: <message>" in the snack bar above `context`; nothing on success.
// Returns whether the command succeeded.
bool reportDeviceCommandResult(QWidget* context, const QString& action,
                               const Result<SensorControllerFailure>& result);

// Disconnects a connected device. A device that is not ready (measuring, zeroing, warming up)
// asks first; only a Yes stops its measurement (`stopMeasuring`) and disconnects. True when the
// disconnect was sent. `isReady`, when given, reads the device's live state instead of the holder's
// wrapper (which a list may keep while the hub re-wraps the device).
QCoro::Task<bool> disconnectConnectedDevice(QPointer<QWidget> context, std::shared_ptr<TesmarDeviceCubit> cubit,
                                            std::function<void()> stopMeasuring, std::function<bool()> isReady = {});

}  // namespace quantorium
