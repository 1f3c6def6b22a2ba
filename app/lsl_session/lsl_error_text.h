#pragma once
// How an LSL failure reads after a status prefix ("LSL send interrupted: ..."): the message the
// error carries, without a prefix naming its type. And the small helpers the session level shares.

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace quantorium::lsl {

std::string lslErrorText(const std::exception_ptr& error);
// The library files tried, when the failure is that no LSL library loaded (by its kind).
std::optional<std::vector<std::string>> lslMissingLibraryPlaces(const std::exception_ptr& error);
// The error being handled.
std::string currentLslErrorText();

// Awaits a task whose failure nobody needs (a close on the way out).
QCoro::Task<> ignoringLslErrors(QCoro::Task<> task);
QCoro::Task<> completedLslTask();

// The shortest decimal form that reads back to the same double.
std::string shortestDecimal(double value);

}  // namespace quantorium::lsl
