/*
 * Scans for what earlier runs left behind, asks the user once, and deletes what was listed if the
 * answer is "delete". The scan and the deletion run in workers, and the coroutine waits for them
 * between its dialogs. The list made by the scan is carried through the question to the deletion
 * and is not read again. The window can be destroyed while a worker runs, so it is tested after
 * the scan and again before the last dialog. Nothing found, a closed window or another answer ends
 * the coroutine early.
 */
#include "adjustment_screens/calibration_leftovers_offer.h"

#include <QStringList>

#include <algorithm>
#include <tuple>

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
  // Below a thousand the count stays whole. Above it, 1500000 becomes 1500, which is too large for
  // kB, then 1.5, which is shown in MB.
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1000;
  for (const char* unit : {"kB", "MB", "GB"}) {
    if (value < 1000) return formatFixed(value, 2) + " " + unit;
    value /= 1000;
  }
  return formatFixed(value, 2) + " TB";
}

// The pieces an SD card download writes into the temporary folder before it joins them into a
// measurement; the download keeps none of them once it is done.
CalibrationCaptureLeftovers findDownloadPieces(const std::filesystem::path& folder) {
  // The callback answers with a group key, here the piece's own filename, or with nullopt for a
  // file of another extension.
  return findFilesByGroup(folder, [](const std::filesystem::path& file) -> std::optional<std::string> {
    if (file.extension() != ".tesmar_raw") return std::nullopt;
    return file.filename().string();
  });
}

// The kinds are kept apart because the dialog gives each its own line with its folder and size.
struct Leftovers {
  CalibrationCaptureLeftovers captures;
  CalibrationCaptureLeftovers downloads;
  CalibrationCaptureLeftovers interrupted;

  bool empty() const { return captures.empty() && downloads.empty() && interrupted.empty(); }
  // Also true when nothing was found, so it only chooses the wording after empty() has been ruled
  // out.
  bool onlyCaptures() const { return downloads.empty() && interrupted.empty(); }
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> all;
    for (const auto* group : {&captures, &downloads, &interrupted}) {
      all.insert(all.end(), group->files.begin(), group->files.end());
    }
    return all;
  }
};

QString sizeOf(const CalibrationCaptureLeftovers& group) { return QString::fromStdString(decimalSize(group.bytes)); }

}  // namespace

QCoro::Task<> offerCalibrationLeftovers(QPointer<QWidget> window, std::filesystem::path folder,
                                        std::filesystem::path configurationFolder) {
  const auto found = co_await runInWorker("calibration-leftovers", [folder, configurationFolder](const CancellationToken&) {
    Leftovers left{.captures = findCalibrationCaptureLeftovers(folder), .downloads = findDownloadPieces(folder)};
    // Without a configuration folder this group keeps its default, empty value, and the later
    // steps pass over it.
    if (!configurationFolder.empty()) left.interrupted = findInterruptedCalibrationRecordings(configurationFolder);
    return left;
  });
  // The QPointer has become null if the window was destroyed during the scan.
  if (found.empty() || !window) co_return;
  for (const auto& [what, group, where] : {std::tuple{"Calibration recordings", &found.captures, &folder},
                                           std::tuple{"SD card download pieces", &found.downloads, &folder},
                                           std::tuple{"Interrupted calibration recordings", &found.interrupted,
                                                      &configurationFolder}}) {
    if (group->empty()) continue;
    zelvoLog()->info(std::string(what) + " left in " + where->string() + ": " + std::to_string(group->files.size()) +
                     " files, " + std::to_string(group->bytes) + " bytes");
  }
  const AppLocalizations& texts = uiTexts(window);
  const QString where = QString::fromStdString(folder.string());
  QString title = texts.calibrationLeftoversTitle();
  QString body;
  // Recordings alone get the texts made for them, with a singular form for exactly one. Any other
  // mix gets an introduction, a line per kind found and the closing question.
  if (found.onlyCaptures()) {
    body = found.captures.captures == 1 ? texts.calibrationLeftoversBodyOne(sizeOf(found.captures), where)
                                        : texts.calibrationLeftoversBody(found.captures.captures, sizeOf(found.captures), where);
  } else {
    title = texts.leftoversTitle();
    QStringList lines{texts.leftoversIntro()};
    if (!found.captures.empty()) lines << texts.leftoversCaptures(where, sizeOf(found.captures));
    if (!found.interrupted.empty()) {
      lines << texts.leftoversInterrupted(QString::fromStdString(configurationFolder.string()), sizeOf(found.interrupted));
    }
    if (!found.downloads.empty()) lines << texts.leftoversDownloads(where, sizeOf(found.downloads));
    lines << texts.leftoversQuestion();
    body = lines.join('\n');
  }
  const auto answer = co_await askDialog(
      window, "calibrationLeftoversDialog", title, body,
      {{"keep", texts.calibrationLeftoversKeep()}, {"delete", texts.calibrationLeftoversDelete(), true}});
  if (answer != QString("delete")) co_return;
  // The paths are copied out of the scan's result, so a file that appeared while the dialog was
  // open is not on the list.
  const auto failures = co_await runInWorker("calibration-leftovers", [files = found.files()](const CancellationToken&) {
    return removeCalibrationCaptureFiles(files);
  });
  if (failures.empty()) {
    zelvoLog()->info("Files left behind deleted from " + folder.string() +
                     (configurationFolder.empty() ? std::string() : " and " + configurationFolder.string()));
    co_return;
  }
  QStringList lines;
  for (const auto& failure : failures) {
    zelvoLog()->warning("Calibration recording not deleted: " + failure);
    lines << QString::fromStdString(failure);
  }
  // The failures are logged above, so they are on record even when no window is left to show them
  // in.
  if (!window) co_return;
  const AppLocalizations& shown = uiTexts(window);
  (void)co_await askDialog(window, "calibrationLeftoversNotDeletedDialog", shown.calibrationLeftoversTitle(),
                           shown.calibrationLeftoversNotDeleted(lines.join('\n')), {{"ok", shown.ok()}});
}

}  // namespace quantorium
