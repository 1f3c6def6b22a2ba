/*
 * Collects what live streams deliver into one LoadWriteInput and has writeLoadFile turn it into a
 * file on a worker. The input, the count of open device streams and a completer sit in one shared
 * Gathered, which the listeners fill. The last device stream to end completes the future; then the
 * subscriptions go, the main header is awaited and the write starts.
 */
#include "force_files/load_file_pipe.h"

#include <random>

#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

std::string PipeOmbrilexMeasurementInputImpl::toString() const {
  std::string names;
  for (const auto& device : sensorHeaders) names += (names.empty() ? "" : ", ") + device.sensorHeader.offlineProperties().name();
  return "PipeOmbrilexMeasurementInputImpl(sensorHeaders: [" + names + "], )";
}

QCoro::Task<Result<std::string, std::filesystem::path>> pipeOmbrilexMeasurementIntoFile(
    std::filesystem::path target, std::shared_ptr<const PipeOmbrilexMeasurementInputImpl> input, LoadWriteOptions options,
    std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> procedureMetadata, std::optional<std::uint64_t> seed) {
  using Outcome = Result<std::string, std::filesystem::path>;
  measurementIoLog()->debug("pipeMeasurementIntoFile " + target.string() + " " + input->toString());
  if (input->sensorHeaders.empty()) co_return Outcome(Failure(std::string("No device to write")));

  // Shared with the listeners, which may outlive this frame only until their subscriptions go.
  struct Gathered {
    LoadWriteInput write;
    std::size_t open = 0;
    Completer<bool> allEnded;
  };
  auto gathered = std::make_shared<Gathered>();
  std::mt19937_64 random(seed ? *seed : std::random_device()());
  const auto count = static_cast<std::int64_t>(input->sensorHeaders.size());
  for (const auto& device : input->sensorHeaders) {
    // One generator serves the devices in their order, so the same seed and periods give the same
    // sizes. A period without a whole frame rate fails here, before anything is subscribed.
    auto size = framesPerChunk(count, random, device.sensorHeader.offlineProperties().timePerFrame());
    if (size.isFailure()) co_return Outcome(Failure(*size.failure()));
    gathered->write.devices.push_back({device.sensorHeader, {}, size.value()});
  }
  // Set in full before the first device is listened to: a stream that ends while others are still
  // being subscribed cannot bring the count to zero early.
  gathered->open = input->sensorHeaders.size();

  std::vector<Subscription> subscriptions;
  if (input->inertialData) {
    subscriptions.push_back(input->inertialData->listen([gathered](const std::vector<InertialDataPoint>& samples) {
      auto& all = gathered->write.inertialData;
      all.insert(all.end(), samples.begin(), samples.end());
    }));
  }
  // Notes are keyed by their time, so a later note at the same millisecond replaces the earlier
  // one.
  subscriptions.push_back(input->notes.listen(
      [gathered](const std::pair<std::string, std::int64_t>& note) { gathered->write.notes[note.second] = note.first; }));
  // write.devices was filled in this same order, so index i means the same device in both lists.
  for (std::size_t i = 0; i < input->sensorHeaders.size(); ++i) {
    subscriptions.push_back(input->sensorHeaders[i].packets.listen(
        [gathered, i](const OmbrilexPacket& packet) { gathered->write.devices[i].packets.push_back(packet); },
        [gathered] {
          if (--gathered->open == 0) gathered->allEnded.complete(true);
        }));
  }
  if (gathered->open > 0) co_await gathered->allEnded.future();
  subscriptions.clear();  // later samples and notes are not written

  gathered->write.mainHeader = co_await input->mainHeader();
  gathered->write.measurementIdentification = input->measurementIdentification;
  gathered->write.procedureMetadata = std::move(procedureMetadata);
  // With the listeners gone, nothing on the loop changes gathered while the worker reads it.
  co_return co_await runInWorker("load file write", [gathered, target, options](const CancellationToken&) -> Outcome {
    return writeLoadFile(target, gathered->write, options);
  });
}

}  // namespace quantorium
