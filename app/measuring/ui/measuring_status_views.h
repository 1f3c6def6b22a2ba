#pragma once
// The measure tab's views for the measuring states Error and Idle: the error alert with its Reset
// button, and the list of connected devices (built only while the measure tab is selected).
//
// Thread contract: the UI thread.

#include <QWidget>

#include <vector>

#include "measuring/ui/measuring_views.h"

class QPushButton;
class QVBoxLayout;

namespace quantorium {

class ErrorAlert : public QWidget {
 public:
  explicit ErrorAlert(MeasuringViews views, QWidget* parent = nullptr);
  QPushButton* resetButton() const { return _reset; }

 private:
  MeasuringViews _views;
  QPushButton* _reset;
};

// The heading "Connected devices" and a card per connected device with its name, address and zero
// label. Until the reorderable device cards exist, the cards are a plain column.
class MeasurementIdleOverviewList : public QWidget {
 public:
  explicit MeasurementIdleOverviewList(MeasuringViews views, QWidget* parent = nullptr);
  // The built content, or null while another tab is selected.
  QWidget* content() const { return _content; }
  int deviceCardCount() const;

 private:
  void follow();
  void rebuildCards();

  MeasuringViews _views;
  QWidget* _content = nullptr;
  QVBoxLayout* _cards = nullptr;
  std::vector<Subscription> _subscriptions;
};

}  // namespace quantorium
