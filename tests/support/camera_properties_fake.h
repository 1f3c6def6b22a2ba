/*
 * Answers the camera-properties method channel from an in-memory table keyed by family and id. A
 * test prepares properties, resolutions and refusals through the public members; the channel
 * handler then reads the method name to tell sets, range reads and value reads apart, and takes
 * the family from that same name. A set changes the table that later reads answer from, so a test
 * can check both the logged sets and the resulting values.
 */
#pragma once
// The operating-system camera-properties plug-in for widget tests: each property (by family and
// DirectShow id) has a range and a value the test controls; sets are recorded and applied, and a
// property can refuse its range read or its next set.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/method_channel.h"

namespace quantorium::testing {

class FakeCameraProperties {
 public:
  struct Property {
    std::int64_t min = 0, max = 100, step = 1, defaultValue = 50, capsFlags = 3;
    std::int64_t value = 50, flags = 2;
    bool rangeFails = false;
  };
  // One set as it arrived; the comparison lets a test match the whole log against expected
  // entries.
  struct Set {
    std::string family;  // "CameraControl" or "VideoProcAmp"
    std::int64_t property;
    std::int64_t value;
    std::int64_t flags;
    bool operator==(const Set&) const = default;
  };

  explicit FakeCameraProperties(MethodChannelRegistry& channels) {
    // The handler captures this object's address, so the fake must stay in place while the channel
    // can call it.
    _registration = MethodChannel("oculane/camera_properties", channels).setMethodCallHandler([this](MethodCall call) { return answer(std::move(call)); });
  }

  // Family "CameraControl" or "VideoProcAmp".
  Property& property(const std::string& family, std::int64_t id) { return _properties[{family, id}]; }
  std::vector<Set> sets;
  // What "getSupportedResolutions" answers per device name (width, height); none for others.
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> resolutions;
  // Each entry refuses one set of that family and id, then is gone.
  std::set<std::pair<std::string, std::int64_t>> failNextSet;
  // What the statistics calls answer (nothing by default).
  EncodableValue previewStatistics;

 private:
  QCoro::Task<MethodResponse> answer(MethodCall call) {
    const auto* args = call.arguments.asMap();
    if (call.method == "getSupportedResolutions") {
      const auto* name = args ? args->find("deviceName") : nullptr;
      auto it = name && name->asString() ? resolutions.find(*name->asString()) : resolutions.end();
      // A missing or non-text device name ends here too, as a success without a value, not as an
      // error.
      if (it == resolutions.end()) co_return MethodResponse::success();
      EncodableList list;
      for (auto [w, h] : it->second) list.push_back(EncodableMap{{"width", EncodableValue::integer(w)}, {"height", EncodableValue::integer(h)}});
      co_return MethodResponse::success(list);
    }
    // Handled before the property lookup, since otherwise a statistics call without a property
    // would be answered with an error.
    if (call.method.starts_with("get") && call.method.ends_with("Statistics")) co_return MethodResponse::success(previewStatistics);
    const auto* property = args ? args->find("property") : nullptr;
    // Must come before the general set branch, which would log it as a set of a family called
    // "Wide".
    if (call.method == "setWide") co_return MethodResponse::success();
    if (!property) co_return MethodResponse::error("camera_properties", "no property");
    const auto id = *property->asInt();
    // Cuts off as many characters as the prefix has: "setVideoProcAmp" gives "VideoProcAmp".
    auto family = [&](std::string_view prefix) { return call.method.substr(prefix.size()); };
    if (call.method.starts_with("set")) {
      const auto name = family("set");
      const auto value = *args->find("value")->asInt();
      const auto flags = *args->find("flags")->asInt();
      // Logged before the refusal check, so the log also holds refused sets, while the stored
      // value changes only on success.
      sets.push_back(Set{name, id, value, flags});
      if (failNextSet.erase({name, id})) co_return MethodResponse::error("camera_properties", "set refused");
      // A set of an unknown property creates it, and the value is stored without comparing it to
      // the range.
      auto& p = _properties[{name, id}];
      p.value = value;
      p.flags = flags;
      co_return MethodResponse::success(EncodableMap{});
    }
    if (call.method.ends_with("Range")) {
      // Drops "get" and the five letters of "Range": "getCameraControlRange" has 21 characters, so
      // 13 remain, "CameraControl". This branch has to precede the plain read, which would keep
      // "Range" in the family and find nothing.
      const auto name = family("get").substr(0, call.method.size() - 3 - 5);
      const auto it = _properties.find({name, id});
      // A failing range affects this read only; the value can still be read and set.
      if (it == _properties.end() || it->second.rangeFails) co_return MethodResponse::error("camera_properties", "not supported");
      const auto& p = it->second;
      co_return MethodResponse::success(EncodableMap{{"min", EncodableValue::integer(p.min)},
                                                     {"max", EncodableValue::integer(p.max)},
                                                     {"step", EncodableValue::integer(p.step)},
                                                     {"default", EncodableValue::integer(p.defaultValue)},
                                                     {"capsFlags", EncodableValue::integer(p.capsFlags)}});
    }
    const auto name = family("get");
    const auto it = _properties.find({name, id});
    if (it == _properties.end()) co_return MethodResponse::error("camera_properties", "not supported");
    co_return MethodResponse::success(
        EncodableMap{{"value", EncodableValue::integer(it->second.value)}, {"flags", EncodableValue::integer(it->second.flags)}});
  }

  std::map<std::pair<std::string, std::int64_t>, Property> _properties;
  ChannelRegistration _registration;
};

}  // namespace quantorium::testing
