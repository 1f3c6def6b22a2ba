/*
 * Runs one camera from initialisation to shutdown and turns its images into preview pixels and
 * recorder frames. The constructor sets up the camera and its image buffers; open registers a
 * texture and starts the capture thread, which waits for an image, converts it, passes it to the
 * recorder while recording and publishes it at a limited rate. Settings, format changes and
 * recording switches share the _camera lock with that thread, while _preview guards the latest
 * frame. A change of format or capture mode stops live video, rebuilds the queue and raises
 * _formatGeneration, which makes the capture thread start its clock choice and gap check afresh.
 */
#include "camera/vistrel/vistrel_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>

#include <QString>

#include "camera/vistrel/vistrel_arguments.h"

namespace quantorium::vistrel {

namespace {

// Passed in place of a new value, this makes the colour mode, trigger and gain setters return the
// current setting. kReadFrameRate does the same for the frame rate, which comes back through the
// output argument.
constexpr std::int32_t kRead = 0x8000;
constexpr std::int32_t kForcedStop = 0x4000;
constexpr double kReadFrameRate = 32768.0;
constexpr std::int64_t kPreviewIntervalTicks = 333332;  // 33.3332 ms in 100 ns
constexpr const char* kGapMessage = "uEye frame sequence gap detected. Partial recording retained.";

// Monotonic time in units of 100 ns, unaffected by changes of the wall clock. An uptime of 2 s and
// 500 ns gives 20,000,005.
std::int64_t steadyTicks() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec) / 100;
}

std::int64_t roundHalfAway(double v) { return std::llround(v); }

// Copies the bytes instead of casting the pointer, because an offset into a byte block need not be
// aligned for T. The caller must keep offset plus sizeof(T) inside the block.
template <class T>
T readAt(const std::uint8_t* block, std::size_t offset) {
  T value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

// Value and bounds are in the unit the camera uses; scale turns them into the integers that
// callers see and send back to set.
struct NumericEntry {
  const char* label;
  double value, lower, upper, step, scale;
  bool supportsAuto = false, isAuto = false;
};

// Bounds are rounded inward so that an offered integer does not fall outside the camera's range:
// with scale 1000 a lower bound of 0.0095 becomes 10 and an upper bound of 33.3337 becomes 33333.
// A step that would round to 0, such as 0.0001, is raised to 1.
void addNumeric(EncodableMap& map, const std::string& key, const NumericEntry& e, bool locked) {
  // An inverted range or a step that is not positive leaves the key out of the map, and set then
  // rejects it as unsupported.
  if (e.lower > e.upper || e.step <= 0) return;
  // A hair below or above the scaled bound is the float's error, not another integer.
  EncodableMap entry{{"label", e.label},
                     {"value", EncodableValue::integer(roundHalfAway(e.value * e.scale))},
                     {"min", EncodableValue::integer(static_cast<std::int64_t>(std::ceil(e.lower * e.scale - 1e-9)))},
                     {"max", EncodableValue::integer(static_cast<std::int64_t>(std::floor(e.upper * e.scale + 1e-9)))},
                     {"step", EncodableValue::integer(std::max<std::int64_t>(1, roundHalfAway(e.step * e.scale)))},
                     {"scale", EncodableValue(e.scale)},
                     {"supportsAuto", e.supportsAuto},
                     {"auto", e.isAuto},
                     {"locked", locked}};
  map.set(key, entry);
}

// Adds a property with a fixed list of values. Min and max come from the list, so with choices 0,
// 32 and 4098 the value 33 is inside the range though not selectable; set therefore checks the
// list as well.
void addChoices(EncodableMap& map, const std::string& key, const char* label, std::int64_t value,
                const std::vector<std::pair<std::int64_t, std::string>>& choices, bool locked) {
  if (choices.empty()) return;
  // A current value that is not on the list drops the whole property rather than showing a
  // selection that does not exist.
  if (std::none_of(choices.begin(), choices.end(), [&](const auto& c) { return c.first == value; })) return;
  std::int64_t lo = choices.front().first, hi = lo;
  EncodableList values, labels;
  for (const auto& [v, text] : choices) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    values.push_back(EncodableValue::integer(v));
    labels.push_back(EncodableValue(text));
  }
  EncodableMap entry{{"label", label},
                     {"value", EncodableValue::integer(value)},
                     {"min", EncodableValue::integer(lo)},
                     {"max", EncodableValue::integer(hi)},
                     {"step", EncodableValue::integer(1)},
                     {"scale", EncodableValue(1.0)},
                     {"supportsAuto", false},
                     {"auto", false},
                     {"locked", locked},
                     {"choices", values},
                     {"choiceLabels", labels},
                     {"kind", "enum"}};
  map.set(key, entry);
}

}  // namespace

// Takes year, month, day, hour, minute, second and millisecond in the computer's own time zone and
// returns microseconds since 1970, or -1 when they give no usable time. In a UTC zone, 2 January
// 1970 00:00:01.250 is 86,401 s and gives 86,401,250,000.
std::int64_t cameraLocalTimeToUtcUs(const std::uint16_t parts[7]) {
  if (parts[0] < 1970) return -1;
  std::tm local{};
  local.tm_year = parts[0] - 1900;
  local.tm_mon = parts[1] - 1;
  local.tm_mday = parts[2];
  local.tm_hour = parts[3];
  local.tm_min = parts[4];
  local.tm_sec = parts[5];
  // The zone's rules on the frame's own date decide its offset, not today's.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  // mktime reports failure as -1. Other negative results, such as the first hours of 1970 in a
  // zone east of UTC, get the same answer, so callers have one value to test for.
  if (seconds == static_cast<std::time_t>(-1) || seconds < 0) return -1;
  return static_cast<std::int64_t>(seconds) * 1'000'000 + static_cast<std::int64_t>(parts[6]) * 1000;
}

// Gives the number of frames that fit in 64 MiB, kept between 3 and 16. A frame of 8,294,400 bytes
// gives 8, one of 1,228,800 would give 54 and is cut to 16, and one of 30,000,000 would give 2 and
// is raised to 3. Zero bytes count as one, which avoids a division by zero.
int imageBufferCount(std::uint64_t frameBytes) {
  const auto count = static_cast<std::uint64_t>(67'108'864) / std::max<std::uint64_t>(frameBytes, 1);
  if (count >= 17) return 16;
  if (count <= 2) return 3;
  return static_cast<int>(count);
}

