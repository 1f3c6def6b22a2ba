// One marquee drag update over four 64 x 64 geometries (4096 cells each) side by side under one
// shared marquee, beside the bare reference: a loop of QPainterPath::intersects over the same
// cell outlines with the same band. The update alternates between two bands over all four
// devices, so every iteration changes the selection (hit test, flags, cell statuses, report).
// The figure is the ratio to bareIntersects; the goal is at most 1.5 and under 4 ms.
//
//   pressure_views_bench --benchmark_filter='marquee|bareIntersects'

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>

#include <memory>
#include <vector>

#include "mask_fixtures.h"
#include "pressure_views/tesmar_geometry_selectors.h"

namespace quantorium {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "pressure_views_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

struct FourDevices {
  FourDevices() {
    row.resize(1600, 400);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int d = 0; d < 4; ++d) {
      TesmarSingleSensorGeometrySelectorInputs inputs;
      inputs.sensorGeometry = testing::squareGridGeometry(64, 64, 5);
      inputs.deviceId = "device-" + std::to_string(d);
      auto* selector = new TesmarSingleSensorGeometrySelector(inputs, [](const auto&) {}, &marquee, &row);
      layout->addWidget(selector);
      selectors.push_back(selector);
    }
    row.show();
    QApplication::processEvents();
    for (auto* selector : selectors) selector->render(selector->size());
  }
  MarqueeController marquee;
  QWidget row;
  std::vector<TesmarSingleSensorGeometrySelector*> selectors;
};

// Two bands over the middle rows of all four devices.
const QPointF kFrom(10, 150);
const QPointF kTo[2] = {QPointF(1590, 250), QPointF(1590, 220)};

void marqueeDragUpdate(benchmark::State& state) {
  application();
  FourDevices devices;
  devices.marquee.startSelection(kFrom, MarqueeDragType::additive);
  int k = 0;
  for (auto _ : state) devices.marquee.updateSelection(kTo[k++ & 1], kFrom);
  devices.marquee.endSelection();
}
BENCHMARK(marqueeDragUpdate)->Unit(benchmark::kMicrosecond);

void bareIntersects(benchmark::State& state) {
  application();
  FourDevices devices;
  std::vector<std::pair<std::vector<QPainterPath>, QPointF>> outlines;
  for (auto* selector : devices.selectors) outlines.emplace_back(selector->hitPaths(), QPointF(selector->pos()));
  int k = 0;
  for (auto _ : state) {
    const QRectF band = QRectF(kFrom, kTo[k++ & 1]).normalized();
    int hits = 0;
    for (const auto& [paths, at] : outlines) {
      const QRectF local = band.translated(-at);
      for (const auto& path : paths) hits += path.intersects(local) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(bareIntersects)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quantorium
