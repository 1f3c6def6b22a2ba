/*
 * Lists the cameras, works out which are selected and which resolution preset and wide mode the
 * Windows ones start with, and publishes the result as one CameraState. A listing goes through
 * CameraCache, which keeps one object per id, then through the resolution queries, the controller
 * settings and the selection, and is published last. The cubit's own maps and active ids are the
 * working data, and the published state carries copies. Refresh, toggle and restart check busy
 * flags before they start, because the event loop can run other calls while they are suspended.
 */
#include "camera/camera_devices_cubit.h"

#include <algorithm>

#include "camera/oculane/windows_oculane.h"
#include "foundation/async.h"
#include "foundation/named_loggers.h"
#include "camera/camera_log.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

// The position is the enumerator's numeric value, so the distances in preferredResolutionPreset
// depend on the order in which the enum is declared. A value below 0 or above max gives -1.
int presetOrder(ResolutionPreset preset) {
  const auto order = static_cast<int>(preset);
  return order >= 0 && order <= static_cast<int>(ResolutionPreset::max) ? order : -1;
}

// The largest preview height of each preset below max.
std::int64_t maxPreviewHeight(ResolutionPreset preset) {
  switch (preset) {
    case ResolutionPreset::low: return 240;
    case ResolutionPreset::medium: return 480;
    case ResolutionPreset::high: return 720;
    case ResolutionPreset::veryHigh: return 1080;
    case ResolutionPreset::ultraHigh: return 2160;
    // max has no height limit, so the 0 returned for it is not a bound.
    // supportedResolutionPresetsForResolutions handles max separately and doesn't ask for its
    // height.
    case ResolutionPreset::max: break;
  }
  return 0;
}

// Supported lists are built by walking this array, so they come out in this order, from low to
// max.
constexpr std::array kPresets{ResolutionPreset::low,      ResolutionPreset::medium,    ResolutionPreset::high,
                              ResolutionPreset::veryHigh, ResolutionPreset::ultraHigh, ResolutionPreset::max};

// Picks the preset closest to medium, and the higher one when two are equally close. With
// enumerators numbered in the order of kPresets, {low, high} gives high, as both are one step
// away, while {low, max} gives low, at one step against four. An empty list gives nothing, and the
// caller supplies its own default.
std::optional<ResolutionPreset> preferredResolutionPreset(std::vector<ResolutionPreset> presets) {
  if (presets.empty()) return std::nullopt;
  const int medium = presetOrder(ResolutionPreset::medium);
  std::stable_sort(presets.begin(), presets.end(), [medium](ResolutionPreset a, ResolutionPreset b) {
    const int da = std::abs(presetOrder(a) - medium);
    const int db = std::abs(presetOrder(b) - medium);
    if (da != db) return da < db;
    return presetOrder(a) > presetOrder(b);
  });
  return presets.front();
}

// Null for a camera that is not itself a WrapperCameraController; the cast does not look inside a
// CameraDecorator. The pointer is borrowed and valid only while the camera is held.
WrapperCameraController* wrapperOf(const std::shared_ptr<Camera>& camera) {
  return dynamic_cast<WrapperCameraController*>(camera.get());
}

// Doubles as the test for whether a camera takes part in presets and wide mode: callers skip it
// when this is null.
oculane::CameraControllerWindows* windowsControllerOf(const std::shared_ptr<Camera>& camera) {
  auto* wrapper = wrapperOf(camera);
  return wrapper ? dynamic_cast<oculane::CameraControllerWindows*>(wrapper->controller().get()) : nullptr;
}

// The ids in their first order, each once.
std::vector<std::string> withoutRepeats(std::vector<std::string> ids) {
  std::vector<std::string> unique;
  for (auto& id : ids) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(std::move(id));
  }
  return unique;
}

bool sameSelection(const std::vector<bool>& a, const std::vector<bool>& b) { return a == b; }

}  // namespace

// ---------------------------------------------------------------------------------------------

