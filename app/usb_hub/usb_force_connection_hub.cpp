/*
 * Runs the work on USB force devices away from the calling thread and hands the results back as
 * coroutines and streams. Device access goes through one lock, so operations queue one behind
 * another, while a separate busy flag lets a search, an erase or a firmware upload refuse instead
 * of queueing. A search publishes the device names first and then starts a background pass that
 * publishes the same list with measurement counts. A download or a dump conversion spawns a worker
 * that reports through typed messages, with an exit notice standing in for a result that never
 * came. Workers find devices again by name, because only names travel from the list to the job.
 */
#include "usb_hub/usb_force_connection_hub.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/isolate_decorator.h"
#include "foundation/async.h"
#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

using namespace std::chrono_literals;

namespace {

// Covers the whole guarded search: the wait for an earlier background load, the queue for the USB
// lock and the reading of the names.
constexpr auto kSearchTimeout = 40s;
constexpr auto kBackgroundWait = 60s;
// Used before the first enumeration, between attempts, and after waiting for a background load.
// The retry log line spells out 500ms, so the two must change together.
constexpr auto kEnumerationPause = 500ms;
// The warning text passed by `readDeviceNames` also names this number.
constexpr int kEnumerationAttempts = 3;

// For log lines only. A count appears only when it is known: a device A with 3 measurements and an
// uncounted B give "[A (3), B]".
std::string namesOf(const std::vector<UsbDeviceInfo>& devices) {
  std::string text = "[";
  for (const auto& device : devices) {
    // The text starts as "[", one character long, so a length above 1 means that a device has
    // already been written.
    if (text.size() > 1) text += ", ";
    text += device.deviceName;
    if (device.measurementCount) text += " (" + std::to_string(*device.measurementCount) + ")";
  }
  return text + "]";
}

std::vector<std::string> wantedNames(const std::vector<UsbDeviceInfo>& devices) {
  std::vector<std::string> names;
  for (const auto& device : devices) names.push_back(device.deviceName);
  return names;
}

using NamesResult = Result<std::string, std::vector<UsbDeviceInfo>>;

// The quick pass of a search: it leaves the counts unset so that the list can appear before the
// slower counting. An enumeration that finds nothing is a success with an empty list, not a
// failure.
NamesResult readDeviceNames(const DeviceFactory& factory, BlockingClock& clock) {
  zelvoLog()->info("Fast device enumeration - getting device names only");
  const auto started = clock.now();
  auto devices = enumerateWithRetries(factory, clock, "No USB devices detected by UsbDeviceFactory after 3 attempts");
  if (devices.isFailure()) return Failure(devices.failure()->toString());
  std::vector<UsbDeviceInfo> names;
  for (std::size_t i = 0; i < devices.value().size(); ++i) {
    auto name = devices.value()[i]->readName(true);
    if (name.isSuccess()) {
      names.push_back({name.value(), std::nullopt});
    } else {
      zelvoLog()->warning("Failed to read name from device " + std::to_string(i) + ": " + name.failure()->toString());
      // An unreadable name does not fail the pass. The device keeps its place under a name made
      // from its position, so the second of three devices becomes "Unknown_1".
      names.push_back({"Unknown_" + std::to_string(i), std::nullopt});
    }
  }
  zelvoLog()->debug("Device names read in " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count()) +
                    " ms");
  return Success(std::move(names));
}

