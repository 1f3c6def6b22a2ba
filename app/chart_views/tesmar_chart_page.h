#pragma once
// The pressure chart page of one opened .tesmar measurement: the 2D pressure pictures (or their 3D
// view) with the mode column and palette legend, the stacked charts, the measurement's videos, and
// below them the playback controls and the frame slider, all over the three load overlays.
//
// TesmarChartWrapper owns the chart and toolbar state holders (it closes them when it goes, which
// cancels every running read); the caller owns the PlaybackBloc, which the page initialises once
// the measurement has loaded and then drives with the user's navigation.
//
//   auto* page = new TesmarChartWrapper(uiData, uiSettings, {}, playback, parent);

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart_views/chart_info_table.h"
#include "chart_views/video_playback.h"
#include "core/file_storage_repository.h"
#include "domain/tesmar_mask.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "foundation/stream.h"
#include "pressure_charts/tesmar_chart_state.h"
#include "pressure_views/pressure_scene_source.h"

class QLabel;

namespace quantorium {

class BottomSlider;
class ChartLoadOverlay;
class LayoutSplitCubit;
class MeasurementFileTurns;
class MaskCalculationSettingsCubit;
class PageNavigator;
class PlaybackBloc;
class TesmarChartColumn;
class TesmarChartCubit;
class TesmarChartPlaybackControls;
class TesmarChartToolbarCubit;
class TesmarIoMagician;

inline constexpr const char* kChartLoadErrorText = "There was an error loading the chart";

// What a chart page shows.
struct TesmarUiData {
  std::filesystem::path file;
  std::shared_ptr<TesmarIoMagician> tesmarIoMagician;
  // The measurement's videos; may be empty.
  std::vector<PlaybackVideo> videoControllers;
  // Builds the element shown above the videos; unset for none.
  std::function<QWidget*(QWidget* parent)> videoPrefix;
  // Where the chart's workers log.
  FileStorageRepository storage{StorageAppConfig(), {}};
  // Where the toolbar keeps the user's choices; required.
  std::shared_ptr<PersistedStateStore> store;
  // The program's turns of measurement-file rewrites, which the write-back of totals takes; null:
  // the chart's own.
  std::shared_ptr<MeasurementFileTurns> turns;
};

// How a chart page shows it; callers build a new one on every change of their settings.
struct TesmarUiSettings {
  int fractionDigitsPressure = 0;
  int fractionDigitsArea = 0;
  int fractionDigitsForce = 0;
  bool smoothedPressureColors = false;
  std::int64_t framesToShow = 2000;
  std::optional<std::chrono::microseconds> maxDisplayDuration;
  std::optional<std::int64_t> preparationMemoryBudgetBytes;
  bool showAllOnOpen = false;
  // Every caller passes 250 ms; the page does not read it.
  std::chrono::milliseconds frameStepInterval{250};
  bool swapLeftRightColors = false;
  bool showIsobars = false;
  bool enable3D = true;
  Pressure3DMode pressure3DMode = Pressure3DMode::columns;
  std::uint32_t pressure3DSurfaceEdgeColor = 0xFF000000;
  // Phone layout: picture and slider only.
  bool compactLayout = false;
  std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter;
  // Replaces the default charts pane when it gives an element.
  std::function<QWidget*(QWidget* parent)> chartsBuilder;
  std::function<std::string(const TesmarOfflineDeviceInformation&)> deviceNameForLegend;
  // A measurement with a mask also offers its per-area charts; these hold their mean-pressure
  // mode (none: loaded cells) and give the duration shown first (unset: 600 s).
  std::shared_ptr<MaskCalculationSettingsCubit> maskCalculationSettings;
  std::function<std::optional<std::chrono::microseconds>()> maskPreviewDuration;
};

class ArchiveChartViewSelection;
class MaskChartControls;
struct MaskChartRange;

// A host that shows the total/mask views of a measurement itself: it names the mask shown (one
// applied and not yet stored included) and keeps the view choice and the mask chart options, so
// they outlive the pages it builds; its own header carries the selector and the mask toolbar.
struct ArchiveChartsHosting {
  // Null: no mask views.
  std::shared_ptr<const TesmarMask> mask;
  std::shared_ptr<ArchiveChartViewSelection> selection;
  std::shared_ptr<MaskChartControls> controls;
  // The windows the mask charts start with, by mask metric; unset: the whole measurement.
  std::function<std::map<int, MaskChartRange>(const TesmarChartLoaded&)> valueRanges;
};

// The page parameters, handed down unchanged from the wrapper to the loaded page.
struct TesmarChartPageParameters {
  std::optional<bool> isToolbarDrawerOpen;
  std::function<void(bool)> onToolbarDrawerChanged;
  std::vector<TesmarArea> activeAreas;
  std::optional<std::vector<TesmarArea>> areasForBorderColor;
  bool shouldDrawColoredBorder = true;
  double borderWidth = 1;
  double maskBorderWidth = 3;
  std::uint32_t borderColor = 0xFF000000;
  // Where the info table opens a device's configuration.
  PageNavigator* navigator = nullptr;
  ChartInfoTable::ConfigurationPageBuilder configurationPage;
  std::optional<ArchiveChartsHosting> archiveCharts;
};

// A device's legend name: its geometry's SKU and chirality, trimmed, lower-cased and joined by "_"
// (either alone when the other is empty), else its TESMAR id.
std::string configStyleDeviceNameForLegend(const TesmarOfflineDeviceInformation& device);

// The identity of a device's legend column: cut-off "#" levels as "pressure-colour" joined by "|".
std::string paletteSignature(const TesmarConfiguration& configuration);
// The first palette of the configuration's cell groups; one without levels when there is none.
TesmarColorPalette firstConfigurationPalette(const TesmarConfiguration& configuration);
// The devices that get a legend column: one per distinct signature, in device order; devices
// whose palette has no levels get none.
std::vector<TesmarOfflineDeviceInformation> legendDevices(const TesmarChartLoaded& chart);
// n columns of 100/3 px with 8 px between them.
double legendWidth(std::size_t columns);

class ChartLoadedPage;

// Below the wrapper: the load overlays over the loading box, the loaded page or the error text.
class TesmarChartMediator : public QWidget {
 public:
  TesmarChartMediator(TesmarUiData uiData, TesmarUiSettings uiSettings, TesmarChartPageParameters parameters,
                      std::shared_ptr<TesmarChartCubit> chartCubit, std::shared_ptr<TesmarChartToolbarCubit> toolbar,
                      std::shared_ptr<PlaybackBloc> playback, Clock& clock, QWidget* parent = nullptr);
  ~TesmarChartMediator() override;