std::vector<std::shared_ptr<Camera>> CameraState::selectedCameras() const {
  std::vector<std::shared_ptr<Camera>> selected;
  // The two vectors are matched by index, and the shorter one ends the loop, so a camera without a
  // flag counts as not selected.
  for (std::size_t i = 0; i < cameras.size() && i < isSelected.size(); ++i) {
    if (isSelected[i]) selected.push_back(cameras[i]);
  }
  return selected;
}

std::set<std::string> CameraState::selectedCameraIds() const {
  std::set<std::string> ids;
  for (const auto& camera : selectedCameras()) ids.insert(camera->id());
  return ids;
}

std::vector<std::shared_ptr<CameraInfo>> CameraState::cameraInfos() const {
  std::vector<std::shared_ptr<CameraInfo>> infos;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    // Unlike selectedCameras, this covers every camera, including those without a flag, and
    // records the index that toggleSelectCamera and restartCameraPreview take.
    infos.push_back(std::make_shared<CameraInfo>(cameras[i], i < isSelected.size() && isSelected[i], static_cast<int>(i)));
  }
  return infos;
}

bool CameraState::operator==(const CameraState& other) const {
  if (cameras.size() != other.cameras.size()) return false;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    // This compares the cameras by id, not by address, so states holding different objects for the
    // same ids in the same order are equal. A change inside a camera, such as its preview
    // starting, does not make two states differ.
    if (!(*cameras[i] == *other.cameras[i])) return false;
  }
  return isSelected == other.isSelected && isLoading == other.isLoading &&
         supportedResolutionPresets == other.supportedResolutionPresets &&
         selectedResolutionPresets == other.selectedResolutionPresets;
}

std::string CameraState::toString() const {
  std::string text = "CameraState(cameras: [";
  for (std::size_t i = 0; i < cameras.size(); ++i) text += (i ? ", " : "") + cameras[i]->id();
  return text + "], isLoading: " + (isLoading ? "true" : "false") + ")";
}

// ---------------------------------------------------------------------------------------------

// One camera object per id across listings: a camera listed again keeps its open preview, its
// controller settings and its recording state.
class CameraDevicesCubit::CameraCache {
 public:
  explicit CameraCache(std::shared_ptr<CameraRepository> repository) : _repository(std::move(repository)) {}

  // The caller passes the cache's own shared pointer as self. The coroutine frame holds it, which
  // keeps the cache alive across the awaits below. A failed listing is thrown before the cached
  // cameras are touched.
  QCoro::Task<std::vector<std::shared_ptr<Camera>>> getCameras(std::shared_ptr<CameraCache> self) {
    zelvoLog()->debug("_CameraCache getCameras() entrance");
    auto listing = _repository->getCameras();
    auto fresh = co_await std::move(listing);
    if (fresh.isFailure()) {
      const auto error = fresh.failure().value_or("listing failed");
      zelvoLog()->warning("_CameraCache getCameras() failed: " + error);
      throw oculane::CameraPlatformError(error);
    }
    const auto& current = fresh.value();
    auto isMissing = [&current](const std::shared_ptr<Camera>& cached) {
      return std::none_of(current.begin(), current.end(), [&](const auto& c) { return c->id() == cached->id(); });
    };
    // The loop runs over a copy because _cameras may be changed by another call while dispose is
    // awaited, which would invalidate iterators into it.
    for (const auto& cached : std::vector<std::shared_ptr<Camera>>(_cameras)) {
      if (!isMissing(cached) || !cached->isInitialized()) continue;
      zelvoLog()->debug("_CameraCache getCameras() disposing removed camera id=" + cached->id());
      auto released = co_await cached->dispose();
      if (released.isFailure()) {
        zelvoLog()->warning("_CameraCache getCameras() failed to dispose removed camera " + cached->id() + ": " +
                            released.failure().value_or("unknown error"));
      } else {
        zelvoLog()->info("_CameraCache getCameras() disposed removed camera id=" + cached->id());
      }
    }
    // Removal waits until the releases have finished. A camera whose release failed has been
    // logged and leaves the cache as well.
    std::erase_if(_cameras, isMissing);
    for (const auto& camera : current) {
      // For a known id the cached object stays and the newly listed one is dropped. New ids go to
      // the end, so the result keeps the order of first appearance: with A and B cached, a listing
      // of C, B, A returns A, B, C.
      const bool cached = std::any_of(_cameras.begin(), _cameras.end(), [&](const auto& c) { return c->id() == camera->id(); });
      if (!cached) _cameras.push_back(camera);
    }
    zelvoLog()->debug("_CameraCache getCameras() finished: " + std::to_string(_cameras.size()) + " cached");
    (void)self;
    co_return std::vector<std::shared_ptr<Camera>>(_cameras);  // a copy, never a move out of the cache
  }

