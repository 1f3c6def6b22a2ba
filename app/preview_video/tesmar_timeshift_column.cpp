/*
 * Runs a playback of one video against its measurement and mediates between it, the step cubit and
 * the controller. Commands go out as events added to the playback; their results come back on its
 * stream, where followPlayback updates the controller and the step, and reportPointChanges tells
 * the host. New points are read from such a state, so a selection or seek that has to wait for one
 * is parked in _pendingSelectionTime or _pendingSeekPoint. Points are counted from 1, and 0 means
 * there are none.
 */
#include "preview_video/tesmar_timeshift_column.h"

#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "camera/video_synchronization_map.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

VideoSync sortedWithoutLegacyRule(const VideoSync& sync) {
  return VideoSync(VideoSynchronizationMap(sync, false).points());
}

bool validWithoutLegacyRule(const VideoSync& sync) { return VideoSynchronizationMap(sync, false).isValid(); }

}  // namespace

TesmarTimeshiftColumn::TesmarTimeshiftColumn(TesmarTimeshiftSettings settings, Dependencies dependencies,
                                             QWidget* parent)
    : QWidget(parent), _settings(std::move(settings)), _deps(std::move(dependencies)) {
  Clock& clock = _deps.clock ? *_deps.clock : Clock::system();
  const VideoSync start = sortedWithoutLegacyRule(_settings.videoSync);
  _player = _deps.players ? _deps.players(_settings.videoFile) : nullptr;
  std::vector<std::shared_ptr<VideoStreamSource>> videos;
  if (_player) videos.push_back(std::make_shared<VideoStreamSource>(videoPath(), _player, start));
  else zelvoLog()->warning("No video player for " + videoPath());
  _playback = PlaybackBloc::create(clock, std::move(videos), false, true);
  _cubit = std::make_unique<TesmarTimeshiftCubit>(start);
  _controller = std::make_unique<TesmarTimeshiftController>(TesmarTimeshiftController::Operations{
      .applySynchronization = [this](const VideoSync& sync) { applySynchronization(sync); },
      .selectSyncPoint = [this](int point) { selectSyncPoint(point); },
      .addSyncPoint = [this] { addSyncPoint(); },
      .removeSyncPoint = [this](int point) { removeSyncPoint(point); },
  });
  _controller->onStepChanged = _settings.onStepChanged;
  // Seeds the comparison in reportPointChanges, so the points the column starts with are not
  // reported to the host as a change.
  if (auto source = _playback->state().videoStreamSource(videoPath())) _reportedSync = source->videoSync();

  std::optional<TesmarTimeshiftStep> lastStep;
  _subscriptions.push_back(_cubit->stream().listen([this, lastStep](const TesmarTimeshiftState& state) mutable {
    // lastStep lives in the mutable lambda and starts empty, which equals no step, so the first
    // event passes and later repeats of the same step stop here.
    if (lastStep == state.step) return;
    lastStep = state.step;
    _controller->stepChanged(state.step);
    refreshPrefix();
  }));
  _subscriptions.push_back(_playback->stream().listen([this](const PlaybackState& state) {
    followPlayback(state);
    reportPointChanges(state);
    refreshPrefix();
  }));
  if (_settings.onControllerCreated) _settings.onControllerCreated(*_controller);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  std::vector<PlaybackVideo> pairs;
  if (_player) pairs.push_back({_player, videoPath()});
  // The chart page factory gets this builder and may call it when it likes; _inputs follows the
  // latest row built and, being a QPointer, turns null when that row is deleted.
  auto prefix = [this](QWidget* parent) -> QWidget* {
    _inputs = new TimeShiftInputs(_settings.inputs, [this](Duration shift) {
      if (!_controller->isReady()) return;
      _playback->add(playback::AdjustVideoSyncPreview{videoPath(), shift});
    }, parent);
    refreshPrefix();
    return _inputs;
  };
  if (_deps.chartPage) {
    _chartPage = _deps.chartPage({_settings.measurementFile, {}, _settings.tesmarIoMagician, pairs, prefix, _playback}, this);
  } else {
    _chartPage = new QWidget(this);
    auto* fallback = new QVBoxLayout(_chartPage);
    fallback->addStretch(1);
    fallback->addWidget(prefix(_chartPage));
  }
  column->addWidget(_chartPage, 1);
  refreshPrefix();

  // The host hears the first step once the column has been drawn.
  QTimer::singleShot(0, this, [this] {
    if (_settings.onStepChanged) _settings.onStepChanged(_cubit->state().step);
  });
}

TesmarTimeshiftColumn::~TesmarTimeshiftColumn() {
  // The chart page drives the playback: it goes first.
  delete _chartPage;
  // The listeners go before the controller, playback and cubit they use, so nothing emitted while
  // those close can reach followPlayback.
  _subscriptions.clear();
  _controller->dispose();
  _playback->close();
  _player.reset();
  _cubit->close();
}

TimeShiftInputs* TesmarTimeshiftColumn::inputs() const {
  return _inputs && !_inputs->isHidden() ? _inputs.data() : nullptr;
}

bool TesmarTimeshiftColumn::playbackReady(const PlaybackState& state) const {
  return state.allVideosInitialized() && state.measurementStreamSource &&
         state.measurementStreamSource->sampleRate() > Duration{0};
}

