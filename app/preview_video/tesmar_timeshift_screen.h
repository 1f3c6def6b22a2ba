#pragma once
// The page on which the user aligns one video of a measurement by hand and saves the result into
// the measurement file: instructions and Save, the sync points editor, and the synchronised
// playback with its nudge buttons. It closes with true only after a save that succeeded; a failed
// save shows why and keeps the page open.
//
//   auto* screen = new TesmarTimeshiftScreen({.measurementFile = f, .video = data}, deps);
//   screen->onClosed = [](bool saved) { if (saved) reload(); };
//   navigator->push(screen);
//
// Thread contract: the UI thread; the file status and the rewrite run in workers.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "camera/video_synchronization_map.h"
#include "foundation/stream.h"
#include "preview_video/tesmar_timeshift_column.h"

class QLabel;
class QPushButton;

namespace quantorium {

class MeasurementFileTurns;
class VideoSyncPointsEditor;

struct TesmarTimeshiftScreenInputs {
  std::filesystem::path measurementFile;
  VideoData video;
  std::shared_ptr<TesmarIoMagician> ioMagician;
  TimeShiftInputsParameter inputs = defaultTimeShiftInputs();
  // The program's turns of measurement-file rewrites, which the save takes; required.
  std::shared_ptr<MeasurementFileTurns> turns;
};

// Whether Save may be offered in that step of the playback's alignment.
bool timeshiftStepReadyForSaving(TesmarTimeshiftStep step);

class TesmarTimeshiftScreen : public QWidget {
 public:
  static constexpr const char* kBackButton = "timeshift-back";
  static constexpr const char* kSaveButton = "timeshift-save";
  static constexpr const char* kSaveError = "timeshift-save-error";
  static constexpr const char* kConfirmDialog = "timeshift-save-confirm";

  TesmarTimeshiftScreen(TesmarTimeshiftScreenInputs inputs, TesmarTimeshiftColumn::Dependencies dependencies,
                        QWidget* parent = nullptr);
  ~TesmarTimeshiftScreen() override;

  // Called once as the page goes: true after a save, false on the way back without one.
  std::function<void(bool saved)> onClosed;

  const VideoSync& videoSync() const { return _videoSync; }
  bool readyForSaving() const { return _readyForSaving; }
  VideoSyncPointsEditor* editor() const { return _editor; }
  TesmarTimeshiftColumn* column() const { return _column; }
  QPushButton* saveButton() const { return _save; }

  // Asks, then writes the points into the measurement file.
  QCoro::Task<> save();

 private:
  void setVideoSync(const VideoSync& sync);
  void updateStep(TesmarTimeshiftStep step);
  void redraw();
  void close(bool saved);

  TesmarTimeshiftScreenInputs _inputs;
  VideoSync _videoSync;
  bool _readyForSaving = false;
  bool _saving = false;
  bool _closed = false;
  TesmarTimeshiftController* _controller = nullptr;
  Subscription _controllerChanges;
  TesmarTimeshiftColumn* _column = nullptr;
  VideoSyncPointsEditor* _editor = nullptr;
  QPushButton* _save = nullptr;
  QLabel* _saveError = nullptr;
};

}  // namespace quantorium
