/*
 * Runs gait calculations and publishes their progress as states: each request first emits
 * Calculating, then its success or failure. Requests may overlap, and a counter makes sure that
 * only the newest one publishes an outcome.
 */
#include "gait/gait_analysis_state.h"

namespace quantorium {

std::string AnalysisPageState::toString() const {
  return "AnalysisPageState(" + std::to_string(timeFrameStart) + ", " + std::to_string(timeFrameEnd) + ")";
}

std::string BasicGaitAnalysisCalculationState::toString() const {
  // Indexed by the variant's active alternative, so the names must follow the order of its types.
  static constexpr const char* kNames[] = {"BasicGaitAnalysisCalculationInitial", "BasicGaitAnalysisCalculating",
                                           "BasicGaitAnalysisCalculationSuccess", "BasicGaitAnalysisCalculationFailure"};
  std::string text = kNames[value.index()];
  if (const auto* failure = std::get_if<BasicGaitAnalysisCalculationFailure>(&value)) text += "(" + failure->message + ")";
  return text;
}

BasicGaitAnalysisCalculationBloc::BasicGaitAnalysisCalculationBloc(Calculation calculate)
    : Bloc(BasicGaitAnalysisCalculationState{BasicGaitAnalysisCalculationInitial{}}, EventProcessing::concurrent),
      _calculate(std::move(calculate)) {}

std::shared_ptr<BasicGaitAnalysisCalculationBloc> BasicGaitAnalysisCalculationBloc::create(GaitResultsContext context,
                                                                                           Calculation calculate) {
  // An empty function selects the real calculation, with the context copied into it.
  if (!calculate) {
    calculate = [context](GaitCalculationRequest request) { return calculateGaitResults(std::move(request), context); };
  }
  return std::shared_ptr<BasicGaitAnalysisCalculationBloc>(new BasicGaitAnalysisCalculationBloc(std::move(calculate)));
}

QCoro::Task<> BasicGaitAnalysisCalculationBloc::onEvent(BasicGaitAnalysisCalculationEvent event) {
  // Keeps the bloc alive while the coroutine is suspended in co_await.
  auto self = shared_from_this();
  // If request 2 starts while 1 is running, _latest is 2 when 1 finishes, so the result of 1 is
  // dropped.
  const auto request = ++_latest;
  emit({BasicGaitAnalysisCalculating{}});
  auto outcome = co_await _calculate(std::move(event));
  // A newer request has said Calculating; only its own outcome may follow.
  if (request != _latest) co_return;
  if (outcome.isSuccess()) {
    emit({BasicGaitAnalysisCalculationSuccess{std::make_shared<const AnalysisResultsForBgaPage>(std::move(outcome).value())}});
  } else {
    emit({BasicGaitAnalysisCalculationFailure{outcome.failure().value_or(std::string("unknownError"))}});
  }
}

}  // namespace quantorium
