#pragma once
// The pressure chart toolbar: a drawer over the right edge of the page that edits the toolbar
// state with switches, a work-mode choice and three action buttons. Its texts are fixed English.
//
//   TesmarToolbarScrollView            shows one state; every control hands a changed copy on
//   TesmarChartToolbarCubitScrollView  the same over a toolbar state holder, following its states
//   TesmarToolbarCubitOverlayDrawer    the drawer in the layer above the page while it is open

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>

#include "chart_views/overlay_widget.h"
#include "foundation/stream.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;

namespace quantorium {

class TesmarToolbarScrollView : public QScrollArea {
 public:
  using OnChanged = std::function<void(const TesmarChartToolbarState&)>;

  TesmarToolbarScrollView(TesmarChartToolbarState state, OnChanged onChanged, TesmarToolbarActions actions,
                          QWidget* parent = nullptr);

  void setState(const TesmarChartToolbarState& state);
  const TesmarChartToolbarState& state() const { return _state; }

 private:
  QCheckBox* addSwitch(const char* name, const QString& text, const QString& tooltip,
                       std::function<TesmarChartToolbarState(bool)> change);
  void show(const TesmarChartToolbarState& state);

  TesmarChartToolbarState _state;
  OnChanged _onChanged;
  TesmarToolbarActions _actions;
  std::vector<std::pair<QCheckBox*, std::function<bool(const TesmarChartToolbarState&)>>> _switches;
  QButtonGroup* _modes = nullptr;
  QWidget* _list = nullptr;
};

class TesmarChartToolbarCubitScrollView : public QWidget {
 public:
  TesmarChartToolbarCubitScrollView(std::shared_ptr<TesmarChartToolbarCubit> toolbarCubit, TesmarToolbarActions actions,
                                    std::function<void(const TesmarChartToolbarState&)> onToolbarStateChanged,
                                    QWidget* parent = nullptr);
  TesmarToolbarScrollView* view() const { return _view; }

 private:
  std::shared_ptr<TesmarChartToolbarCubit> _toolbarCubit;  // shared, never closed here
  TesmarToolbarScrollView* _view;
  Subscription _states;
};

class TesmarToolbarCubitOverlayDrawer : public OverlayWidget {
 public:
  static constexpr int kPanelWidth = 360;
  static constexpr int kHeaderHeight = 92;

  TesmarToolbarCubitOverlayDrawer(TesmarToolbarActions actions, QWidget* child,
                                  std::shared_ptr<TesmarChartToolbarCubit> toolbarCubit,
                                  std::function<void(bool)> onToolbarDrawerChanged,
                                  std::function<void(const TesmarChartToolbarState&)> onToolbarStateChanged,
                                  bool isToolbarDrawerOpen, QWidget* parent = nullptr);

  void setToolbarDrawerOpen(bool open) { setOverlayVisible(open); }
  // The panel of the shown drawer, or null.
  QWidget* panel() const;
};

}  // namespace quantorium
