#pragma once
// The status line of the archive index: "Indexing files 12 of 40 (~3m remaining)", with the
// remaining time in whole hours and minutes, minutes, or seconds (truncated), none without an
// estimate; nothing at all while no file is to be indexed.

#include <QString>

#include <chrono>
#include <optional>

#include "texts/app_localizations.h"

namespace quantorium {

enum class ArchiveIndexOperation { indexingFiles, savingIndex };

std::optional<QString> archiveIndexStatusText(const AppLocalizations& texts, ArchiveIndexOperation operation, int done,
                                              int total, std::optional<std::chrono::milliseconds> remaining);

}  // namespace quantorium
