#pragma once
// Recordings above 121 fps encode with an Intel hardware H.264 transform and hand the finished
// samples to the muxer. The encoder picks the H.264 level for the size and rate, finds an Intel
// transform that takes the format (slowing its clock when it cannot run at the real rate),
// converts BGRA to NV12, feeds and drains the transform synchronously or by its events, and puts
// the camera's real, unscaled times on every output sample. Every SPS it passes on (in the
// mux type's header and in the samples) declares the real capture rate.
//
//   H264HardwareEncoder encoder(catalogue, 1920, 1080, 240.0, 80'000'000);
//   encoder.encode(frame, t, d, write);   ...   encoder.drain(write);
//
// Thread contract: one encoder is used by one thread; a QuickSyncProbe may be asked from any.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera/vistrel/encoder_transform.h"
#include "camera/vistrel/mp4_recorder.h"

namespace quantorium::vistrel {

// The lowest H.264 level from 3.1 to 5.2 whose Annex A limits hold the size, rate and bitrate;
// nothing above 5.2.
std::optional<std::uint32_t> chooseH264Level(int width, int height, double fps, std::int64_t bitrate);
// The clock scales tried with a transform: 1, then ceil(fps / 100) when that is more than 1.
std::vector<std::uint32_t> encoderClockScales(double fps);
// An Intel vendor id: "VEN_8086" in any case, alone or followed by a space or "&".
bool isIntelVendorId(const std::string& vendorId);
inline constexpr const char* kIntelEncoderClassId = "{4BE8D3C0-0515-4A37-AD55-E4BAE19AF471}";

// Throws "<what> failed (HRESULT <unsigned value>)" for a negative status.
void checkHresult(TransformStatus status, const std::string& what);

class H264HardwareEncoder {
 public:
  // Called for every finished sample, in input order, with its frame and sample time.
  using Write = std::function<void(const MediaSample& sample, const Frame& frame, std::int64_t sampleTime)>;

  // Sets the encoder up or throws; what was acquired is released on a throw.
  H264HardwareEncoder(EncoderCatalogue& catalogue, int width, int height, double fps, std::int64_t bitrate);
  ~H264HardwareEncoder();
  H264HardwareEncoder(const H264HardwareEncoder&) = delete;
  H264HardwareEncoder& operator=(const H264HardwareEncoder&) = delete;

  void encode(std::shared_ptr<const Frame> frame, std::int64_t sampleTime, std::int64_t duration, const Write& write);
  // Flushes all remaining output; only the first call does anything.
  void drain(const Write& write);
  void shutdown();

  const VideoMediaType& muxType() const { return _muxType; }
  const std::string& name() const { return _name; }
  std::uint32_t clockScale() const { return _clockScale; }
  bool asynchronous() const { return _asynchronous; }

 private:
  struct Pending {
    std::shared_ptr<const Frame> frame;
    std::int64_t time;
    std::int64_t duration;
  };
  void handleEvent(const Write& write);
  bool pullOutput(const Write& write, int depth);

  std::unique_ptr<EncoderTransform> _transform;
  VideoMediaType _muxType;
  TransformStreamInfo _inputInfo;
  std::deque<Pending> _pending;
  std::uint32_t _width, _height;
  std::uint32_t _fpsMilli;
  std::uint32_t _clockScale = 1;
  std::uint32_t _inputStream = 0, _outputStream = 0;
  int _needInput = 0;
  bool _asynchronous = false;
  bool _drainComplete = false;
  bool _closed = false;
  std::string _name;
};

// Whether an encoder for 400 x 280 at 200 fps can be set up: asked once, on first use, and
// remembered; callers from several threads wait for the first answer.
class QuickSyncProbe {
 public:
  explicit QuickSyncProbe(std::shared_ptr<EncoderCatalogue> catalogue) : _catalogue(std::move(catalogue)) {}
  bool available();
  const std::shared_ptr<EncoderCatalogue>& catalogue() const { return _catalogue; }

 private:
  std::shared_ptr<EncoderCatalogue> _catalogue;
  std::once_flag _once;
  bool _available = false;
};

}  // namespace quantorium::vistrel
