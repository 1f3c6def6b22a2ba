#include "camera/camera.h"

#include <filesystem>
#include <system_error>

#include "camera/camera_preview_diagnostics.h"
#include "camera/camera_repository.h"
#include "camera/oculane/camera_properties_windows.h"
#include "camera/oculane/vistrel.h"
#include "camera/oculane/windows_oculane.h"
#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "camera/camera_log.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

constexpr int kTimelineTries = 10;
constexpr std::chrono::milliseconds kTimelineRetryDelay{20};


}  // namespace

std::optional<std::string> CameraPreview::errorText() const {
  if (!initialization || !initialization->hasFailed()) return std::nullopt;
  return "Error: " + oculane::exceptionText(initialization->error());
}


std::string subtypeName(std::int64_t code) {
  switch (code) {
    case 22: return "RGB32";
    case 0x3231564E: return "NV12";
    case 0x32595559: return "YUY2";
    case 0x34363248: return "H264";
    case 0x47504A4D: return "MJPEG";
    default: break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(code));
  return text;
}

// ---------------------------------------------------------------------------------------------

WrapperCameraController::WrapperCameraController(std::shared_ptr<oculane::CameraController> controller,
                                                 std::shared_ptr<oculane::CameraPlatform> platform, Clock& clock,
                                                 std::shared_ptr<const CameraHooks> hooks)
    : _controller(std::move(controller)),
      _platform(std::move(platform)),
      _hooks(std::move(hooks)),
      _id(_controller->id()), _name(_controller->name()), _clock(clock) {
  _previewSize.add(std::nullopt);
}

WrapperCameraController::~WrapperCameraController() {
  if (_diagnostics) _diagnostics->stop();
}

bool WrapperCameraController::isUeye() const {
  return dynamic_cast<const oculane::CameraControllerUeye*>(_controller.get()) != nullptr;
}

std::optional<PreviewSize> WrapperCameraController::previewSize() const {
  if (!_camera) return std::nullopt;
  if (const auto* ueye = dynamic_cast<const oculane::InitializedCameraUeye*>(_camera.get())) return ueye->imageSize();
  return _camera->size();
}

void WrapperCameraController::setShownSize(std::optional<PreviewSize> size) {
  if (_previewSize.value() != std::optional<std::optional<PreviewSize>>(size)) _previewSize.add(size);
}

std::shared_ptr<CameraInitialization> WrapperCameraController::initializeOnce() {
  if (!_initializeFuture) _initializeFuture = CameraInitialization::start(initialize());
  return _initializeFuture;
}

QCoro::Task<std::shared_ptr<oculane::InitializedCamera>> WrapperCameraController::initialize() {
  auto self = shared_from_this();
  if (auto disposing = _disposeFuture) co_await disposing->wait();  // its failure is this one's
  auto initializing = _controller->initialize();
  auto camera = co_await std::move(initializing);
  _camera = camera;
  setShownSize(previewSize());
  if (_onTextureId) _onTextureId(camera->textureId());
  if (!_diagnostics) {
    std::weak_ptr<WrapperCameraController> weak = weak_from_this();
    _diagnostics = std::make_shared<CameraPreviewDiagnostics>(_id, _platform, _clock, [weak](const oculane::InitializedCamera* c) {
      auto owner = weak.lock();
      return owner && owner->_camera.get() == c;
    });
  }
  _diagnostics->start(camera);
  co_return camera;
}

CameraPreview WrapperCameraController::preview() {
  zelvoLog()->debug("preview() entrance id=" + _id + " isInitialized=" + (isInitialized() ? "true" : "false"));
  const CameraPreviewKey key{reinterpret_cast<std::uintptr_t>(this), _generation};
  if (!_camera) {
    zelvoLog()->debug("preview() building CameraPreview (not yet initialized) id=" + _id);
    return CameraPreview{key, nullptr, initializeOnce()};
  }
  zelvoLog()->debug("preview() building InitializedPreview (already initialized) id=" + _id);
  setShownSize(previewSize());
  return CameraPreview{key, _camera, _initializeFuture};
}

