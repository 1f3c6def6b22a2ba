/*
 * Works out the time and value window each mask chart shows, and changes it on zoom, on a chart's
 * own report and on undo. Reads go through forMetric, which lays stored windows over the owner's
 * base ranges. Each change that takes effect ends in one notification, and an undo step is a
 * snapshot of what forMetric returned before the change. The remaining functions give metric
 * labels and units and pass the holders through the widget tree.
 */
#include "mask_results/mask_chart_viewport.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// Both mean-pressure metrics share one window, so the controller converts an incoming index before
// it touches a map: 4 becomes 2, the rest stay.
int sharedMetric(int metric) { return metric == kMaskMetricMeanPressureAllCells ? kMaskMetricMeanPressureLoadedCells : metric; }

void checkMetric(int metric) {
  if (metric < 0 || metric > 4) throw std::invalid_argument("metric: " + std::to_string(metric));
}

constexpr int kViewportMetrics[] = {0, 1, 2, 3};

}  // namespace

QString maskMetricUnit(int metric) {
  checkMetric(metric);
  static const char* const units[] = {"N", "kPa", "kPa", "cm²", "kPa"};
  return QString::fromUtf8(units[metric]);
}

QString maskMetricLabel(const QObject* place, int metric) {
  checkMetric(metric);
  const auto& texts = uiTexts(place);
  switch (metric) {
    case kMaskMetricForce:
      return texts.maskMetricForce();
    case kMaskMetricPeakPressure:
      return texts.maskMetricPeakPressure();
    case kMaskMetricArea:
      return texts.maskMetricArea();
    default:
      return texts.maskMetricMeanPressure();
  }
}

QString maskMetricTitle(const QObject* place, int metric) {
  return maskMetricLabel(place, metric) + " (" + maskMetricUnit(metric) + ")";
}

bool MaskChartRange::isValid() const {
  return std::isfinite(timeMinimum) && std::isfinite(timeMaximum) && std::isfinite(valueMinimum) &&
         std::isfinite(valueMaximum) && timeMinimum < timeMaximum && valueMinimum < valueMaximum;
}

// Each axis is settled by itself: a stored window wins, else the base range fills in. A chart
// zoomed only in time thus keeps its base values.
std::optional<MaskChartRange> MaskChartViewportController::forMetric(int metric) const {
  metric = sharedMetric(metric);
  auto base = baseRanges.find(metric);
  // Mean pressure without a base range borrows that of peak pressure, which has the same unit.
  if (base == baseRanges.end() && metric == kMaskMetricMeanPressureLoadedCells) base = baseRanges.find(kMaskMetricPeakPressure);
  std::optional<Window> time;
  if (linked) {
    time = _sharedTimeRange;
  } else if (const auto found = _timeRanges.find(metric); found != _timeRanges.end()) {
    time = found->second;
  }
  std::optional<Window> value;
  if (const auto found = _valueRanges.find(metric); found != _valueRanges.end()) value = found->second;
  const bool hasBase = base != baseRanges.end();
  // Without a base range both axes must be stored, since nothing could fill the missing one.
  if (!hasBase && (!time || !value)) return std::nullopt;
  MaskChartRange range;
  range.timeMinimum = time ? time->first : base->second.timeMinimum;
  range.timeMaximum = time ? time->second : base->second.timeMaximum;
  range.valueMinimum = value ? value->first : base->second.valueMinimum;
  range.valueMaximum = value ? value->second : base->second.valueMaximum;
  return range;
}

