#pragma once
// The column of main tabs at the left edge of the main page: the logo on top, then one entry per
// tab. Pressing an entry selects its tab; the entry of the selected tab is drawn selected, whoever
// selected it. Labels follow the installed catalogue (relabelled on a language change) and shrink
// to fit two lines.
//
// Thread contract: the UI thread.

#include <QAbstractButton>
#include <QIcon>
#include <QWidget>

#include <vector>

#include "foundation/stream.h"
#include "shell_interface/left_navigation_menu_cubit.h"

class QFont;

namespace quantorium {

// The tabs the menu shows: all nine, in menu order.
std::vector<LeftNavigationMenuState> getNavOptions();
struct MenuItemData {
  QIcon icon;
  QString label;
};
MenuItemData menuItemData(const QObject* place, LeftNavigationMenuState tab);

// The largest point size from `font`'s size down to `minimum`, in steps of `step`, at which the
// text wrapped at words fits `width` in at most `maxLines` lines; `minimum` when none does.
double fittedPointSize(const QString& text, QFont font, int width, int maxLines, double minimum, double step);

class NavigationEntry final : public QAbstractButton {
 public:
  NavigationEntry(LeftNavigationMenuState tab, QWidget* parent = nullptr);
  LeftNavigationMenuState tab() const { return _tab; }
  bool isSelected() const { return _selected; }
  void setSelected(bool selected);
  void setItem(MenuItemData item);
  // The label's point size at the current width.
  double labelPointSize() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QRect labelRect() const;
  LeftNavigationMenuState _tab;
  bool _selected = false;
  bool _hovered = false;
};

class ZelvoQuantoriumLogo final : public QWidget {
 public:
  explicit ZelvoQuantoriumLogo(QWidget* parent = nullptr);
  // The title's point size at the current width (26 down to 12 so that it fits one line).
  double titlePointSize() const;
  QSize sizeHint() const override { return {240, 80}; }

 protected:
  void paintEvent(QPaintEvent*) override;
};

class LeftNavigationMenu final : public QWidget {
 public:
  explicit LeftNavigationMenu(LeftNavigationMenuCubit& tabs, QWidget* parent = nullptr);
  NavigationEntry* entry(LeftNavigationMenuState tab) const;
  const std::vector<NavigationEntry*>& entries() const { return _entries; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void relabel();
  void select(LeftNavigationMenuState tab);

  std::vector<NavigationEntry*> _entries;
  Subscription _tabs;
};

}  // namespace quantorium
