/*
 * Drives a connected device through a full-matrix live preview and restores it afterwards. start()
 * records the device's settings and mask, applies the configuration, opens the whole matrix and
 * feeds the stream to onFrame(), which thins the frames into _values and notifies listeners. A
 * failed start, an ended stream and dispose() all finish through stop(), which runs one runStop()
 * at a time while further callers wait for it. _ownsDevice decides whether that teardown sends the
 * device anything.
 */
#include "manufacturer/state/manufacturer_real_cells_controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/text_form.h"
#include "device_config/import_configuration_file.h"

namespace quantorium {

namespace {

// One microsecond short of 200 ms, and onFrame() drops a gap at or below it: 199,999 µs is
// dropped, 200,000 µs passes, so a steady 5 Hz stream loses nothing.
constexpr Duration kUiFrameSpacing = std::chrono::microseconds(199'999);
constexpr const char* kPrefix = "[manufacturer-real-cells] ";

// A step of the start that failed; its text is the message the preview shows.
struct RealCellsStartError : std::runtime_error {
  explicit RealCellsStartError(const std::string& message) : std::runtime_error("Bad state: " + message) {}
};

// Turns a failed result into the exception start() catches, so the first failing step skips the
// rest.
template <class T>
void requireSuccess(const Result<SensorControllerFailure, T>& result, const std::string& message) {
  if (result.isFailure()) throw RealCellsStartError(message + textOf(*result.failure()));
}

// Logs a failed or throwing restore step instead of passing it on, so runStop() goes on to the
// next step and its final clean-up. The description is taken by value so that the coroutine frame
// owns it while suspended.
template <class T>
QCoro::Task<> bestEffort(std::string description, DeviceTask<T> step) {
  try {
    auto result = co_await std::move(step);
    if (result.isFailure()) zelvoLog()->error("Could not " + description + ": " + textOf(*result.failure()));
  } catch (const std::exception& e) {
    zelvoLog()->error("Could not " + description + ": " + e.what());
  }
}

QCoro::Task<> bestEffortText(std::string description, QCoro::Task<Result<ConfigurationRefusal>> step) {
  try {
    auto result = co_await std::move(step);
    if (result.isFailure()) {
      zelvoLog()->error("Could not " + description + ": " + (result.failure() ? result.failure()->toString() : std::string()));
    }
  } catch (const std::exception& e) {
    zelvoLog()->error("Could not " + description + ": " + e.what());
  }
}

}  // namespace

TesmarMeasurementSettings safeMeasurementSettings() {
  return TesmarMeasurementSettings(DataCollectionMode::hybrid, std::nullopt, 30);
}

bool firmwareBefore3(const VersionNumber& firmware) { return !(firmware >= VersionNumber(3, 0, 0, 0)); }

TesmarMeasurementSettings manufacturerRealCellsSettingsFor(const TesmarMeasurementSettings& settings,
                                                           const VersionNumber& firmware) {
  return TesmarMeasurementSettings(DataCollectionMode::online, std::nullopt,
                                   firmwareBefore3(firmware) ? settings.streamingRateInHz() : 5);
}

// Finds the first level at or above the raw value and mixes it linearly with the one before. For
// 1300 these are 1200 (black) and 1400 (blue): t = 100 / 200 = 0.5, and blue becomes lround(127.5)
// = 128.
QColor manufacturerAdColor(int raw) {
  struct Level {
    int raw;
    QRgb color;
  };
  static constexpr std::array<Level, 10> levels = {{{900, 0xFF3F3F3F},
                                                    {1000, 0xFF7F7F7F},
                                                    {1100, 0xFFAFAFAF},
                                                    {1200, 0xFF000000},
                                                    {1400, 0xFF0000FF},
                                                    {1600, 0xFF00FFFF},
                                                    {1700, 0xFF00FF00},
                                                    {1900, 0xFFFFFF00},
                                                    {2000, 0xFFFF0000},
                                                    {2500, 0xFFFF00FF}}};
  // The two clamps also bound the search below: what passes lies strictly between 900 and 2500, so
  // i stays within 1 to 9. This needs the levels in ascending order.
  if (raw <= levels.front().raw) return QColor::fromRgba(levels.front().color);
  if (raw >= levels.back().raw) return QColor::fromRgba(levels.back().color);
  std::size_t i = 1;
  while (levels[i].raw < raw) ++i;
  const double t = double(raw - levels[i - 1].raw) / double(levels[i].raw - levels[i - 1].raw);
  const QColor from = QColor::fromRgba(levels[i - 1].color);
  const QColor to = QColor::fromRgba(levels[i].color);
  auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()),
                mix(from.alpha(), to.alpha()));
}

