/*
 * Turns queued frames into MP4 samples on one worker thread that alone touches the muxer. start()
 * launches threadMain and blocks on a promise until the header is written or set-up has thrown;
 * push() then feeds the queue and stop() lets the worker empty it before joining. Writer hides two
 * routes to the muxer: open() with encode() converts and compresses here, while openPassthrough()
 * with writeEncoded() takes finished samples. Queue, flags and statistics are shared under _lock,
 * and every change the worker waits for is followed by a notify on _signal.
 */
#include "camera/vistrel/mp4_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include "camera/vistrel/h264_hardware_encoder.h"
#include "camera/vistrel/ueye_runtime.h"
#include "core/atomic_file.h"
#include "media_libraries/ffmpeg_libraries.h"

namespace quantorium::vistrel {

namespace {

// Steady clock, so differences between two readings stay right when the wall clock is set; the
// absolute value has no meaning outside this process.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void checkAv(const FfmpegFunctions& av, int result, const std::string& what) {
  if (result >= 0) return;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av.av_strerror(result, text, sizeof text);
  throw VistrelError(what + " failed (FFmpeg " + text + ")");
}

// One tick is 100 ns, the unit of Frame::timestamp, so sample times go in without conversion.
constexpr AVRational kSampleTimeBase{1, 10'000'000};

}  // namespace

// Hands the outcome of the set-up from the worker to start(). A promise can be settled only once,
// so done tells the worker's catch block whether start() is still waiting. The type sits outside
// the unnamed namespace because the class declaration names it.
struct StartResult {
  std::promise<void> promise;
  bool done = false;
};

std::int64_t recordingBitrate(int width, int height, double fps) {
  // The cast comes first so the product is formed in double and cannot overflow int. 1920 x 1080
  // at 240 fps gives 59,719,680; 640 x 480 at 30 fps gives 1,105,920 and is raised to 2,000,000.
  const double bits = static_cast<double>(width) * height * fps * 0.12;
  return static_cast<std::int64_t>(std::clamp(bits, 2'000'000.0, 80'000'000.0));
}

// The encoder and the muxer of one file.
struct Mp4Recorder::Writer {
  const FfmpegFunctions& av;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* scale = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  // Set only after the muxer accepted the header; the worker's failure path writes a trailer only
  // when it is true.
  bool headerWritten = false;
  bool fileOpen = false;

  // Also runs after an open that threw half-way, so each pointer may still be null. The file is
  // closed first because its handle lives inside format, which is freed last.
  ~Writer() {
    if (fileOpen) av.avio_closep(&format->pb);
    av.av_packet_free(&packet);
    av.av_frame_free(&picture);
    av.sws_freeContext(scale);
    av.avcodec_free_context(&codec);
    if (format) av.avformat_free_context(format);
  }

