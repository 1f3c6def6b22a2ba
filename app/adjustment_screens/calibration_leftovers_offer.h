#pragma once
// At start: the recordings a calibration left in the temporary folder (a program that ended while
// a calibration ran, a calibration whose recordings were not saved) are listed in a worker and,
// when there are any, offered to the user for deletion; "Keep" leaves them for the next start.
// Only the files listed are deleted, so a calibration started meanwhile keeps its own.
//
//   runDetached(offerCalibrationLeftovers(window, storage->tempDirPath()));
//
// Thread contract: the UI thread; the folder is read and the files deleted in workers.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <filesystem>

namespace quantorium {

// Completes when the user has answered, or at once when there is nothing to offer.
QCoro::Task<> offerCalibrationLeftovers(QPointer<QWidget> window, std::filesystem::path folder);

}  // namespace quantorium
