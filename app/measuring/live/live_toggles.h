#pragma once
// The two narrow toggle columns of the live card: the view toggles (pressure or shear, 3D, raw
// values) and the chart toggles (force, peak and mean pressure, area; or the shear magnitude).
// They keep no flags: the card owns them and builds the columns anew when one changes.
//
// Thread contract: the UI thread.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace quantorium {

struct LiveToggleItem {
  QString label;
  QString tooltip;
};

// A button whose label reads from bottom to top.
class LiveToggleButton : public QAbstractButton {
 public:
  LiveToggleButton(LiveToggleItem item, bool selected, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool selected() const { return _selected; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool _selected;
};

class LiveVerticalToggleGroup : public QWidget {
 public:
  LiveVerticalToggleGroup(std::vector<LiveToggleItem> items, std::vector<bool> selected,
                          std::function<void(int)> onPressed, QWidget* parent = nullptr);
  const std::vector<LiveToggleButton*>& buttons() const { return _buttons; }

 private:
  std::vector<LiveToggleButton*> _buttons;
};

// Which of "Pressure"/"Shear" and "3D" is selected: in the raw view of pressure sensors neither.
struct ViewToggleSelection {
  bool first = false;
  bool threeD = false;
  bool operator==(const ViewToggleSelection&) const = default;
};
ViewToggleSelection viewToggleSelection(bool allShear, bool showRawValues, bool show3D);

struct LiveViewControlsInputs {
  bool allShear = false;
  bool showRawValues = false;
  bool show3D = false;
  std::function<void(bool)> onRawChanged;
  std::function<void(bool)> onShow3DChanged;
};

class LiveViewControls : public QWidget {
 public:
  explicit LiveViewControls(LiveViewControlsInputs inputs, QWidget* parent = nullptr);
  LiveVerticalToggleGroup* viewGroup() const { return _view; }
  LiveVerticalToggleGroup* rawGroup() const { return _raw; }

 private:
  LiveVerticalToggleGroup* _view;
  LiveVerticalToggleGroup* _raw;
};

struct LiveChartFlags {
  bool showForceChart = true;
  bool showPeakPressureChart = true;
  bool showMeanPressureChart = false;
  bool showAreaChart = true;
  bool showShearMagnitudeChart = true;
  bool operator==(const LiveChartFlags&) const = default;
};

struct LiveChartControlsInputs {
  bool chartsEnabled = true;
  bool allShear = false;
  LiveChartFlags flags;
  // Each receives the whole set with the pressed flag flipped.
  std::function<void(LiveChartFlags)> onChanged;
};

class LiveChartControls : public QWidget {
 public:
  explicit LiveChartControls(LiveChartControlsInputs inputs, QWidget* parent = nullptr);
  LiveVerticalToggleGroup* group() const { return _group; }

 private:
  LiveVerticalToggleGroup* _group;
};

}  // namespace quantorium
