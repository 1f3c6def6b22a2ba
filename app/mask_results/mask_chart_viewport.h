#pragma once
// The two holders that steer the mask charts: the viewport (per metric, the window of time and
// value each chart shows, linked zoom and an undo history) and the display options of the results
// chart area. Both notify their listeners once per change; pages find them above themselves
// through their scopes.
//
//   MaskChartViewportScope::provide(page, &viewport);
//   if (auto range = MaskChartViewportScope::forMetric(chart, 0)) ...
//
// Thread contract: the UI event loop; listeners are called synchronously from the changing call.

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/stream.h"

namespace quantorium {

inline constexpr int kMaskMetricForce = 0;
inline constexpr int kMaskMetricPeakPressure = 1;
inline constexpr int kMaskMetricMeanPressureLoadedCells = 2;
inline constexpr int kMaskMetricArea = 3;
inline constexpr int kMaskMetricMeanPressureAllCells = 4;

// ["N", "kPa", "kPa", "cm²", "kPa"]; the unit texts are fixed English.
QString maskMetricUnit(int metric);
// "Force", "Peak pressure", "Mean pressure", "Area", "Mean pressure" in the language of `place`;
// throws std::invalid_argument ("metric: <index>") outside 0 to 4.
QString maskMetricLabel(const QObject* place, int metric);
// Label, a blank and the unit in parentheses: "Area (cm²)".
QString maskMetricTitle(const QObject* place, int metric);

struct MaskChartRange {
  double timeMinimum = 0;
  double timeMaximum = 0;
  double valueMinimum = 0;
  double valueMaximum = 0;

  // All finite, minimum below maximum on both axes.
  bool isValid() const;
  bool operator==(const MaskChartRange&) const = default;
};

// A listener list; the holders below call notify() after every change.
class ChangeNotifier {
 public:
  Subscription addListener(std::function<void()> listener) const {
    return _changes.stream().listen([listener = std::move(listener)](const int&) { listener(); });
  }
  void dispose() { _changes.close(); }

 protected:
  void notify() { _changes.add(0); }

 private:
  StreamController<int> _changes;
};

class MaskChartViewportController : public ChangeNotifier {
 public:
  using Window = std::pair<double, double>;
  using Snapshot = std::map<int, MaskChartRange>;

  // Set by the owner before each of its builds, without a notification.
  bool linked = false;
  std::map<int, MaskChartRange> baseRanges;

  // The window the metric's chart shows now (metric 4 reads as 2).
  std::optional<MaskChartRange> forMetric(int metric) const;
  void setRange(int metric, const MaskChartRange& range, bool remember = true);
  // Replaces every window as one undo step; nothing when empty or any range is not valid.
  void setRanges(const std::map<int, MaskChartRange>& ranges);
  // A visible axis range reported by a pressure chart: time in milliseconds, values in the
  // metric's unit. No history step.
  void update(bool timeAxis, int metric, double maximum, double minimum);
  void undo();

  const std::map<int, Window>& timeRanges() const { return _timeRanges; }
  const std::map<int, Window>& valueRanges() const { return _valueRanges; }
  const std::optional<Window>& sharedTimeRange() const { return _sharedTimeRange; }
  const std::vector<Snapshot>& history() const { return _history; }

 private:
  Snapshot snapshot() const;
  void restore(const Snapshot& snapshot);

  std::map<int, Window> _timeRanges;
  std::map<int, Window> _valueRanges;
  std::optional<Window> _sharedTimeRange;
  std::vector<Snapshot> _history;
};

class MaskChartControls : public ChangeNotifier {
 public:
  struct Options {
    bool showBars = false;
    bool showStatistics = false;
    bool showPeakPressure = true;
    bool showMeanPressure = false;
    double legendFraction = 0.3;
    int statisticsMetric = kMaskMetricForce;
    bool operator==(const Options&) const = default;
  };
  // The legend's drag keeps its share of the height within these.
  static constexpr double kMinimumLegendFraction = 0.15;
  static constexpr double kMaximumLegendFraction = 0.65;

  const Options& options() const { return _options; }
  // Runs the change and notifies once.
  void update(const std::function<void(Options&)>& change);

 private:
  Options _options;
};

// Hands the holders down the widget tree.
struct MaskChartViewportScope {
  static void provide(QObject* at, MaskChartViewportController* controller);
  static MaskChartViewportController* of(const QObject* place);
  static std::optional<MaskChartRange> forMetric(const QObject* place, int metric);
};

struct MaskChartControlsScope {
  static void provide(QObject* at, MaskChartControls* controls);
  static MaskChartControls* of(const QObject* place);
};

}  // namespace quantorium