Session::Session(const UeyeRuntime& runtime, std::uint32_t deviceId, std::shared_ptr<EncoderCatalogue> hardware)
    : _runtime(runtime), _quickSyncAvailable(hardware != nullptr), _recorder(std::move(hardware)) {
  // The handle is passed by address: it goes in as the device id with a flag bit added, so device
  // 3 becomes 0x8003, and afterwards serves as the camera's handle in later calls.
  _handle = deviceId | 0x8000u;
  checkUeye(UEYE(_runtime, is_InitCamera)(&_handle, nullptr), "is_InitCamera");
  try {
    std::int32_t rect[4] = {};
    checkUeye(UEYE(_runtime, is_AOI)(_handle, 2, rect, sizeof rect), "is_AOI");
    _width = rect[2];
    _height = rect[3];
    std::uint8_t sensor[80] = {};
    checkUeye(UEYE(_runtime, is_GetSensorInfo)(_handle, sensor), "sensor information");
    _monochrome = sensor[34] == 1;
    const std::int32_t start = _monochrome ? 6 : 0;
    checkUeye(UEYE(_runtime, is_SetColorMode)(_handle, start), "capture color mode");
    checkUeye(UEYE(_runtime, is_SetExternalTrigger)(_handle, 0), "free-running trigger");
    checkUeye(UEYE(_runtime, is_SetDisplayMode)(_handle, 1), "memory capture mode");
    _colorMode = start;
    auto* setColorMode = UEYE(_runtime, is_SetColorMode);
    // A format counts as supported when the camera both accepts it and reports it back. The
    // probing leaves the camera in whichever mode it took last, so the starting mode has to be set
    // again after the loop.
    for (const auto& format : colorFormats()) {
      if (setColorMode(_handle, format.code) == 0 && setColorMode(_handle, kRead) == format.code) _supportedFormats.push_back(format);
    }
    checkUeye(setColorMode(_handle, _colorMode), "restore default color mode");
    enforceFrameRateLimit();
    // Comes after the probe because the buffers are sized from _width, _height and the final
    // _colorMode.
    allocateImageMemory();
    std::uint8_t board[64] = {};
    // A failure in this part is no error: _gpioMask stays 0 and propertiesLocked then leaves out
    // the overlay switch.
    if (UEYE(_runtime, is_GetCameraInfo)(_handle, board) == 0 && ((board[55] & 0xF0) == 0x60 || (board[55] & 0xF0) == 0x80)) {
      auto* io = UEYE(_runtime, is_IO);
      for (std::uint32_t i = 0; i < 2; ++i) {
        std::uint32_t block[16] = {};
        block[0] = 1u << i;
        if (io(_handle, 29, block, sizeof block) == 0 && (block[2] == 1 || block[2] == 2)) _gpioMask |= 1u << i;
      }
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the camera and the
    // buffers allocated so far must be released here.
    closeCamera();
    throw;
  }
}

Session::~Session() {
  try {
    stopCapture();
  } catch (const std::exception&) {
    // The camera handle is gone either way.
  }
  // By now weak_from_this can no longer be locked, so the release callback holds an empty pointer
  // and does not revive the session.
  releaseTexture();
}

// Without a hardware encoder the camera may run at no more than 121 FPS. Rates are compared in
// whole thousandths: 121.0004 rounds to 121000 and passes, 121.0006 rounds to 121001 and is
// limited. Outside the constructor the caller holds _camera.
void Session::enforceFrameRateLimit() {
  if (_quickSyncAvailable) return;
  double fps = 0;
  checkUeye(UEYE(_runtime, is_SetFrameRate)(_handle, kReadFrameRate, &fps), "read legacy capture rate");
  if (roundHalfAway(fps * 1000) <= 121000) return;
  double actual = 0;
  checkUeye(UEYE(_runtime, is_SetFrameRate)(_handle, 121.0, &actual), "limit capture to 121 FPS without Intel Quick Sync");
  // The camera reports the rate it really chose, which can differ from the one asked for, so the
  // answer is checked again.
  if (roundHalfAway(actual * 1000) > 121000) throw VistrelError("This camera mode cannot capture at 121 FPS or below without Intel Quick Sync");
}

void Session::allocateImageMemory() {
  const auto& format = findColorFormat(_colorMode);
  // The runtime's sizes are checked before anything is allocated from them.
  if (_width < 1 || _height < 1) throw VistrelError("Image too large");
  // Counts at least 4 bytes per pixel even for 8-bit formats; 1920 x 1080 gives 8,294,400. The
  // factors are widened to 64 bits first, because the product could overflow 32.
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(_height) * static_cast<std::uint64_t>(std::max(4, format.bits / 8)) *
                                   static_cast<std::uint64_t>(_width);
  if (frameBytes < 1 || frameBytes > kMaxImageBytes) throw VistrelError("Image too large");
  const int count = imageBufferCount(frameBytes);
  const int bits = _colorMode == 3 ? 15 : format.bits;
  for (int i = 0; i < count; ++i) {
    char* data = nullptr;
    std::int32_t id = 0;
    checkUeye(UEYE(_runtime, is_AllocImageMem)(_handle, _width, _height, bits, &data, &id), "allocate image memory");
    // Noted before the buffer joins the sequence, so that cleanup also frees it when
    // is_AddToSequence fails.
    _imageBuffers.emplace_back(data, id);
    checkUeye(UEYE(_runtime, is_AddToSequence)(_handle, data, id), "add image memory");
  }
  std::int32_t x = 0, y = 0, readBits = 0, pitch = 0;
  checkUeye(UEYE(_runtime, is_InquireImageMem)(_handle, _imageBuffers.front().first, _imageBuffers.front().second, &x, &y, &readBits, &pitch),
            "image pitch");
  const std::uint64_t lineBytes = static_cast<std::uint64_t>(_width) * static_cast<std::uint64_t>(format.bits) / 8;
  // captureOne reads pitch times height bytes from each buffer, so a pitch shorter than one line,
  // or a total above the limit, must not get through. A 1920 pixel line at 24 bits needs at least
  // 5760 bytes.
  if (pitch < 1 || static_cast<std::uint64_t>(pitch) < lineBytes || static_cast<std::uint64_t>(pitch) * static_cast<std::uint64_t>(_height) > kMaxImageBytes) {
    throw VistrelError("image pitch failed (uEye " + std::to_string(pitch) + ")");
  }
  _pitch = pitch;
  checkUeye(UEYE(_runtime, is_InitImageQueue)(_handle, 0), "initialize image queue");
  _queueActive = true;
}

// Detaches the buffers from the camera without freeing them, which lets configureFormat put the
// old ones back. Unlike closeCamera it throws on failure, because a format change must not go on
// with a queue still in place.
void Session::exitImageQueue() {
  if (_queueActive) {
    checkUeye(UEYE(_runtime, is_ExitImageQueue)(_handle), "exit image queue");
    _queueActive = false;
  }
  checkUeye(UEYE(_runtime, is_ClearSequence)(_handle), "clear sequence");
}

// The buffers must already be out of the sequence; callers clear it first. Results are ignored, as
// nothing is left to try for a buffer that will not be freed.
void Session::freeImageBuffers(const std::vector<std::pair<char*, std::int32_t>>& buffers) {
  auto* release = UEYE(_runtime, is_FreeImageMem);
  for (const auto& [data, id] : buffers) release(_handle, data, id);
}

// Stops in dependency order: the capture thread, the recorder it feeds, live video, then the
// camera itself. The caller must not hold _camera, because the thread needs that lock to finish
// its pass and the join would wait forever. A second call finds no thread and a zero handle.
void Session::stopCapture() {
  _capturing = false;
  if (_captureThread.joinable()) {
    // A thread cannot join itself; the error a self-join stands for is thrown explicitly.
    if (_captureThread.get_id() == std::this_thread::get_id()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    _captureThread.join();
  }
  _recorder.stop();
  if (_handle != 0) UEYE(_runtime, is_StopLiveVideo)(_handle, kForcedStop);
  closeCamera();
}

// Goes on whatever the single calls return, since it also runs during error handling. The queue
// goes before the sequence, the sequence before its memory and the camera last, as the other calls
// need its handle. The zero handle makes a repeated call harmless and tells captureOne to stop.
void Session::closeCamera() {
  if (_handle == 0) return;
  if (_queueActive) UEYE(_runtime, is_ExitImageQueue)(_handle);
  _queueActive = false;
  UEYE(_runtime, is_ClearSequence)(_handle);
  freeImageBuffers(_imageBuffers);
  _imageBuffers.clear();
  UEYE(_runtime, is_ExitCamera)(_handle);
  _handle = 0;
}

// --- preview and capture

void Session::open(TextureRegistrar& textures) {
  // A second open keeps the running thread and its texture. A thread that ended by itself also
  // stays joinable until stopCapture joins it.
  if (_captureThread.joinable()) return;
  _textures = &textures;
  // The texture callback holds a weak pointer, so a registered texture does not keep the session
  // alive; a request that comes after its end gets no pixels.
  std::weak_ptr<const Session> weak = weak_from_this();
  _textureId = textures.registerTexture([weak]() -> std::optional<PixelBuffer> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return self->copyPreviewPixels();
  });
  if (_textureId < 0) throw VistrelError("Texture registration failed");
  {
    std::lock_guard lock(_camera);
    checkUeye(UEYE(_runtime, is_CaptureVideo)(_handle, 0), "is_CaptureVideo");
  }
  // Set before the thread starts, because captureLoop ends at once when it finds the flag false.
  _capturing = true;
  _captureThread = std::thread([this] { captureLoop(); });
}

EncodableMap Session::openResult() const {
  std::lock_guard lock(_camera);
  return EncodableMap{{"textureId", EncodableValue::integer(_textureId)}, {"width", _width}, {"height", _height}};
}

void Session::releaseTexture() {
  if (_textureId < 0 || !_textures) return;
  const auto id = _textureId;
  // Cleared before the texture is unregistered, so a repeated call returns early and the plug-in
  // no longer finds the session by this id.
  _textureId = -1;
  // The session lives until the engine is done with its texture.
  auto keep = weak_from_this().lock();
  _textures->unregisterTexture(id, [keep] {});
}

// The lock covers just the copying of a pointer, and the pixels are copied outside it, so a slow
// reader does not delay the capture thread. Without a frame so far, or right after a format
// change, there is nothing to show.
std::optional<PixelBuffer> Session::copyPreviewPixels() const {
  std::shared_ptr<const Frame> frame;
  {
    std::lock_guard lock(_preview);
    frame = _latest;
  }
  if (!frame) return std::nullopt;
  PixelBuffer buffer{frame->pixels, static_cast<int>(frame->width), static_cast<int>(frame->height)};
  for (std::size_t i = 0; i + 3 < buffer.rgba.size(); i += 4) {
    // Exchanges the first and third byte of each pixel and makes it opaque: 10, 20, 30, 0 becomes
    // 30, 20, 10, 255. This works on a copy, as the recorder may share the same frame.
    std::swap(buffer.rgba[i], buffer.rgba[i + 2]);
    buffer.rgba[i + 3] = 255;
  }
  return buffer;
}

// Repeats captureOne until _capturing is cleared. An exception ends the loop for good: its text is
// kept in _lastError, where startRecording and statistics find it, and a recording under way is
// failed with the same message.
void Session::captureLoop() {
  JpegDecoder jpeg;
  bool sourceDecided = false, useDeviceClock = false;
  std::uint64_t lastFrameNumber = 0, seenGeneration = 0;
  std::int64_t lastPublish = 0;
  {
    std::lock_guard lock(_camera);
    seenGeneration = _formatGeneration;
  }
  while (_capturing) {
    try {
      captureOne(jpeg, sourceDecided, useDeviceClock, lastFrameNumber, lastPublish, seenGeneration);
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(_camera);
        _lastError = e.what();
      }
      _recorder.fail(e.what());
      _capturing = false;
    }
  }
}