  void setUiSettings(TesmarUiSettings uiSettings);
  void setParameters(TesmarChartPageParameters parameters);

  // The loaded page, or null while loading or after an error.
  ChartLoadedPage* loadedPage() const { return _loaded; }
  QLabel* errorText() const { return _error; }
  bool showsLoadingBox() const;
  // Outermost first: navigation, preparation, statistics.
  std::vector<ChartLoadOverlay*> overlays() const { return {_navigationOverlay, _preparationOverlay, _statisticsOverlay}; }
  int playbackInitializations() const { return _initializations; }
  int frameReadRequests() const { return _frameReadRequests; }

 private:
  void onChartState(const TesmarChartState& state);
  void onPlayback(const PlaybackState& state);
  void show(QWidget* content);

  TesmarUiData _uiData;
  TesmarUiSettings _uiSettings;
  TesmarChartPageParameters _parameters;
  std::shared_ptr<TesmarChartCubit> _chartCubit;
  std::shared_ptr<TesmarChartToolbarCubit> _toolbar;
  std::shared_ptr<PlaybackBloc> _playback;
  Clock& _clock;
  bool _initialized = false;
  int _initializations = 0;
  int _frameReadRequests = 0;
  std::int64_t _frame = 0;
  ChartLoadOverlay* _navigationOverlay = nullptr;
  ChartLoadOverlay* _preparationOverlay = nullptr;
  ChartLoadOverlay* _statisticsOverlay = nullptr;
  QWidget* _content = nullptr;
  QWidget* _current = nullptr;
  ChartLoadedPage* _loaded = nullptr;
  QLabel* _error = nullptr;
  Subscription _chartStates;
  Subscription _playbackStates;
};

class TesmarChartWrapper : public QWidget {
 public:
  // "TesmarChartWrapper_true" with videos, "TesmarChartWrapper_false" without: a host that gets
  // another key builds a new page (which opens the measurement again).
  static QString keyFor(const TesmarUiData& uiData);

  TesmarChartWrapper(TesmarUiData uiData, TesmarUiSettings uiSettings, TesmarChartPageParameters parameters,
                     std::shared_ptr<PlaybackBloc> playback, QWidget* parent = nullptr, Clock& clock = Clock::system());
  // Closes the chart and toolbar state holders (cancelling their reads) after the page is gone.
  ~TesmarChartWrapper() override;

  QString key() const { return objectName(); }
  void setUiSettings(TesmarUiSettings uiSettings);
  void setParameters(TesmarChartPageParameters parameters);

  const std::shared_ptr<TesmarChartCubit>& chartCubit() const { return _chartCubit; }
  const std::shared_ptr<TesmarChartToolbarCubit>& toolbarCubit() const { return _toolbar; }
  TesmarChartMediator* mediator() const { return _mediator; }

 private:
  std::shared_ptr<TesmarChartCubit> _chartCubit;
  std::shared_ptr<TesmarChartToolbarCubit> _toolbar;
  TesmarChartMediator* _mediator = nullptr;
};

}  // namespace quantorium
