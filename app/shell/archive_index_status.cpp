/*
 * Composes the progress text and, for a positive estimate, appends the time left in the largest
 * unit that fits.
 */
#include "shell/archive_index_status.h"

namespace quantorium {

std::optional<QString> archiveIndexStatusText(const AppLocalizations& texts, ArchiveIndexOperation operation, int done,
                                              int total, std::optional<std::chrono::milliseconds> remaining) {
  if (total == 0) return std::nullopt;
  const QString name =
      operation == ArchiveIndexOperation::indexingFiles ? texts.archiveIndexingFiles() : texts.archiveIndexSaving();
  QString line = texts.archiveIndexProgress(name, done, total);
  if (!remaining || remaining->count() <= 0) return line;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*remaining).count();
  if (seconds >= 3600) {
    // Units are cut, not rounded: 7325 seconds give 2 hours and 2 minutes, and 3599 seconds take
    // the branch below as 59 minutes.
    line += texts.archiveIndexRemainingHours(seconds / 3600, (seconds % 3600) / 60);
  } else if (seconds >= 60) {
    line += texts.archiveIndexRemainingMinutes(seconds / 60);
  } else {
    line += texts.archiveIndexRemainingSeconds(seconds);
  }
  return line;
}

}  // namespace quantorium
