#pragma once
// Parts of a connected device's card: the battery line, which follows the device's entry in the
// battery issues, and the ready label.
//
//   layout->addWidget(new BatteryStatusLine(batteryIssueCubit, device->id()));
//   layout->addWidget(new ReadyLabel(hasConfiguration, isMeasuring));
//
// Thread contract: the UI event loop; the battery holder must outlive the line.

#include <QLabel>
#include <QWidget>

#include <optional>
#include <string>

#include "foundation/state_holder.h"
#include "hub/battery_issue_cubit.h"

class QProgressBar;

namespace quantorium {

class FittedLabel;

class BatteryStatusLine : public QWidget {
 public:
  BatteryStatusLine(StateHolder<BatteryIssueState>& batteries, std::string deviceId, QWidget* parent = nullptr);
  ~BatteryStatusLine() override;

  // What the line shows after "Battery:": a spinner while data is awaited, nothing without an
  // entry, else the label (and an icon with the issue's explanation).
  FittedLabel* value() const { return _value; }
  QLabel* issueIcon() const { return _icon; }
  QProgressBar* spinner() const { return _spinner; }

 private:
  void present(const std::optional<DeviceBatteryIssueState>& entry);

  std::string _deviceId;
  std::optional<DeviceBatteryIssueState> _shown;
  FittedLabel* _value;
  QLabel* _icon;
  QProgressBar* _spinner;
  Subscription _states;
};

class ReadyLabel : public QLabel {
 public:
  ReadyLabel(bool hasConfiguration, bool isMeasuring, QWidget* parent = nullptr);
  // Only a configured, idle device stands on the ready colour.
  bool onReadyColour() const { return _ready; }

 private:
  bool _ready;
};

}  // namespace quantorium
