#pragma once
// The pressure frames of the mask editor: from a recorded measurement file (with its own chart
// state holder and a playback panel: picture chips, frame navigation, play and pause) or from the
// live frames of a running measurement, one frame per device, keyed by TESMAR id.
//
//   auto* source = new MaskPressureSource({.measurementFile = path,
//                                          .builder = [&](const MaskFramesByDevice& frames, QWidget* panel) {
//                                            editor.show(frames, panel);
//                                          }});
//
// Rebuilds are coalesced to one per event-loop turn, like a screen refresh: a burst of live frames
// costs one build. Texts of the panel are fixed English.

#include <QCoro/QCoroTask>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "domain/insertion_ordered_map.h"
#include "foundation/stream.h"
#include "mask_results/mask_result_channel.h"
#include "pressure_charts/tesmar_chart_cubit.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QSlider;
class QToolButton;

namespace quantorium {

class DisplaySettingsCubit;

// The frames handed to the editor for a chart state at a frame number: the frame of every device
// at that number ("Frame"), or each device's first picture frame for a whole-measurement picture.
MaskFramesByDevice maskPictureFrames(const TesmarChartLoaded& state, std::int64_t frameNumber);

// What playback needs of a chart state holder; the real one wraps TesmarChartCubit.
class MaskPlaybackChart {
 public:
  virtual ~MaskPlaybackChart() = default;
  virtual const TesmarChartState& state() const = 0;
  virtual Stream<TesmarChartState> stream() const = 0;
  // The frame's results are in the loaded state once this completes.
  virtual QCoro::Task<> updateOnReadMeasurement(std::int64_t frame, std::int64_t windowSize) = 0;
  // The pictures are in the loaded state once this completes.
  virtual QCoro::Task<> getMVPandMPP() = 0;
  virtual void updateForcePictureOption(ForcePictureDisplayOptions option) = 0;
  virtual void close() = 0;
};

std::shared_ptr<MaskPlaybackChart> openMaskPlaybackChart(TesmarChartOptions options);

// The running measurement as live mode sees it: its id and the adjusted frame stream of each
// connected device by TESMAR id.
struct MaskLiveMeasurement {
  std::string measurementId;
  InsertionOrderedMap<std::string, Stream<AdjustedTesmarFrame>> adjustedStreams;
};

// The measuring state holder as live mode needs it (adapted where the measuring room is known).
class MaskLiveMeasuring {
 public:
  virtual ~MaskLiveMeasuring() = default;
  // The running measurement, or none when nothing measures.
  virtual std::optional<MaskLiveMeasurement> current() const = 0;
  // Every later measuring state.
  virtual Subscription listen(std::function<void(const std::optional<MaskLiveMeasurement>&)> onState) const = 0;
};

// Live mode without the widget: follows the chosen devices' streams of the running measurement
// and keeps each one's latest frame; onChanged runs after every change of the frames.
class MaskLiveFollower {
 public:
  MaskLiveFollower() = default;
  MaskLiveFollower(const MaskLiveFollower&) = delete;
  MaskLiveFollower& operator=(const MaskLiveFollower&) = delete;

  // Follows the wanted streams of the measurement (none: nothing runs) and drops every other one.
  void sync(const std::optional<MaskLiveMeasurement>& measurement, const std::set<std::string>& deviceIds,
            const std::optional<std::string>& measurementId);
  void clear();
  const MaskFramesByDevice& latest() const { return _latest; }

  std::function<void()> onChanged;

 private:
  void changed() {
    if (onChanged) onChanged();
  }

  std::map<std::string, Stream<AdjustedTesmarFrame>, std::less<>> _followed;
  std::map<std::string, Subscription, std::less<>> _subscriptions;
  MaskFramesByDevice _latest;
};

// The playback panel: chips "Frame", "MPP", "MVP (all)", "MVP (loaded cells)", "MVP (loaded
// frames)", a progress bar while pictures are pending, and the navigation row.
class MaskPlaybackPanel : public QWidget {
 public:
  explicit MaskPlaybackPanel(QWidget* parent = nullptr);

  QAbstractButton* chip(ForcePictureDisplayOptions option) const;
  QToolButton* firstButton() const { return _first; }
  QToolButton* previousButton() const { return _previous; }
  QToolButton* playButton() const { return _play; }
  QToolButton* nextButton() const { return _next; }
  QToolButton* lastButton() const { return _last; }
  QSlider* slider() const { return _slider; }
  QLabel* counter() const { return _counter; }
  QProgressBar* progress() const { return _progress; }