// The slow pass, run after `readDeviceNames` has published its list. It is stricter: one
// unreadable name fails the whole pass, and the caller then leaves the published names as they
// are.
NamesResult readDeviceNamesAndCounts(const DeviceFactory& factory, BlockingClock& clock) {
  auto devices = enumerateWithRetries(factory, clock, "No USB devices detected by UsbDeviceFactory");
  if (devices.isFailure()) return Failure(devices.failure()->toString());
  std::vector<UsbDeviceInfo> infos;
  for (const auto& device : devices.value()) {
    auto name = device->readName(true);
    if (name.isFailure()) return Failure("A device name could not be read: " + name.failure()->toString());
    infos.push_back({name.value(), std::nullopt});
  }
  // All names are read before any counting starts. `infos` and the enumerated devices share their
  // positions, so index i means the same device in both.
  for (std::size_t i = 0; i < infos.size(); ++i) {
    int count = 0;
    try {
      const auto found = readMeasurementInfosFor({devices.value()[i]});
      // A reported failure is turned into an exception so that it takes the same path as one
      // thrown by the read itself: a warning, and on to the next device.
      if (!found.failures.empty()) throw std::runtime_error(found.failures.front().reason);
      count = static_cast<int>(found.infos.size());
    } catch (const std::exception& error) {
      zelvoLog()->warning("Failed to count measurement info for device " + std::to_string(i) + ": " + error.what());
    }
    // Runs after a failed count too, which leaves 0. Every entry of a successful pass therefore
    // carries a count, and an unset count means that this pass has not delivered yet.
    infos[i].measurementCount = count;
  }
  return Success(std::move(infos));
}

// ---- the download worker ----

struct WorkerEnded {};
using DownloadMessage = std::variant<DownloadUsbProgressState, std::filesystem::path,
                                     std::vector<DeviceToLoadFileFailure>, Result<int>, WorkerEnded>;
using DownloadSender = MessageReceiver<DownloadMessage>::Sender;

// Tells the main side that the worker's entry is over, however it ended (also when it never ran):
// the message carrying it is destroyed then.
class WorkerExitNotice {
 public:
  explicit WorkerExitNotice(DownloadSender sender) : _sender(std::move(sender)) {}
  // The send sits in the destructor because that also runs when the entry throws or the job is
  // discarded before it starts.
  ~WorkerExitNotice() { _sender.send(WorkerEnded{}); }
  // A copy would announce the end a second time when destroyed, so the notice is shared through a
  // pointer instead.
  WorkerExitNotice(const WorkerExitNotice&) = delete;
  WorkerExitNotice& operator=(const WorkerExitNotice&) = delete;

 private:
  DownloadSender _sender;
};

// Everything the worker needs, carried by value or shared ownership so that nothing refers back to
// the coroutine that built it. `devices` is a maker rather than a factory, so the factory is
// obtained on the worker's side. `exit` is never read: it is held only so that its destruction
// marks the end of the job.
struct DownloadJob {
  DownloadSender sender;
  std::vector<std::string> names;
  std::function<std::shared_ptr<DeviceFactory>()> devices;
  std::shared_ptr<LoadFileGroupWriter> writer;
  std::shared_ptr<WorkerExitNotice> exit;
};

// Runs in the worker and sends files, progress and failures while it works; its return value
// becomes the final result message. Exceptions are turned into codes here, so the caller still
// receives a result.
Result<int> downloadDevices(const DownloadJob& job, const FileStorageRepository& storage) {
  try {
    const auto factory = job.devices();
    auto selected = selectedDevicesByNames(*factory, job.names);
    if (selected.isFailure()) return Failure(usb_codes::kDownloadFailed);
    DevicesToLoadFilesCallbacks callbacks;
    // The callbacks hold `job` by reference, which holds because they are local to this call and
    // `downloadEntry` keeps the job until after it.
    callbacks.onFile = [&job](const std::filesystem::path& file, int) { job.sender.send(file); };
    callbacks.onProgress = [&job](const DownloadUsbProgressState& state) { job.sender.send(state); };
    auto results = devicesToLoadFiles(selected.value(), storage, *job.writer, callbacks);
    if (results.isFailure()) return Failure(usb_codes::kDownloadFailed);
    std::size_t written = 0;
    std::vector<DeviceToLoadFileFailure> failures;
    for (const auto& result : results.value()) {
      if (result.isSuccess()) {
        ++written;
      } else {
        failures.push_back(*result.failure());
      }
    }
    if (!failures.empty()) {
      zelvoLog()->warning("Download has " + std::to_string(failures.size()) + " failure(s)");
      for (const auto& failure : failures) zelvoLog()->warning(failure.toString());
      // Must go out before the result: `runDownload` looks at its collected failures once the
      // result has arrived.
      job.sender.send(failures);
    }
    // A partial success counts as success. With three devices, two written and one failed gives
    // success plus one reported failure, while none written and three failed gives
    // `kNothingWritten`. No results at all is also a success.
    if (written == 0 && !failures.empty()) return Failure(usb_codes::kNothingWritten);
    return Success<>::empty();
  } catch (const RaisedFailure&) {
    return Failure(usb_codes::kDownloadFailed);
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("error in download ") + error.what());
    return Failure(usb_codes::kWorkerError);
  }
}

