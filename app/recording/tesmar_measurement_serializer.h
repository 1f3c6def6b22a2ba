#pragma once
// The recording side's front end to the measurement file writer: a list of devices (configuration,
// frame stream, sampling rate) becomes the writer's input, the main header is held back until the
// recording is stopped, and the mask of a running recording can be replaced. Every device is
// recorded in its own section, also when two devices have equal configurations and rates.
//
// A recorded stream holds the frames the device sent, which need not be every frame it captured
// (lost datagrams; a stream that carries every fifth). Readers find a frame by its place, so each
// recorded frame is numbered by its place in its device's recording (0, 1, 2, ...), keeping its
// time and values; a finished measurement (writeMeasurementToFile) is written as it is given.
//
// Thread contract: one thread, the owner's event loop. Create with create(); running operations
// keep the serializer alive.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "tesmar_files/measurement_file_failure.h"
#include "tesmar_files/measurement_file_writer.h"

namespace quantorium {

// One device of a recording.
struct TesmarDeviceRecording {
  TesmarConfiguration configuration;
  Stream<TesmarFrame> frames;
  TesmarMeasurementInformation information;
};

class TesmarMeasurementSerializer : public std::enable_shared_from_this<TesmarMeasurementSerializer> {
 public:
  using WriteResult = Result<MeasurementIoMagicianFailure, std::filesystem::path>;

  // The backlog limit of a recording, its devices together (16 s of one 64 x 64 mat at 1000 Hz,
  // 20 s of four at 200 Hz, 1 s of sixteen at 1000 Hz): frames that wait for the disk past it stop
  // the recording, so memory stays bounded whatever the disk and however many devices record.
  static constexpr std::int64_t kBacklogLimitBytes = std::int64_t{128} << 20;
  // A running recording's chunks span at most this much of each device's time: a program that
  // ends while it records loses at most that, the chunk it was filling.
  static constexpr std::chrono::microseconds kLongestLiveChunkSpan{2'000'000};

  static std::shared_ptr<TesmarMeasurementSerializer> create(Clock& clock = Clock::system(),
                                                             MeasurementWriterSettings settings = {},
                                                             std::int64_t backlogLimitBytes = kBacklogLimitBytes);

  // Starts recording the devices into the file; the result completes when the file is written
  // (after finishMeasurement, or when every stream has ended and the header was completed).
  QCoro::Task<WriteResult> pipeMeasurementIntoFile(std::filesystem::path file, std::string measurementId,
                                                   std::shared_ptr<const TesmarMask> mask,
                                                   std::vector<TesmarDeviceRecording> devices);
  // Completes the pending main header now: from the first recorded frame's time to the last's,
  // or, when no frame came, from the recording's start to now; false when nothing is recording.
  bool completeMeasurementHeader();
  // Completes the header, stops every device and gives the writer's result.
  QCoro::Task<WriteResult> finishMeasurement();
  // The devices the finished file leaves out because they sent no frame, by name.
  const std::vector<std::string>& silentDevices() const { return _writer->silentDevices(); }
  // Replaces the mask the file will hold; false when nothing is recording or it has finished.
  bool updateMask(std::shared_ptr<const TesmarMask> mask);
  // Writes a whole measurement whose streams end by themselves.
  QCoro::Task<WriteResult> writeMeasurementToFile(std::vector<TesmarDeviceInput> data, std::filesystem::path file,
                                                  std::string measurementId, TesmarMeasurementMainHeader mainHeader,
                                                  std::shared_ptr<const TesmarMask> mask);
  // The same file, each chunk written straight into its place: every device gives its known
  // frames (see MeasurementFlatbufferSerializer::pipeKnownMeasurementIntoFile).
  QCoro::Task<WriteResult> writeKnownMeasurementToFile(std::vector<TesmarDeviceInput> data, std::filesystem::path file,
                                                         std::string measurementId, TesmarMeasurementMainHeader mainHeader,
                                                         std::shared_ptr<const TesmarMask> mask);

