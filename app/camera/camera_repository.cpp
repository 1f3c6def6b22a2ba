/*
 * Lists the cameras, releases them and puts saved property values back on them. getCameras waits
 * for pending releases, asks the platform for its controllers and wraps each one; uEye controllers
 * also get a hook that applies saved values before they open. disposeCamera starts a release and,
 * while it is unfinished, keeps it in the list getCameras waits on. That list, the settings lookup
 * and the texture ids sit in a shared block which the callbacks hold weakly, so they can still run
 * once the repository is gone.
 */
#include "camera/camera_repository.h"

#include "camera/oculane/vistrel.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

std::optional<std::map<std::string, oculane::CameraPropertyValue>> snapshotOf(const std::optional<CameraPropertyValues>& values) {
  // An absent group stays absent, which the DirectShow path skips as a whole.
  if (!values) return std::nullopt;
  std::map<std::string, oculane::CameraPropertyValue> snapshot;
  for (const auto& [name, value] : *values) snapshot.emplace(name, oculane::CameraPropertyValue{value.value, value.flags});
  return snapshot;
}

// Only the lowest bit is carried over: 1 and 3 give true, 0 and 2 give false.
oculane::PropertyFlags flagsOf(std::int64_t flags) { return oculane::PropertyFlags{(flags & 1) != 0}; }

// The snapshot is taken by value because the loops hold references into it across the waits. The
// platform is a reference, so the caller must keep it alive until the task ends.
QCoro::Task<> applyDirectShowValues(oculane::CameraPlatform& platform, std::string cameraId,
                                    CameraPropertiesSnapshot snapshot) {
  if (snapshot.cameraControls) {
    for (const auto& [name, value] : *snapshot.cameraControls) {
      const auto property = enumFromName<oculane::CameraControlProperty>(name);
      // A saved name that matches no enumerator is skipped and the rest still apply.
      if (!property) continue;
      try {
        co_await oculane::CameraPropertiesWindows::setCameraControl(platform, cameraId, *property, value.value, flagsOf(value.flags));
      } catch (const std::exception&) {
        // Each value on its own: a camera that refuses one still gets the others.
      }
    }
  }
  if (snapshot.videoProcAmps) {
    for (const auto& [name, value] : *snapshot.videoProcAmps) {
      const auto property = enumFromName<oculane::VideoProcAmpProperty>(name);
      if (!property) continue;
      try {
        co_await oculane::CameraPropertiesWindows::setVideoProcAmp(platform, cameraId, *property, value.value, flagsOf(value.flags));
      } catch (const std::exception&) {
      }
    }
  }
}

// The platform layer raises: a failure here closes the uEye camera again and fails its open.
QCoro::Task<> applyBeforeOpen(std::shared_ptr<oculane::CameraPlatform> platform, SavedPropertiesApplier ueyeApplier,
                              std::string cameraId, std::optional<CameraSettingsData> settings) {
  // The shared pointer in this frame keeps the platform alive for the reference passed on here.
  auto applied = co_await applySavedPropertiesForCamera(*platform, std::move(ueyeApplier), cameraId, std::move(settings));
  if (applied.isFailure()) throw oculane::CameraPlatformError(applied.failure().value_or("Applying saved properties failed"));
}

}  // namespace

