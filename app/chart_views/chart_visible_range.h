#pragma once
// The visible X range of the linked charts of a measurement: one consistent view across the
// charts while four parties move it (the charts settling their axes, the user, playback, and new
// frame chunks of the chart state).
//
// It applies a range one turn later (a newer request supersedes an older one), remembers the
// range it intends to show and restores it when the charts drift, tells echoes, pans, unwanted
// zooms and collapses apart, asks the chart state for frames when the view leaves the loaded
// chunk, remembers the last view whose frames were all loaded (the committed view) and returns to
// it when the user cancels a frame read, and follows the playback frame.
//
// X values are chart milliseconds (chart_time.h). The owner gives it the X controllers by chart
// index, the shared one used while linked, the Y controllers, and its hooks; it calls
// onVisibleRangeChanged for a chart report and onPlaybackFrame for every playback frame.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QPointF>
#include <QSizeF>

#include "chart_views/after_frame_queue.h"
#include "pressure_charts/tesmar_chart_state.h"
#include "pressure_views/deferring_range_controller.h"
#include "pressure_views/edit_borders_dialog.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"

namespace quantorium {

struct XRange {
  double start = 0;
  double end = 0;
  double span() const { return end - start; }
  bool operator==(const XRange&) const = default;
};

struct YZoomFraction {
  double low = 0;
  double high = 1;
  bool operator==(const YZoomFraction&) const = default;
};

// The view before a zoom-in command, by chart index: each chart's X range and Y zoom fraction.
struct ZoomStackEntry {
  std::array<XRange, 4> xs{};
  std::array<YZoomFraction, 4> ys{};
  bool operator==(const ZoomStackEntry&) const = default;
};

class ChartVisibleRange {
 public:
  static constexpr double kMinSpan = 0.01;
  static constexpr double kSameEnd = 1e-9;
  static constexpr double kEchoTolerance = 2;
  static constexpr int kLinkedEchoes = 10;
  static constexpr int kUnlinkedEchoes = 5;
  static constexpr double kDefaultSpan = 10'000;

  struct Hooks {
    // The loaded chart state shown; null while none is.
    std::function<const TesmarChartLoaded*()> chart;
    std::function<void(std::int64_t, std::int64_t)> setNavigationViewport;
    std::function<void(std::int64_t, std::int64_t)> loadFrameRange;
    // (last, first), as the chart state holder takes them.
    std::function<void(std::int64_t, std::int64_t)> retainLoadedFrameRange;
    std::function<std::int64_t()> playbackFrame;
    std::function<void()> pause;
    std::function<void(std::int64_t)> goToFrame;
    std::function<bool()> linked;
    std::function<ChartWorkMode()> workMode;
    // A state update: the owner rebuilds.
    std::function<void()> stateUpdate;
    // The owner's own copy of the toolbar's Y zoom switch, and the Y controllers set from the
    // fractions.
    std::function<bool()> yZoomEnabled;
    std::function<void()> updateYRangeControllers;
  };

  ChartVisibleRange(Hooks hooks, std::vector<DeferringRangeController*> xControllers, DeferringRangeController* shared,
                    std::vector<DeferringRangeController*> yControllers);
  ChartVisibleRange(const ChartVisibleRange&) = delete;
  ChartVisibleRange& operator=(const ChartVisibleRange&) = delete;

  // (n − 1) × period ÷ 1000; 0 without frames.
  double maxTotalChartX() const;
  XRange clampToFullDuration(double start, double end) const;
  XRange initialRangeFromData() const;
  // While linked the shared range for every chart; else chart i's (clamped to the controllers).
  XRange visibleXRange(int chartIndex) const;
  int primaryChartIndex() const;

  struct DisplayOptions {
    std::optional<int> chartIndex;
    std::optional<std::int64_t> frameNumber;
    bool loadFrameRange = true;
    bool pushZoomStack = false;
    bool scheduleEnforce = true;
  };
  void setDisplayRange(double start, double end, DisplayOptions options);
  void setDisplayRange(double start, double end) { setDisplayRange(start, end, DisplayOptions{}); }
  void deferSetDisplayRange(double start, double end, bool onlyIfStillDefault = false);
  void scheduleEnforceIntendedXRange();
  void enforceIntendedXRange();
  void loadFrameRangeIfPannedOutside(double start, double end);
  void rememberCommittedRange(double start, double end);
  // The listener of the chart state holder's cancelled-navigation count.
  void restoreCancelledRange();
  void onVisibleRangeChanged(double start, double end, int chartIndex);
  void onPlaybackFrame(std::int64_t frame);
  void panToFrameIfNeeded(std::int64_t frame, bool forward);
  // The checks of every build: the default and the explicit range, and a reset to everything.
  void runBuildChecks();
  // A new chunk arrived: compare it with the view (it commits the view when the chunk covers it).
  void onChunkChanged();

