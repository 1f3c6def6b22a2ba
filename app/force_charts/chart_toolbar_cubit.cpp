/*
 * Keeps the chart toolbar's switches, the two Y maxima and the legend choices per file as cubit
 * state, with the JSON codecs that the persisted base class is given. A toolbar cubit is built
 * first, which fills gaps in the restored state, then init adapts that state to the loaded file,
 * and after that toggle and the changeMax methods edit it. Each edit copies the state, changes the
 * copy and emits it whole. In a maximum, 0 means unset until init replaces it with a default.
 */
#include "force_charts/chart_toolbar_cubit.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace quantorium {

namespace {

// The order must match the declaration order of ChartToolbarType, because jsonKeyOf indexes this
// table by the enum value and chartToolbarTypeFromKey casts the index back: index 3 is "notes" and
// ChartToolbarType::notes. These texts are also the stored form, so renaming one makes the decoder
// refuse states saved under the old key.
constexpr std::array<std::string_view, 8> kKeys = {"trackball", "legend",  "slider",         "notes",
                                                   "summaryInfo", "zoomY", "showAsPressure", "videoBackground"};

// An empty result means the item is missing, which is different from being off: the constructor
// and init put a default in its place.
std::optional<bool> valueIn(const ChartToolbarItems& items, ChartToolbarType type) {
  for (const auto& [item, on] : items) {
    if (item == type) return on;
  }
  return std::nullopt;
}

// Overwriting in place keeps the item's position, and an item that is missing goes to the end.
void setIn(ChartToolbarItems& items, ChartToolbarType type, bool on) {
  for (auto& [item, value] : items) {
    if (item == type) {
      value = on;
      return;
    }
  }
  items.emplace_back(type, on);
}

PersistedStateCodec<ChartToolbarState> toolbarCodec() {
  return {[](const ChartToolbarState& s) { return toJson(s); }, chartToolbarStateFromJson};
}

// Writes one object per file, holding a boolean per series name. Decoding is all or nothing: the
// first entry of the wrong type fails the whole form.
PersistedStateCodec<VisibleSeriesState> visibleSeriesCodec() {
  return {[](const VisibleSeriesState& s) {
            nlohmann::ordered_json json = nlohmann::ordered_json::object();
            for (const auto& [file, series] : s.files) {
              auto& inner = json[file] = nlohmann::ordered_json::object();
              for (const auto& [name, visible] : series) inner[name] = visible;
            }
            return json;
          },
          [](const nlohmann::ordered_json& json) -> Result<std::string, VisibleSeriesState> {
            if (!json.is_object()) return Failure(std::string("visible series are not an object"));
            VisibleSeriesState state;
            for (const auto& [file, inner] : json.items()) {
              if (!inner.is_object()) return Failure("the series of " + file + " are not an object");
              for (const auto& [name, visible] : inner.items()) {
                if (!visible.is_boolean()) return Failure("the visibility of " + name + " is not a boolean");
                // The file's entry comes into being with its first series, so a file stored with
                // an empty object is absent after decoding.
                state.files[file][name] = visible.get<bool>();
              }
            }
            return Success(std::move(state));
          }};
}

}  // namespace

std::string_view jsonKeyOf(ChartToolbarType type) { return kKeys[static_cast<std::size_t>(type)]; }

std::optional<ChartToolbarType> chartToolbarTypeFromKey(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<ChartToolbarType>(i);
  }
  return std::nullopt;
}

// Items of the same group exclude each other in toggle. The group none is exempt, so those items
// switch independently.
OverlayGroup groupOf(ChartToolbarType type) {
  switch (type) {
    case ChartToolbarType::notes:
    case ChartToolbarType::summaryInfo:
      return OverlayGroup::bottom;
    case ChartToolbarType::videoBackground:
      return OverlayGroup::background;
    default:
      return OverlayGroup::none;
  }
}

// The list is built on the first call, with trackball and slider on and the other items off.
// Callers get a copy they may change.
ChartToolbarItems defaultToolbarItems() {
  static const ChartToolbarItems defaults = [] {
    ChartToolbarItems items;
    for (const auto type : kChartToolbarTypes) {
      items.emplace_back(type, type == ChartToolbarType::trackball || type == ChartToolbarType::slider);
    }
    return items;
  }();
  return defaults;
}

// An item missing from the list reads as off.
bool ChartToolbarState::isOn(ChartToolbarType type) const { return valueIn(toolbarItems, type).value_or(false); }

nlohmann::ordered_json toJson(const ChartToolbarState& state) {
  nlohmann::ordered_json items = nlohmann::ordered_json::object();
  for (const auto& [type, on] : state.toolbarItems) items[std::string(jsonKeyOf(type))] = on;
  return {{"toolbarItems", items},
          {"maxYForce", static_cast<double>(state.maxYForce)},
          {"maxYPressure", static_cast<double>(state.maxYPressure)},
          {"plotbandsEnabled", state.plotbandsEnabled}};
}

