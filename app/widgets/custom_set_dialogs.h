#pragma once
// The two dialogs of the custom sets: choose a stored set by name, and type the name of a new one.
// Both are window-modal and complete when they close.

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace quantorium {

// The object names tests and tools find the open dialogs by.
inline constexpr const char* kSelectCustomSetDialogName = "selectCustomSetDialog";
inline constexpr const char* kPromptCustomSetNameDialogName = "promptCustomSetNameDialog";

// The chosen name, or none when cancelled.
QCoro::Task<std::optional<std::string>> selectCustomSet(QWidget* context, std::vector<std::string> names);
// A valid, trimmed name, or none when cancelled.
QCoro::Task<std::optional<std::string>> promptCustomSetName(QWidget* context);

}  // namespace quantorium
