/*
 * Stands in for the encoder hardware behind the catalogue, candidate and transform interfaces, all
 * steered by one shared script. The catalogue hands out candidates, a candidate activates
 * transforms, and each transform writes what it was asked into the script. setOutputType must come
 * before setInputType, which opens the codec. After that, processInput encodes a picture and
 * queues its packets, and processOutput and nextEvent both decide from that queue, the lag and the
 * draining flag what the caller sees.
 */
#pragma once
// A hardware H.264 transform for tests: it encodes its NV12 input with libx264 (so the SPS it
// gives declares the rate it was told), synchronously or by events, and can be scripted to refuse
// fast rates, hold frames back, change its output type, lose frames or fail a call. What the
// encoder asked of it is kept for the test to read.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "camera/vistrel/encoder_transform.h"

namespace quantorium::testing {

using namespace quantorium::vistrel;

// Shared by the test and every transform activated from it, so the records add up over several
// attempts. The lock guards the recorded fields; the settings are read without it, so they belong
// before the encoder is built. Only stalled is atomic and can be switched while an encoder runs.
struct FakeEncoderScript {
  bool asynchronous = false;
  double maxRate = 1e9;  // output rates (as the transform is told them) above this are refused
  TransformStatus streamIdsStatus = kTransformOk;
  // Neither is 0, so a caller that ignores the reported ids gives itself away in streamsUsed.
  std::uint32_t inputStream = 3, outputStream = 4;
  bool providesSamples = false;
  int streamChanges = 0;               // answered before the first output
  std::uint32_t changedWidth = 0;      // the size the changed type offers; 0: unchanged
  int lag = 0;                         // frames held inside before their output shows
  bool outputWithoutInput = false;     // offers a sample before any input
  bool losesLastFrame = false;         // drops the last output when draining
  TransformStatus inputStatus = kTransformOk;
  // Negative turns this off. With 2, the third input and all later ones return kTransformFailed,
  // whatever inputStatus holds.
  int failInputAfter = -1;             // inputs taken before inputStatus becomes a failure
  std::optional<std::string> name = "Fake Quick Sync";
  bool withSequenceHeader = false;     // the output type carries the parameter sets
  // While set, an input waits: an encoder that cannot keep up, whatever the machine's speed.
  std::atomic<bool> stalled{false};

  // What the encoder did, for the test.
  std::mutex lock;
  // Counts attempts, including those where the candidate yields no transform.
  int activations = 0;
  std::vector<VideoMediaType> outputTypes, inputTypes;
  std::vector<TransformMessage> messages;
  std::vector<std::int64_t> inputTimes, inputDurations;
  std::vector<std::uint32_t> streamsUsed;
};

class FakeEncoderTransform final : public EncoderTransform {
 public:
  explicit FakeEncoderTransform(std::shared_ptr<FakeEncoderScript> script) : _script(std::move(script)) {}
  ~FakeEncoderTransform() override {
    // These free functions accept null, which is what a transform still holds when it was refused
    // before its codec was opened.
    av_packet_free(&_packet);
    av_frame_free(&_picture);
    avcodec_free_context(&_codec);
  }

