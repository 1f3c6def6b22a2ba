#pragma once
// The property lines of a connected device, a label and a value each, in the two forms the device
// pages show: the devices page's card (address, firmware, SD space, configuration, then the
// battery line it is given) and the measure page's card (name, identification, address, versions,
// SD space, active cells, battery level as the device reports it, configuration).
//
// Each line holds its label and value on one row where the width allows, else the value under
// the label. Each value label is named "value_<key>" so that pages and tests find it.
//
// Thread contract: the UI thread; the device must outlive the measure-page lines.

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/stream.h"
#include "hub/ui/device_information_lookup.h"
#include "link/device/connected_tesmar_device.h"

class QLabel;
class QVBoxLayout;

namespace quantorium {

// "<free> / <total>" in readable units.
QString sdFreeTotalText(const SdCardSpace& space);

class DevicePropertyLines : public QWidget {
 public:
  QLabel* value(const QString& key) const;

 protected:
  explicit DevicePropertyLines(QWidget* parent);
  QLabel* addLine(const QString& key, const QString& label, const QString& value);
  QVBoxLayout* _lines;
};

// The devices page's lines; the battery line goes last, across the row.
class DevicesPagePropertyLines final : public DevicePropertyLines {
 public:
  DevicesPagePropertyLines(const QString& ip, const ConnectedDeviceProperties& properties,
                           const std::optional<DeviceInformationEntry>& information, QWidget* batteryLine,
                           QWidget* parent = nullptr);
  // Whether the configuration value is a configuration's name rather than "Not set".
  bool configurationSet() const { return _configurationSet; }

 private:
  bool _configurationSet = false;
};

// The measure page's lines; identification holds (label, value) pairs of the filled slots.
class MeasurePagePropertyLines final : public DevicePropertyLines {
 public:
  MeasurePagePropertyLines(const QString& ip, const ConnectedDeviceProperties& properties,
                           const std::shared_ptr<ConnectedTesmarDevice>& device, const QString& configurationName,
                           const std::vector<std::pair<QString, QString>>& identification, QWidget* parent = nullptr);

 private:
  Subscription _batteries;
};

}  // namespace quantorium
