// Panning a 1 h, 3-device, 100 Hz .load file on the force chart page, 3000 px wide so every commit
// asks for 12,000 points: each step moves the window by 5 s, waits until the page has served it
// and its repaint, beside the plain reference, one QPainter::drawPolyline of 1 px per line
// of the same points, already in pixels, onto a canvas of the same size. The figure is
// panServedAndRepainted / plainPolylines (goal at most 3).
//
// A window from the prepared data (the 10-minute window at 12,000 points, as the page applies it:
// a view of each device's table) beside copying the same floats, the channels of the frames the
// window shows, into a buffer: preparedWindow / copySameFloats (goal at most 1.5).
//
//   force_charts_bench --benchmark_filter='panServedAndRepainted|plainPolylines|preparedWindow|copySameFloats'

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "core/app_config.h"
#include "force_chart_load_files.h"
#include "force_charts/ombrilex_chart_file_reader.h"
#include "force_charts/one_source_chart_page.h"
#include "foundation/persisted_cubit.h"
#include "pressure_charts/available_memory_probe.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kFrames = 360'000;  // 1 h at 100 Hz
constexpr std::size_t kDevices = 3;
constexpr auto kWindow = 600s;
constexpr auto kStep = 5s;
constexpr int kTarget = 12'000;
const QSize kPageSize(3000, 700);

QApplication& application() {
  static int argc = 1;
  static char name[] = "force_charts_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed either, like the page it shows.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

struct Page {
  Page() {
    application();
    file = folder.path / "2024-05-06_07-08-09-000.load";
    testing::writeChartTestLoad(file, kDevices, kFrames);
    toolbar = std::make_unique<ChartToolbarCubit>(std::make_shared<InMemoryPersistedStateStore>());
    page = std::make_unique<ZelvoOneSourceChart>(
        file, ChartInput{true, kWindow},
        OneSourceDependencies{ombrilexChartFileReaders(), std::make_shared<MeminfoMemoryProbe>(),
                              FileStorageRepository(
                                  StorageAppConfig().withRoot(DirEntry{"/unused", folder.path.string(), false}),
                                  folder.path)},
        *toolbar, std::make_shared<PersistentVisibleSeriesCubit>(std::make_shared<InMemoryPersistedStateStore>()));
    page->resize(kPageSize);
    page->show();
    auto& cubit = *page->cubit();
    bench::pumpUntil([&] { return cubit.viewportController().state().isConfigured && cubit.preparedData(); });
    moveTo(0s);
  }
  // Serves the window [start, start + 10 min] through the viewport, as a settled pan does.
  void moveTo(std::chrono::microseconds start) {
    (void)bench::runTask(page->cubit()->viewportController().setWindowFromChart(
        std::nullopt, DisplayUnitFormat::newton, start + kWindow, start, page->chart()->targetPointCount()));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  ChartColumnChart& plot() const { return *page->chart()->plot(); }

  bench::TemporaryFolder folder{"force-charts-bench"};
  std::filesystem::path file;
  std::unique_ptr<ChartToolbarCubit> toolbar;
  std::unique_ptr<ZelvoOneSourceChart> page;
};

// Never destroyed: the page's holders would close after the application is gone.
Page& page() {
  static Page* instance = new Page;
  return *instance;
}

std::size_t pointsDrawn(const ChartColumnChart& plot) {
  std::size_t points = 0;
  for (const auto& s : plot.series()) points += s.xs.size();
  return points;
}

void panServedAndRepainted(benchmark::State& state) {
  auto& p = page();
  std::chrono::microseconds start{0};
  for (auto _ : state) {
    start += kStep;
    if (start + kWindow > std::chrono::microseconds(kFrames * 10'000)) start = 0s;
    // The page is shown: the new revision repaints it once, in the event loop, as on screen.
    p.moveTo(start);
  }
  state.counters["target"] = p.page->chart()->targetPointCount();
  state.counters["points"] = static_cast<double>(pointsDrawn(p.plot()));
  state.counters["lines"] = static_cast<double>(p.plot().series().size());
}
BENCHMARK(panServedAndRepainted)->Unit(benchmark::kMillisecond);

// The repaint alone, on a window already served: what the pan costs beyond the serving.
void repaintOnly(benchmark::State& state) {
  auto& p = page();
  p.moveTo(300s);
  QImage canvas(p.plot().size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    p.plot().render(&canvas);
    benchmark::DoNotOptimize(canvas.constBits());
  }
  state.counters["points"] = static_cast<double>(pointsDrawn(p.plot()));
}
BENCHMARK(repaintOnly)->Unit(benchmark::kMillisecond);

void plainPolylines(benchmark::State& state) {
  auto& p = page();
  p.moveTo(300s);
  QImage canvas(p.plot().size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<QPolygonF> lines;
  for (const auto& s : p.plot().series()) {
    QPolygonF polygon;
    for (std::size_t i = 0; i < s.xs.size(); ++i) {
      if (const auto pixel = p.plot().pointToPixel(s.xs[i], s.ys[i])) polygon << *pixel;
    }
    lines.push_back(std::move(polygon));
  }
  for (auto _ : state) {
    QPainter painter(&canvas);
    painter.setPen(QPen(Qt::white, 1));
    for (const auto& polygon : lines) painter.drawPolyline(polygon);
    painter.end();
    benchmark::DoNotOptimize(canvas.constBits());
  }
  state.counters["points"] = static_cast<double>(pointsDrawn(p.plot()));
}
BENCHMARK(plainPolylines)->Unit(benchmark::kMillisecond);

void preparedWindow(benchmark::State& state) {
  const auto prepared = page().page->cubit()->preparedData();
  std::size_t points = 0;
  for (auto _ : state) {
    // What the page applies: per device a view of the prepared table, the frames it shows.
    auto window = prepared->windowsForRange(DisplayUnitFormat::newton, 1200s, 1200s + kWindow, kTarget);
    points = 0;
    for (const auto& [name, view] : window) points += view.size();
    benchmark::DoNotOptimize(window);
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(preparedWindow)->Unit(benchmark::kMicrosecond);

void copySameFloats(benchmark::State& state) {
  const auto prepared = page().page->cubit()->preparedData();
  constexpr int kChannels = PreparedLoadDeviceData::kChannels;
  struct Device {
    const PreparedLoadDeviceData* data;
    std::vector<std::uint32_t> indexes;
  };
  std::vector<Device> devices;
  std::size_t floats = 0;
  for (const auto& [name, device] : prepared->deviceData) {
    const auto lo = static_cast<std::uint32_t>(120'000);
    const auto hi = static_cast<std::uint32_t>(180'000);
    devices.push_back({device.get(), device->chooseIndexes(lo, hi, kTarget)});
    floats += devices.back().indexes.size() * kChannels;
  }
  std::vector<float> buffer(floats);
  for (auto _ : state) {
    float* out = buffer.data();
    for (const auto& d : devices) {
      for (const auto i : d.indexes) {
        std::memcpy(out, d.data->channelValues.data() + static_cast<std::size_t>(i) * kChannels, sizeof(float) * kChannels);
        out += kChannels;
      }
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(floats / kChannels);
}
BENCHMARK(copySameFloats)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quantorium
