/*
 * Frames from the used devices go through one accumulator into the series, and each frame only
 * marks the panel dirty. A periodic timer then trims the lists to the window and signals the
 * scope, from which the charts read pointers to the same series. subscribe() is the single place
 * where series, accumulator, time origin and listeners are rebuilt, and their order there matters.
 * Devices of different rates are placed on a common time line, while devices of one rate are
 * joined by frame number.
 */
#include "mask_results/live_mask_results_panel.h"

#include <QString>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "widgets/widget_tree.h"

namespace quantorium {

// The pointers lead into the panel's own vector and hold until its next subscribe(), which clears
// it. Fetch them again after each change instead of keeping them. Before a panel has set the
// series the list is empty.
std::vector<const MaskResultSeries*> LiveMaskResultsScope::series() const {
  std::vector<const MaskResultSeries*> out;
  if (!_series) return out;
  for (const auto& one : *_series) {
    if (_activeAreaIds.contains(one.channel().id())) out.push_back(&one);
  }
  return out;
}

void LiveMaskResultsScope::toggleBars() {
  _showBars = !_showBars;
  changed();
}

Subscription LiveMaskResultsScope::changes(std::function<void()> listener) const {
  return _changes.stream().listen([listener = std::move(listener)](const int&) { listener(); });
}

LiveMaskResultsScope* LiveMaskResultsScope::maybeOf(const QObject* place) { return findInTree<LiveMaskResultsScope>(place); }

LiveMaskResultsPanel::LiveMaskResultsPanel(QWidget* child, Inputs inputs, Clock& clock, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _clock(clock) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  provideInTree(this, &_scope);
  if (child) layout->addWidget(child);
  _scope._activeAreaIds = _inputs.activeAreaIds;
  subscribe();
  _timer = _clock.periodic(kLiveMaskRefreshPeriod, [this] { refresh(); });
}

LiveMaskResultsPanel::~LiveMaskResultsPanel() {
  // The timer and the stream listeners both call back into this panel, so they go first, before
  // the children and the series they would touch.
  _timer = Timer();
  _subscriptions.clear();
  // The charts below read the scope and the series: they go before the members do.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  _scope._changes.close();
}

void LiveMaskResultsPanel::setInputs(Inputs inputs) {
  // Compared before the move below, which replaces the old inputs. A new time origin alone does
  // not restart the series: once a frame has fixed the origin, the new value waits for the next
  // subscribe().
  const bool sameStreams = inputs.frameStreams == _inputs.frameStreams;
  const bool restart = inputs.mask != _inputs.mask || !sameStreams || inputs.framePeriods != _inputs.framePeriods;
  _inputs = std::move(inputs);
  _scope._activeAreaIds = _inputs.activeAreaIds;
  if (restart) subscribe();
  // Sent at once and not left to the timer, so switching an area shows even when no frames arrive.
  _scope.changed();
}

std::vector<std::string> LiveMaskResultsPanel::subscribedDeviceIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, subscription] : _subscriptions) ids.push_back(id);
  return ids;
}

void LiveMaskResultsPanel::subscribe() {
  // Listeners go first because they use the accumulator, and the accumulator goes before the
  // series it was made from.
  _subscriptions.clear();
  _accumulator.reset();
  _series.clear();
  if (_inputs.mask) {
    for (auto& channel : maskResultChannels(*_inputs.mask)) _series.emplace_back(std::move(channel), true);
  }
  _scope._series = &_series;
  // Made only after the vector is full. Adding a series later could move the elements that the
  // accumulator and the charts' pointers refer to.
  _accumulator = std::make_unique<MaskFrameAccumulator>(_series);
  _originMicros.reset();
  // used() reads the series' channels, so this must follow the filling above. It must also precede
  // the listeners, which choose their way of joining by _line.
  _line = lineOfUsedDevices();
  for (const auto& [deviceId, stream] : _inputs.frameStreams) {
    if (!used(deviceId)) continue;
    _subscriptions.emplace_back(deviceId, stream.listen([this, id = deviceId](const AdjustedTesmarFrame& frame) {
      const std::int64_t micros = frame.dateTime().microsecondsSinceEpoch();
      // One origin for all devices: whichever device delivers first fixes it. A given origin of
      // 1.5 s becomes 1,500,000 µs.
      if (!_originMicros) {
        _originMicros = _inputs.timeOriginSeconds ? std::llround(*_inputs.timeOriginSeconds * 1e6) : micros;
      }
      const std::int64_t since = micros - *_originMicros;
      const double seconds = static_cast<double>(since) / 1e6;
      if (_line) {
        // The line frame where the frame begins by its own time; the devices' frame numbers count
        // at their own rates.
        const std::int64_t period = _line->period.count();
        // Rounds up on both sides of zero. With a period of 2000, 3000 gives 4999 / 2000 = 2 and
        // 4000 stays at 2, while -3000 gives -(3000 / 2000) = -1. Integer division cuts towards
        // zero, so frames before the origin need their own branch.
        const std::int64_t begin = since >= 0 ? (since + period - 1) / period : -((-since) / period);
        _accumulator->addOnLine(id, frame, begin, std::nullopt, seconds);
      } else {
        _accumulator->add(id, frame, seconds);
      }
      _dirty = true;
    }));
  }
}