 private:
  std::shared_ptr<CameraRepository> _repository;
  std::vector<std::shared_ptr<Camera>> _cameras;
};

CameraDevicesCubit::CameraDevicesCubit(std::shared_ptr<CameraRepository> repository, Clock& clock)
    : Cubit(CameraState{}), _repository(repository), _clock(clock), _cameraCache(std::make_shared<CameraCache>(repository)) {}

// Wide means a width to height ratio of at least 14:9. For 1920x1080, 17280 >= 15120 holds, so it
// is wide; for 640x480, 5760 >= 6720 fails. Multiplying in 128 bits avoids both rounding and
// overflow, and a height of zero or less is never wide.
bool CameraDevicesCubit::isWideResolution(const CameraResolution& r) {
  return r.height > 0 && static_cast<__int128>(r.width) * 9 >= static_cast<__int128>(r.height) * 14;
}

// A preset is supported when at least one candidate is no higher than its limit, and max when
// there is a candidate at all. A camera offering just 1280x720 and 1920x1080 therefore gets high,
// veryHigh, ultraHigh and max, but neither low nor medium.
std::vector<ResolutionPreset> CameraDevicesCubit::supportedResolutionPresetsForResolutions(
    const std::vector<CameraResolution>& resolutions, bool wide) {
  std::vector<CameraResolution> candidates;
  for (const auto& r : resolutions) {
    if (isWideResolution(r) == wide) candidates.push_back(r);
  }
  // When no resolution has the requested shape, all of them count. A camera with a single shape
  // thus gets the same presets whichever mode is stored for it.
  if (candidates.empty()) candidates = resolutions;
  std::vector<ResolutionPreset> supported;
  for (auto preset : kPresets) {
    const bool ok = preset == ResolutionPreset::max
                        ? !candidates.empty()
                        : std::any_of(candidates.begin(), candidates.end(),
                                      [preset](const auto& r) { return r.height <= maxPreviewHeight(preset); });
    if (ok) supported.push_back(preset);
  }
  return supported;
}

// There is a choice only when the camera offers both shapes. Until its resolutions are known, or
// when the list is empty, the answer is true, so a stored mode is not overruled for lack of data.
bool CameraDevicesCubit::canChooseWide(const std::string& id) const {
  auto it = _supportedResolutions.find(id);
  if (it == _supportedResolutions.end() || it->second.empty()) return true;
  const bool anyWide = std::any_of(it->second.begin(), it->second.end(), isWideResolution);
  const bool anyNarrow = std::any_of(it->second.begin(), it->second.end(), [](const auto& r) { return !isWideResolution(r); });
  return anyWide && anyNarrow;
}

// When all known resolutions share one shape, that shape wins over the stored mode, and looking at
// the first one is enough. Otherwise the stored mode counts, and a camera without one is not wide.
bool CameraDevicesCubit::wideModeFor(const std::string& id) const {
  auto it = _supportedResolutions.find(id);
  if (it != _supportedResolutions.end() && !it->second.empty() && !canChooseWide(id)) return isWideResolution(it->second.front());
  auto wide = _wideModes.find(id);
  return wide != _wideModes.end() && wide->second;
}

