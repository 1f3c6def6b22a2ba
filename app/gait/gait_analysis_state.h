#pragma once
// The state behind the gait page: the analysed time frame (AnalysisPageCubit) and the calculation
// of a file's results (BasicGaitAnalysisCalculationBloc). Calculations run side by side; only the
// states of the latest request reach the page, so an older run that ends last cannot overwrite
// newer results.
//
//   bloc->add(CalculateFeatures{file, reader, 0, 30, 3000, 200, TimeSpan(), devices});
//
// Thread contract: the UI event loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/state_holder.h"
#include "gait/gait_results.h"

namespace quantorium {

// Milliseconds from the start of the measurement. No value equality: saving the same frame again
// is a change.
struct AnalysisPageState {
  std::int64_t timeFrameStart = 0;
  std::int64_t timeFrameEnd = 0;

  friend bool operator==(const AnalysisPageState&, const AnalysisPageState&) { return false; }
  std::string toString() const;
};

class AnalysisPageCubit : public Cubit<AnalysisPageState> {
 public:
  AnalysisPageCubit() : Cubit(AnalysisPageState{}) {}
  // The whole measurement: 0 to `end`.
  void updateTimeFrameToInitial(std::int64_t end) { emit({0, end}); }
  // Ignored unless start < end.
  void updateTimeFrameStartAndEnd(std::int64_t start, std::int64_t end) {
    if (start < end) emit({start, end});
  }
};

// The file, its front end, the four settings, the span and the devices to analyse.
using CalculateFeatures = GaitCalculationRequest;
using BasicGaitAnalysisCalculationEvent = CalculateFeatures;

struct BasicGaitAnalysisCalculationInitial {};
struct BasicGaitAnalysisCalculating {};
struct BasicGaitAnalysisCalculationSuccess {
  std::shared_ptr<const AnalysisResultsForBgaPage> results;
};
struct BasicGaitAnalysisCalculationFailure {
  std::string message;
};

// No value equality: every calculation's Calculating and outcome reach the page.
struct BasicGaitAnalysisCalculationState {
  std::variant<BasicGaitAnalysisCalculationInitial, BasicGaitAnalysisCalculating, BasicGaitAnalysisCalculationSuccess,
               BasicGaitAnalysisCalculationFailure>
      value;

  friend bool operator==(const BasicGaitAnalysisCalculationState&, const BasicGaitAnalysisCalculationState&) {
    return false;
  }
  std::string toString() const;
};

class BasicGaitAnalysisCalculationBloc
    : public Bloc<BasicGaitAnalysisCalculationEvent, BasicGaitAnalysisCalculationState>,
      public std::enable_shared_from_this<BasicGaitAnalysisCalculationBloc> {
 public:
  using Calculation = std::function<QCoro::Task<Result<std::string, AnalysisResultsForBgaPage>>(GaitCalculationRequest)>;

  // `calculate`: calculateGaitResults in the given context, unless a test gives another.
  static std::shared_ptr<BasicGaitAnalysisCalculationBloc> create(GaitResultsContext context = {},
                                                                  Calculation calculate = {});

 protected:
  QCoro::Task<> onEvent(BasicGaitAnalysisCalculationEvent event) override;

 private:
  explicit BasicGaitAnalysisCalculationBloc(Calculation calculate);

  Calculation _calculate;
  std::uint64_t _latest = 0;
};

}  // namespace quantorium
