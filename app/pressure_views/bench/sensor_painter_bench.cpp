// One frame of the 2D pressure map of a 32 x 32, 64 x 64 or 128 x 128 mat at 720 x 480 on a QImage,
// beside flatMapReference of the same side (the cell rectangles written straight into the pixels,
// in pressure_3d_scene_bench.cpp of this executable): the plain map, with cell borders, with
// labels, and in isobar mode (beside the same frames traced and filled layer by layer, the way the
// isobar picture used to be drawn). Frames alternate between
// two pressure arrays, so every iteration is a new frame; the per-cell caches live across
// iterations as they do in the painter cache. allocations = heap allocations per iteration.
//
//   pressure_views_bench --benchmark_filter='sensorPainter|flatMap|isobar'

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "allocation_counter.h"
#include "pressure_scene_fixtures.h"
#include "pressure_views/sensor_painter.h"

namespace quantorium {
namespace {

QApplication& painterApplication() {
  static int argc = 1;
  static char name[] = "pressure_views_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

void sensorPainterFrame(benchmark::State& state, bool borders, bool labels, bool isobars = false) {
  painterApplication();
  const int side = static_cast<int>(state.range(0));
  const auto geometry = testing::builtGridGeometry(side, side);
  const AdjustedTesmarFrame frames[] = {
      testing::pressureFrame(testing::footprintPressures(geometry), 0),
      testing::pressureFrame(testing::footprintPressures(geometry, testing::Feet::both, 0.03), 1)};
  const auto palette = testing::pressureTestPalette();
  SensorPainterCaches caches(geometry.allCells().size());
  SensorPainterCacheStatus status;
  QImage image(720, 480, QImage::Format_ARGB32_Premultiplied);
  SensorPainterSettings settings;
  settings.pressureCutOffkPa = 5;
  settings.drawBorder = borders;
  settings.showValues = labels;
  if (isobars) settings.isobarField = std::make_shared<PressureIsobarLayers>(geometry);
  std::size_t i = 0;
  std::uint64_t before = 0;
  for (auto _ : state) {
    if (i == 2) before = bench::heapAllocationCount();  // paths and layouts are made by the first two
    const auto& frame = frames[i++ % 2];
    QPainter painter(&image);
    SensorPainter(frame, geometry, palette, settings, &caches, status,
                  [&](QSize s) { status.isPathsCalculated = true, status.pathsSize = s; },
                  [&](QSize s) { status.isOffsetsCalculated = true, status.offsetsSize = s; })
        .paint(painter, image.size());
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(bench::heapAllocationCount() - before) /
                         static_cast<double>(std::max<std::size_t>(i, 3) - 2));
  if (isobars) {
    // What the isobar mode keeps between frames: the picture's pixels and the outline's path.
    state.counters["pictureKiB"] = static_cast<double>(caches.isobarPicture.image.sizeInBytes()) / 1024;
    state.counters["outlineElements"] = caches.isobarPicture.outline.elementCount();
  }
}

void sensorPainterMap(benchmark::State& state) { sensorPainterFrame(state, false, false); }
void sensorPainterBorders(benchmark::State& state) { sensorPainterFrame(state, true, false); }
void sensorPainterLabels(benchmark::State& state) { sensorPainterFrame(state, false, true); }
// A new frame each time: the picture is computed anew.
void sensorPainterIsobars(benchmark::State& state) { sensorPainterFrame(state, false, false, true); }

// The isobar picture drawn the traced way, the reference the pixel picture is held against: every
// layer traced and filled with antialiasing in ascending order, a new frame each time.
void isobarTracedFill(benchmark::State& state) {
  painterApplication();
  const int side = static_cast<int>(state.range(0));
  const auto geometry = testing::builtGridGeometry(side, side);
  const std::vector<double> frames[] = {testing::footprintPressures(geometry),
                                        testing::footprintPressures(geometry, testing::Feet::both, 0.03)};
  const auto palette = testing::pressureTestPalette();
  PressureIsobarLayers layers(geometry);
  SensorGeometryPainterHelper helper(geometry, layers.drawingBounds());
  QImage image(720, 480, QImage::Format_ARGB32_Premultiplied);
  helper.computeTransformFromMMtoPixel(image.size());
  std::size_t i = 0;
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const Point3& min = helper.minGeomPointMm();
    painter.translate(helper.sx() - min.x * helper.dx(), helper.sy() - min.y * helper.dy());
    painter.scale(helper.dx(), helper.dy());
    for (const auto& layer : layers.layers(frames[i++ % 2], 5, 300)) {
      painter.fillPath(layer.path, QColor::fromRgba(tesmarPalettePressureColor(palette, layer.level, 5, PaletteBlend::smoothed)));
    }
    benchmark::DoNotOptimize(image.constBits());
  }
}

// Only the tracing of the isobar mode's layers, a new frame each time (what the fills add is
// sensorPainterIsobars minus this).
void isobarLayersTrace(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const auto geometry = testing::builtGridGeometry(side, side);
  const std::vector<double> frames[] = {testing::footprintPressures(geometry),
                                        testing::footprintPressures(geometry, testing::Feet::both, 0.03)};
  PressureIsobarLayers layers(geometry);
  std::size_t i = 0;
  std::size_t count = 0, elements = 0;
  for (auto _ : state) {
    const auto& list = layers.layers(frames[i++ % 2], 5, 300);
    count += list.size();
    for (const auto& layer : list) elements += static_cast<std::size_t>(layer.path.elementCount());
  }
  state.counters["layers"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
  state.counters["elements"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kAvgIterations);
}

BENCHMARK(isobarLayersTrace)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(isobarTracedFill)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(sensorPainterMap)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(sensorPainterBorders)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(sensorPainterLabels)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(sensorPainterIsobars)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quantorium