QCoro::Task<std::map<std::string, std::vector<ResolutionPreset>>> CameraDevicesCubit::loadSupportedResolutionPresets(
    std::vector<std::shared_ptr<Camera>> cameras) {
  auto self = shared_from_this();
  struct Query {
    std::string id;
    QCoro::Task<std::vector<CameraResolution>> task;
  };
  std::vector<Query> queries;  // all at once, then awaited in order
  for (const auto& camera : cameras) {
    if (!windowsControllerOf(camera)) continue;
    // QCoro tasks start running when they are created, so the queries overlap and the total wait
    // is about that of the slowest one.
    queries.push_back(Query{camera->id(), oculane::CameraPropertiesWindows::getSupportedResolutions(_repository->platform(), camera->id())});
  }
  std::map<std::string, std::vector<ResolutionPreset>> presets;
  for (auto& query : queries) {
    std::string failure;
    // The try block sits inside the loop so that one camera's failed query costs only that camera
    // its entry and the remaining tasks are still awaited.
    try {
      auto resolutions = co_await std::move(query.task);
      // The raw list is kept so that rebuildSupportedPresets can work out the presets again after
      // a change of wide mode, without asking the camera.
      _supportedResolutions[query.id] = resolutions;
      auto wide = _wideModes.find(query.id);
      auto supported = supportedResolutionPresetsForResolutions(resolutions, wide != _wideModes.end() && wide->second);
      // A camera without an entry is treated as having unknown support:
      // applySavedResolutionToCameras then accepts its saved preset unchecked.
      if (!supported.empty()) presets[query.id] = std::move(supported);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) warnWithStackTrace("Failed to load supported resolutions for " + query.id + ": " + failure);
  }
  co_return presets;
}

// Call this after changing _wideModes; the presets otherwise still describe the old shape. It
// covers every id with known resolutions, including cameras that are no longer listed.
void CameraDevicesCubit::rebuildSupportedPresets() {
  std::map<std::string, std::vector<ResolutionPreset>> presets;
  for (const auto& [id, resolutions] : _supportedResolutions) {
    if (resolutions.empty()) continue;
    auto wide = _wideModes.find(id);
    presets[id] = supportedResolutionPresetsForResolutions(resolutions, wide != _wideModes.end() && wide->second);
  }
  _supportedResolutionPresets = std::move(presets);
}

void CameraDevicesCubit::applySavedResolutionToCameras(const std::vector<std::shared_ptr<Camera>>& cameras) {
  for (const auto& camera : cameras) {
    auto* controller = windowsControllerOf(camera);
    // A running camera keeps the settings it was started with; changing those goes through
    // restartCameraPreview, which releases it first.
    if (!controller || camera->isInitialized()) continue;
    const auto& id = camera->id();
    controller->wide = wideModeFor(id);
    const auto supported = _supportedResolutionPresets.find(id);
    const auto saved = _resolutionPresets.find(id);
    const bool hasSupported = supported != _supportedResolutionPresets.end();
    ResolutionPreset preset;
    // The saved preset is used unless the camera is known not to support it. With low saved and
    // high to max supported, the controller gets high. With nothing saved and no known support it
    // gets medium. The substitute goes to the controller only, so _resolutionPresets keeps the
    // saved choice.
    if (saved == _resolutionPresets.end() ||
        (hasSupported && std::find(supported->second.begin(), supported->second.end(), saved->second) == supported->second.end())) {
      preset = preferredResolutionPreset(hasSupported ? supported->second : std::vector<ResolutionPreset>{})
                   .value_or(ResolutionPreset::medium);
    } else {
      preset = saved->second;
    }
    controller->resolutionPreset = preset;
    zelvoLog()->debug("CameraDevicesCubit applied resolution id=" + id + " preset=" + std::string(nameOf(preset)));
  }
}

// Gives one flag per camera in the order of the cameras passed in; active ids that match none of
// them are ignored.
std::vector<bool> CameraDevicesCubit::buildSelectionFor(const std::vector<std::shared_ptr<Camera>>& cameras) const {
  std::vector<bool> selection;
  for (const auto& camera : cameras) {
    selection.push_back(std::find(_activeCameraIds.begin(), _activeCameraIds.end(), camera->id()) != _activeCameraIds.end());
  }
  return selection;
}

