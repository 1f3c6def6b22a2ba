#include "adjustment_screens/calibration_leftovers_offer.h"

#include <QStringList>

#include "adjustment_flow/calibration_capture_files.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "shell_interface/shell_dialogs.h"
#include "foundation/formatting.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// In the units a file manager shows them in: a megabyte is a million bytes.
std::string decimalSize(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1000;
  for (const char* unit : {"kB", "MB", "GB"}) {
    if (value < 1000) return formatFixed(value, 2) + " " + unit;
    value /= 1000;
  }
  return formatFixed(value, 2) + " TB";
}

}  // namespace

QCoro::Task<> offerCalibrationLeftovers(QPointer<QWidget> window, std::filesystem::path folder) {
  const auto found = co_await runInWorker("calibration-leftovers", [folder](const CancellationToken&) {
    return findCalibrationCaptureLeftovers(folder);
  });
  if (found.empty() || !window) co_return;
  zelvoLog()->info("Calibration recordings left in " + folder.string() + ": " + std::to_string(found.files.size()) +
                   " files, " + std::to_string(found.bytes) + " bytes");
  const AppLocalizations& texts = uiTexts(window);
  const QString size = QString::fromStdString(decimalSize(found.bytes));
  const QString where = QString::fromStdString(folder.string());
  const auto answer = co_await askDialog(
      window, "calibrationLeftoversDialog", texts.calibrationLeftoversTitle(),
      found.captures == 1 ? texts.calibrationLeftoversBodyOne(size, where)
                          : texts.calibrationLeftoversBody(found.captures, size, where),
      {{"keep", texts.calibrationLeftoversKeep()}, {"delete", texts.calibrationLeftoversDelete(), true}});
  if (answer != QString("delete")) co_return;
  const auto failures = co_await runInWorker("calibration-leftovers", [files = found.files](const CancellationToken&) {
    return removeCalibrationCaptureFiles(files);
  });
  if (failures.empty()) {
    zelvoLog()->info("Calibration recordings deleted from " + folder.string());
    co_return;
  }
  QStringList lines;
  for (const auto& failure : failures) {
    zelvoLog()->warning("Calibration recording not deleted: " + failure);
    lines << QString::fromStdString(failure);
  }
  if (!window) co_return;
  const AppLocalizations& shown = uiTexts(window);
  (void)co_await askDialog(window, "calibrationLeftoversNotDeletedDialog", shown.calibrationLeftoversTitle(),
                           shown.calibrationLeftoversNotDeleted(lines.join('\n')), {{"ok", shown.ok()}});
}

}  // namespace quantorium
