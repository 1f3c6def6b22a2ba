#pragma once
// Rewrites a .tesmar container with changed content: the source is read in batches of 20 000
// frames per device, a caller's transformer changes each batch, and the batches flow into the
// ordinary writer. Headers, notes, metadata, analysis information and transformation come from
// the first transformed batch. Source and destination may be the same file: the writer builds the
// new container beside the destination and renames it into place only when it is complete, so a
// rewrite that fails at any point leaves the file as it was. Rewrites of one destination take
// turns (measurement_file_turns.h), so each reads what the one before it wrote and none is lost;
// the turns given are the program's, shared with every other rewriter.
//
// Thread contract: the UI thread's event loop, where the turns are kept, and where the
// transformers are called; the writer, the reads and the copies use workers.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

class MeasurementFileTurns;
class TesmarIoMagician;

class TesmarFileTransformer {
 public:
  static constexpr std::int64_t kBatchFrames = 20'000;
  // A rewrite of wide measurements reads fewer frames at a time: a batch of all devices holds
  // about this many cell bytes, and the writer takes the next batch only once its queue is below it.
  static constexpr std::int64_t kRewriteBatchBytes = std::int64_t{64} << 20;

  // Changes one batch; the flag is true only for the batch read first for the headers.
  using Transformer = std::function<QCoro::Task<TesmarMeasurement>(TesmarMeasurement batch, bool isFirstBatch)>;
  using MainHeaderTransformer = std::function<TesmarMeasurementMainHeader(const TesmarMeasurementMainHeader&)>;
  // What each batch goes to; false stops the reading.
  using BatchListener = std::function<QCoro::Task<bool>(TesmarMeasurement batch)>;

  using MetadataTransformer = std::function<TesmarMetadata(const TesmarMetadata&)>;

  static TesmarMeasurementMainHeader mainHeaderIdentity(const TesmarMeasurementMainHeader& header) { return header; }
  static TesmarMetadata metadataIdentity(const TesmarMetadata& metadata) { return metadata; }

  // Reads the source batch after batch (frames 0 to 20 000, 20 000 to 40 000, ...) through the
  // magician (a new default one when none is given) and hands each batch to the listener; the
  // batch in which every device has fewer than 20 000 frames is the last. A batch that cannot be
  // read ends the reading with "Failed to get measurement".
  static QCoro::Task<Result<std::string>> measurementStreamFromFile(std::filesystem::path source, BatchListener listener,
                                                                    std::shared_ptr<TesmarIoMagician> magician = nullptr,
                                                                    std::int64_t batchFrames = kBatchFrames);

  using Outcome = Result<MeasurementIoMagicianFailure, std::filesystem::path>;

  // Writes the transformed source into the destination. From its first read to the rename it
  // holds the destination's turn, so it runs after the rewrites of that file started before it. A
  // source that is another file is read without that file's turn; a caller that needs the source
  // unchanged meanwhile holds its turn (and never the destination's). A failure to read the first batch leaves the destination untouched; so does any later
  // failure, which the writer then reports. A transformer that throws gives a Failure without a
  // kind.
  // A batch holds about `batchBytes` of cells of all devices, and at most kBatchFrames a device.
  static QCoro::Task<Outcome> transform(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path destination,
                                        std::filesystem::path source,
                                        Transformer transformer, MainHeaderTransformer mainHeaderTransformer = mainHeaderIdentity,
                                        std::int64_t batchBytes = kRewriteBatchBytes);

  // A rewrite that changes the main header or the metadata and no frame (a note, an
  // identification), in the destination's turn as transform() holds it. No frame is decoded: the
  // headers are encoded anew from the source's with the transformers applied, and each device's
  // chunks are copied as bytes behind them into a file beside the destination, which is flushed
  // (file and folder) and then renamed over it; the memory taken does not grow with the recording.
  // The file is the one transform() writes with the frames unchanged and the source's chunk sizes.
  // The failures are transform()'s for the same source; any failure leaves the destination as it
  // was and nothing beside it.
  static QCoro::Task<Outcome> transformHeaders(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path destination,
                                               std::filesystem::path source,
                                               MainHeaderTransformer mainHeaderTransformer,
                                               MetadataTransformer metadataTransformer = metadataIdentity);

 private:
  static QCoro::Task<Outcome> transformInTurn(std::filesystem::path destination, std::filesystem::path source,
                                              Transformer transformer, MainHeaderTransformer mainHeaderTransformer,
                                              std::int64_t batchBytes);
};

}  // namespace quantorium
