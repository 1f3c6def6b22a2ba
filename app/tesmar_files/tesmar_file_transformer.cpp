#include "tesmar_files/tesmar_file_transformer.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "foundation/stream.h"
#include "foundation/worker.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/tesmar_file_io.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

namespace {

std::string deviceText(const TesmarMeasurementSensorHeader& header, std::size_t index) {
  return "device " + std::to_string(index) + " (" + header.offlineInformation().name() + ")";
}

}  // namespace

QCoro::Task<Result<std::string>> TesmarFileTransformer::measurementStreamFromFile(std::filesystem::path source,
                                                                                 BatchListener listener,
                                                                                 std::shared_ptr<TesmarIoMagician> magician,
                                                                                 std::int64_t batchFrames) {
  if (!magician) magician = TesmarIoMagician::create();
  batchFrames = std::max<std::int64_t>(batchFrames, 1);
  for (std::int64_t start = 0;; start += batchFrames) {
    auto batch = co_await magician->partialMeasurementByFrameNumber(source, start, start + batchFrames);
    if (batch.isFailure()) co_return Failure(std::string("Failed to get measurement"));
    const auto& sensorData = batch.value().sensorData();
    const bool last = std::all_of(sensorData.begin(), sensorData.end(), [batchFrames](const auto& entry) {
      return static_cast<std::int64_t>(entry.second.size()) < batchFrames;
    });
    const bool goOn = co_await listener(std::move(batch).value());
    if (!goOn || last) co_return Success<>::empty();
  }
}

QCoro::Task<TesmarFileTransformer::Outcome> TesmarFileTransformer::transform(
    std::filesystem::path destination, std::filesystem::path source, Transformer transformer,
    MainHeaderTransformer mainHeaderTransformer, std::int64_t batchBytes) {
  // The destination's turn covers the first read too: a rewrite must read what the one before
  // it renamed into place.
  co_return co_await inTurnOf<Outcome>(destination, [=]() {
    return transformInTurn(destination, source, transformer, mainHeaderTransformer, batchBytes);
  });
}