void Session::captureOne(JpegDecoder& jpeg, bool& sourceDecided, bool& useDeviceClock, std::uint64_t& lastFrameNumber,
                         std::int64_t& lastPublish, std::uint64_t& seenGeneration) {
  auto frame = std::make_shared<Frame>();
  {
    // Held through the wait and the conversion, so no caller can replace the buffers or the format
    // while an image is being read. In return, callers may wait for the 50 ms timeout or for a
    // whole conversion.
    std::unique_lock lock(_camera);
    if (_handle == 0) {
      _capturing = false;
      return;
    }
    // After a restart of the queue the old frame number and clock choice no longer apply. A last
    // number of 0 skips the gap check for one frame, and a last publish time of 0 lets the new
    // picture appear without waiting out the interval.
    if (_formatGeneration != seenGeneration) {
      seenGeneration = _formatGeneration;
      sourceDecided = false;
      lastPublish = 0;
      lastFrameNumber = 0;
    }
    char* data = nullptr;
    std::int32_t id = 0;
    const int waited = UEYE(_runtime, is_WaitForNextImage)(_handle, 50, &data, &id);
    // This result is not a failure: the pass ends without a frame, and the loop tests _capturing
    // again with the lock free in between.
    if (waited == 122) return;
    checkUeye(waited, "is_WaitForNextImage");
    // The image belongs to this pass until is_UnlockSeqBuf, so the success path and the failure
    // path must both give it back.
    try {
      std::uint8_t info[96] = {};
      const bool valid = UEYE(_runtime, is_GetImageInfo)(_handle, id, info, sizeof info) == 0;
      _imageInfoValid = valid;
      if (valid) _ioStatus = readAt<std::uint32_t>(info, 40);
      const auto deviceTime = readAt<std::uint64_t>(info, 8);
      // The first frame of a generation settles which clock stamps the frames. Device time and
      // steady time have different origins, so switching between them would make timestamps jump;
      // a device time that goes missing later is an error instead.
      if (!sourceDecided) {
        useDeviceClock = valid && deviceTime != 0;
        sourceDecided = true;
      }
      if (useDeviceClock && (!valid || deviceTime == 0)) throw VistrelError("uEye device timestamp unavailable");
      frame->timestamp = useDeviceClock ? static_cast<std::int64_t>(deviceTime) : steadyTicks();
      if (valid) {
        std::uint16_t parts[7];
        std::memcpy(parts, info + 16, sizeof parts);
        frame->hostTimeUs = cameraLocalTimeToUtcUs(parts);
        if (frame->hostTimeUs > 0) frame->timestampKind = 2;
      }
      frame->frameNumber = valid ? readAt<std::uint64_t>(info, 48) : 0;
      // Consecutive frames must be numbered one apart: after 100, frame 102 fails the recording. A
      // 0 on either side means the number is unknown and skips the test. Capture and preview go on
      // after a gap.
      if (_recording && lastFrameNumber != 0 && frame->frameNumber != 0 && frame->frameNumber != lastFrameNumber + 1) {
        _recorder.fail(kGapMessage);
      }
      lastFrameNumber = frame->frameNumber;
      frame->width = static_cast<std::uint32_t>(_width);
      frame->height = static_cast<std::uint32_t>(_height);
      const auto length = static_cast<std::size_t>(_pitch) * static_cast<std::size_t>(_height);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      if (_colorMode == kJpegColorMode) {
        jpeg.decode(bytes, length, _width, _height, frame->pixels);
      } else {
        convertPixels(bytes, length, _pitch, _width, _height, _colorMode, frame->pixels);
      }
      // Drawn into the shared pixels before the push, so the indicators show in both the recording
      // and the preview.
      if (_gpioOverlay && valid) drawGpioIndicators(frame->pixels, _width, _height, readAt<std::uint32_t>(info, 40), _gpioMask);
    } catch (...) {
      // The result is ignored here so that the exception being handled reaches the loop and not a
      // second one.
      UEYE(_runtime, is_UnlockSeqBuf)(_handle, id, data);
      throw;
    }
    checkUeye(UEYE(_runtime, is_UnlockSeqBuf)(_handle, id, data), "is_UnlockSeqBuf");
    // Pushed under _camera, the lock under which _recording changes; once stopRecording has
    // cleared the flag, no late frame can follow.
    if (_recording) _recorder.push(frame);
  }
  ++_framesReceived;
  const auto now = steadyTicks();
  // Recording gets every frame, the preview at most about 30 a second. At an even 60 FPS two
  // intervals make 333,333 ticks, one more than the limit, so every second frame is shown.
  if (now - lastPublish <= kPreviewIntervalTicks) return;
  {
    std::lock_guard lock(_preview);
    _latest = frame;
  }
  if (_textures && _textureId >= 0) _textures->markFrameAvailable(_textureId);
  lastPublish = now;
}