// A channel of 200 at 0.45 over 100 gives 90 + 55 = 145. Both alphas are ignored and the result is
// opaque; opacity has to lie in 0 to 1 to keep the channels in range.
QColor blendOver(const QColor& over, double opacity, const QColor& under) {
  auto mix = [opacity](int top, int bottom) { return static_cast<int>(std::lround(top * opacity + bottom * (1 - opacity))); };
  return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

QColor manufacturerSelectedAdColor(int raw, const QColor& primary) { return blendOver(primary, 0.45, manufacturerAdColor(raw)); }

std::shared_ptr<ManufacturerRealCellsController> ManufacturerRealCellsController::create(
    Clock& clock, std::shared_ptr<ManufacturerRealCellsPreviews> previews) {
  // std::make_shared cannot reach the private constructor, and shared_from_this() in start() and
  // stop() needs a shared_ptr owner.
  return std::shared_ptr<ManufacturerRealCellsController>(new ManufacturerRealCellsController(clock, std::move(previews)));
}

ManufacturerRealCellsController::ManufacturerRealCellsController(Clock& clock,
                                                                 std::shared_ptr<ManufacturerRealCellsPreviews> previews)
    : _clock(clock), _previews(std::move(previews)), _createdAt(clock.monotonicNow()) {}

ManufacturerRealCellsController::~ManufacturerRealCellsController() = default;

// Silent once disposed, because the stop that dispose() starts can still be running after the
// stream is closed.
void ManufacturerRealCellsController::notify() {
  if (!_disposed) _changes.add(RealCellsChanged{});
}

QCoro::Task<> ManufacturerRealCellsController::start(Device device, std::optional<TesmarConfiguration> activeConfiguration) {
  auto self = shared_from_this();
  if (!device) co_return;
  if (_device && _device->equals(device.get()) && (_isStarting || _isRunning)) co_return;
  // The old preview is torn down before the fields below are overwritten, since runStop() restores
  // the device from _device, _previousSettings and _previousMask.
  co_await stop();
  _device = device;
  _isStarting = true;
  _errorText.reset();
  _values.assign(kRealCellCount, 0);
  _lastUiFrameAt.reset();
  _uiFrameCount = 0;
  _previousSettings = device->properties().measurementSettings;
  _previousMask = device->properties().mask;
  _activeConfiguration = activeConfiguration;
  // Stays false until the ready check passes, so a device that is already measuring is refused
  // without being stopped or reconfigured.
  _ownsDevice = false;
  if (_previews) _previews->add(self);
  notify();
  try {
    if (device->properties().systemStatus.measurementStatus != TesmarMeasurementStatus::ready) {
      throw RealCellsStartError("The selected device is already measuring");
    }
    // From here on the device is this preview's: a failure restores it.
    _ownsDevice = true;
    if (reserveDevice) _releaseReservation = reserveDevice(device->id());
    if (activeConfiguration) {
      zelvoLog()->debug(std::string(kPrefix) + "applying active configuration before enabling the full matrix");
      auto settings = co_await applySettings(activeConfiguration->settings(), device);
      if (settings.isFailure()) throw RealCellsStartError("Could not apply active configuration settings: " + (settings.failure() ? settings.failure()->toString() : std::string()));
      auto geometry = co_await applyGeometryTo(activeConfiguration->sensorGeometry(), device);
      if (geometry.isFailure()) throw RealCellsStartError("Could not apply active configuration geometry: " + (geometry.failure() ? geometry.failure()->toString() : std::string()));
    }
    // Comes after the configuration so that its geometry cannot narrow the matrix again; the
    // online settings below follow applySettings() for the same reason.
    requireSuccess(co_await device->setMask(std::vector<bool>(kRealCellCount, true)),
                   "Could not enable the full 16x16 matrix: ");
    const auto firmware = device->properties().firmwareVersion;
    const auto settings = manufacturerRealCellsSettingsFor(*_previousSettings, firmware);
    zelvoLog()->debug(std::string(kPrefix) + "firmware=" + firmware.toString() +
                      " hardwareRate=" + std::to_string(settings.streamingRateInHz()) + " uiRate=5");
    requireSuccess(co_await device->setMeasurementSettings(settings), "Could not set online measurement mode: ");
    if (firmwareBefore3(firmware)) co_await primeOldFirmware(device);
    requireSuccess(co_await device->zero(), "Could not zero the full 16x16 matrix: ");
    auto started = co_await device->startMeasurement(std::nullopt);
    requireSuccess(started, "Could not start real-cell measurement: ");
    _isRunning = true;
    // The controller owns the subscription, so a strong pointer in these handlers would form a
    // cycle and keep the controller alive while it listens.
    std::weak_ptr<ManufacturerRealCellsController> weak = self;
    _subscription = started.value().listen(
        [weak](const TesmarFrame& frame) {
          if (auto alive = weak.lock()) alive->onFrame(frame);
        },
        [weak] {
          if (auto alive = weak.lock()) alive->onStreamEnded();
        });
  } catch (const std::exception& e) {
    _errorText = e.what();
    zelvoLog()->error(std::string("Manufacturer real-cell mode failed: ") + e.what());
  }
  // co_await is not allowed inside a catch handler, so the teardown happens here. Passing true
  // keeps the message, which runStop() would otherwise clear.
  if (_errorText) {
    _isStarting = false;
    co_await stop(true);
  }
  _isStarting = false;
  notify();
}

void ManufacturerRealCellsController::onStreamEnded() {
  // runStop() clears _isRunning before it cancels the subscription, so an end caused by the
  // preview's own stop is not reported as unexpected.
  if (!_isRunning) return;
  _errorText = "Real-cell measurement stopped unexpectedly";
  notify();
  runDetached(stop());
}

// Runs a throwaway measurement: wait up to 5 s for one frame, let the device run one second more,
// then stop it. If a step throws, the device may still be measuring; _ownsDevice is already set,
// so the stop(true) in start() ends it.
QCoro::Task<> ManufacturerRealCellsController::primeOldFirmware(Device device) {
  zelvoLog()->debug(std::string(kPrefix) + "priming old firmware at its existing hardware rate before zeroing");
  auto started = co_await device->startMeasurement(std::nullopt);
  requireSuccess(started, "Could not prime old firmware: ");
  Completer<TesmarFrame> first;
  Subscription listening = started.value().listen([first](const TesmarFrame& frame) mutable { first.complete(frame); });
  auto frame = co_await withTimeout(_clock, std::chrono::seconds(5), first);
  listening.cancel();
  if (!frame) throw RealCellsStartError("No frame arrived within 5 s while priming old firmware");
  zelvoLog()->debug(std::string(kPrefix) + "old-firmware prime frame=" + std::to_string(frame->frameNumber()) +
                    " length=" + std::to_string(frame->rawData().size()));
  co_await sleepFor(_clock, std::chrono::seconds(1));
  requireSuccess(co_await device->stopMeasurement(), "Could not stop old-firmware priming: ");
}

void ManufacturerRealCellsController::onFrame(const TesmarFrame& frame) {
  if (!_isRunning) return;
  const auto t = std::chrono::duration_cast<Duration>(_clock.monotonicNow() - _createdAt);
  if (_lastUiFrameAt && t - *_lastUiFrameAt <= kUiFrameSpacing) return;
  // Only accepted frames move the reference time; dropped ones do not push the next update back.
  _lastUiFrameAt = t;
  ++_uiFrameCount;
  const auto raw = frame.rawData();
  // Holds 256 values whatever the frame's length: 200 raw values leave cells 200 to 255 at 0, and
  // values past the 256th are ignored.
  std::vector<int> values(kRealCellCount, 0);
  const std::size_t n = std::min<std::size_t>(raw.size(), kRealCellCount);
  for (std::size_t i = 0; i < n; ++i) values[i] = raw[i];
  _values = std::move(values);
  // Logs the first accepted frame and then every 25th. The statistics cover only the n copied
  // values, so padding zeros do not lower the minimum, and the checks on n keep an empty frame
  // from dereferencing an end iterator.
  if (_uiFrameCount == 1 || _uiFrameCount % 25 == 0) {
    const auto copied = std::span(_values).first(n);
    const auto [low, high] = n ? std::minmax_element(copied.begin(), copied.end())
                               : std::pair(copied.begin(), copied.begin());
    std::set<int> distinct(copied.begin(), copied.end());
    zelvoLog()->debug(std::string(kPrefix) + "frame=" + std::to_string(frame.frameNumber()) +
                      " length=" + std::to_string(raw.size()) + " min=" + std::to_string(n ? *low : 0) +
                      " max=" + std::to_string(n ? *high : 0) + " distinct=" + std::to_string(distinct.size()));
  }
  notify();
}

// The first caller's keepError decides; a caller that joins a running stop only waits, and its own
// argument has no effect.
QCoro::Task<> ManufacturerRealCellsController::stop(bool keepError) {
  auto self = shared_from_this();
  if (_stopping) {
    Completer<bool> done;
    _stopWaiters.push_back(done);
    co_await done.outcome();
    co_return;
  }
  _stopping = true;
  co_await runStop(keepError);
  // The flag is cleared and the list moved out before any waiter resumes, so resumed code that
  // calls stop() again begins a new stop instead of joining the finished one.
  _stopping = false;
  auto waiters = std::move(_stopWaiters);
  _stopWaiters.clear();
  for (auto& waiter : waiters) waiter.complete(true);
  notify();
}

QCoro::Task<> ManufacturerRealCellsController::runStop(bool keepError) {
  auto device = _device;
  auto previousSettings = _previousSettings;
  auto previousMask = _previousMask;
  auto activeConfiguration = _activeConfiguration;
  const bool owned = std::exchange(_ownsDevice, false);
  // The preview goes blank and listeners are told before the device commands begin, as those can
  // take a while.
  _isRunning = false;
  _isStarting = false;
  _values.assign(kRealCellCount, 0);
  _lastUiFrameAt.reset();
  _uiFrameCount = 0;
  notify();
  if (_subscription) {
    _subscription->cancel();
    _subscription.reset();
  }
  if (device && owned) {
    co_await bestEffort("stop real-cell measurement", device->stopMeasurement());
    // The safe settings go first and the configuration's own settings over them. The recorded mask
    // is used only without a configuration, and an empty one is not sent.
    if (previousSettings) {
      zelvoLog()->debug(std::string(kPrefix) + "restoring safe measurement settings instead of original mode=" +
                        textOf(previousSettings->dataCollectionMode()) + ": " + safeMeasurementSettings().toString());
      co_await bestEffort("restore safe measurement settings", device->setMeasurementSettings(safeMeasurementSettings()));
    }
    if (activeConfiguration) {
      co_await bestEffortText("restore configuration settings", applySettings(activeConfiguration->settings(), device));
      co_await bestEffortText("restore configuration geometry",
                              applyGeometryTo(activeConfiguration->sensorGeometry(), device));
    } else if (previousMask && !previousMask->empty()) {
      co_await bestEffort("restore sensor mask", device->setMask(*previousMask));
    }
  }
  // Released only after the restore commands, or another activity could take the device in the
  // middle of them. The exchange makes the release run once.
  if (auto release = std::exchange(_releaseReservation, nullptr)) release();
  _device.reset();
  _previousSettings.reset();
  _previousMask.reset();
  _activeConfiguration.reset();
  if (_previews) _previews->remove(shared_from_this());
  if (!keepError) _errorText.reset();
}

QCoro::Task<> ManufacturerRealCellsPreviews::stopAll() {
  // A copy, because stop() removes its controller from _active and would invalidate an iteration
  // over the set. The tasks are collected first and awaited together, so the stops run side by
  // side.
  std::vector<std::shared_ptr<ManufacturerRealCellsController>> controllers(_active.begin(), _active.end());
  zelvoLog()->debug(std::string(kPrefix) + "stopping " + std::to_string(controllers.size()) +
                    " active controller(s) before application shutdown");
  std::vector<QCoro::Task<>> stops;
  for (auto& controller : controllers) stops.push_back(controller->stop());
  co_await waitForAll(std::move(stops));
}

// The flag is set first to silence the stop's notifications. The detached stop holds its own
// shared pointer, so it can finish after the caller lets go.
void ManufacturerRealCellsController::dispose() {
  _disposed = true;
  runDetached(stop());
  _changes.close();
}

}  // namespace quantorium
