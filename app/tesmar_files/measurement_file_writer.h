#pragma once
// Writes one measurement, one frame stream per device, into a .tesmar container without holding
// the frames: each device's frames are encoded into its current chunk in batches as they arrive,
// in the device's worker, in place at the end of the device's section file, mapped, rather than on
// the heap (a chunk spans about a minute of frames); a live input's chunks, closed after a few
// seconds, are built in one kept heap buffer each and written once.
// Frames that wait unencoded past the input's backlog limit, all devices' together (a live
// recording has one), stop the write (the disk is behind); every frame taken until then is written. When every device has finished the
// sections are copied behind the reserve of a temporary file beside the target (past the page
// cache where the file system allows), the headers are written into the reserve, and the file is
// synced and renamed over the target. An existing target stays
// untouched until the new container is complete; a failed write leaves no section, notes or
// temporary file behind. A device whose stream ends without a frame is left out of the file and
// named in the log and by silentDevices(); the write fails when no device sent a frame. Sections
// are deleted in workers.
//
// Thread contract: owned by one thread (the event loop); file work runs in workers. Create with
// create(): the running write keeps the writer alive.

#include <QCoro/QCoroTask>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/device_index.h"
#include "tesmar_files/measurement_file_failure.h"
#include "tesmar_files/tesmar_container_format.h"

namespace quantorium {

class TmpNoteFile;

// What a device's stream is known to bring: so many frames of so many cell values each.
struct KnownFrames {
  std::int64_t count = 0;
  std::size_t valuesPerFrame = 0;
};

// One device of a write: its header while recording and its frames.
struct TesmarDeviceInput {
  PartialTesmarMeasurementSensorHeader header;
  Stream<TesmarFrame> frames;
  // Totals computed while the frames are written: asked for once the stream has ended, on the
  // writer's thread, and written in place of the header's.
  std::function<std::optional<CumulativeResult>()> finalCumulativeResult = {};
  // The frames the stream brings, when known before the first (pipeKnownMeasurementIntoFile).
  std::optional<KnownFrames> knownFrames = std::nullopt;
};

class PipeMeasurementInput {
 public:
  virtual ~PipeMeasurementInput() = default;
};

class PipeTesmarMeasurementInput : public PipeMeasurementInput {
 public:
  virtual const std::string& measurementId() const = 0;
  // The device order of the file.
  virtual const std::vector<TesmarDeviceInput>& data() const = 0;
  // May complete long after the write started (a live recording completes it at stop).
  virtual QCoro::Task<TesmarMeasurementMainHeader> mainHeader() const = 0;
  virtual const TesmarMeasurementAnalysisInfo& analysisInformation() const = 0;
  virtual const Transformation& visualTransformation() const = 0;
  // Read when the container is assembled, so a live input can hand over its latest value.
  virtual TesmarMetadata metadata() const = 0;
  virtual Stream<TesmarNote> notes() const = 0;
  // The most cell bytes the devices together may have taken and not yet encoded before the write
  // stops, for a live source that cannot wait for the disk; none (the default): the source waits,
  // as a file rewrite holding its batch does.
  virtual std::optional<std::int64_t> backlogLimitBytes() const { return std::nullopt; }
  // For a live source: a device's chunk is closed once its frames span this much time, so a crash
  // loses no more than that of each device. None (the default): chunks of their planned frames.
  virtual std::optional<std::chrono::microseconds> longestChunkSpan() const { return std::nullopt; }
};

class PipeTesmarMeasurementInputImpl : public PipeTesmarMeasurementInput {
 public:
  using MainHeaderSource = std::function<QCoro::Task<TesmarMeasurementMainHeader>()>;

  PipeTesmarMeasurementInputImpl(std::string measurementId, std::vector<TesmarDeviceInput> data, MainHeaderSource mainHeader,
                                 TesmarMeasurementAnalysisInfo analysisInformation, Transformation visualTransformation,
                                 TesmarMetadata metadata, Stream<TesmarNote> notes);

  // A main header that is known already.
  static MainHeaderSource readyMainHeader(TesmarMeasurementMainHeader header);

  const std::string& measurementId() const override { return _measurementId; }
  const std::vector<TesmarDeviceInput>& data() const override { return _data; }
  QCoro::Task<TesmarMeasurementMainHeader> mainHeader() const override { return _mainHeader(); }
  const TesmarMeasurementAnalysisInfo& analysisInformation() const override { return _analysisInformation; }
  const Transformation& visualTransformation() const override { return _visualTransformation; }
  TesmarMetadata metadata() const override { return _metadata; }
  Stream<TesmarNote> notes() const override { return _notes; }

