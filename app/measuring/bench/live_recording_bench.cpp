// A live recording fed as fast as possible: four 64 x 64 mats at 500 Hz go through the fan-out
// mediator and the recording state holder into a container, beside dd writing the same number of
// bytes on the same file system. Reports the real-time factor (recorded time over wall time) and
// the recording's MiB/s as a ratio to dd's.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "core/atomic_file.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "measuring/recording_fan_out_mediator.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "tesmar_files/measurement_file_turns.h"

namespace {

using namespace quantorium;
using namespace std::chrono_literals;

// Four mats at 500 Hz for 10 s make 5000 frames a mat, 20,000 frames in one run.
constexpr int kDevices = 4;
constexpr int kRateHz = 500;
constexpr int kSeconds = 10;
constexpr int kFramesPerDevice = kRateHz * kSeconds;
constexpr int kCells = 64 * 64;

// Lets the bench play the measuring side by hand: set() makes the protected emit reachable, so the
// mediator sees state changes without a real measurement behind them.
class MeasuringStates : public Cubit<TesmarMeasuringState> {
 public:
  MeasuringStates() : Cubit(TesmarMeasuringState()) {}
  void set(TesmarMeasuringState::Kind kind) { emit(TesmarMeasuringState(std::move(kind), std::nullopt, false)); }
};

// A mat that only lends its id and reported rate; the bench sends its frames.
struct BenchMat {
  // The settings and the hardware pair go into the simulated device and are also held here. The
  // device, its properties and the configuration carry the same id.
  explicit BenchMat(const std::string& id)
      : settings(std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>())),
        pair(std::make_shared<SimulatedPressureHardwarePair>("SIM-COM-MANOMETER-A", [] { return ManometerNoise{}; })) {
    auto simulated = SimulatedTesmarDevice::make(id, "sim://" + id, id, [] {}, SimulatedTesmarDevice::idHash(id),
                                                 {.pressureHardware = pair, .debugSettings = settings});
    ConnectedDeviceProperties properties;
    properties.name = id;
    properties.sampleRateInHz = kRateHz;
    device = std::make_shared<ConnectedTesmarDevice>(std::static_pointer_cast<TesmarDevice>(simulated), properties);
    configuration = TesmarConfiguration().withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId(id));
  }
  std::shared_ptr<SimulatedDebugSettings> settings;
  std::shared_ptr<SimulatedPressureHardwarePair> pair;
  std::shared_ptr<ConnectedTesmarDevice> device;
  TesmarConfiguration configuration;
  // The bench's end of the adjusted stream. The mediator gets the listening end through
  // MeasuringInfo.
  StreamController<AdjustedTesmarFrame> frames;
};

