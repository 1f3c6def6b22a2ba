#include "force_charts/force_chart_series.h"

#include <QString>

#include <stdexcept>

#include "domain/enum_names.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

constexpr double kImuLimit = 1e30;

std::uint32_t argb(OmbrilexColor color) {
  return color < 0 ? ForceChartSeries::kStandardGrey : static_cast<std::uint32_t>(color & 0xFFFFFFFF);
}

std::optional<double> imuPart(double value) {
  if (value >= kImuLimit) return std::nullopt;
  return value;
}

class SeriesController final : public ChartSeriesController {
 public:
  SeriesController(std::weak_ptr<ForceChartSeries> series, std::function<void()> changed)
      : _series(std::move(series)), _changed(std::move(changed)) {}
  bool isVisible() const override {
    const auto series = _series.lock();
    return series && series->isVisible();
  }
  void setVisible(bool visible) override {
    if (const auto series = _series.lock()) series->setVisible(visible);
  }
  void notifyVisibilityChanged() override {
    if (_changed) _changed();
  }
  bool hasRenderer() const override { return !_series.expired(); }
  void updateDataPoints(std::optional<std::vector<int>>, std::vector<int>) override {
    if (_changed) _changed();
  }

 private:
  std::weak_ptr<ForceChartSeries> _series;
  std::function<void()> _changed;
};

std::string areaLabel(const OmbrilexMeasurementSensorHeader* header, OmbrilexSensorArea area) {
  if (header) {
    for (const auto& areaHeader : header->areaHeaders) {
      const auto id = ombrilexSensorAreaFromId(areaHeader.id);
      if (id.isFailure()) throw std::runtime_error(id.failure().value_or("Unknown sensor area id"));
      if (id.value() != area) continue;
      const auto trimmed = QString::fromStdString(areaHeader.name).trimmed().toStdString();
      if (!trimmed.empty()) return trimmed;
      break;
    }
  }
  return std::string(nameOf(area));
}

bool visibleIn(const std::optional<VisibleSeriesMap>& visibility, const std::string& name) {
  if (!visibility) return true;
  const auto it = visibility->find(name);
  return it == visibility->end() || it->second;
}

struct DeviceContext {
  const OmbrilexDeviceOfflineProperties& device;
  const OmbrilexMeasurementSensorHeader* header;
  const std::shared_ptr<SeriesDataAndController>& source;
  const std::optional<VisibleSeriesMap>& visibility;
};

std::shared_ptr<ForceChartSeries> createFastLineSeries(const DeviceContext& context, const std::string& kind,
                                                       std::uint32_t color, ForceChartSeries::YValue yValue,
                                                       double width, std::vector<double> dash = {},
                                                       std::optional<std::string> yAxis = std::nullopt) {
  const auto name = seriesName(kind, context.device.chirality(), context.device.name());
  return std::make_shared<ForceChartSeries>(name, chartDeviceKey(context.device), color, width, std::move(dash),
                                            std::move(yAxis), visibleIn(context.visibility, name), std::move(yValue),
                                            context.source);
}

void factoryForceSeries(const DeviceContext& context, ForceChartSeriesList& out) {
  const auto areas = areasOf(context.device.sensorDivision());
  const auto chirality = context.device.chirality();
  if (areas.size() > 1) {
    out.push_back(createFastLineSeries(context, "total", getSensorColor(context.header, chirality),
                                       [](const ChartData& d) { return d.total; }, 4));
  }
  const ForceChartSeries::YValue readers[3] = {[](const ChartData& d) { return d.area0; },
                                               [](const ChartData& d) { return d.area1; },
                                               [](const ChartData& d) { return d.area2; }};
  for (std::size_t k = 0; k < std::min<std::size_t>(3, areas.size()); ++k) {
    out.push_back(createFastLineSeries(context, areaLabel(context.header, areas[k]),
                                       getAreaColor(context.header, chirality, areas[k]), readers[k], 2));
  }
}

template <class Triple>
void factoryImuSeries(const DeviceContext& context, ForceChartSeriesList& out, const std::array<ImuArea, 3>& channels,
                      std::optional<Triple> ChartData::*field, std::vector<double> dash) {
  const std::optional<double> Triple::*parts[3] = {&Triple::x, &Triple::y, &Triple::z};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto part = parts[k];
    out.push_back(createFastLineSeries(
        context, std::string(nameOf(channels[k])), getImuColor(context.header, context.device.chirality(), channels[k]),
        [field, part](const ChartData& d) -> std::optional<double> {
          const auto& triple = d.*field;
          if (!triple) return std::nullopt;
          return (*triple).*part;
        },
        2, dash, std::string(ForceChartSeries::kImuAxis)));
  }
}

}  // namespace

