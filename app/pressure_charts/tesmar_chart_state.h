#pragma once
// The states of one pressure-measurement chart view: loading, loaded (a window of per-frame
// results, the whole-measurement totals and the result pictures) or failed to open. Immutable
// values with value equality; the result lists are shared, never changed once in a state.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/enum_names.h"
#include "domain/tesmar_measurement.h"
#include "pressure_charts/chart_load_status.h"
#include "pressure_charts/tesmar_totals.h"

namespace quantorium {

// What the pressure maps beside the charts show.
enum class ForcePictureDisplayOptions {
  totalForces,  // the current frame
  maxPressurePictures,
  meanValuePictureAll,
  meanValuePictureLoadedFrames,
  meanValuePictureLoadedCells,
};

template <>
struct EnumNames<ForcePictureDisplayOptions> {
  static constexpr std::string_view typeName = "ForcePictureDisplayOptions";
  static constexpr std::array<std::string_view, 5> names = {"totalForces", "maxPressurePictures", "meanValuePictureAll",
                                                            "meanValuePictureLoadedFrames", "meanValuePictureLoadedCells"};
};

// The state of the whole-measurement totals.
enum class CalculationProgress { inProgress, completed, cancelled };

template <>
struct EnumNames<CalculationProgress> {
  static constexpr std::string_view typeName = "CalculationProgress";
  static constexpr std::array<std::string_view, 3> names = {"inProgress", "completed", "cancelled"};
};

enum class TesmarChartErrors { cannotOpenFile };

template <>
struct EnumNames<TesmarChartErrors> {
  static constexpr std::string_view typeName = "TesmarChartErrors";
  static constexpr std::array<std::string_view, 1> names = {"cannotOpenFile"};
};

// The frame numbers that mark the result pictures (they are painted like frames).
inline constexpr std::int64_t kMaximumPressurePictureFrame = -100000;
inline constexpr std::int64_t kMeanValuePictureAllFrame = -100001;
inline constexpr std::int64_t kMeanValuePictureLoadedFramesFrame = -100002;
inline constexpr std::int64_t kMeanValuePictureLoadedCellsFrame = -100003;

// The settings every state of one chart carries, as given at opening.
struct TesmarChartSharedState {
  std::string filePath;
  int fractionDigitsPressure = 0;
  int fractionDigitsArea = 0;
  int fractionDigitsForce = 0;
  bool smoothedPressureColors = false;

  std::filesystem::path file() const { return filePath; }
  std::string toString() const;
  bool operator==(const TesmarChartSharedState&) const = default;
};

using SharedTesmarResults = std::shared_ptr<const std::vector<TesmarResultsForFrame>>;
// Per device the results of the loaded frames, consecutive and ascending by frame number.
using TesmarDeviceResults = InsertionOrderedMap<TesmarOfflineDeviceInformation, SharedTesmarResults>;
// Per device a list whose first frame is the device's picture.
using TesmarDevicePictures = InsertionOrderedMap<TesmarOfflineDeviceInformation, std::vector<AdjustedTesmarFrame>>;

struct TesmarChartLoading {
  TesmarChartSharedState sharedState;

  std::string toString() const;
  bool operator==(const TesmarChartLoading&) const = default;
};

struct TesmarChartError {
  TesmarChartSharedState sharedState;
  TesmarChartErrors error = TesmarChartErrors::cannotOpenFile;
  // Why the measurement could not be shown, when a load said so.
  std::optional<ChartLoadText> loadText;

  std::string toString() const;
  bool operator==(const TesmarChartError&) const = default;
};

struct TesmarChartLoaded {
  TesmarChartSharedState sharedState;
  TesmarDeviceResults tesmarDeviceToResults;
  TesmarMetadata metadataReport;  // never replaced
  TesmarDevicePictures maximumPressurePicture;
  TesmarDevicePictures meanValuePictureAll;
  TesmarDevicePictures meanValuePictureLoadedFrames;
  TesmarDevicePictures meanValuePictureLoadedCells;
  // First loaded frame ÷ window length.
  std::int64_t chunkNumber = 0;
  // Frames of the time line, to the last device's end (at sampleRate); requested frames are
  // clamped to 0 .. this − 1. Never replaced.
  std::int64_t minimumMeasurementLengthInFrames = 0;
  std::int64_t numberOfFramesToBeShown = 0;
  std::int64_t minFrameNumberInChunk = 0;
  // The last loaded frame; after the opening read one past it (the frames that read covered).
  std::int64_t maxFrameNumberInChunk = 0;
  // Axis maxima; they never shrink while the user navigates.
  double maxYforceN = 0;
  double maxYareaCm2 = 0;
  double maxYpressurekPa = 0;
  CalculationProgress calculationProgress = CalculationProgress::inProgress;
  // The duration of one frame of the time line: the fastest device's period. Never replaced.
  std::chrono::microseconds sampleRate{0};
  // Per device how many line frames one of its frames stands for at most: 1 at the line's rate,
  // more for a slower device, whose results are numbered by the line frame where they begin.
  InsertionOrderedMap<TesmarOfflineDeviceInformation, std::int64_t> lineFramesPerDeviceFrame;
  // Per device the line frame from which it has no frames (a device lost before the others ended).
  InsertionOrderedMap<TesmarOfflineDeviceInformation, std::int64_t> deviceLineEnds;
  std::optional<TesmarTotalResult> totalResult;
  double progressLevel = 0;  // 0 .. 100, of the totals
  ForcePictureDisplayOptions forcePictureOption = ForcePictureDisplayOptions::totalForces;

  // The loaded results of a device, or null.
  const std::vector<TesmarResultsForFrame>* resultsOf(const TesmarOfflineDeviceInformation& device) const;
  // Of lineFramesPerDeviceFrame, 1 for a device it does not hold.
  std::int64_t lineFramesPerFrameOf(const TesmarOfflineDeviceInformation& device) const;
  // Whether the device's frames ended before line frame `frame`.
  bool endedBy(const TesmarOfflineDeviceInformation& device, std::int64_t frame) const;

  std::string toString() const;
  friend bool operator==(const TesmarChartLoaded& a, const TesmarChartLoaded& b);
};

using TesmarChartState = std::variant<TesmarChartLoading, TesmarChartLoaded, TesmarChartError>;

std::string toString(const TesmarChartState& state);
const TesmarChartSharedState& sharedStateOf(const TesmarChartState& state);

// Chart time t (ms) as a frame number over a frame interval: round(t × 1000 ÷ interval µs), halves
// away from zero; 0 when the interval is not positive.
std::int64_t tesmarChartTimeToFrame(std::chrono::microseconds frameInterval, double timeMs);

// The results of that frame in a list sorted by frame number (binary search), or null.
const TesmarResultsForFrame* tesmarResultAtFrame(const std::vector<TesmarResultsForFrame>& results, std::int64_t frame);

// The index of the first result whose frame number is not below `frame`.
std::size_t lowerBoundOfFrame(const std::vector<TesmarResultsForFrame>& results, std::int64_t frame);

}  // namespace quantorium