// Times one recording from the change to measuring until the serializer has finished the file,
// then times dd for the same number of whole MiB. Setup, dd and cleanup sit inside the loop but
// stay out of the reported time, which is set by hand.
void BM_RecordFourMatsAt500Hz(benchmark::State& state) {
  bench::application();
  // The random suffix keeps runs that share the temp directory apart.
  const auto dir = std::filesystem::temp_directory_path() / ("live-recording-bench-" + randomHex(6));
  std::filesystem::create_directories(dir);
  const FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", dir.string(), false}), dir.string());
  for (auto _ : state) {
    std::vector<std::unique_ptr<BenchMat>> mats;
    for (int d = 0; d < kDevices; ++d) mats.push_back(std::make_unique<BenchMat>("MAT-" + std::to_string(d)));
    auto states = std::make_shared<MeasuringStates>();
    auto serializer = TesmarSerializerBloc::create(std::make_shared<FlatbufferSerializerFactory>(), storage,
                                                   MeasurementFileTurns::create(),
                                                   [](std::filesystem::path, std::string, FileStorageRepository) -> QCoro::Task<bool> {
                                                     co_return true;
                                                   });
    // Created ahead of the first set(), so that it is in place when the state turns to measuring.
    MeasurementBlocAndSerializerBlocMediator mediator(states, serializer);
    TesmarMeasuringStateMeasuring measuring;
    // The raw stream is left empty; frames arrive through the adjusted stream alone.
    for (auto& mat : mats) measuring.deviceToMeasuringInfo.emplace_back(mat->device, MeasuringInfo{mat->configuration, {}, mat->frames.stream()});
    measuring.measurementId = "bench";

    // Started before the state change, so the cost of starting the recording counts too.
    const auto start = std::chrono::steady_clock::now();
    states->set(measuring);
    const AdjustedTesmarFrame::Pressures noPressures;
    for (int f = 0; f < kFramesPerDevice; ++f) {
      for (int d = 0; d < kDevices; ++d) {
        auto values = std::make_shared<TesmarFrame::RawValues>(kCells);
        // Sets one cell in 64, so filling a frame costs little beside recording it. The mask keeps
        // values within 0 to 2047: f = 2000, c = 64, d = 1 gives 2065, stored as 17.
        for (int c = 0; c < kCells; c += 64) (*values)[c] = static_cast<std::int16_t>((f + c + d) & 0x7FF);
        // Frames lie 2000 µs apart, so frame 3 is stamped 6000 µs. The product reaches nearly 5
        // billion, which is why it is computed in 64 bits before the division.
        const TesmarFrame frame(DateTime::local(f * 1'000'000LL / kRateHz), std::shared_ptr<const TesmarFrame::RawValues>(std::move(values)), f);
        mats[static_cast<std::size_t>(d)]->frames.add(AdjustedTesmarFrame(frame, noPressures));
      }
      // Gives queued events a turn once per half second of recorded time, 20 times in a run.
      if (f % 250 == 0) QCoreApplication::processEvents();
    }
    const double feedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    states->set(TesmarMeasuringStateDone{{}, false, false, "bench"});
    // To the totals written into the file, as before the page showed ahead of them.
    bench::pumpUntil([&] {
      // Done alone is not enough while its headers are pending. A state that is neither Done nor
      // Serializing also ends the wait, so a failed recording does not hang the bench.
      const auto* finished = std::get_if<TesmarSerializerStateDone>(&serializer->state());
      return finished ? !finished->headersPending : !std::holds_alternative<TesmarSerializerStateSerializing>(serializer->state());
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto* done = std::get_if<TesmarSerializerStateDone>(&serializer->state());
    if (!done) {
      state.SkipWithError("the recording failed");
      break;
    }
    const auto bytes = std::filesystem::file_size(done->file);

    const auto ddStart = std::chrono::steady_clock::now();
    // dd writes whole MiB, so 10.7 MiB become count=10, and its rate below is computed from that
    // same whole count. With fdatasync the flush to disk is part of dd's time.
    const std::string dd = "dd if=/dev/zero of='" + (dir / "dd.bin").string() + "' bs=1M count=" + std::to_string(bytes / (1 << 20)) +
                           " conv=fdatasync status=none";
    if (std::system(dd.c_str()) != 0) state.SkipWithError("dd failed");
    const double ddSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ddStart).count();
    const double mib = static_cast<double>(bytes) / (1 << 20);

    state.SetIterationTime(seconds);
    state.counters["feed_s"] = feedSeconds;
    // Ten recorded seconds finished in 2.5 s give a factor of 4; below 1 the recording could not
    // keep up with live mats.
    state.counters["real_time_factor"] = kSeconds / seconds;
    state.counters["container_MiB"] = mib;
    state.counters["recording_MiB_per_s"] = mib / seconds;
    state.counters["dd_MiB_per_s"] = static_cast<double>(bytes / (1 << 20)) / ddSeconds;
    state.counters["ratio_to_dd"] = (mib / seconds) / (static_cast<double>(bytes / (1 << 20)) / ddSeconds);
    state.counters["peak_rss_MiB"] = bench::peakRssMiB();
    std::filesystem::remove(dir / "dd.bin");
    std::filesystem::remove(done->file);
    // done points into the serializer's state, so its last use comes before the close.
    serializer->close();
    states->close();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecordFourMatsAt500Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
