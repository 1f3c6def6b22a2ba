#pragma once
// Live curves of the active mask's areas while a measurement runs: the panel listens to the
// adjusted frame streams of the devices its areas use (and no others), turns every frame into
// area samples, keeps the last 10 s of each list and hands the series to the live charts below it
// through LiveMaskResultsScope. The charts redraw at most every 100 ms, however fast frames come.
//
//   auto* panel = new LiveMaskResultsPanel(liveChartsCard, {mask, activeIds, streams, originSeconds});
//   // in a chart below it:
//   auto* scope = LiveMaskResultsScope::maybeOf(this);
//   auto listening = scope->changes([this] { update(); });
//
// Thread contract: the UI event loop; the streams deliver there.

#include <QColor>
#include <QWidget>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "foundation/clock.h"
#include "foundation/stream.h"
#include "mask_results/mask_frame_accumulator.h"
#include "pressure_charts/tesmar_totals.h"

namespace quantorium {

inline constexpr Duration kLiveMaskRefreshPeriod = std::chrono::milliseconds(100);
inline constexpr double kLiveMaskWindowSeconds = 10;

// What the live charts read: the series of the switched-on areas, in channel order, and whether
// they draw bars or curves. Every refresh and every bar switch is a change.
class LiveMaskResultsScope {
 public:
  std::vector<const MaskResultSeries*> series() const;
  bool showBars() const { return _showBars; }
  void toggleBars();
  Subscription changes(std::function<void()> listener) const;

  static LiveMaskResultsScope* maybeOf(const QObject* place);

 private:
  friend class LiveMaskResultsPanel;
  void changed() { _changes.add(0); }

  const std::vector<MaskResultSeries>* _series = nullptr;
  std::set<std::string> _activeAreaIds;
  bool _showBars = false;
  StreamController<int> _changes;
};

class LiveMaskResultsPanel : public QWidget {
 public:
  struct Inputs {
    std::shared_ptr<const TesmarMask> mask;
    std::set<std::string> activeAreaIds;
    // One adjusted frame stream per connected device.
    InsertionOrderedMap<std::string, Stream<AdjustedTesmarFrame>> frameStreams;
    // The measuring page's time origin in seconds since the epoch; without it the first frame's time.
    std::optional<double> timeOriginSeconds;
    // Each device's frame period (as its recording declares it). Where the devices an area uses
    // differ, their frames are joined on their time instead of their frame numbers.
    std::map<std::string, std::chrono::microseconds> framePeriods;
  };

  // The child is shown inside the panel, under its scope.
  LiveMaskResultsPanel(QWidget* child, Inputs inputs, Clock& clock = Clock::system(), QWidget* parent = nullptr);
  ~LiveMaskResultsPanel() override;

  // New inputs: the series restart unless the mask is the same object and the streams and their
  // periods are the same; switched-on areas only change what the scope shows.
  void setInputs(Inputs inputs);

  LiveMaskResultsScope& scope() { return _scope; }
  // The devices whose streams are listened to.
  std::vector<std::string> subscribedDeviceIds() const;

 private:
  void subscribe();
  void refresh();
  bool used(const std::string& deviceId) const;
  // Sets the series' frame steps on the line it returns.
  std::optional<ChartTimeline> lineOfUsedDevices();

  Inputs _inputs;
  Clock& _clock;
  std::vector<std::pair<std::string, Subscription>> _subscriptions;
  std::vector<MaskResultSeries> _series;
  std::unique_ptr<MaskFrameAccumulator> _accumulator;
  std::optional<std::int64_t> _originMicros;
  // The line the devices of different rates share; null where they run at one rate.
  std::optional<ChartTimeline> _line;
  bool _dirty = false;
  LiveMaskResultsScope _scope;
  Timer _timer;
};

// The sample at that frame (binary search), none when the list has no such frame; the last sample
// without a frame.
// The sample at `frame`, or the one before it where a sample stands for `stands` frames (a slower
// device's on a shared time line); the last without a frame.
std::optional<MaskSample> maskSampleAtFrame(const MaskSampleStore& samples, std::optional<std::int64_t> frame,
                                            std::int64_t stands = 1);

// The channel's own colour, else a hue from its id (h := (h × 31 + c) mod 360 over its UTF-16
// units) at saturation 0.65 and lightness 0.55.
QColor maskChannelColor(const MaskResultChannel& channel);

}  // namespace quantorium
