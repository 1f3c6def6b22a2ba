#pragma once
// The synchronisation stage over a stream of chunks, as the force download runs it: every chunk
// goes through one pipeline, in stream order and one at a time, against the same sensor info and
// the measurement's common start.
//
//   StreamController<std::vector<OmbrilexFrame>> chunks;
//   auto synced = postProcessingStreamed<OmbrilexFrame>({.stream = chunks.stream(), .postProcessing = pipeline, ...});
//   auto sub = synced.listen([](const std::vector<OmbrilexFrame>& frames) { ... });
//   chunks.add(part); ... chunks.close();
//
// Thread contract: the thread that feeds the input stream; a conversion that does not suspend is
// delivered before the input's add returns.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/post_processing.h"
#include "foundation/detached_task.h"
#include "foundation/stream.h"

namespace quantorium {

namespace detail {

template <class T, class U>
struct IndexedMapping {
  StreamController<U> out;
  std::function<QCoro::Task<U>(T, std::int64_t)> convert;
  std::deque<T> waiting;
  std::int64_t next = 0;
  bool converting = false;
  bool inputDone = false;
  Subscription input;

  // The input's listener holds the state; ending the subscription at the close lets it go.
  static void finish(const std::shared_ptr<IndexedMapping>& held) {
    held->out.close();
    held->input = Subscription();
  }

  static QCoro::Task<> drain(std::shared_ptr<IndexedMapping> held) {
    held->converting = true;
    while (!held->waiting.empty()) {
      T value = std::move(held->waiting.front());
      held->waiting.pop_front();
      const std::int64_t index = held->next++;
      U converted = co_await held->convert(std::move(value), index);
      held->out.add(converted);
    }
    held->converting = false;
    if (held->inputDone) finish(held);
  }
};

}  // namespace detail

// Every element of the input, with its position in the stream (from 0), through an asynchronous
// conversion. Results come in input order; an element waits for the one before it to finish. The
// output closes once the input has closed and every conversion has ended.
template <class T, class U>
Stream<U> asyncMapIndexed(const Stream<T>& input, std::function<QCoro::Task<U>(T value, std::int64_t index)> convert) {
  using Mapping = detail::IndexedMapping<T, U>;
  auto state = std::make_shared<Mapping>();
  state->convert = std::move(convert);
  Stream<U> output = state->out.stream();
  state->input = input.listen(
      [state](const T& value) {
        state->waiting.push_back(value);
        if (!state->converting) runDetached(Mapping::drain(state));
      },
      [state] {
        state->inputDone = true;
        if (!state->converting) Mapping::finish(state);
      });
  return output;
}

template <class T>
struct PostProcessingStreamedArguments {
  Stream<std::vector<T>> stream;
  std::shared_ptr<PostProcessing<T>> postProcessing;
  std::int64_t totalFrames = 0;
  DateTime startTime;
  DateTime endTime;
  std::chrono::microseconds sampleRate{0};
  DateTime latestSensorStartTime;
};

// Warns about each argument that rules the processing out; a start after the common start only
// warns. An end equal to the start rules it out too: the resampling would keep no frame at all.
bool postProcessingStreamedArgumentsAreValid(std::int64_t totalFrames, DateTime startTime, DateTime endTime,
                                             std::chrono::microseconds sampleRate, DateTime latestSensorStartTime);
void logPostProcessingStreamed(std::int64_t totalFrames, DateTime startTime, DateTime endTime,
                               std::chrono::microseconds sampleRate);
void logPostProcessingStreamedChunk(std::int64_t index, std::size_t frames);

// The processed chunks, or the input stream itself when the arguments are not valid.
template <class T>
Stream<std::vector<T>> postProcessingStreamed(PostProcessingStreamedArguments<T> arguments) {
  if (!arguments.postProcessing ||
      !postProcessingStreamedArgumentsAreValid(arguments.totalFrames, arguments.startTime, arguments.endTime,
                                               arguments.sampleRate, arguments.latestSensorStartTime)) {
    return arguments.stream;
  }
  logPostProcessingStreamed(arguments.totalFrames, arguments.startTime, arguments.endTime, arguments.sampleRate);
  const SensorInfo sensorInfo{arguments.startTime, arguments.endTime, arguments.sampleRate, arguments.totalFrames};
  // No common end and no common interval: the force strategies fall back to the device's own.
  const PostProcessingInfo info{arguments.latestSensorStartTime, std::nullopt, std::nullopt, 0};
  auto pipeline = arguments.postProcessing;
  return asyncMapIndexed<std::vector<T>, std::vector<T>>(
      arguments.stream, [pipeline, sensorInfo, info](std::vector<T> chunk, std::int64_t index) -> QCoro::Task<std::vector<T>> {
        logPostProcessingStreamedChunk(index, chunk.size());
        co_return pipeline->call(info, SensorData<T>{std::move(chunk)}, sensorInfo).data;
      });
}

}  // namespace quantorium
