#pragma once
// The cards of the archive preview and the automatic actions. The seconds field is filled once,
// when the card is made, and shows an error while its text is not a whole number of 1 to
// 31536000 seconds; the stored value then stays. The upload of the ASCII export can be switched
// only while its creation is on.
//
// Thread contract: the UI thread.

#include <QFrame>

#include <memory>

#include "foundation/stream.h"
#include "settings/archive_preview_settings_cubit.h"
#include "settings/auto_settings_cubit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quantorium {

class ArchivePreviewSettingsCard : public QFrame {
 public:
  explicit ArchivePreviewSettingsCard(std::shared_ptr<ArchivePreviewSettingsCubit> cubit, QWidget* parent = nullptr);

  QPushButton* showAllSegment() const { return _showAll; }
  QPushButton* showFirstSegment() const { return _showFirst; }
  QLineEdit* secondsField() const { return _seconds; }
  QLabel* secondsError() const { return _error; }

 private:
  void showState(const ArchivePreviewSettings& settings);
  void secondsEdited(const QString& text);

  std::shared_ptr<ArchivePreviewSettingsCubit> _cubit;
  QPushButton* _showAll;
  QPushButton* _showFirst;
  QLineEdit* _seconds;
  QLabel* _error;
  Subscription _changes;
};

// Shows nothing without a holder.
class TesmarAutoOptionsCard : public QFrame {
 public:
  explicit TesmarAutoOptionsCard(std::shared_ptr<AutoSettingsCubit> cubit, QWidget* parent = nullptr);

  QCheckBox* uploadNewMeasurements() const { return _uploadNew; }
  QCheckBox* createAscii() const { return _createAscii; }
  QCheckBox* uploadAscii() const { return _uploadAscii; }

 private:
  void showState(const AutoSettingsState& state);

  std::shared_ptr<AutoSettingsCubit> _cubit;
  QCheckBox* _uploadNew = nullptr;
  QCheckBox* _createAscii = nullptr;
  QCheckBox* _uploadAscii = nullptr;
  Subscription _changes;
};

}  // namespace quantorium
