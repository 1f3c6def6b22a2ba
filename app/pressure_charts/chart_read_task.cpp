/*
 * Thins out and forwards a job's progress on the worker side, carries the cancellation, and turns
 * job errors into exceptions for the waiting run. Errors are split into message and stack in the
 * worker, then rebuilt as an exception by chartJobFailure().
 */
#include "pressure_charts/chart_read_task.h"

#include <QTimer>

#include "foundation/stack_trace.h"

namespace quantorium {

ChartJobReporter::ChartJobReporter(std::function<void(std::optional<double>, ChartLoadText)> send,
                                   CancellationToken token, Now now)
    : _send(std::move(send)), _token(std::move(token)), _now(std::move(now)) {}

void ChartJobReporter::operator()(std::optional<double> fraction, const ChartLoadText& text) {
  const auto now = _now();
  // The first report always passes. A dropped one leaves _lastSent alone, so with the same text at
  // 0, 40, 90 and 120 ms, those at 0 and 120 are sent.
  const bool final = fraction && *fraction == 1.0;
  if (_lastText && *_lastText == text && now - _lastSent < kMinimumInterval && !final) return;
  _lastText = text;
  _lastSent = now;
  _send(fraction, text);
}

void ChartJobReporter::checkCancelled() const {
  if (_token.isCancelled()) throw ChartLoadCancelled();
}

void ChartReadTask::cancel() {
  if (_cancelled) return;
  _cancelled = true;
  _token.cancel();
  // Outside a run the callback is empty and only the token is set, which makes a later run()
  // refuse. Taking it out first means it is queued once.
  if (auto cancelRun = std::exchange(_cancelRun, nullptr)) QTimer::singleShot(0, std::move(cancelRun));
}

namespace detail {

std::pair<std::string, std::string> describeChartJobError(const std::exception_ptr& error) {
  const std::string stack = StackTrace::current(1).toString(32);
  try {
    // Rethrowing is the only way to reach the type behind the pointer.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return {e.what(), stack};
  } catch (const std::string& text) {
    return {text, stack};
  } catch (...) {
    return {"unknown error", stack};
  }
}

std::exception_ptr chartJobFailure(const std::optional<ChartLoadText>& text, const std::string& message,
                                   const std::string& stack) {
  if (text) return std::make_exception_ptr(ChartLoadFailure(*text));
  return std::make_exception_ptr(ChartJobError(message, stack));
}

std::exception_ptr chartWorkerEndedFailure(const std::string& why) {
  return std::make_exception_ptr(ChartJobError(why, ""));
}

}  // namespace detail

}  // namespace quantorium