void MaskChartViewportController::setRange(int metric, const MaskChartRange& range, bool remember) {
  metric = sharedMetric(metric);
  if (!range.isValid() || forMetric(metric) == range) return;
  if (remember) _history.push_back(snapshot());
  // Read before the loop, which overwrites this metric's windows while others are still mapped
  // against the old ones.
  const auto old = forMetric(metric);
  for (const int m : kViewportMetrics) {
    if (!linked && m != metric) continue;
    // The current window of m, read before its time window changes.
    const auto current = forMetric(m);
    _timeRanges[m] = {range.timeMinimum, range.timeMaximum};
    // The other charts zoom in proportion: when the old window 0 to 100 becomes 25 to 50, a chart
    // showing 0 to 40 goes to 10 to 20. A metric without a current range gets only the time
    // window.
    if (linked && old && current) {
      const auto map = [&](double v) {
        return current->valueMinimum + (v - old->valueMinimum) / (old->valueMaximum - old->valueMinimum) *
                                           (current->valueMaximum - current->valueMinimum);
      };
      _valueRanges[m] = {map(range.valueMinimum), map(range.valueMaximum)};
    }
  }
  // Stores the requested values exactly, replacing a mapped result that may carry rounding;
  // unlinked, nothing was mapped at all.
  _valueRanges[metric] = {range.valueMinimum, range.valueMaximum};
  _sharedTimeRange = Window{range.timeMinimum, range.timeMaximum};
  notify();
}

void MaskChartViewportController::setRanges(const std::map<int, MaskChartRange>& ranges) {
  if (ranges.empty()) return;
  // All ranges are checked before the first change, so one invalid range leaves windows and
  // history untouched.
  for (const auto& [metric, range] : ranges) {
    if (!range.isValid()) return;
  }
  _history.push_back(snapshot());
  Snapshot target;
  // Given both 2 and 4, the map's ascending order lets 4 win.
  for (const auto& [metric, range] : ranges) target[sharedMetric(metric)] = range;
  restore(target);
}

void MaskChartViewportController::update(bool timeAxis, int metric, double maximum, double minimum) {
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum >= maximum) return;
  metric = sharedMetric(metric);
  // Time is kept in seconds: 1500 to 4000 ms becomes 1.5 to 4.
  const Window window = timeAxis ? Window{minimum / 1000, maximum / 1000} : Window{minimum, maximum};
  auto& ranges = timeAxis ? _timeRanges : _valueRanges;
  if (const auto found = ranges.find(metric); found != ranges.end() && found->second == window) return;
  ranges[metric] = window;
  if (timeAxis) _sharedTimeRange = window;
  notify();
}

void MaskChartViewportController::undo() {
  if (_history.empty()) return;
  // Copied, since pop_back destroys the entry. The undone state is not saved, so there is no redo.
  const auto last = _history.back();
  _history.pop_back();
  restore(last);
}

// Base ranges are included, so a restored window no longer follows later changes of baseRanges.
MaskChartViewportController::Snapshot MaskChartViewportController::snapshot() const {
  Snapshot out;
  for (const int m : kViewportMetrics) {
    if (const auto range = forMetric(m)) out[m] = *range;
  }
  return out;
}

void MaskChartViewportController::restore(const Snapshot& snapshot) {
  _timeRanges.clear();
  _valueRanges.clear();
  for (const auto& [metric, range] : snapshot) {
    _timeRanges[metric] = {range.timeMinimum, range.timeMaximum};
    _valueRanges[metric] = {range.valueMinimum, range.valueMaximum};
  }
  // The map is ordered, so the lowest metric index supplies the shared time window.
  _sharedTimeRange = _timeRanges.empty() ? std::nullopt : std::optional<Window>(_timeRanges.begin()->second);
  notify();
}

void MaskChartControls::update(const std::function<void(Options&)>& change) {
  change(_options);
  notify();
}

void MaskChartViewportScope::provide(QObject* at, MaskChartViewportController* controller) { provideInTree(at, controller); }
MaskChartViewportController* MaskChartViewportScope::of(const QObject* place) {
  return findInTree<MaskChartViewportController>(place);
}
std::optional<MaskChartRange> MaskChartViewportScope::forMetric(const QObject* place, int metric) {
  const auto* controller = of(place);
  return controller ? controller->forMetric(metric) : std::nullopt;
}

void MaskChartControlsScope::provide(QObject* at, MaskChartControls* controls) { provideInTree(at, controls); }
MaskChartControls* MaskChartControlsScope::of(const QObject* place) { return findInTree<MaskChartControls>(place); }

}  // namespace quantorium
