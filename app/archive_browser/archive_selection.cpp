/*
 * Holds which archive paths are chosen and whether selection mode is on. Changes build a whole new
 * state from the current one and hand it to publish(), which emits it only if it differs.
 * statusFor() weighs a group of paths against the chosen set.
 */
#include "archive_browser/archive_selection.h"

#include <algorithm>

namespace quantorium {

ArchiveSelectionScopeStatus ArchiveSelectionState::statusFor(const std::vector<std::string>& paths) const {
  // The set removes duplicates, so the count is compared with distinct paths: for a, a, b with
  // only a selected, 1 of 2 gives partial.
  const std::set<std::string> group(paths.begin(), paths.end());
  if (group.empty()) return ArchiveSelectionScopeStatus::none;
  const auto selected = static_cast<std::size_t>(
      std::count_if(group.begin(), group.end(), [&](const std::string& path) { return isSelected(path); }));
  if (selected == 0) return ArchiveSelectionScopeStatus::none;
  return selected == group.size() ? ArchiveSelectionScopeStatus::all : ArchiveSelectionScopeStatus::partial;
}

std::string toString(const ArchiveSelectionState& state) {
  return std::string("ArchiveSelectionState(selectionMode: ") + (state.selectionMode() ? "true" : "false") +
         ", selected: " + std::to_string(state.selectedCount()) + ")";
}

void ArchiveSelectionCubit::publish(ArchiveSelectionState next) {
  // The holder emits its first state even when equal; the selection never republishes an equal one.
  if (next == state()) return;
  emit(std::move(next));
}

void ArchiveSelectionCubit::enterSelectionMode() {
  if (state().selectionMode()) return;
  publish({true, state().selectedPaths()});
}

void ArchiveSelectionCubit::exitSelectionMode() { publish(ArchiveSelectionState()); }

void ArchiveSelectionCubit::clear() {
  if (state().selectedCount() == 0) return;
  publish({state().selectionMode(), {}});
}

void ArchiveSelectionCubit::toggle(const std::string& path) {
  auto paths = state().selectedPaths();
  // erase() returns 0 when the path was not selected, which is the case for adding it. Removing
  // the last path leaves the mode on.
  if (!paths.erase(path)) paths.insert(path);
  publish({true, std::move(paths)});
}

void ArchiveSelectionCubit::selectMany(const std::vector<std::string>& paths) {
  auto selected = state().selectedPaths();
  selected.insert(paths.begin(), paths.end());
  // The mode is part of the compared state, so paths that were all selected already, or an empty
  // list, still cause an emission if the mode was off.
  publish({true, std::move(selected)});
}

void ArchiveSelectionCubit::deselectMany(const std::vector<std::string>& paths) {
  auto selected = state().selectedPaths();
  for (const auto& path : paths) selected.erase(path);
  publish({true, std::move(selected)});
}

void ArchiveSelectionCubit::pruneMissing(const std::vector<std::string>& existingPaths) {
  if (state().selectedCount() == 0) return;
  const std::set<std::string> existing(existingPaths.begin(), existingPaths.end());
  std::set<std::string> kept;
  for (const auto& path : state().selectedPaths()) {
    if (existing.count(path)) kept.insert(path);
  }
  // kept is a subset of the selection, so a smaller size is enough to tell that something was
  // dropped.
  if (kept.size() < state().selectedCount()) publish({state().selectionMode(), std::move(kept)});
}

std::vector<std::string> pathsOf(const std::vector<LocalUlmeraxFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.path());
  return paths;
}

}  // namespace quantorium
