#pragma once
// The bench's pressure alarm: a chamber that may still be under pressure because the valve did
// not answer its release. It stays over whatever the program shows until the user presses
// Acknowledge; neither Escape nor the window's close ends it. Its parent is the window, so the
// page that raised it may go meanwhile.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace quantorium {

class AppLocalizations;

// "The pressure valve stopped answering; ... (last set … kPa, manometer … kPa)".
QString pressureAlarmText(const AppLocalizations& texts, std::optional<double> lastSetKpa,
                          std::optional<double> manometerKpa);

// Resolves when the user acknowledged it (or the window went).
QCoro::Task<> pressureAlarmDialog(QWidget* context, QString body);

}  // namespace quantorium
