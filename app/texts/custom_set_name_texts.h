#pragma once
// The custom-set name validator reports in English; its save dialog shows the message in the
// current language when it is one of the validator's known messages.

#include <QString>

namespace quantorium {

class AppLocalizations;

// The text of the first known English message that equals `validatorMessage` exactly, in the
// table's language; any other message unchanged.
QString customSetNameErrorText(const AppLocalizations& texts, const QString& validatorMessage);

}  // namespace quantorium
