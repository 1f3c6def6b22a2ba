#pragma once
// The lower half of the time-shift view: the measurement and one video under a playback of their
// own, the buttons that nudge the video, and the controller through which the sync points editor
// reads the position and changes the points. Every change of the points goes through playback
// events; the column reports each resulting change to its host.
//
//   TesmarTimeshiftColumn column(settings, {.players = qtPlayers, .chartPage = chartWrapper});
//
// Thread contract: the UI thread.

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/clock.h"
#include "foundation/stream.h"
#include "preview_video/measurement_chart_page.h"
#include "preview_video/tesmar_timeshift_controller.h"
#include "preview_video/tesmar_timeshift_cubit.h"
#include "preview_video/time_shift_inputs.h"

class QVBoxLayout;

namespace quantorium {

struct TesmarTimeshiftSettings {
  std::filesystem::path measurementFile;
  std::shared_ptr<TesmarIoMagician> tesmarIoMagician;
  std::filesystem::path videoFile;
  TimeShiftInputsParameter inputs = defaultTimeShiftInputs();
  // The offset point and the scale point after each change of the points.
  std::function<void(SyncPoint offset, SyncPoint scale)> onSyncPointsChanged;
  std::function<void(TesmarTimeshiftController&)> onControllerCreated;
  std::function<void(TesmarTimeshiftStep)> onStepChanged;
  // Where the column starts; later changes reach it through the playback.
  VideoSync videoSync;
  std::function<void(const VideoSync&)> onVideoSyncChanged;
};

class TesmarTimeshiftColumn : public QWidget {
 public:
  struct Dependencies {
    VideoPlayerFactory players;
    MeasurementChartPageFactory chartPage;
    Clock* clock = nullptr;  // the system clock when null
  };

  TesmarTimeshiftColumn(TesmarTimeshiftSettings settings, Dependencies dependencies, QWidget* parent = nullptr);
  ~TesmarTimeshiftColumn() override;

  TesmarTimeshiftController& controller() { return *_controller; }
  PlaybackBloc& playback() { return *_playback; }
  TesmarTimeshiftCubit& timeshiftCubit() { return *_cubit; }
  // The nudge buttons last built; null while the playback has no source for the video.
  TimeShiftInputs* inputs() const;
  QWidget* chartPage() const { return _chartPage; }

 private:
  std::string videoPath() const { return _settings.videoFile.string(); }
  bool playbackReady(const PlaybackState& state) const;
  void applySynchronization(const VideoSync& videoSync);
  void selectSyncPoint(int point);
  void seekCurrentSyncPoint();
  void addSyncPoint();
  void removeSyncPoint(int point);
  void followPlayback(const PlaybackState& state);
  void reportPointChanges(const PlaybackState& state);
  void refreshPrefix();
  void clampSelectedPoint(std::size_t points);

  TesmarTimeshiftSettings _settings;
  Dependencies _deps;
  std::shared_ptr<PlaybackVideoPlayer> _player;
  std::shared_ptr<PlaybackBloc> _playback;
  std::unique_ptr<TesmarTimeshiftCubit> _cubit;
  std::unique_ptr<TesmarTimeshiftController> _controller;
  std::optional<Duration> _pendingSelectionTime;
  std::optional<int> _pendingSeekPoint;
  std::optional<VideoSync> _reportedSync;
  std::vector<Subscription> _subscriptions;
  QPointer<TimeShiftInputs> _inputs;
  QWidget* _chartPage = nullptr;
};

}  // namespace quantorium
