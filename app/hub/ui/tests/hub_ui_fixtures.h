#pragma once
// Fixtures of the hub widget tests: a device connection state the test publishes, a snack-bar
// messenger that records, and connected devices with chosen properties. (The offscreen platform
// runs no drag: the tests deliver the drag events a drop brings.)

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "hub/device_connection_bloc.h"
#include "link/device/connected_tesmar_device.h"
#include "refusing_tesmar_device.h"
#include "widgets/snack_bar.h"

namespace quantorium::testing {

class PublishedDeviceStates : public Cubit<DeviceConnectionState> {
 public:
  PublishedDeviceStates() : Cubit(DeviceConnectionState()) {}
  void publish(const std::vector<std::shared_ptr<TesmarDevice>>& devices) {
    DevicesByState groups;
    for (const auto& device : devices) groups[device->state()].push_back(device);
    emit(state().withTesmarDevices(std::move(groups)));
  }
  void publish(DeviceConnectionState next) { emit(std::move(next)); }
};

struct RecordingSnackBars : SnackBarMessenger {
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

// A connected device whose commands the test counts; restart and power off answer at once.
class CountingDevice : public RefusingTesmarDevice {
 public:
  using RefusingTesmarDevice::RefusingTesmarDevice;
  DeviceTask<> zero() override {
    ++zeroCalls;
    co_return Success<>::empty();
  }
  DeviceTask<> disconnect() override {
    ++disconnectCalls;
    co_return Success<>::empty();
  }
  DeviceTask<> restart() override {
    ++restartCalls;
    co_return Success<>::empty();
  }
  DeviceTask<> powerOff() override {
    ++powerOffCalls;
    co_return Success<>::empty();
  }
  void sendBattery(const Battery& battery) { _batteries.add(battery); }
  void sendHealth(ConnectionHealth health) { _health.add(health); }
  int zeroCalls = 0;
  int disconnectCalls = 0;
  int restartCalls = 0;
  int powerOffCalls = 0;
};

inline ConnectedDeviceProperties propertiesNamed(const std::string& name,
                                                 TesmarMeasurementStatus status = TesmarMeasurementStatus::ready) {
  ConnectedDeviceProperties properties;
  properties.name = name;
  properties.firmwareVersion = VersionNumber(1, 2, 3, 0);
  properties.hardwareVersion = VersionNumber(2, 0, 0, 0);
  properties.sdCardInfo = {4'000'000'000, 1'000'000'000};
  properties.systemStatus.measurementStatus = status;
  properties.mask = {true, true, false, true};
  return properties;
}

struct Connected {
  std::shared_ptr<CountingDevice> inner;
  std::shared_ptr<ConnectedTesmarDevice> device;
};

inline Connected connectedDevice(const std::string& id, ConnectedDeviceProperties properties) {
  auto inner = std::make_shared<CountingDevice>(id, TesmarState::connected, "10.0.0." + std::to_string(id.size()));
  return {inner, std::make_shared<ConnectedTesmarDevice>(inner, std::move(properties))};
}

// The first descendant of that C++ type (the hub widgets carry no meta-object of their own, so
// findChild<T> would match any widget of their Qt base class).
template <class T>
T* childOfType(const QObject* in) {
  for (QObject* child : in->findChildren<QObject*>()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
  }
  return nullptr;
}

// Delivers the drag enter and drop of `key` (of that mime type) on the target; false when the
// target refuses it at entry or at the drop.
inline bool deliverDrop(QWidget* target, const char* mimeType, const std::string& key) {
  QMimeData mime;
  mime.setData(mimeType, QByteArray::fromStdString(key));
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent dropped(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &dropped);
  return dropped.isAccepted();
}

}  // namespace quantorium::testing
