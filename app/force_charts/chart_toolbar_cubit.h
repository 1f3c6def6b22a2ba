#pragma once
// What the user chooses about a force chart, kept across runs: the toolbar items (some groups
// exclude each other), the Y maxima of the force and pressure axes, and per file the series hidden
// through the legend.
//
// Thread contract: UI thread only.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "force_charts/force_chart_series.h"
#include "foundation/persisted_cubit.h"
#include "foundation/stream.h"

namespace quantorium {

enum class OverlayGroup { none, bottom, background };

enum class ChartToolbarType { trackball, legend, slider, notes, summaryInfo, zoomY, showAsPressure, videoBackground };
inline constexpr std::array<ChartToolbarType, 8> kChartToolbarTypes = {
    ChartToolbarType::trackball, ChartToolbarType::legend,         ChartToolbarType::slider,
    ChartToolbarType::notes,     ChartToolbarType::summaryInfo,    ChartToolbarType::zoomY,
    ChartToolbarType::showAsPressure, ChartToolbarType::videoBackground};

std::string_view jsonKeyOf(ChartToolbarType type);
std::optional<ChartToolbarType> chartToolbarTypeFromKey(std::string_view key);
OverlayGroup groupOf(ChartToolbarType type);

using ChartToolbarItems = InsertionOrderedMap<ChartToolbarType, bool>;
ChartToolbarItems defaultToolbarItems();

struct ChartToolbarState {
  ChartToolbarItems toolbarItems = defaultToolbarItems();
  double maxYForce = 0;
  double maxYPressure = 0;
  bool plotbandsEnabled = true;

  bool isOn(ChartToolbarType type) const;
  bool isTrackballOn() const { return isOn(ChartToolbarType::trackball); }
  bool isLegendOn() const { return isOn(ChartToolbarType::legend); }
  bool isSliderOn() const { return isOn(ChartToolbarType::slider); }
  bool isNotesOn() const { return isOn(ChartToolbarType::notes); }
  bool isSummaryOn() const { return isOn(ChartToolbarType::summaryInfo); }
  bool isZoomYOn() const { return isOn(ChartToolbarType::zoomY); }
  bool isPressureOn() const { return isOn(ChartToolbarType::showAsPressure); }
  bool isLiveVideoBackgroundOn() const { return isOn(ChartToolbarType::videoBackground); }

  bool operator==(const ChartToolbarState&) const = default;
};

nlohmann::ordered_json toJson(const ChartToolbarState& state);
// Refuses the whole form for an item key that names no item, a non-boolean or a non-number.
Result<std::string, ChartToolbarState> chartToolbarStateFromJson(const nlohmann::ordered_json& json);

class ChartToolbarCubit : public PersistedCubit<ChartToolbarState> {
 public:
  static constexpr const char* kStorageKey = "persistent_chart_toolbar";
  static constexpr double kDefaultMaxYForce = 1200;
  static constexpr double kDefaultMaxYPressure = 12;

  explicit ChartToolbarCubit(std::shared_ptr<PersistedStateStore> store);

  // Once per holder, when the page's file has loaded.
  void init(bool pressureAvailable, bool sliderAvailable);
  void toggle(ChartToolbarType type);
  // Only finite values above 0; false (and nothing changes) otherwise.
  bool changeMaxYPressure(double value);
  bool changeMaxYForce(double value);
  void requestFitAllData() { _fitAll.add(true); }
  Stream<bool> fitAllDataStream() const { return _fitAll.stream(); }

  bool sliderAvailable() const { return _sliderAvailable; }
  bool pressureAvailable() const { return _pressureAvailable; }
  void close() override;

  // The next init shows forces with the default maxima.
  void requestReset() { _resetPending = true; }

 private:
  StreamController<bool> _fitAll;
  bool _sliderAvailable = false;
  bool _pressureAvailable = false;
  bool _initialised = false;
  bool _resetPending = false;  // cleared by the init that sees it
};

// A maximum the Y axis can end at: finite and above 0.
bool isValidAxisMaximum(double value);

struct VisibleSeriesState {
  std::map<std::string, VisibleSeriesMap> files;
  bool operator==(const VisibleSeriesState&) const = default;
};

class PersistentVisibleSeriesCubit : public PersistedCubit<VisibleSeriesState> {
 public:
  static constexpr const char* kStorageKey = "persistent_visible_series";

  explicit PersistentVisibleSeriesCubit(std::shared_ptr<PersistedStateStore> store);

  // The series' visibility at the tap (before it takes effect) is inverted and stored for the file.
  void onLegendTapped(const std::string& filePath, const std::string& seriesName, bool currentlyVisible);
  std::optional<VisibleSeriesMap> visibleSeriesFor(const std::string& filePath) const;
};

}  // namespace quantorium