  // "PipeTesmarMeasurementInputImpl(data: ..., analysisInformation: ..., visualTransformation: ..., metadata: ...)"
  std::string toString() const;

 private:
  std::string _measurementId;
  std::vector<TesmarDeviceInput> _data;
  MainHeaderSource _mainHeader;
  TesmarMeasurementAnalysisInfo _analysisInformation;
  Transformation _visualTransformation;
  TesmarMetadata _metadata;
  Stream<TesmarNote> _notes;
};

struct MeasurementWriterSettings {
  // Seeds the frames-per-chunk draw; without it every write draws from a fresh random seed.
  std::optional<std::uint64_t> seed;
  // The longest wait for the notes side file to finish before it is read.
  std::chrono::milliseconds noteFileTimeout{5000};
  // A chunk written straight into its place goes to the disk while it is built, in pieces of at
  // least this many bytes, so the disk is not left idle until the chunk is finished.
  std::size_t chunkWriteAheadBytes = std::size_t{1} << 20;
  // Runs in a device's worker before each batch of its frames is encoded (tests slow the disk
  // down with it); called from several workers at once.
  std::function<void()> beforeEachBatch;
};

// A block whose bytes hold the separator would be cut in two by every reader: a failure naming
// `what` and the byte, so that no file is written that does not read back.
Result<std::string, std::vector<std::uint8_t>> checkedBufferBlock(std::vector<std::uint8_t> bytes, const std::string& what);

// Writes every byte at `at` of the open file, short writes and interruptions retried: the text of
// the failure, empty when all were written.
std::string writeFullyAt(int fd, std::span<const std::uint8_t> bytes, off_t at);

// A device's header part as the container holds it: its sensor header, its chunk index (byte
// offsets counted from the first chunk) and a separator behind each. `index` names the device in
// a failure.
Result<std::string, std::vector<std::vector<std::uint8_t>>> deviceHeaderPart(
    const TesmarMeasurementSensorHeader& header, std::vector<zelvo_buffers::MeasurementChunkIndexObjectBuilder> chunks,
    std::size_t index);

// The metadata block (the separator not included).
Result<std::string, std::vector<std::uint8_t>> metadataBlock(const TesmarMetadata& metadata);

// What goes over the reserve behind the container's first 8 bytes once the devices lie in place:
// the main header (with these notes), the analysis information, the visual transformation and the
// device index, a separator behind each. `length` is the reserve's, zero fill included.
struct ContainerReserve {
  std::vector<std::vector<std::uint8_t>> blocks;
  std::int64_t length = 0;
};
Result<std::string, ContainerReserve> containerReserve(const TesmarMeasurementMainHeader& mainHeader, const std::string& measurementId,
                                                      const TesmarMeasurementAnalysisInfo& analysisInformation,
                                                      const Transformation& visualTransformation, const std::vector<TesmarNote>& notes,
                                                      std::vector<zelvo_buffers::DeviceIndexObjectBuilder> entries);

// Copies section files (header part first, then chunk area, without their first 16 bytes, or 8
// without a section header) into `target` at its current position, each followed by a separator.
// Offsets count from that position. Reads in blocks of 1 MiB. Fails with "Invalid file" when a
// section's header-part offset lies outside the file.
Result<std::string, std::vector<zelvo_buffers::DeviceIndexObjectBuilder>> writeTmpFilesIntoCompoundFile(
    std::ostream& target, const std::vector<std::filesystem::path>& sections,
    std::optional<MagicNumberAndVersion> expectedSectionHeader);

class MeasurementFlatbufferSerializer : public std::enable_shared_from_this<MeasurementFlatbufferSerializer> {
 public:
  using WriteResult = Result<MeasurementIoMagicianFailure, std::filesystem::path>;

  static std::shared_ptr<MeasurementFlatbufferSerializer> create(Clock& clock = Clock::system(),
                                                                 MeasurementWriterSettings settings = {});

