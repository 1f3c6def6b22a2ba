// A 60 s composite export (1800 frames, fastest preset, one camera) beside the encoder alone: the
// same encoder arguments reading raw frames from a file instead of the pipe. The file holds the
// first 2 s of rendered frames and is read 30 times over (-stream_loop 29), so the reference does
// not need a 15 GB file; its frames are real rendered ones. The figure is the ratio of the two
// frame rates (goal at least 0.9).
//
//   video_export_bench --benchmark_filter='compositeExport|encoderFromRawFile'

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <fstream>

#include "bench_support.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_measurement_fixtures.h"
#include "video_export/composite_command.h"
#include "video_export/composite_frame_renderer.h"
#include "video_export/raw_video_export.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMeasurementFrames = 6000;  // 60 s at 10 ms
// At 30 frames a second these are the first 2 s of the export. The reference reads them 30 times,
// 60 × 30 = 1800 frames, so a change here needs another loop count in encoderFromRawFile.
constexpr std::int64_t kSampleFrames = 60;

// QGuiApplication keeps references to argc and argv, so both are static and live as long as it
// does. The platform is set before the constructor, which loads the plugin; offscreen needs no
// display.
QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "video_export_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(argc, argv);
  return app;
}

// Loads from 10 to 159 that repeat every 50 frames: frame 10, cell 2 gives 10 + (30 + 34) % 150 =
// 74.
std::int16_t wave(std::int64_t frame, int cell) { return static_cast<std::int16_t>(10 + (frame * 3 + cell * 17) % 150); }

struct Setup {
  std::filesystem::path folder;
  std::filesystem::path measurement;
  std::filesystem::path clip;
  std::filesystem::path rawFrames;
  TesmarCompositeVideoExportSpec spec;
};

// Everything the benchmarks write goes here; the folder goes at the process's end.
const std::filesystem::path& scratch() {
  static const bench::TemporaryFolder folder("video_export_bench");
  return folder.path;
}

// The first benchmark that asks pays for the files, later ones get the same object. Callers ask
// before their timed loop, so this work stays out of the figures.
const Setup& setup() {
  static const Setup made = [] {
    application();
    Setup s;
    s.folder = scratch();
    s.measurement = s.folder / "walk.tesmar";
    s.clip = s.folder / "cam.mp4";
    s.rawFrames = s.folder / "frames.rgba";
    const auto written = bench::runTask(testing::writeRecordedMeasurement(
        s.measurement,
        {testing::RecordedDevice{testing::calibratedGridConfiguration("LEFT", 8, 4, "left"), kMeasurementFrames, wave},
         testing::RecordedDevice{testing::calibratedGridConfiguration("RIGHT", 8, 4, "right"), kMeasurementFrames, wave}},
        10ms));
    if (written.isFailure()) std::abort();
    QProcess clip;
    // The clip lasts 60 s like the measurement, so the camera has a picture for the whole export.
    clip.start(QStandardPaths::findExecutable("ffmpeg"),
               {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=60:size=640x360:rate=30", "-pix_fmt",
                "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", QString::fromStdString(s.clip.string())});
    clip.waitForFinished(600'000);
    TesmarCompositeVideoExportRequest request;
    request.displayFile = s.measurement;
    request.videos = {{s.clip, VideoSync(), "cam", inferVideoPlaybackProfile(30)}};
    request.preset = VideoExportPreset::fastest;
    request.fractionDigitsForce = 1;
    request.fractionDigitsPressure = 0;
    auto spec = bench::runTask(prepareTesmarCompositeVideoExportSpec({}, TesmarIoMagician::create(), request));
    if (spec.isFailure()) std::abort();
    s.spec = spec.value();

    TesmarCompositeFrameRenderer renderer(TesmarIoMagician::create());
    // The data goes in as arguments, not captures: a coroutine keeps its parameters in its own
    // frame, so they stay valid across the co_await.
    bench::runTask([](TesmarCompositeFrameRenderer& r, TesmarCompositeVideoExportSpec sp) -> QCoro::Task<bool> {
      co_await r.prepare(std::move(sp));
      co_return true;
    }(renderer, s.spec));
    std::ofstream out(s.rawFrames, std::ios::binary);
    // Frames follow one another without a header, because the raw video input cuts the file every
    // 1920 × 1080 × 4 = 8,294,400 bytes. Sixty of them take about 0.5 GB.
    for (std::int64_t i = 0; i < kSampleFrames; ++i) {
      const auto frame = bench::runTask(renderer.renderFrame(s.spec.measurementTimeForOutputFrame(i)));
      out.write(frame.constData(), frame.size());
    }
    return s;
  }();
  return made;
}

void compositeExport(benchmark::State& state) {
  const auto& s = setup();
  const auto output = s.folder / "export.mp4";
  for (auto _ : state) {
    const auto outcome = bench::runTask(startTesmarCompositeOverlayProcess(
        [] { return false; }, [](const VideoExportFailure&) {}, [](const OverlayExportProgress&) {}, [](int) {},
        compositeRenderers(), output, s.spec, std::make_shared<EncoderSessions>()));
    if (outcome.isFailure()) state.SkipWithError(outcome.failure()->message.c_str());
  }
  // kIsRate divides by the elapsed time: 1800 frames in 20 s show as 90.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(s.spec.outputFrameCount()) * state.iterations(),
                                             benchmark::Counter::kIsRate);
}

