// The mask editor's live path per frame: four 64 x 64 mats at 500 Hz delivered through the
// pressure source's live follower into the values table's computation (Total and each device for
// every area), beside the same calculateValues calls alone on the same frames; heap allocations
// per frame and the share of the 2 ms a 500 Hz frame leaves.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "allocation_counter.h"
#include "bench_support.h"
#include "mask_fixtures.h"
#include "mask_results/mask_pressure_source.h"
#include "mask_results/mask_pressure_values.h"
#include "tesmar_measurement_fixtures.h"

namespace quantorium {
namespace {

constexpr int kDevices = 4;
constexpr int kFrames = 64;
constexpr double kFramePeriodSeconds = 0.002;  // 500 Hz

// Data shared by both benchmarks. Position d in ids, in the stream list and in every row of frames
// means the same device, so the three must keep one order.
struct Fixture {
  Fixture() {
    std::vector<TesmarConfiguration> configurations;
    for (int d = 0; d < kDevices; ++d) {
      ids.push_back("D" + std::to_string(d));
      configurations.push_back(testing::calibratedGridConfiguration(ids.back(), 64, 64, d % 2 ? "right" : "left"));
    }
    // Area k: the first half of mat k and the second half of mat k + 1.
    std::vector<int> first(2048), second(2048);
    // A 64 x 64 mat has 4096 cells, so first takes cells 0 to 2047 and second 2048 to 4095, with
    // no cell in both.
    for (int i = 0; i < 2048; ++i) {
      first[static_cast<std::size_t>(i)] = i;
      second[static_cast<std::size_t>(i)] = 2048 + i;
    }
    // The modulo closes the ring: area 3 joins mat 3 with mat 0. Each device therefore feeds
    // exactly two areas, with its first half in area d and its second half in the area before it.
    for (int k = 0; k < kDevices; ++k) {
      areas.emplace_back(std::vector<TesmarAreaForDevice>{testing::partOn(configurations[static_cast<std::size_t>(k)], first),
                                                          testing::partOn(configurations[static_cast<std::size_t>((k + 1) % kDevices)], second)},
                         "area-" + std::to_string(k));
    }
    for (int n = 0; n < kFrames; ++n) {
      std::vector<AdjustedTesmarFrame> row;
      for (int d = 0; d < kDevices; ++d) {
        std::vector<double> pressures(4096);
        // The values run from -20 to 69, so negative pressures are part of the load. For i = 10, n
        // = 2, d = 1 the sum is 77 and the pressure 57. The cast comes before the subtraction
        // because the remainder is unsigned and would wrap below zero.
        for (std::size_t i = 0; i < pressures.size(); ++i) pressures[i] = static_cast<double>((i * 7 + n * 3 + d) % 90) - 20;
        row.emplace_back(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(4096), n), std::move(pressures));
      }
      frames.push_back(std::move(row));
    }
  }
  std::vector<std::string> ids;
  std::vector<TesmarArea> areas;
  std::vector<std::vector<AdjustedTesmarFrame>> frames;
};

// Built on the first call and then kept. Both benchmarks call it ahead of their timed loop, which
// keeps the building out of the measured time.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Call it after the loop, when iterations() holds the final count that both counters divide by.
void perFrameCounters(benchmark::State& state, std::uint64_t allocations) {
  state.counters["allocations_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  // Rate and invert together give elapsed time divided by iterations x 0.002 s. At 100 µs per
  // iteration that is 0.0001 / 0.002 = 0.05, or 5 % of the frame's time.
  state.counters["share_of_2ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFramePeriodSeconds,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LiveSourceIntoValuesTable(benchmark::State& state) {
  bench::application();
  const auto& f = fixture();
  std::vector<std::unique_ptr<StreamController<AdjustedTesmarFrame>>> streams;
  MaskLiveMeasurement measurement{"bench", {}};
  for (const auto& id : f.ids) {
    streams.push_back(std::make_unique<StreamController<AdjustedTesmarFrame>>());
    measurement.adjustedStreams.emplace_back(id, streams.back()->stream());
  }
  MaskLiveFollower follower;
  follower.sync(measurement, std::set<std::string>(f.ids.begin(), f.ids.end()), std::nullopt);
  MaskPressureValuesModel model;
  model.setInputs(f.areas, f.ids);
  bool changed = false;
  follower.onChanged = [&] { changed = true; };
  // One round first, so every device has its slot.
  for (int d = 0; d < kDevices; ++d) streams[static_cast<std::size_t>(d)]->add(f.frames[0][static_cast<std::size_t>(d)]);
  std::size_t n = 0;
  // Read after the warm-up round, so allocations made for the setup and the first delivery stay
  // out of the count.
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    // The 64 rows are replayed in a ring: iteration 64 delivers row 0 again, and the frame numbers
    // fall back from 63 to 0.
    const auto& row = f.frames[n++ % kFrames];
    for (int d = 0; d < kDevices; ++d) streams[static_cast<std::size_t>(d)]->add(row[static_cast<std::size_t>(d)]);
    // Computed once per row, after all four devices have delivered, and not once per delivered
    // frame.
    model.compute(follower.latest());
    benchmark::DoNotOptimize(model.values(0, 0));
  }
  perFrameCounters(state, bench::heapAllocationCount() - before);
  benchmark::DoNotOptimize(changed);
}
BENCHMARK(BM_LiveSourceIntoValuesTable);

void BM_CalculateValuesAlone(benchmark::State& state) {
  const auto& f = fixture();
  std::vector<MaskResultChannel> channels;
  for (const auto& area : f.areas) channels.emplace_back(area);
  std::vector<MaskFramesByDevice> byFrame;
  // The maps by device are built ahead of the loop, so the reference times calculateValues and not
  // the filling of maps.
  for (const auto& row : f.frames) {
    MaskFramesByDevice frames;
    for (int d = 0; d < kDevices; ++d) frames.emplace(f.ids[static_cast<std::size_t>(d)], row[static_cast<std::size_t>(d)]);
    byFrame.push_back(std::move(frames));
  }
  std::size_t n = 0;
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    const auto& frames = byFrame[n++ % kFrames];
    for (const auto& channel : channels) {
      // One Total and four device calls for each of four areas make 20 calls per iteration.
      // Devices the area has no cells on are asked too, as each area uses two of the four.
      benchmark::DoNotOptimize(channel.calculateValues(frames));
      for (const auto& id : f.ids) benchmark::DoNotOptimize(channel.calculateValues(frames, std::string_view(id)));
    }
  }
  perFrameCounters(state, bench::heapAllocationCount() - before);
}
BENCHMARK(BM_CalculateValuesAlone);

}  // namespace
}  // namespace quantorium