  bool asynchronous() const override { return _script->asynchronous; }
  TransformStatus unlockAsynchronous() override { return kTransformOk; }
  // The ids are filled in even when the status is a failure, so a caller that uses them regardless
  // of the status is noticed.
  TransformStatus streamIds(std::uint32_t& input, std::uint32_t& output) override {
    input = _script->inputStream;
    output = _script->outputStream;
    return _script->streamIdsStatus;
  }
  TransformStatus setOutputType(std::uint32_t stream, const VideoMediaType& type) override {
    // note takes the same mutex, which is not recursive, so it has to finish before the lock below
    // is taken.
    note(stream);
    std::lock_guard lock(_script->lock);
    _script->outputTypes.push_back(type);
    // The offer is recorded before this check, so tests also see refused types. With maxRate 100,
    // 250 / 1 is refused and 250 / 3, about 83.3, passes. A zero denominator is refused before the
    // division.
    if (type.rateDenominator == 0 || static_cast<double>(type.rateNumerator) / type.rateDenominator > _script->maxRate) return kTransformFailed;
    _output = type;
    return kTransformOk;
  }
  // Works once per transform, because open refuses when a codec exists. The codec takes its size
  // from this type while processInput copies by the output type's size, so the two must agree.
  TransformStatus setInputType(std::uint32_t stream, const VideoMediaType& type) override {
    note(stream);
    {
      std::lock_guard lock(_script->lock);
      _script->inputTypes.push_back(type);
    }
    return open(type) ? kTransformOk : kTransformFailed;
  }
  TransformStatus inputStreamInfo(std::uint32_t stream, TransformStreamInfo& info) override {
    note(stream);
    info.minimumSize = 0;
    info.alignment = 16;
    return kTransformOk;
  }
  TransformStatus outputStreamInfo(std::uint32_t stream, TransformStreamInfo& info) override {
    note(stream);
    // The size of a raw NV12 picture plus some room, so that a packet fits the caller's buffer: 64
    // x 48 gives 4608 + 4096 = 8704 bytes.
    info.minimumSize = _output.width * _output.height * 3 / 2 + 4096;
    info.providesSamples = _script->providesSamples;
    return kTransformOk;
  }
  TransformStatus currentOutputType(std::uint32_t stream, VideoMediaType& type) override {
    note(stream);
    type = _output;
    // The extradata is filled when the codec is opened with the global header flag, so this
    // setting requires setInputType to have succeeded first.
    if (_script->withSequenceHeader && _codec->extradata_size > 0) {
      type.sequenceHeader = std::vector<std::uint8_t>(_codec->extradata, _codec->extradata + _codec->extradata_size);
    }
    return kTransformOk;
  }
  // Ignores the index and offers the current type, with another width if the script asks for a
  // change of size.
  TransformStatus availableOutputType(std::uint32_t stream, std::uint32_t, VideoMediaType& type) override {
    note(stream);
    type = _output;
    if (_script->changedWidth != 0) type.width = _script->changedWidth;
    return kTransformOk;
  }
  TransformStatus sendMessage(TransformMessage message) override {
    {
      std::lock_guard lock(_script->lock);
      _script->messages.push_back(message);
    }
    // The other messages are only recorded. A null frame flushes the codec, and the draining flag
    // lifts the lag, so everything still queued becomes available.
    if (message == TransformMessage::drain) {
      _draining = true;
      avcodec_send_frame(_codec, nullptr);
      collect();
      if (_script->losesLastFrame && !_ready.empty()) _ready.pop_back();
    }
    return kTransformOk;
  }
  TransformStatus processInput(std::uint32_t stream, MediaSample sample) override {
    while (_script->stalled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    note(stream);
    // Both refusals come before the times are recorded, so inputTimes lists only inputs that got
    // past them.
    if (_script->failInputAfter >= 0 && _frames >= _script->failInputAfter) return kTransformFailed;
    if (_script->inputStatus < 0) return _script->inputStatus;
    {
      std::lock_guard lock(_script->lock);
      _script->inputTimes.push_back(sample.time);
      _script->inputDurations.push_back(sample.duration);
    }
    // The codec may still hold a reference to the picture's buffer, which must not change under
    // it.
    if (av_frame_make_writable(_picture) < 0) return kTransformFailed;
    const auto w = static_cast<std::size_t>(_output.width), h = static_cast<std::size_t>(_output.height);
    // The sample's lines are packed while the picture's may be padded to linesize, so each line is
    // copied by itself.
    for (std::size_t y = 0; y < h; ++y) std::copy_n(sample.bytes.data() + y * w, w, _picture->data[0] + y * _picture->linesize[0]);
    for (std::size_t y = 0; y < h / 2; ++y) std::copy_n(sample.bytes.data() + w * h + y * w, w, _picture->data[1] + y * _picture->linesize[1]);
    // The time stamp is the frame's number, not the sample's time, so outputs carry 0, 1, 2 and
    // the encoder under test has to bring back the real times itself.
    _picture->pts = _frames++;
    if (avcodec_send_frame(_codec, _picture) < 0) return kTransformFailed;
    collect();
    return kTransformOk;
  }
  TransformStatus processOutput(std::uint32_t stream, std::optional<MediaSample>& sample) override {
    note(stream);
    // Succeeds on every call with an empty sample, whether or not anything was put in.
    if (_script->outputWithoutInput) {
      if (!sample) sample.emplace();
      sample->length = 0;
      return kTransformOk;
    }
    if (!available()) return kTransformNeedMoreInput;
    // A change is announced only when an output is ready, and that output stays queued for a later
    // call.
    if (_changesLeft > 0) {
      --_changesLeft;
      return kTransformStreamChange;
    }
    auto next = std::move(_ready.front());
    _ready.pop_front();
    // Without a sample from the caller the transform makes its own. Otherwise the packet is copied
    // into the caller's buffer, which may be larger, so length tells how much of it counts.
    if (!sample) {
      sample.emplace();
      sample->bytes = next.bytes;
    } else {
      if (sample->bytes.size() < next.bytes.size()) return kTransformFailed;
      std::copy(next.bytes.begin(), next.bytes.end(), sample->bytes.begin());
    }
    sample->length = next.bytes.size();
    sample->keyFrame = next.keyFrame;
    sample->time = next.time;
    return kTransformOk;
  }
  // Events are worked out from the present state, not queued, so the call never waits and repeats
  // its answer until something changes. Waiting output goes first, so the drain is reported
  // complete only once the queue is empty.
  TransformStatus nextEvent(TransformEvent& event) override {
    event.status = kTransformOk;
    if (available() || _script->outputWithoutInput) {
      event.type = kEventHasOutput;
    } else if (_draining) {
      event.type = kEventDrainComplete;
    } else {
      event.type = kEventNeedsInput;
    }
    return kTransformOk;
  }
  std::optional<std::string> friendlyName() const override { return _script->name; }

 private:
  struct Encoded {
    std::vector<std::uint8_t> bytes;
    bool keyFrame;
    std::int64_t time;
  };
  void note(std::uint32_t stream) {
    std::lock_guard lock(_script->lock);
    _script->streamsUsed.push_back(stream);
  }
  // With a lag of 2, the first output shows once three packets are queued; while draining, one is
  // enough.
  bool available() const { return !_ready.empty() && (_draining || static_cast<int>(_ready.size()) > _script->lag); }
  bool open(const VideoMediaType& type) {
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264 || _codec) return false;
    av_log_set_level(AV_LOG_ERROR);
    _codec = avcodec_alloc_context3(x264);
    _codec->width = static_cast<int>(type.width);
    _codec->height = static_cast<int>(type.height);
    _codec->pix_fmt = AV_PIX_FMT_NV12;
    // One tick lasts one frame, the inverse of the rate, which fits time stamps that count frames:
    // 250 / 3 gives a tick of 3 / 250 second.
    _codec->time_base = AVRational{static_cast<int>(type.rateDenominator), static_cast<int>(type.rateNumerator)};
    _codec->framerate = AVRational{static_cast<int>(type.rateNumerator), static_cast<int>(type.rateDenominator)};
    // Without B-frames and with the zerolatency tune below, packets come in input order with no
    // delay, so any delay a test sees comes from the script's lag.
    _codec->max_b_frames = 0;
    // Puts the parameter sets into the extradata, where currentOutputType finds them, instead of
    // into the stream.
    if (_script->withSequenceHeader) _codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(_codec->priv_data, "preset", "ultrafast", 0);
    av_opt_set(_codec->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(_codec, x264, nullptr) < 0) return false;
    _picture = av_frame_alloc();
    _packet = av_packet_alloc();
    _picture->format = AV_PIX_FMT_NV12;
    _picture->width = _codec->width;
    _picture->height = _codec->height;
    _changesLeft = _script->streamChanges;
    return av_frame_get_buffer(_picture, 0) >= 0;
  }
  void collect() {
    // Ends on any negative result, be it that more input is needed, the end of the stream or an
    // error.
    while (avcodec_receive_packet(_codec, _packet) >= 0) {
      _ready.push_back({std::vector<std::uint8_t>(_packet->data, _packet->data + _packet->size), (_packet->flags & AV_PKT_FLAG_KEY) != 0, _packet->pts});
      av_packet_unref(_packet);
    }
  }

