#pragma once
// Where the blocks and chunks of a .tesmar container lie. The scan trusts no stored table of
// absolute positions: it finds each block by the separator behind it and by adding up the lengths
// of the blocks before it, and skips the chunk bytes by arithmetic on each section's chunk index.
// It reads only the header blocks, each section's sensor header and chunk index, and the metadata.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/worker.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/tables/transformation.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

// One chunk of a section: absolute byte offsets in the container and the inclusive positions of
// its first and last frame among the device's frames.
struct ChunkRange {
  std::int64_t start = 0;  // the chunk's first byte
  std::int64_t end = 0;    // the first byte behind the chunk, where its separator begins
  std::int64_t firstFrameNumber = 0;
  std::int64_t lastFrameNumber = 0;

  // The frames the index promises; not positive for an entry whose last frame lies before its first.
  std::int64_t frameCount() const { return lastFrameNumber - firstFrameNumber + 1; }

  // "ChunkRange(start: 1, end: 2, firstFrameNumber: 0, lastFrameNumber: 9)"
  std::string toString() const;
  bool operator==(const ChunkRange&) const = default;
};

struct TesmarDeviceFileStructure {
  zelvo_buffers::TesmarSensorHeader sensorHeader;
  std::vector<ChunkRange> ranges;  // in the order of the section's chunk index
  std::int64_t chunkBase = 0;  // the absolute offset the chunk index's byte offsets count from

  std::string toString() const;
};

// The result of one scan; never changed afterwards. The tables own the bytes of their blocks.
struct TesmarFileStructure {
  zelvo_buffers::TesmarMeasurementMainHeader mainHeader;
  zelvo_buffers::AnalysisInformation analysisInformation;
  zelvo_buffers::Transformation visualTransformation;
  std::vector<TesmarDeviceFileStructure> devices;  // one per device section, in file order
  std::optional<zelvo_buffers::TesmarMetadata> metadata;  // none when missing or unreadable
  std::int64_t fileLength = 0;  // at the time of the scan
};

// Absolute offsets of one chunk index entry of a section whose chunk area starts at chunkBase.
// Offsets outside [0, fileLength] cannot belong to the file and fail.
Result<std::string, ChunkRange> convertChunkIndexToRange(const zelvo_buffers::MeasurementChunkIndex& index,
                                                         std::int64_t chunkBase, std::int64_t fileLength);

// The scan proper over an open container of the given length. Failures carry a kind only for an
// empty file and a wrong magic number; every other cause is logged and gives a Failure without one.
// Cancellation is checked once per device section (WorkCancelled).
Result<MeasurementIoMagicianFailure, TesmarFileStructure> scanTesmarFileStructure(std::istream& file,
                                                                                  std::int64_t fileLength,
                                                                                  const CancellationToken& token = {});

// Which version of a file a path held: a rewrite renamed over the path, or one that wrote it in
// place, is another version.
struct TesmarFileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const TesmarFileVersion&) const = default;

  // The version at the path now; none when nothing can be found there.
  static std::optional<TesmarFileVersion> at(const std::filesystem::path& file);
};

// A container opened once. What is read through it comes from the version opened, also once a
// rewrite has renamed a new version over the path: a reader that found the chunks in one version
// must not cut them out of another, whose blocks lie at other offsets. The version stays on disk
// while the handle is kept, so a handle lives only as long as one read: opened and closed in the
// worker that reads (the close of a version's last descriptor frees its blocks, which takes long).
class TesmarFileHandle {
 public:
  // The open file, or why it cannot be opened.
  static Result<std::string, std::shared_ptr<const TesmarFileHandle>> open(const std::filesystem::path& file);
  ~TesmarFileHandle();
  TesmarFileHandle(const TesmarFileHandle&) = delete;
  TesmarFileHandle& operator=(const TesmarFileHandle&) = delete;

  const std::filesystem::path& path() const { return _path; }
  // For positioned reads (pread) only: the handle is shared by the threads that read it.
  int descriptor() const { return _fd; }
  // The version opened.
  const TesmarFileVersion& version() const { return _version; }

 private:
  TesmarFileHandle(std::filesystem::path path, int fd, TesmarFileVersion version)
      : _path(std::move(path)), _fd(fd), _version(version) {}
  std::filesystem::path _path;
  int _fd;
  TesmarFileVersion _version;
};

// Scans the version the handle holds, on the calling thread (a worker's); failures are logged
// as by readTesmarFileStructure.
Result<MeasurementIoMagicianFailure, TesmarFileStructure> readTesmarFileStructure(const TesmarFileHandle& file,
                                                                                  const CancellationToken& token = {});

// Opens the file by its path and scans it, on the calling thread (a worker's). Failures are
// logged as by getTesmarFileStructure.
Result<MeasurementIoMagicianFailure, TesmarFileStructure> readTesmarFileStructure(const std::filesystem::path& file,
                                                                                  const CancellationToken& token = {});

// Opens the file by its path in a worker of its own and scans it there; the caller's loop only
// waits. An exception in the scan is logged and becomes a Failure without a kind.
QCoro::Task<Result<MeasurementIoMagicianFailure, TesmarFileStructure>> getTesmarFileStructure(
    std::filesystem::path file, CancellationToken token = {});

}  // namespace quantorium