std::string Session::lastError() const {
  std::lock_guard lock(_camera);
  return _lastError;
}

// --- properties

double Session::readFrameRate(const char* what) {
  double fps = 0;
  checkUeye(UEYE(_runtime, is_SetFrameRate)(_handle, kReadFrameRate, &fps), what);
  return fps;
}

// Reads five pairs of 32-bit values, 8 bytes each. With check set, the first failing read throws
// under its own name; without it the result is empty, which lets propertiesLocked leave out the
// size controls.
std::optional<Session::Limits> Session::readLimits(bool check) {
  auto* aoi = UEYE(_runtime, is_AOI);
  std::int32_t minimum[2], maximum[2], step[2], posMin[2], posStep[2];
  const std::pair<std::uint32_t, std::int32_t*> reads[] = {{8, minimum}, {16, maximum}, {18, step}, {7, posMin}, {17, posStep}};
  const char* names[] = {"AOI minimum", "AOI maximum", "AOI size increment", "AOI position minimum", "AOI position increment"};
  for (std::size_t i = 0; i < 5; ++i) {
    const int result = aoi(_handle, reads[i].first, reads[i].second, 8);
    if (check) checkUeye(result, names[i]);
    else if (result != 0) return std::nullopt;
  }
  return Limits{minimum[0], minimum[1], maximum[0], maximum[1], step[0], step[1], posMin[0], posMin[1], posStep[0], posStep[1]};
}

EncodableMap Session::properties() {
  std::lock_guard lock(_camera);
  return propertiesLocked();
}

