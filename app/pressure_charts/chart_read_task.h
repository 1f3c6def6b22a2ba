#pragma once
// One chart job in a worker with its own memory: the job runs on a fresh worker (with the
// configuration copy and its own log archive), reports throttled progress back, and ends with its
// result or its error. cancel() ends the run at once with ChartLoadCancelled; the job notices the
// cancellation at its next step (jobs check once per step of at most 4096 frames) and its late
// messages are dropped.
//
//   auto task = ChartReadTask::create(storage);
//   auto totals = co_await task->run(calculateTesmarTotalsWorker, TotalsArguments{path, filter},
//                                    [&](std::optional<double> fraction, const ChartLoadText& text) { ... });
//
// Thread contract: a task belongs to the UI thread; the job runs on its worker and sees only its
// argument and its reporter. One task serves one run; a cancelled task refuses to run.

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/file_storage_repository.h"
#include "core/isolate_decorator.h"
#include "foundation/completer.h"
#include "foundation/worker.h"
#include "pressure_charts/chart_load_status.h"

namespace quantorium {

// Progress as the UI sees it: a fraction of 0 .. 1 (none while unknown) and the text.
using ChartProgress = std::function<void(std::optional<double> fraction, const ChartLoadText& text)>;

// A job's failure that carries no load text: its message and the worker's stack.
class ChartJobError : public std::runtime_error {
 public:
  ChartJobError(const std::string& message, std::string stack) : std::runtime_error(message), _stack(std::move(stack)) {}
  const std::string& stack() const { return _stack; }

 private:
  std::string _stack;
};

// What a job holds inside its worker: the progress channel and the cancellation.
class ChartJobReporter {
 public:
  static constexpr std::chrono::milliseconds kMinimumInterval{100};

  using Now = std::function<std::chrono::steady_clock::time_point()>;

  ChartJobReporter(std::function<void(std::optional<double>, ChartLoadText)> send, CancellationToken token,
                   Now now = &std::chrono::steady_clock::now);

  // An unchanged text within 100 ms of the last report is dropped, unless the fraction is 1.
  void operator()(std::optional<double> fraction, const ChartLoadText& text);
  // Throws ChartLoadCancelled once the run was cancelled.
  void checkCancelled() const;
  const CancellationToken& token() const { return _token; }

 private:
  std::function<void(std::optional<double>, ChartLoadText)> _send;
  CancellationToken _token;
  Now _now;
  std::optional<ChartLoadText> _lastText;
  std::chrono::steady_clock::time_point _lastSent{};
};

namespace detail {

template <class R>
struct ChartWorkerMessage {
  enum class Kind { progress, done, error, ended };
  Kind kind = Kind::progress;
  std::optional<double> fraction;
  std::optional<ChartLoadText> text;  // progress; the load text of an error
  std::optional<R> result;
  std::string errorMessage;
  std::string stack;
};

// The text form and stack of the error in flight, for the error message.
std::pair<std::string, std::string> describeChartJobError(const std::exception_ptr& error);
// The error a run ends with for an error message of its worker.
std::exception_ptr chartJobFailure(const std::optional<ChartLoadText>& text, const std::string& message,
                                   const std::string& stack);
// A worker that ended without sending its result or its error.
std::exception_ptr chartWorkerEndedFailure(const std::string& why);

}  // namespace detail

class ChartReadTask : public std::enable_shared_from_this<ChartReadTask> {
 public:
  static std::shared_ptr<ChartReadTask> create(FileStorageRepository storage) {
    return std::shared_ptr<ChartReadTask>(new ChartReadTask(std::move(storage)));
  }

  bool isCancelled() const { return _cancelled; }

  // Runs job(argument, reporter) in a worker. Throws ChartLoadCancelled after cancel(), a
  // ChartLoadFailure when the job failed with one (same text), and ChartJobError otherwise, also
  // when the worker ended without a result.
  template <class R, class Arg>
  QCoro::Task<R> run(std::function<R(const Arg&, ChartJobReporter&)> job, Arg argument, ChartProgress progress) {
    using Message = detail::ChartWorkerMessage<R>;
    auto self = shared_from_this();
    if (_cancelled) throw ChartLoadCancelled();
    if (_running) throw std::logic_error("A ChartReadTask serves one run");
    _running = true;
    Completer<R> completer;
    _cancelRun = [completer]() mutable { completer.fail(std::make_exception_ptr(ChartLoadCancelled())); };
    std::weak_ptr<ChartReadTask> weak = self;
    auto receiver = std::make_shared<MessageReceiver<Message>>([completer, progress, weak](Message message) mutable {
      const auto task = weak.lock();
      if (completer.isDone() || !task || task->_cancelled) return;
      switch (message.kind) {
        case Message::Kind::progress:
          if (progress && message.text) progress(message.fraction, *message.text);
          break;
        case Message::Kind::done:
          completer.complete(std::move(*message.result));
          break;
        case Message::Kind::error:
          completer.fail(detail::chartJobFailure(message.text, message.errorMessage, message.stack));
          break;
        case Message::Kind::ended:
          completer.fail(detail::chartWorkerEndedFailure(message.errorMessage));
          break;
      }
    });
    startWorker<R, Arg>(std::move(job), std::move(argument), receiver->sender(), _token, _storage);
    std::exception_ptr error;
    std::optional<R> value;
    try {
      value.emplace(co_await completer.future());
    } catch (...) {
      error = std::current_exception();
    }
    receiver->close();
    _cancelRun = nullptr;
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }

  // Safe at any time: before, during and after run(). A running run() ends on the event loop's
  // next turn, not inside this call.
  void cancel();

 private:
  explicit ChartReadTask(FileStorageRepository storage) : _storage(std::move(storage)) {}

  // Runs on until the worker has ended; holds nothing of the task.
  template <class R, class Arg>
  static QCoro::Task<> startWorker(std::function<R(const Arg&, ChartJobReporter&)> job, Arg argument,
                                   typename MessageReceiver<detail::ChartWorkerMessage<R>>::Sender sender,
                                   CancellationToken token, FileStorageRepository storage) {
    using Message = detail::ChartWorkerMessage<R>;
    std::string why = "The chart worker ended without a result";
    try {
      co_await ZelvoIsolateDecorator::run(
          [job = std::move(job), argument = std::move(argument), sender, token](const FileStorageRepository&) {
            ChartJobReporter reporter(
                [sender](std::optional<double> fraction, ChartLoadText text) {
                  Message message;
                  message.fraction = fraction;
                  message.text = std::move(text);
                  sender.send(std::move(message));
                },
                token);
            Message last;
            try {
              last.result.emplace(job(argument, reporter));
              last.kind = Message::Kind::done;
            } catch (const ChartLoadFailure& failure) {
              last.kind = Message::Kind::error;
              last.text = failure.text();
              last.errorMessage = failure.message();
            } catch (...) {
              last.kind = Message::Kind::error;
              std::tie(last.errorMessage, last.stack) = detail::describeChartJobError(std::current_exception());
            }
            sender.send(std::move(last));
          },
          std::move(storage));
    } catch (const std::exception& e) {
      why += std::string(": ") + e.what();
    } catch (...) {
    }
    // Behind the worker's own messages: a run still open here got neither result nor error.
    Message ended;
    ended.kind = Message::Kind::ended;
    ended.errorMessage = why;
    sender.send(std::move(ended));
  }

  FileStorageRepository _storage;
  CancellationToken _token;
  std::function<void()> _cancelRun;
  bool _cancelled = false;
  bool _running = false;
};

}  // namespace quantorium