ForceChartSeries::ForceChartSeries(std::string name, std::string deviceName, std::uint32_t color, double width,
                                   std::vector<double> dashPattern, std::optional<std::string> yAxisName, bool visible,
                                   YValue yValue, std::shared_ptr<SeriesDataAndController> source)
    : _name(std::move(name)),
      _deviceName(std::move(deviceName)),
      _color(color),
      _width(width),
      _dashPattern(std::move(dashPattern)),
      _yAxisName(std::move(yAxisName)),
      _visible(visible),
      _yValue(std::move(yValue)),
      _source(std::move(source)) {}

const std::vector<ChartData>& ForceChartSeries::data() const {
  static const std::vector<ChartData> kNone;
  return _source ? _source->data() : kNone;
}

void ForceChartSeries::attachController(std::function<void()> changed) {
  if (!_source) return;
  _source->addController(_name, std::make_shared<SeriesController>(weak_from_this(), std::move(changed)));
}

std::string chartDeviceKey(const OmbrilexDeviceOfflineProperties& device) {
  auto key = seriesName("", device.chirality(), device.name());
  if (!key.empty() && key.back() == '_') key.pop_back();
  return key;
}

std::optional<double> getForceByAreaIndex(const OmbrilexFrame& frame, std::size_t index) {
  if (index >= frame.forces().size()) return std::nullopt;
  const double newton = frame.forces()[index].second.newton;
  if (newton < 0) return std::nullopt;
  return newton;
}

std::optional<double> getPressureByAreaIndex(const OmbrilexFrame& frame, std::size_t index,
                                             const std::optional<std::map<OmbrilexSensorArea, std::int64_t>>& sizes) {
  if (index >= frame.forces().size() || !sizes) return std::nullopt;
  const auto size = sizes->find(frame.forces()[index].first);
  const auto force = getForceByAreaIndex(frame, index);
  // A zero size would give an infinite pressure: no value, like a missing size.
  if (size == sizes->end() || size->second == 0 || !force) return std::nullopt;
  return *force / static_cast<double>(size->second) * 1000.0;
}

std::optional<double> getTotalValue(std::optional<double> a, std::optional<double> b, std::optional<double> c) {
  if (!a && !b && !c) return std::nullopt;
  return a.value_or(0.0) + b.value_or(0.0) + c.value_or(0.0);
}

std::optional<GyroData> getGyroscope(const Option<InertialDataPoint>& sample) {
  if (!sample.isSome()) return std::nullopt;
  const auto& p = sample.value();
  return GyroData{imuPart(p.x()), imuPart(p.y()), imuPart(p.z())};
}

std::optional<AccelData> getAccelerometer(const Option<InertialDataPoint>& sample) {
  if (!sample.isSome()) return std::nullopt;
  const auto& p = sample.value();
  return AccelData{imuPart(p.x()), imuPart(p.y()), imuPart(p.z())};
}

ChartData frameToChartData(const OmbrilexFrame& frame, std::int64_t intervalMs,
                           const std::optional<std::map<OmbrilexSensorArea, std::int64_t>>& areaSizes,
                           DisplayUnitFormat unit) {
  const bool pressure = unit == DisplayUnitFormat::kPa && areaSizes && !areaSizes->empty();
  ChartData point;
  point.x = static_cast<double>(frame.frameNumber() * intervalMs);
  const auto value = [&](std::size_t k) {
    return pressure ? getPressureByAreaIndex(frame, k, areaSizes) : getForceByAreaIndex(frame, k);
  };
  point.area0 = value(0);
  point.area1 = value(1);
  point.area2 = value(2);
  point.total = getTotalValue(point.area0, point.area1, point.area2);
  point.gyroscope = getGyroscope(frame.gyroscopeData());
  point.accelerometer = getAccelerometer(frame.acceleration());
  return point;
}

std::vector<ChartData> mapOmbrilexFrameToChartData(const OmbrilexDeviceOfflineProperties& device,
                                                   const std::vector<OmbrilexFrame>& frames,
                                                   std::chrono::microseconds sampleRate, DisplayUnitFormat unit) {
  const std::int64_t intervalMs = sampleRate.count() / 1000;
  std::vector<ChartData> points;
  points.reserve(frames.size());
  for (const auto& frame : frames) points.push_back(frameToChartData(frame, intervalMs, device.areaSizes(), unit));
  return points;
}

