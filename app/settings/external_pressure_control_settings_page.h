#pragma once
// The settings of the calibration bench's pressure hardware: a tile on the settings page opens a
// page with one card that switches the control on, sets the valve and manometer ports (chosen from
// the ports found, or typed by hand: a bench's adapters and pseudo-terminals are not always
// listed), the valve's range, detects the devices, tries the valve at 0 and 70 kPa and reads the
// manometer.
//
// Leaving the page releases the hardware: zero, then stop, then the ports let go. When that fails
// the page stays, with the reason, over a valve that may still hold its pressure.
//
// Thread contract: the UI thread.

#include <QFrame>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

#include "foundation/completer.h"
#include "foundation/stream.h"
#include "hub/simulated_debug_settings.h"
#include "pressure_control/external_pressure_control_settings_cubit.h"
#include "settings/settings_tiles.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quantorium {

// The range as the field shows it: "1", "3", "10", "16", "30", else empty.
QString displayValveMaxPressure(double bar);
// The reading's time in local time, as 09:05:03.
QString formatMeasurementTime(const DateTime& time);
// "label: " then, in bold, the value with two decimals and " kPa"; signed values above 0 get "+".
QString pressureText(const QString& label, double kPa, bool isSigned = false);

class ExternalPressureControlSettingsCard : public QFrame {
 public:
  ExternalPressureControlSettingsCard(std::shared_ptr<ExternalPressureControlSettingsCubit> cubit,
                                      std::shared_ptr<SimulatedDebugSettings> simulation, QWidget* parent = nullptr);
  // Stops the poll and releases the hardware (not waited for), unless a release on the way out
  // runs already.
  ~ExternalPressureControlSettingsCard() override;
  void releasedOnTheWayOut() { _releasedOnTheWayOut = true; }

  QCheckBox* enabledSwitch() const { return _enabled; }
  QComboBox* valvePortField() const { return _valvePort; }
  QComboBox* manometerPortField() const { return _manometerPort; }
  QLineEdit* valveRangeField() const { return _range; }
  QLabel* valveRangeError() const { return _rangeError; }
  QLabel* resultLabel() const { return _result; }
  QLabel* messageLabel() const { return _message; }
  QPushButton* button(const char* name) const;

 private:
  void showState(const ExternalPressureControlSettingsState& state);
  void fillPorts(QComboBox* field, const std::string& selected, const ExternalPressureControlSettingsState& state);
  void commitPort(QComboBox* field);
  void commitRange();

  std::shared_ptr<ExternalPressureControlSettingsCubit> _cubit;
  std::shared_ptr<SimulatedDebugSettings> _simulation;
  QCheckBox* _enabled;
  QLabel* _subtitle;
  QComboBox* _valvePort;
  QComboBox* _manometerPort;
  QLineEdit* _range;
  QLabel* _rangeError;
  QProgressBar* _busy;
  QLabel* _result;
  QLabel* _message;
  bool _rangeRefused = false;
  bool _filling = false;
  bool _releasedOnTheWayOut = false;
  Subscription _states;
  Subscription _simulationChanges;
};

class ExternalPressureControlSettingsPage : public QWidget {
 public:
  ExternalPressureControlSettingsPage(std::shared_ptr<ExternalPressureControlSettingsCubit> cubit,
                                      std::shared_ptr<SimulatedDebugSettings> simulation, QWidget* parent = nullptr);

  ExternalPressureControlSettingsCard* card() const { return _card; }
  SettingsPageBar* bar() const { return _bar; }
  // Back: releases the hardware, then leaves the page; a failed release keeps it and says why and
  // how to leave: Back again, or leave without the release.
  void requestBack();
  bool isShuttingDown() const { return _shutdown.has_value(); }
  QWidget* notReleasedNotice() const { return _notReleased; }

 protected:
  // Another main tab hides the page: the hardware is released then too.
  void hideEvent(QHideEvent* event) override;

 private:
  QCoro::Task<> leave(Completer<bool> shutdown);
  // The shutdown in progress, or a new one.
  Completer<bool> startShutdown();

  std::shared_ptr<ExternalPressureControlSettingsCubit> _cubit;
  SettingsPageBar* _bar;
  ExternalPressureControlSettingsCard* _card;
  // The shutdown in progress, joined by a second request.
  std::optional<Completer<bool>> _shutdown;
  bool _leaving = false;
  QWidget* _notReleased = nullptr;
  bool _leftUnreleased = false;
};

// The tile of the settings page that opens the page.
class ExternalPressureControlSettingsTile : public ResponsiveSettingsActionTile {
 public:
  ExternalPressureControlSettingsTile(std::shared_ptr<ExternalPressureControlSettingsCubit> cubit,
                                      std::shared_ptr<SimulatedDebugSettings> simulation, QWidget* parent = nullptr);
};

// Prepares drivers/pressure_valve under the support folder (with its README) and opens it.
QCoro::Task<> openPressureValveDriverFolder(std::filesystem::path supportFolder);

}  // namespace quantorium
