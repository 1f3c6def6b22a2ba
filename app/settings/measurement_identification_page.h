#pragma once
// The page on which the user edits the four identification slots, and the settings tile that
// opens it. Each slot card has its switch, a name field and a default value field; the fields take
// part only while the slot is enabled and follow the stored slot on every change.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <array>
#include <memory>

#include "foundation/stream.h"
#include "settings/measurement_identification_cubit.h"
#include "settings/settings_tiles.h"

class QCheckBox;
class QLineEdit;

namespace quantorium {

class MeasurementIdentificationSettingsPage : public QWidget {
 public:
  explicit MeasurementIdentificationSettingsPage(std::shared_ptr<MeasurementIdentificationCubit> cubit,
                                                 QWidget* parent = nullptr);

  QCheckBox* enableSwitch(int index) const { return _slots.at(index).enabled; }
  QLineEdit* nameField(int index) const { return _slots.at(index).name; }
  QLineEdit* valueField(int index) const { return _slots.at(index).value; }

 private:
  struct SlotWidgets {
    QCheckBox* enabled = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* value = nullptr;
  };

  void showState(const MeasurementIdentificationSettingsState& state);

  std::shared_ptr<MeasurementIdentificationCubit> _cubit;
  std::array<SlotWidgets, MeasurementIdentificationSettingsState::kSlotCount> _slots;
  Subscription _changes;
};

// "Measurement identification" with its description; the button pushes the page onto the navigator
// above the tile.
class MeasurementIdentificationTile : public ResponsiveSettingsActionTile {
 public:
  explicit MeasurementIdentificationTile(std::shared_ptr<MeasurementIdentificationCubit> cubit,
                                         QWidget* parent = nullptr);
};

}  // namespace quantorium
