#pragma once
// The hardware H.264 encoder as the recorder sees it: a catalogue of encoder transforms that
// take NV12 and give H.264, each activated on demand, fed samples and asked for output in the
// transform model of the platform's media framework (HRESULT-style statuses, stream ids, media
// types, notifications, and for asynchronous transforms a blocking event queue). The program
// has no hardware transform on this platform (NoHardwareEncoders); tests inject their own.
//
// Thread contract: a catalogue may be enumerated from any thread; a transform is used by one
// thread at a time (its recorder thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quantorium::vistrel {

// Negative values are failures, as with HRESULT.
using TransformStatus = std::int32_t;
inline constexpr TransformStatus kTransformOk = 0;
inline constexpr TransformStatus kTransformNotImplemented = static_cast<TransformStatus>(0x80004001u);
inline constexpr TransformStatus kTransformFailed = static_cast<TransformStatus>(0x80004005u);
inline constexpr TransformStatus kTransformNeedMoreInput = static_cast<TransformStatus>(0xC00D6D72u);
inline constexpr TransformStatus kTransformStreamChange = static_cast<TransformStatus>(0xC00D6D61u);

enum class VideoSubtype { h264, nv12 };

// The media type attributes the encoder sets or reads; an empty optional is an attribute not set.
struct VideoMediaType {
  bool video = true;
  VideoSubtype subtype = VideoSubtype::h264;
  std::uint32_t interlaceMode = 2;  // progressive
  std::uint32_t width = 0, height = 0;
  std::uint32_t rateNumerator = 0, rateDenominator = 0;
  std::uint32_t aspectNumerator = 1, aspectDenominator = 1;
  std::optional<std::uint32_t> averageBitrate;
  std::optional<std::uint32_t> profile;
  std::optional<std::uint32_t> level;
  std::optional<std::uint32_t> defaultStride;
  std::optional<std::uint32_t> sampleSize;
  bool fixedSizeSamples = false;
  bool allSamplesIndependent = false;
  std::optional<std::vector<std::uint8_t>> sequenceHeader;  // Annex B parameter sets
  bool operator==(const VideoMediaType&) const = default;
};

struct TransformStreamInfo {
  std::uint32_t minimumSize = 0;
  std::uint32_t alignment = 0;
  bool providesSamples = false;  // the transform allocates its own output samples
};

// One media sample: a buffer of `bytes.size()` capacity of which `length` bytes are valid.
struct MediaSample {
  std::vector<std::uint8_t> bytes;
  std::size_t length = 0;
  std::int64_t time = 0;      // 100 ns
  std::int64_t duration = 0;  // 100 ns
  std::optional<std::int64_t> decodeTime;
  bool keyFrame = false;
};

enum class TransformMessage : std::uint32_t {
  beginStreaming = 0x10000000,
  endStreaming = 0x10000001,
  endOfStream = 0x10000002,
  startOfStream = 0x10000003,
  drain = 1,
};

inline constexpr std::uint32_t kEventNeedsInput = 601;
inline constexpr std::uint32_t kEventHasOutput = 602;
inline constexpr std::uint32_t kEventDrainComplete = 603;

struct TransformEvent {
  TransformStatus status = kTransformOk;  // the event's own status
  std::uint32_t type = 0;
};

// An activated encoder transform.
class EncoderTransform {
 public:
  virtual ~EncoderTransform() = default;
  virtual bool asynchronous() const = 0;
  virtual TransformStatus unlockAsynchronous() = 0;
  virtual TransformStatus streamIds(std::uint32_t& input, std::uint32_t& output) = 0;
  virtual TransformStatus setOutputType(std::uint32_t stream, const VideoMediaType& type) = 0;
  virtual TransformStatus setInputType(std::uint32_t stream, const VideoMediaType& type) = 0;
  virtual TransformStatus inputStreamInfo(std::uint32_t stream, TransformStreamInfo& info) = 0;
  virtual TransformStatus outputStreamInfo(std::uint32_t stream, TransformStreamInfo& info) = 0;
  virtual TransformStatus currentOutputType(std::uint32_t stream, VideoMediaType& type) = 0;
  virtual TransformStatus availableOutputType(std::uint32_t stream, std::uint32_t index, VideoMediaType& type) = 0;
  virtual TransformStatus sendMessage(TransformMessage message) = 0;
  virtual TransformStatus processInput(std::uint32_t stream, MediaSample sample) = 0;
  // `sample` holds the caller's buffer, or nothing when the transform provides its own samples;
  // on success it holds the output.
  virtual TransformStatus processOutput(std::uint32_t stream, std::optional<MediaSample>& sample) = 0;
  // Asynchronous transforms: blocks until the next event; the result is that of reading it.
  virtual TransformStatus nextEvent(TransformEvent& event) = 0;
  virtual std::optional<std::string> friendlyName() const = 0;
};

// One enumerated encoder, not yet activated.
class EncoderCandidate {
 public:
  virtual ~EncoderCandidate() = default;
  virtual std::optional<std::string> vendorId() const = 0;
  virtual std::optional<std::string> classId() const = 0;
  // Nothing when activation fails. Destroying the transform shuts the activation down.
  virtual std::unique_ptr<EncoderTransform> activate() = 0;
};

// The hardware video encoders that take NV12 and give H.264, best first.
class EncoderCatalogue {
 public:
  virtual ~EncoderCatalogue() = default;
  virtual TransformStatus enumerate(std::vector<std::unique_ptr<EncoderCandidate>>& found) = 0;
};

// This platform has no hardware H.264 transform.
class NoHardwareEncoders final : public EncoderCatalogue {
 public:
  TransformStatus enumerate(std::vector<std::unique_ptr<EncoderCandidate>>& found) override {
    found.clear();
    return kTransformOk;
  }
};

}  // namespace quantorium::vistrel
