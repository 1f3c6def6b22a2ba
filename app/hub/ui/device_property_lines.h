#pragma once
// The property lines of a connected device on the devices page's card, a label and a value each:
// address, firmware, SD space, configuration (bold amber while one is set), then the battery line
// it is given. A value longer than 30 characters shows its first 16 and a button that opens it
// whole. (The measure page's card shows DeviceProperties.)
//
// Each line holds its label and value on one row where the width allows, else the value under
// the label. Each value label is named "value_<key>" so that pages and tests find it.
//
// Thread contract: the UI thread.

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "hub/ui/device_information_lookup.h"
#include "link/device/connected_device_properties.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace quantorium {

// "<free> / <total>" in readable units.
QString sdFreeTotalText(const SdCardSpace& space);
// The configuration file's name without any ".tesmarconfig"; empty without one.
QString managementConfigurationName(const std::optional<DeviceInformationEntry>& information);

inline constexpr int kManagementValueWhole = 30;
inline constexpr int kManagementValueShown = 16;

class DevicePropertyLines : public QWidget {
 public:
  QLabel* value(const QString& key) const;
  // The lines as (label, shown value), in order.
  std::vector<std::pair<QString, QString>> rows() const;
  // The button of a shortened line, else null.
  QAbstractButton* moreButton(int row) const;

 protected:
  explicit DevicePropertyLines(QWidget* parent);
  QLabel* addLine(const QString& key, const QString& label, const QString& value);
  QVBoxLayout* _lines;
  std::vector<std::pair<QLabel*, QLabel*>> _rows;
  std::vector<QAbstractButton*> _more;
};

// The devices page's lines; the battery line goes last, across the row.
class DevicesPagePropertyLines final : public DevicePropertyLines {
 public:
  DevicesPagePropertyLines(const QString& ip, const ConnectedDeviceProperties& properties,
                           const std::optional<DeviceInformationEntry>& information, QWidget* batteryLine,
                           QWidget* parent = nullptr);
  // Whether the configuration value is a configuration's name rather than "Not set".
  bool configurationSet() const { return _configurationSet; }
  bool configured() const { return _configurationSet; }

 private:
  bool _configurationSet = false;
};

}  // namespace quantorium