 private:
  friend class MaskPressureSource;
  std::map<ForcePictureDisplayOptions, QAbstractButton*> _chips;
  QProgressBar* _progress;
  QToolButton* _first;
  QToolButton* _previous;
  QToolButton* _play;
  QToolButton* _next;
  QToolButton* _last;
  QSlider* _slider;
  QLabel* _counter;
};

struct MaskPressureSourceInputs {
  // File mode when present.
  std::optional<std::filesystem::path> measurementFile;
  // Live mode: the devices followed and, when given, the only measurement followed.
  std::set<std::string> liveDeviceIds;
  std::optional<std::string> measurementId;
  // Called at every rebuild with the frames and, in file mode, the panel (null in live mode). Not
  // called while the file loads or after it failed.
  std::function<void(const MaskFramesByDevice& frames, MaskPlaybackPanel* panel)> builder;
  std::shared_ptr<const MaskLiveMeasuring> live;
  std::shared_ptr<DisplaySettingsCubit> displaySettings;
  // Opens the chart state holder of the file (the real one when empty).
  std::function<std::shared_ptr<MaskPlaybackChart>(TesmarChartOptions)> openChart;
  // What the file's chart writes its totals back in; null: the chart's own.
  std::shared_ptr<MeasurementFileTurns> turns;
};

class MaskPressureSource : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kMinimumTimerPeriod{30};

  explicit MaskPressureSource(MaskPressureSourceInputs inputs, QWidget* parent = nullptr);
  ~MaskPressureSource() override;

  // Inputs read at the next live sync (the mode and the file stay as bound).
  void setLiveDeviceIds(std::set<std::string> ids) { _inputs.liveDeviceIds = std::move(ids); }
  void setMeasurementId(std::optional<std::string> id) { _inputs.measurementId = std::move(id); }

  std::int64_t position() const { return _position; }
  bool isPlaying() const { return _timer.isActive(); }
  bool isSeeking() const { return _seekInFlight; }
  bool isChangingPicture() const { return _pictureInFlight; }
  // The timer period and frames per tick of the running playback.
  std::chrono::milliseconds timerPeriod() const { return std::chrono::milliseconds(_timer.interval()); }
  std::int64_t framesPerTick() const { return _step; }
  MaskPlaybackPanel* panel() const { return _panel; }
  const MaskFramesByDevice& liveFrames() const { return _live.latest(); }
  // Runs a pending rebuild now (a screen refresh does it otherwise).
  void rebuildNow();
  // The editor's content, shown while frames are handed over; the loading or error text otherwise.
  void setContent(QWidget* content);
  // "Error" or the loading indicator, when one shows.
  QWidget* statusWidget() const { return _status; }

  QCoro::Task<> seek(std::int64_t target);
  void play();
  void pause();
  QCoro::Task<> picture(ForcePictureDisplayOptions option);

  // The playback step of a frame period: the timer period (frame period, at least 30 ms) over the
  // frame period, rounded; 1 for a period that is not positive.
  static std::int64_t stepFor(std::chrono::microseconds framePeriod);
  static std::chrono::milliseconds timerPeriodFor(std::chrono::microseconds framePeriod);

 private:
  void bind();
  void syncLive(const std::optional<MaskLiveMeasurement>& measurement);
  void tick();
  void scheduleRebuild();
  void build();
  void updatePanel(const TesmarChartLoaded& state);
  const TesmarChartLoaded* loaded() const;

  MaskPressureSourceInputs _inputs;
  std::shared_ptr<MaskPlaybackChart> _chart;
  Subscription _chartStates;
  Subscription _measuringStates;
  MaskLiveFollower _live;
  QTimer _timer;
  // A zero-time single shot: pending builds wait for the next event-loop turn.
  QTimer _rebuild;
  std::int64_t _step = 1;
  std::int64_t _playFrames = 0;
  std::int64_t _position = 0;
  bool _seekInFlight = false;
  bool _pictureInFlight = false;
  bool _attached = true;
  bool _rebuildPending = false;
  MaskPlaybackPanel* _panel = nullptr;
  QWidget* _status = nullptr;
  QWidget* _content = nullptr;
};

}  // namespace quantorium
