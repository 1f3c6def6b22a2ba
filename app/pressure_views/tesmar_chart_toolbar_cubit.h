#pragma once
// Which of the stacked pressure charts are shown, what a drag in them does, and a few display
// options of the chart page. The persisted holder restores the user's last choice under
// "tesmar_chart_toolbar" when a pressure chart opens and stores every later state.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enum_names.h"
#include "domain/tesmar_frame.h"
#include "foundation/persisted_cubit.h"
#include "foundation/result.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"

namespace quantorium {

enum class ChartWorkMode {
  position,  // clicking or dragging moves the frame cursor
  zoomIn,    // dragging across a time range zooms into it
  pan,       // dragging moves through time
};

template <>
struct EnumNames<ChartWorkMode> {
  static constexpr std::string_view typeName = "ChartWorkMode";
  static constexpr std::array<std::string_view, 3> names = {"position", "zoomIn", "pan"};
};

class TesmarChartToolbarState {
 public:
  static constexpr const char* kStoragePrefix = "tesmar_chart_toolbar";

  // The initial state.
  TesmarChartToolbarState() = default;

  bool isShowTimeControlsEnabled = false;
  bool isShowTimeSliderEnabled = true;
  bool isShowForceChartEnabled = true;
  bool isShowPressureChartEnabled = true;
  bool isShowAreaChartEnabled = false;
  ChartWorkMode workMode = ChartWorkMode::position;
  bool isYZoomEnabled = false;
  bool isLinkChartsEnabled = true;
  bool isShowLegendEnabled = true;
  bool isShowMeanPressureChartEnabled = false;
  MeanPressureMode meanPressureMode = MeanPressureMode::allCells;

  // Force, peak pressure, area, mean pressure.
  std::array<bool, 4> allCharts() const {
    return {isShowForceChartEnabled, isShowPressureChartEnabled, isShowAreaChartEnabled,
            isShowMeanPressureChartEnabled};
  }

  TesmarChartToolbarState withShowTimeControls(bool on) const { return with(&TesmarChartToolbarState::isShowTimeControlsEnabled, on); }
  TesmarChartToolbarState withShowTimeSlider(bool on) const { return with(&TesmarChartToolbarState::isShowTimeSliderEnabled, on); }
  TesmarChartToolbarState withShowForceChart(bool on) const { return with(&TesmarChartToolbarState::isShowForceChartEnabled, on); }
  TesmarChartToolbarState withShowPressureChart(bool on) const { return with(&TesmarChartToolbarState::isShowPressureChartEnabled, on); }
  TesmarChartToolbarState withShowAreaChart(bool on) const { return with(&TesmarChartToolbarState::isShowAreaChartEnabled, on); }
  TesmarChartToolbarState withWorkMode(ChartWorkMode mode) const { return with(&TesmarChartToolbarState::workMode, mode); }
  TesmarChartToolbarState withYZoom(bool on) const { return with(&TesmarChartToolbarState::isYZoomEnabled, on); }
  TesmarChartToolbarState withLinkCharts(bool on) const { return with(&TesmarChartToolbarState::isLinkChartsEnabled, on); }
  TesmarChartToolbarState withShowLegend(bool on) const { return with(&TesmarChartToolbarState::isShowLegendEnabled, on); }
  TesmarChartToolbarState withShowMeanPressureChart(bool on) const { return with(&TesmarChartToolbarState::isShowMeanPressureChartEnabled, on); }
  TesmarChartToolbarState withMeanPressureMode(MeanPressureMode mode) const { return with(&TesmarChartToolbarState::meanPressureMode, mode); }

  // The eleven keys in field order.
  nlohmann::ordered_json toJson() const;
  // The eight flags and "workMode" are required; the mean-pressure chart flag (false) and mode
  // (allCells) may be missing. Any other value makes the record unreadable.
  static Result<std::string, TesmarChartToolbarState> fromJson(const nlohmann::ordered_json& json);
  static PersistedStateCodec<TesmarChartToolbarState> codec();

  std::string toString() const;

  bool operator==(const TesmarChartToolbarState&) const = default;

 private:
  template <class T>
  TesmarChartToolbarState with(T TesmarChartToolbarState::*field, T value) const {
    auto copy = *this;
    copy.*field = value;
    return copy;
  }
};

// The functions the toolbar's action buttons call; the host supplies them.
struct TesmarToolbarActions {
  std::function<void()> onUndoZoom;
  std::function<void()> onSetRange;
  std::function<void()> onFitAllData;
};

// A state with no chart on gets one back: the first of force, area, peak pressure and mean
// pressure that the current state shows, else force.
TesmarChartToolbarState showAtLeastOneChart(TesmarChartToolbarState next, const TesmarChartToolbarState& current);

class TesmarChartToolbarCubit : public Cubit<TesmarChartToolbarState> {
 public:
  explicit TesmarChartToolbarCubit(TesmarChartToolbarState initial = {}) : Cubit(initial) {}

  // The only way the toolbar views change the state.
  void setToolbarState(const TesmarChartToolbarState& next) { emit(showAtLeastOneChart(next, state())); }
};

// Restores the stored state at construction (an unreadable record leaves the initial state and
// one warning) and stores every state it holds from then on.
class TesmarChartToolbarCubitHydrated : public TesmarChartToolbarCubit {
 public:
  explicit TesmarChartToolbarCubitHydrated(std::shared_ptr<PersistedStateStore> store);

  static std::string storageKey();

 private:
  void store(const TesmarChartToolbarState& state);

  std::shared_ptr<PersistedStateStore> _store;
  Subscription _writeBack;
};

}  // namespace quantorium
