#pragma once
// The page of one force measurement file: the force chart under its load overlays, the summary,
// notes and slider panels that the toolbar switches, and the toolbar drawer. The archive shows it
// as a preview page with a way back.
//
// Thread contract: UI thread only. Leaving the page closes its state holders; their file work is
// waited for in the background.

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "force_charts/chart_toolbar_cubit.h"
#include "force_charts/force_chart_view.h"
#include "force_charts/one_source_cubit.h"
#include "foundation/clock.h"
#include "shell_interface/shell_pages.h"
#include "pressure_views/deferring_range_controller.h"

class QLabel;
class QListWidget;
class QSlider;
class QVBoxLayout;

namespace quantorium {

class DisableWidget;

struct ChartInput {
  bool darkMode = false;
  std::chrono::microseconds maxVisibleDuration = std::chrono::seconds(600);
};

// "1min, 5s": the two largest non-zero units of h, min, s and ms; "0ms" for zero.
std::string sliderTimeText(double ms);

class ZelvoSlider : public QWidget {
 public:
  ZelvoSlider(std::shared_ptr<OneSourceCubit> cubit, ChartToolbarCubit& toolbar, QWidget* parent = nullptr);
  QSlider* slider() const { return _slider; }
  std::optional<double> draggedValue() const { return _dragged; }
  QString tooltipText() const;
  void refresh();

 private:
  std::shared_ptr<OneSourceCubit> _cubit;
  ChartToolbarCubit& _toolbar;
  DisableWidget* _disable;
  QSlider* _slider;
  QLabel* _start;
  QLabel* _end;
  QLabel* _tooltip;
  std::optional<double> _dragged;
};

class ChartToolbarDrawer : public QWidget {
 public:
  explicit ChartToolbarDrawer(ChartToolbarCubit& toolbar, QWidget* parent = nullptr);
  void rebuild();
  // Opens the edit dialog of the axis maximum now shown; `accept` answers it (for tests).
  void editMaximum();

 private:
  ChartToolbarCubit& _toolbar;
  QVBoxLayout* _rows;
  Subscription _states;
};

class ZelvoOneSourceChart : public QWidget {
 public:
  ZelvoOneSourceChart(std::filesystem::path file, ChartInput input, OneSourceDependencies dependencies,
                      ChartToolbarCubit& toolbar, std::shared_ptr<PersistentVisibleSeriesCubit> visibleSeries,
                      Clock& clock = Clock::system(), QWidget* parent = nullptr);
  ~ZelvoOneSourceChart() override;

  const std::shared_ptr<OneSourceCubit>& cubit() const { return _cubit; }
  FenwaraChartWidget* chart() const { return _chart; }
  ZelvoSlider* slider() const { return _slider; }
  QListWidget* notes() const { return _notes; }
  QWidget* summary() const { return _summary; }
  DeferringRangeController& xRange() { return _xRange; }
  // Loads and shows the window [start, end] at the chart's point budget; a failure is shown by the
  // load overlay.
  void setWindow(std::chrono::microseconds start, std::chrono::microseconds end);
  void showAll();

 private:
  void onState(const OneSourceChartState& state);
  void onToolbar(const ChartToolbarState& state);
  void viewportChanged(const LoadViewportState& state);
  void fillPanels(const OneSourceLoaded& loaded);
  DisplayUnitFormat unit() const;

  std::shared_ptr<OneSourceCubit> _cubit;
  ChartToolbarCubit& _toolbar;
  std::shared_ptr<PersistentVisibleSeriesCubit> _visibleSeries;
  ChartInput _input;
  DeferringRangeController _xRange;
  FenwaraChartWidget* _chart = nullptr;
  ZelvoSlider* _slider = nullptr;
  QListWidget* _notes = nullptr;
  QLabel* _noNotes = nullptr;
  QWidget* _notesBox = nullptr;
  QWidget* _sliderRegion = nullptr;
  QWidget* _summary = nullptr;
  QLabel* _summaryValues[5] = {};
  bool _configured = false;
  bool _wasLoaded = false;
  bool _pressureShown = false;
  std::optional<std::pair<std::chrono::microseconds, std::chrono::microseconds>> _lastWindow;
  Subscription _states;
  Subscription _toolbarStates;
  Subscription _viewport;
  Subscription _fitAll;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The archive's page of a force measurement: an app bar with the way back, the file's name and
// the toolbar drawer's switch, then the chart page, which shows its first window once the file
// has loaded. The page takes the surrounding theme's darkness.
class ForceMeasurementPreview : public QWidget {
 public:
  // With `openGaitAnalysis` the app bar offers the file's gait analysis.
  ForceMeasurementPreview(std::filesystem::path file, OneSourceDependencies dependencies, std::function<void()> back,
                          QWidget* parent = nullptr, OpenGaitAnalysis openGaitAnalysis = {});
  ~ForceMeasurementPreview() override;
  ZelvoOneSourceChart* page() const { return _page; }
  ChartToolbarDrawer* drawer() const { return _drawer; }
  ChartToolbarCubit& toolbar() { return *_toolbar; }

 private:
  std::unique_ptr<ChartToolbarCubit> _toolbar;
  ZelvoOneSourceChart* _page = nullptr;
  ChartToolbarDrawer* _drawer = nullptr;
  Subscription _firstWindow;
};

}  // namespace quantorium