void encoderFromRawFile(benchmark::State& state) {
  const auto& s = setup();
  auto arguments = generateTesmarCompositeCommand(s.rawFrames, s.folder / "reference.mp4", s.spec, s.spec.request.preset);
  // The raw input reads the file 30 times over: 1800 frames, as many as the export.
  const auto raw = arguments.indexOf("rawvideo") - 1;
  // raw is the index of the -f before rawvideo. Inserting the value first and the option second at
  // that index yields -stream_loop 29 -f rawvideo ahead of the input's -i, so the loop applies to
  // that input alone; 29 repeats follow the first reading.
  arguments.insert(raw, "29");
  arguments.insert(raw, "-stream_loop");
  for (auto _ : state) {
    QProcess encoder;
    encoder.setStandardInputFile(QProcess::nullDevice());
    encoder.start(QStandardPaths::findExecutable("ffmpeg"), arguments);
    // QProcess gives up after 30 s by default; −1 waits however long the encoding takes.
    encoder.waitForFinished(-1);
    if (encoder.exitCode() != 0) state.SkipWithError(encoder.readAllStandardError().constData());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(s.spec.outputFrameCount()) * state.iterations(),
                                             benchmark::Counter::kIsRate);
}

// One frame painted and read back, without the pipe and the encoder.
void renderFrame(benchmark::State& state) {
  const auto& s = setup();
  TesmarCompositeFrameRenderer renderer(TesmarIoMagician::create());
  bench::runTask([](TesmarCompositeFrameRenderer& r, TesmarCompositeVideoExportSpec sp) -> QCoro::Task<bool> {
    co_await r.prepare(std::move(sp));
    co_return true;
  }(renderer, s.spec));
  std::int64_t frame = 0;
  for (auto _ : state) {
    // Runs through output frames 600 to 1199 and round again, seconds 20 to 40 of the export.
    auto bytes = bench::runTask(renderer.renderFrame(s.spec.measurementTimeForOutputFrame(600 + frame++ % 600)));
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// 1800 ready frames through the pipe into cat: what the transport itself costs.
void pipeOnly(benchmark::State& state) {
  application();
  const auto& folder = scratch();
  // One buffer serves all 1800 frames: QByteArray shares its data on copy, so handing out a frame
  // copies no pixels here.
  const QByteArray frame(static_cast<qsizetype>(kCompositeFrameBytes), 'x');
  for (auto _ : state) {
    RawVideoExportJob job;
    job.encoderProgram = "/bin/sh";
    // sh takes the two arguments after the script as $0, the pipe, and $1, the output. cat drains
    // the pipe, and if it succeeds an empty file is left where an encoder would write.
    job.command = [](const std::filesystem::path& pipe, const std::filesystem::path& encode) {
      return QStringList{"-c", "cat \"$0\" > /dev/null && : > \"$1\"", QString::fromStdString(pipe.string()),
                         QString::fromStdString(encode.string())};
    };
    job.renderFrame = [&frame](int, std::int64_t) { return frame; };
    job.frameCount = 1800;
    job.isCancelled = [] { return false; };
    job.messages = compositeExportMessages("bench.tesmar");
    job.outputPath = folder / "pipe_only.mp4";
    const auto outcome = bench::runTask(runRawVideoPipeExport(std::move(job)));
    if (outcome.isFailure()) state.SkipWithError(outcome.failure()->message.c_str());
  }
  state.counters["fps"] = benchmark::Counter(1800.0 * state.iterations(), benchmark::Counter::kIsRate);
}

// Real time counts because the encoder and cat work in other processes, whose CPU time is not this
// one's. The long runs are done once; renderFrame leaves the count to the library.
BENCHMARK(pipeOnly)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(renderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(compositeExport)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(encoderFromRawFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quantorium