QCoro::Task<TesmarFileTransformer::Outcome> TesmarFileTransformer::transformInTurn(
    std::filesystem::path destination, std::filesystem::path source, Transformer transformer,
    MainHeaderTransformer mainHeaderTransformer, std::int64_t batchBytes) {
  const bool destinationExisted = co_await runInWorker("transform-destination", [destination](const CancellationToken&) {
    std::error_code error;
    return std::filesystem::exists(destination, error);
  });
  const auto failedWith = [](const std::string& cause) {
    measurementIoLog()->warning("Failed to transform file " + cause, {.stackTrace = StackTrace::current()});
  };

  // A batch of a wide measurement holds fewer frames: the first frame of each device gives the
  // width. The first batch is read for its headers, and again with the rest.
  std::int64_t batchFrames = kBatchFrames;
  {
    const auto probe = co_await TesmarIoMagician::createNoCache()->partialMeasurementByFrameNumber(source, 0, 1);
    if (probe.isSuccess()) {
      std::int64_t cellBytesPerFrame = 0;
      for (const auto& [_, frames] : probe.value().sensorData()) {
        if (!frames.empty()) cellBytesPerFrame += static_cast<std::int64_t>(frames.front().rawData().size() * sizeof(std::int16_t));
      }
      batchFrames = std::clamp<std::int64_t>(batchBytes / std::max<std::int64_t>(cellBytesPerFrame, 1), 1, kBatchFrames);
    }
  }
  auto magician = TesmarIoMagician::create(batchFrames);
  std::optional<TesmarMeasurement> first;
  std::optional<TesmarMeasurementMainHeader> mainHeader;
  bool firstFailed = false;
  try {
    auto read = co_await magician->partialMeasurementByFrameNumber(source, 0, batchFrames);
    if (read.isFailure()) {
      failedWith(read.toString());
      co_return read.mapSuccess([](const auto&) { return std::filesystem::path(); });
    }
    first = co_await transformer(std::move(read).value(), true);
    mainHeader = mainHeaderTransformer(first->mainHeader());
  } catch (const std::exception& error) {
    failedWith(error.what());
    firstFailed = true;
  }
  if (firstFailed) {
    if (!destinationExisted) {
      co_await runInWorker("transform-cleanup", [destination](const CancellationToken&) { tryDelete(destination); });
    }
    co_return Outcome(Failure());
  }

  // One stream per device of the first batch, by its place in the file. The main header is handed
  // over only when every batch has gone in, so a rewrite that breaks off makes the writer fail
  // instead of completing a file with part of the frames.
  // Only the headers of the first batch are kept; its frames are fed again with the rest.
  TesmarMeasurement::SensorData firstDevices;
  for (const auto& [header, _] : first->sensorData()) firstDevices.emplace_back(header, std::vector<TesmarFrame>{});
  first = first->withSensorData(firstDevices);
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> controllers;
  std::vector<TesmarDeviceInput> data;
  for (const auto& [header, _] : firstDevices) {
    controllers.push_back(std::make_unique<StreamController<TesmarFrame>>());
    data.push_back({PartialTesmarMeasurementSensorHeader(header.offlineInformation(), header.samplePeriod(),
                                                         header.zeroMatrix(), header.cumulativeResult()),
                    controllers.back()->stream()});
  }
  StreamController<TesmarNote> notes;
  Completer<TesmarMeasurementMainHeader> mainHeaderReady;
  auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
      first->id(), std::move(data),
      [mainHeaderReady]() -> QCoro::Task<TesmarMeasurementMainHeader> { co_return co_await mainHeaderReady.future(); },
      first->analysisInformation(), first->visualTransformation(), first->metadata(), notes.stream());
  auto writer = MeasurementFlatbufferSerializer::create();
  auto write = magician->pipeMeasurementIntoFile(input, destination, writer);

  std::exception_ptr broken;
  try {
    const auto feed = [&](TesmarMeasurement batch) -> QCoro::Task<bool> {
      auto transformed = co_await transformer(std::move(batch), false);
      const auto& devices = transformed.sensorData();
      if (devices.size() != firstDevices.size()) {
        throw std::runtime_error("Controller not found for device: the batch holds " + std::to_string(devices.size()) +
                                 " devices, the file " + std::to_string(firstDevices.size()));
      }
      for (std::size_t k = 0; k < devices.size(); ++k) {
        const auto& [header, frames] = devices[k];
        if (!(header == firstDevices[k].first)) throw std::runtime_error("Controller not found for device " + deviceText(header, k));
        if (frames.empty()) {
          measurementIoLog()->warning("No frames found for device " + deviceText(header, k));
          continue;
        }
        for (const auto& frame : frames) controllers[k]->add(frame);
      }
      co_await writer->untilQueuedAtMost(batchBytes / static_cast<std::int64_t>(std::max<std::size_t>(controllers.size(), 1)));
      co_return true;
    };
    auto streamed = co_await measurementStreamFromFile(source, feed, magician, batchFrames);
    if (streamed.isFailure()) throw std::runtime_error(streamed.failure().value_or("Failed to get measurement"));
  } catch (const std::exception& error) {
    failedWith(error.what());
    broken = std::current_exception();
  }

  if (broken) {
    mainHeaderReady.fail(broken);
    notes.close();
    for (auto& controller : controllers) controller->close();
    co_return co_await std::move(write);
  }
  for (auto& controller : controllers) controller->close();
  // The notes of the first batch before the main header transformer ran.
  for (const auto& note : first->mainHeader().notes()) notes.add(note);
  notes.close();
  mainHeaderReady.complete(*mainHeader);
  co_return co_await std::move(write);
}

}  // namespace quantorium