// Takes the job by value, so the exit notice it holds outlives the sending of the result.
void downloadEntry(DownloadJob job, const FileStorageRepository& storage) {
  job.sender.send(downloadDevices(job, storage));
}

// ---- the dump conversion worker ----

using DumpMessage = std::variant<DumpToLoadfileProgressState, WorkerEnded>;
using DumpSender = MessageReceiver<DumpMessage>::Sender;

// The counterpart of `WorkerExitNotice` for the conversion's own message type.
class DumpWorkerExitNotice {
 public:
  explicit DumpWorkerExitNotice(DumpSender sender) : _sender(std::move(sender)) {}
  ~DumpWorkerExitNotice() { _sender.send(WorkerEnded{}); }
  DumpWorkerExitNotice(const DumpWorkerExitNotice&) = delete;
  DumpWorkerExitNotice& operator=(const DumpWorkerExitNotice&) = delete;

 private:
  DumpSender _sender;
};

struct DumpJob {
  DumpSender sender;
  std::vector<std::filesystem::path> paths;
  std::shared_ptr<LoadFileGroupWriter> writer;
  DumpToLoadfile::ReadDump readDump;
  std::shared_ptr<DumpWorkerExitNotice> exit;
};

// The outcome travels only through the progress callback, whose last state is `allFilesDone` or
// `error`; that is why the return value is dropped.
void dumpEntry(DumpJob job, const FileStorageRepository& storage) {
  DumpToLoadfile converter([&job](const DumpToLoadfileProgressState& state) { job.sender.send(state); }, job.readDump);
  (void)converter.tryConvertDumps(job.paths, storage, *job.writer);
}

}  // namespace

// Blocks the thread it runs on, so it belongs in a worker. It sleeps once before the first attempt
// and once between attempts: when nothing is found, three attempts cost 3 x 500 ms = 1.5 s of
// sleep. Only an empty result is retried; a failure returns at once. Still finding nothing after
// the last attempt is a success with an empty list.
LibFtResult<LibFtDevices> enumerateWithRetries(const DeviceFactory& factory, BlockingClock& clock,
                                               const std::string& noneFoundWarning) {
  clock.sleep(kEnumerationPause);
  LibFtDevices found;
  for (int attempt = 1; attempt <= kEnumerationAttempts; ++attempt) {
    auto devices = factory.getConnectedDevices();
    if (devices.isFailure()) return devices;
    found = devices.value();
    zelvoLog()->info("Enumeration attempt " + std::to_string(attempt) + ": Found " + std::to_string(found.size()) +
                     " device(s) via UsbDeviceFactory");
    if (!found.empty() || attempt == kEnumerationAttempts) break;
    zelvoLog()->info("Waiting 500ms before retry...");
    clock.sleep(kEnumerationPause);
  }
  if (found.empty()) zelvoLog()->warning(noneFoundWarning);
  return Success(std::move(found));
}