QCoro::Task<Result<std::string>> WrapperCameraController::startRecording(std::string path) {
  auto self = shared_from_this();
  zelvoLog()->debug("startRecording(filePath: " + path + ") entrance id=" + _id);
  std::exception_ptr failed;
  try {
    const auto folder = std::filesystem::path(path).parent_path();
    const bool created = co_await runInWorker("camera-folder", [folder](const CancellationToken&) {
      if (folder.empty() || std::filesystem::exists(folder)) return false;
      std::filesystem::create_directories(folder);
      return true;
    });
    if (created) zelvoLog()->info("startRecording() creating missing parent directory id=" + _id + " path=" + folder.string());
    auto initialization = initializeOnce();
    auto camera = co_await initialization->wait();
    co_await camera->startRecording(path);
    _isRecording = true;
    if (isUeye() && _diagnostics) co_await _diagnostics->run(camera);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const auto error = oculane::exceptionText(failed);
    warnWithStackTrace("startRecording() failed id=" + _id + ": " + error);
    co_return Failure(error);
  }
  zelvoLog()->info("startRecording() finished id=" + _id);
  co_return Success<>::empty();
}

QCoro::Task<Result<std::string, std::string>> WrapperCameraController::stopRecording() {
  auto self = shared_from_this();
  zelvoLog()->debug("stopRecording() entrance id=" + _id);
  if (!_camera) {
    warnWithStackTrace("stopRecording() camera not initialized id=" + _id);
    co_return Failure(std::string("camera not initialized"));
  }
  auto camera = _camera;
  std::optional<std::string> path;
  std::exception_ptr failed;
  try {
    path = co_await camera->stopRecording();
  } catch (...) {
    failed = std::current_exception();
  }
  std::optional<Result<std::string, std::string>> outcome;
  if (failed) {
    const auto error = oculane::exceptionText(failed);
    warnWithStackTrace("stopRecording() failed id=" + _id + ": " + error);
    outcome.emplace(Failure(error));
  } else if (!path) {
    warnWithStackTrace("stopRecording() no path returned id=" + _id);
    outcome.emplace(Failure(std::string("no path returned")));
  } else {
    zelvoLog()->info("stopRecording() finished id=" + _id + " path=" + *path);
    _isRecording = false;
    outcome.emplace(Success(*path));
  }
  if (isUeye()) {
    _isRecording = false;
    if (_diagnostics) co_await _diagnostics->run(camera);
  }
  co_return std::move(*outcome);
}

QCoro::Task<Result<std::string>> WrapperCameraController::dispose() {
  auto self = shared_from_this();
  auto disposing = _disposeFuture;  // a dispose in progress is shared
  if (!disposing) {
    disposing = oculane::SharedOutcome<void>::start(disposeImpl());
    if (!disposing->isDone()) {
      _disposeFuture = disposing;
      std::weak_ptr<WrapperCameraController> weak = weak_from_this();
      disposing->onDone([weak, raw = disposing.get()] {
        if (auto owner = weak.lock(); owner && owner->_disposeFuture.get() == raw) owner->_disposeFuture.reset();
      });
    }
  }
  std::exception_ptr failed;
  try {
    co_await disposing->wait();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) co_return Failure(oculane::exceptionText(failed));
  co_return Success<>::empty();
}

QCoro::Task<> WrapperCameraController::disposeImpl() {
  auto self = shared_from_this();
  zelvoLog()->debug("dispose() entrance id=" + _id + " isInitialized=" + (isInitialized() ? "true" : "false"));
  if (_diagnostics) _diagnostics->stop();
  // Only the initialisation this dispose waited for is forgotten; one started meanwhile waits for
  // this dispose and then stands.
  auto initialization = _initializeFuture;
  std::exception_ptr failed;
  try {
    if (initialization) {
      try {
        co_await initialization->wait();
      } catch (...) {
      }
    }
    if (auto camera = _camera) {
      const bool queued = dynamic_cast<oculane::CameraControllerWindows*>(_controller.get()) ||
                          dynamic_cast<oculane::CameraControllerUeye*>(_controller.get());
      if (queued) {
        co_await _controller->stopPreview(camera);
      } else {
        co_await camera->dispose();
      }
    }
    zelvoLog()->info("dispose() finished id=" + _id);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) warnWithStackTrace("dispose() failed id=" + _id + ": " + oculane::exceptionText(failed));
  if (_initializeFuture == initialization) {
    _camera.reset();
    _initializeFuture.reset();
  }
  _isRecording = false;
  if (_diagnostics) _diagnostics->stop();
  ++_generation;
  setShownSize(std::nullopt);
  if (failed) std::rethrow_exception(failed);
}

