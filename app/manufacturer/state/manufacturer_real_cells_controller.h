#pragma once
// The live preview of all 256 electrical cells of a connected device while the manufacturer
// wizard's cells are chosen: the device goes into full-matrix online mode, the latest raw values
// are kept (at most one frame per 200 ms) and the device is put back into a safe mode afterwards.
// Only a device this preview started is stopped and restored.
//
// Thread contract: the UI thread.

#include <QColor>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/device_status.h"
#include "domain/tesmar_configuration.h"
#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/stream.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

inline constexpr int kRealCellCount = 256;

// Hybrid mode at 30 Hz without a duration: what every stopped preview leaves the device in.
TesmarMeasurementSettings safeMeasurementSettings();
// Online, no duration, 5 Hz, except on firmware before 3.0.0.0, which keeps the given rate.
TesmarMeasurementSettings manufacturerRealCellsSettingsFor(const TesmarMeasurementSettings& settings,
                                                           const VersionNumber& firmware);
bool firmwareBefore3(const VersionNumber& firmware);

// The raw-value colour scale, 900 to 2500, interpolated between its ten levels.
QColor manufacturerAdColor(int raw);
// `primary` at 45 % opacity over the scale's colour.
QColor manufacturerSelectedAdColor(int raw, const QColor& primary);
// `over` at `opacity` blended onto the opaque `under`.
QColor blendOver(const QColor& over, double opacity, const QColor& under);

struct RealCellsChanged {};

class ManufacturerRealCellsController;

// The previews of one program (its shell pages own them) that run on a device: each is kept while
// it runs, and all are stopped together before the program exits.
class ManufacturerRealCellsPreviews {
 public:
  void add(std::shared_ptr<ManufacturerRealCellsController> controller) { _active.insert(std::move(controller)); }
  void remove(const std::shared_ptr<ManufacturerRealCellsController>& controller) { _active.erase(controller); }
  std::size_t activeCount() const { return _active.size(); }
  QCoro::Task<> stopAll();

 private:
  std::set<std::shared_ptr<ManufacturerRealCellsController>> _active;
};

class ManufacturerRealCellsController : public std::enable_shared_from_this<ManufacturerRealCellsController> {
 public:
  using Device = std::shared_ptr<ConnectedTesmarDevice>;

  // `previews`: where it counts as running; none keeps it out of every stop but its own.
  static std::shared_ptr<ManufacturerRealCellsController> create(
      Clock& clock = Clock::system(), std::shared_ptr<ManufacturerRealCellsPreviews> previews = nullptr);
  ~ManufacturerRealCellsController();

  // Never fails: a failure ends in errorText().
  QCoro::Task<> start(Device device, std::optional<TesmarConfiguration> activeConfiguration);
  // Every call while a stop runs shares it.
  QCoro::Task<> stop(bool keepError = false);

  std::vector<int> adValues() const { return _values; }
  const Device& device() const { return _device; }
  bool isStarting() const { return _isStarting; }
  bool isRunning() const { return _isRunning; }
  bool isStopping() const { return _stopping; }
  const std::optional<std::string>& errorText() const { return _errorText; }
  int uiFrameCount() const { return _uiFrameCount; }
  Stream<RealCellsChanged> changes() const { return _changes.stream(); }

  // Sets disposed, starts the stop without waiting, and lets the listeners go.
  void dispose();

  // Keeps other activities (a live measurement adopting a streaming device) away from the device
  // while this preview drives it; answers the release.
  std::function<std::function<void()>(const std::string& deviceId)> reserveDevice;

  // One frame of the device's stream.
  void onFrame(const TesmarFrame& frame);

 private:
  ManufacturerRealCellsController(Clock& clock, std::shared_ptr<ManufacturerRealCellsPreviews> previews);
  QCoro::Task<> runStop(bool keepError);
  QCoro::Task<> primeOldFirmware(Device device);
  void notify();
  void onStreamEnded();

  Clock& _clock;
  std::shared_ptr<ManufacturerRealCellsPreviews> _previews;
  MonotonicTime _createdAt;
  Device _device;
  std::optional<Subscription> _subscription;
  std::optional<TesmarMeasurementSettings> _previousSettings;
  std::optional<std::vector<bool>> _previousMask;
  std::optional<TesmarConfiguration> _activeConfiguration;
  // True once this preview has put the device into its full-matrix mode (or tried to).
  bool _ownsDevice = false;
  std::function<void()> _releaseReservation;
  std::vector<int> _values = std::vector<int>(kRealCellCount, 0);
  bool _isStarting = false;
  bool _isRunning = false;
  bool _stopping = false;
  std::vector<Completer<bool>> _stopWaiters;
  std::optional<std::string> _errorText;
  bool _disposed = false;
  std::optional<Duration> _lastUiFrameAt;
  int _uiFrameCount = 0;
  StreamController<RealCellsChanged> _changes;
};

}  // namespace quantorium