// The ids come out in camera order, not in the order of selection, and a repeated id is kept once.
std::vector<std::string> CameraDevicesCubit::selectedIdsFor(const std::vector<std::shared_ptr<Camera>>& cameras,
                                                            const std::vector<bool>& selection) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < cameras.size() && i < selection.size(); ++i) {
    if (selection[i] && std::find(ids.begin(), ids.end(), cameras[i]->id()) == ids.end()) ids.push_back(cameras[i]->id());
  }
  return ids;
}

// ---------------------------------------------------------------------------------------------

QCoro::Task<> CameraDevicesCubit::initialize(std::vector<std::string> activeCameraIds, std::map<std::string, ResolutionPreset> presets,
                                             std::map<std::string, bool> wideModes) {
  // Holding a shared pointer in the coroutine frame keeps the cubit alive while it is suspended.
  // It requires the cubit to be owned by a shared_ptr, as shared_from_this throws otherwise.
  auto self = shared_from_this();
  if (_isInitialized) {
    zelvoLog()->debug("CameraDevicesCubit initialize() skipped: already initialized");
    co_return;
  }
  _activeCameraIds = withoutRepeats(std::move(activeCameraIds));
  _resolutionPresets = std::move(presets);
  _wideModes = std::move(wideModes);
  // Set before the first suspension, so a second call made while the cameras are still loading
  // returns at once. init clears it again on failure, which lets a later call retry.
  _isInitialized = true;
  co_await init();
}

QCoro::Task<> CameraDevicesCubit::init() {
  auto self = shared_from_this();
  zelvoLog()->debug("CameraDevicesCubit _init() entrance");
  publish(state().withIsLoading(true));
  std::exception_ptr failed;
  try {
    auto cameras = co_await _cameraCache->getCameras(_cameraCache);
    // The order matters: applySavedResolutionToCameras reads both the presets stored here and the
    // resolutions gathered by this call.
    _supportedResolutionPresets = co_await loadSupportedResolutionPresets(cameras);
    applySavedResolutionToCameras(cameras);
    auto selection = buildSelectionFor(cameras);
    // Narrows the active ids to cameras that were actually listed.
    _activeCameraIds = selectedIdsFor(cameras, selection);
    CameraState next;
    next.cameras = cameras;
    next.isSelected = selection;
    next.isLoading = false;
    next.supportedResolutionPresets = _supportedResolutionPresets;
    next.selectedResolutionPresets = _resolutionPresets;
    publish(std::move(next));
    zelvoLog()->info("CameraDevicesCubit _init() finished: " + std::to_string(cameras.size()) +
                     " camera(s) active=" + std::to_string(_activeCameraIds.size()));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    warnWithStackTrace("CameraDevicesCubit _init() failed: " + oculane::exceptionText(failed));
    _isInitialized = false;
    // Only the loading flag changes, so the cameras published earlier stay visible after a
    // failure.
    publish(state().withIsLoading(false));
  }
}

