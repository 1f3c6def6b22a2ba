#pragma once
// Raw recordings copied off a card without their device become one synchronised .tesmar
// container: either with the configurations the recordings carry, or with a configuration file
// chosen per recording (a readable embedded configuration still wins, as in the synchroniser).
// The raw files are only read; a failure leaves them as they were.
//
// Thread contract: the caller's event loop; files are read in workers.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/result.h"

namespace quantorium {

// The failure holds the reason, as logged.
using RawConversionResult = Result<std::string, std::filesystem::path>;

QCoro::Task<RawConversionResult> convertTesmarRawToTesmarAutoConfig(std::vector<std::filesystem::path> rawFiles,
                                                                    FileStorageRepository storage);

// Pairs of (raw file, configuration file).
QCoro::Task<RawConversionResult> convertTesmarRawToTesmar(
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files, FileStorageRepository storage);

}  // namespace quantorium
