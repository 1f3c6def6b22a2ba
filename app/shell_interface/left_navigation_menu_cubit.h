#pragma once
// The selected main tab. Any part of the program switches the main page by selecting a tab; the
// program always starts on the devices tab. Not persisted.
//
// Thread contract: the UI event loop.

#include <array>
#include <string_view>

#include "domain/enum_names.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"

namespace quantorium {

// The main tabs in menu order; the position is also the tab's place in the main page's stack.
enum class LeftNavigationMenuState { manageDevices, measure, archive, mask, ai, logReader, settings, manufacturer, account };

template <>
struct EnumNames<LeftNavigationMenuState> {
  static constexpr std::string_view typeName = "LeftNavigationMenuState";
  static constexpr std::array<std::string_view, 9> names = {"manageDevices", "measure",  "archive",
                                                            "mask",          "ai",       "logReader",
                                                            "settings",      "manufacturer", "account"};
};

class LeftNavigationMenuCubit : public Cubit<LeftNavigationMenuState> {
 public:
  LeftNavigationMenuCubit() : Cubit(LeftNavigationMenuState::manageDevices) {}
  // Selecting the tab already selected changes nothing.
  void select(LeftNavigationMenuState tab) { emit(tab); }
  // The user chose the entry of the tab already selected: the tab goes back to its first page.
  void reselect(LeftNavigationMenuState tab) { _reselections.add(tab); }
  Stream<LeftNavigationMenuState> reselections() const { return _reselections.stream(); }

 private:
  StreamController<LeftNavigationMenuState> _reselections;
};

}  // namespace quantorium