QCoro::Task<> CameraDevicesCubit::refreshCameras() {
  auto self = shared_from_this();
  zelvoLog()->debug("refreshCameras() entrance");
  if (_isRefreshing || state().isLoading) {
    zelvoLog()->debug("refreshCameras() skipped: already refreshing or loading");
    co_return;
  }
  _isRefreshing = true;
  const CameraState previous = state();
  publish(previous.withIsLoading(true));
  std::map<std::string, bool> remembered;
  // The selection is remembered by id because indexes can shift. With A and B listed and only B
  // selected, unplugging A moves B from index 1 to 0, and it is still selected.
  for (std::size_t i = 0; i < previous.cameras.size(); ++i) remembered[previous.cameras[i]->id()] = previous.isSelected[i];
  std::exception_ptr failed;
  try {
    const auto active = previous.selectedCameras();
    zelvoLog()->debug("refreshCameras() releasing " + std::to_string(active.size()) + " initialized camera(s)");
    std::vector<QCoro::Task<Result<std::string>>> releases;
    // The releases are all started before the first is awaited, so they overlap.
    for (const auto& camera : active) releases.push_back(camera->dispose());
    std::optional<std::string> releaseFailure;
    for (auto& release : releases) {
      auto released = co_await std::move(release);
      // Each release is awaited even after one has failed, and the first error is the one
      // reported. Throwing inside this loop would abandon the rest halfway.
      if (released.isFailure() && !releaseFailure) releaseFailure = released.failure().value_or("release failed");
    }
    if (releaseFailure) throw oculane::CameraPlatformError(*releaseFailure);
    // The devices get this pause between release and the new listing; restartCameraPreview waits
    // equally long before it finishes.
    co_await sleepFor(_clock, kReleasePause);
    auto cameras = co_await _cameraCache->getCameras(_cameraCache);
    _supportedResolutionPresets = co_await loadSupportedResolutionPresets(cameras);
    applySavedResolutionToCameras(cameras);
    std::vector<bool> selection;
    for (const auto& camera : cameras) {
      auto it = remembered.find(camera->id());
      // A camera that was not there before the refresh starts out unselected.
      selection.push_back(it != remembered.end() && it->second);
    }
    _activeCameraIds = selectedIdsFor(cameras, selection);
    CameraState next;
    next.cameras = cameras;
    next.isSelected = selection;
    next.supportedResolutionPresets = _supportedResolutionPresets;
    next.selectedResolutionPresets = _resolutionPresets;
    publish(std::move(next));
    zelvoLog()->info("refreshCameras() finished: " + std::to_string(cameras.size()) + " camera(s)");
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    warnWithStackTrace("refreshCameras() failed: " + oculane::exceptionText(failed));
    // Puts back the camera list and selection from before the refresh with the loading flag
    // cleared, since that flag would block further refreshes, toggles and restarts.
    publish(previous.withIsLoading(false));
  }
  _isRefreshing = false;
}

QCoro::Task<> CameraDevicesCubit::toggleSelectCamera(int index) {
  auto self = shared_from_this();
  const auto label = "toggleSelectCamera(index: " + std::to_string(index) + ")";
  if (_isToggling || state().isLoading) {
    zelvoLog()->debug(label + " ignored: toggle in progress");
    co_return;
  }
  if (index < 0 || index >= static_cast<int>(state().cameras.size())) {
    zelvoLog()->warning(label + " invalid index, cameras.length=" + std::to_string(state().cameras.size()));
    co_return;
  }
  _isToggling = true;
  // A copy of the shared pointer, not a reference into the state, because the state may be
  // replaced while dispose is awaited.
  const auto camera = state().cameras[static_cast<std::size_t>(index)];
  zelvoLog()->debug(label + " entrance id=" + camera->id());
  auto selection = state().isSelected;
  selection[static_cast<std::size_t>(index)] = !selection[static_cast<std::size_t>(index)];
  const bool selected = selection[static_cast<std::size_t>(index)];
  _activeCameraIds = selectedIdsFor(state().cameras, selection);
  bool released = true;
  // Only deselecting touches the device. Selecting a camera merely changes its flag; nothing here
  // starts it.
  if (!selected) {
    zelvoLog()->debug("toggleSelectCamera() disposing camera id=" + camera->id());
    auto disposed = co_await camera->dispose();
    if (disposed.isFailure()) {
      released = false;
      warnWithStackTrace("toggleSelectCamera() failed to dispose camera " + camera->id() + ": " + disposed.failure().value_or("unknown error"));
    } else {
      zelvoLog()->info("toggleSelectCamera() dispose finished id=" + camera->id());
    }
  }
  if (released) {
    zelvoLog()->info("toggleSelectCamera() finished index=" + std::to_string(index) + " selected=" + (selected ? "true" : "false"));
    publish(state().withIsSelected(selection));
  }
  _isToggling = false;
}

