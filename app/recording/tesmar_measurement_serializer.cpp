#include "recording/tesmar_measurement_serializer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/named_loggers.h"
#include "tesmar_files/tesmar_measurement_flatbuffer_deserializer.h"

namespace quantorium {

// The writer's input of a running recording; the writer reads the metadata when it assembles the
// file, so a mask replaced before then is the one the file holds.
class TesmarMeasurementSerializer::LiveMaskMeasurementInput : public PipeTesmarMeasurementInputImpl {
 public:
  using PipeTesmarMeasurementInputImpl::PipeTesmarMeasurementInputImpl;

  TesmarMetadata metadata() const override { return _current ? *_current : PipeTesmarMeasurementInputImpl::metadata(); }
  // The devices send on whether or not the disk keeps up.
  std::optional<std::int64_t> backlogLimitBytes() const override { return _backlogLimitBytes; }
  // What a crash may cost each device.
  std::optional<std::chrono::microseconds> longestChunkSpan() const override { return kLongestLiveChunkSpan; }
  void setBacklogLimitBytes(std::int64_t bytes) { _backlogLimitBytes = bytes; }
  void setMetadata(TesmarMetadata metadata) { _current = std::move(metadata); }

 private:
  std::optional<TesmarMetadata> _current;
  std::int64_t _backlogLimitBytes = kBacklogLimitBytes;
};

std::shared_ptr<TesmarMeasurementSerializer> TesmarMeasurementSerializer::create(Clock& clock,
                                                                                 MeasurementWriterSettings settings,
                                                                                 std::int64_t backlogLimitBytes) {
  auto serializer = std::shared_ptr<TesmarMeasurementSerializer>(new TesmarMeasurementSerializer(clock, settings));
  serializer->_backlogLimitBytes = backlogLimitBytes;
  return serializer;
}

TesmarMeasurementSerializer::TesmarMeasurementSerializer(Clock& clock, MeasurementWriterSettings settings)
    : _clock(clock), _writer(MeasurementFlatbufferSerializer::create(clock, settings)) {
  _noNotes.close();
}

QCoro::Task<TesmarMeasurementSerializer::WriteResult> TesmarMeasurementSerializer::pipeMeasurementIntoFile(
    std::filesystem::path file, std::string measurementId, std::shared_ptr<const TesmarMask> mask,
    std::vector<TesmarDeviceRecording> devices) {
  auto self = shared_from_this();
  if (devices.empty()) {
    zelvoLog()->error("No devices to serialize");
    co_return Failure();
  }
  if (_writer->isRunning()) {
    // Starting over would orphan the running recording's header, and its file would never finish.
    zelvoLog()->warning("Measurement already running for " + file.string());
    co_return Failure();
  }
  _finished = false;
  _pendingHeader = PendingHeader{Completer<TesmarMeasurementMainHeader>(), DateTime::fromSystemTime(_clock.now(), false)};

  std::vector<TesmarDeviceInput> data;
  data.reserve(devices.size());
  _recorded.clear();
  for (auto& device : devices) {
    // Subscribed in this step, before the writer listens and before any frame can come.
    auto& numbered = *_recorded.emplace_back(std::make_unique<NumberedByPlace>());
    const auto name = device.configuration.hardwareIdentifiers().tesmarId();
    numbered.source = device.frames.listen(
        [&numbered, name](const TesmarFrame& frame) {
          // A frame timed before the last one recorded is not the device's next: a datagram its
          // successors overtook, one of another sender on the device's address, or a clock set
          // back. It keeps its datagram's time, so placing it would run the recording backwards.
          const auto us = frame.dateTime().microsecondsSinceEpoch();
          if (numbered.lastUs && us < *numbered.lastUs) {
            if (numbered.leftOut++ == 0) {
              zelvoLog()->warning("Recording of " + name + ": left out a frame timed " + std::to_string(*numbered.lastUs - us) +
                                  " us before the frame recorded before it");
            }
            return;
          }
          if (!numbered.lastUs) numbered.firstUs = us;
          numbered.lastUs = us;
          numbered.frames.add(frame.withFrameNumber(numbered.next++));
        },
        [&numbered, name] {
          if (numbered.leftOut > 0) {
            zelvoLog()->warning("Recording of " + name + ": left out " + std::to_string(numbered.leftOut) +
                                " frames timed before the frame recorded before them");
          }
          numbered.frames.close();
        });
    double rateHz = device.information.sampleRateHz;
    if (!(rateHz > 0)) {
      zelvoLog()->error("Sample rate is 0, setting it to 1");
      rateHz = 1;
    }
    const auto period = std::chrono::microseconds(static_cast<std::int64_t>(std::floor(1'000'000.0 / rateHz)));
    data.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(device.configuration), period, {}),
                    numbered.frames.stream()});
  }
  auto completer = _pendingHeader->completer;
  _liveInput = std::make_shared<LiveMaskMeasurementInput>(
      std::move(measurementId), std::move(data),
      [completer]() -> QCoro::Task<TesmarMeasurementMainHeader> { co_return co_await completer.future(); },
      TesmarMeasurementAnalysisInfo{}, Transformation::identity(), TesmarMetadata({}, std::nullopt, std::move(mask)),
      _noNotes.stream());
  _liveInput->setBacklogLimitBytes(_backlogLimitBytes);
  auto writer = _writer;
  co_return co_await writer->pipeMeasurementIntoFile(std::move(file), _liveInput);
}