  bool isFinished() const { return _finished; }
  // The header is complete and every recorded stream has ended, yet the file is not done: what is
  // left is the writer's work on its own threads, which no clock of the owner moves on.
  bool isWritingOut() const;
  // The writer's backlog: the most cell bytes a device has taken and not yet encoded, and whether
  // the recording stopped because the disk fell behind (see MeasurementFlatbufferSerializer).
  std::int64_t queuedBytes() const { return _writer->queuedBytes(); }
  // The cell bytes of every device together, taken and not yet encoded: what the limit bounds.
  std::int64_t totalQueuedBytes() const { return _writer->totalQueuedBytes(); }
  bool fellBehind() const { return _writer->fellBehind(); }
  // Completes once no device holds more than `bytes` taken and not yet encoded, so a source that
  // reads faster than the disk takes its frames waits for it.
  QCoro::Task<> untilQueuedAtMost(std::int64_t bytes) { return _writer->untilQueuedAtMost(bytes); }
  // Called when the disk falls behind and the writer stops taking frames (owner's thread).
  void setFellBehindHandler(std::function<void()> handler) { _writer->setFellBehindHandler(std::move(handler)); }

 private:
  class LiveMaskMeasurementInput;
  // A whole measurement given at once, through sections or (placed) straight into place.
  QCoro::Task<WriteResult> writeFinished(std::vector<TesmarDeviceInput> data, std::filesystem::path file,
                                         std::string measurementId, TesmarMeasurementMainHeader mainHeader,
                                         std::shared_ptr<const TesmarMask> mask, bool placed);
  // One recorded device's frames as the writer gets them, numbered by their place, each with its
  // datagram's time; a frame timed before the one recorded last is left out (counted).
  struct NumberedByPlace {
    StreamController<TesmarFrame> frames;
    Subscription source;
    std::int64_t next = 0;
    std::optional<std::int64_t> firstUs;
    std::optional<std::int64_t> lastUs;
    std::int64_t leftOut = 0;
  };
  struct PendingHeader {
    Completer<TesmarMeasurementMainHeader> completer;
    DateTime startTime;
  };

  TesmarMeasurementSerializer(Clock& clock, MeasurementWriterSettings settings);
  // The input of a finished measurement: no notes, no analysis, the identity transformation.
  std::shared_ptr<const PipeTesmarMeasurementInput> finishedInput(std::vector<TesmarDeviceInput> data, std::string measurementId,
                                                                  TesmarMeasurementMainHeader mainHeader,
                                                                  std::shared_ptr<const TesmarMask> mask);

  Clock& _clock;
  std::shared_ptr<MeasurementFlatbufferSerializer> _writer;
  std::shared_ptr<LiveMaskMeasurementInput> _liveInput;
  std::int64_t _backlogLimitBytes = kBacklogLimitBytes;
  bool _finished = false;
  std::optional<PendingHeader> _pendingHeader;
  StreamController<TesmarNote> _noNotes;
  std::vector<std::unique_ptr<NumberedByPlace>> _recorded;
};

class SerializerFactory {
 public:
  virtual ~SerializerFactory() = default;
  virtual std::shared_ptr<TesmarMeasurementSerializer> create() = 0;
};

class FlatbufferSerializerFactory : public SerializerFactory {
 public:
  explicit FlatbufferSerializerFactory(Clock& clock = Clock::system()) : _clock(clock) {}
  std::shared_ptr<TesmarMeasurementSerializer> create() override { return TesmarMeasurementSerializer::create(_clock); }

 private:
  Clock& _clock;
};

// Reads a recorded file for playback in frame-range batches: every call makes a new reader with a
// frame budget per device, and reads at most that many frames per device, so a request for the
// whole recording (playback asks for frames up to 2^30) loads one batch, not the file. A caller
// that needs more asks again from the end of the batch it got.
class TesmarMeasurementDeserializer {
 public:
  static constexpr std::int64_t kFramesPerDevice = 300'000;

  explicit TesmarMeasurementDeserializer(std::int64_t framesPerDevice = kFramesPerDevice)
      : _framesPerDevice(framesPerDevice) {}

  // Every device's frames from start up to end, cut to at most the budget per device.
  QCoro::Task<Result<MeasurementIoMagicianFailure, TesmarMeasurement>> partialMeasurementByFrameNumber(
      std::int64_t endFrameNumber, std::filesystem::path file, std::int64_t startFrameNumber = 0) const;

 private:
  std::int64_t _framesPerDevice;
};

}  // namespace quantorium
