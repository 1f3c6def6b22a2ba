#pragma once
// Undo and redo of the mask editor: frozen copies of the editor state (the mask object itself is
// shared, never copied) on an undo stack of at most 100 and a redo stack, and the editor state that
// records every change of its mask or configurations as one step, a whole marquee drag included.
//
//   TesmarMaskEditorState editor(mask, configurations);
//   editor.edit([&] { editor.setMask(splitTesmarMaskAreas(editor.mask())); });
//   editor.undo();

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_mask.h"

namespace quantorium {

// Device id -> configuration, in the editor's order.
using MaskEditorConfigurations = InsertionOrderedMap<std::string, TesmarConfiguration>;

struct TesmarMaskEditorSnapshot {
  std::shared_ptr<const TesmarMask> mask;
  MaskEditorConfigurations configurations;
  std::set<std::string> hiddenAreaIds;
  int selectedAreaIndex = 0;
  int nextAreaNumber = 1;

  // The very same mask object and equal configurations; selection, numbering and hiding do not count.
  bool hasSameContent(const TesmarMaskEditorSnapshot& other) const {
    return mask == other.mask && configurations == other.configurations;
  }
};

class TesmarMaskEditorHistory {
 public:
  static constexpr std::size_t kMaxUndoSteps = 100;

  // Keeps `before` for undo unless nothing changed; drops the oldest beyond the limit and all redo.
  void record(const TesmarMaskEditorSnapshot& before, const TesmarMaskEditorSnapshot& after);
  // The snapshot to restore; `current` itself when there is nothing to undo (or redo).
  TesmarMaskEditorSnapshot undo(TesmarMaskEditorSnapshot current);
  TesmarMaskEditorSnapshot redo(TesmarMaskEditorSnapshot current);

  bool canUndo() const { return !_undo.empty(); }
  bool canRedo() const { return !_redo.empty(); }
  std::size_t undoDepth() const { return _undo.size(); }

 private:
  std::deque<TesmarMaskEditorSnapshot> _undo;
  std::deque<TesmarMaskEditorSnapshot> _redo;
};

// The working state of the area cell-selection editor. Every change of the mask or of the
// configurations goes through edit(); a marquee drag runs between beginSelection() and
// finishSelection() and becomes one step. onChanged runs once per state update (one rebuild).
class TesmarMaskEditorState {
 public:
  TesmarMaskEditorState(std::shared_ptr<const TesmarMask> mask, MaskEditorConfigurations configurations,
                        int nextAreaNumber = 1);

  const std::shared_ptr<const TesmarMask>& mask() const { return _mask; }
  const MaskEditorConfigurations& configurations() const { return _configurations; }
  const std::set<std::string>& hiddenAreaIds() const { return _hiddenAreaIds; }
  int selectedAreaIndex() const { return _selectedAreaIndex; }
  int nextAreaNumber() const { return _nextAreaNumber; }
  const TesmarMaskEditorHistory& history() const { return _history; }
  bool isSelecting() const { return _selectionSnapshot.has_value(); }
  bool canUndo() const { return _history.canUndo() && !isSelecting(); }
  bool canRedo() const { return _history.canRedo() && !isSelecting(); }

  // Setters for use inside edit() (mask, configurations) or on their own (selection, hiding,
  // numbering, which are not steps by themselves).
  void setMask(std::shared_ptr<const TesmarMask> mask) { _mask = std::move(mask); }
  MaskEditorConfigurations& mutableConfigurations() { return _configurations; }
  void setSelectedAreaIndex(int index);
  void setHidden(const std::string& areaId, bool hidden);
  // The number for the next created area; counts up.
  int takeNextAreaNumber() { return _nextAreaNumber++; }

  TesmarMaskEditorSnapshot snapshot() const;
  // Applies the change and records it, unless a marquee drag is pending.
  void edit(const std::function<void()>& change);
  // The area at the index replaced, as one edit; an index outside the list changes nothing.
  void replaceArea(std::size_t index, TesmarArea area);
  TesmarMaskEditorSnapshot beginSelection();
  void finishSelection();
  void undo();
  void redo();
  void restore(const TesmarMaskEditorSnapshot& snapshot);

  std::function<void()> onChanged;

 private:
  void changed() {
    if (onChanged) onChanged();
  }

  std::shared_ptr<const TesmarMask> _mask;
  MaskEditorConfigurations _configurations;
  std::set<std::string> _hiddenAreaIds;
  int _selectedAreaIndex = 0;
  int _nextAreaNumber = 1;
  TesmarMaskEditorHistory _history;
  std::optional<TesmarMaskEditorSnapshot> _selectionSnapshot;
};

// The editor's log prefix.
inline constexpr std::string_view kMaskCreationLogPrefix = "Tesmar mask creation: ";

}  // namespace quantorium
