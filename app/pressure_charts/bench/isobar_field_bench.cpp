// Setting up a 64 x 64 mat (4096 cells of 5.08 mm, the grid builder's outlines) for isobars and the
// 3D scene, in ms per geometry, each beside a plain reference doing the same job for these square
// cells:
// - isobarField: normalise, triangulate, clip every triangle to the grid squares it touches;
//   rectangleCoverage: the same weights as plain rectangle overlaps.
// - triangulateGeometry: normalise and ear-clip every outline; fanTriangles: cut each outline
//   into the triangles (0, i, i + 1) of a fan.
//
//   pressure_charts_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry_fixtures.h"
#include "pressure_charts/cell_contour.h"
#include "pressure_charts/pressure_isobar_field.h"

namespace quantorium {
namespace {

const TesmarSensorGeometry& grid() {
  static const TesmarSensorGeometry geometry = testing::builtGridGeometry();
  return geometry;
}

void isobarField(benchmark::State& state) {
  for (auto _ : state) {
    PressureIsobarField field(grid());
    benchmark::DoNotOptimize(field.cellWeights().data());
  }
  state.counters["weights"] = static_cast<double>(PressureIsobarField(grid()).cellWeights().size());
}
BENCHMARK(isobarField)->Unit(benchmark::kMillisecond);

// The grid of the field, taken from it once; the job is the weights.
void rectangleCoverage(benchmark::State& state) {
  const PressureIsobarField field(grid());
  const double step = field.step();
  const double minX = field.origin().x() + step / 2;
  const double minY = field.origin().y() + step / 2;
  for (auto _ : state) {
    std::vector<IsobarCellWeight> weights;
    for (const auto& cell : grid().activeCells()) {
      const Point3 lo = cell.minPoint();
      const Point3 hi = cell.maxPoint();
      const int c0 = static_cast<int>(std::floor((lo.x - minX) / step));
      const int c1 = static_cast<int>(std::ceil((hi.x - minX) / step));
      const int r0 = static_cast<int>(std::floor((lo.y - minY) / step));
      const int r1 = static_cast<int>(std::ceil((hi.y - minY) / step));
      for (int k = r0; k < r1; ++k) {
        for (int l = c0; l < c1; ++l) {
          const double w = std::min(hi.x, minX + (l + 1) * step) - std::max(lo.x, minX + l * step);
          const double h = std::min(hi.y, minY + (k + 1) * step) - std::max(lo.y, minY + k * step);
          const double coverage = std::clamp(std::max(w, 0.0) * std::max(h, 0.0) / (step * step), 0.0, 1.0);
          if (coverage > 1e-10)
            weights.push_back({cell.scanningOrderNumber(), (k + 1) * field.columns() + l + 1, coverage});
        }
      }
    }
    benchmark::DoNotOptimize(weights.data());
  }
}
BENCHMARK(rectangleCoverage)->Unit(benchmark::kMillisecond);

void triangulateGeometry(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t triangles = 0;
    for (const auto& cell : grid().activeCells()) {
      const auto contour = normalizeCellContour(cell.polygonVectors());
      const auto result = triangulateCellContour(contour);
      if (result.isSuccess()) triangles += result.value().size() / 3;
    }
    benchmark::DoNotOptimize(triangles);
  }
}
BENCHMARK(triangulateGeometry)->Unit(benchmark::kMillisecond);

void fanTriangles(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t triangles = 0;
    for (const auto& cell : grid().activeCells()) {
      const auto& points = cell.polygonVectors();
      std::vector<int> fan;
      for (int i = 1; i + 1 < static_cast<int>(points.size()); ++i) fan.insert(fan.end(), {0, i, i + 1});
      triangles += fan.size() / 3;
      benchmark::DoNotOptimize(fan.data());
    }
    benchmark::DoNotOptimize(triangles);
  }
}
BENCHMARK(fanTriangles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quantorium
