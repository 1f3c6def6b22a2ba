#pragma once
// The basic gait analysis's inputs, settings, steps and results. Times are ms, forces N, cadence
// steps per minute, loading rate N/ms, imbalance and strike index percent.
//
//   BasicGaitAnalysisDataIn in{TesmarResultsForFrameStreamDataIn{chunksOf(chunks)}, settings};
//   auto result = co_await BasicGaitAnalysisAdapter().basicGaitAnalysis(std::move(in));
//
// Thread contract: plain values; a chunk stream is pulled on one thread.

#include <QCoro/QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/device_status.h"
#include "domain/enum_names.h"
#include "domain/insertion_ordered_map.h"
#include "domain/jump_analysis.h"
#include "domain/ombrilex_measurement.h"
#include "domain/results_frame.h"
#include "domain/tesmar_measurement.h"
#include "foundation/result.h"

namespace quantorium {

// A pull stream of chunks: each call gives the next chunk, a failure that ends the stream (the
// reader's own text), or nothing at the end.
template <class Chunk>
using ChunkStream = std::function<QCoro::Task<std::optional<Result<std::string, Chunk>>>()>;

// The chunks one after another, then the end; for callers that hold them all already.
template <class Chunk>
ChunkStream<Chunk> chunksOf(std::vector<Chunk> chunks) {
  auto held = std::make_shared<std::vector<Chunk>>(std::move(chunks));
  auto next = std::make_shared<std::size_t>(0);
  return [held, next]() -> QCoro::Task<std::optional<Result<std::string, Chunk>>> {
    if (*next >= held->size()) co_return std::nullopt;
    co_return std::optional<Result<std::string, Chunk>>(Success((*held)[(*next)++]));
  };
}

// Per device, the results frames of the chunk's frames in frame order.
using TesmarResultsChunk = InsertionOrderedMap<TesmarMeasurementSensorHeader, std::vector<TesmarResultsForFrame>>;

struct TesmarResultsForFrameStreamDataIn {
  ChunkStream<TesmarResultsChunk> stream;
};
// Of each chunk only the frames per device are read.
struct OmbrilexFrameStreamDataIn {
  ChunkStream<OmbrilexMeasurement> stream;
};
using BasicGaitAnalysisMeasurementStream = std::variant<TesmarResultsForFrameStreamDataIn, OmbrilexFrameStreamDataIn>;

struct BasicGaitAnalysisSettings {
  // Present: pressure steps are detected again with a threshold raised to this share of the
  // largest peak. Force input ignores it.
  std::optional<int> averageMaximumForcePercentage;
  int lowerForceThreshold = 30;
  int minimumCycleDuration = 200;
  int maximumCycleDuration = 3000;
};

struct BasicGaitAnalysisDataIn {
  BasicGaitAnalysisMeasurementStream measurementStream;
  BasicGaitAnalysisSettings settings;
};

// --- Detected steps -------------------------------------------------------------------------------

struct BaseTesmarStep {
  Chirality chirality = Chirality::none;
  std::vector<TesmarResultsForFrame> frames;  // consecutive, in frame order
};

// `index`: the frame's offset from the first analysed frame of its device.
struct FrameWithIndex {
  OmbrilexFrame frame;
  std::int64_t index = 0;
};

struct BaseOmbrilexStep {
  Chirality chirality = Chirality::none;
  std::vector<FrameWithIndex> frames;
};

struct TesmarStep {
  Chirality chirality = Chirality::none;
  std::vector<TesmarResultsForFrame> frames;
  int stanceTime = 0;
  int swingTime = 0;
  int strideTime = 0;
  double peakForce = 0;
  int stepNumber = 0;  // from 1 within the device
  double cadence = 0;
  double loadingRate = 0;
  // The y, then the x coordinate (mm) of the centre of pressure of the first frame.
  std::array<double, 2> firstContact{};
};

struct OmbrilexStep {
  Chirality chirality = Chirality::none;
  std::vector<FrameWithIndex> frames;
  int stanceTime = 0;
  int swingTime = 0;
  int strideTime = 0;
  double peakForce = 0;
  double cadence = 0;
  // One per frame that is not a dropped frame.
  std::vector<double> strikeIndices;
  double loadingRate = 0;
};

// --- Results --------------------------------------------------------------------------------------

struct FactorOfImbalance {
  double value = 0;
  Chirality side = Chirality::right;  // the side with the larger summed force
};

// Averages over the steps of one side; all zero for a side without steps.
struct AverageAndStandardDeviationForFeatures {
  double peakForce = 0;
  double cadence = 0;
  double swingTime = 0;
  double contactTime = 0;
  double strideTime = 0;
  double firstContact = 0;
  double loadingRate = 0;

