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
#include "measuring/ui/measuring_views.h"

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

}  // namespace quantorium
