#pragma once
// The samples of one chart data source (one force device) and the series controllers that draw
// them. Visibility the user chose survives both an empty range (every series hidden, then restored)
// and a full rebuild (new controllers under the same series ids).
//
// Thread contract: UI thread only. The deferred visibility of a newly registered controller runs
// through the after-frame scheduler given at construction (default: the event loop's next turn).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quantorium {

struct GyroData {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> z;
  bool operator==(const GyroData&) const = default;
};

struct AccelData {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> z;
  bool operator==(const AccelData&) const = default;
};

// One chart sample: x in the chart's time unit (ms). A sample with only x breaks the line.
struct ChartData {
  double x = 0;
  std::optional<double> total;
  std::optional<double> area0;
  std::optional<double> area1;
  std::optional<double> area2;
  std::optional<GyroData> gyroscope;
  std::optional<AccelData> accelerometer;
  bool operator==(const ChartData&) const = default;
};

// What the data model needs of a drawn series.
class ChartSeriesController {
 public:
  virtual ~ChartSeriesController() = default;
  virtual bool isVisible() const = 0;
  virtual void setVisible(bool visible) = 0;
  virtual void notifyVisibilityChanged() = 0;
  virtual bool hasRenderer() const = 0;
  virtual void updateDataPoints(std::optional<std::vector<int>> removed, std::vector<int> added) = 0;
};

class SeriesDataAndController {
 public:
  using AfterFrame = std::function<void(std::function<void()>)>;

  explicit SeriesDataAndController(std::vector<ChartData> data, AfterFrame afterFrame = {});
  ~SeriesDataAndController();
  SeriesDataAndController(const SeriesDataAndController&) = delete;
  SeriesDataAndController& operator=(const SeriesDataAndController&) = delete;

  // Replaced in place by the owner; the series read it by reference.
  std::vector<ChartData>& data() { return _data; }
  const std::vector<ChartData>& data() const { return _data; }
  bool hidden() const { return _hidden; }
  const std::map<std::string, std::shared_ptr<ChartSeriesController>>& controllers() const { return _controllers; }
  std::optional<bool> pendingVisibility(const std::string& id) const;

  void addController(const std::string& id, std::shared_ptr<ChartSeriesController> controller);
  void updateDataSource(const std::vector<int>& added, const std::optional<std::vector<int>>& removed);
  void hideForEmptyRange();
  void restoreAfterEmptyRange();
  void hideForFullRebuild();
  void restoreForFullRebuild();

 private:
  void rememberPendingVisibility();
  bool savedOrCurrent(const std::shared_ptr<ChartSeriesController>& controller) const;

  std::vector<ChartData> _data;
  AfterFrame _afterFrame;
  std::map<std::string, std::shared_ptr<ChartSeriesController>> _controllers;
  std::map<ChartSeriesController*, bool> _savedVisibility;
  std::map<std::string, bool> _pendingVisibility;
  std::map<ChartSeriesController*, bool> _deferred;  // scheduled, not yet applied
  bool _hidden = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quantorium
