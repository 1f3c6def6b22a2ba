#pragma once
// The content of the "Simulated devices" dialog of the settings page: the switch that offers the
// simulated mats, their measurement source and .tesmar file, and the noise of the simulated
// manometer and cells. It follows the settings: every change of them shows at once.
//
// The four number fields come from the opener's builder (the settings page's number field); they
// take digits and "." and submit when the user presses Return or leaves the field. A submitted
// percentage is stored as a fraction; after a submit a field shows the stored value with two
// decimals, so a value out of range shows clamped. A text that is not a number changes nothing.
//
// Thread contract: the UI thread.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "foundation/stream.h"
#include "hub/simulated_debug_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quantorium {

// Lays out the form's field with its label inside parent, lets it take only digits and ".", and
// calls onSubmit with its text on each submit; returns the widget to place.
using NumberFieldBuilder = std::function<QWidget*(QWidget* parent, QLineEdit* field, const QString& label,
                                                  std::function<void(const QString&)> onSubmit)>;

// A label above the field; Return and leaving the field submit.
NumberFieldBuilder defaultNumberFieldBuilder();

class SimulatedDevicesDebugForm : public QWidget {
 public:
  explicit SimulatedDevicesDebugForm(std::shared_ptr<SimulatedDebugSettings> settings,
                                     NumberFieldBuilder buildNumberField = defaultNumberFieldBuilder(),
                                     QWidget* parent = nullptr);

  QCheckBox* enabledSwitch() const { return _enabled; }
  QComboBox* sourceChoice() const { return _source; }
  QLabel* fileLabel() const { return _file; }
  QPushButton* chooseFileButton() const { return _choose; }
  QPushButton* clearFileButton() const { return _clear; }
  QLineEdit* manometerNoiseField() const { return _manometerNoise; }
  QLineEdit* manometerMinimumField() const { return _manometerMinimum; }
  QLineEdit* cellNoiseField() const { return _cellNoise; }
  QLineEdit* cellMinimumField() const { return _cellMinimum; }

 private:
  void showValues(const SimulatedDebugValues& values);
  void chooseFile();
  QWidget* section(const QString& title, QWidget* child);
  QLineEdit* makeNumberField(QWidget* in, const NumberFieldBuilder& builder, const QString& label, double percent,
                         void (SimulatedDebugSettings::*set)(double), double (SimulatedDebugSettings::*get)() const);

  std::shared_ptr<SimulatedDebugSettings> _settings;
  QCheckBox* _enabled;
  QComboBox* _source;
  QLabel* _file;
  QPushButton* _choose;
  QPushButton* _clear;
  QLineEdit* _manometerNoise;
  QLineEdit* _manometerMinimum;
  QLineEdit* _cellNoise;
  QLineEdit* _cellMinimum;
  Subscription _changes;
};

}  // namespace quantorium