// Matches connected devices to the wanted names and disconnects those that were read but not asked
// for. A wanted name without a device is no failure, and two devices of the same name are both
// kept, so a caller that needs an exact number must check the size.
LibFtResult<LibFtDevices> selectedDevicesByNames(const DeviceFactory& factory, const std::vector<std::string>& names) {
  auto devices = factory.getConnectedDevices();
  if (devices.isFailure()) return devices;
  LibFtDevices kept;
  LibFtDevices unselected;
  for (const auto& device : devices.value()) {
    auto name = device->readName(true);
    if (name.isFailure()) {
      zelvoLog()->warning("Failed to read name for device, keeping it: " + name.failure()->toString());
      continue;
    }
    if (std::find(names.begin(), names.end(), name.value()) != names.end()) {
      zelvoLog()->info("Keeping device: " + name.value());
      kept.push_back(device);
    } else {
      zelvoLog()->info("Device not selected, will disconnect: " + name.value());
      unselected.push_back(device);
    }
  }
  // Disconnecting waits until every name has been read. An error here is only logged, since the
  // kept devices can still be used.
  for (const auto& device : unselected) {
    auto done = device->disconnect();
    if (done.isSuccess()) {
      zelvoLog()->info("Disconnected unselected device");
    } else {
      zelvoLog()->warning("Error disconnecting device: " + done.failure()->toString());
    }
  }
  zelvoLog()->info("Selected " + std::to_string(kept.size()) + "/" + std::to_string(devices.value().size()) +
                   "(connected)");
  return Success(std::move(kept));
}

// `_usbLock` reads the clock through `_links`, so `_links` has to be initialised before it; the
// parameter has been moved from by then.
UsbForceConnectionHub::UsbForceConnectionHub(FileStorageRepository storage, UsbForceHubLinks links)
    : _storage(std::move(storage)), _links(std::move(links)), _usbLock(*_links.clock) {}

// Runs work(storage) in a worker once every USB operation before it has ended.
template <class Work>
auto UsbForceConnectionHub::locked(Work work) -> QCoro::Task<std::invoke_result_t<Work&, const FileStorageRepository&>> {
  using R = std::invoke_result_t<Work&, const FileStorageRepository&>;
  // `work` is captured by value because it may start much later, after the operations queued ahead
  // of it.
  auto value = co_await _usbLock.add<R>([this, work]() { return ZelvoIsolateDecorator::run(work, _storage); });
  // An empty value means that the lock gave the operation up without a result. This throws, so
  // callers need a handler; those here turn it into a failure or a log line.
  if (!value) throw std::runtime_error("The USB operation was dropped");
  co_return std::move(*value);
}

// Refuses rather than queues: when the hub is busy, the caller gets `fallback` and `operation`
// never starts. There is no suspension between the check and setting the flag, so on one thread
// two callers cannot both pass. The flag is cleared before an exception goes on, otherwise every
// later operation would be refused.
template <class R>
QCoro::Task<R> UsbForceConnectionHub::runBusyOperation(std::function<QCoro::Task<R>()> operation, R fallback) {
  if (isBusy()) co_return fallback;
  _busy = true;
  std::optional<R> result;
  try {
    result.emplace(co_await operation());
  } catch (...) {
    _busy = false;
    throw;
  }
  _busy = false;
  co_return std::move(*result);
}

QCoro::Task<Result<std::string>> UsbForceConnectionHub::searchForAvailableDevices() {
  // Keeps the hub alive across the suspensions below, which requires that it is owned by a shared
  // pointer. The other coroutines here do the same.
  auto self = shared_from_this();
  zelvoLog()->info("Searching for available devices");
  zelvoLog()->info("Using " + std::to_string(kSearchTimeout.count()) + "s for search timeout");
  try {
    auto outcome = co_await withTimeout(*_links.clock, kSearchTimeout, searchGuarded());
    if (!outcome) {
      zelvoLog()->warning("The USB device search timed out; reading the device names may be slow");
      co_return Failure(std::string("The USB device search timed out"));
    }
    co_return std::move(*outcome);
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Error while searching for devices: ") + error.what());
    co_return Failure(std::string(error.what()));
  }
}

