#pragma once
// The LSL page of the settings: the send switch, the session's status and counters, discovery of
// the streams on the network with a channel choice per stream, the received streams, a live chart
// of their numeric channels, the note sent as a marker while a measurement is sent, and the
// received markers. It holds no LSL logic: it shows the session service and the state holder,
// redrawn every 100 ms, and calls their operations one at a time.
//
// Thread contract: the UI thread.

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

#include "lsl_session/lsl_cubit.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quantorium {

// What the chart draws: one series per received numeric channel, each against the axis of its
// unit (distinct units in the order first met; "unit_0" the main one).
struct LslChartSeries {
  std::string name;
  std::size_t axis = 0;
  std::vector<std::pair<double, std::optional<double>>> points;  // x in s since the origin; no y: a break
};
struct LslChartModel {
  std::vector<std::string> units;
  std::vector<LslChartSeries> series;
};
LslChartModel lslChartModel(const lsl::LslSessionService& service);

class LslLiveChart : public QWidget {
 public:
  explicit LslLiveChart(QWidget* parent = nullptr);
  void show(LslChartModel model);
  const LslChartModel& model() const { return _model; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LslChartModel _model;
};

class LslPage : public QWidget {
 public:
  static constexpr int kMaxChannelsPerStream = 32;

  explicit LslPage(std::shared_ptr<lsl::LslCubit> lsl, QWidget* parent = nullptr);
  ~LslPage() override;

  bool isBusy() const { return _busy; }
  const LslLiveChart* chart() const { return _chart; }
  // Redraws from the service and the state holder (the 100 ms timer calls it).
  void refresh();

 private:
  void run(std::function<QCoro::Task<>()> action);
  QCoro::Task<> runAction(std::function<QCoro::Task<>()> action);
  void rebuildDiscovered();
  void rebuildLive();
  void rebuildMarkers();
  QWidget* discoveredTile(const lsl::LslStreamDescription& description);
  void inspectWhenIdle(const lsl::LslStreamDescription& description);
  void sendNote();

  std::shared_ptr<lsl::LslCubit> _lsl;
  std::shared_ptr<lsl::LslSessionService> _service;
  std::map<std::string, std::vector<std::size_t>> _selection;  // by uid, in the order chosen
  std::set<std::string> _open;                                 // tiles opened, by uid
  std::optional<lsl::LslStreamDescription> _inspectNext;       // opened while busy
  bool _busy = false;
  QTimer _refreshTimer;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  QCheckBox* _send = nullptr;
  QLabel* _status = nullptr;
  QLabel* _counts = nullptr;
  QLabel* _interruption = nullptr;
  QPushButton* _discover = nullptr;
  QPushButton* _stopAll = nullptr;
  QWidget* _discovered = nullptr;
  QVBoxLayout* _discoveredList = nullptr;
  std::string _discoveredKey;
  QWidget* _live = nullptr;
  QVBoxLayout* _liveList = nullptr;
  std::string _liveKey;
  LslLiveChart* _chart = nullptr;
  QWidget* _noteRow = nullptr;
  QLineEdit* _note = nullptr;
  QWidget* _markers = nullptr;
  QVBoxLayout* _markerList = nullptr;
  std::string _markersKey;
  std::vector<QCheckBox*> _channelBoxes;
  std::vector<QPushButton*> _receiveButtons;
};

// The settings tile that opens the page; null when no state holder is in the tree above `parent`.
QWidget* lslSettingsTile(QWidget* parent);

// The measure page's notice, where the user starts what would be sent: while sending is on and
// the LSL library did not load, the page's own text of that, else hidden. Null when no state
// holder is in the tree above `parent`.
class LslMeasureNotice : public QLabel {
 public:
  LslMeasureNotice(std::shared_ptr<lsl::LslCubit> lsl, QWidget* parent = nullptr);
  void refresh();

 private:
  std::shared_ptr<lsl::LslCubit> _lsl;
  Subscription _changes;
};
QWidget* lslMeasureNotice(QWidget* parent);

}  // namespace quantorium
