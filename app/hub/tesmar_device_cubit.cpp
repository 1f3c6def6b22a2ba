/*
 * Turns a device's current condition into an immutable state value and runs device commands on
 * behalf of a listener of those states. A cubit starts from the state its device is in when it is
 * created; for a wrapped, connected device it then emits a fresh state on each properties change.
 * A command first clears the failure left by an earlier one, then awaits the device, and a failed
 * result is both attached to the current state and returned to the caller. Success emits nothing
 * here.
 */
#include "hub/tesmar_device_cubit.h"

#include <atomic>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// Numbers start at 1 and do not repeat, even across threads. Copying a state keeps its number;
// only building one through a factory draws a new one.
std::uint64_t nextInstance() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

bool comparesById(TesmarDeviceStateKind kind) {
  return kind == TesmarDeviceStateKind::available || kind == TesmarDeviceStateKind::connecting;
}

// Falls back to the plain word "failure" when the result carries no failure object to describe.
template <class T>
std::string failureText(const Result<SensorControllerFailure, T>& result) {
  const auto failure = result.failure();
  return failure ? textOf(*failure) : std::string("failure");
}

}  // namespace

// ---- TesmarDeviceState -----------------------------------------------------------------------

TesmarDeviceState::TesmarDeviceState(TesmarDeviceStateKind kind, std::shared_ptr<TesmarDevice> device,
                                     std::shared_ptr<ConnectedTesmarDevice> connected)
    : _kind(kind), _device(std::move(device)), _connected(std::move(connected)), _instance(nextInstance()) {}

TesmarDeviceState TesmarDeviceState::available(std::shared_ptr<TesmarDevice> device) {
  return {TesmarDeviceStateKind::available, std::move(device), nullptr};
}
TesmarDeviceState TesmarDeviceState::connecting(std::shared_ptr<TesmarDevice> device) {
  return {TesmarDeviceStateKind::connecting, std::move(device), nullptr};
}
TesmarDeviceState TesmarDeviceState::connected(std::shared_ptr<ConnectedTesmarDevice> device) {
  // The upcast copy must be taken before device is moved from; both pointers then refer to the
  // same wrapper.
  std::shared_ptr<TesmarDevice> plain = device;
  return {TesmarDeviceStateKind::connected, std::move(plain), std::move(device)};
}
TesmarDeviceState TesmarDeviceState::stale(std::shared_ptr<TesmarDevice> device) {
  return {TesmarDeviceStateKind::stale, std::move(device), nullptr};
}

std::string TesmarDeviceState::id() const { return _connected ? _connected->decorated()->id() : _device->id(); }
std::string TesmarDeviceState::ip() const { return _connected ? _connected->decorated()->ip() : _device->ip(); }

// The copy keeps its instance number, so for a connected or stale state only the failure tells it
// from the original.
TesmarDeviceState TesmarDeviceState::withFailure(std::optional<TesmarDeviceActionFailure> failure) const {
  auto copy = *this;
  copy._failure = std::move(failure);
  return copy;
}

// Available and connecting states are equal when id and failure match, whichever device object
// they hold. Connected and stale states also need the same instance: two connected states built
// for one device, numbered 5 and 6, differ, so a properties change gives a distinct state although
// the device pointer is unchanged.
bool operator==(const TesmarDeviceState& a, const TesmarDeviceState& b) {
  if (a._kind != b._kind || a._failure != b._failure) return false;
  if (comparesById(a._kind)) return a._device->id() == b._device->id();
  return a._instance == b._instance;
}

std::string TesmarDeviceState::toString() const {
  static constexpr std::array<std::string_view, 4> names = {"TesmarDeviceAvailable", "TesmarDeviceConnecting",
                                                            "TesmarDeviceConnected", "TesmarDeviceStale"};
  // The names are indexed by the enum's value, so their order must follow its declaration. A
  // failed connect on id "a1" reads "TesmarDeviceAvailable(a1, failed: connect: timeout)" if the
  // message is "timeout".
  std::string text = std::string(names[static_cast<std::size_t>(_kind)]) + "(" + id();
  if (_failure) text += ", failed: " + _failure->action + ": " + _failure->message;
  return text + ")";
}

// ---- TesmarDeviceCubit -----------------------------------------------------------------------

std::optional<TesmarDeviceState> TesmarDeviceCubit::stateFrom(const std::shared_ptr<TesmarDevice>& device) {
  switch (device->state()) {
    case TesmarState::available: return TesmarDeviceState::available(device);
    case TesmarState::connecting: return TesmarDeviceState::connecting(device);
    case TesmarState::connected:
      if (auto connected = std::dynamic_pointer_cast<ConnectedTesmarDevice>(device)) {
        return TesmarDeviceState::connected(std::move(connected));
      }
      // Connected but not yet wrapped: there are no connected properties to offer, so it still
      // counts as connecting.
      return TesmarDeviceState::connecting(device);
    case TesmarState::stale: return TesmarDeviceState::stale(device);
    case TesmarState::poweredOff: return std::nullopt;
  }
  return std::nullopt;
}