// Releases the camera and stores the new settings on its controller; it does not start the preview
// itself. True means the settings are in place for the next start. False means that the call was
// refused or the release failed, and then the stored preset and mode are unchanged.
QCoro::Task<bool> CameraDevicesCubit::restartCameraPreview(int index, ResolutionPreset preset, std::optional<bool> wide) {
  auto self = shared_from_this();
  if (_isRefreshing || _isToggling || state().isLoading) co_return false;
  const auto label = "restartCameraPreview(index: " + std::to_string(index);
  if (index < 0 || index >= static_cast<int>(state().cameras.size())) {
    zelvoLog()->warning(label + ") invalid index, cameras.length=" + std::to_string(state().cameras.size()));
    co_return false;
  }
  const auto camera = state().cameras[static_cast<std::size_t>(index)];
  auto* wrapper = wrapperOf(camera);
  if (!wrapper) {
    zelvoLog()->debug(label + ") skipped: camera is not WrapperCameraController");
    co_return false;
  }
  auto controller = std::dynamic_pointer_cast<oculane::CameraControllerWindows>(wrapper->controller());
  if (!controller) {
    zelvoLog()->debug(label + ") skipped: controller is not CameraControllerWindows");
    co_return false;
  }
  // Releasing the camera would end the recording, so the request is refused.
  if (wrapper->isRecording()) co_return false;
  const auto& id = camera->id();
  zelvoLog()->debug(label + ", preset: " + std::string(nameOf(preset)) + ") id=" + id);
  // Published before the first suspension, so the loading flag turns away a refresh, toggle or
  // second restart until this one is done.
  publish(state().withIsLoading(true));
  bool restarted = false;
  auto disposed = co_await camera->dispose();
  if (disposed.isSuccess()) {
    co_await sleepFor(_clock, kReleasePause);
    if (wide) {
      // The mode has to be stored before the rebuild that reads it. The new shape may lack the
      // requested preset, in which case the nearest supported one to medium replaces it. Without a
      // wide argument the preset is taken as given.
      _wideModes[id] = *wide;
      rebuildSupportedPresets();
      auto supported = _supportedResolutionPresets.find(id);
      if (supported != _supportedResolutionPresets.end() &&
          std::find(supported->second.begin(), supported->second.end(), preset) == supported->second.end()) {
        preset = preferredResolutionPreset(supported->second).value_or(preset);
      }
    }
    _resolutionPresets[id] = preset;
    controller->resolutionPreset = preset;
    // Goes through wideModeFor and not the argument, so a camera with a single shape keeps that
    // shape whatever was requested.
    controller->wide = wideModeFor(id);
    zelvoLog()->info("restartCameraPreview() finished index=" + std::to_string(index) + " preset=" + std::string(nameOf(preset)));
    restarted = true;
  } else {
    warnWithStackTrace("restartCameraPreview() failed index=" + std::to_string(index) + ": " + disposed.failure().value_or("unknown error"));
  }
  // Runs after success and failure alike, as the loading flag must be cleared in both cases.
  publish(state().withIsLoading(false).withSelectedResolutionPresets(_resolutionPresets).withSupportedResolutionPresets(
      _supportedResolutionPresets));
  co_return restarted;
}

void CameraDevicesCubit::applySettings(std::vector<std::string> activeCameraIds, std::map<std::string, ResolutionPreset> presets,
                                       std::map<std::string, bool> wideModes) {
  _activeCameraIds = withoutRepeats(std::move(activeCameraIds));
  _resolutionPresets = std::move(presets);
  // Compared before the move below, which replaces the old modes.
  const bool wideChanged = wideModes != _wideModes;
  _wideModes = std::move(wideModes);
  if (wideChanged) rebuildSupportedPresets();
  // The presets and modes stored above are still used once a refresh lists cameras.
  if (state().cameras.empty()) {
    zelvoLog()->debug("applySettings() skipped: no cameras loaded yet");
    return;
  }
  applySavedResolutionToCameras(state().cameras);
  const auto selection = buildSelectionFor(state().cameras);
  // A changed wide mode always publishes, because the supported presets were rebuilt and this
  // comparison does not look at them.
  if (!wideChanged && sameSelection(selection, state().isSelected) && _resolutionPresets == state().selectedResolutionPresets) {
    zelvoLog()->debug("applySettings() skipped: selection unchanged");
    return;
  }
  publish(state().withIsSelected(selection).withSelectedResolutionPresets(_resolutionPresets).withSupportedResolutionPresets(
      _supportedResolutionPresets));
}

}  // namespace quantorium
