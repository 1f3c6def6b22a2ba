/*
 * Keeps the mask editor's state and moves whole snapshots of it between an undo and a redo stack.
 * Changes run through edit, which compares the state before and after; beginSelection suspends
 * this recording until finishSelection records the entire drag as one step. Undo and redo hand the
 * current snapshot to the opposite stack and restore the one they get back.
 */
#include "mask_model/mask_editor_history.h"

namespace quantorium {

void TesmarMaskEditorHistory::record(const TesmarMaskEditorSnapshot& before, const TesmarMaskEditorSnapshot& after) {
  if (before.hasSameContent(after)) return;
  _undo.push_back(before);
  // The 101st step pushes out the oldest, so the stack never stays above the limit.
  if (_undo.size() > kMaxUndoSteps) _undo.pop_front();
  _redo.clear();
}

TesmarMaskEditorSnapshot TesmarMaskEditorHistory::undo(TesmarMaskEditorSnapshot current) {
  if (_undo.empty()) return current;
  _redo.push_back(std::move(current));
  auto restored = std::move(_undo.back());
  _undo.pop_back();
  return restored;
}

TesmarMaskEditorSnapshot TesmarMaskEditorHistory::redo(TesmarMaskEditorSnapshot current) {
  if (_redo.empty()) return current;
  _undo.push_back(std::move(current));
  auto restored = std::move(_redo.back());
  _redo.pop_back();
  return restored;
}

TesmarMaskEditorState::TesmarMaskEditorState(std::shared_ptr<const TesmarMask> mask,
                                             MaskEditorConfigurations configurations, int nextAreaNumber)
    : _mask(std::move(mask)), _configurations(std::move(configurations)), _nextAreaNumber(nextAreaNumber) {}

void TesmarMaskEditorState::setSelectedAreaIndex(int index) {
  _selectedAreaIndex = index;
  changed();
}

void TesmarMaskEditorState::setHidden(const std::string& areaId, bool hidden) {
  if (hidden) {
    _hiddenAreaIds.insert(areaId);
  } else {
    _hiddenAreaIds.erase(areaId);
  }
  changed();
}

TesmarMaskEditorSnapshot TesmarMaskEditorState::snapshot() const {
  return {_mask, _configurations, _hiddenAreaIds, _selectedAreaIndex, _nextAreaNumber};
}

void TesmarMaskEditorState::edit(const std::function<void()>& change) {
  // Replacing the mask pointer inside the change leaves this copy holding the old mask, which is
  // what undo brings back.
  const auto before = snapshot();
  change();
  // While a drag is pending the stacks stay untouched, but listeners are still told, so the view
  // follows the drag.
  if (!_selectionSnapshot) _history.record(before, snapshot());
  changed();
}

void TesmarMaskEditorState::replaceArea(std::size_t index, TesmarArea area) {
  if (index >= _mask->areas().size()) return;
  // The lambda runs before edit returns, so capturing the parameters by reference and moving the
  // area out is fine.
  edit([&] {
    auto areas = _mask->areas();
    areas[index] = std::move(area);
    _mask = std::make_shared<const TesmarMask>(_mask->withAreas(std::move(areas)));
  });
}

TesmarMaskEditorSnapshot TesmarMaskEditorState::beginSelection() {
  _selectionSnapshot = snapshot();
  return *_selectionSnapshot;
}

void TesmarMaskEditorState::finishSelection() {
  if (!_selectionSnapshot) return;
  const auto before = std::move(*_selectionSnapshot);
  // Cleared before changed() runs, so that a listener asking canUndo already sees the finished
  // drag as a step.
  _selectionSnapshot.reset();
  _history.record(before, snapshot());
  changed();
}

void TesmarMaskEditorState::undo() {
  if (!canUndo()) return;
  restore(_history.undo(snapshot()));
  changed();
}

void TesmarMaskEditorState::redo() {
  if (!canRedo()) return;
  restore(_history.redo(snapshot()));
  changed();
}

// Writes the fields without touching the stacks or notifying; undo and redo call changed()
// themselves once everything is in place.
void TesmarMaskEditorState::restore(const TesmarMaskEditorSnapshot& snapshot) {
  _mask = snapshot.mask;
  _selectedAreaIndex = snapshot.selectedAreaIndex;
  _nextAreaNumber = snapshot.nextAreaNumber;
  _configurations = snapshot.configurations;
  _hiddenAreaIds = snapshot.hiddenAreaIds;
}

}  // namespace quantorium