// A search that meets a busy hub reports success and leaves the device list untouched.
// `runBusyOperation` checks again with the same answer; the check here adds the log line.
QCoro::Task<Result<std::string>> UsbForceConnectionHub::searchGuarded() {
  auto self = shared_from_this();
  if (isBusy()) {
    zelvoLog()->info("search for devices not possible, already busy");
    co_return Success<>::empty();
  }
  co_return co_await runBusyOperation<Result<std::string>>([this] { return searchUnderGuard(); }, Success<>::empty());
}

QCoro::Task<Result<std::string>> UsbForceConnectionHub::searchUnderGuard() {
  auto self = shared_from_this();
  // The local copy matters: the background load resets `_background` when it ends, and the outcome
  // awaited here must survive that.
  if (auto pending = _background; pending && !pending->isDone()) {
    zelvoLog()->info("Waiting for background measurement loading...");
    try {
      // The earlier load is given up to 60 s. Running out of time or failing is only logged, and
      // the search goes on, still queued behind that load by the USB lock.
      if (!co_await withTimeout(*_links.clock, kBackgroundWait, pending->wait())) {
        zelvoLog()->warning("Background loading timed out or failed: timed out");
      }
    } catch (const std::exception& error) {
      zelvoLog()->warning(std::string("Background loading timed out or failed: ") + error.what());
    }
    co_await sleepFor(*_links.clock, kEnumerationPause);
  }
  // Only a starting value, needed because the assignment happens inside the try block: it is
  // either overwritten there or the handler returns.
  NamesResult names = Failure(std::string());
  try {
    names = co_await locked([devices = _links.devices, clock = _links.workerClock](const FileStorageRepository&) {
      // The factory made by `devices()` is a temporary that lives until this call returns, so it
      // covers the whole reading.
      return readDeviceNames(*devices(), *clock);
    });
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Reading the USB device names failed: ") + error.what());
    co_return Failure(std::string(error.what()));
  }
  if (names.isFailure()) {
    zelvoLog()->error("Reading the USB device names failed: " + *names.failure());
    co_return Failure(*names.failure());
  }
  // Publishes the names before the counting is queued, so the list appears without waiting for it.
  _devices.add(names.value());
  // Each load gets its own number. If load 1 outlasts its wait and a new search starts load 2,
  // load 1 later finds 2 instead of 1 and leaves `_background` alone, which by then belongs to
  // load 2.
  const auto generation = ++_backgroundGeneration;
  _background = SharedOutcome<void>::start(loadMeasurementInfoInBackground(names.value(), generation));
  co_return Success<>::empty();
}

// Nobody receives an error from here, so failures end in the log and the list keeps its names
// without counts. It takes the USB lock but does not set `_busy`, so a user operation is not
// refused on its account and waits its turn behind it.
QCoro::Task<> UsbForceConnectionHub::loadMeasurementInfoInBackground(std::vector<UsbDeviceInfo> names,
                                                                     std::uint64_t generation) {
  auto self = shared_from_this();
  zelvoLog()->info("Loading measurement info in background for " + std::to_string(names.size()) + " device(s)");
  try {
    auto counted = co_await locked([devices = _links.devices, clock = _links.workerClock](const FileStorageRepository&) {
      return readDeviceNamesAndCounts(*devices(), *clock);
    });
    if (counted.isSuccess()) {
      zelvoLog()->info("Background measurement info loaded: " + namesOf(counted.value()));
      _devices.add(counted.value());
    } else {
      zelvoLog()->warning("Failed to load measurement info in background: " + *counted.failure());
    }
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("Error loading measurement info in background: ") + error.what());
  }
  if (_backgroundGeneration == generation) _background.reset();
}

