#pragma once
// The viewport of a force chart: the process (the whole measurement), the shown window, the cursor
// and the range the series hold. Every window change goes through the loader; a result counts only
// when it answers the newest request, so overlapping loads never show an older window.
//
// Thread contract: UI thread only.

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/device_status.h"
#include "foundation/stream.h"

namespace quantorium {

class ForceChartSeries;
using ForceChartSeriesList = std::vector<std::shared_ptr<ForceChartSeries>>;

using std::chrono::microseconds;

enum class LoadViewportChangeSource { chartPanZoom, external, fitAll, initialization, note, slider, trackball };
std::string toString(LoadViewportChangeSource source);

struct LoadTimeRange {
  microseconds start{0};
  microseconds end{0};
  bool operator==(const LoadTimeRange&) const = default;
};
// "0:00:00.000000..0:04:00.000000"
std::string toString(const LoadTimeRange& range);

struct LoadViewportState {
  microseconds processStart{0};
  microseconds processEnd{0};
  microseconds cursorTime{0};
  microseconds windowStart{0};
  microseconds windowEnd{0};
  microseconds dataStart{0};
  microseconds dataEnd{0};
  bool isConfigured = false;
  bool isLoading = false;
  int requestGeneration = 0;
  int dataRevision = 0;
  LoadViewportChangeSource lastSource = LoadViewportChangeSource::initialization;
  std::vector<LoadTimeRange> unreadableRanges;
  std::map<std::string, LoadTimeRange> seriesDataRanges;
  std::map<std::string, std::vector<LoadTimeRange>> seriesUnreadableRanges;
  std::exception_ptr error;

  microseconds processDuration() const { return processEnd - processStart; }
  microseconds windowDuration() const { return windowEnd - windowStart; }
  // "generation=2 source=slider loading=false process=0..600000ms cursor=300000ms window=..."
  std::string describe() const;
};

struct LoadViewportRequest {
  int generation = 0;
  microseconds windowStart{0};
  microseconds windowEnd{0};
  microseconds processStart{0};
  microseconds processEnd{0};
  int targetPointCount = 1;
  DisplayUnitFormat unit = DisplayUnitFormat::newton;
  LoadViewportChangeSource source = LoadViewportChangeSource::initialization;

  microseconds windowDuration() const { return windowEnd - windowStart; }
};

struct LoadViewportSeriesSnapshot {
  ForceChartSeriesList series;
  microseconds dataStart{0};
  microseconds dataEnd{0};
  int dataRevision = 0;
  std::vector<LoadTimeRange> unreadableRanges;
  std::map<std::string, LoadTimeRange> seriesDataRanges;
  std::map<std::string, std::vector<LoadTimeRange>> seriesUnreadableRanges;
};

class LoadViewportController {
 public:
  using Loader = std::function<QCoro::Task<LoadViewportSeriesSnapshot>(LoadViewportRequest)>;

  static constexpr int kShowAllTarget = 12000;
  static constexpr int kMoveCursorTarget = 8000;

  explicit LoadViewportController(Loader loader);
  ~LoadViewportController();
  LoadViewportController(const LoadViewportController&) = delete;
  LoadViewportController& operator=(const LoadViewportController&) = delete;

  const LoadViewportState& state() const { return _state; }
  microseconds processDuration() const { return _state.processDuration(); }
  microseconds windowDuration() const { return _state.windowDuration(); }
  // Told after each state change; nothing after dispose.
  Stream<LoadViewportState> changes() const { return _changes.stream(); }

  void configure(microseconds dataEnd, microseconds windowEnd, microseconds processEnd);
  // Completes with the loader's series (an empty list before configure); loader errors rethrown.
  QCoro::Task<ForceChartSeriesList> setWindow(DisplayUnitFormat unit, microseconds windowEnd,
                                              LoadViewportChangeSource source, microseconds windowStart,
                                              int targetPointCount,
                                              std::optional<microseconds> cursorTime = std::nullopt);
  QCoro::Task<ForceChartSeriesList> showAll(DisplayUnitFormat unit);
  QCoro::Task<ForceChartSeriesList> moveCursor(microseconds cursorTime, DisplayUnitFormat unit,
                                               LoadViewportChangeSource source = LoadViewportChangeSource::slider);
  QCoro::Task<ForceChartSeriesList> setWindowFromChart(std::optional<microseconds> cursorTime, DisplayUnitFormat unit,
                                                       microseconds windowEnd, microseconds windowStart,
                                                       int targetPointCount);
  void updateCursorFromTrackball(microseconds time);
  void cancelPendingLoad();
  void dispose();

  // The window a request for [a, b] shows: inside the process, at least 1 ms unless it is shorter.
  LoadTimeRange normalize(microseconds a, microseconds b) const;

 private:
  void commit(LoadViewportState next);
  microseconds clampToProcess(microseconds time) const;

  Loader _loader;
  LoadViewportState _state;
  std::optional<LoadViewportState> _lastStable;
  StreamController<LoadViewportState> _changes;
  bool _disposed = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Writes a trace line of the force charts at info level on the visualisation log.
void traceLoadChart(const std::string& message);

}  // namespace quantorium