bool TesmarMeasurementSerializer::completeMeasurementHeader() {
  if (!_pendingHeader) return false;
  if (_pendingHeader->completer.isDone()) return true;
  // The header spans the recorded frames, from the first device's first to the last one's last:
  // what the user reads as the recording's length is what its frames hold, however long the
  // start waited for the devices' first frames or the stop for the file. A recording without a
  // frame spans the time it ran.
  std::optional<std::int64_t> firstUs, lastUs;
  for (const auto& device : _recorded) {
    if (!device->firstUs) continue;
    firstUs = std::min(firstUs.value_or(*device->firstUs), *device->firstUs);
    lastUs = std::max(lastUs.value_or(*device->lastUs), *device->lastUs);
  }
  const auto start = firstUs ? DateTime::local(*firstUs) : _pendingHeader->startTime;
  const auto end = lastUs ? DateTime::local(*lastUs) : DateTime::fromSystemTime(_clock.now(), false);
  // Completing resumes the writer, which may finish the file before this returns.
  auto completer = _pendingHeader->completer;
  completer.complete(TesmarMeasurementMainHeader::atRecordingStop(start, end));
  return true;
}

QCoro::Task<TesmarMeasurementSerializer::WriteResult> TesmarMeasurementSerializer::finishMeasurement() {
  auto self = shared_from_this();
  if (!completeMeasurementHeader()) {
    zelvoLog()->warning("No measurement to finish");
    co_return Failure();
  }
  _finished = true;
  auto writer = _writer;
  co_return co_await writer->finishAllMeasurements();
}

bool TesmarMeasurementSerializer::isWritingOut() const {
  if (!_writer->isRunning() || !_pendingHeader || !_pendingHeader->completer.isDone()) return false;
  return std::all_of(_recorded.begin(), _recorded.end(), [](const auto& device) { return device->frames.isClosed(); });
}

bool TesmarMeasurementSerializer::updateMask(std::shared_ptr<const TesmarMask> mask) {
  if (!_liveInput || _finished) return false;
  _liveInput->setMetadata(_liveInput->metadata().withMask(std::move(mask)));
  return true;
}

std::shared_ptr<const PipeTesmarMeasurementInput> TesmarMeasurementSerializer::finishedInput(
    std::vector<TesmarDeviceInput> data, std::string measurementId, TesmarMeasurementMainHeader mainHeader,
    std::shared_ptr<const TesmarMask> mask) {
  return std::make_shared<PipeTesmarMeasurementInputImpl>(
      std::move(measurementId), std::move(data), PipeTesmarMeasurementInputImpl::readyMainHeader(std::move(mainHeader)),
      TesmarMeasurementAnalysisInfo{}, Transformation::identity(), TesmarMetadata({}, std::nullopt, std::move(mask)),
      _noNotes.stream());
}

QCoro::Task<TesmarMeasurementSerializer::WriteResult> TesmarMeasurementSerializer::writeMeasurementToFile(
    std::vector<TesmarDeviceInput> data, std::filesystem::path file, std::string measurementId,
    TesmarMeasurementMainHeader mainHeader, std::shared_ptr<const TesmarMask> mask) {
  return writeFinished(std::move(data), std::move(file), std::move(measurementId), std::move(mainHeader), std::move(mask),
                       false);
}

QCoro::Task<TesmarMeasurementSerializer::WriteResult> TesmarMeasurementSerializer::writeKnownMeasurementToFile(
    std::vector<TesmarDeviceInput> data, std::filesystem::path file, std::string measurementId,
    TesmarMeasurementMainHeader mainHeader, std::shared_ptr<const TesmarMask> mask) {
  return writeFinished(std::move(data), std::move(file), std::move(measurementId), std::move(mainHeader), std::move(mask),
                       true);
}

QCoro::Task<TesmarMeasurementSerializer::WriteResult> TesmarMeasurementSerializer::writeFinished(
    std::vector<TesmarDeviceInput> data, std::filesystem::path file, std::string measurementId,
    TesmarMeasurementMainHeader mainHeader, std::shared_ptr<const TesmarMask> mask, bool placed) {
  auto self = shared_from_this();
  auto input = finishedInput(std::move(data), std::move(measurementId), std::move(mainHeader), std::move(mask));
  auto writer = _writer;
  co_return co_await (placed ? writer->pipeKnownMeasurementIntoFile(std::move(file), std::move(input))
                             : writer->pipeMeasurementIntoFile(std::move(file), std::move(input)));
}

QCoro::Task<Result<MeasurementIoMagicianFailure, TesmarMeasurement>> TesmarMeasurementDeserializer::partialMeasurementByFrameNumber(
    std::int64_t endFrameNumber, std::filesystem::path file, std::int64_t startFrameNumber) const {
  const auto start = std::max<std::int64_t>(startFrameNumber, 0);
  auto end = endFrameNumber;
  if (end > start && end - start > _framesPerDevice) end = start + _framesPerDevice;
  auto reader = TesmarMeasurementFlatbufferDeserializer::create(std::move(file), _framesPerDevice);
  co_return co_await reader->partialMeasurementByFrameNumber(start, end);
}

}  // namespace quantorium
