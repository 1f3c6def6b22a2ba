/*
 * Turns a measurement into the line series of a force chart. Each device's frames become one list
 * of samples, which is wrapped in a shared source and a shared points object; the device's series
 * are then created on top, each picking its own channel from those points. Names, colours and
 * areas come from the device and its sensor header, with defaults where the header has nothing to
 * say. Missing readings travel as empty optionals from the frame to the series, so they are not
 * mistaken for zeros. The points can also be backed by a prepared view instead of a sample list,
 * and the accessors hide which one is in use.
 */
#include "force_charts/force_chart_series.h"

#include <QString>

#include <stdexcept>

#include "domain/enum_names.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// An inertial value at or above this bound counts as no reading.
constexpr double kImuLimit = 1e30;

// Files written from a six-digit colour text ("FF0000") carry no alpha; drawn as recorded such a
// series would be invisible, so a colour without any alpha is taken as the opaque colour it names.
std::uint32_t argb(OmbrilexColor color) {
  // A negative colour has no usable channels and is drawn in the standard grey.
  if (color < 0) return ForceChartSeries::kStandardGrey;
  const auto value = static_cast<std::uint32_t>(color & 0xFFFFFFFF);
  // 0x00FF0000 becomes the opaque 0xFFFF0000, while 0x80FF0000 keeps its partial alpha.
  return (value & 0xFF000000u) == 0 ? value | 0xFF000000u : value;
}

std::optional<double> imuPart(double value) {
  if (value >= kImuLimit) return std::nullopt;
  return value;
}

// Lets the data source reach a series without owning it. The series holds the points and the
// points hold the source, so a strong pointer back from a controller in that source would form a
// ring that is never freed. Once the series is gone, reads give false and setVisible does nothing.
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
  // The index lists are ignored: whatever changed, the callback is run without details.
  void updateDataPoints(std::optional<std::vector<int>>, std::vector<int>) override {
    if (_changed) _changed();
  }

 private:
  std::weak_ptr<ForceChartSeries> _series;
  std::function<void()> _changed;
};

// Prefers the name recorded in the header and falls back to the enum name when there is no header,
// no entry for the area or just blanks in its name. An area id that cannot be mapped throws, and
// it does so even when it belongs to another area listed before the wanted one.
std::string areaLabel(const OmbrilexMeasurementSensorHeader* header, OmbrilexSensorArea area) {
  if (header) {
    for (const auto& areaHeader : header->areaHeaders) {
      const auto id = ombrilexSensorAreaFromId(areaHeader.id);
      if (id.isFailure()) throw std::runtime_error(id.failure().value_or("Unknown sensor area id"));
      if (id.value() != area) continue;
      const auto trimmed = QString::fromStdString(areaHeader.name).trimmed().toStdString();
      if (!trimmed.empty()) return trimmed;
      // The first entry for the area decides; with a blank name the search ends and the default is
      // used.
      break;
    }
  }
  return std::string(nameOf(area));
}

// A series is hidden only by a stored false. No map for the file, or no entry for the name, means
// visible.
bool visibleIn(const std::optional<VisibleSeriesMap>& visibility, const std::string& name) {
  if (!visibility) return true;
  const auto it = visibility->find(name);
  return it == visibility->end() || it->second;
}

// Holds references, so it must not outlive the objects it was built from. It is made and used
// within one pass of the device loop in fastLineSeriesFromMeasurement.
struct DeviceContext {
  const OmbrilexDeviceOfflineProperties& device;
  const OmbrilexMeasurementSensorHeader* header;
  const std::shared_ptr<ForceDevicePoints>& points;
  const std::optional<VisibleSeriesMap>& visibility;
};

std::shared_ptr<ForceChartSeries> createFastLineSeries(const DeviceContext& context, const std::string& kind,
                                                       std::uint32_t color, ForceChannel channel,
                                                       double width, std::vector<double> dash = {},
                                                       std::optional<std::string> yAxis = std::nullopt) {
  // The full name is also the key into the stored visibility, so a change to how it is formed
  // would detach the user's earlier legend choices.
  const auto name = seriesName(kind, context.device.chirality(), context.device.name());
  return std::make_shared<ForceChartSeries>(name, chartDeviceKey(context.device), color, width, std::move(dash),
                                            std::move(yAxis), visibleIn(context.visibility, name), channel,
                                            context.points);
}

