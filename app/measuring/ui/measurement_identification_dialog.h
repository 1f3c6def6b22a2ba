#pragma once
// The dialog in which the user types the identification of the coming measurement: one heading, a
// name field and a value field per enabled slot. Continue builds the identification; an emptied
// value keeps the value the slot already held (a stored value cannot be removed here), an emptied
// name takes the slot's display name.
//
//   auto identification = co_await promptMeasurementIdentification(page, settings, current);
//
// With a note, the slots are followed by a note field (empty at first, up to three lines tall),
// as before an SD download.
//
// Thread contract: the UI thread.

#include <QDialog>

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

#include "measuring/ui/measurement_identification_slots.h"
#include "settings/measurement_identification_cubit.h"

class QLineEdit;
class QPlainTextEdit;

namespace quantorium {

class MeasurementIdentificationDialog : public QDialog {
 public:
  static constexpr int kMaxContentWidth = 480;

  MeasurementIdentificationDialog(const MeasurementIdentificationSettingsState& settings,
                                  OptionalIdentification current, QWidget* parent = nullptr, bool withNote = false);

  // The identification Continue built; absent until then.
  const OptionalIdentification& identification() const { return _result; }
  // The fields of the enabled slots, in slot order.
  QLineEdit* nameField(int slotIndex) const;
  QLineEdit* valueField(int slotIndex) const;
  // The note field; none without a note.
  QPlainTextEdit* noteField() const { return _note; }

 private:
  struct SlotFields {
    MeasurementIdentificationSlotSettings settings;
    QLineEdit* name = nullptr;
    QLineEdit* value = nullptr;
  };

  void confirm();

  OptionalIdentification _current;
  std::vector<SlotFields> _slots;
  QPlainTextEdit* _note = nullptr;
  OptionalIdentification _result;
};

// Absent at once, showing nothing, when no slot is enabled; absent too when the dialog is cancelled
// or dismissed.
QCoro::Task<OptionalIdentification> promptMeasurementIdentification(QWidget* context,
                                                                    MeasurementIdentificationSettingsState settings,
                                                                    OptionalIdentification current);

struct IdentificationNoteResult {
  OptionalIdentification identification;
  std::string note;
};

// The identification and a note for a download. With no enabled slot: at once no identification
// and an empty note, showing nothing. Absent when the dialog is cancelled or dismissed.
QCoro::Task<std::optional<IdentificationNoteResult>> promptIdentificationAndNote(QWidget* context,
                                                                                MeasurementIdentificationSettingsState settings,
                                                                                OptionalIdentification current);

}  // namespace quantorium