// Builds the property map from what the camera reports now; a feature that cannot be read is left
// out instead of failing the call. The caller already holds _camera, which lets set and
// configureFormat build their answers without taking the lock again.
EncodableMap Session::propertiesLocked() {
  EncodableMap map;
  const bool recording = _recording;
  std::int32_t rect[4] = {};
  const bool rectRead = UEYE(_runtime, is_AOI)(_handle, 2, rect, sizeof rect) == 0;
  if (auto limits = readLimits(false); rectRead && limits) {
    const auto& l = *limits;
    addNumeric(map, "ueyeWidth", {"Width (px)", double(rect[2]), double(l.minW), double(l.maxW), double(l.stepW), 1}, recording);
    addNumeric(map, "ueyeHeight", {"Height (px)", double(rect[3]), double(l.minH), double(l.maxH), double(l.stepH), 1}, recording);
    // The highest offset is the one for the narrowest window: limits of 1920 and 32 give 1888.
    // What fits the width in use is checked by configureFormat.
    addNumeric(map, "ueyeOffsetX", {"Offset X (px)", double(rect[0]), double(l.posMinX), double(l.maxW - l.minW), double(l.posStepX), 1}, recording);
    addNumeric(map, "ueyeOffsetY", {"Offset Y (px)", double(rect[1]), double(l.posMinY), double(l.maxH - l.minH), double(l.posStepY), 1}, recording);
  }
  std::vector<std::pair<std::int64_t, std::string>> formats;
  for (const auto& f : _supportedFormats) formats.emplace_back(f.code, f.label);
  addChoices(map, "ueyeColorMode", "Camera pixel format", _colorMode, formats, recording);

  auto* trigger = UEYE(_runtime, is_SetExternalTrigger);
  const std::int32_t currentTrigger = trigger(_handle, kRead);
  const std::int32_t supportedTriggers = trigger(_handle, 0x8004);
  std::vector<std::pair<std::int64_t, std::string>> triggers{{0, "Off (free run)"}};
  for (const auto& [value, label] : std::vector<std::pair<std::int32_t, const char*>>{
           {4098, "External rising edge"}, {4097, "External falling edge"}, {32, "Freerun sync rising edge"}, {16, "Freerun sync falling edge"}}) {
    // All bits of a mode must be present. 4098 is 4096 plus 2, so a camera that reports 4096 and 1
    // but not 2 gets the falling edge and not the rising one.
    if (supportedTriggers >= 0 && (supportedTriggers & value) == value) triggers.emplace_back(value, label);
  }
  // With free run as the single choice there is nothing to select, so no control is offered.
  if (currentTrigger >= 0 && triggers.size() >= 2) {
    addChoices(map, "ueyeTriggerMode", "External trigger / shutter synchronization", currentTrigger, triggers, recording);
  }

  auto* feature = UEYE(_runtime, is_DeviceFeature);
  std::uint32_t features = 0, shutter = 0;
  if (feature(_handle, 1, &features, 4) == 0 && feature(_handle, 7, &shutter, 4) == 0) {
    std::vector<std::pair<std::int64_t, std::string>> shutters;
    for (const auto& [value, label] : std::vector<std::pair<std::uint32_t, const char*>>{
             {1, "Rolling shutter"}, {2, "Global shutter"}, {64, "Rolling shutter with global start"}, {128, "Global shutter (alternative timing)"}}) {
      if (features & value) shutters.emplace_back(value, label);
    }
    addChoices(map, "ueyeShutterMode", "Shutter mode", shutter, shutters, recording);
  }

  if (_gpioMask != 0) {
    addNumeric(map, "ueyeGpioOverlay", {"Show GPIO indicators in preview and MP4", _gpioOverlay ? 1.0 : 0.0, 0, 1, 1, 1}, false);
    if (auto entry = map.find("ueyeGpioOverlay")) {
      auto copy = *entry->asMap();
      copy.set("kind", "boolean");
      map.set("ueyeGpioOverlay", copy);
    }
  }

  auto* autoParameter = UEYE(_runtime, is_SetAutoParameter);
  double autoShutter = 0, autoGain = 0, unused = 0;
  const bool autoShutterReadable = autoParameter(_handle, 0x8803, &autoShutter, &unused) == 0;
  const bool autoGainReadable = autoParameter(_handle, 0x8801, &autoGain, &unused) == 0;

  auto* exposure = UEYE(_runtime, is_Exposure);
  double exposureMs = 0, range[3] = {};
  if (exposure(_handle, 7, &exposureMs, 8) == 0 && exposure(_handle, 6, range, sizeof range) == 0) {
    // The camera works in milliseconds and scale 1000 makes microseconds of them, so 16.667 ms is
    // sent as 16667. Lower and upper bound and step come from the range just read.
    addNumeric(map, "ueyeExposureUs", {"Exposure (ms)", exposureMs, range[0], range[1], range[2], 1000, autoShutterReadable, autoShutter != 0}, false);
  }
  const int gain = UEYE(_runtime, is_SetHardwareGain)(_handle, kRead, -1, -1, -1);
  if (gain >= 0 && gain <= 100) {
    addNumeric(map, "ueyeGain", {"Master gain (%)", double(gain), 0, 100, 1, 1, autoGainReadable, autoGain != 0}, false);
  }
  double brightness = 0;
  if ((autoShutterReadable || autoGainReadable) && autoParameter(_handle, 0x8001, &brightness, &unused) == 0) {
    addNumeric(map, "ueyeBrightnessTarget", {"Auto brightness target (0-255)", brightness, 0, 255, 1, 1}, false);
  }
  double fps = 0, minTime = 0, maxTime = 0, interval = 0;
  if (UEYE(_runtime, is_SetFrameRate)(_handle, kReadFrameRate, &fps) == 0 &&
      UEYE(_runtime, is_GetFrameTimeRange)(_handle, &minTime, &maxTime, &interval) == 0 && minTime > 0 && maxTime > 0) {
    // The shortest frame time gives the highest rate and the longest the lowest. A minimum of
    // 0.005 s means 200 FPS, which is cut to 121 without a hardware encoder so that the control
    // does not offer what enforceFrameRateLimit would take back.
    double upper = 1.0 / minTime;
    if (!_quickSyncAvailable && upper >= 121.0) upper = 121.0;
    addNumeric(map, "ueyeFrameRate", {"Frame rate (fps)", fps, 1.0 / maxTime, upper, 0.001, 1000}, recording);
  }
  auto* pixelClock = UEYE(_runtime, is_PixelClock);
  std::uint32_t clock = 0, count = 0;
  if (pixelClock(_handle, 5, &clock, 4) == 0 && pixelClock(_handle, 1, &count, 4) == 0 && count >= 1 && count <= 9999) {
    std::vector<std::uint32_t> clocks(count);
    if (pixelClock(_handle, 2, clocks.data(), static_cast<std::uint32_t>(count * 4)) == 0) {
      // Sorted because the first and last entries serve as min and max. The list is also stored as
      // choices, so with 20, 30 and 40 a value of 25 is refused by set.
      std::sort(clocks.begin(), clocks.end());
      addNumeric(map, "ueyePixelClock", {"Pixel clock (MHz)", double(clock), double(clocks.front()), double(clocks.back()), 1, 1}, recording);
      if (auto entry = map.find("ueyePixelClock")) {
        auto copy = *entry->asMap();
        EncodableList values;
        for (auto c : clocks) values.push_back(EncodableValue::integer(c));
        copy.set("choices", values);
        map.set("ueyePixelClock", copy);
      }
    }
  }
  std::int32_t gamma = 0;
  if (UEYE(_runtime, is_Gamma)(_handle, 3, &gamma, 4) == 0) {
    // The camera holds gamma in hundredths: a reading of 160 is 1.6 and goes out as 160 again,
    // with 1 and 1000 as bounds.
    addNumeric(map, "ueyeGamma", {"Gamma", gamma / 100.0, 0.01, 10.0, 0.01, 100}, false);
  }
  return map;
}