QCoro::Task<Result<std::string, std::optional<RecordedVideoTimeline>>> WrapperCameraController::recordingTimeline() {
  using Out = Result<std::string, std::optional<RecordedVideoTimeline>>;
  auto self = shared_from_this();
  if (!_camera) co_return Out(Success(std::optional<RecordedVideoTimeline>()));
  const auto textureId = _camera->textureId();
  for (int attempt = 0; attempt < kTimelineTries; ++attempt) {
    std::optional<EncodableMap> statistics;
    std::string failure;
    try {
      statistics = co_await oculane::CameraPropertiesWindows::getRecordingStatistics(*_platform, textureId);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) co_return Out(Failure(failure));
    if (!statistics) co_return Out(Success(std::optional<RecordedVideoTimeline>()));
    const auto* samples = statistics->find("samples");
    const auto count = samples ? samples->asNumber() : std::nullopt;
    if (!count) co_return Out(Failure(std::string("Recording statistics: \"samples\" is not a number")));
    if (*count > 0) co_return RecordedVideoTimeline::fromStatistics(*statistics);
    co_await sleepFor(_clock, kTimelineRetryDelay);
  }
  co_return Out(Success(std::optional<RecordedVideoTimeline>()));
}

QCoro::Task<Result<std::string>> WrapperCameraController::applySavedPropertiesFrom(std::optional<CameraSettingsData> settings) {
  auto self = shared_from_this();
  co_return co_await applySavedPropertiesForCamera(*_platform, _hooks ? _hooks->ueyeSavedProperties : nullptr, _id,
                                                   std::move(settings));
}

QCoro::Task<> WrapperCameraController::showPropertiesDialog(QObject* context, CameraPropertyChange onCameraControl,
                                                            CameraPropertyChange onVideoProcAmp) {
  auto self = shared_from_this();
  auto launcher = _hooks ? _hooks->propertiesDialog : nullptr;
  if (!launcher) co_return;
  std::weak_ptr<WrapperCameraController> weak = weak_from_this();
  CameraPropertyChange wrapped = [weak, onCameraControl](const std::string& property, std::int64_t value, std::int64_t flags) {
    if (onCameraControl) onCameraControl(property, value, flags);
    if (property == "ueyeColorMode") {
      if (auto owner = weak.lock()) runDetached(owner->refreshUeyeSize());  // not waited for
    }
  };
  co_await launcher(*_platform, context, _id, std::move(wrapped), std::move(onVideoProcAmp));
}

QCoro::Task<> WrapperCameraController::refreshUeyeSize() {
  auto self = shared_from_this();
  auto camera = std::dynamic_pointer_cast<oculane::InitializedCameraUeye>(_camera);
  if (!camera) co_return;
  std::string failure;
  try {
    const auto statistics = co_await camera->getStatistics();
    const auto width = statistics.find("width") ? statistics.find("width")->asNumber() : std::nullopt;
    const auto height = statistics.find("height") ? statistics.find("height")->asNumber() : std::nullopt;
    if (!width || !height) throw oculane::ChannelTypeError("uEye statistics carry no image size");
    if (_camera == camera) setShownSize(PreviewSize{*width, *height});
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) warnWithStackTrace("Failed to refresh uEye image size: " + failure);
}

QCoro::Task<std::optional<CameraStreamStatus>> WrapperCameraController::getCurrentStreamStatus() {
  auto self = shared_from_this();
  auto camera = _camera;
  if (!camera) co_return std::nullopt;
  std::optional<CameraStreamStatus> status;
  try {
    std::optional<EncodableMap> statistics;
    std::string subtype;
    if (auto ueye = std::dynamic_pointer_cast<oculane::InitializedCameraUeye>(camera)) {
      statistics = co_await ueye->getStatistics();
      const auto* text = statistics->find("subtype");
      subtype = text && text->asString() ? *text->asString() : std::string();
    } else {
      statistics = co_await oculane::CameraPropertiesWindows::getPreviewStatistics(*_platform, camera->textureId());
      if (!statistics) co_return std::nullopt;
      auto code = requireInt(*statistics, "subtypeCode");
      if (code.isFailure()) co_return std::nullopt;
      subtype = subtypeName(code.value());
    }
    auto numerator = requireInt(*statistics, "fpsNumerator");
    auto denominator = requireInt(*statistics, "fpsDenominator");
    if (numerator.isFailure() || denominator.isFailure()) co_return std::nullopt;
    const double fps = denominator.value() >= 1 ? static_cast<double>(numerator.value()) / static_cast<double>(denominator.value()) : 0;
    status = CameraStreamStatus{fps, numerator.value(), subtype};
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  co_return status;
}

}  // namespace quantorium