QCoro::Task<Result<std::string>> applySavedPropertiesForCamera(oculane::CameraPlatform& platform,
                                                               SavedPropertiesApplier ueyeApplier, std::string cameraId,
                                                               std::optional<CameraSettingsData> settings) {
  // Nothing stored for this camera counts as success, and the camera is left untouched.
  if (!settings) co_return Success<>::empty();
  CameraPropertiesSnapshot snapshot{snapshotOf(settings->cameraControls), snapshotOf(settings->videoProcAmps)};
  std::exception_ptr failed;
  try {
    if (oculane::Vistrel::isDevice(cameraId)) {
      // Without an applier the uEye values are skipped and the result is still a success. An
      // exception from the applier becomes a Failure, whereas refused single DirectShow values are
      // swallowed one by one and do not show in the result.
      if (ueyeApplier) co_await ueyeApplier(platform, cameraId, std::move(snapshot));
    } else {
      co_await applyDirectShowValues(platform, cameraId, std::move(snapshot));
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) co_return Failure(oculane::exceptionText(failed));
  co_return Success<>::empty();
}

CameraRepository::CameraRepository(std::shared_ptr<oculane::CameraPlatform> platform, Clock& clock)
    : _platform(std::move(platform)), _shared(std::make_shared<Shared>()), _clock(clock) {}

// The lookup is read when a uEye camera opens, not when it is listed, so a lookup set later also
// serves cameras already handed out.
void CameraRepository::setSettingsLookup(SettingsLookup lookup) { _shared->settingsLookup = std::move(lookup); }

QCoro::Task<Result<std::string, std::vector<std::shared_ptr<Camera>>>> CameraRepository::getCameras() {
  using Out = Result<std::string, std::vector<std::shared_ptr<Camera>>>;
  // Copies of what is needed after the waits, so the coroutine does not touch the repository again
  // once it has been suspended. The clock is only a reference and must outlive the call.
  auto shared = _shared;
  auto platform = _platform;
  auto hooks = _hooks;
  Clock& clock = _clock;
  zelvoLog()->debug("getCameras() entrance");
  // Iterates over a copy because a finishing release erases itself from the original list during
  // these waits, which would invalidate the iterators. A failed release does not stop the listing.
  for (const auto& pending : std::vector(shared->pendingReleases)) (void)co_await pending->wait();  // logged there
  std::vector<std::shared_ptr<oculane::CameraController>> controllers;
  std::exception_ptr failed;
  try {
    auto listing = platform->camera().listController();
    controllers = co_await std::move(listing);
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    const auto error = oculane::exceptionText(failed);
    zelvoLog()->warning("getCameras() failed: " + error, {.stackTrace = StackTrace::current()});
    co_return Out(Failure(error));
  }
  std::weak_ptr<Shared> weak = shared;
  std::vector<std::shared_ptr<Camera>> cameras;
  for (const auto& controller : controllers) {
    if (auto ueye = std::dynamic_pointer_cast<oculane::CameraControllerUeye>(controller)) {
      const std::string id = ueye->id();
      // A plain function that returns the task, not a coroutine itself: the arguments are copied
      // into the frame of applyBeforeOpen, so the task does not depend on the captures. If the
      // repository is gone or has no lookup, the settings are empty and the camera opens without
      // saved values.
      ueye->beforeOpen = [weak, id, platform, hooks]() -> QCoro::Task<> {
        auto owner = weak.lock();
        auto settings = owner && owner->settingsLookup ? owner->settingsLookup(id) : std::nullopt;
        return applyBeforeOpen(platform, hooks->ueyeSavedProperties, id, std::move(settings));
      };
    }
    auto camera = std::make_shared<WrapperCameraController>(controller, platform, clock, hooks);
    camera->setOnTextureId([weak](std::int64_t textureId) {
      if (auto owner = weak.lock()) owner->textureIds.add(textureId);
    });
    cameras.push_back(std::move(camera));
  }
  zelvoLog()->info("getCameras() finished: " + std::to_string(cameras.size()) + " camera(s)");
  co_return Out(Success(std::move(cameras)));
}

QCoro::Task<Result<std::string>> CameraRepository::disposeCamera(std::int64_t cameraNumber) {
  auto shared = _shared;
  // The release gets its own pointer to the platform and uses no member, so it can finish after
  // the repository is destroyed.
  auto releasing = Release::start(release(_platform, cameraNumber));
  // A release that is already done is never listed, so the list holds only work still worth
  // waiting for.
  if (!releasing->isDone()) {
    shared->pendingReleases.push_back(releasing);
    std::weak_ptr<Shared> weak = shared;
    // The raw pointer serves only to compare addresses. A shared one would make the release own
    // itself through its own callback.
    releasing->onDone([weak, raw = releasing.get()] {
      if (auto owner = weak.lock()) std::erase_if(owner->pendingReleases, [raw](const auto& r) { return r.get() == raw; });
    });
  }
  co_return co_await releasing->wait();
}

QCoro::Task<Result<std::string>> CameraRepository::release(std::shared_ptr<oculane::CameraPlatform> platform,
                                                           std::int64_t cameraNumber) {
  const auto label = "disposeCamera(cameraId: " + std::to_string(cameraNumber) + ")";
  zelvoLog()->debug(label + " entrance");
  std::exception_ptr failed;
  try {
    auto disposing = platform->camera().disposeCamera(cameraNumber);
    co_await std::move(disposing);
  } catch (...) {
    failed = std::current_exception();
  }
  // The failure is logged here once and returned as a value, so those who merely wait for the
  // release can ignore it.
  if (failed) {
    const auto error = oculane::exceptionText(failed);
    zelvoLog()->warning(label + " failed: " + error, {.stackTrace = StackTrace::current()});
    co_return Failure(error);
  }
  zelvoLog()->info(label + " finished");
  co_return Success<>::empty();
}

}  // namespace quantorium