// Takes value as the scaled integer that properties hands out and checks it against a map read
// under the same lock, so the limits are the ones in force now. The answer is read anew, because
// one setting can move the limits of others.
EncodableMap Session::set(const std::string& key, std::int64_t value, bool automatic) {
  std::lock_guard lock(_camera);
  const auto map = propertiesLocked();
  const auto* found = map.find(key);
  if (!found || !found->asMap()) throw VistrelError("Unsupported uEye property: " + key);
  const auto& entry = *found->asMap();
  // Both helpers that build entries write min and max, so the lookups find them. The test also
  // applies in automatic mode, where the value itself is not used: the caller still has to send
  // one in range.
  if (value < *entry.find("min")->asInt() || value > *entry.find("max")->asInt()) throw VistrelError("uEye property outside current range");
  if (const auto* choices = entry.find("choices"); choices && choices->asList()) {
    const auto& list = *choices->asList();
    if (std::none_of(list.begin(), list.end(), [&](const EncodableValue& c) { return c.asInt() == value; })) {
      throw VistrelError("Unsupported uEye setting value");
    }
  }
  if (entry.find("locked")->asBool() == true) throw VistrelError("Stop recording before changing capture timing");
  const bool supportsAuto = entry.find("supportsAuto")->asBool() == true;
  if (automatic && !supportsAuto) throw VistrelError("Auto mode unsupported");
  double autoValue = automatic ? 1.0 : 0.0, unused = 0;
  if (key == "ueyeExposureUs") {
    // Automatic control is switched in both directions, and off before the manual exposure is
    // written, so that it does not go on adjusting the new value.
    if (supportsAuto) checkUeye(UEYE(_runtime, is_SetAutoParameter)(_handle, 0x8802, &autoValue, &unused), "auto exposure");
    if (!automatic) {
      // Back from microseconds to the camera's milliseconds: 16667 becomes 16.667.
      double ms = static_cast<double>(value) / 1000.0;
      checkUeye(UEYE(_runtime, is_Exposure)(_handle, 12, &ms, 8), "exposure");
    }
  } else if (key == "ueyeGain") {
    if (supportsAuto) checkUeye(UEYE(_runtime, is_SetAutoParameter)(_handle, 0x8800, &autoValue, &unused), "auto gain");
    if (!automatic) checkUeye(UEYE(_runtime, is_SetHardwareGain)(_handle, static_cast<std::int32_t>(value), -1, -1, -1), "gain");
  } else if (key == "ueyeBrightnessTarget") {
    double target = static_cast<double>(value);
    checkUeye(UEYE(_runtime, is_SetAutoParameter)(_handle, 0x8000, &target, &unused), "brightness target");
  } else if (key == "ueyeFrameRate") {
    double actual = 0;
    checkUeye(UEYE(_runtime, is_SetFrameRate)(_handle, static_cast<double>(value) / 1000.0, &actual), "frame rate");
  } else if (key == "ueyePixelClock") {
    auto clock = static_cast<std::uint32_t>(value);
    checkUeye(UEYE(_runtime, is_PixelClock)(_handle, 6, &clock, 4), "pixel clock");
  } else if (key == "ueyeGamma") {
    auto gamma = static_cast<std::int32_t>(value);
    checkUeye(UEYE(_runtime, is_Gamma)(_handle, 1, &gamma, 4), "gamma");
  } else if (key == "ueyeTriggerMode" || key == "ueyeShutterMode") {
    setCaptureMode(key, static_cast<std::int32_t>(value));
  } else if (key == "ueyeGpioOverlay") {
    _gpioOverlay = value != 0;
  }
  // A new pixel clock, rate or mode can lift the frame rate over the limit, so it is checked after
  // each change and before the answer is built.
  enforceFrameRateLimit();
  return propertiesLocked();
}

// True when size and colour mode still match what the buffers were allocated for. A failed read
// counts as changed, the cautious answer for both callers in setCaptureMode.
bool Session::layoutUnchanged() {
  std::int32_t rect[4] = {};
  if (UEYE(_runtime, is_AOI)(_handle, 2, rect, sizeof rect) != 0) return false;
  return rect[2] == _width && rect[3] == _height && UEYE(_runtime, is_SetColorMode)(_handle, kRead) == _colorMode;
}

// Changes the trigger or shutter mode on a live camera while the caller holds _camera: stop video,
// leave the queue, apply, check the layout, start the queue, resume. If a step fails it goes back
// to the mode read at the start.
void Session::setCaptureMode(const std::string& key, std::int32_t value) {
  const bool shutterKey = key == "ueyeShutterMode";
  auto* trigger = UEYE(_runtime, is_SetExternalTrigger);
  auto* feature = UEYE(_runtime, is_DeviceFeature);
  const std::int32_t t = trigger(_handle, kRead);
  std::uint32_t s = 0;
  const int r = feature(_handle, 7, &s, 4);
  if (shutterKey && r != 0) throw VistrelError("Shutter mode unavailable");
  if (t < 0) throw VistrelError("Trigger mode unavailable");
  // This test and the next keep one rule from both sides: shutter mode 64 needs a trigger, so it
  // cannot be chosen without one, nor the trigger switched off while it is active.
  if (shutterKey && value == 64 && t == 0) throw VistrelError("Enable external trigger before selecting global start");
  if (!shutterKey && value == 0 && r == 0 && s == 64) throw VistrelError("Select another shutter mode before disabling trigger");
  // Choosing the mode already in force returns before capture is interrupted.
  if (value == (shutterKey ? static_cast<std::int32_t>(s) : t)) return;
  const auto apply = [&](std::int32_t mode) {
    if (shutterKey) {
      auto v = static_cast<std::uint32_t>(mode);
      return feature(_handle, 6, &v, 4);
    }
    return trigger(_handle, mode);
  };
  const bool wasCapturing = _capturing;
  if (wasCapturing) checkUeye(UEYE(_runtime, is_StopLiveVideo)(_handle, kForcedStop), "stop capture for timing change");
  try {
    checkUeye(UEYE(_runtime, is_ExitImageQueue)(_handle), "reset image queue");
    _queueActive = false;
    checkUeye(apply(value), "set capture mode");
    // The buffers are kept across this change, so a new size or format would no longer fit them;
    // it is treated as a failure and undone.
    if (!layoutUnchanged()) throw VistrelError("Capture mode changed image layout");
    checkUeye(UEYE(_runtime, is_InitImageQueue)(_handle, 0), "restart image queue");
    _queueActive = true;
    if (wasCapturing) checkUeye(UEYE(_runtime, is_CaptureVideo)(_handle, 0), "resume capture");
    ++_formatGeneration;
    _imageInfoValid = false;
  } catch (const VistrelError& e) {
    const std::string message = e.what();
    if (_queueActive) UEYE(_runtime, is_ExitImageQueue)(_handle);
    _queueActive = false;
    bool unchanged = false;
    // Stays false when the old mode is refused, and video is then not restarted on a layout that
    // may not match the buffers.
    if (apply(shutterKey ? static_cast<std::int32_t>(s) : t) == 0) unchanged = layoutUnchanged();
    _queueActive = UEYE(_runtime, is_InitImageQueue)(_handle, 0) == 0;
    bool resumed = true;
    if (wasCapturing && _queueActive && unchanged) resumed = UEYE(_runtime, is_CaptureVideo)(_handle, 0) == 0;
    ++_formatGeneration;
    _imageInfoValid = false;
    // With the old mode running again the caller gets the original error and capture continues.
    // Otherwise the session is marked as failed, which ends the capture loop and blocks later
    // recordings.
    if (unchanged && _queueActive && resumed) throw;
    _lastError = message + "; could not restore capture; reconnect camera";
    _capturing = false;
    throw VistrelError(_lastError);
  }
}

