#pragma once
// The app bar of every main tab: a horizontally scrolling strip of framed groups of icon buttons.
// Where the strip is wider than the bar, "More" at its right end holds every item not in full view.
//
//   auto* bar = new ZelvoAppBar({new ZelvoAppBarGroup({new ZelvoAppBarItem(icon, "Scan", onScan)}, "Devices", true)});
//
// Thread contract: the UI thread.

#include <QIcon>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QPropertyAnimation;
class QScrollArea;

namespace quantorium {

class ZelvoAppBar final : public QWidget {
 public:
  explicit ZelvoAppBar(std::vector<QWidget*> groups, QWidget* parent = nullptr);
  const std::vector<QWidget*>& groups() const { return _groups; }
  // The vertical lines between groups: one before each group from the third on.
  int dividerCount() const { return _dividers; }
  QScrollArea* scrollArea() const { return _scroll; }
  QToolButton* moreButton() const { return _more; }
  // The items not in full view (left of it or right of it): the ones "More" holds.
  std::vector<QAbstractButton*> itemsOutOfView() const;

 protected:
  // A divider shows only while the group after it does.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void followWidth();
  void fillMoreMenu();

  std::vector<QWidget*> _groups;
  QScrollArea* _scroll;
  QWidget* _strip;
  QToolButton* _more;
  int _dividers = 0;
  std::vector<std::pair<QWidget*, QWidget*>> _dividerBefore;  // group, its divider
};

// A group whose items are all hidden hides itself (no empty frame in the bar) and shows again
// with its first shown item; a group hidden by its owner stays hidden.
class ZelvoAppBarGroup final : public QWidget {
 public:
  ZelvoAppBarGroup(std::vector<QWidget*> items, std::optional<QString> title = std::nullopt, bool highlighted = false,
                   QWidget* parent = nullptr);
  bool isHighlighted() const { return _highlighted; }
  const std::optional<QString>& title() const { return _title; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followItems();

  std::vector<QPointer<QWidget>> _items;  // an item deleted by its owner drops out
  std::optional<QString> _title;
  bool _highlighted;
  bool _hiddenAsEmpty = false;
};

// An icon button with its label below; without a press action it is disabled. Its minimum width
// starts at 70 and, after a change of label, becomes the new label's width plus 40 (animated).
class ZelvoAppBarItem : public QToolButton {
 public:
  using Action = std::function<void()>;
  ZelvoAppBarItem(QIcon icon, QString label, Action onPressed, std::optional<QString> tooltip = std::nullopt,
                  QWidget* parent = nullptr);
  void setLabel(const QString& label);
  void setAction(Action onPressed);
  QString label() const { return text(); }
  // The minimum width the item is heading for (after any running animation).
  int targetMinimumWidth() const { return _targetMinimumWidth; }

 private:
  Action _action;
  int _targetMinimumWidth = 70;
  QPropertyAnimation* _widthAnimation;
};

// An item that shows a spinner and cannot be pressed while busy.
class BusyAppBarItem final : public ZelvoAppBarItem {
 public:
  BusyAppBarItem(bool busy, Action onPressed, const QString& iconName, QString label, QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return _busy; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent*) override;

 private:
  bool _busy;
  Action _onPressed;
  QIcon _icon;
  int _spinnerTimer = 0;
  int _spinnerAngle = 0;
};

// The only item of the standard app bar's first group; it does not change the sidebar.
QWidget* leftSidebarToggle(QWidget* parent = nullptr);

// The app bar of a main tab: the sidebar toggle's group and then the given groups.
ZelvoAppBar* tabAppBar(std::vector<QWidget*> groups, QWidget* parent = nullptr);

}  // namespace quantorium