// Works on dump files and not on devices, so it takes neither the USB lock nor the busy flag. The
// returned stream closes after an `allFilesDone` or `error` state.
Stream<DumpToLoadfileProgressState> UsbForceConnectionHub::dumpsToLoadFiles(std::vector<std::filesystem::path> paths) {
  std::string names;
  for (const auto& path : paths) names += (names.empty() ? "" : ", ") + path.string();
  zelvoLog()->info("USB dump to load file [" + names + "]");
  using Kind = DumpToLoadfileProgressState::Kind;
  // Lives until the conversion ends: the port's handler holds it, and the end lets go of the port.
  struct Conversion {
    StreamController<DumpToLoadfileProgressState> progress;
    std::optional<MessageReceiver<DumpMessage>> port;
    std::unique_ptr<WorkerThread> worker;
    std::function<void(const std::filesystem::path&)> registerFile;
    // The port's handler and this object own each other, and resetting the port breaks that
    // circle. With the port gone, the exit notice that follows a regular end is no longer taken
    // for a missing result.
    void end() {
      port.reset();
      progress.close();
      if (worker) worker->finishInBackground();
      worker.reset();
    }
  };
  auto conversion = std::make_shared<Conversion>();
  conversion->registerFile = _links.registerFile;
  auto stream = conversion->progress.stream();
  conversion->port.emplace([conversion](DumpMessage message) {
    if (auto* state = std::get_if<DumpToLoadfileProgressState>(&message)) {
      // The file is registered before the state is passed on, so a listener that reacts to
      // `fileDone` finds it already registered.
      if (state->kind == Kind::fileDone && conversion->registerFile) conversion->registerFile(state->file);
      conversion->progress.add(*state);
      // For two dumps that convert well the states run `fileDone`, `fileDone`, `allFilesDone`;
      // only the last one falls through to the end.
      if (state->kind != Kind::allFilesDone && state->kind != Kind::error) return;
    } else {
      zelvoLog()->error("The dump conversion worker ended without a result");
      // A worker that stopped without a closing state still gives listeners an error, so they do
      // not wait on an open stream.
      conversion->progress.add({Kind::error, {}, 0, {}});
    }
    conversion->end();
  });
  const auto sender = conversion->port->sender();
  // The notice exists before the spawn, so a job that is dropped unstarted also reports its end.
  DumpJob job{sender, std::move(paths), _links.writer, _links.readDump, std::make_shared<DumpWorkerExitNotice>(sender)};
  conversion->worker = ZelvoIsolateDecorator::spawn(dumpEntry, std::move(job), _storage);
  return stream;
}

// Marks the hub with its own flag, `_downloadRunning`, rather than `_busy`, from before the wait
// for the USB lock until the result is there. A busy hub answers `kBusy`; an exception on this
// side becomes `kHubError`, as opposed to the codes coming from the worker.
QCoro::Task<Result<int>> UsbForceConnectionHub::download(
    std::vector<UsbDeviceInfo> devices, std::shared_ptr<StreamController<DownloadUsbProgressState>> progress,
    std::shared_ptr<StreamController<std::filesystem::path>> files, Failures onFailures) {
  auto self = shared_from_this();
  zelvoLog()->info("USB download " + namesOf(devices));
  if (isBusy()) co_return Failure(usb_codes::kBusy);
  _downloadRunning = true;
  std::optional<Result<int>> result;
  try {
    result.emplace(co_await runDownload(wantedNames(devices), progress, files, onFailures));
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("error in download ") + error.what());
    result.emplace(Failure(usb_codes::kHubError));
  }
  _downloadRunning = false;
  co_return std::move(*result);
}