void factoryForceSeries(const DeviceContext& context, ForceChartSeriesList& out) {
  const auto areas = areasOf(context.device.sensorDivision());
  const auto chirality = context.device.chirality();
  // With a single area the total would equal that area's line, so it is added just for divided
  // sensors, first in the list and twice as wide.
  if (areas.size() > 1) {
    out.push_back(createFastLineSeries(context, "total", getSensorColor(context.header, chirality),
                                       ForceChannel::total, 4));
  }
  // Area k of the sensor division is read from channel k, which frameToChartData fills from
  // position k of the frame's forces. The two orders must agree, or lines would carry another
  // area's label and colour.
  const ForceChannel readers[3] = {ForceChannel::area0, ForceChannel::area1, ForceChannel::area2};
  for (std::size_t k = 0; k < std::min<std::size_t>(3, areas.size()); ++k) {
    out.push_back(createFastLineSeries(context, areaLabel(context.header, areas[k]),
                                       getAreaColor(context.header, chirality, areas[k]), readers[k], 2));
  }
}

// Adds the x, y and z lines of one inertial sensor on the separate IMU axis. The channel is
// computed as first + k, so the three enumerators of ForceChannel must stay consecutive and in the
// order of the channels array.
void factoryImuSeries(const DeviceContext& context, ForceChartSeriesList& out, const std::array<ImuArea, 3>& channels,
                      ForceChannel first, std::vector<double> dash) {
  for (std::size_t k = 0; k < 3; ++k) {
    out.push_back(createFastLineSeries(
        context, std::string(nameOf(channels[k])), getImuColor(context.header, context.device.chirality(), channels[k]),
        static_cast<ForceChannel>(static_cast<int>(first) + static_cast<int>(k)), 2, dash,
        std::string(ForceChartSeries::kImuAxis)));
  }
}

}  // namespace

ForceChartSeries::ForceChartSeries(std::string name, std::string deviceName, std::uint32_t color, double width,
                                   std::vector<double> dashPattern, std::optional<std::string> yAxisName, bool visible,
                                   ForceChannel channel, std::shared_ptr<ForceDevicePoints> points)
    : _name(std::move(name)),
      _deviceName(std::move(deviceName)),
      _color(color),
      _width(width),
      _dashPattern(std::move(dashPattern)),
      _yAxisName(std::move(yAxisName)),
      _visible(visible),
      _channel(channel),
      _points(std::move(points)) {}

// Returns a reference in every case, so a series without a source hands out a static empty list
// instead of a temporary. The accessors below use the same pattern.
const std::vector<ChartData>& ForceChartSeries::data() const {
  static const std::vector<ChartData> kNone;
  return source() ? source()->data() : kNone;
}

const std::shared_ptr<SeriesDataAndController>& ForceChartSeries::source() const {
  static const std::shared_ptr<SeriesDataAndController> kNone;
  return _points ? _points->source() : kNone;
}

// A series without points gets an object with neither source nor prepared view, whose size is 0.
const ForceDevicePoints& ForceChartSeries::points() const {
  static const ForceDevicePoints kNone(nullptr);
  return _points ? *_points : kNone;
}

const std::vector<ChartData>& ForceDevicePoints::samples() const {
  static const std::vector<ChartData> kNone;
  return _source ? _source->data() : kNone;
}

// A prepared view takes precedence over the sample list. x, value and sample make the same choice,
// so an index below this size is valid for all of them; they do no range check themselves.
std::size_t ForceDevicePoints::size() const { return _prepared ? _prepared->size() : samples().size(); }

double ForceDevicePoints::x(std::size_t i) const { return _prepared ? _prepared->x(i) : samples()[i].x; }

std::optional<double> ForceDevicePoints::value(ForceChannel channel, std::size_t i) const {
  return _prepared ? _prepared->value(channel, i) : channelOf(samples()[i], channel);
}

ChartData ForceDevicePoints::sample(std::size_t i) const { return _prepared ? _prepared->sample(i) : samples()[i]; }

