#pragma once
// Rewriting a .load file through the writer: the repair of a file whose chunk index or chunk
// sizes are out of step reads its raw chunks pass by pass and writes them anew with fresh chunk
// sizes and every device's frames numbered 0, 1, 2, ... by its own count.
//
// Thread contract: synchronous file I/O; run it in a worker.

#include <filesystem>

#include "foundation/result.h"
#include "foundation/worker.h"
#include "tesmar_files/measurement_file_failure.h"

namespace quantorium {

// Writes destination beside itself and renames it into place; the source is only read, so the
// destination may not be the source. The notes, the phone's samples, the comment, the
// identification and the procedure metadata of the source are kept. A source whose chunks hold
// no frame, or whose later chunks name a device or areas its first chunks did not, is a failure
// without value, and an existing destination stays as it was.
Result<MeasurementIoMagicianFailure> repairOmbrilexFile(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         const CancellationToken& token = {});

}  // namespace quantorium