QCoro::Task<Result<int>> UsbForceConnectionHub::runDownload(
    std::vector<std::string> names, std::shared_ptr<StreamController<DownloadUsbProgressState>> progress,
    std::shared_ptr<StreamController<std::filesystem::path>> files, Failures onFailures) {
  Completer<Result<int>> done;
  auto failures = std::make_shared<std::vector<DeviceToLoadFileFailure>>();
  auto registerFile = _links.registerFile;
  // The handler outlasts no caller's objects: it holds the completer, the controllers and the
  // failure list by value or shared pointer. Copies of `done` complete the same future that is
  // awaited below.
  MessageReceiver<DownloadMessage> port([done, failures, progress, files, registerFile](DownloadMessage message) mutable {
    if (auto* state = std::get_if<DownloadUsbProgressState>(&message)) {
      // Either controller may be null or already closed by its owner; the download then goes on
      // without it.
      if (progress && !progress->isClosed()) progress->add(*state);
    } else if (auto* file = std::get_if<std::filesystem::path>(&message)) {
      if (files && !files->isClosed()) files->add(*file);
      // Independent of `files`: a written file is registered even when nobody listens.
      if (registerFile) registerFile(*file);
    } else if (auto* failed = std::get_if<std::vector<DeviceToLoadFileFailure>>(&message)) {
      failures->insert(failures->end(), failed->begin(), failed->end());
    } else if (auto* result = std::get_if<Result<int>>(&message)) {
      done.complete(*result);
    } else {
      // The worker ended without its result.
      zelvoLog()->error("The download worker ended without a result");
      // Without this the wait for the result would never end after a worker that died, and the USB
      // lock would stay taken.
      done.complete(Failure(usb_codes::kWorkerError));
    }
  });
  auto sender = port.sender();
  // The worker is spawned only when the lock grants the turn, and the turn lasts until the result
  // arrives, so no other queued operation touches the devices in between.
  auto run = [this, sender, names, done]() -> QCoro::Task<Result<int>> {
    DownloadJob job{sender, names, _links.devices, _links.writer, std::make_shared<WorkerExitNotice>(sender)};
    auto worker = ZelvoIsolateDecorator::spawn(downloadEntry, std::move(job), _storage);
    auto ended = co_await done.future();
    worker->finishInBackground();
    co_return ended;
  };
  auto outcome = co_await _usbLock.add<Result<int>>(run);
  Result<int> result = outcome ? std::move(*outcome) : Result<int>(Failure(usb_codes::kHubError));
  port.close();
  if (!failures->empty()) {
    zelvoLog()->warning("Download completed with " + std::to_string(failures->size()) + " failure(s)");
    // Called at most once, with all failures together, after the port is closed and before the
    // result is returned. It also happens when the download as a whole succeeded.
    if (onFailures) onFailures(*failures);
  }
  co_return result;
}

// Erases the named devices one after another and stops at the first failure: if A is erased and B
// fails, the result is `kWorkerError` although A is already empty. `kBusy` means that nothing was
// started, `kHubError` that the operation broke on this side. When no name matches, it succeeds
// without erasing.
QCoro::Task<Result<int>> UsbForceConnectionHub::eraseMemory(std::vector<UsbDeviceInfo> devices) {
  auto self = shared_from_this();
  zelvoLog()->info("USB erase memory " + namesOf(devices));
  try {
    co_return co_await runBusyOperation<Result<int>>(
        [this, names = wantedNames(devices)] {
          // The return type is written out because the branches return different `Failure` and
          // `Success` types, from which no common type could be deduced.
          return locked([names, factory = _links.devices](const FileStorageRepository&) -> Result<int> {
            try {
              auto selected = selectedDevicesByNames(*factory(), names);
              if (selected.isFailure()) {
                zelvoLog()->error("error in eraseMemory " + selected.failure()->toString());
                return Failure(usb_codes::kWorkerError);
              }
              for (const auto& device : selected.value()) {
                auto erased = device->eraseMemory();
                if (erased.isFailure()) {
                  zelvoLog()->error("error in eraseMemory " + erased.failure()->toString());
                  return Failure(usb_codes::kWorkerError);
                }
              }
              return Success<>::empty();
            } catch (const std::exception& error) {
              zelvoLog()->error(std::string("error in eraseMemory ") + error.what());
              return Failure(usb_codes::kWorkerError);
            }
          });
        },
        Failure(usb_codes::kBusy));
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("error in eraseMemory ") + error.what());
    co_return Failure(usb_codes::kHubError);
  }
}