// Binary search for the first index whose x is not below the value; it needs x in ascending order.
// For x = 0, 10, 20, 30 the value 10 gives 1, and a value above 30 gives 4, the size, which must
// not be read as a sample.
std::size_t ForceDevicePoints::lowerBound(double value) const {
  std::size_t low = 0;
  std::size_t high = size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (x(mid) < value) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// The first index whose x is above the value: with x = 0, 10, 20, 30 the value 20 gives 3.
// Together with lowerBound this forms a half-open range, so the window from 10 to 20 is [1, 3) and
// includes both ends.
std::size_t ForceDevicePoints::upperBound(double value) const {
  std::size_t low = 0;
  std::size_t high = size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (value < x(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

void ForceChartSeries::attachController(std::function<void()> changed) {
  if (!source()) return;
  // weak_from_this works just for a series owned by a shared_ptr; otherwise the controller would
  // start out expired and report no renderer.
  source()->addController(_name, std::make_shared<SeriesController>(weak_from_this(), std::move(changed)));
}

// Builds the key from the series name scheme with an empty kind and drops one trailing underscore,
// so that the key does not end in the separator.
std::string chartDeviceKey(const OmbrilexDeviceOfflineProperties& device) {
  auto key = seriesName("", device.chirality(), device.name());
  if (!key.empty() && key.back() == '_') key.pop_back();
  return key;
}

// A negative force counts as no reading, and so does an index beyond the areas the frame holds.
// Callers can therefore ask for three areas of any frame.
std::optional<double> getForceByAreaIndex(const OmbrilexFrame& frame, std::size_t index) {
  if (index >= frame.forces().size()) return std::nullopt;
  const double newton = frame.forces()[index].second.newton;
  if (newton < 0) return std::nullopt;
  return newton;
}

std::optional<double> getPressureByAreaIndex(const OmbrilexFrame& frame, std::size_t index,
                                             const std::optional<std::map<OmbrilexSensorArea, std::int64_t>>& sizes) {
  // This test must come first, because the next line reads the frame at the index and looks into
  // the sizes.
  if (index >= frame.forces().size() || !sizes) return std::nullopt;
  const auto size = sizes->find(frame.forces()[index].first);
  const auto force = getForceByAreaIndex(frame, index);
  // A zero size would give an infinite pressure: no value, like a missing size.
  if (size == sizes->end() || size->second == 0 || !force) return std::nullopt;
  // A force of 50 N on a size of 2500 gives 50 / 2500 * 1000 = 20, which is kPa when sizes are in
  // square millimetres.
  return *force / static_cast<double>(size->second) * 1000.0;
}

// Missing parts count as 0 as long as one is present: 10, none and 5 give 15. If all are missing
// the total is missing too, so a gap is not drawn as a line at zero.
std::optional<double> getTotalValue(std::optional<double> a, std::optional<double> b, std::optional<double> c) {
  if (!a && !b && !c) return std::nullopt;
  return a.value_or(0.0) + b.value_or(0.0) + c.value_or(0.0);
}

// Each axis is checked on its own, so one may be empty while the other two have values.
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
  // Pressure needs area sizes. A device without them gets forces even when kPa is asked for; if
  // just one area lacks its size, that area alone has no value.
  const bool pressure = unit == DisplayUnitFormat::kPa && areaSizes && !areaSizes->empty();
  ChartData point;
  // The time comes from the frame number and not from the position in the list, so a window from
  // the middle of a file keeps its place: frame 150 at 10 ms lies at x = 1500.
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
  // Microseconds to milliseconds, so a period of 10,000 gives 10.
  const std::int64_t intervalMs = sampleRate.count() / 1000;
  std::vector<ChartData> points;
  points.reserve(frames.size());
  for (const auto& frame : frames) points.push_back(frameToChartData(frame, intervalMs, device.areaSizes(), unit));
  return points;
}

// A missing header and an unreadable colour profile are treated alike: the default for the
// device's side is used.
std::uint32_t getSensorColor(const OmbrilexMeasurementSensorHeader* header, Chirality chirality) {
  if (header) {
    if (const auto profile = header->colorProfile(); profile.isSuccess()) return argb(profile.value().sensorColor);
  }
  return argb(defaultOmbrilexSensorColor(chirality));
}

std::uint32_t getAreaColor(const OmbrilexMeasurementSensorHeader* header, Chirality chirality, OmbrilexSensorArea area) {
  if (header) {
    if (const auto profile = header->colorProfile(); profile.isSuccess()) {
      // A profile may lack this area, in which case the default for the side and area applies.
      if (const auto it = profile.value().areaColor.find(area); it != profile.value().areaColor.end()) {
        return argb(it->second);
      }
    }
  }
  return argb(defaultOmbrilexAreaColor(chirality, area));
}

std::uint32_t getImuColor(const OmbrilexMeasurementSensorHeader* header, Chirality chirality, ImuArea channel) {
  if (header) {
    // The IMU colours are optional within a profile, so their presence is checked before the
    // lookup.
    if (const auto profile = header->colorProfile(); profile.isSuccess() && profile.value().imuColor) {
      if (const auto it = profile.value().imuColor->find(channel); it != profile.value().imuColor->end()) {
        return argb(it->second);
      }
    }
  }
  return argb(defaultOmbrilexImuColor(chirality, channel));
}

// A series without a named axis belongs to the load axis and takes the load unit. On the IMU axis
// the unit follows from the kind at the end of the series name, and anything unknown gets an empty
// unit.
std::string unitForLoadSeries(const std::optional<std::string>& seriesName, const std::optional<std::string>& yAxisName,
                              const std::string& loadUnit) {
  if (!yAxisName) return loadUnit;
  if (*yAxisName != ForceChartSeries::kImuAxis || !seriesName) return "";
  // Cuts at the last underscore, because a device name may contain underscores itself:
  // "left_my_device_accX" yields "accX".
  const auto cut = seriesName->rfind('_');
  const auto kind = cut == std::string::npos ? *seriesName : seriesName->substr(cut + 1);
  if (kind == "accX" || kind == "accY" || kind == "accZ") return "g";
  if (kind == "gyroX" || kind == "gyroY" || kind == "gyroZ") return "rad/s";
  return "";
}

// Devices with a header come first, in header order, followed by those that appear just in the
// data; this order carries over to the series, sources and points in the result.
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
    // A device that has a header but no frames gets the empty list, and is then logged and skipped
    // below.
    const auto& frames = framesAt == measurement.data().end() ? kNoFrames : framesAt->second;
    auto points = mapOmbrilexFrameToChartData(device, frames, measurement.sampleRate(), unit);
    if (points.empty()) {
      vizLog()->warning("No chart data available for " + device.name());
      continue;
    }
    // One source and one points object serve all series of the device, so the samples are stored
    // once however many lines are drawn.
    auto source = std::make_shared<SeriesDataAndController>(std::move(points));
    build.seriesData.emplace_back(chartDeviceKey(device), source);
    const auto devicePoints = std::make_shared<ForceDevicePoints>(source);
    build.devicePoints.emplace_back(chartDeviceKey(device), devicePoints);
    const auto headerAt = std::find_if(measurement.sensorHeaders().begin(), measurement.sensorHeaders().end(),
                                       [&](const auto& entry) { return entry.first == device; });
    // Points into the measurement, so no header is copied. Null leads to default labels and
    // colours.
    const OmbrilexMeasurementSensorHeader* header =
        headerAt == measurement.sensorHeaders().end() ? nullptr : &headerAt->second;
    const DeviceContext context{device, header, devicePoints, visibleSeries};
    ForceChartSeriesList deviceSeries;
    factoryForceSeries(context, deviceSeries);
    const auto imu = device.imuOptions();
    // A device with both sensors passes this test and the next one, which puts its gyroscope lines
    // before its accelerometer lines. The dash patterns tell the two apart.
    if (imu == OmbrilexImuOptions::gyro || imu == OmbrilexImuOptions::accelAndGyro) {
      factoryImuSeries(context, deviceSeries, {ImuArea::gyroX, ImuArea::gyroY, ImuArea::gyroZ}, ForceChannel::gyroX,
                       {2, 3});
    }
    if (imu == OmbrilexImuOptions::accel || imu == OmbrilexImuOptions::accelAndGyro) {
      factoryImuSeries(context, deviceSeries, {ImuArea::accX, ImuArea::accY, ImuArea::accZ}, ForceChannel::accX,
                       {8, 4});
    }
    // Just logged: hidden series still go into the result with their visibility flag, so they can
    // be shown again later.
    if (std::none_of(deviceSeries.begin(), deviceSeries.end(), [](const auto& s) { return s->isVisible(); })) {
      vizLog()->debug("No series is visible for " + device.name());
    }
    build.series.insert(build.series.end(), deviceSeries.begin(), deviceSeries.end());
  }
  return build;
}

}  // namespace quantorium
