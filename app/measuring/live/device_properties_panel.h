#pragma once
// The properties of one connected device in its card on the device management page.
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
