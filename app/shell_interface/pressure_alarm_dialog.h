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
struct PressureAlarm;

// "The pressure valve stopped answering; ... (last set … kPa, manometer … kPa)".
QString pressureAlarmText(const AppLocalizations& texts, std::optional<double> lastSetKpa,
                          std::optional<double> manometerKpa);
// The same for the pressure control's own account: the last set the valve confirmed, and a set
// sent after it without an answer in a sentence of its own.
QString pressureAlarmText(const AppLocalizations& texts, const PressureAlarm& alarm);
// " {pressure} kPa was sent to the valve after that and not answered." when there was such a set.
QString laterSetUnansweredText(const AppLocalizations& texts, std::optional<double> confirmedKpa,
                               std::optional<double> unansweredKpa);
// The level named as last set: the one the valve confirmed; 0 when it confirmed none since its
// last release but was sent one; `fallbackKpa` when neither is known.
QString confirmedSetText(std::optional<double> confirmedKpa, std::optional<double> unansweredKpa,
                         std::optional<double> fallbackKpa);

// Resolves when the user acknowledged it (or the window went). Once it shows, the pressure
// control counts the failure as told and raises no alarm over it; a level sent or answered since
// makes the next failed release a new one.
QCoro::Task<> pressureAlarmDialog(QWidget* context, QString body);

}  // namespace quantorium
