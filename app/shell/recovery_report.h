#pragma once
// Tells the user, once a start has dealt with the recordings the last run left, which were
// recovered and where they now lie, and which could not be.
//
// Thread contract: the UI thread.

#include <QString>

#include "shell/measurement_recovery_mediator.h"

class QWidget;

namespace quantorium {

class AppLocalizations;

// Each recovered file by its whole path, with the span of the recording it kept (and, when the
// program's end cut it off, that what followed was lost); then those that could not be recovered.
QString recoveryReportText(const RecoveredRecordings& recovered, const AppLocalizations& texts);

// An information box over `window` ("recoveryReportDialog", its button "ok"); it stays until
// the user closes it.
void showRecoveryReport(QWidget* window, const RecoveredRecordings& recovered);

}  // namespace quantorium
