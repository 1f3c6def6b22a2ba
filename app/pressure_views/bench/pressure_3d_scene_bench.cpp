// One 64 x 64 frame of the 3D scene, update plus paint, for columns and surface, and one view
// change, each at 720 x 480 on a QImage, beside the plain reference: the same 4096 cell
// rectangles filled straight into a QImage's pixels in their palette colours (a flat 2D map
// without QPainter). Frames alternate between two pressure arrays, so every iteration is a new
// frame. The figure is each ratio to flatMapReference/64; four devices fit one 16 ms playback tick
// when a frame stays under 4 ms. allocations = heap allocations per iteration.
//
//   pressure_views_bench --benchmark_filter='scene|flatMap'

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

#include "allocation_counter.h"
#include "pressure_charts/palette_pressure_color.h"
#include "pressure_scene_fixtures.h"
#include "pressure_views/pressure_3d_scene.h"

namespace quantorium {
namespace {

constexpr int kWidth = 720, kHeight = 480;

QApplication& application() {
  static int argc = 1;
  static char name[] = "pressure_views_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Two frames of both feet on a mat of side x side cells.
struct Frames {
  explicit Frames(int side = 64) : first(standing(side)), second(first) {
    second.frame = testing::pressureFrame(testing::footprintPressures(second.geometry, testing::Feet::both, 0.03));
  }
  static PressureSceneSource standing(int side) {
    auto geometry = testing::builtGridGeometry(side, side);
    auto frame = testing::pressureFrame(testing::footprintPressures(geometry));
    return testing::sceneSource(std::move(geometry), std::move(frame));
  }
  PressureSceneSource first, second;
};

const Frames& frames() {
  static const Frames f;
  return f;
}

void reportAllocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocations"] = benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before),
                                                     benchmark::Counter::kAvgIterations);
}

// The canvas's update (new frame) and its painter's paint.
template <class Canvas>
void sceneFrame(benchmark::State& state) {
  application();
  const auto& f = frames();
  Canvas canvas;
  PressureCanvasSettings settings;
  settings.heightScale = pressureSceneHeightScale(std::span(&f.first, 1)) * 0.6;
  settings.smooth = 0.2;
  settings.view = {0.9, 0.7, 1, 0, 0};
  settings.edgeColor = 0x66000000;
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(kPressureSceneBackground);
  // The first frames build the geometry, the brushes and Qt's own buffers.
  for (const auto* s : {&f.first, &f.second, &f.first}) {
    canvas.rebuild(std::span(s, 1), settings);
    QPainter painter(&image);
    canvas.painter()->paint(painter, image.size());
  }
  bool odd = false;
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    odd = !odd;
    canvas.rebuild(std::span(odd ? &f.second : &f.first, 1), settings);
    QPainter painter(&image);
    canvas.painter()->paint(painter, image.size());
  }
  reportAllocations(state, before);
}

void sceneColumnsFrame(benchmark::State& state) { sceneFrame<PressureColumnsCanvas>(state); }
BENCHMARK(sceneColumnsFrame)->Unit(benchmark::kMicrosecond);

void sceneSurfaceFrame(benchmark::State& state) { sceneFrame<PressureSurfaceCanvas>(state); }
BENCHMARK(sceneSurfaceFrame)->Unit(benchmark::kMicrosecond);

// Only the frame update of the columns and of the surface (no painting): the model's share.
template <class Canvas>
void sceneUpdateOnly(benchmark::State& state) {
  application();
  const auto& f = frames();
  Canvas canvas;
  PressureCanvasSettings settings;
  settings.heightScale = 0.5;
  settings.smooth = 0.2;
  canvas.rebuild(std::span(&f.first, 1), settings);
  canvas.rebuild(std::span(&f.second, 1), settings);
  bool odd = false;
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    odd = !odd;
    canvas.rebuild(std::span(odd ? &f.first : &f.second, 1), settings);
  }
  reportAllocations(state, before);
}
void sceneColumnsUpdateOnly(benchmark::State& state) { sceneUpdateOnly<PressureColumnsCanvas>(state); }
BENCHMARK(sceneColumnsUpdateOnly)->Unit(benchmark::kMicrosecond);
void sceneSurfaceUpdateOnly(benchmark::State& state) { sceneUpdateOnly<PressureSurfaceCanvas>(state); }
BENCHMARK(sceneSurfaceUpdateOnly)->Unit(benchmark::kMicrosecond);

// One view change of the columns cache: one vertex pass and one BSP visit.
void sceneViewChange(benchmark::State& state) {
  const auto& f = frames();
  const std::vector<PressureSceneSource> sources = {f.first};
  PressureColumns columns(sources);
  columns.update(sources, 0.5, 0.2);
  const PressureColumnBsp bsp(columns);
  PressureCanvasCache cache(bsp);
  const auto reference = std::make_shared<const std::vector<float>>(std::vector<float>{0, 0, 0, 325, 325, 100});
  double azimuth = 0;
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    azimuth += 0.01;
    benchmark::DoNotOptimize(cache.updateView(reference, {kWidth, kHeight}, 0.7, 0, 0, azimuth, 1));
  }
  reportAllocations(state, before);
}
BENCHMARK(sceneViewChange)->Unit(benchmark::kMicrosecond);

// The plain reference: every cell's rectangle filled into the pixels in its palette colour, on a
// mat of state.range(0) cells a side.
void flatMapReference(benchmark::State& state) {
  const Frames f(static_cast<int>(state.range(0)));
  const auto& geometry = f.first.geometry;
  const Point3 lo = geometry.minPointMm(), hi = geometry.maxPointMm();
  const double scale = std::min(kWidth / (hi.x - lo.x), kHeight / (hi.y - lo.y));
  struct Rect {
    int x0, y0, x1, y1, k;
  };
  std::vector<Rect> rects;
  for (const auto& cell : geometry.activeCells()) {
    const Point3 a = cell.minPoint(), b = cell.maxPoint();
    rects.push_back({static_cast<int>((a.x - lo.x) * scale), static_cast<int>((a.y - lo.y) * scale),
                     static_cast<int>((b.x - lo.x) * scale), static_cast<int>((b.y - lo.y) * scale), cell.scanningOrderNumber()});
  }
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  bool odd = false;
  const auto before = bench::heapAllocationCount();
  for (auto _ : state) {
    odd = !odd;
    const auto& source = odd ? f.second : f.first;
    const auto pressures = source.frame.pressures();
    auto* bits = reinterpret_cast<std::uint32_t*>(image.bits());
    const auto stride = static_cast<std::size_t>(image.bytesPerLine() / 4);
    for (const auto& r : rects) {
      const double p = static_cast<std::size_t>(r.k) < pressures.size() ? pressures[static_cast<std::size_t>(r.k)] : 0;
      const std::uint32_t color = tesmarPalettePressureColor(source.palette, p, source.pressureCutOffkPa);
      for (int y = std::max(r.y0, 0); y < std::min(r.y1, kHeight); ++y) {
        std::fill(bits + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(std::max(r.x0, 0)),
                  bits + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(std::min(r.x1, kWidth)), color);
      }
    }
    benchmark::DoNotOptimize(bits);
  }
  reportAllocations(state, before);
}
BENCHMARK(flatMapReference)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quantorium
