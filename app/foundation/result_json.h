#pragma once
// JSON forms of Result and Option, apart from result.h to keep that header light.

#include <nlohmann/json.hpp>

#include "foundation/result.h"

namespace quantorium {

template <class T>
concept HasToJsonMember = requires(const T& v) { v.toJson(); };

// A value's JSON: its own toJson() when it has one, otherwise nlohmann's conversion.
template <class T>
nlohmann::ordered_json jsonOf(const T& value) {
  if constexpr (HasToJsonMember<T>) {
    return nlohmann::ordered_json(value.toJson());
  } else {
    return nlohmann::ordered_json(value);
  }
}

// {"type": "success", "value": v} or {"type": "failure", "value": v}; a missing value is null.
template <class F, class T>
nlohmann::ordered_json toJson(const Result<F, T>& result) {
  nlohmann::ordered_json json;
  if (result.isSuccess()) {
    json["type"] = "success";
    if constexpr (std::is_void_v<T>) {
      json["value"] = nullptr;
    } else {
      json["value"] = jsonOf(result.value());
    }
  } else {
    json["type"] = "failure";
    const auto failure = result.failure();
    json["value"] = failure ? jsonOf(*failure) : nlohmann::ordered_json(nullptr);
  }
  return json;
}

// {"type": "Some", "value": v} or {"type": "None"}: capitalised, unlike Result's texts.
template <class T>
nlohmann::ordered_json toJson(const Option<T>& option) {
  nlohmann::ordered_json json;
  if (option.isSome()) {
    json["type"] = "Some";
    json["value"] = jsonOf(option.value());
  } else {
    json["type"] = "None";
  }
  return json;
}

}  // namespace quantorium
