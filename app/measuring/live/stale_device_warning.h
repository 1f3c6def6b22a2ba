#pragma once
// Under the live map of a device that dropped out of the measurement: "Disconnected" and a
// Reconnect button. A press asks the hub to reconnect that device; the hub keeps one attempt per
// device, so a press while the measurement's own reconnection tries the device joins that attempt.
// A failed attempt shows its reason in the snack bar, unless the warning is gone by then.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QPushButton;

namespace quantorium {

class TesmarConnectionHub;

// The object names, for finding them on the card.
inline constexpr const char* kStaleDeviceWarningBox = "staleDeviceWarningBox";
inline constexpr const char* kStaleDeviceWarningText = "staleDeviceWarning";
inline constexpr const char* kStaleDeviceReconnectButton = "staleDeviceReconnect";

class StaleDeviceWarning : public QWidget {
 public:
  // Without a hub the button stays disabled: nothing could reconnect the device.
  StaleDeviceWarning(std::string deviceId, std::shared_ptr<TesmarConnectionHub> hub, QWidget* parent = nullptr);

  const std::string& deviceId() const { return _deviceId; }
  bool isReconnecting() const { return _reconnecting; }
  QPushButton* button() const { return _button; }

 private:
  void press();
  void setReconnecting(bool reconnecting);
  QCoro::Task<> attemptReconnect();

  std::string _deviceId;
  std::shared_ptr<TesmarConnectionHub> _hub;
  QLabel* _text;
  QPushButton* _button;
  QWidget* _progress;
  bool _reconnecting = false;
};

}  // namespace quantorium
