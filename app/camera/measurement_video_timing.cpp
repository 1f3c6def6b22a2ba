/*
 * Turns the video timing record of a measurement into JSON and back, answering malformed input
 * with a Failure that names the field. Writing gathers the nested toJson results in a fixed key
 * order; reading checks the kind of a field before taking its value. Both fromStatistics forms end
 * in the same checks, so a stored timeline meets the same rules as one a camera has just reported.
 * Inside bailOnFail, a ~ before a Result takes its value or leaves the lambda with its failure.
 */
#include "camera/measurement_video_timing.h"

#include <nlohmann/json.hpp>

#include "domain/json_reading.h"

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kTiming = "Video timing";

// A JSON object as the statistics map a camera back end answers, for one reading rule.
EncodableMap asStatistics(const Json& json) {
  EncodableMap map;
  for (const auto& [key, value] : json.items()) {
    // is_number_integer is also true for unsigned values, so this test has to come first.
    if (value.is_number_unsigned()) {
      // A value above INT64_MAX is kept as a double instead of wrapping to a negative:
      // 9223372036854775808 becomes about 9.22e18, which is still a number to wholeStatistic.
      const auto n = value.get<std::uint64_t>();
      map.set(EncodableValue(key), n <= static_cast<std::uint64_t>(INT64_MAX) ? EncodableValue(static_cast<std::int64_t>(n))
                                                                              : EncodableValue(static_cast<double>(n)));
    } else if (value.is_number_integer()) {
      map.set(EncodableValue(key), EncodableValue(value.get<std::int64_t>()));
    } else if (value.is_number_float()) {
      map.set(EncodableValue(key), EncodableValue(value.get<double>()));
    } else if (value.is_boolean()) {
      map.set(EncodableValue(key), EncodableValue(value.get<bool>()));
    } else if (value.is_string()) {
      map.set(EncodableValue(key), EncodableValue(value.get<std::string>()));
    } else if (!value.is_null()) {
      map.set(EncodableValue(key), EncodableValue(EncodableList{}));  // any other kind: not a number
    } else {
      map.set(EncodableValue(key), EncodableValue());
    }
  }
  return map;
}

// Separates a key that is absent or not numeric from a number that asWholeNumber refuses, so the
// message tells which of the two happened.
Result<std::string, std::int64_t> wholeStatistic(const EncodableMap& statistics, const char* key) {
  const auto* value = statistics.find(key);
  if (!value || !value->asNumber()) {
    return Failure("Recording statistics: \"" + std::string(key) + "\" is " + (value ? value->typeName() : std::string("missing")) +
                   ", not a number");
  }
  auto whole = value->asWholeNumber();
  if (!whole) return Failure("Recording statistics: \"" + std::string(key) + "\" is out of range: " + value->toString());
  return Success(*whole);
}

// An object, or null / missing as empty.
Result<std::string, const Json*> optionalObject(const Json& json, const char* key) {
  const Json* value = json_reading::find(json, key);
  if (!value || value->is_null()) return Success(static_cast<const Json*>(nullptr));
  if (!value->is_object()) return Failure(std::string(kTiming) + " field \"" + key + "\" is not an object");
  return Success(value);
}

// Unlike optionalObject, null and missing fail here, with the same message as a value of the wrong
// kind.
Result<std::string, const Json*> requiredObject(const Json& json, const char* key) {
  const Json* value = json_reading::find(json, key);
  if (!value || !value->is_object()) return Failure(std::string(kTiming) + " field \"" + key + "\" is not an object");
  return Success(value);
}

// An empty object gives an empty map. The first sample that cannot be read fails the whole map,
// and the message carries the field and the device it belongs to.
Result<std::string, std::map<std::string, DeviceClockSample>> readClocks(const Json& json, const char* key) {
  return bailOnFail([&]() -> Result<std::string, std::map<std::string, DeviceClockSample>> {
    const Json* object = ~requiredObject(json, key);
    std::map<std::string, DeviceClockSample> clocks;
    for (const auto& [device, sample] : object->items()) {
      auto read = DeviceClockSample::fromJson(sample);
      if (read.isFailure()) return Failure(std::string(kTiming) + " field \"" + key + "\" of " + device + ": " + *read.failure());
      clocks.emplace(device, read.value());
    }
    return Success(std::move(clocks));
  });
}

