#pragma once
// A force measurement as chart samples and line series: per device a total series (more than one
// area), one series per area and, with IMU data, three gyroscope and three accelerometer series.
// Values are newton, or kPa when that unit is shown and the device knows its area sizes; a
// negative force (a dropped frame) is a gap.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/device_status.h"
#include "domain/insertion_ordered_map.h"
#include "domain/ombrilex_measurement.h"
#include "force_charts/load_data_strategy.h"
#include "force_charts/load_viewport_controller.h"
#include "pressure_charts/chart_series_data.h"

namespace quantorium {

using VisibleSeriesMap = std::map<std::string, bool>;
using SeriesDataMap = InsertionOrderedMap<std::string, std::shared_ptr<SeriesDataAndController>>;
class ForceDevicePoints;
using DevicePointsMap = InsertionOrderedMap<std::string, std::shared_ptr<ForceDevicePoints>>;

// What the chart draws of one device: its samples (the opening read, chunked windows, a unit
// change) or a window of the prepared data read in place, which builds no sample per point.
class ForceDevicePoints {
 public:
  explicit ForceDevicePoints(std::shared_ptr<SeriesDataAndController> source) : _source(std::move(source)) {}

  // The source's samples again (they were replaced).
  void showSamples() { _prepared.reset(); }
  void showPrepared(PreparedLoadWindow window) { _prepared = std::move(window); }
  bool isPrepared() const { return _prepared.has_value(); }
  const std::shared_ptr<SeriesDataAndController>& source() const { return _source; }

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  double x(std::size_t i) const;
  std::optional<double> value(ForceChannel channel, std::size_t i) const;
  ChartData sample(std::size_t i) const;
  // The first point at or after `x`, and the first after it (size() when none).
  std::size_t lowerBound(double x) const;
  std::size_t upperBound(double x) const;

 private:
  const std::vector<ChartData>& samples() const;

  std::shared_ptr<SeriesDataAndController> _source;
  std::optional<PreparedLoadWindow> _prepared;
};

class ForceChartSeries : public std::enable_shared_from_this<ForceChartSeries> {
 public:
  static constexpr std::uint32_t kStandardGrey = 0xFF9E9E9E;
  static constexpr const char* kImuAxis = "IMU";

  ForceChartSeries(std::string name, std::string deviceName, std::uint32_t color, double width,
                   std::vector<double> dashPattern, std::optional<std::string> yAxisName, bool visible,
                   ForceChannel channel, std::shared_ptr<ForceDevicePoints> points);

  const std::string& name() const { return _name; }
  const std::string& deviceName() const { return _deviceName; }
  std::uint32_t color() const { return _color; }
  double width() const { return _width; }
  const std::vector<double>& dashPattern() const { return _dashPattern; }
  const std::optional<std::string>& yAxisName() const { return _yAxisName; }
  bool isVisible() const { return _visible; }
  void setVisible(bool visible) { _visible = visible; }
  ForceChannel channel() const { return _channel; }
  std::optional<double> yOf(const ChartData& point) const { return channelOf(point, _channel); }
  // The device's current samples (the owner replaces them in place).
  const std::vector<ChartData>& data() const;
  // What is drawn: those samples or the prepared window.
  const ForceDevicePoints& points() const;
  const std::shared_ptr<SeriesDataAndController>& source() const;

  // Called by the view once the series is drawn: a controller registered with the source under
  // the series' name. `changed` is told of visibility and data changes.
  void attachController(std::function<void()> changed);

 private:
  std::string _name;
  std::string _deviceName;
  std::uint32_t _color;
  double _width;
  std::vector<double> _dashPattern;
  std::optional<std::string> _yAxisName;
  bool _visible;
  ForceChannel _channel;
  std::shared_ptr<ForceDevicePoints> _points;
};

// The key of a device's data throughout the chart: its name with its side ("Insole_L"), so the
// two insoles of a pair that share a name stay apart.
std::string chartDeviceKey(const OmbrilexDeviceOfflineProperties& device);

std::optional<double> getForceByAreaIndex(const OmbrilexFrame& frame, std::size_t index);
std::optional<double> getPressureByAreaIndex(const OmbrilexFrame& frame, std::size_t index,
                                             const std::optional<std::map<OmbrilexSensorArea, std::int64_t>>& sizes);
std::optional<double> getTotalValue(std::optional<double> a, std::optional<double> b, std::optional<double> c);
std::optional<GyroData> getGyroscope(const Option<InertialDataPoint>& sample);
std::optional<AccelData> getAccelerometer(const Option<InertialDataPoint>& sample);

// `intervalMs` is the frame interval in whole milliseconds.
ChartData frameToChartData(const OmbrilexFrame& frame, std::int64_t intervalMs,
                           const std::optional<std::map<OmbrilexSensorArea, std::int64_t>>& areaSizes,
                           DisplayUnitFormat unit);
// One device's frames as samples, at the measurement's frame interval.
std::vector<ChartData> mapOmbrilexFrameToChartData(const OmbrilexDeviceOfflineProperties& device,
                                                   const std::vector<OmbrilexFrame>& frames,
                                                   std::chrono::microseconds sampleRate, DisplayUnitFormat unit);

std::uint32_t getSensorColor(const OmbrilexMeasurementSensorHeader* header, Chirality chirality);
std::uint32_t getAreaColor(const OmbrilexMeasurementSensorHeader* header, Chirality chirality, OmbrilexSensorArea area);
std::uint32_t getImuColor(const OmbrilexMeasurementSensorHeader* header, Chirality chirality, ImuArea channel);

// The unit text of a series: the load unit for load series, "g" / "rad/s" on the IMU axis.
std::string unitForLoadSeries(const std::optional<std::string>& seriesName, const std::optional<std::string>& yAxisName,
                              const std::string& loadUnit);

struct ForceChartSeriesBuild {
  ForceChartSeriesList series;
  SeriesDataMap seriesData;
  DevicePointsMap devicePoints;  // the same devices
};

// Fails (throws std::runtime_error) when a sensor header names an area id that is no area.
ForceChartSeriesBuild fastLineSeriesFromMeasurement(const OmbrilexMeasurement& measurement, DisplayUnitFormat unit,
                                                    const std::optional<VisibleSeriesMap>& visibleSeries);

}  // namespace quantorium
