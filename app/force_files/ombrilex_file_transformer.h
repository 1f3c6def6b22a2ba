#pragma once
// Rewriting a .load file through the writer, part by part: the caller's functions may change the
// main header and every part, and a schema taken from the source's first chunk checks that what is
// written stays one consistent measurement. Parts are written as they come, so no more than one
// part and one chunk per device are held, whatever the file's length. The repair of a file whose
// chunk index or chunk sizes are out of step is one such transformation of its raw chunks.
//
// Thread contract: synchronous file I/O; run it in a worker.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"
#include "foundation/worker.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

// Parts of a measurement pulled one after another: the next part, none after the last, or a
// failure with its reason.
using OmbrilexMeasurementParts = std::function<Result<std::string, std::optional<OmbrilexMeasurement>>()>;
using OmbrilexMainHeaderFunction = std::function<OmbrilexMeasurementMainHeader(OmbrilexMeasurementMainHeader)>;
// Called with probe true once on the source's first raw chunk, then with false on every part
// before it is written; it may return the part unchanged.
using OmbrilexMeasurementFunction = std::function<Result<std::string, OmbrilexMeasurement>(OmbrilexMeasurement, bool probe)>;

inline constexpr std::int64_t kOmbrilexFramesPerPart = 20'000;

// The file as consecutive windows of kOmbrilexFramesPerPart frames per device, each with all of
// the file's metadata notes and the chunk notes inside it. It ends after the first part in which
// every device has fewer frames (a part without devices counts), and with "Failed to get
// measurement" on a window that cannot be read. The file is opened at the first pull.
OmbrilexMeasurementParts measurementStreamFromFile(const std::filesystem::path& file);

// The raw chunks of a file, one pass at a time (chunk i of every device), without checking the
// chunk index or the frame counts.
OmbrilexMeasurementParts rawDataStream(const std::filesystem::path& file);

// Writes destination beside itself and renames it into place; the source is only read and may not
// be the destination. The parts are `parts` when given, else measurementStreamFromFile(source).
// The source's identification and procedure metadata are kept (without a metadata block the
// transformation goes on without them). A source without a readable first chunk, or whose first
// chunk breaks the schema, is a failure; so is a later part that breaks it, that
// cannot be read or that the measurement function refuses, or cancellation. On every failure an
// existing destination stays as it was. A failure says why.
using OmbrilexTransformResult = Result<std::string, std::filesystem::path>;
OmbrilexTransformResult transformOmbrilexFile(
    const std::filesystem::path& destination, const std::filesystem::path& source,
    const OmbrilexMainHeaderFunction& mainHeader, const OmbrilexMeasurementFunction& measurement,
    OmbrilexMeasurementParts parts = {}, const CancellationToken& token = {});

// The repair: the raw chunks rewritten with fresh chunk sizes and every device's frames numbered
// 0, 1, 2, ... by its own count; the notes (of the chunks and of the metadata block) and the
// comment are kept. Otherwise as transformOmbrilexFile.
Result<MeasurementIoMagicianFailure> repairOmbrilexFile(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         const CancellationToken& token = {});

}  // namespace quantorium
