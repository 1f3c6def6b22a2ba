#pragma once
// Content that exists only while its tab is selected: it is built when the tab is selected and
// destroyed when another one is, so costly pages cost nothing while hidden. Hidden, it is an empty
// box of size 0 x 0.
//
//   new ActiveTabContent(LeftNavigationMenuState::measure, tabs, [](QWidget* parent) {
//     return new MeasurePage(parent);
//   });
//
// Thread contract: the UI thread.

#include <QWidget>

#include <functional>

#include "foundation/stream.h"
#include "shell_interface/left_navigation_menu_cubit.h"

namespace quantorium {

class ActiveTabContent final : public QWidget {
 public:
  using Builder = std::function<QWidget*(QWidget* parent)>;

  ActiveTabContent(LeftNavigationMenuState tab, LeftNavigationMenuCubit& tabs, Builder builder,
                   QWidget* parent = nullptr);

  // The built content while the tab is selected, else null.
  QWidget* content() const { return _content; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  void follow(bool selected);

  LeftNavigationMenuState _tab;
  Builder _builder;
  QWidget* _content = nullptr;
  bool _selected = false;
  Subscription _tabs;
};

}  // namespace quantorium