std::uint32_t getSensorColor(const OmbrilexMeasurementSensorHeader* header, Chirality chirality) {
  if (header) {
    if (const auto profile = header->colorProfile(); profile.isSuccess()) return argb(profile.value().sensorColor);
  }
  return argb(defaultOmbrilexSensorColor(chirality));
}

std::uint32_t getAreaColor(const OmbrilexMeasurementSensorHeader* header, Chirality chirality, OmbrilexSensorArea area) {
  if (header) {
    if (const auto profile = header->colorProfile(); profile.isSuccess()) {
      if (const auto it = profile.value().areaColor.find(area); it != profile.value().areaColor.end()) {
        return argb(it->second);
      }
    }
  }
  return argb(defaultOmbrilexAreaColor(chirality, area));
}

std::uint32_t getImuColor(const OmbrilexMeasurementSensorHeader* header, Chirality chirality, ImuArea channel) {
  if (header) {
    if (const auto profile = header->colorProfile(); profile.isSuccess() && profile.value().imuColor) {
      if (const auto it = profile.value().imuColor->find(channel); it != profile.value().imuColor->end()) {
        return argb(it->second);
      }
    }
  }
  return argb(defaultOmbrilexImuColor(chirality, channel));
}

std::string unitForLoadSeries(const std::optional<std::string>& seriesName, const std::optional<std::string>& yAxisName,
                              const std::string& loadUnit) {
  if (!yAxisName) return loadUnit;
  if (*yAxisName != ForceChartSeries::kImuAxis || !seriesName) return "";
  const auto cut = seriesName->rfind('_');
  const auto kind = cut == std::string::npos ? *seriesName : seriesName->substr(cut + 1);
  if (kind == "accX" || kind == "accY" || kind == "accZ") return "g";
  if (kind == "gyroX" || kind == "gyroY" || kind == "gyroZ") return "rad/s";
  return "";
}

ForceChartSeriesBuild fastLineSeriesFromMeasurement(const OmbrilexMeasurement& measurement, DisplayUnitFormat unit,
                                                    const std::optional<VisibleSeriesMap>& visibleSeries) {
  std::vector<OmbrilexDeviceOfflineProperties> devices;
  for (const auto& [device, header] : measurement.sensorHeaders()) devices.push_back(device);
  for (const auto& [device, frames] : measurement.data()) {
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
  }
  ForceChartSeriesBuild build;
  for (const auto& device : devices) {
    static const std::vector<OmbrilexFrame> kNoFrames;
    const auto framesAt = std::find_if(measurement.data().begin(), measurement.data().end(),
                                       [&](const auto& entry) { return entry.first == device; });
    const auto& frames = framesAt == measurement.data().end() ? kNoFrames : framesAt->second;
    auto points = mapOmbrilexFrameToChartData(device, frames, measurement.sampleRate(), unit);
    if (points.empty()) {
      vizLog()->warning("No chart data available for " + device.name());
      continue;
    }
    auto source = std::make_shared<SeriesDataAndController>(std::move(points));
    build.seriesData.emplace_back(chartDeviceKey(device), source);
    const auto headerAt = std::find_if(measurement.sensorHeaders().begin(), measurement.sensorHeaders().end(),
                                       [&](const auto& entry) { return entry.first == device; });
    const OmbrilexMeasurementSensorHeader* header =
        headerAt == measurement.sensorHeaders().end() ? nullptr : &headerAt->second;
    const DeviceContext context{device, header, source, visibleSeries};
    ForceChartSeriesList deviceSeries;
    factoryForceSeries(context, deviceSeries);
    const auto imu = device.imuOptions();
    if (imu == OmbrilexImuOptions::gyro || imu == OmbrilexImuOptions::accelAndGyro) {
      factoryImuSeries<GyroData>(context, deviceSeries, {ImuArea::gyroX, ImuArea::gyroY, ImuArea::gyroZ},
                                 &ChartData::gyroscope, {2, 3});
    }
    if (imu == OmbrilexImuOptions::accel || imu == OmbrilexImuOptions::accelAndGyro) {
      factoryImuSeries<AccelData>(context, deviceSeries, {ImuArea::accX, ImuArea::accY, ImuArea::accZ},
                                  &ChartData::accelerometer, {8, 4});
    }
    if (std::none_of(deviceSeries.begin(), deviceSeries.end(), [](const auto& s) { return s->isVisible(); })) {
      vizLog()->debug("No series is visible for " + device.name());
    }
    build.series.insert(build.series.end(), deviceSeries.begin(), deviceSeries.end());
  }
  return build;
}

}  // namespace quantorium
