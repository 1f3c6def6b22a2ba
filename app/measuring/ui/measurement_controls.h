#pragma once
// Start and Stop of the measure tab, as a group of the desktop app bar (MeasurementControls) and as
// the phone page's bottom bar (CompactMeasurementControls). Before a start the controls gather each
// connected device's configuration and the cameras to record, take over an identification from
// the clinical database, and ask before starting devices of different rates; before a stop they
// ask when measuring devices are not connected or not measuring. The start and stop themselves
// are the measuring holder's.
//
// A start or stop that is being prepared, and the holder's Starting and Stopping states, show a
// progress bar; a second press meanwhile does nothing.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

#include "measuring/ui/measuring_views.h"

class QProgressBar;
class QPushButton;

namespace quantorium {

class DisableWidget;
class MeasuringBarItem;

// At least one connected device has a configuration entry and the holder is Idle or Error.
bool isStartAvailable(const DeviceConnectionState& devices, const MeasuringDeviceConfigurations& configurations,
                      const TesmarMeasuringState& measuring);

// The rate a device is judged by: its cached rate, else its effective sampling rate.
double deviceRateHz(const ConnectedTesmarDevice& device);

// Object names of the dialogs and their buttons, for tests and tools.
inline constexpr const char* kMismatchedRatesDialog = "mismatchedRatesDialog";
inline constexpr const char* kNotConnectedDialog = "notConnectedDialog";
inline constexpr const char* kNotMeasuringDialog = "notMeasuringDialog";
inline constexpr const char* kDialogCancelButton = "cancel";
inline constexpr const char* kDialogConfirmButton = "confirm";

class MeasurementControls : public QWidget {
 public:
  explicit MeasurementControls(MeasuringViews views, QWidget* parent = nullptr);

  MeasuringBarItem* startItem() const { return _start; }
  MeasuringBarItem* stopItem() const { return _stop; }
  bool isStartEnabled() const;
  bool showsProgress() const;
  // Stop is drawn in red only while there is something to stop: a measurement, or a connected
  // device that measures on its own. It can always be pressed.
  bool isStopArmed() const { return _stopArmed; }

  // The flows behind the two items.
  QCoro::Task<> startMeasuring();
  QCoro::Task<> stopMeasuring();

 private:
  void rebuild();

  MeasuringViews _views;
  MeasuringBarItem* _start;
  MeasuringBarItem* _stop;
  DisableWidget* _startDisable;
  QProgressBar* _progress;
  bool _preparingStart = false;
  bool _preparingStop = false;
  bool _stopArmed = true;
  std::vector<Subscription> _subscriptions;
};

class CompactMeasurementControls : public QWidget {
 public:
  static constexpr int kWideLabelMinWidth = 360;

  explicit CompactMeasurementControls(MeasuringViews views, QWidget* parent = nullptr);

  QPushButton* startButton() const { return _start; }
  QPushButton* stopButton() const { return _stop; }
  bool showsProgress() const;

  QCoro::Task<> startMeasuring();
  void stopMeasuring();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();

  MeasuringViews _views;
  QPushButton* _start;
  QPushButton* _stop;
  QProgressBar* _progress;
  bool _preparingStart = false;
  std::vector<Subscription> _subscriptions;
};

}  // namespace quantorium
