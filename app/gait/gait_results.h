#pragma once
// The gait page's results of one measurement file over a time span: the file is read in chunks
// through its front end, analysed, and turned into the step summary, the per-step series of each
// foot, the average force curves, the side averages and, for pressure files, the step reports of
// the areas of the measurement's mask (worked out in a worker of their own).
//
//   auto results = co_await calculateGaitResults(request, {storage});
//   if (results.isFailure()) show(*results.failure());   // the text the page shows
//
// Thread contract: runs on the UI event loop with the front ends; the mask reports in a worker.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/gait_model.h"
#include "core/file_storage_repository.h"
#include "force_files/ombrilex_io_magician.h"
#include "foundation/result.h"
#include "mask_results/mask_step_reports.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

// The part of a measurement to analyse, from its start; an absent start is the beginning, an
// absent end the end.
struct TimeSpan {
  std::optional<std::chrono::microseconds> start;
  std::optional<std::chrono::microseconds> end;

  static TimeSpan fromMilliseconds(std::optional<std::int64_t> start, std::optional<std::int64_t> end);
  bool operator==(const TimeSpan&) const = default;
};

enum class AnalysisFileType { ombrilex, tesmar };

template <>
struct EnumNames<AnalysisFileType> {
  static constexpr std::string_view typeName = "AnalysisFileType";
  static constexpr std::array<std::string_view, 2> names = {"ombrilex", "tesmar"};
};

struct AnalysisResultForAnalysisPage {
  // The bounds of the time axis of the result charts.
  std::chrono::microseconds startTime{0};
  std::chrono::microseconds endTime{0};
};

struct AnalysisResultsForBgaPage : AnalysisResultForAnalysisPage {
  // Each device's period, each distinct one once, in the file's device order.
  std::vector<std::chrono::microseconds> framePeriods;
  std::vector<MaskStepReport> maskStepReports;
  std::chrono::microseconds measurementDuration{0};
  AnalysisFeature cadence;
  AnalysisFeature firstContactStrikeIndex;
  AnalysisFeature firstContactApDirection;
  AnalysisFeature firstContactMlDirection;
  AnalysisFeature strideTime;
  AnalysisFeature swingTime;
  AnalysisFeature contactTime;
  AnalysisFeature peakForce;
  AnalysisFeature loadingRate;
  AnalysisFeature averageForceCurve;  // with `both`
  double factorOfImbalance = 0;
  int numberOfSteps = 0;
  int averageCadence = 0;
  std::string imbalanceSide;
  AverageAndStandardDeviationForFeatures rightAverages;
  AverageAndStandardDeviationForFeatures leftAverages;
  AnalysisFileType fileType = AnalysisFileType::tesmar;
  // The step detection these results came from: a page without steps names its threshold.
  BasicGaitAnalysisSettings detection;
};

// The file-format front end of a measurement file.
using GaitMeasurementReader = std::variant<std::shared_ptr<TesmarIoMagician>, std::shared_ptr<OmbrilexIoMagician>>;

struct GaitCalculationRequest {
  std::filesystem::path file;
  GaitMeasurementReader ioMagician;
  int averageMaximumForcePercentage = 0;
  int lowerForceThreshold = 30;
  int maximumCycleDuration = 3000;
  int minimumCycleDuration = 200;
  TimeSpan timeSpan;
  std::vector<std::string> devicesListToAnalyze;  // pressure files only
};

struct GaitResultsContext {
  // Where the mask reports' worker keeps its state; none: no mask step reports.
  std::optional<FileStorageRepository> storage;
};

// A failure is the text the page shows: the reader's failure, "Incompatible mask geometry", or
// the name of the analysis's failure type.
QCoro::Task<Result<std::string, AnalysisResultsForBgaPage>> calculateGaitResults(GaitCalculationRequest request,
                                                                                 GaitResultsContext context);

// count frames of the period: the results' lengths and times. A file's counts and periods may be
// anything, so a product beyond the duration's range stops at its end on the product's side.
std::chrono::microseconds lengthOfFrames(std::chrono::microseconds period, std::int64_t count);

// The page's series of an analysis result: a pressure step is at its first frame number times
// its device's period; `stepTime` gives a force step's time in ms from its device and index. The
// average force curve lasts the longest step, each foot's steps timed by their device's period.
AnalysisResultsForBgaPage pressureSeriesOf(const TesmarBasicGaitAnalysisResult& result,
                                           const std::function<double(const TesmarOfflineDeviceInformation&)>& periodMsOf);
AnalysisResultsForBgaPage forceSeriesOf(const OmbrilexBasicGaitAnalysisResult& result,
                                        const std::function<double(const OmbrilexDeviceOfflineProperties&,
                                                                   std::int64_t index)>& stepTime);

}  // namespace quantorium