// With no points both bounds are 0; otherwise the range is 1 to count, so with 3 points 5 becomes
// 3 and 0 becomes 1. Choosing the lower bound by count also keeps it from exceeding the upper one,
// which std::clamp requires.
void TesmarTimeshiftColumn::clampSelectedPoint(std::size_t points) {
  const int count = static_cast<int>(points);
  _controller->setSelectedPoint(std::clamp(_controller->selectedPoint(), count == 0 ? 0 : 1, count));
}

void TesmarTimeshiftColumn::applySynchronization(const VideoSync& videoSync) {
  const VideoSynchronizationMap map(videoSync, false);
  if (!map.isValid()) return;
  const auto& given = videoSync.syncPoints();
  clampSelectedPoint(given.size());
  const int selected = _controller->selectedPoint();
  // The selection is remembered by measurement time because an index would not survive a change of
  // order. With times 0, 5 and 3 s and point 2 selected, 5 s is kept; if the playback then holds
  // 0, 3 and 5 s, followPlayback selects point 3.
  _pendingSelectionTime = selected == 0 ? std::nullopt
                                        : std::optional(given[static_cast<std::size_t>(selected - 1)].measurementDuration);
  _cubit->setSynchronization();
  _playback->add(playback::UpdateVideoSynchronization{videoPath(), VideoSync(map.points())});
}

void TesmarTimeshiftColumn::selectSyncPoint(int point) {
  const auto source = _playback->state().videoStreamSource(videoPath());
  const int count = source ? static_cast<int>(source->videoSync().syncPoints().size()) : 0;
  if (point < 1 || point > count) return;
  _controller->setSelectedPoint(point);
  _cubit->selectPoint(point == 1 ? 1 : 2);
  seekCurrentSyncPoint();
}

// A seek before the playback is ready is only noted; a later one overwrites it, and followPlayback
// sends the last one once ready.
void TesmarTimeshiftColumn::seekCurrentSyncPoint() {
  if (playbackReady(_playback->state())) {
    _playback->add(playback::GoToVideoSyncPoint{videoPath(), _controller->selectedPoint()});
  } else {
    _pendingSeekPoint = _controller->selectedPoint();
  }
}

void TesmarTimeshiftColumn::addSyncPoint() {
  const auto& state = _playback->state();
  // The time is the frame period times the frame number, so 10 ms at frame 250 gives 2500 ms. When
  // a point with exactly this time shows up, followPlayback selects it.
  if (state.measurementStreamSource) _pendingSelectionTime = state.measurementStreamSource->sampleRate() * state.frameNumber;
  _playback->add(playback::AddVideoSyncPoint{videoPath()});
}

void TesmarTimeshiftColumn::removeSyncPoint(int point) {
  // Removing an earlier point moves the selected one down: with 3 selected, removing 1 makes it 2.
  // Removing the selected point itself leaves the number, and followPlayback later clamps it to
  // the new count.
  if (point < _controller->selectedPoint()) _controller->setSelectedPoint(_controller->selectedPoint() - 1);
  _playback->add(playback::RemoveVideoSyncPoint{videoPath(), point});
}

void TesmarTimeshiftColumn::followPlayback(const PlaybackState& state) {
  const bool ready = playbackReady(state);
  _controller->setIsReady(ready);
  if (const auto source = state.videoStreamSource(videoPath())) {
    const auto& points = source->videoSync().syncPoints();
    // An unmatched time stays pending for a later state, since a state can arrive before the
    // requested points are in it.
    if (_pendingSelectionTime) {
      const auto match = std::find_if(points.begin(), points.end(), [this](const SyncPoint& p) {
        return p.measurementDuration == *_pendingSelectionTime;
      });
      if (match != points.end()) {
        _controller->setSelectedPoint(static_cast<int>(match - points.begin()) + 1);
        _pendingSelectionTime.reset();
      }
    }
    clampSelectedPoint(points.size());
    TimeshiftEditingPosition editing;
    editing.position = _playback->currentVideoSyncPosition(videoPath());
    if (editing.position) {
      editing.positionTaken = std::any_of(points.begin(), points.end(), [&](const SyncPoint& p) {
        return p.measurementDuration == editing.position->measurementDuration;
      });
      if (!editing.positionTaken) {
        auto extended = points;
        extended.push_back(*editing.position);
        editing.canAdd = validWithoutLegacyRule(VideoSync(std::move(extended)));
      }
    }
    _controller->setEditingPosition(editing);
    _cubit->setSynchronization(ready ? TesmarTimeshiftStep::ready : _cubit->state().step);
  }
  if (_pendingSeekPoint && ready) {
    const int point = *_pendingSeekPoint;
    // Cleared before the event is added, so a state emitted during add cannot send the seek twice.
    _pendingSeekPoint.reset();
    _playback->add(playback::GoToVideoSyncPoint{videoPath(), point});
  }
}

void TesmarTimeshiftColumn::reportPointChanges(const PlaybackState& state) {
  const auto source = state.videoStreamSource(videoPath());
  if (!source || _reportedSync == source->videoSync()) return;
  // Stored before the callbacks run, so points that come back through them unchanged are not
  // reported again.
  _reportedSync = source->videoSync();
  if (_settings.onVideoSyncChanged) _settings.onVideoSyncChanged(*_reportedSync);
  if (_settings.onSyncPointsChanged) _settings.onSyncPointsChanged(source->offset(), source->scalePoint());
}

void TesmarTimeshiftColumn::refreshPrefix() {
  if (!_inputs) return;
  const bool hasSource = _playback->state().videoStreamSource(videoPath()) != nullptr;
  _inputs->setVisible(hasSource);
  _inputs->setActive(_controller->isReady());
}

}  // namespace quantorium