  std::shared_ptr<FakeEncoderScript> _script;
  VideoMediaType _output;
  AVCodecContext* _codec = nullptr;
  AVFrame* _picture = nullptr;
  AVPacket* _packet = nullptr;
  std::deque<Encoded> _ready;
  std::int64_t _frames = 0;
  int _changesLeft = 0;
  bool _draining = false;
};

class FakeEncoderCandidate final : public EncoderCandidate {
 public:
  // With activates false, activate counts the attempt and returns null, like a device that is
  // listed but cannot be started.
  FakeEncoderCandidate(std::shared_ptr<FakeEncoderScript> script, std::optional<std::string> vendor, std::optional<std::string> classId,
                       bool activates = true)
      : _script(std::move(script)), _vendor(std::move(vendor)), _classId(std::move(classId)), _activates(activates) {}
  std::optional<std::string> vendorId() const override { return _vendor; }
  std::optional<std::string> classId() const override { return _classId; }
  std::unique_ptr<EncoderTransform> activate() override {
    {
      std::lock_guard lock(_script->lock);
      ++_script->activations;
    }
    if (!_activates) return nullptr;
    return std::make_unique<FakeEncoderTransform>(_script);
  }

 private:
  std::shared_ptr<FakeEncoderScript> _script;
  std::optional<std::string> _vendor, _classId;
  bool _activates;
};

// Candidates in their order; each enumeration hands out fresh ones.
class FakeEncoderCatalogue final : public EncoderCatalogue {
 public:
  // An entry that gives only a script gets an Intel vendor id, which is what intel() relies on.
  struct Entry {
    std::shared_ptr<FakeEncoderScript> script;
    std::optional<std::string> vendor = "VEN_8086&DEV_9A49";
    std::optional<std::string> classId;
    bool activates = true;
  };
  explicit FakeEncoderCatalogue(std::vector<Entry> entries) : _entries(std::move(entries)) {}
  static std::shared_ptr<FakeEncoderCatalogue> intel(std::shared_ptr<FakeEncoderScript> script) {
    return std::make_shared<FakeEncoderCatalogue>(std::vector<Entry>{{std::move(script)}});
  }
  TransformStatus enumerate(std::vector<std::unique_ptr<EncoderCandidate>>& found) override {
    ++enumerations;
    found.clear();
    // The candidates are new each time but share the entries' scripts, so the records survive a
    // second enumeration.
    for (const auto& e : _entries) found.push_back(std::make_unique<FakeEncoderCandidate>(e.script, e.vendor, e.classId, e.activates));
    return kTransformOk;
  }
  // Atomic because several threads may ask at once through one catalogue.
  std::atomic<int> enumerations{0};

 private:
  std::vector<Entry> _entries;
};

}  // namespace quantorium::testing
