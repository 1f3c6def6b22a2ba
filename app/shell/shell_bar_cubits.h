#pragma once
// The visibility of the bottom bar with its console text, of the two sidebars, and the top bar's
// flag. All start shown, live as long as the program and are not persisted.
//
// Thread contract: the UI event loop.

#include <optional>
#include <string>

#include "foundation/state_holder.h"
#include "foundation/stream.h"

namespace quantorium {

struct BottomBarConsole {
  bool hidden = false;
  bool operator==(const BottomBarConsole&) const = default;
  std::string toString() const { return std::string("BottomBarConsole(hidden: ") + (hidden ? "true" : "false") + ")"; }
};
using BottomBarState = BottomBarConsole;

// Hidden before a full-screen flow; shown again at the next change of the selected tab.
class BottomBarCubit : public Cubit<BottomBarState> {
 public:
  BottomBarCubit() : Cubit(BottomBarConsole{}) {}

  void show() { emit(BottomBarConsole{false}); }
  void hide() { emit(BottomBarConsole{true}); }
  // The console text; none becomes the empty text.
  void addConsoleInfo(std::optional<std::string> text) { _console.add(text.value_or("")); }
  // Gives its latest text to each new listener; no text before the first.
  Stream<std::string> consoleInfoStream() const { return _console.stream(); }
  // Closes the console stream, then the holder.
  void close() override {
    _console.close();
    Cubit::close();
  }

 private:
  ValueStreamController<std::string> _console;
};

struct LeftSidebarState {
  bool hidden = false;
  bool operator==(const LeftSidebarState&) const = default;
  std::string toString() const { return std::string("LeftSidebarState(hidden: ") + (hidden ? "true" : "false") + ")"; }
};

class LeftSidebarCubit : public Cubit<LeftSidebarState> {
 public:
  LeftSidebarCubit() : Cubit(LeftSidebarState{}) {}
  void show() { emit(LeftSidebarState{false}); }
  void hide() { emit(LeftSidebarState{true}); }
  void toggle() { emit(LeftSidebarState{!state().hidden}); }
};

// The right sidebar has nothing to show yet.
struct EmptyState {
  bool hidden = true;
  bool operator==(const EmptyState&) const = default;
};
using RightSidebarState = EmptyState;

class RightSidebarCubit : public Cubit<RightSidebarState> {
 public:
  RightSidebarCubit() : Cubit(EmptyState{}) {}
};

struct TopBarConsole {
  bool hidden = false;
  bool operator==(const TopBarConsole&) const = default;
};
using TopBarState = TopBarConsole;

class TopBarCubit : public Cubit<TopBarState> {
 public:
  TopBarCubit() : Cubit(TopBarConsole{}) {}
};

}  // namespace quantorium
