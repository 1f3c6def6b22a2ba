// The uEye plug-in's hot paths beside their outside references, in one run: UYVY to BGRA at
// 1920 × 1200 (ours, then swscale's), BGRA to NV12 for the hardware encoder at 1920 × 1080 (ours,
// then swscale's with the same 2 × 2 chroma mean), and a 121 fps recording of the same raw BGRA
// frames (the recorder, then the ffmpeg program with the same encoder and bitrate). Build with
// -DQUANTORIUM_BUILD_BENCHMARKS=ON; the figures are the ratios of the pairs' times.

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "camera/vistrel/mp4_recorder.h"
#include "camera/vistrel/nv12_conversion.h"
#include "camera/vistrel/pixel_converter.h"

namespace quantorium::vistrel {
namespace {

constexpr int kWidth = 1920, kHeight = 1200;

// The fixed seed gives both UYVY benchmarks the same frame. Bytes run from 16 to 16 + 219 = 235.
std::vector<std::uint8_t> uyvyFrame() {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(kWidth) * kHeight * 2);
  std::mt19937 random(3);
  for (auto& b : data) b = static_cast<std::uint8_t>(16 + random() % 220);
  return data;
}

void BM_UyvyToBgra(benchmark::State& state) {
  const auto data = uyvyFrame();
  // Kept outside the loop so that its memory can be reused from one iteration to the next.
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    convertPixels(data.data(), data.size(), kWidth * 2, kWidth, kHeight, 12, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_UyvyToBgra)->Unit(benchmark::kMillisecond);

void BM_UyvyToBgraSwscale(benchmark::State& state) {
  const auto data = uyvyFrame();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kWidth) * kHeight * 4);
  // Source and target have the same size, so swscale only converts the format. The context is
  // created before the loop and stays out of the timing.
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_UYVY422, kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  const std::uint8_t* source[1] = {data.data()};
  const int sourceStride[1] = {kWidth * 2};
  std::uint8_t* target[1] = {out.data()};
  const int targetStride[1] = {kWidth * 4};
  for (auto _ : state) {
    sws_scale(sws, source, sourceStride, 0, kHeight, target, targetStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_UyvyToBgraSwscale)->Unit(benchmark::kMillisecond);

constexpr int kNv12Width = 1920, kNv12Height = 1080;

// Seeded like the UYVY frame, so both NV12 converters work on identical bytes.
std::vector<std::uint8_t> bgraFrame() {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(kNv12Width) * kNv12Height * 4);
  std::mt19937 random(5);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return data;
}

// Heap allocations per frame and the process's peak memory beside the frame buffers' own size.
void nv12Counters(benchmark::State& state, std::uint64_t allocations) {
  // kAvgIterations divides the total by the iteration count, so 200 allocations over 100
  // iterations show as 2.
  state.counters["allocs/frame"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  // BGRA takes 4 bytes a pixel and NV12 1.5, which makes 11,404,800 bytes or about 10.9 MiB here.
  state.counters["buffers_MiB"] = static_cast<double>(kNv12Width) * kNv12Height * (4 + 1.5) / (1 << 20);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB. It is the peak of the whole process so far, so benchmarks that
  // ran earlier count too and the figure never falls.
  state.counters["peak_RSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_BgraToNv12(benchmark::State& state) {
  const auto data = bgraFrame();
  // One luma byte per pixel plus a half-size plane of interleaved chroma: 2,073,600 + 1,036,800
  // bytes.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kNv12Width) * kNv12Height * 3 / 2);
  // Read after the buffers exist, so that only allocations made during the loop are counted.
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    convertBgraToNv12(data.data(), kNv12Width, kNv12Height, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  nv12Counters(state, bench::heapAllocationCount() - before);
}
BENCHMARK(BM_BgraToNv12)->Unit(benchmark::kMillisecond);

void BM_BgraToNv12Swscale(benchmark::State& state) {
  const auto data = bgraFrame();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kNv12Width) * kNv12Height * 3 / 2);
  SwsContext* sws = sws_getContext(kNv12Width, kNv12Height, AV_PIX_FMT_BGRA, kNv12Width, kNv12Height, AV_PIX_FMT_NV12, SWS_AREA, nullptr,
                                   nullptr, nullptr);
  const std::uint8_t* source[1] = {data.data()};
  const int sourceStride[1] = {kNv12Width * 4};
  // The chroma plane starts right after the luma plane. Its stride is also the full width, because
  // half as many chroma pairs take two bytes each.
  std::uint8_t* target[2] = {out.data(), out.data() + static_cast<std::size_t>(kNv12Width) * kNv12Height};
  const int targetStride[2] = {kNv12Width, kNv12Width};
  // The swscale context already exists here, so its own allocations do not count against the
  // conversion.
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    sws_scale(sws, source, sourceStride, 0, kNv12Height, target, targetStride);
    benchmark::DoNotOptimize(out.data());
  }
  nv12Counters(state, bench::heapAllocationCount() - before);
  sws_freeContext(sws);
}
BENCHMARK(BM_BgraToNv12Swscale)->Unit(benchmark::kMillisecond);

// 242 frames at 121 fps are exactly two seconds of video.
constexpr int kRecordWidth = 1280, kRecordHeight = 1024, kRecordFrames = 242;
constexpr double kRecordFps = 121.0;

// Each frame is 1280 × 1024 × 4 bytes, or 5 MiB, so the set holds about 1.2 GiB. It is built
// before timing starts.
std::vector<std::shared_ptr<const Frame>> recordFrames() {
  std::vector<std::shared_ptr<const Frame>> frames;
  for (int i = 0; i < kRecordFrames; ++i) {
    auto frame = std::make_shared<Frame>();
    frame->width = kRecordWidth;
    frame->height = kRecordHeight;
    frame->pixels.resize(static_cast<std::size_t>(kRecordWidth) * kRecordHeight * 4);
    // p / 4 gives the four bytes of a pixel the same value, a grey ramp that moves by 8 pixels per
    // frame, so the encoder sees motion.
    for (std::size_t p = 0; p < frame->pixels.size(); ++p) frame->pixels[p] = static_cast<std::uint8_t>((p / 4 + static_cast<std::size_t>(i) * 8) % 251);
    // In units of 100 ns: frame 1 is at 82,644 and frame 121 at 10,000,000, one second.
    frame->timestamp = static_cast<std::int64_t>(i * 1e7 / kRecordFps);
    frames.push_back(std::move(frame));
  }
  return frames;
}

void BM_Record121Fps(benchmark::State& state) {
  const auto frames = recordFrames();
  const auto folder = std::filesystem::temp_directory_path() / "vistrel_bench";
  std::filesystem::create_directories(folder);
  for (auto _ : state) {
    const auto file = folder / "recorder.mp4";
    std::filesystem::remove(file);
    Mp4Recorder recorder;
    recorder.start(file, kRecordWidth, kRecordHeight, kRecordFps);
    // The shift binds tighter than the comparison, so the source waits while more than 67,108,864
    // bytes are queued.
    for (const auto& frame : frames) {
      // The capture side never waits; here the source waits so no frame is dropped.
      while (recorder.snapshot().queuedBytes > 64 << 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      recorder.push(frame);
    }
    // Inside the timed loop, so the work of finishing the recording is part of the result.
    recorder.stop();
  }
  // Frames divided by elapsed time: 242 frames in 0.5 s show as 484.
  state.counters["fps"] = benchmark::Counter(double(kRecordFrames) * state.iterations(), benchmark::Counter::kIsRate);
}
// A single pass, because each one records the whole clip. Wall time is used since CPU time of the
// calling thread would leave out work done on other threads.
BENCHMARK(BM_Record121Fps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Record121FpsFfmpeg(benchmark::State& state) {
  const auto frames = recordFrames();
  const auto folder = std::filesystem::temp_directory_path() / "vistrel_bench";
  std::filesystem::create_directories(folder);
  const auto raw = folder / "frames.bgra";
  {
    // The inner scope closes the stream, so the file is completely written before ffmpeg reads it,
    // and writing it is not timed.
    std::ofstream out(raw, std::ios::binary);
    for (const auto& f : frames) out.write(reinterpret_cast<const char*>(f->pixels.data()), static_cast<std::streamsize>(f->pixels.size()));
  }
  // Taken from the recorder's own function so that both sides aim at the same bitrate.
  const auto bitrate = recordingBitrate(kRecordWidth, kRecordHeight, kRecordFps);
  // Raw video has no header, so pixel format, size and rate must come before -i. -y overwrites the
  // last result instead of asking.
  const std::string command = "ffmpeg -y -loglevel error -f rawvideo -pix_fmt bgra -s " + std::to_string(kRecordWidth) + "x" +
                              std::to_string(kRecordHeight) + " -r 121 -i " + raw.string() + " -c:v libx264 -preset veryfast -bf 0 -b:v " +
                              std::to_string(bitrate) + " -pix_fmt yuv420p " + (folder / "ffmpeg.mp4").string();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["fps"] = benchmark::Counter(double(kRecordFrames) * state.iterations(), benchmark::Counter::kIsRate);
}
// ffmpeg runs as a child process, whose work only shows up in wall time.
BENCHMARK(BM_Record121FpsFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quantorium::vistrel
