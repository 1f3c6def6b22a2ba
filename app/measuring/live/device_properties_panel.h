#pragma once
// The properties of one connected device in its card on the measure tab: its name, the
// identification of the coming measurement, and label-value rows (address, versions, SD space,
// active cells, battery, configuration). The battery row follows the device's reports.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "domain/device_status.h"
#include "foundation/state_holder.h"
#include "hub/battery_issue_cubit.h"
#include "measuring/ui/measuring_views.h"

class QAbstractButton;
class QGridLayout;
class QLabel;

namespace quantorium {

// The text up to the first space, or the whole text.
QString firstWord(const QString& text);
// The level with "%" while available; empty before a report or while not ready; else "Unavailable".
QString batteryText(const std::optional<Battery>& battery, const QString& unavailable);

struct DevicePropertiesInputs {
  std::string ipAddress;
  ConnectedDeviceProperties properties;
  ConnectedDevicePtr device;  // for its battery reports
  std::string configurationName;  // empty: none
};

class DeviceProperties : public QWidget {
 public:
  DeviceProperties(MeasuringViews views, DevicePropertiesInputs inputs, QWidget* parent = nullptr);
  ~DeviceProperties() override;

  // The rows as (label, value), in order.
  std::vector<std::pair<QString, QString>> rows() const;
  QString identificationText() const;

 private:
  void updateIdentification();

  MeasuringViews _views;
  DevicePropertiesInputs _inputs;
  std::vector<Subscription> _subscriptions;
  QLabel* _identification;
  QGridLayout* _grid;
  std::vector<std::pair<QLabel*, QLabel*>> _rows;
  QLabel* _battery = nullptr;
};

// The device management page's card rows: address, firmware, SD space, configuration (marked while
// one is set) and the battery line. A value longer than 30 characters shows its first 16 and a
// button that opens it whole.
struct DeviceManagementPropertiesInputs {
  std::string ipAddress;
  ConnectedDeviceProperties properties;
  ConnectedDevicePtr device;
  std::optional<MeasuringDeviceInformation> information;  // none: no device information
  std::shared_ptr<StateHolder<BatteryIssueState>> batteries;  // none: no battery line
};

inline constexpr int kManagementValueWhole = 30;
inline constexpr int kManagementValueShown = 16;

// The configuration file's name without any ".tesmarconfig"; empty without one.
QString managementConfigurationName(const std::optional<MeasuringDeviceInformation>& information);

class DeviceManagementProperties : public QWidget {
 public:
  explicit DeviceManagementProperties(DeviceManagementPropertiesInputs inputs, QWidget* parent = nullptr);

  // The rows as (label, shown value), in order; the configuration row's flag in configured().
  std::vector<std::pair<QString, QString>> rows() const;
  bool configured() const { return _configured; }
  // The button of a shortened row, else null.
  QAbstractButton* moreButton(int row) const;

 private:
  std::vector<std::pair<QLabel*, QWidget*>> _rows;
  std::vector<QAbstractButton*> _more;
  bool _configured = false;
};

}  // namespace quantorium
