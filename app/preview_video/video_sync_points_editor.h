#pragma once
// The panel in which the user edits one video's sync points: select a point, type its times or
// take the playback's position, apply, add, delete, reset or restore the saved points. It keeps no
// synchronisation of its own: every change goes to the host, which feeds it back through
// setInputs().
//
//   auto* editor = new VideoSyncPointsEditor({.videoSync = sync, .onSyncChanged = store}, parent);
//
// Thread contract: the UI thread.

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "domain/tesmar_measurement.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

// Milliseconds with up to three fraction digits and no trailing zeros: 1500 µs is "1.5".
QString formatSyncMilliseconds(std::chrono::microseconds time);
// Milliseconds typed by the user ("," reads as "."), from 0 to 10^12, to whole microseconds.
std::optional<std::chrono::microseconds> parseSyncMilliseconds(const QString& text);

struct VideoSyncPointsEditorInputs {
  VideoSync videoSync;
  VideoSync savedVideoSync;
  // Counted from 1; 0 or less selects none.
  int selectedPoint = 0;
  std::optional<SyncPoint> currentPosition;
  std::optional<QString> addPointHint;
  std::function<void(const VideoSync&)> onSyncChanged;
  // The user picked a point.
  std::function<void(int point)> onSelectPoint;
  // The selection moved with re-sorted or replaced points.
  std::function<void(int point)> onSelectedPointChanged;
  // Unset disables "Add".
  std::function<void()> onAddPoint;
  std::function<void(int point)> onRemovePoint;
};

class VideoSyncPointsEditor : public QWidget {
 public:
  static constexpr const char* kAddButton = "add-sync-point";
  static constexpr const char* kApplyButton = "update-sync-point";
  static constexpr const char* kResetButton = "reset-sync-points";
  static constexpr const char* kRestoreButton = "restore-sync-points";
  static constexpr const char* kErrorText = "sync-points-error";
  static constexpr const char* kHintText = "sync-points-hint";

  explicit VideoSyncPointsEditor(VideoSyncPointsEditorInputs inputs, QWidget* parent = nullptr);

  // The host's rebuild: new points or a new selection reload the fields; a new position is
  // written into the selected point's fields.
  void setInputs(VideoSyncPointsEditorInputs inputs);
  const VideoSyncPointsEditorInputs& inputs() const { return _inputs; }

  // Applies the selected point's fields; false when nothing was applied.
  bool apply();
  // Replaces every point ("Reset" passes none, "Restore" the saved ones).
  void replace(const VideoSync& sync);

  // Field f belongs to point f / 2 + 1; even fields hold measurement times.
  QLineEdit* field(int index) const;
  int fieldCount() const { return static_cast<int>(_fields.size()); }
  QString errorText() const;
  // The check message under the field, empty when it passed.
  QString fieldError(int index) const;

 private:
  void load(const VideoSync& sync);
  void showCurrentPosition();
  void setError(std::optional<QString> error);
  void refreshState();
  std::optional<std::chrono::microseconds> duration(int index) const;

  VideoSyncPointsEditorInputs _inputs;
  std::vector<QLineEdit*> _fields;
  std::vector<QLabel*> _fieldErrors;
  std::vector<QPushButton*> _selectButtons;
  QToolButton* _header = nullptr;
  QWidget* _body = nullptr;
  QWidget* _rows = nullptr;
  QVBoxLayout* _rowsLayout = nullptr;
  QLabel* _error = nullptr;
  QLabel* _hint = nullptr;
  QPushButton* _add = nullptr;
  QPushButton* _apply = nullptr;
};

}  // namespace quantorium