// Sends the payloads to exactly one device. The selection and payload sizes are checked before the
// USB lock is requested, so a bad request touches no device.
QCoro::Task<Result<int>> UsbForceConnectionHub::uploadFirmware(std::vector<UsbDeviceInfo> devices,
                                                                std::vector<OmbrilexMemoryFirmwarePayload> payloads) {
  auto self = shared_from_this();
  zelvoLog()->info("USB upload firmware " + namesOf(devices));
  if (devices.size() != 1) {
    zelvoLog()->warning("Firmware upload requires exactly one selected USB device");
    co_return Failure(usb_codes::kNotOneDevice);
  }
  for (const auto& payload : payloads) {
    // One bad payload rejects the whole upload before anything is written. A size equal to the
    // limit is accepted.
    if (payload.data.empty() || payload.data.size() > kFirmwarePayloadLimit) {
      zelvoLog()->error("error in uploadFirmware a payload of " + std::to_string(payload.data.size()) +
                        " bytes does not fit one flash page");
      co_return Failure(usb_codes::kWorkerError);
    }
  }
  try {
    co_return co_await runBusyOperation<Result<int>>(
        [this, names = wantedNames(devices), payloads] {
          return locked([names, payloads, factory = _links.devices](const FileStorageRepository&) -> Result<int> {
            try {
              auto selected = selectedDevicesByNames(*factory(), names);
              if (selected.isFailure()) {
                zelvoLog()->error("error in uploadFirmware " + selected.failure()->toString());
                return Failure(usb_codes::kWorkerError);
              }
              // One selected entry need not mean one device: two connected devices may share its
              // name, or it may have been unplugged since the list was made. Nothing is uploaded
              // unless exactly one matches.
              if (selected.value().size() != 1) {
                zelvoLog()->warning("Firmware upload found " + std::to_string(selected.value().size()) +
                                    " matching USB devices");
                return Failure(usb_codes::kNotOneDevice);
              }
              auto uploaded = selected.value().front()->uploadFirmwarePayloads(payloads);
              if (uploaded.isFailure()) {
                zelvoLog()->error("error in uploadFirmware " + uploaded.failure()->toString());
                return Failure(usb_codes::kWorkerError);
              }
              return Success<>::empty();
            } catch (const std::exception& error) {
              zelvoLog()->error(std::string("error in uploadFirmware ") + error.what());
              return Failure(usb_codes::kWorkerError);
            }
          });
        },
        Failure(usb_codes::kBusy));
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("error in uploadFirmware ") + error.what());
    co_return Failure(usb_codes::kHubError);
  }
}

// All or nothing: a missing, empty or oversized image fails the whole load, so a caller never
// receives a partial set. On success there are three payloads, in page order.
Result<std::string, std::vector<OmbrilexMemoryFirmwarePayload>> loadLegacyOmbrilexFirmwarePayloads(
    const AssetBundle& assets) {
  struct Asset {
    const char* path;
    int startPage;
  };
  // Each image starts on its own page, 0, 1 and 2, so the one-page limit below also keeps an image
  // from running into the next.
  static constexpr Asset kAssets[] = {{"assets/ombrilex_firmware/Ex00.txt", 0},
                                      {"assets/ombrilex_firmware/EX01.txt", 1},
                                      {"assets/ombrilex_firmware/EX02.txt", 2}};
  std::vector<OmbrilexMemoryFirmwarePayload> payloads;
  for (const auto& asset : kAssets) {
    const auto bytes = assets.load(asset.path);
    if (!bytes || bytes->empty()) return Failure(std::string("The firmware image ") + asset.path + " is not bundled");
    if (bytes->size() > kFirmwarePayloadLimit) {
      return Failure(std::string("The firmware image ") + asset.path + " is longer than one flash page");
    }
    payloads.push_back({asset.startPage, std::vector<std::uint8_t>(bytes->begin(), bytes->end())});
  }
  return Success(std::move(payloads));
}

}  // namespace quantorium
