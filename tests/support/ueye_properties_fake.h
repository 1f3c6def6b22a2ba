/*
 * Answers the "vistrel" method channel inside the test process, with plain maps as its state. A
 * test fills the maps, usually from the entry builders, and the code under test then calls the
 * channel. Each call is recorded first, then uses up a queued failure if its method has one, and
 * otherwise reads or changes the maps. Successful changes are answered with the whole property
 * map, so the caller sees the new state at once.
 */
#pragma once
// A uEye plug-in that answers the property methods ("properties", "set", "configureFormat") from
// a property map the test controls, and records every call in order. Other methods fail.

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/method_channel.h"

namespace quantorium::testing {

class FakeUeyeProperties {
 public:
  // A numeric entry; choices make it an "enum".
  static EncodableMap entry(std::string label, std::int64_t value, std::int64_t min, std::int64_t max, std::int64_t step = 1,
                            bool supportsAuto = false, bool isAuto = false, bool locked = false) {
    return EncodableMap{{"label", EncodableValue(std::move(label))},
                        {"value", EncodableValue::integer(value)},
                        {"min", EncodableValue::integer(min)},
                        {"max", EncodableValue::integer(max)},
                        {"step", EncodableValue::integer(step)},
                        {"scale", EncodableValue(1.0)},
                        {"supportsAuto", supportsAuto},
                        {"auto", isAuto},
                        {"locked", locked}};
  }
  static EncodableMap choiceEntry(std::string label, std::int64_t value, std::vector<std::int64_t> choices,
                                  std::vector<std::string> labels, bool locked = false) {
    // The range comes from the choices, which must not be empty: {4, 1, 9} gives min 1 and max 9.
    // Labels belong to choices by position, and their counts are not compared.
    auto e = entry(std::move(label), value, *std::min_element(choices.begin(), choices.end()),
                   *std::max_element(choices.begin(), choices.end()), 1, false, false, locked);
    e.set("kind", "enum");
    EncodableList list;
    for (auto c : choices) list.push_back(EncodableValue::integer(c));
    e.set("choices", list);
    EncodableList texts;
    for (auto& l : labels) texts.push_back(EncodableValue(l));
    e.set("choiceLabels", texts);
    return e;
  }

  explicit FakeUeyeProperties(MethodChannelRegistry& channels) {
    // The handler captures this object's address, so the object must stay where it is while the
    // channel can call it.
    _registration = MethodChannel("vistrel", channels).setMethodCallHandler([this](MethodCall call) { return answer(std::move(call)); });
  }

  EncodableMap properties;
  EncodableMap statistics;
  std::vector<MethodCall> calls;
  // The next call of the method fails with this message (code "vistrel"), one per entry.
  void failNext(const std::string& method, std::string message) { _errors[method].push_back(std::move(message)); }

  int count(const std::string& method) const {
    int n = 0;
    for (const auto& c : calls) n += c.method == method;
    return n;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.method);
    return names;
  }
  // The pointers lead into the recorded calls, so use them before another call is recorded, which
  // may move the vector's elements.
  std::vector<const EncodableMap*> argumentsOf(const std::string& method) const {
    std::vector<const EncodableMap*> found;
    for (const auto& c : calls) {
      if (c.method == method) found.push_back(c.arguments.asMap());
    }
    return found;
  }
  // The id must already be in the map. The value is stored without a check against min and max,
  // and "auto" keeps its state when isAuto is not given.
  void setValue(const std::string& id, std::int64_t value, std::optional<bool> isAuto = std::nullopt) {
    auto e = *properties.find(id)->asMap();
    e.set("value", EncodableValue::integer(value));
    if (isAuto) e.set("auto", *isAuto);
    properties.set(id, e);
  }

 private:
  QCoro::Task<MethodResponse> answer(MethodCall call) {
    calls.push_back(call);
    // Checked before any method runs, so a scripted failure leaves the properties unchanged. Two
    // queued messages for "set" fail the next two "set" calls; the third goes through.
    if (auto& queue = _errors[call.method]; !queue.empty()) {
      auto message = queue.front();
      queue.pop_front();
      co_return MethodResponse::error("vistrel", message);
    }
    const auto* args = call.arguments.asMap();
    if (call.method == "properties") co_return MethodResponse::success(properties);
    if (call.method == "statistics") co_return MethodResponse::success(statistics);
    if (call.method == "set" && args) {
      auto id = *args->find("property")->asString();
      // Flags of exactly 1 turn "auto" on, other flags turn it off; the value is stored either
      // way.
      setValue(id, *args->find("value")->asInt(), *args->find("flags")->asInt() == 1);
      co_return MethodResponse::success(properties);
    }
    if (call.method == "configureFormat" && args) {
      static const std::pair<const char*, const char*> keys[] = {
          {"width", "ueyeWidth"}, {"height", "ueyeHeight"}, {"x", "ueyeOffsetX"}, {"y", "ueyeOffsetY"}, {"colorMode", "ueyeColorMode"}};
      for (const auto& [key, id] : keys) {
        // Format keys that are not sent, or whose property the test did not define, are skipped.
        if (const auto* v = args->find(key); v && properties.contains(id)) setValue(id, *v->asInt());
      }
      co_return MethodResponse::success(properties);
    }
    // A "set" or "configureFormat" without an argument map ends here too.
    co_return MethodResponse::error("vistrel", "Unknown uEye method: " + call.method);
  }

  std::map<std::string, std::deque<std::string>> _errors;
  // Declared last, so it is destroyed before the members the handler uses.
  ChannelRegistration _registration;
};

}  // namespace quantorium::testing
