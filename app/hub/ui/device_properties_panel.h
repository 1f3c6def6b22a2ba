#pragma once
// The properties of one connected device in its card on the measure tab: its name, the
// identification of the coming measurement, and label-value rows (address, versions, SD space,
// active cells, battery, configuration). The battery row follows the device's reports and the
// identification lines follow their source. Each value is named "value_<key>" so that pages and
// tests find it.
//
// Thread contract: the UI thread; the device and the identification's source outlive the panel.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/stream.h"
#include "link/device/connected_tesmar_device.h"

class QGridLayout;
class QLabel;

namespace quantorium {

class SmartMarquee;

// The text up to the first space, or the whole text.
QString firstWord(const QString& text);
// The level with "%" while available; empty before a report or while not ready; else "Unavailable".
QString batteryText(const std::optional<Battery>& battery, const QString& unavailable);

// The filled identification slots of the coming measurement as (label, value), and a call back
// on each change of them. The measure tab provides it; the hub knows no identification.
struct ComingIdentification {
  std::function<std::vector<std::pair<QString, QString>>()> lines;
  std::function<Subscription(std::function<void()>)> onChange;
};

struct DevicePropertiesInputs {
  std::string ipAddress;
  ConnectedDeviceProperties properties;
  std::shared_ptr<ConnectedTesmarDevice> device;  // for its battery reports
  std::string configurationName;  // empty: none
  ComingIdentification identification;  // unset: no identification lines
};

class DeviceProperties : public QWidget {
 public:
  explicit DeviceProperties(DevicePropertiesInputs inputs, QWidget* parent = nullptr);
  ~DeviceProperties() override;

  // The rows as (label, value), in order.
  std::vector<std::pair<QString, QString>> rows() const;
  QString identificationText() const;
  // The value of row `key` ("name", "ip", "firmwareVersion", "hardwareVersion", "sdFree",
  // "sdTotal", "activeCells", "battery", "configuration"); empty for an unknown key.
  QString value(const QString& key) const;

 private:
  void updateIdentification();

  DevicePropertiesInputs _inputs;
  std::vector<Subscription> _subscriptions;
  QLabel* _name;
  QLabel* _identification;
  QGridLayout* _grid;
  std::vector<std::pair<QLabel*, SmartMarquee*>> _rows;
  SmartMarquee* _battery = nullptr;
  bool _identificationShown = false;
};

}  // namespace quantorium