bool LiveMaskResultsPanel::used(const std::string& deviceId) const {
  return std::any_of(_series.begin(), _series.end(), [&](const MaskResultSeries& one) { return one.channel().covers(deviceId); });
}

// The line takes the shortest period among the used devices: 2 ms and 10 ms give a 2 ms line. One
// used device without a positive period, or a single common rate, gives no line, and frames are
// then joined by number.
std::optional<ChartTimeline> LiveMaskResultsPanel::lineOfUsedDevices() {
  ChartTimeline line;
  for (const auto& [deviceId, stream] : _inputs.frameStreams) {
    if (!used(deviceId)) continue;
    const auto found = _inputs.framePeriods.find(deviceId);
    if (found == _inputs.framePeriods.end() || found->second.count() <= 0) return std::nullopt;
    if (line.period.count() <= 0 || found->second < line.period) line.period = found->second;
    // Each period is kept once, so the size tells the number of different rates and not of
    // devices.
    if (std::find(line.devicePeriods.begin(), line.devicePeriods.end(), found->second) == line.devicePeriods.end()) {
      line.devicePeriods.push_back(found->second);
    }
  }
  if (line.devicePeriods.size() < 2) return std::nullopt;
  // A slower device's samples step by more than one line frame and still run on.
  for (auto& one : _series) {
    for (const auto& [deviceId, period] : _inputs.framePeriods) {
      if (one.channel().covers(deviceId)) one.statistics.frameStep = std::max(one.statistics.frameStep, line.lineFramesPerFrame(period));
    }
  }
  return line;
}

namespace {
// Counts back from the list's own last sample: with that at 12.5 s, samples before 2.5 s go and
// one at exactly 2.5 s stays. The scan stops at the first sample inside the window, so it relies
// on times that don't fall.
void trimToWindow(MaskSampleStore& list) {
  if (list.empty()) return;
  const double cut = list.secondsAt(list.size() - 1) - kLiveMaskWindowSeconds;
  std::size_t drop = 0;
  while (drop < list.size() && list.secondsAt(drop) < cut) ++drop;
  list.removeFirst(drop);
}
}  // namespace

void LiveMaskResultsPanel::refresh() {
  // Without a new frame nothing is signalled and the charts are not asked to redraw. Trimming
  // happens only here, so between two refreshes a list can be slightly longer than the window.
  if (!_dirty) return;
  for (auto& one : _series) {
    trimToWindow(one.samples);
    for (auto& [device, list] : one.deviceSamples) trimToWindow(list);
  }
  _dirty = false;
  _scope.changed();
}

std::optional<MaskSample> maskSampleAtFrame(const MaskSampleStore& samples, std::optional<std::int64_t> frame,
                                            std::int64_t stands) {
  if (samples.empty()) return std::nullopt;
  if (!frame) return samples.back();
  std::size_t low = 0, high = samples.size();
  // Finds the first sample at or after the frame; frame numbers must ascend. With samples at 0, 5
  // and 10, frame 7 ends at 10. If stands is 5, the sample at 5 answers, since 7 - 5 < 5; if
  // stands is 1, there is none.
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (samples.frameAt(mid) < *frame) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < samples.size() && samples.frameAt(low) == *frame) return samples[low];
  if (low > 0 && *frame - samples.frameAt(low - 1) < stands) return samples[low - 1];
  return std::nullopt;
}

QColor maskChannelColor(const MaskResultChannel& channel) {
  if (channel.colorAsArgb()) {
    const auto argb = *channel.colorAsArgb();
    // Qt takes alpha last while the number holds it in the top byte: 0x80FF0000 becomes red 255
    // with alpha 128.
    return QColor::fromRgb((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF);
  }
  int hue = 0;
  // The remainder is taken at every step, so the number stays small for long ids. "AB" gives 65,
  // then 65 x 31 + 66 = 2081, which leaves hue 281.
  for (const char16_t unit : QString::fromStdString(channel.id()).toStdU16String()) hue = (hue * 31 + unit) % 360;
  return QColor::fromHslF(hue / 360.0f, 0.65f, 0.55f, 1.0f);
}

}  // namespace quantorium