// std::map iterates in key order, so the devices are written sorted by id. Starting from
// Json::object() makes an empty map {} and not null, which readClocks would refuse.
Json clocksJson(const std::map<std::string, DeviceClockSample>& clocks) {
  Json object = Json::object();
  for (const auto& [device, sample] : clocks) object[device] = sample.toJson();
  return object;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Json VideoSynchronizationOptions::toJson() const {
  return Json{{"automaticStart", automaticStart}, {"automaticStop", automaticStop}};
}

Result<std::string, VideoSynchronizationOptions> VideoSynchronizationOptions::fromJson(const Json& json) {
  if (!json.is_object()) return Failure(std::string("Video synchronization options are not an object"));
  VideoSynchronizationOptions options;
  // Pairs each key with a pointer to its field so that one rule serves both. A skipped key keeps
  // the default: {"automaticStop": false} gives automaticStart true and automaticStop false.
  for (auto [key, field] : {std::pair{"automaticStart", &options.automaticStart}, std::pair{"automaticStop", &options.automaticStop}}) {
    const Json* value = json_reading::find(json, key);
    if (!value || value->is_null()) continue;
    if (!value->is_boolean()) return Failure("Video synchronization option \"" + std::string(key) + "\" is not a bool");
    *field = value->get<bool>();
  }
  return Success(options);
}

std::string VideoSynchronizationOptions::toString() const {
  return std::string("VideoSynchronizationOptions(automaticStart: ") + (automaticStart ? "true" : "false") +
         ", automaticStop: " + (automaticStop ? "true" : "false") + ")";
}

Result<std::string, std::optional<RecordedVideoTimeline>> RecordedVideoTimeline::fromStatistics(const EncodableMap& statistics) {
  using Out = std::optional<RecordedVideoTimeline>;
  const auto* source = statistics.find("timestampSource");
  const auto sourceNumber = source ? source->asNumber() : std::nullopt;
  // Tested before the other numbers, so statistics with source 0 and nothing else give an empty
  // success, not a Failure. Only exactly 1 or 2 passes, which also turns away 1.5, so the cast
  // below drops no fraction.
  if (!sourceNumber || (*sourceNumber != 1 && *sourceNumber != 2)) return Success(Out());
  return bailOnFail([&]() -> Result<std::string, Out> {
    RecordedVideoTimeline timeline;
    timeline._timestampSource = static_cast<std::int64_t>(*sourceNumber);
    // All five numbers are read before any of them is judged: a missing lastHostTimeUs is a
    // Failure even when samples is 0.
    timeline._firstHostTimeUs = ~wholeStatistic(statistics, "firstHostTimeUs");
    timeline._lastHostTimeUs = ~wholeStatistic(statistics, "lastHostTimeUs");
    timeline._firstSampleTimeUs = ~wholeStatistic(statistics, "firstSampleTimeUs");
    timeline._lastSampleTimeUs = ~wholeStatistic(statistics, "lastSampleTimeUs");
    timeline._samples = ~wholeStatistic(statistics, "samples");
    // Equal first and last times are allowed, so a video of one frame passes: samples 1, host time
    // 5000 to 5000, sample time 0 to 0. A first sample time of 0 is valid, a first host time of 0
    // is not.
    const bool usable = timeline._samples >= 1 && timeline._firstHostTimeUs >= 1 &&
                        timeline._lastHostTimeUs >= timeline._firstHostTimeUs && timeline._firstSampleTimeUs >= 0 &&
                        timeline._lastSampleTimeUs >= timeline._firstSampleTimeUs;
    if (!usable) return Success(Out());
    return Success(Out(timeline));
  });
}

Result<std::string, std::optional<RecordedVideoTimeline>> RecordedVideoTimeline::fromStatistics(const Json& statistics) {
  // items() would walk an array by index, find no timestampSource and end as "no timeline"; this
  // check makes it a Failure instead.
  if (!statistics.is_object()) return Failure(std::string("Recording statistics are not an object"));
  return fromStatistics(asStatistics(statistics));
}

// Writes the key names that fromStatistics looks up, so a stored timeline can be read back; a key
// renamed here has to be renamed there too.
Json RecordedVideoTimeline::toJson() const {
  return Json{{"timestampSource", _timestampSource},     {"firstHostTimeUs", _firstHostTimeUs},
              {"lastHostTimeUs", _lastHostTimeUs},       {"firstSampleTimeUs", _firstSampleTimeUs},
              {"lastSampleTimeUs", _lastSampleTimeUs},   {"samples", _samples}};
}

std::string RecordedVideoTimeline::toString() const { return "RecordedVideoTimeline(" + toJson().dump() + ")"; }

// ---------------------------------------------------------------------------------------------

Json MeasurementVideoTiming::toJson() const {
  Json delays = Json::object();
  for (const auto& [path, delay] : cameraDelaysMs) delays[path] = delay;
  // Starts as an object so that a record without timelines writes {}; a null would be refused by
  // requiredObject in fromJson.
  Json timelines = Json::object();
  for (const auto& [path, timeline] : videos) timelines[path] = timeline.toJson();
  Json json;
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the file.
  json["useManualDelayOnly"] = useManualDelayOnly;
  json["synchronizationOptions"] = synchronizationOptions.toJson();
  json["stopRequestedHostTimeUs"] = stopRequestedHostTimeUs ? Json(*stopRequestedHostTimeUs) : Json(nullptr);
  json["cameraDelaysMs"] = std::move(delays);
  json["videoPaths"] = videoPaths;
  json["videos"] = std::move(timelines);
  json["startClocks"] = clocksJson(startClocks);
  json["endClocks"] = clocksJson(endClocks);
  return json;
}

// Reads field by field and stops at the first failure, so no half-filled record gets out.
// videoPaths, videos, startClocks and endClocks must be present, though they may be empty;
// useManualDelayOnly, synchronizationOptions and cameraDelaysMs may be missing or null and then
// keep their defaults. Other keys, such as the version and measurementId that the store adds, are
// passed over.
Result<std::string, MeasurementVideoTiming> MeasurementVideoTiming::fromJson(const Json& json) {
  if (!json.is_object()) return Failure(std::string("Video timing is not a JSON object"));
  return bailOnFail([&]() -> Result<std::string, MeasurementVideoTiming> {
    MeasurementVideoTiming timing;
    if (const Json* manual = json_reading::find(json, "useManualDelayOnly"); manual && !manual->is_null()) {
      if (!manual->is_boolean()) return Failure(std::string(kTiming) + " field \"useManualDelayOnly\" is not a bool");
      timing.useManualDelayOnly = manual->get<bool>();
    }
    if (const Json* options = ~optionalObject(json, "synchronizationOptions")) {
      timing.synchronizationOptions = ~VideoSynchronizationOptions::fromJson(*options);
    }
    timing.stopRequestedHostTimeUs = ~json_reading::optionalWhole(json, "stopRequestedHostTimeUs", kTiming);

    const Json* paths = json_reading::find(json, "videoPaths");
    if (!paths || !paths->is_array()) return Failure(std::string(kTiming) + " field \"videoPaths\" is not an array");
    // Array order is kept. A path with no entry in videos is accepted, since only usable timelines
    // are stored there.
    for (const auto& path : *paths) {
      if (!path.is_string()) return Failure(std::string(kTiming) + " field \"videoPaths\" holds " + path.dump() + ", not a text");
      timing.videoPaths.push_back(path.get<std::string>());
    }
    if (const Json* delays = ~optionalObject(json, "cameraDelaysMs")) {
      for (const auto& [path, delay] : delays->items()) {
        // json_reading::whole looks a number up by key, so the bare delay is wrapped in a small
        // object; the last argument puts the video's path into the message.
        const Json holder{{"delay", delay}};
        auto value = ~json_reading::whole(holder, "delay", std::string(kTiming) + " camera delay of " + path);
        timing.cameraDelaysMs.emplace(path, value);
      }
    }
    const Json* videos = ~requiredObject(json, "videos");
    for (const auto& [path, statistics] : videos->items()) {
      auto timeline = RecordedVideoTimeline::fromStatistics(statistics);
      if (timeline.isFailure()) return Failure(std::string(kTiming) + " video " + path + ": " + *timeline.failure());
      // An empty success from fromStatistics is an error here: a stored timeline with samples 0,
      // for instance, fails the whole record instead of being dropped.
      if (!timeline.value()) return Failure(std::string(kTiming) + " video " + path + " has no usable timeline");
      timing.videos.emplace(path, *timeline.value());
    }
    timing.startClocks = ~readClocks(json, "startClocks");
    timing.endClocks = ~readClocks(json, "endClocks");
    return Success(std::move(timing));
  });
}

}  // namespace quantorium
