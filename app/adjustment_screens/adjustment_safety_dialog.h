#pragma once
// The safety dialog that guards every start of pressure through the valve: the lock must be closed
// and the insoles must rest on their support board. It has no default button and ignores Enter, so
// only a deliberate press of Continue confirms it.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QDialog>

class QPushButton;

namespace quantorium {

class AdjustmentDeviceSafetyDialog final : public QDialog {
 public:
  static constexpr const char* kWarningImage = ":/assets/adjustment_device_lock_warning.png";

  explicit AdjustmentDeviceSafetyDialog(QWidget* parent = nullptr, QString imagePath = kWarningImage);
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* continueButton() const { return _continue; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* _cancel;
  QPushButton* _continue;
};

// True only when the user pressed Continue; Cancel and a dialog closed without an answer give false.
QCoro::Task<bool> confirmAdjustmentDeviceClosed(QWidget* context);

}  // namespace quantorium
