/*
 * Turns channel calls into jobs for one worker thread and sends each answer back through an object
 * on the platform thread. The handler queues a job and awaits its completer; the worker takes jobs
 * in order, and dispatch maps the method name to a session, the device list or an error. Sessions
 * and listed devices are keyed by the same "vistrel:" id and need no lock, because the worker
 * alone touches them until the destructor has joined it. A camera must have been listed before a
 * session can be made for it.
 */
#include "camera/vistrel/vistrel_plugin.h"

#include "camera/vistrel/vistrel_arguments.h"

#include <QMetaObject>

#include <cstring>

namespace quantorium::vistrel {

namespace {

// A camera list this long is a broken runtime, not a real bus.
constexpr std::int32_t kMaxCameras = 1024;

std::string fixedText(const std::uint8_t* at, std::size_t size) {
  std::size_t length = 0;
  while (length < size && at[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(at), length);
}

}  // namespace

Plugin::Plugin(MethodChannelRegistry& registry, std::shared_ptr<TextureRegistrar> textures, std::filesystem::path applicationFolder,
               std::string libraryName, std::shared_ptr<EncoderCatalogue> hardwareEncoders)
    : _runtime(std::make_unique<UeyeRuntime>(std::move(applicationFolder), std::move(libraryName))),
      _quickSync(hardwareEncoders ? std::move(hardwareEncoders) : std::make_shared<NoHardwareEncoders>()),
      _textures(std::move(textures)),
      _replies(std::make_unique<QObject>()) {
  _worker = std::thread([this] { workerLoop(); });
  _registration = MethodChannel(kChannel, registry).setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodResponse> {
    // Arguments that are not a map count as an empty one, so a method that needs a text argument
    // answers "Missing ..." for it.
    Job job{call.method, call.arguments.asMap() ? *call.arguments.asMap() : EncodableMap{}, {}};
    auto reply = job.reply;
    enqueue(std::move(job));
    co_return co_await reply.future();
  });
}

Plugin::~Plugin() {
  _registration.release();
  {
    // The flag changes under the queue's lock, so the worker cannot miss it between testing its
    // condition and going to sleep.
    std::lock_guard lock(_queueLock);
    _stopping = true;
  }
  _queueSignal.notify_all();
  // The worker finishes the jobs still queued before it ends. After the join this thread may use
  // the sessions without a lock.
  if (_worker.joinable()) _worker.join();
  for (auto& [id, session] : _sessions) {
    try {
      session->stopCapture();
    } catch (const std::exception&) {
      // Closing goes on for the other cameras.
    }
    session->releaseTexture();
  }
  _sessions.clear();
  // Replies still queued to the platform thread are dropped with their receiver.
  _replies.reset();
}

void Plugin::enqueue(Job job) {
  {
    std::lock_guard lock(_queueLock);
    _jobs.push_back(std::move(job));
  }
  _queueSignal.notify_one();
}

void Plugin::workerLoop() {
  for (;;) {
    std::unique_lock lock(_queueLock);
    _queueSignal.wait(lock, [this] { return _stopping || !_jobs.empty(); });
    // Waking with an empty queue means _stopping is set; while jobs remain they are still served.
    if (_jobs.empty()) return;
    auto job = std::move(_jobs.front());
    _jobs.pop_front();
    // Unlocked before the job runs, so a slow camera call does not hold up enqueue on the platform
    // thread.
    lock.unlock();
    runJob(job);
  }
}

void Plugin::runJob(Job& job) {
  std::optional<MethodResponse> response;
  try {
    response = MethodResponse::success(dispatch(job.method, job.arguments));
  } catch (const std::exception& e) {
    response = MethodResponse::error("vistrel", std::string(e.what()));
  }
  QMetaObject::invokeMethod(
      _replies.get(), [reply = job.reply, answer = std::move(*response)]() mutable { reply.complete(std::move(answer)); },
      Qt::QueuedConnection);
}

std::shared_ptr<Session> Plugin::sessionWithTexture(std::int64_t textureId) const {
  for (const auto& [id, session] : _sessions) {
    // A negative id means no texture, so the default of -1 for a missing argument matches no
    // session.
    if (session->textureId() >= 0 && session->textureId() == textureId) return session;
  }
  return nullptr;
}

EncodableValue Plugin::dispatch(const std::string& method, const EncodableMap& arguments) {
  if (method == "recordingStatistics") {
    const auto session = sessionWithTexture(readIntArgument(arguments, "textureId", -1));
    if (!session) return {};
    return session->recordingStatistics();
  }
  if (method == "disposeTexture") {
    const auto textureId = readIntArgument(arguments, "textureId", -1);
    for (const auto& [id, session] : _sessions) {
      if (session->textureId() >= 0 && session->textureId() == textureId) {
        // id refers into the map entry that closeSession erases, hence the copy.
        const auto key = id;
        closeSession(key);
        return EncodableMap{{"handled", true}};
      }
    }
    return EncodableMap{{"handled", false}};
  }
  if (method == "devices") {
    if (!_runtime->isLoaded()) return EncodableList{};
    std::int32_t count = 0;
    checkUeye(UEYE(*_runtime, is_GetNumberOfCameras)(&count), "is_GetNumberOfCameras");
    if (count < 0 || count > kMaxCameras) throw VistrelError("is_GetNumberOfCameras failed (uEye count " + std::to_string(count) + ")");
    if (count == 0) return EncodableList{};
    // Entries of 112 bytes start at byte 4, behind the count. For two cameras the block holds 340
    // bytes and the second entry ends at byte 228.
    std::vector<std::uint8_t> block(116 + 112 * static_cast<std::size_t>(count), 0);
    const auto wanted = static_cast<std::uint32_t>(count);
    std::memcpy(block.data(), &wanted, 4);
    checkUeye(UEYE(*_runtime, is_GetCameraList)(block.data()), "is_GetCameraList");
    std::uint32_t listed = 0;
    std::memcpy(&listed, block.data(), 4);
    EncodableList devices;
    // The camera list can change between the two calls, so the loop stops at the smaller count and
    // stays inside the block.
    for (std::uint32_t i = 0; i < std::min(listed, wanted); ++i) {
      const std::uint8_t* entry = block.data() + 4 + 112 * static_cast<std::size_t>(i);
      std::uint32_t deviceId = 0, inUse = 0;
      std::memcpy(&deviceId, entry + 4, 4);
      std::memcpy(&inUse, entry + 12, 4);
      const auto serial = fixedText(entry + 16, 16), model = fixedText(entry + 32, 16);
      const auto id = "vistrel:" + serial;
      devices.push_back(EncodableMap{{"id", id}, {"name", "IDS uEye " + model + " (" + serial + ")"}, {"inUse", inUse != 0}});
      _devices[id] = deviceId;
    }
    return devices;
  }
  const auto id = readTextArgument(arguments, "id");
  if (method == "close") {
    closeSession(id);
    return EncodableMap{};
  }
  auto found = _sessions.find(id);
  // Any method that gets this far for an id without a session initialises the camera; properties
  // can thus be read before open.
  if (found == _sessions.end()) {
    const auto device = _devices.find(id);
    if (device == _devices.end()) throw VistrelError("Refresh uEye device list before opening camera");
    auto session = std::make_shared<Session>(*_runtime, device->second, _quickSync.available() ? _quickSync.catalogue() : nullptr);
    found = _sessions.emplace(id, std::move(session)).first;
  }
  auto session = found->second;
  if (method == "open") {
    try {
      session->open(*_textures);
    } catch (...) {
      try {
        session->stopCapture();
      } catch (const std::exception&) {
        // The open's own failure is the one to report.
      }
      session->releaseTexture();
      _sessions.erase(id);
      throw;
    }
    return session->openResult();
  }
  if (method == "properties") return session->properties();
  if (method == "configureFormat") return session->configureFormat(arguments);
  if (method == "set") {
    // Automatic mode needs flags to be exactly 1; a missing argument gives 2, which is manual.
    const auto flags = readIntArgument(arguments, "flags", 2);
    const auto value = readIntArgument(arguments, "value", 0);
    const auto property = readTextArgument(arguments, "property");
    return session->set(property, value, flags == 1);
  }
  if (method == "statistics") return session->statistics();
  if (method == "startRecording") {
    session->startRecording(readTextArgument(arguments, "path"));
    return EncodableMap{};
  }
  if (method == "stopRecording") return session->stopRecording();
  throw VistrelError("Unknown uEye method: " + method);
}

// Ends the recording first and holds its error back until the camera and texture are released, so
// a failed recording does not keep the camera open. An unknown id is ignored.
void Plugin::closeSession(const std::string& id) {
  const auto found = _sessions.find(id);
  if (found == _sessions.end()) return;
  auto session = found->second;
  const auto recordingError = session->stopRecorderForClose();
  session->stopCapture();
  session->releaseTexture();
  _sessions.erase(id);
  if (recordingError) throw VistrelError(*recordingError);
}

}  // namespace quantorium::vistrel