// Puts the earlier rate and manual exposure back after a format change, moved into the limits of
// the new format. An old rate of 200 FPS with a shortest frame time of 0.01 s becomes 100. Values
// of 0, left by a failed read, are skipped.
void Session::restoreBoundedTiming(double fps, double autoShutter, double exposure) {
  double minTime = 0, maxTime = 0, interval = 0;
  if (fps > 0 && UEYE(_runtime, is_GetFrameTimeRange)(_handle, &minTime, &maxTime, &interval) == 0 && minTime > 0 && maxTime > 0) {
    fps = std::clamp(fps, 1.0 / maxTime, 1.0 / minTime);
    double actual = 0;
    checkUeye(UEYE(_runtime, is_SetFrameRate)(_handle, fps, &actual), "restore bounded FPS");
  }
  enforceFrameRateLimit();
  double range[3] = {};
  if (autoShutter == 0 && exposure > 0 && UEYE(_runtime, is_Exposure)(_handle, 6, range, sizeof range) == 0) {
    // The upper bound is raised to the lower one if needed, because std::clamp requires ordered
    // bounds.
    exposure = std::clamp(exposure, range[0], std::max(range[0], range[1]));
    // Rounds down to the camera's grid, counted from the lower bound: with a lower bound of 0.1
    // and a step of 0.05, an exposure of 0.27 lies 3.4 steps up, is cut to 3 and becomes 0.25.
    if (range[2] > 0) exposure = range[0] + std::floor((exposure - range[0]) / range[2]) * range[2];
    checkUeye(UEYE(_runtime, is_Exposure)(_handle, 12, &exposure, 8), "restore bounded exposure");
  }
}

// Changes position, size and colour mode together; arguments left out keep their current value.
// The old buffers stay allocated until the new format runs, so a failure can return to them
// without allocating memory.
EncodableMap Session::configureFormat(const EncodableMap& arguments) {
  std::lock_guard lock(_camera);
  if (_recording) throw VistrelError("Stop recording before changing image format");
  std::int32_t old[4] = {};
  checkUeye(UEYE(_runtime, is_AOI)(_handle, 2, old, sizeof old), "read AOI");
  const auto argument = [&](const char* name, std::int64_t current) {
    return static_cast<std::int32_t>(readIntArgument(arguments, name, current));
  };
  const std::int32_t x = argument("x", old[0]), y = argument("y", old[1]), width = argument("width", old[2]),
                     height = argument("height", old[3]), colorMode = argument("colorMode", _colorMode);
  if (std::none_of(_supportedFormats.begin(), _supportedFormats.end(), [&](const ColorFormat& f) { return f.code == colorMode; })) {
    throw VistrelError("Unsupported camera color format");
  }
  const auto l = *readLimits(true);
  const auto fits = [](std::int32_t v, std::int32_t lo, std::int32_t hi, std::int32_t step) { return lo <= v && v <= hi && v % step == 0; };
  // The increments are tested first, as fits divides by them. Multiples count from zero: width 645
  // with increment 8 leaves 5 and is refused. The offset limit follows the requested width, so
  // 1280 of 1920 pixels allows x up to 640.
  if (l.stepW <= 0 || l.stepH <= 0 || l.posStepX <= 0 || l.posStepY <= 0 || !fits(width, l.minW, l.maxW, l.stepW) ||
      !fits(height, l.minH, l.maxH, l.stepH) || !fits(x, l.posMinX, l.maxW - width, l.posStepX) || !fits(y, l.posMinY, l.maxH - height, l.posStepY)) {
    throw VistrelError("AOI is outside SDK limits or not a multiple of its increment");
  }
  // An unchanged format returns before live video is stopped, so the preview does not stutter.
  if (x == old[0] && y == old[1] && width == old[2] && height == old[3] && colorMode == _colorMode) return propertiesLocked();

  const bool wasCapturing = _capturing;
  double fps = 0, exposure = 0, autoShutter = 0, unused = 0;
  // Read before the change, because afterwards the camera may have altered them. These reads may
  // fail; the zeros then tell restoreBoundedTiming to leave rate or exposure alone.
  UEYE(_runtime, is_SetFrameRate)(_handle, kReadFrameRate, &fps);
  UEYE(_runtime, is_Exposure)(_handle, 7, &exposure, 8);
  UEYE(_runtime, is_SetAutoParameter)(_handle, 0x8803, &autoShutter, &unused);
  if (wasCapturing) checkUeye(UEYE(_runtime, is_StopLiveVideo)(_handle, kForcedStop), "stop for image format");
  auto oldBuffers = std::move(_imageBuffers);
  _imageBuffers.clear();
  const std::int32_t oldWidth = _width, oldHeight = _height, oldMode = _colorMode;
  try {
    exitImageQueue();
    std::int32_t rect[4] = {x, y, width, height};
    checkUeye(UEYE(_runtime, is_AOI)(_handle, 1, rect, sizeof rect), "set AOI");
    checkUeye(UEYE(_runtime, is_SetColorMode)(_handle, colorMode), "set color mode");
    std::int32_t actual[4] = {};
    checkUeye(UEYE(_runtime, is_AOI)(_handle, 2, actual, sizeof actual), "read actual AOI");
    // YUV422 shares its colour values between two neighbouring pixels, so an odd width would leave
    // half a pair at the end of a line.
    if ((colorMode == 12 || colorMode == 23) && actual[2] % 2 != 0) throw VistrelError("YUV422 requires an even image width");
    // Takes the size the camera reports, not the one requested, since the buffers must fit what it
    // will deliver.
    _width = actual[2];
    _height = actual[3];
    _colorMode = colorMode;
    allocateImageMemory();
    restoreBoundedTiming(fps, autoShutter, exposure);
    if (wasCapturing) checkUeye(UEYE(_runtime, is_CaptureVideo)(_handle, 0), "resume after format change");
  } catch (const VistrelError& e) {
    const std::string message = e.what();
    try {
      // Undoes the change in reverse: detach and free the new buffers, restore the camera's
      // layout, then attach the old buffers again.
      exitImageQueue();
      freeImageBuffers(_imageBuffers);
      _imageBuffers.clear();
      checkUeye(UEYE(_runtime, is_AOI)(_handle, 1, old, sizeof old), "restore AOI");
      checkUeye(UEYE(_runtime, is_SetColorMode)(_handle, oldMode), "restore color mode");
      _width = oldWidth;
      _height = oldHeight;
      _colorMode = oldMode;
      _imageBuffers = oldBuffers;
      // Emptied once _imageBuffers holds the entries, so that a later failure does not append them
      // a second time below and have them freed twice.
      oldBuffers.clear();
      for (const auto& [data, id] : _imageBuffers) checkUeye(UEYE(_runtime, is_AddToSequence)(_handle, data, id), "restore buffers");
      std::int32_t bx = 0, by = 0, bits = 0, pitch = 0;
      checkUeye(UEYE(_runtime, is_InquireImageMem)(_handle, _imageBuffers.front().first, _imageBuffers.front().second, &bx, &by, &bits, &pitch),
                "image pitch");
      // Read again, because allocateImageMemory may already have stored the pitch of the new
      // format.
      _pitch = pitch;
      checkUeye(UEYE(_runtime, is_InitImageQueue)(_handle, 0), "restore image queue");
      _queueActive = true;
      restoreBoundedTiming(fps, autoShutter, exposure);
      if (wasCapturing) checkUeye(UEYE(_runtime, is_CaptureVideo)(_handle, 0), "resume old format");
      ++_formatGeneration;
      _imageInfoValid = false;
    } catch (const std::exception&) {
      // If recovery failed before the old buffers were put back, they are added here to those
      // still held, so that closeCamera frees both sets.
      _imageBuffers.insert(_imageBuffers.end(), oldBuffers.begin(), oldBuffers.end());
      _lastError = message + "; format recovery failed; reconnect camera";
      _capturing = false;
      throw VistrelError(_lastError);
    }
    // The old format works again, so the session stays usable and the caller still learns why the
    // new one was refused.
    throw;
  }
  freeImageBuffers(oldBuffers);
  ++_formatGeneration;
  _imageInfoValid = false;
  {
    // Drops the picture in the old format. _preview is taken inside _camera here; no code in this
    // class takes them the other way round, and that must stay so to avoid a deadlock.
    std::lock_guard preview(_preview);
    _latest.reset();
  }
  return propertiesLocked();
}

