#pragma once
// The charts pane of a pressure measurement: up to four linked time-series charts (force, peak
// pressure, mean pressure, contact area, top to bottom, as the toolbar state chooses), the time
// axis title, and the toolbar drawer over them. The column owns every range of its charts: one X
// controller per chart, one shared while the charts are linked, one Y controller per chart, the
// Y zoom fractions, and the visible-range bookkeeping (ChartVisibleRange).
//
// It follows the chart state holder's loaded states (a new chunk is compared with the view) and
// the playback frame (the charts' cursor and, when the frame leaves the view, the view).
//
// Per-chart lists are by chart index: 0 force, 1 peak pressure, 2 area, 3 mean pressure.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart_views/chart_column_chart.h"
#include "chart_views/chart_info_table.h"
#include "chart_views/chart_visible_range.h"
#include "foundation/stream.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/tesmar_chart_cubit.h"
#include "pressure_views/deferred_widget.h"
#include "pressure_views/edit_borders_dialog.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"

class QLabel;
class QVBoxLayout;

namespace quantorium {

class TesmarToolbarCubitOverlayDrawer;

struct ChartAxisSetup {
  PhysicalParameter parameter = PhysicalParameter::force;
  double maxY = 0;
};

// The parameter and axis maximum of each of the four charts, by chart index; the area chart's maximum is capped at 350 cm².
std::array<ChartAxisSetup, 4> chartAxisSetups(const TesmarChartLoaded& chart);
// 0 force, 1 pressure, 3 mean pressure, 2 area, as the state shows them; never empty.
std::vector<int> visibleChartIndexes(const TesmarChartToolbarState& state);

class TesmarChartColumn : public QWidget {
 public:
  struct Config {
    bool swapLeftRightColors = false;
    bool isToolbarDrawerOpen = false;
    std::function<void(bool)> onToolbarDrawerChanged;
    std::optional<std::uint32_t> singleAreaColor;
    // The legend table below the charts while the legend is on.
    std::function<std::string(const TesmarOfflineDeviceInformation&)> deviceNameForLegend;
    PageNavigator* navigator = nullptr;
    ChartInfoTable::ConfigurationPageBuilder configurationPage;
  };

  TesmarChartColumn(Config config, std::shared_ptr<TesmarChartCubit> chartCubit, std::shared_ptr<PlaybackBloc> playback,
                    std::shared_ptr<TesmarChartToolbarCubit> toolbarCubit, QWidget* parent = nullptr);
  ~TesmarChartColumn() override;

  void setToolbarDrawerOpen(bool open);

  const std::shared_ptr<const TesmarChartLoaded>& chart() const { return _chart; }
  ChartVisibleRange& range() { return *_range; }
  // The shown chart of a chart index, or null.
  ChartColumnChart* chartAt(int chartIndex) const;
  std::vector<int> shownChartIndexes() const { return _shownIndexes; }
  QString timeAxisTitle() const;
  TesmarToolbarCubitOverlayDrawer* drawer() const { return _drawer; }
  // The open edit-borders dialog, or null.
  EditBordersDialog* editBordersDialog() const { return _editBorders; }
  ChartInfoTable* legend() const { return _legend; }
  const TesmarChartToolbarState& toolbarState() const { return _toolbarState; }
  bool linked() const { return _toolbarState.isLinkChartsEnabled; }

 private:
  void onChartState(const TesmarChartState& state);
  void onToolbarState(const TesmarChartToolbarState& state);
  void onPlayback(const PlaybackState& state);
  void rebuild();
  void updateYRangeControllers();
  ChartColumnChart::Config chartConfig(int chartIndex) const;
  double maxTotalChartX() const { return _range->maxTotalChartX(); }
  // The toolbar's Set Range: the exact ranges, applied once their frames are loaded.
  void editBorders();
  static QCoro::Task<> applyEditBorders(QPointer<TesmarChartColumn> self, std::shared_ptr<TesmarChartCubit> cubit,
                                        std::shared_ptr<const TesmarChartLoaded> chart, EditBordersResult result);

  Config _config;
  std::shared_ptr<TesmarChartCubit> _chartCubit;
  std::shared_ptr<PlaybackBloc> _playback;
  std::shared_ptr<TesmarChartToolbarCubit> _toolbarCubit;
  std::shared_ptr<const TesmarChartLoaded> _chart;
  TesmarChartToolbarState _toolbarState;
  std::int64_t _frame = 0;

  std::array<DeferringRangeController, 4> _rangeControllers;
  DeferringRangeController _sharedRangeController;
  std::array<DeferringRangeController, 4> _rangeControllersY;
  std::unique_ptr<ChartVisibleRange> _range;

  // Each chart is built one turn after its place is shown, so the column appears first.
  std::map<int, DeferredWidget*> _charts;
  std::vector<int> _shownIndexes;
  QWidget* _body = nullptr;
  QVBoxLayout* _chartsLayout = nullptr;
  QLabel* _title = nullptr;
  ChartInfoTable* _legend = nullptr;
  QWidget* _legendStrip = nullptr;  // scrolls the legend sideways where the column is narrow
  TesmarToolbarCubitOverlayDrawer* _drawer = nullptr;
  QPointer<EditBordersDialog> _editBorders;

  Subscription _chartStates;
  Subscription _toolbarStates;
  Subscription _playbackStates;
  Subscription _cancelledNavigation;
};

}  // namespace quantorium