// Needs a non-null device. A powered-off device has no state to start from, so it yields a failure
// instead of a cubit.
Result<std::string, std::shared_ptr<TesmarDeviceCubit>> TesmarDeviceCubit::create(std::shared_ptr<TesmarDevice> device) {
  auto initial = stateFrom(device);
  if (!initial) return Failure("Tesmar device " + device->id() + " is powered off, cannot create state.");
  return Success(std::shared_ptr<TesmarDeviceCubit>(new TesmarDeviceCubit(std::move(device), std::move(*initial))));
}

TesmarDeviceCubit::TesmarDeviceCubit(std::shared_ptr<TesmarDevice> device, TesmarDeviceState initial)
    : Cubit(std::move(initial)), _device(std::move(device)) {
  _connected = std::dynamic_pointer_cast<ConnectedTesmarDevice>(_device);
  if (_connected) {
    // The listener holds a bare this, so the subscription must end with the cubit. The state it
    // emits is built anew and carries no failure, so a properties change also drops a recorded
    // one.
    _changes = _connected->changes().listen([this](const PropertiesChanged&) {
      if (!isClosed()) emit(TesmarDeviceState::connected(_connected));
    });
  }
}

TesmarDeviceCubit::~TesmarDeviceCubit() = default;

void TesmarDeviceCubit::close() {
  // Cancelled before the base closes, so that no change arrives at a closed cubit through this
  // subscription.
  _changes.cancel();
  Cubit::close();
}

void TesmarDeviceCubit::clearFailure() {
  if (state().failure()) emit(state().withFailure(std::nullopt));
}

// Awaits a command already created by the caller and records its failure under the action's name.
// The action is taken by value because it must survive the suspension.
template <class T>
DeviceTask<T> TesmarDeviceCubit::recorded(std::string action, DeviceTask<T> operation) {
  // Keeps the cubit alive until the operation ends, even if its owner lets go meanwhile; this
  // requires the cubit to be held by a shared_ptr, as create() arranges.
  auto self = shared_from_this();
  auto result = co_await std::move(operation);
  if (result.isFailure()) emit(state().withFailure(TesmarDeviceActionFailure{action, failureText(result)}));
  co_return result;
}

// Like the other commands that go through recorded(), this is a plain function and not a
// coroutine: the old failure is cleared and the device called before the task is handed back.
DeviceTask<std::string> TesmarDeviceCubit::getDeviceName() {
  clearFailure();
  return recorded("getDeviceName", _device->getName());
}

DeviceTask<DateTime> TesmarDeviceCubit::getDateTime() {
  clearFailure();
  return recorded("getDateTime", _device->datetime());
}

DeviceTask<> TesmarDeviceCubit::setDateTime(DateTime dateTime) {
  clearFailure();
  return recorded("setDateTime", _device->setDatetime(dateTime));
}

DeviceTask<> TesmarDeviceCubit::setDeviceName(std::string name) {
  clearFailure();
  return recorded("setDeviceName", _device->setName(std::move(name)));
}

DeviceTask<> TesmarDeviceCubit::setMask(std::vector<bool> mask) {
  clearFailure();
  return recorded("setMask", _device->setMask(std::move(mask)));
}

DeviceTask<> TesmarDeviceCubit::saveOnSdCard() {
  clearFailure();
  return recorded("saveOnSdCard", _device->setSaveSettingsToSdCard(std::nullopt));
}

DeviceTask<> TesmarDeviceCubit::zero() {
  clearFailure();
  zelvoLog()->debug("Zeroing device " + _device->id() + " with " + std::to_string(kZeroAveragingCount));
  return recorded("zero", _device->zero());
}

DeviceTask<> TesmarDeviceCubit::restart() {
  clearFailure();
  return recorded("restart", _device->restart());
}

DeviceTask<> TesmarDeviceCubit::powerOff() {
  clearFailure();
  return recorded("powerOff", _device->powerOff());
}

DeviceTask<> TesmarDeviceCubit::disconnect() {
  clearFailure();
  return recorded("disconnect", _device->disconnect());
}

// Does not use recorded() because it must also hold the _connecting flag for the length of the
// attempt and drop the success value.
DeviceTask<> TesmarDeviceCubit::connect() {
  const auto kind = state().kind();
  // The flag is needed beside the kind because starting an attempt does not change the cubit's
  // state here. A second call during an attempt returns success at once, without waiting for the
  // first one's outcome.
  if (_connecting || kind == TesmarDeviceStateKind::connecting || kind == TesmarDeviceStateKind::connected) {
    co_return Success<>::empty();
  }
  auto self = shared_from_this();
  _connecting = true;
  clearFailure();
  // Only a starting value, so that the result outlives the try block; it is overwritten unless the
  // attempt throws.
  Result<SensorControllerFailure, ConnectCommandSuccess> result = Failure<>();
  try {
    auto connecting = _device->connect();
    result = co_await std::move(connecting);
  } catch (...) {
    // Without this reset an exception would leave the flag set and turn every later connect() into
    // an empty success.
    _connecting = false;
    throw;
  }
  _connecting = false;
  if (result.isFailure()) emit(state().withFailure(TesmarDeviceActionFailure{"connect", failureText(result)}));
  // Callers get only success or failure; the connect command's own success value is discarded.
  co_return result.mapSuccess([](const ConnectCommandSuccess&) {});
}

}  // namespace quantorium
