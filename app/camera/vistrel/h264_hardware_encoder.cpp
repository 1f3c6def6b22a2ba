/*
 * Encodes BGRA frames to H.264 through a transform from the catalogue and hands each encoded
 * sample to the caller's Write callback. The constructor keeps the first candidate and clock scale
 * that accept both media types, then starts the stream. encode() converts a frame to NV12, submits
 * it and queues it in _pending; pullOutput() pairs each output with the oldest queued frame and
 * restores its real times. Events drive asynchronous transforms, while synchronous ones are pulled
 * until they need input. drain() comes last and writes the frames still held; encode() throws
 * after it.
 */
#include "camera/vistrel/h264_hardware_encoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>

#include "camera/vistrel/nv12_conversion.h"
#include "camera/vistrel/ueye_runtime.h"
#include "sps_timing.h"

namespace quantorium::vistrel {

namespace {

// Limits of one H.264 level. The value is ten times the level number, so 52 is level 5.2.
struct H264Level {
  std::uint32_t value;
  std::int64_t maxFrameMacroblocks;
  std::int64_t maxMacroblockRate;
  std::int64_t maxBitrate;  // bits per second
};

// Kept in ascending order, because chooseH264Level() returns the first row that fits.
constexpr std::array<H264Level, 8> kLevels{{
    {31, 3600, 108000, 14'000'000},
    {32, 5120, 216000, 20'000'000},
    {40, 8192, 245760, 20'000'000},
    {41, 8192, 245760, 50'000'000},
    {42, 8704, 522240, 50'000'000},
    {50, 22080, 589824, 135'000'000},
    {51, 36864, 983040, 240'000'000},
    {52, 36864, 2073600, 240'000'000},
}};

constexpr std::uint32_t kBaselineProfile = 66;

VideoMediaType encoderMediaType(VideoSubtype subtype, std::uint32_t width, std::uint32_t height, std::uint32_t numerator,
                                std::uint32_t denominator) {
  const auto g = std::gcd(numerator, denominator);
  VideoMediaType type;
  type.subtype = subtype;
  type.width = width;
  type.height = height;
  // std::gcd is 0 only when both numbers are 0, and the check then avoids dividing by it.
  // 200000/2000 is reduced to 100/1.
  type.rateNumerator = g == 0 ? numerator : numerator / g;
  type.rateDenominator = g == 0 ? denominator : denominator / g;
  return type;
}

// Writes the true capture rate, fpsMilli over 1000, into the parameter sets, since the encoder may
// have been told a slower one.
std::vector<std::uint8_t> rewrittenOrThrow(std::span<const std::uint8_t> bytes, std::uint32_t fpsMilli) {
  auto rewritten = h264::rewriteSpsTiming(bytes, fpsMilli, 1000);
  if (rewritten.isFailure()) throw VistrelError(*rewritten.failure());
  return std::move(rewritten).value();
}

}  // namespace

std::optional<std::uint32_t> chooseH264Level(int width, int height, double fps, std::int64_t bitrate) {
  // Partly covered macroblocks count as whole ones: 1920 × 1080 gives 120 × 68 = 8160. At 120 fps
  // that is 979,200 a second and fits level 5.1; at 121 fps it is 987,360 and needs 5.2.
  const std::int64_t mbs = ((static_cast<std::int64_t>(width) + 15) / 16) * ((static_cast<std::int64_t>(height) + 15) / 16);
  for (const auto& level : kLevels) {
    if (level.maxFrameMacroblocks >= mbs && static_cast<double>(level.maxMacroblockRate) >= static_cast<double>(mbs) * fps &&
        level.maxBitrate >= bitrate) {
      return level.value;
    }
  }
  return std::nullopt;
}

// Divisors for the frame rate told to the encoder, the true rate first. 100 fps gives only 1, 121
// fps gives 1 and 2, and 250 fps gives 1 and 3, so the slowed rate is at most 100.
std::vector<std::uint32_t> encoderClockScales(double fps) {
  const auto scale = static_cast<std::uint32_t>(std::max(1.0, std::ceil(fps / 100.0)));
  if (scale == 1) return {1};
  return {1, scale};
}

bool isIntelVendorId(const std::string& vendorId) {
  static constexpr std::string_view kIntel = "VEN_8086";
  if (vendorId.size() < kIntel.size()) return false;
  for (std::size_t i = 0; i < kIntel.size(); ++i) {
    // The cast matters because toupper is undefined for negative char values.
    if (std::toupper(static_cast<unsigned char>(vendorId[i])) != kIntel[i]) return false;
  }
  // The id must end here or go on with a separator, so that a longer number with the same
  // beginning does not match.
  return vendorId.size() == kIntel.size() || vendorId[kIntel.size()] == ' ' || vendorId[kIntel.size()] == '&';
}

void checkHresult(TransformStatus status, const std::string& what) {
  // Positive statuses pass as success. Failures are printed as unsigned decimals: 0x80004005
  // appears as 2147500037.
  if (status >= 0) return;
  throw VistrelError(what + " failed (HRESULT " + std::to_string(static_cast<std::uint32_t>(status)) + ")");
}

H264HardwareEncoder::H264HardwareEncoder(EncoderCatalogue& catalogue, int width, int height, double fps, std::int64_t bitrate)
    : _width(static_cast<std::uint32_t>(width)),
      _height(static_cast<std::uint32_t>(height)),
      _fpsMilli(static_cast<std::uint32_t>(std::llround(fps * 1000))) {
  const auto level = chooseH264Level(width, height, fps, bitrate);
  if (!level) throw VistrelError("Capture resolution/frame rate exceeds H.264 level 5.2");
  try {
    std::vector<std::unique_ptr<EncoderCandidate>> candidates;
    checkHresult(catalogue.enumerate(candidates), "enumerate H.264 encoders");
    for (auto& candidate : candidates) {
      // The class id is consulted only when a candidate reports no vendor id.
      if (const auto vendor = candidate->vendorId()) {
        if (!isIntelVendorId(*vendor)) continue;
      } else if (candidate->classId() != std::optional<std::string>(kIntelEncoderClassId)) {
        continue;
      }
      for (const auto scale : encoderClockScales(fps)) {
        // Activated afresh for each scale, so a refused attempt leaves no half-set media types
        // behind; continue destroys it and moves on to the next scale.
        auto transform = candidate->activate();
        if (!transform) continue;
        const bool asynchronous = transform->asynchronous();
        if (asynchronous && transform->unlockAsynchronous() < 0) continue;
        std::uint32_t input = 0, output = 0;
        // A transform that does not implement stream ids numbers its streams from zero, so this is
        // no failure.
        if (const auto ids = transform->streamIds(input, output); ids == kTransformNotImplemented) {
          input = output = 0;
        } else if (ids < 0) {
          continue;
        }
        // The scale goes into the denominator: 200 fps at scale 2 becomes 200000/2000, which the
        // encoder sees as 100 fps.
        auto outputType = encoderMediaType(VideoSubtype::h264, _width, _height, _fpsMilli, scale * 1000);
        // At scale 2 a real second lasts two encoder seconds, so 8,000,000 bits per second are set
        // as 4,000,000 to keep the real rate.
        outputType.averageBitrate = static_cast<std::uint32_t>(std::max<std::int64_t>(1, bitrate / scale));
        outputType.profile = kBaselineProfile;
        outputType.level = *level;
        auto inputType = encoderMediaType(VideoSubtype::nv12, _width, _height, _fpsMilli, scale * 1000);
        inputType.defaultStride = _width;
        inputType.sampleSize = _width * _height * 3 / 2;
        inputType.fixedSizeSamples = true;
        inputType.allSamplesIndependent = true;
        // The output type is set first, as H.264 encoder transforms expect; the input type is not
        // tried if that fails.
        if (transform->setOutputType(output, outputType) < 0 || transform->setInputType(input, inputType) < 0) continue;
        _transform = std::move(transform);
        _clockScale = scale;
        _inputStream = input;
        _outputStream = output;
        _asynchronous = asynchronous;
        _name = _transform->friendlyName().value_or("H.264");
        break;
      }
      if (_transform) break;
    }
    if (!_transform) throw VistrelError("Intel Quick Sync is unavailable for this image format; use 121 FPS or below");
    checkHresult(_transform->inputStreamInfo(_inputStream, _inputInfo), "encoder input requirements");
    VideoMediaType current;
    checkHresult(_transform->currentOutputType(_outputStream, current), "encoded media type");
    // Starts from what the encoder settled on, then puts back the real rate and bitrate, because
    // the clock scale must not reach the written file.
    _muxType = current;
    _muxType.rateNumerator = _fpsMilli;
    _muxType.rateDenominator = 1000;
    _muxType.averageBitrate = static_cast<std::uint32_t>(std::min<std::int64_t>(bitrate, std::numeric_limits<std::uint32_t>::max()));
    if (_muxType.sequenceHeader) _muxType.sequenceHeader = rewrittenOrThrow(*_muxType.sequenceHeader, _fpsMilli);
    checkHresult(_transform->sendMessage(TransformMessage::beginStreaming), "encoder begin streaming");
    checkHresult(_transform->sendMessage(TransformMessage::startOfStream), "encoder start stream");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the transform is released here.
    shutdown();
    throw;
  }
}

H264HardwareEncoder::~H264HardwareEncoder() { shutdown(); }

void H264HardwareEncoder::shutdown() { _transform.reset(); }

// Blocks until the transform reports something. Input requests are counted rather than flagged,
// since several can arrive before the next frame.
void H264HardwareEncoder::handleEvent(const Write& write) {
  TransformEvent event;
  checkHresult(_transform->nextEvent(event), "H.264 encoder event");
  checkHresult(event.status, "H.264 encoder");
  switch (event.type) {
    case kEventNeedsInput:
      ++_needInput;
      break;
    case kEventHasOutput:
      pullOutput(write, 0);
      break;
    case kEventDrainComplete:
      _drainComplete = true;
      break;
    default:
      break;
  }
}

void H264HardwareEncoder::encode(std::shared_ptr<const Frame> frame, std::int64_t sampleTime, std::int64_t duration, const Write& write) {
  if (_closed || !_transform) throw VistrelError("H.264 stream is closed");
  // An asynchronous transform accepts a frame only after asking for one. Outputs that arrive
  // during the wait are written at once, so the callback can run for earlier frames before this
  // one is submitted.
  if (_asynchronous) {
    while (_needInput == 0) handleEvent(write);
  }
  const std::size_t frameBytes = static_cast<std::size_t>(_width) * _height * 4;
  if (frame->pixels.size() != frameBytes) throw VistrelError("Frame dimensions changed during H.264 recording");
  const std::size_t nv12Bytes = static_cast<std::size_t>(_width) * _height * 3 / 2;
  MediaSample input;
  // The transform may demand a buffer larger than the image; length then marks the part that holds
  // pixels.
  input.bytes.resize(std::max<std::size_t>(nv12Bytes, _inputInfo.minimumSize));
  if (!convertBgraToNv12(frame->pixels.data(), static_cast<int>(_width), static_cast<int>(_height), input.bytes.data())) {
    throw VistrelError("NV12 requires an even image rectangle");
  }
  input.length = nv12Bytes;
  // Dividing the maximum first tests for overflow without causing it in the multiplication below.
  const auto limit = std::numeric_limits<std::int64_t>::max() / _clockScale;
  if (sampleTime > limit || duration > limit) throw VistrelError("H.264 capture timestamp overflow");
  // Times are stretched to match the slowed rate: at 200 fps and scale 2, a frame at 50,000 is
  // sent as 100,000.
  input.time = sampleTime * _clockScale;
  input.duration = duration * _clockScale;
  checkHresult(_transform->processInput(_inputStream, std::move(input)), "H.264 encode input");
  // Queued only once the transform has accepted the input, so the queue holds just the frames
  // still owed an output. It also keeps the frame alive for the callback.
  _pending.push_back({std::move(frame), sampleTime, duration});
  if (_asynchronous) {
    --_needInput;
  } else {
    while (pullOutput(write, 0)) {
    }
  }
}

// Returns false when the transform needs more input and true when the caller may pull again. depth
// counts format changes in a row.
bool H264HardwareEncoder::pullOutput(const Write& write, int depth) {
  TransformStreamInfo info;
  checkHresult(_transform->outputStreamInfo(_outputStream, info), "encoded buffer requirements");
  std::optional<MediaSample> sample;
  // A transform that allocates its own samples is handed an empty optional.
  if (!info.providesSamples) {
    sample.emplace();
    sample->bytes.resize(info.minimumSize);
  }
  const auto status = _transform->processOutput(_outputStream, sample);
  if (status == kTransformNeedMoreInput) return false;
  if (status == kTransformStreamChange) {
    // Depth starts at 0, so eight changes in a row are accepted and the ninth throws.
    if (depth > 7) throw VistrelError("H.264 encoder keeps changing output format");
    VideoMediaType changed;
    checkHresult(_transform->availableOutputType(_outputStream, 0, changed), "changed H.264 type");
    if (changed.width == 0 || changed.height == 0) checkHresult(kTransformFailed, "changed H.264 size");
    if (changed.width != _width || changed.height != _height) throw VistrelError("H.264 encoder changed capture dimensions");
    checkHresult(_transform->setOutputType(_outputStream, changed), "accept H.264 output change");
    // An asynchronous transform announces its output with another event; a synchronous one must be
    // asked again right away.
    return _asynchronous ? true : pullOutput(write, depth + 1);
  }
  checkHresult(status, "H.264 encode output");
  if (!sample || _pending.empty()) throw VistrelError("Unexpected H.264 output without an input frame");
  if (sample->length > sample->bytes.size()) checkHresult(kTransformFailed, "encoded bytes");
  MediaSample mux;
  mux.bytes = rewrittenOrThrow(std::span(sample->bytes.data(), sample->length), _fpsMilli);
  mux.length = mux.bytes.size();
  mux.keyFrame = sample->keyFrame;
  // The oldest frame belongs to this output because the baseline profile has no B-frames and so no
  // reordering. For the same reason the decode time equals the presentation time.
  const auto pending = std::move(_pending.front());
  _pending.pop_front();
  // The camera's own times, unscaled, in input order.
  mux.time = pending.time;
  mux.duration = pending.duration;
  mux.decodeTime = pending.time;
  write(mux, *pending.frame, pending.time);
  return true;
}

void H264HardwareEncoder::drain(const Write& write) {
  if (_closed || !_transform) return;
  // Set before the messages, so that a drain that throws halfway is not started again by a second
  // call.
  _closed = true;
  checkHresult(_transform->sendMessage(TransformMessage::endOfStream), "encoder end stream");
  checkHresult(_transform->sendMessage(TransformMessage::drain), "encoder drain");
  if (_asynchronous) {
    while (!_drainComplete) handleEvent(write);
  } else {
    while (pullOutput(write, 0)) {
    }
  }
  // Every accepted frame must have come back as one output; anything left in the queue means the
  // recording lacks frames.
  if (!_pending.empty()) throw VistrelError("H.264 encoder dropped capture frames");
  checkHresult(_transform->sendMessage(TransformMessage::endStreaming), "encoder end streaming");
}

bool QuickSyncProbe::available() {
  // Runs the costly probe once and keeps the answer. Exceptions are caught inside, because one
  // leaving call_once would make the next call probe again.
  std::call_once(_once, [this] {
    try {
      // At 200 fps the probe may try scales 1 and 2. Its 25 × 18 = 450 macroblocks make 90,000 a
      // second, within the lowest level of the table.
      H264HardwareEncoder probe(*_catalogue, 400, 280, 200.0, 2'000'000);
      _available = true;
    } catch (const std::exception&) {
      _available = false;
    }
  });
  return _available;
}

}  // namespace quantorium::vistrel
