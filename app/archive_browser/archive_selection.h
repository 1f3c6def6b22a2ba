#pragma once
// The archive page's selection mode: the full paths of the chosen local files and the status of a
// group of files (none, some or all selected) that the month, week and day controls show.
#include <set>
#include <string>
#include <vector>

#include "archive_catalog/ulmerax_file.h"
#include "foundation/state_holder.h"

namespace quantorium {

enum class ArchiveSelectionScopeStatus { none, partial, all };

class ArchiveSelectionState {
 public:
  ArchiveSelectionState() = default;
  ArchiveSelectionState(bool selectionMode, std::set<std::string> selectedPaths)
      : _selectionMode(selectionMode), _selectedPaths(std::move(selectedPaths)) {}

  bool selectionMode() const { return _selectionMode; }
  const std::set<std::string>& selectedPaths() const { return _selectedPaths; }
  bool isSelected(const std::string& path) const { return _selectedPaths.count(path) > 0; }
  std::size_t selectedCount() const { return _selectedPaths.size(); }
  // Duplicates count once; an empty group is none.
  ArchiveSelectionScopeStatus statusFor(const std::vector<std::string>& paths) const;

  bool operator==(const ArchiveSelectionState&) const = default;

 private:
  bool _selectionMode = false;
  std::set<std::string> _selectedPaths;
};

// "ArchiveSelectionState(selectionMode: true, selected: 2)"
std::string toString(const ArchiveSelectionState& state);

class ArchiveSelectionCubit : public Cubit<ArchiveSelectionState> {
 public:
  ArchiveSelectionCubit() : Cubit(ArchiveSelectionState()) {}

  void enterSelectionMode();
  // Leaving drops the selection.
  void exitSelectionMode();
  void clear();
  // The calls below turn selection mode on.
  void toggle(const std::string& path);
  void selectMany(const std::vector<std::string>& paths);
  void deselectMany(const std::vector<std::string>& paths);
  // Drops selected paths that are no longer among the existing ones; the mode stays.
  void pruneMissing(const std::vector<std::string>& existingPaths);

 private:
  void publish(ArchiveSelectionState next);
};

std::vector<std::string> pathsOf(const std::vector<LocalUlmeraxFile>& files);

}  // namespace quantorium