  void open(const std::filesystem::path& file, int width, int height, double fps) {
    // The encoder's banner and notes are not the plug-in's failures; those come back as values.
    av.av_log_set_level(AV_LOG_ERROR);
    checkAv(av, av.avformat_alloc_output_context2(&format, nullptr, "mp4", file.c_str()), "MP4 container");
    // libx264 is preferred; otherwise whichever H.264 encoder the loaded libraries offer is used.
    const AVCodec* encoder = av.avcodec_find_encoder_by_name("libx264");
    if (!encoder) encoder = av.avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!encoder) throw VistrelError("H.264 encoder unavailable");
    codec = av.avcodec_alloc_context3(encoder);
    if (!codec) throw VistrelError("H.264 encoder unavailable");
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = kSampleTimeBase;
    // The rate is kept in thousandths: 29.97 fps becomes 29970/1000. It describes the stream,
    // while the real timing comes from each picture's pts.
    const auto fpsMilli = static_cast<int>(std::llround(fps * 1000));
    codec->framerate = AVRational{fpsMilli, 1000};
    codec->bit_rate = recordingBitrate(width, height, fps);
    // Without B-frames, packets leave in presentation order.
    codec->max_b_frames = 0;
    // MP4 keeps the H.264 parameter sets in its header instead of in the stream. The flag has to
    // be set before avcodec_open2, which produces them.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The result is not checked, so a fallback encoder without this option still opens.
    av.av_opt_set(codec->priv_data, "preset", "veryfast", 0);
    checkAv(av, av.avcodec_open2(codec, encoder, nullptr), "H.264 stream");
    stream = av.avformat_new_stream(format, nullptr);
    if (!stream) throw VistrelError("H.264 stream failed");
    stream->time_base = kSampleTimeBase;
    stream->avg_frame_rate = codec->framerate;
    // Must follow avcodec_open2, since the copied parameters include the header data made there.
    checkAv(av, av.avcodec_parameters_from_context(stream->codecpar, codec), "H.264 stream");
    // Source and destination sizes are equal, so this only converts BGRA to planar YUV.
    scale = av.sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    picture = av.av_frame_alloc();
    packet = av.av_packet_alloc();
    if (!scale || !picture || !packet) throw VistrelError("frame buffer failed");
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    checkAv(av, av.av_frame_get_buffer(picture, 0), "frame buffer");
    checkAv(av, av.avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE), "MP4 sink");
    fileOpen = true;
    // The muxer may replace stream->time_base here, which is why packets are rescaled to it before
    // they are written.
    checkAv(av, av.avformat_write_header(format, nullptr), "BeginWriting");
    headerWritten = true;
  }

  // A stream of samples a hardware encoder already made: muxed as they are.
  void openPassthrough(const std::filesystem::path& file, const VideoMediaType& type) {
    av.av_log_set_level(AV_LOG_ERROR);
    checkAv(av, av.avformat_alloc_output_context2(&format, nullptr, "mp4", file.c_str()), "MP4 container");
    stream = av.avformat_new_stream(format, nullptr);
    packet = av.av_packet_alloc();
    if (!stream || !packet) throw VistrelError("H.264 stream failed");
    stream->time_base = kSampleTimeBase;
    stream->avg_frame_rate = AVRational{static_cast<int>(type.rateNumerator), static_cast<int>(type.rateDenominator)};
    auto* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = static_cast<int>(type.width);
    parameters->height = static_cast<int>(type.height);
    parameters->format = AV_PIX_FMT_YUV420P;
    // Zero stands for an unknown bitrate.
    parameters->bit_rate = type.averageBitrate.value_or(0);
    if (type.sequenceHeader && !type.sequenceHeader->empty()) {
      const auto& header = *type.sequenceHeader;
      // FFmpeg requires zeroed padding after extradata. It comes from FFmpeg's own allocator
      // because the stream's parameters own it and free it with the format context.
      parameters->extradata = static_cast<std::uint8_t*>(av.av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!parameters->extradata) throw VistrelError("H.264 passthrough input failed");
      std::copy(header.begin(), header.end(), parameters->extradata);
      parameters->extradata_size = static_cast<int>(header.size());
    }
    checkAv(av, av.avio_open(&format->pb, file.c_str(), AVIO_FLAG_WRITE), "MP4 sink");
    fileOpen = true;
    checkAv(av, av.avformat_write_header(format, nullptr), "BeginWriting");
    headerWritten = true;
  }

  void writeEncoded(const MediaSample& sample) {
    // Drops whatever a failed earlier write left in the reused packet, as av_new_packet would
    // overwrite the reference.
    av.av_packet_unref(packet);
    checkAv(av, av.av_new_packet(packet, static_cast<int>(sample.length)), "WriteSample");
    std::copy_n(sample.bytes.data(), sample.length, packet->data);
    packet->pts = sample.time;
    // A sample without a decode time is taken to decode in presentation order.
    packet->dts = sample.decodeTime.value_or(sample.time);
    packet->duration = sample.duration;
    if (sample.keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    packet->stream_index = stream->index;
    av.av_packet_rescale_ts(packet, kSampleTimeBase, stream->time_base);
    checkAv(av, av.av_interleaved_write_frame(format, packet), "WriteSample");
  }

  // Sends one picture (or the end with none) and writes every packet the encoder gives back.
  void encode(const Frame* frame, std::int64_t sampleTime, std::int64_t duration) {
    if (frame) {
      // The encoder may still hold a reference to the last picture's buffer; this gives picture a
      // buffer of its own before the conversion overwrites it.
      checkAv(av, av.av_frame_make_writable(picture), "lock buffer");
      const std::uint8_t* source[1] = {frame->pixels.data()};
      // Rows are tightly packed, four bytes per pixel with no padding.
      const int stride[1] = {static_cast<int>(frame->width * 4)};
      av.sws_scale(scale, source, stride, 0, static_cast<int>(frame->height), picture->data, picture->linesize);
      picture->pts = sampleTime;
      picture->pkt_duration = duration;
      checkAv(av, av.avcodec_send_frame(codec, picture), "WriteSample");
    } else {
      // A null picture puts the encoder into draining, after which it accepts no more pictures.
      checkAv(av, av.avcodec_send_frame(codec, nullptr), "MP4 Finalize");
    }
    for (;;) {
      const int got = av.avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants another picture first, so one call may write no packet or
      // several. EOF ends the loop after the draining call.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      checkAv(av, got, "WriteSample");
      av.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      checkAv(av, av.av_interleaved_write_frame(format, packet), "WriteSample");
    }
  }

  // Delayed packets must be written before the trailer, which holds the index of the samples. With
  // passthrough codec is null, and the caller has to drain the hardware encoder beforehand.
  void finish() {
    if (codec) encode(nullptr, 0, 0);
    checkAv(av, av.av_write_trailer(format), "MP4 Finalize");
    // Closing flushes buffered bytes, so a write error such as a full disk can first show up here.
    checkAv(av, av.avio_closep(&format->pb), "MP4 Finalize");
    fileOpen = false;
  }
};