// --- recording and statistics

void Session::startRecording(const std::string& path) {
  std::unique_lock lock(_camera);
  if (_recording) throw VistrelError("Already recording");
  if (!_lastError.empty()) throw VistrelError(_lastError);
  if (!_capturing) throw VistrelError("Start preview before recording");
  enforceFrameRateLimit();
  const double fps = readFrameRate("read frame rate");
  // Written as a negated range so that a rate that is not a number is refused too.
  if (!(fps > 0 && fps < 10000)) throw VistrelError("Invalid camera FPS");
  const auto text = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  // Bytes that are not valid UTF-8 are replaced on the way through QString, so the text no longer
  // equals the path. A zero byte is refused because file calls would cut the path there.
  if (text.toUtf8().toStdString() != path || path.empty() || path.find('\0') != std::string::npos) throw VistrelError("Invalid UTF-8 path");
  const std::filesystem::path target(path);
  std::error_code error;
  // Looks at the link itself and does not follow it, so a link with a missing target also counts
  // as an existing destination.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) throw VistrelError("Recording destination already exists");
  const int width = _width, height = _height;
  lock.unlock();
  try {
    _recorder.start(target, width, height, fps);
  } catch (...) {
    // The start's caller has this failure; a later stop must not report it again.
    _stopErrorReported = true;
    _recordingPath.clear();
    throw;
  }
  lock.lock();
  // Capture may have failed while the lock was free. Without this second look the recording would
  // start with no frames to come.
  if (!_lastError.empty()) {
    const auto failure = _lastError;
    lock.unlock();
    _recorder.stop();
    throw VistrelError(failure);
  }
  _recordingPath = path;
  _stopErrorReported = false;
  _recording = true;
}

// Ends the recording and reports its error once: the first call throws and notes that, and a
// repeated call returns the path and clears it.
EncodableMap Session::stopRecording() {
  {
    // Waits for a frame in progress; once the flag is cleared under this lock nothing more is
    // pushed, and the recorder can be stopped.
    std::lock_guard lock(_camera);
    _recording = false;
  }
  _recorder.stop();
  const auto error = _recorder.error();
  if (error.empty() || _stopErrorReported) {
    EncodableMap result{{"path", _recordingPath.empty() ? EncodableValue() : EncodableValue(_recordingPath)}};
    _recordingPath.clear();
    return result;
  }
  _stopErrorReported = true;
  throw VistrelError(error + " File: " + _recordingPath);
}

// Turns the exception into a value, so closeSession can release the camera first and raise the
// error afterwards.
std::optional<std::string> Session::stopRecorderForClose() {
  try {
    stopRecording();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

EncodableMap Session::statistics() {
  std::lock_guard lock(_camera);
  const double fps = readFrameRate("read frame rate");
  const auto stats = _recorder.snapshot();
  const auto error = _lastError.empty() ? stats.error : _lastError;
  const auto gpio = [&](std::uint32_t maskBit, std::uint32_t statusBit) {
    // A pin the camera does not offer, or one without valid image information since the last
    // change, is reported as null and not as off.
    if (!_imageInfoValid || !(_gpioMask & maskBit)) return EncodableValue();
    return EncodableValue((_ioStatus & statusBit) != 0);
  };
  return EncodableMap{{"received", EncodableValue::integer(static_cast<std::int64_t>(_framesReceived.load()))},
                      {"written", EncodableValue::integer(stats.written)},
                      {"queueHighWaterBytes", EncodableValue::integer(stats.queueHighWaterBytes)},
                      {"queueBytes", EncodableValue::integer(stats.queuedBytes)},
                      {"submitted", EncodableValue::integer(stats.submitted)},
                      {"maxQueueWaitUs", EncodableValue::integer(stats.maxQueueWaitUs)},
                      {"maxWriteUs", EncodableValue::integer(stats.maxWriteUs)},
                      {"encoderName", stats.encoderName},
                      {"encoderClockScale", EncodableValue::integer(stats.encoderClockScale)},
                      {"multimediaScheduling", stats.multimediaScheduling},
                      {"quickSyncAvailable", _quickSyncAvailable},
                      {"recording", _recording.load()},
                      {"error", error},
                      {"gpio1", gpio(1, 2)},
                      {"gpio2", gpio(2, 1)},
                      {"width", _width},
                      {"height", _height},
                      {"fpsNumerator", EncodableValue::integer(roundHalfAway(fps * 1000))},
                      {"fpsDenominator", std::int32_t{1000}},
                      {"subtype", std::string("uEye ") + findColorFormat(_colorMode).label}};
}

// Works from the recorder's snapshot alone and takes no _camera lock, so it does not wait for a
// frame being captured.
EncodableMap Session::recordingStatistics() const {
  const auto stats = _recorder.snapshot();
  // Sample times are in 100 ns units and are divided by 10: 12345 becomes 1234 microseconds.
  // Negative times become -1. Host times are in microseconds already and pass unchanged.
  const auto us = [](std::int64_t t) { return EncodableValue::integer(t < 0 ? -1 : t / 10); };
  return EncodableMap{{"timestampSource", stats.timestampSource},
                      {"samples", EncodableValue::integer(stats.samples)},
                      {"firstSampleTimeUs", us(stats.firstSampleTime)},
                      {"lastSampleTimeUs", us(stats.lastSampleTime)},
                      {"firstHostTimeUs", EncodableValue::integer(stats.firstHostTimeUs)},
                      {"lastHostTimeUs", EncodableValue::integer(stats.lastHostTimeUs)},
                      {"timestampPrecisionUs", std::int32_t{1000}}};
}

}  // namespace quantorium::vistrel
