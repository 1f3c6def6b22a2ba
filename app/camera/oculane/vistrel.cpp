#include "camera/oculane/vistrel.h"

#include <chrono>

#include "camera/oculane/serial_queue.h"
#include "camera/oculane/shared_outcome.h"
#include "foundation/async.h"

namespace quantorium::oculane {

namespace {


// A reply the plug-in never posts (it ended meanwhile) must not hold its caller for ever; the
// longest call, a recording start, sets up its file well within this.
constexpr std::chrono::seconds kReplyLimit{60};

QCoro::Task<Result<MethodChannelError, EncodableValue>> invokeVistrel(CameraPlatform& platform, std::string method,
                                                                      EncodableValue arguments = {}) {
  auto invoking = MethodChannel(Vistrel::kChannel, platform.channels()).invokeMethod(method, std::move(arguments));
  auto reply = co_await withTimeout(platform.clock(), kReplyLimit, std::move(invoking));
  if (!reply) throw CameraPlatformError("uEye " + method + " did not answer");
  co_return std::move(*reply);
}

EncodableValue valueOrRaise(Result<MethodChannelError, EncodableValue> reply) {
  if (reply.isFailure()) throw ChannelCallError(*reply.failure());
  return std::move(reply).value();
}

}  // namespace

QCoro::Task<EncodableMap> Vistrel::call(CameraPlatform& platform, std::string method, std::string id,
                                        EncodableMap arguments) {
  EncodableMap message{{"id", EncodableValue(id)}};
  for (const auto& [key, value] : arguments.entries()) message.set(key, value);
  auto invoking = invokeVistrel(platform, method, std::move(message));
  auto reply = valueOrRaise(co_await std::move(invoking));
  if (reply.isNull()) throw ChannelTypeError("uEye " + method + " answered nothing");
  const auto* map = reply.asMap();
  if (!map) throw ChannelTypeError("uEye " + method + " answered " + reply.typeName() + ", not a Map");
  co_return *map;
}

QCoro::Task<std::vector<EncodableMap>> Vistrel::devices(CameraPlatform& platform) {
  auto invoking = invokeVistrel(platform, "devices");
  auto reply = co_await std::move(invoking);
  if (reply.isFailure() && reply.failure()->isMissingPlugin()) co_return std::vector<EncodableMap>{};
  auto value = valueOrRaise(std::move(reply));
  if (value.isNull()) throw ChannelTypeError("uEye devices answered nothing");
  const auto* list = value.asList();
  if (!list) throw ChannelTypeError("uEye devices answered " + value.typeName() + ", not a List");
  std::vector<EncodableMap> devices;
  for (const auto& entry : *list) {
    const auto* map = entry.asMap();
    if (!map) throw ChannelTypeError("uEye device entry is " + entry.typeName() + ", not a Map");
    devices.push_back(*map);
  }
  co_return devices;
}

QCoro::Task<std::optional<EncodableMap>> Vistrel::recordingStatistics(CameraPlatform& platform, std::int64_t textureId) {
  auto invoking = invokeVistrel(platform, "recordingStatistics", EncodableMap{{"textureId", EncodableValue::integer(textureId)}});
  auto reply = co_await std::move(invoking);
  if (reply.isFailure() && reply.failure()->isMissingPlugin()) co_return std::nullopt;
  auto value = valueOrRaise(std::move(reply));
  if (value.isNull()) co_return std::nullopt;
  const auto* map = value.asMap();
  if (!map) throw ChannelTypeError("uEye recordingStatistics answered " + value.typeName() + ", not a Map");
  co_return *map;
}

QCoro::Task<bool> Vistrel::disposeTexture(CameraPlatform& platform, std::int64_t textureId) {
  auto invoking = invokeVistrel(platform, "disposeTexture", EncodableMap{{"textureId", EncodableValue::integer(textureId)}});
  auto reply = co_await std::move(invoking);
  if (reply.isFailure() && reply.failure()->isMissingPlugin()) co_return false;
  auto value = valueOrRaise(std::move(reply));
  const auto* map = value.asMap();
  if (!map) co_return false;
  const auto* handled = map->find("handled");
  co_return handled && handled->asBool() == true;
}

// ---------------------------------------------------------------------------------------------

QCoro::Task<std::vector<std::shared_ptr<CameraController>>> listUeyeControllers(CameraPlatform& platform) {
  auto listing = Vistrel::devices(platform);
  auto devices = co_await std::move(listing);
  std::vector<std::shared_ptr<CameraController>> controllers;
  for (const auto& device : devices) {
    auto id = requireString(device, "id");
    auto name = requireString(device, "name");
    if (id.isFailure()) throw ChannelTypeError("uEye device entry: " + *id.failure());
    if (name.isFailure()) throw ChannelTypeError("uEye device entry: " + *name.failure());
    controllers.push_back(std::make_shared<CameraControllerUeye>(platform.shared_from_this(), id.value(), name.value()));
  }
  co_return controllers;
}

QCoro::Task<std::shared_ptr<InitializedCamera>> CameraControllerUeye::initialize() {
  auto self = shared_from_this();
  co_return co_await runSerialized<std::shared_ptr<InitializedCamera>>(_queue, [self] { return self->open(); });
}

QCoro::Task<std::shared_ptr<InitializedCamera>> CameraControllerUeye::open() {
  auto self = shared_from_this();
  // A copy: QCoro's co_return of a converted lvalue would move out of the member.
  if (_current && !_current->isClosed()) co_return std::shared_ptr<InitializedCamera>(_current);
  if (beforeOpen) {
    std::exception_ptr failed;
    try {
      auto preparing = beforeOpen();
      co_await std::move(preparing);
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      try {
        auto closing = Vistrel::call(*_platform, "close", _id);
        co_await std::move(closing);
      } catch (const std::exception& e) {
        cameraTrace("initialize() close after failed beforeOpen failed id=" + _id + ": " + e.what());
      }
      std::rethrow_exception(failed);
    }
  }
  auto opening = Vistrel::call(*_platform, "open", _id);
  auto reply = co_await std::move(opening);
  auto textureId = requireInt(reply, "textureId");
  auto width = requireNumber(reply, "width");
  auto height = requireNumber(reply, "height");
  for (const auto* check : {&width, &height}) {
    if (check->isFailure()) throw ChannelTypeError("uEye open: " + *check->failure());
  }
  if (textureId.isFailure()) throw ChannelTypeError("uEye open: " + *textureId.failure());
  _current = InitializedCameraUeye::create(_platform, _id, textureId.value(), PreviewSize{width.value(), height.value()});
  co_return std::shared_ptr<InitializedCamera>(_current);
}

QCoro::Task<> CameraControllerUeye::stopPreview(std::shared_ptr<InitializedCamera> camera) {
  auto self = shared_from_this();
  co_await runSerialized<bool>(_queue, [camera]() -> QCoro::Task<bool> { return disposeReturningTrue(camera); });
}

// ---------------------------------------------------------------------------------------------

struct InitializedCameraUeye::DisposeState {
  std::shared_ptr<SharedOutcome<void>> outcome;
};

InitializedCameraUeye::InitializedCameraUeye(std::shared_ptr<CameraPlatform> platform, std::string id,
                                             std::int64_t textureId, PreviewSize size)
    : _platform(std::move(platform)), _id(std::move(id)), _textureId(textureId), _size(size), _imageSize(size) {}

std::shared_ptr<InitializedCameraUeye> InitializedCameraUeye::create(std::shared_ptr<CameraPlatform> platform,
                                                                     std::string id, std::int64_t textureId,
                                                                     PreviewSize size) {
  auto& sessions = platform->ueyeSessions();
  auto camera = std::make_shared<InitializedCameraUeye>(std::move(platform), std::move(id), textureId, size);
  sessions[textureId] = camera;
  return camera;
}

bool InitializedCameraUeye::ownsTexture(CameraPlatform& platform, std::int64_t textureId) {
  return platform.ueyeSessions().contains(textureId);
}

QCoro::Task<bool> InitializedCameraUeye::disposeTexture(CameraPlatform& platform, std::int64_t textureId) {
  auto& sessions = platform.ueyeSessions();
  if (auto it = sessions.find(textureId); it != sessions.end()) {
    auto camera = it->second;
    co_await camera->dispose();
    co_return true;
  }
  co_return co_await Vistrel::disposeTexture(platform, textureId);
}

void InitializedCameraUeye::updateImageSize(CameraPlatform& platform, const std::string& id, PreviewSize size) {
  for (const auto& [texture, camera] : platform.ueyeSessions()) {
    if (camera->_id == id && !camera->_closed && camera->imageSize() != size) camera->_imageSize.add(size);
  }
}

QCoro::Task<EncodableMap> InitializedCameraUeye::getStatistics() { return Vistrel::call(*_platform, "statistics", _id); }

QCoro::Task<> InitializedCameraUeye::startRecording(std::string path) {
  if (_closed) throw CameraPlatformError("uEye camera is closed");
  auto self = shared_from_this();
  co_await Vistrel::call(*_platform, "startRecording", _id, EncodableMap{{"path", EncodableValue(path)}});
}

QCoro::Task<std::optional<std::string>> InitializedCameraUeye::stopRecording() {
  auto self = shared_from_this();
  auto reply = co_await Vistrel::call(*_platform, "stopRecording", _id);
  const auto* path = reply.find("path");
  if (!path || path->isNull()) co_return std::nullopt;
  const auto* text = path->asString();
  if (!text) throw ChannelTypeError("uEye stopRecording: \"path\" is " + path->typeName() + ", not a String");
  co_return *text;
}

QCoro::Task<> InitializedCameraUeye::dispose() {
  auto self = shared_from_this();
  if (!_dispose) _dispose = std::make_shared<DisposeState>(DisposeState{SharedOutcome<void>::start(closeOnce())});
  auto outcome = _dispose->outcome;
  co_await outcome->wait();
}

QCoro::Task<> InitializedCameraUeye::closeOnce() {
  auto self = shared_from_this();
  _closed = true;
  std::exception_ptr failed;
  try {
    auto closing = Vistrel::call(*_platform, "close", _id);
    co_await std::move(closing);
  } catch (...) {
    failed = std::current_exception();
  }
  auto& registry = _platform->ueyeSessions();
  if (auto it = registry.find(_textureId); it != registry.end() && it->second.get() == this) registry.erase(it);
  _imageSize.close();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace quantorium::oculane
