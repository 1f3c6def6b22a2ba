#pragma once
// The .pdo force file, a foreign read-only format: up to six devices of up to three areas, their
// records of time and forces, optional area sizes and optional phone acceleration. Read record
// block by record block, so a device is never held whole unless the caller asks for all of it.
//
// Thread contract: synchronous file reads; call it in a worker, never on the UI thread.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

// Where the reader takes its bytes from: a file, or a buffer (tests and fuzzing).
class PdoSource {
 public:
  virtual ~PdoSource() = default;
  virtual std::int64_t size() const = 0;
  // False when fewer than out.size() bytes are there, or the read fails.
  virtual bool readAt(std::int64_t offset, std::span<std::uint8_t> out) = 0;
};

class PdoBufferSource final : public PdoSource {
 public:
  explicit PdoBufferSource(std::span<const std::uint8_t> bytes) : _bytes(bytes) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(_bytes.size()); }
  bool readAt(std::int64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> _bytes;
};

struct PdoReadOptions {
  std::int64_t startFrame = 0;
  bool includeMotion = true;
  std::optional<std::int64_t> startMotionFrame;
  std::optional<std::int64_t> endMotionFrame;
  // Only this device's frames are read; the others keep their headers and no frames.
  std::optional<std::size_t> onlyDevice;
};

// headerIsBroken carries the format error in the reader's words ("Truncated PDO", ...); empty
// for a device of more than three areas.
struct PdoReadFailure {
  MeasurementIoMagicianFailure kind;
  std::string message;
};

// Every device's frames from startFrame up to but not including endFrame, clamped to its frame
// count; endFrame 0 gives the headers alone. `fileName` is where the start date is looked for when
// the first title holds none. Format errors and layouts of more than three areas fail with
// headerIsBroken (the message is logged); an empty source with emptyFile.
Result<PdoReadFailure, OmbrilexMeasurement> readPdo(PdoSource& source, const std::string& fileName, std::int64_t endFrame,
                                                   const PdoReadOptions& options = {});
// The same from a file; a file that cannot be opened or read fails with fileOpenFailure.
Result<MeasurementIoMagicianFailure, OmbrilexMeasurement> readPdoFile(const std::filesystem::path& file,
                                                                     std::int64_t endFrame, const PdoReadOptions& options = {});

// The start of a measurement from a text holding "d.m.yyyy hh:mm:ss[.mmm]" (or its variants), in
// local time, in ms since the epoch; 0 without a valid date. `timeOfDay` is the additional
// header's time text, which replaces the time of day when it has 3 or 4 integer parts.
std::int64_t pdoDate(const std::string& text, const std::optional<std::string>& timeOfDay);

// The path ends with ".pdo" in any case.
bool isPdoPath(const std::filesystem::path& file);

}  // namespace quantorium