  std::optional<XRange> intendedXRange() const { return _intendedXRange; }
  std::optional<XRange> lastValidXRange() const { return _lastValidXRange; }
  std::optional<XRange> committedXRange() const { return _committedXRange; }
  std::optional<std::int64_t> committedFrame() const { return _committedFrame; }
  int echoIgnoreCount() const { return _echoIgnoreCount; }
  bool isApplyingRange() const { return _applyingRange; }
  bool isPanSyncActive() const { return _panSyncActive; }
  int activeChartIndex() const { return _activeChartIndex; }

  // The user's zoom commands (chart_zoom_commands.cpp). Every zoom in pushes the view before it;
  // zoom out pops it; show all empties the stack. A chart index outside the charts does nothing.
  void pushZoomStackEntry();
  void zoomOut();
  void showAllData();
  // A wheel step or zoom click: delta < 0 one step in around the pointer (position within a chart
  // of that size, or the data X and Y fraction under it), delta > 0 zoom out.
  void onChartScroll(int chartIndex, double delta, QPointF position, QSizeF size, std::optional<double> dataX,
                     std::optional<double> yFraction);
  void onZoomToRange(int chartIndex, double xStart, double xEnd, std::optional<double> yLow, std::optional<double> yHigh);
  // A pan drag step (no frames read) or its end (the frames of the view are read).
  void onPanRange(int chartIndex, double start, double end, bool loadFrameRange);
  void onPanZoomEnd(int chartIndex);
  // Into (0, full); a range that collapses keeps its span from the end, or becomes everything.
  XRange clampXRange(double start, double end) const;
  // The exact ranges of the edit-borders dialog, once their frames are loaded: the X range (with
  // the view before it to come back to), the Y controllers, and the Y fractions of the loaded
  // state's axis maxima.
  struct EditBordersMaxima {
    double force = 0;
    double pressure = 0;
    double area = 0;  // capped as the area chart's axis
  };
  void applyEditBorders(const EditBordersResult& result, const EditBordersMaxima& maxima);
  // round(seconds × 10^6 ÷ period); 0 when the period is not positive or the time not finite.
  static std::int64_t secondsToFrame(std::chrono::microseconds period, double seconds);

  // Owned here because the committed view and the cancel restore them; the zoom commands of the
  // column read and write them.
  std::vector<ZoomStackEntry>& zoomStack() { return _zoomStack; }
  std::array<YZoomFraction, 4>& yZoomFractions() { return _yZoomFractions; }
  YZoomFraction& linkedYZoomFraction() { return _linkedYZoomFraction; }
  std::optional<XRange>& explicitXRange() { return _explicitXRange; }
  std::optional<XRange>& preExplicitXRange() { return _preExplicitXRange; }

 private:
  bool linked() const { return _hooks.linked ? _hooks.linked() : true; }
  std::chrono::microseconds period() const;
  std::int64_t frameAt(double timeMs) const;
  void applyXRangeToAllCharts(double start, double end);
  void setIntended(XRange range);
  static void write(DeferringRangeController& controller, double start, double end, bool endFirst);

  Hooks _hooks;
  std::vector<DeferringRangeController*> _x;
  DeferringRangeController* _shared;
  std::vector<DeferringRangeController*> _y;

  std::optional<XRange> _intendedXRange;
  std::optional<XRange> _lastValidXRange;
  std::optional<XRange> _explicitXRange;
  std::optional<XRange> _preExplicitXRange;
  std::vector<ZoomStackEntry> _zoomStack;
  std::array<YZoomFraction, 4> _yZoomFractions{};
  YZoomFraction _linkedYZoomFraction{};
  int _activeChartIndex = 0;
  std::optional<std::int64_t> _lastFrameNumber;
  bool _panSyncActive = false;
  std::optional<int> _panSyncSourceChart;
  int _echoIgnoreCount = 0;
  int _rangeGeneration = 0;
  bool _applyingRange = false;

  std::optional<XRange> _committedXRange;
  std::optional<std::int64_t> _committedFrame;
  std::optional<std::vector<XRange>> _committedXRanges;
  std::optional<std::vector<XRange>> _committedYRanges;
  std::optional<std::array<YZoomFraction, 4>> _committedYZoomFractions;
  std::vector<ZoomStackEntry> _committedZoomStack;
  std::optional<XRange> _committedExplicitXRange;
  std::optional<XRange> _committedPreExplicitXRange;

  // Last: destroying it first drops every pending step before the fields go.
  AfterFrameQueue _afterFrame;
};

}  // namespace quantorium
