#pragma once
// At start: what the program left behind is listed in a worker and, when there is anything,
// offered to the user for deletion; "Keep" leaves it for the next start. That is the recordings a
// calibration left in the temporary folder (a program that ended while a calibration ran, a
// calibration whose recordings were not saved), the pieces an SD card download left there, and
// the recordings of calibrations that stopped by themselves, beside their configurations in the
// configuration folder (their reports stay). Only the files listed are deleted, so a calibration
// or download started meanwhile keeps its own.
//
//   runDetached(offerCalibrationLeftovers(window, storage->tempDirPath(), storage->tesmarConfigDirPath()));
//
// Thread contract: the UI thread; the folder is read and the files deleted in workers.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <filesystem>

namespace quantorium {

// Completes when the user has answered, or at once when there is nothing to offer. Without a
// configuration folder only the temporary folder is looked at.
QCoro::Task<> offerCalibrationLeftovers(QPointer<QWidget> window, std::filesystem::path folder,
                                        std::filesystem::path configurationFolder = {});

}  // namespace quantorium