  bool operator==(const AverageAndStandardDeviationForFeatures&) const = default;
};

using TesmarStepsByDevice = std::vector<std::pair<TesmarOfflineDeviceInformation, std::vector<TesmarStep>>>;
using OmbrilexStepsByDevice = std::vector<std::pair<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexStep>>>;

struct TesmarBasicGaitAnalysisResult {
  TesmarStepsByDevice steps;  // in the order the devices first delivered frames
  int numberOfSteps = 0;
  FactorOfImbalance factorOfImbalance;
  int averageCadence = 0;
};

struct OmbrilexBasicGaitAnalysisResult {
  OmbrilexStepsByDevice steps;
  int numberOfSteps = 0;
  double factorOfImbalance = 0;
  Chirality imbalanceSide = Chirality::right;
  int averageCadence = 0;
  AverageAndStandardDeviationForFeatures leftAverages;
  AverageAndStandardDeviationForFeatures rightAverages;
};

using BasicGaitAnalysisResult = std::variant<TesmarBasicGaitAnalysisResult, OmbrilexBasicGaitAnalysisResult>;

// A time or force of the analysis that its results cannot hold (a corrupt or hostile file: frame
// numbers that jump by weeks, a calibration that gives 1e30 N).
struct GaitValueOutOfRange {
  std::string device;    // the device's id or name
  std::string quantity;  // "swing time", "stride time", "stance time", "average cadence", "peak force"
  double value = 0;
  std::string unit;      // "ms", "steps/min", "N"

  bool operator==(const GaitValueOutOfRange&) const = default;
};

// AnalysisFailureType (invalidInput, unknownError) is the domain's, shared with the jump analysis.
struct BasicGaitAnalysisFailure {
  AnalysisFailureType type = AnalysisFailureType::unknownError;
  // Set when the measurement could not be read (type unknownError): the reader's own text.
  std::optional<std::string> readFailure;
  // Set when a value lies beyond what the results hold (type invalidInput): the analysis is
  // refused rather than showing it.
  std::optional<GaitValueOutOfRange> outOfRange;

  bool operator==(const BasicGaitAnalysisFailure&) const = default;
};

// --- Chart series of the gait page ----------------------------------------------------------------

struct AnalysisParameter {
  double time = 0;  // ms from the start of the measurement
  double value = 0;
  bool operator==(const AnalysisParameter&) const = default;
};

struct StepFeatureList {
  std::vector<AnalysisParameter> parameters;
  bool operator==(const StepFeatureList&) const = default;
};

struct AnalysisFeature {
  StepFeatureList right;
  StepFeatureList left;
  std::optional<StepFeatureList> both;  // the third curve, "Average"

  static AnalysisFeature empty() { return {}; }
  bool operator==(const AnalysisFeature&) const = default;
};

// --- Area order of force sensors ------------------------------------------------------------------

enum class AnatomicDirection { group1, group2, group3, group4 };

template <>
struct EnumNames<AnatomicDirection> {
  static constexpr std::string_view typeName = "AnatomicDirection";
  static constexpr std::array<std::string_view, 4> names = {"group1", "group2", "group3", "group4"};
};

// --- Persisted settings ---------------------------------------------------------------------------

// The settings the gait settings holder keeps. No value equality: every update is a change.
struct BasicGaitAnalysisState {
  int lowerForceThreshold = 30;
  int minimumCycleDuration = 200;
  int maximumCycleDuration = 3000;
  int averageMaximumForcePercentage = 0;
  std::vector<std::string> devicesListToAnalyze;

  BasicGaitAnalysisState copyWith(std::vector<std::string> devices) const {
    auto copy = *this;
    copy.devicesListToAnalyze = std::move(devices);
    return copy;
  }
  BasicGaitAnalysisSettings settings() const {
    return {averageMaximumForcePercentage, lowerForceThreshold, minimumCycleDuration, maximumCycleDuration};
  }
  // The five keys in field order.
  nlohmann::ordered_json toJson() const;
  // A missing or null key takes its default; a value of the wrong type refuses the whole object.
  static Result<std::string, BasicGaitAnalysisState> fromJson(const nlohmann::ordered_json& json);
  std::string toString() const;

  friend bool operator==(const BasicGaitAnalysisState&, const BasicGaitAnalysisState&) { return false; }
};

}  // namespace quantorium