// The toolbarItems object is required, while the maxima and plotbandsEnabled may be absent and
// then keep their initial values of 0 and true.
Result<std::string, ChartToolbarState> chartToolbarStateFromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object() || !json.contains("toolbarItems") || !json["toolbarItems"].is_object()) {
    return Failure(std::string("toolbarItems is not an object"));
  }
  ChartToolbarState state;
  // A fresh state already holds all the default items. Without clearing them, the constructor
  // could not tell which items the stored form lacks.
  state.toolbarItems.clear();
  for (const auto& [key, value] : json["toolbarItems"].items()) {
    const auto type = chartToolbarTypeFromKey(key);
    if (!type) return Failure("unknown toolbar item " + key);
    if (!value.is_boolean()) return Failure("toolbar item " + key + " is not a boolean");
    state.toolbarItems.emplace_back(*type, value.get<bool>());
  }
  for (const auto& [key, field] : {std::pair{"maxYForce", &state.maxYForce}, std::pair{"maxYPressure", &state.maxYPressure}}) {
    if (!json.contains(key)) continue;
    if (!json[key].is_number()) return Failure(std::string(key) + " is not a number");
    *field = json[key].get<double>();
  }
  if (json.contains("plotbandsEnabled")) {
    if (!json["plotbandsEnabled"].is_boolean()) return Failure(std::string("plotbandsEnabled is not a boolean"));
    state.plotbandsEnabled = json["plotbandsEnabled"].get<bool>();
  }
  return Success(std::move(state));
}

// NaN and the infinities fail isfinite. Zero must be refused as well, since it stands for an unset
// maximum in the state.
bool isValidAxisMaximum(double value) { return std::isfinite(value) && value > 0; }

ChartToolbarCubit::ChartToolbarCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(ChartToolbarState{}, kStorageKey, toolbarCodec(), std::move(store)) {
  // Items missing from the stored form get their defaults, in declaration order.
  auto next = state();
  ChartToolbarItems items;
  // A stored value wins over the default: a form holding just legend = true ends up with
  // trackball, legend and slider on and the rest off.
  for (const auto& [type, on] : defaultToolbarItems()) items.emplace_back(type, valueIn(state().toolbarItems, type).value_or(on));
  next.toolbarItems = std::move(items);
  // A stored maximum that no axis can end at is taken as unset.
  if (!isValidAxisMaximum(next.maxYForce)) next.maxYForce = 0;
  if (!isValidAxisMaximum(next.maxYPressure)) next.maxYPressure = 0;
  emit(next);
}

// Takes effect on the first call and ignores later ones, so a requestReset has to come before it
// to have an effect here.
void ChartToolbarCubit::init(bool pressureAvailable, bool sliderAvailable) {
  if (_initialised) return;
  _initialised = true;
  _pressureAvailable = pressureAvailable;
  _sliderAvailable = sliderAvailable;
  // Reads and clears the request in one step.
  const bool reset = std::exchange(_resetPending, false);
  auto next = state();
  // With a slider available the stored choice stands, or on if there is none; without one the item
  // is set to on whatever was stored.
  setIn(next.toolbarItems, ChartToolbarType::slider,
        sliderAvailable ? valueIn(next.toolbarItems, ChartToolbarType::slider).value_or(true) : true);
  // The video background starts off for every holder, even if it was stored as on.
  setIn(next.toolbarItems, ChartToolbarType::videoBackground, false);
  // Pressure is shown just when the file offers it, no reset is pending and the stored choice is
  // on.
  setIn(next.toolbarItems, ChartToolbarType::showAsPressure,
        pressureAvailable && !reset && valueIn(next.toolbarItems, ChartToolbarType::showAsPressure).value_or(false));
  // A stored maximum of 800 stays 800, while 0 or a pending reset gives 1200.
  if (reset || next.maxYForce == 0) next.maxYForce = kDefaultMaxYForce;
  if (reset || next.maxYPressure == 0) next.maxYPressure = kDefaultMaxYPressure;
  emit(next);
}

// Flips one item and switches off the others of its group. With notes on, toggling summaryInfo
// turns it on and notes off; toggling summaryInfo again turns it off and leaves notes off.
void ChartToolbarCubit::toggle(ChartToolbarType type) {
  const auto current = valueIn(state().toolbarItems, type);
  if (!current) return;
  auto next = state();
  for (auto& [item, on] : next.toolbarItems) {
    if (item == type) {
      on = !*current;
    } else if (groupOf(type) != OverlayGroup::none && groupOf(item) == groupOf(type)) {
      on = false;
    }
  }
  emit(next);
}

// The check comes before the copy, so a refused value emits nothing.
bool ChartToolbarCubit::changeMaxYPressure(double value) {
  if (!isValidAxisMaximum(value)) return false;
  auto next = state();
  next.maxYPressure = value;
  emit(next);
  return true;
}

bool ChartToolbarCubit::changeMaxYForce(double value) {
  if (!isValidAxisMaximum(value)) return false;
  auto next = state();
  next.maxYForce = value;
  emit(next);
  return true;
}

// Ends the fit-all stream before the base class closes.
void ChartToolbarCubit::close() {
  _fitAll.close();
  PersistedCubit::close();
}

PersistentVisibleSeriesCubit::PersistentVisibleSeriesCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(VisibleSeriesState{}, kStorageKey, visibleSeriesCodec(), std::move(store)) {}

void PersistentVisibleSeriesCubit::onLegendTapped(const std::string& filePath, const std::string& seriesName,
                                                  bool currentlyVisible) {
  auto next = state();
  // Indexing creates the file and series entries on the first tap. Tapping a visible series stores
  // false, and the file's other series keep their choices.
  next.files[filePath][seriesName] = !currentlyVisible;
  emit(next);
}

// An empty result means nothing was ever chosen for this file, which the series builder treats as
// everything visible.
std::optional<VisibleSeriesMap> PersistentVisibleSeriesCubit::visibleSeriesFor(const std::string& filePath) const {
  const auto it = state().files.find(filePath);
  if (it == state().files.end()) return std::nullopt;
  return it->second;
}

}  // namespace quantorium