  bool isRunning() const { return _run != nullptr; }
  // The most cell bytes any device of the running write holds, taken and not yet encoded.
  std::int64_t queuedBytes() const;
  // The cell bytes all devices of the running write hold together, taken and not yet encoded:
  // what the backlog limit bounds.
  std::int64_t totalQueuedBytes() const;
  // True once the running (or else the last) write stopped because its devices' frames came
  // faster than the disk took them (their total past the input's backlog limit); the frames taken until then
  // are all written.
  bool fellBehind() const;
  // Completes once no device of the running write holds more than `bytes` taken and not yet
  // encoded (at once when nothing runs): a source that reads faster than the disk takes the
  // frames waits on it, so they are not all held at once. A device above the limit hands the
  // frames it gathers for its next encoding to the encoder at once, so any limit is reached.
  QCoro::Task<> untilQueuedAtMost(std::int64_t bytes);
  // Called once on the owner's thread when a write stops because the disk fell behind, after
  // its devices were asked to stop; later writes call it too.
  void setFellBehindHandler(std::function<void()> handler) { _onFellBehind = std::move(handler); }

  // Writes the input into `target`. Failures carry no kind; their cause is logged on measurementIoLog.
  // `progressController` (optional, must outlive the write) receives each device's chunk count from 1.
  QCoro::Task<WriteResult> pipeMeasurementIntoFile(std::filesystem::path target,
                                                   std::shared_ptr<const PipeTesmarMeasurementInput> input,
                                                   StreamController<int>* progressController = nullptr);
  // Writes an input whose devices all know their frames (count and cells a frame) and whose main
  // header and notes are known at the start: every chunk's place in the container follows, so the
  // chunks go straight there in the temporary file beside the target, handed to the disk as each
  // is finished, the devices side by side, and no section is copied after the last frame. The file
  // equals the one pipeMeasurementIntoFile writes. Frames that turn out otherwise than announced
  // fail the write (nothing is left behind). Each device builds a chunk in memory of its own.
  QCoro::Task<WriteResult> pipeKnownMeasurementIntoFile(std::filesystem::path target,
                                                        std::shared_ptr<const PipeTesmarMeasurementInput> input);
  // The most bytes a device's chunk may be built in for its chunks to be placed.
  static constexpr std::int64_t kPlacedChunkBytes = std::int64_t{128} << 20;
  // True when a chunk of such frames fits in kPlacedChunkBytes.
  static bool chunksFitToBePlaced(std::size_t deviceCount, std::chrono::microseconds samplePeriod, std::size_t valuesPerFrame);
  // Lets every device write its last chunk and finish; the running write's result, or at once a
  // Failure when nothing runs.
  QCoro::Task<WriteResult> finishAllMeasurements();
  // The names of the devices the last finished write left out because they sent no frame.
  const std::vector<std::string>& silentDevices() const { return _silentDevices; }

  // Assembles `target` from finished section files in this order (the sections of a recording a
  // crash cut off, once repaired), the input's blocks and these notes; the sections stay.
  QCoro::Task<Result<std::string>> assembleSections(std::filesystem::path target,
                                                    std::shared_ptr<const PipeTesmarMeasurementInput> input,
                                                    std::vector<std::filesystem::path> sections, std::vector<TesmarNote> notes);

 private:
  struct Run;
  struct PlacedContainer;
  class DevicePipe;

  MeasurementFlatbufferSerializer(Clock& clock, MeasurementWriterSettings settings);

  // One run at a time: both pipe entry points start theirs here.
  QCoro::Task<WriteResult> startRun(std::filesystem::path target, std::shared_ptr<const PipeTesmarMeasurementInput> input,
                                    StreamController<int>* progressController, bool placed);
  QCoro::Task<WriteResult> write(std::filesystem::path target, std::shared_ptr<const PipeTesmarMeasurementInput> input,
                                 StreamController<int>* progressController, bool placed);
  QCoro::Task<Result<std::string>> beginPlaced(const std::filesystem::path& target, const PipeTesmarMeasurementInput& input);
  QCoro::Task<Result<std::string>> finishPlaced(const std::filesystem::path& target, const PipeTesmarMeasurementInput& input,
                                                std::vector<TesmarNote> notes);
  QCoro::Task<Result<std::string>> assemble(const std::filesystem::path& target, const PipeTesmarMeasurementInput& input,
                                            const std::vector<std::filesystem::path>& sections, std::vector<TesmarNote> notes);
  void completeResult(const WriteResult& result);
  static void stopBehindDisk(Run& run);

  Clock& _clock;
  MeasurementWriterSettings _settings;
  std::mt19937_64 _seeds;
  std::shared_ptr<Run> _run;
  std::vector<std::string> _silentDevices;
  bool _lastFellBehind = false;
  std::function<void()> _onFellBehind;
};

}  // namespace quantorium