Mp4Recorder::Mp4Recorder(std::shared_ptr<EncoderCatalogue> hardware)
    : _hardware(std::move(hardware)), _ffmpeg(std::make_unique<FfmpegLibraries>()) {}

// Destroying a std::thread that is still joinable would terminate the process.
Mp4Recorder::~Mp4Recorder() { stop(); }

void Mp4Recorder::start(const std::filesystem::path& target, int width, int height, double fps) {
  // The thread stays joinable after a recording failed by itself, so stop() is needed before the
  // next start.
  if (_thread.joinable()) throw VistrelError("Already recording");
  // The area limit equals 8192 x 4096 pixels, whose BGRA bytes are exactly kMaxRecorderQueueBytes,
  // so one frame of any accepted size fits an empty queue. The finite check also rejects NaN.
  if (width < 1 || height < 1 || static_cast<std::int64_t>(width) * height > 33'554'432 || !std::isfinite(fps) || fps < 0.001 ||
      fps >= 10000) {
    throw VistrelError("Invalid MP4 capture dimensions or frame rate");
  }
  // The 4:2:0 formats halve the colour planes in both directions.
  if (width % 2 != 0 || height % 2 != 0) throw VistrelError("H.264 needs even image dimensions");
  // Compared in thousandths, as in threadMain: 121.0004 rounds to 121000 and passes, 121.001 needs
  // hardware.
  if (std::llround(fps * 1000) > 121000 && !_hardware) throw VistrelError(kAbove121WithoutHardware);
  const auto loaded = _ffmpeg->functions();
  if (loaded.isFailure()) throw VistrelError(kVideoLibrariesMissing + loaded.failure()->missing());
  const FfmpegFunctions* av = loaded.value();
  {
    std::lock_guard lock(_lock);
    _queue.clear();
    _queuedBytes = 0;
    // Opened before the thread exists, so frames pushed during the set-up are queued.
    _accepting = true;
    _stopRequested = false;
    _stats = RecorderSnapshot{};
    _written = 0;
    _highWater = 0;
  }
  auto started = std::make_shared<StartResult>();
  auto future = started->promise.get_future();
  _thread = std::thread([this, av, target, width, height, fps, started] { threadMain(*av, target, width, height, fps, started); });
  try {
    // Rethrows here what the worker's set-up threw; stop() then joins the thread so that another
    // start is possible.
    future.get();
  } catch (...) {
    stop();
    throw;
  }
}

