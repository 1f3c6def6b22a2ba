#pragma once
// Completes a .tesmar file whose device sections lack their cumulative results (files of older
// versions, recordings that stopped early): the results are computed from the frames and the file
// is rewritten at its own path. The rewrite goes to "<file>.cumulative.tmp" first, is flushed to
// disk and renamed over the file in one step, and the folder is flushed: the path always holds the
// old file or the complete new one. The whole sequence runs in the file's turn among the program's
// `turns` (measurement_file_turns.h), after the rewrites of the file started before it and before
// those started later.
//
// Thread contract: the caller's event loop; reading, the computation and the rewrite run in
// workers. The caller must not read the file through a cached facade meanwhile, and drops its
// cache entry for the path afterwards.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {

class MeasurementFileTurns;

// True when any device of the file's headers has no cumulative result.
bool tesmarInfoHasMissingCumulativeResults(const RawTesmarMeasurementInformation& information);

// The complete file: unchanged when every device has its results, else rewritten with results
// recomputed for every device. A failure carries nothing; its cause is logged.
QCoro::Task<Result<std::string, std::filesystem::path>> ensureTesmarCumulativeResults(
    std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file);

// Every device's results computed from the file's frames, one result per device in the file's
// device order, each batch in a worker. A failure carries nothing; its cause is logged.
QCoro::Task<Result<std::string, DeviceCumulativeResults>> computeTesmarCumulativeResults(std::filesystem::path file);

// The size of a device's per-cell results: the highest scanning order number of its cells with
// status ok plus 1, or rows x columns of the electrical matrix when none is ok.
std::int64_t fallbackCellCount(const TesmarConfiguration& configuration);

}  // namespace quantorium
