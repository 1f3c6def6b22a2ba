#pragma once
// The dialog in which the user types the identification of the coming measurement: one heading, a
// name field and a value field per enabled slot. Continue builds the identification; an emptied
// value keeps the value the slot already held (a stored value cannot be removed here), an emptied
// name takes the slot's display name.
//
//   auto identification = co_await promptMeasurementIdentification(page, settings, current);
//
// Thread contract: the UI thread.

#include <QDialog>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

#include "measuring/ui/measurement_identification_slots.h"
#include "settings/measurement_identification_cubit.h"

class QLineEdit;

namespace quantorium {

class MeasurementIdentificationDialog : public QDialog {
 public:
  static constexpr int kMaxContentWidth = 480;

  MeasurementIdentificationDialog(const MeasurementIdentificationSettingsState& settings,
                                  OptionalIdentification current, QWidget* parent = nullptr);

  // The identification Continue built; absent until then.
  const OptionalIdentification& identification() const { return _result; }
  // The fields of the enabled slots, in slot order.
  QLineEdit* nameField(int slotIndex) const;
  QLineEdit* valueField(int slotIndex) const;

 private:
  struct SlotFields {
    MeasurementIdentificationSlotSettings settings;
    QLineEdit* name = nullptr;
    QLineEdit* value = nullptr;
  };

  void confirm();

  OptionalIdentification _current;
  std::vector<SlotFields> _slots;
  OptionalIdentification _result;
};

// Absent at once, showing nothing, when no slot is enabled; absent too when the dialog is cancelled
// or dismissed.
QCoro::Task<OptionalIdentification> promptMeasurementIdentification(QWidget* context,
                                                                    MeasurementIdentificationSettingsState settings,
                                                                    OptionalIdentification current);

}  // namespace quantorium
