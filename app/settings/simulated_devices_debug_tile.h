#pragma once
// The settings tile of the device simulation: one line that sums it up ("Simulated devices are
// disabled", or the measurement source) and "Open", which shows the "Simulated devices" dialog with
// the simulation's form. The dialog is made at the first "Open" and kept with the tile, so text
// typed into a field and not submitted is still there when it is opened again.
//
// Thread contract: the UI thread.

#include <QDialog>
#include <QFrame>
#include <QString>

#include <memory>

#include "foundation/stream.h"
#include "hub/simulated_debug_settings.h"
#include "hub/ui/simulated_devices_debug_form.h"
#include "texts/app_localizations.h"

class QLabel;
class QPushButton;

namespace quantorium {

// The tile's number field: the form's field that also asks for a numeric keyboard.
NumberFieldBuilder settingsNumberField();

// The subtitle for these settings.
QString simulatedDevicesSummary(const SimulatedDebugValues& values, const AppLocalizations& texts);

class SimulatedDevicesDebugTile : public QFrame {
 public:
  explicit SimulatedDevicesDebugTile(std::shared_ptr<SimulatedDebugSettings> settings, QWidget* parent = nullptr);

  QLabel* subtitleLabel() const { return _subtitle; }
  QPushButton* openButton() const { return _open; }
  // Null until "Open" was pressed.
  QDialog* dialog() const { return _dialog; }
  SimulatedDevicesDebugForm* form() const { return _form; }

 private:
  void openDialog();

  std::shared_ptr<SimulatedDebugSettings> _settings;
  QLabel* _subtitle;
  QPushButton* _open;
  QDialog* _dialog = nullptr;
  SimulatedDevicesDebugForm* _form = nullptr;
  Subscription _changes;
};

}  // namespace quantorium
