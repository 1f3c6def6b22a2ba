/*
 * Turns the translation state into JSON and back, and hands that pair of functions to the
 * persisted base class. Reading is strict inside a mapping, where the helpers throw on a missing
 * key or a wrong type, and lenient around it, where an entry without the two expected objects is
 * passed over. One malformed mapping therefore rejects the whole stored state, while an incomplete
 * entry costs itself alone.
 */
#include "recording/lst_matrix_translation_cubit.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace quantorium {

namespace {

const nlohmann::ordered_json& member(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) throw std::invalid_argument(std::string("missing \"") + key + "\"");
  return object.at(key);
}

// Integers are accepted too and pass through double, so an integer field is exact up to 2^53; the
// callers' casts cut 2.9 to 2.
double number(const nlohmann::ordered_json& object, const char* key) {
  const auto& value = member(object, key);
  if (!value.is_number()) throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
  return value.get<double>();
}

// Iterating a JSON object walks its values and iterating a number yields the number itself, so
// without this check a wrong shape would be read as a list.
const nlohmann::ordered_json& array(const nlohmann::ordered_json& value, const char* what) {
  if (!value.is_array()) throw std::invalid_argument(std::string(what) + " is not a list");
  return value;
}

}  // namespace

// The explicit array() matters for empty lists: a default JSON value is null, which fromJson would
// refuse as not being a list.
nlohmann::ordered_json SensorCellMapping::toJson() const {
  auto outer = nlohmann::ordered_json::array();
  for (const auto& row : cellMapping) {
    auto inner = nlohmann::ordered_json::array();
    for (const auto& position : row) {
      auto contributions = nlohmann::ordered_json::array();
      for (const auto& c : position) contributions.push_back({{"cellNumber", c.cellNumber}, {"fraction", c.fraction}});
      inner.push_back(std::move(contributions));
    }
    outer.push_back(std::move(inner));
  }
  return {{"cellMapping", std::move(outer)}, {"gridSize", {{"height", height}, {"width", width}}}};
}

SensorCellMapping SensorCellMapping::fromJson(const nlohmann::ordered_json& json) {
  SensorCellMapping mapping;
  for (const auto& row : array(member(json, "cellMapping"), "\"cellMapping\"")) {
    auto& rowOut = mapping.cellMapping.emplace_back();
    for (const auto& position : array(row, "a row of \"cellMapping\"")) {
      auto& positionOut = rowOut.emplace_back();
      for (const auto& contribution : array(position, "a grid position")) {
        if (!contribution.is_object()) throw std::invalid_argument("a contribution is not an object");
        positionOut.push_back({static_cast<std::int64_t>(number(contribution, "cellNumber")), number(contribution, "fraction")});
      }
    }
  }
  const auto& size = member(json, "gridSize");
  if (!size.is_object()) throw std::invalid_argument("\"gridSize\" is not an object");
  mapping.height = static_cast<std::int64_t>(number(size, "height"));
  mapping.width = static_cast<std::int64_t>(number(size, "width"));
  return mapping;
}

PersistedStateCodec<LstMatrixTranslationState> LstMatrixTranslationCubit::codec() {
  return {
      [](const LstMatrixTranslationState& state) {
        auto entries = nlohmann::ordered_json::array();
        for (const auto& [configuration, mapping] : state.mappings) {
          // The configuration is not written; the empty object in its place is the shape the
          // reader asks for.
          entries.push_back({{"sensor_information", nlohmann::ordered_json::object()}, {"cell_mapping", mapping.toJson()}});
        }
        return nlohmann::ordered_json{{"sensor_cell_mappings", std::move(entries)}};
      },
      [](const nlohmann::ordered_json& json) -> Result<std::string, LstMatrixTranslationState> {
        // contains has to come before operator[], which on a const object requires the key to
        // exist.
        if (!json.is_object() || !json.contains("sensor_cell_mappings") || !json["sensor_cell_mappings"].is_array()) {
          return Failure(std::string("no \"sensor_cell_mappings\" list"));
        }
        LstMatrixTranslationState state;
        for (const auto& entry : json["sensor_cell_mappings"]) {
          if (!entry.is_object()) continue;
          if (!entry.contains("sensor_information") || !entry["sensor_information"].is_object()) continue;
          if (!entry.contains("cell_mapping") || !entry["cell_mapping"].is_object()) continue;
          // A wrong shape inside throws: the restore fails and the initial state stays.
          auto mapping = SensorCellMapping::fromJson(entry["cell_mapping"]);
          // Two valid entries end as one: the first is appended under the empty configuration, the
          // second finds that key and replaces its mapping.
          const TesmarConfiguration key;
          const auto same = std::find_if(state.mappings.begin(), state.mappings.end(), [&](const auto& e) { return e.first == key; });
          if (same != state.mappings.end()) same->second = std::move(mapping);
          else state.mappings.emplace_back(key, std::move(mapping));
        }
        return Success(std::move(state));
      },
  };
}

// codec() has to be static: it runs before the base class exists.
LstMatrixTranslationCubit::LstMatrixTranslationCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(LstMatrixTranslationState{}, kStoragePrefix, codec(), std::move(store)) {}

}  // namespace quantorium
