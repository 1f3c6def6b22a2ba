#pragma once
// The one entry point of the basic gait analysis: consumes a stream of measurement chunks, detects
// the steps of every device chunk by chunk (each device with its own frame period), turns them
// into step records and the summary, and for pressure input can detect the steps again with a
// raised threshold.
//
//   auto result = co_await BasicGaitAnalysisAdapter::basicGaitAnalysis(std::move(dataIn));
//   if (result.isSuccess()) std::get<TesmarBasicGaitAnalysisResult>(result.value()) ...
//
// Thread contract: runs on the caller's event loop and awaits each chunk; shares nothing.

#include <QCoro/QCoroTask>

#include "analysis/gait_model.h"
#include "analysis/gait_parameters.h"
#include "foundation/result.h"

namespace quantorium {

class BasicGaitAnalysisAdapter {
 public:
  using Outcome = Result<BasicGaitAnalysisFailure, BasicGaitAnalysisResult>;

  // An empty stream gives invalidInput; a frame period of 0 or less, or anything thrown while the
  // stream is consumed, unknownError; a stream that ends with a read failure, unknownError with the
  // reader's text in readFailure.
  static QCoro::Task<Outcome> basicGaitAnalysis(BasicGaitAnalysisDataIn dataIn);
};

// The pressure steps detected again with the threshold raised to the given share of the largest
// peak of all devices; the steps unchanged when that is not above the lower threshold.
TesmarStepsPerDevice redetectTesmarSteps(const TesmarStepsPerDevice& steps, const BasicGaitAnalysisSettings& settings);

}  // namespace quantorium