void Mp4Recorder::stop() {
  {
    std::lock_guard lock(_lock);
    _accepting = false;
    // Only asks for the end: the worker leaves its loop once the queue is empty, so frames
    // accepted earlier are still written.
    _stopRequested = true;
  }
  _signal.notify_all();
  if (_thread.joinable()) {
    if (_thread.get_id() == std::this_thread::get_id()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    _thread.join();
  }
}

void Mp4Recorder::push(std::shared_ptr<const Frame> frame) {
  {
    std::lock_guard lock(_lock);
    if (!_accepting) return;
    const auto bytes = frame->pixels.size();
    // A frame that does not fit ends the recording instead of being dropped. At 1920 x 1080 a
    // frame takes 8,294,400 bytes, so 16 fit and a 17th waiting frame sets the error.
    if (_queuedBytes + bytes > kMaxRecorderQueueBytes) {
      _stats.error = kQueueExceeded;
      _accepting = false;
      _stopRequested = true;
    } else {
      _queuedBytes += bytes;
      if (static_cast<std::int64_t>(_queuedBytes) > _highWater.load()) _highWater = static_cast<std::int64_t>(_queuedBytes);
      _queue.emplace_back(std::move(frame), nowNs());
      ++_stats.submitted;
    }
  }
  _signal.notify_all();
}

void Mp4Recorder::fail(const std::string& message) {
  {
    std::lock_guard lock(_lock);
    // The first error is kept, since later ones are often its consequences.
    if (_stats.error.empty()) _stats.error = message;
    _accepting = false;
    _stopRequested = true;
  }
  _signal.notify_all();
}

std::string Mp4Recorder::error() const {
  std::lock_guard lock(_lock);
  return _stats.error;
}

RecorderSnapshot Mp4Recorder::snapshot() const {
  std::lock_guard lock(_lock);
  auto copy = _stats;
  copy.queuedBytes = static_cast<std::int64_t>(_queuedBytes);
  copy.written = _written.load();
  copy.queueHighWaterBytes = _highWater.load();
  return copy;
}

void Mp4Recorder::written(const Frame& frame, std::int64_t sampleTime) {
  std::lock_guard lock(_lock);
  if (_stats.samples == 0) {
    _stats.firstSampleTime = sampleTime;
    _stats.firstHostTimeUs = frame.hostTimeUs;
    _stats.timestampSource = frame.timestampKind;
  }
  // Once one frame lacks a host time or has another kind, the source stays 0 for the rest of the
  // recording.
  if (frame.hostTimeUs <= 0 || _stats.timestampSource != frame.timestampKind) _stats.timestampSource = 0;
  _stats.lastSampleTime = sampleTime;
  _stats.lastHostTimeUs = frame.hostTimeUs;
  ++_stats.samples;
  ++_written;
}

void Mp4Recorder::threadMain(const FfmpegFunctions& av, std::filesystem::path target, int width, int height, double fps,
                             std::shared_ptr<StartResult> started) {
  const auto temporary = temporaryPathBeside(target);
  Writer writer{av};
  std::unique_ptr<H264HardwareEncoder> hardware;
  try {
    if (_hardware) {
      try {
        hardware = std::make_unique<H264HardwareEncoder>(*_hardware, width, height, fps, recordingBitrate(width, height, fps));
      } catch (const std::exception&) {
        // Up to 121 fps the software way takes over.
        if (std::llround(fps * 1000) > 121000) throw;
      }
    }
    if (hardware) {
      writer.openPassthrough(temporary, hardware->muxType());
    } else {
      writer.open(temporary, width, height, fps);
    }
    {
      std::lock_guard lock(_lock);
      _stats.encoderName = hardware ? hardware->name() : std::string("FFmpeg ") + writer.codec->codec->name;
      _stats.encoderClockScale = hardware ? static_cast<std::int32_t>(hardware->clockScale()) : 1;
    }
    started->done = true;
    started->promise.set_value();

    std::shared_ptr<const Frame> held;
    std::int64_t base = 0;
    std::int64_t lastWritten = -1;
    // The encoder may deliver a sample during a later call, so the statistics use the frame passed
    // with the sample, not the one just submitted.
    const H264HardwareEncoder::Write muxed = [&](const MediaSample& sample, const Frame& frame, std::int64_t t) {
      writer.writeEncoded(sample);
      written(frame, t);
    };
    const auto write = [&](const std::shared_ptr<const Frame>& frame, std::int64_t t, std::int64_t d) {
      // lastWritten starts at -1 so that the first sample may have time 0. A repeated or backward
      // camera time stamp gives a duration below 1 and ends the recording.
      if (t <= lastWritten || d < 1) throw VistrelError("Non-monotonic uEye timestamp");
      const auto begun = nowNs();
      if (hardware) {
        hardware->encode(frame, t, d, muxed);
      } else {
        writer.encode(frame.get(), t, d);
        written(*frame, t);
      }
      lastWritten = t;
      // Taken only after encoding, because written() locks the same non-recursive mutex.
      std::lock_guard lock(_lock);
      _stats.maxWriteUs = std::max(_stats.maxWriteUs, (nowNs() - begun) / 1000);
    };
    for (;;) {
      std::shared_ptr<const Frame> frame;
      {
        std::unique_lock lock(_lock);
        _signal.wait(lock, [&] { return _stopRequested || !_queue.empty(); });
        // An empty queue after the wait can only mean that a stop was requested.
        if (_queue.empty()) break;
        auto [next, queuedAt] = std::move(_queue.front());
        _queue.pop_front();
        _stats.maxQueueWaitUs = std::max(_stats.maxQueueWaitUs, (nowNs() - queuedAt) / 1000);
        _queuedBytes -= next->pixels.size();
        frame = std::move(next);
        // A failure stops the writing at once; what was written stays.
        if (!_stats.error.empty()) {
          _queue.clear();
          _queuedBytes = 0;
          break;
        }
      }
      // The first frame is only held and sets time zero. Time stamps 5,000,000, 5,050,000 and
      // 5,100,000 give samples at 0 and 50,000, each lasting 50,000, with the third still held.
      if (!held) {
        base = frame->timestamp;
      } else {
        write(held, held->timestamp - base, frame->timestamp - held->timestamp);
      }
      held = std::move(frame);
    }
    // The last frame has no successor, so it lasts one nominal period: 41,666 ticks at 240 fps.
    // After an error it is not written.
    if (held && error().empty()) write(held, held->timestamp - base, static_cast<std::int64_t>(10'000'000.0 / fps));
    // Must precede finish(), as draining still writes samples through the muxer.
    if (hardware) hardware->drain(muxed);
    writer.finish();
  } catch (const std::exception& e) {
    fail(e.what());
    if (!started->done) {
      started->done = true;
      started->promise.set_exception(std::current_exception());
      // Nothing of this recording may stay behind to block the next start.
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return;
    }
    if (writer.headerWritten) {
      try {
        writer.finish();
      } catch (const std::exception&) {
        // The file keeps what its muxer already wrote.
      }
    }
  }
  {
    // After a failure, frames may still be queued; clearing releases them and brings the reported
    // queue size back to zero.
    std::lock_guard lock(_lock);
    _queue.clear();
    _queuedBytes = 0;
  }
  // Flushed and renamed in; an existing file of that name is never replaced.
  if (auto committed = commitTemporaryFileWithoutReplacing(temporary, target); committed.isFailure()) fail(*committed.failure());
}

}  // namespace quantorium::vistrel
