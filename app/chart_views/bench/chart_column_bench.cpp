// One repaint of a 4-chart column, 4 devices per chart, every line at its point budget, beside the
// plain reference: one QPainter::drawPolyline per line of the same points, mapped to the same
// plot, onto a canvas of the same size. The ratio columnRepaint / plainPolylines is the figure
// (goal at most 3).
//
//   chart_views_bench --benchmark_filter='columnRepaint|plainPolylines'

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "chart_views/chart_column_chart.h"
#include "tesmar_measurement_fixtures.h"

namespace quantorium {
namespace {

// At 10 ms a frame this is 2000 s of data. The last frame lies at (200,000 − 1) × 10 = 1,999,990
// ms, which is the right end of the x range set below.
constexpr std::int64_t kFrames = 200'000;
constexpr int kCharts = 4;
constexpr int kDevices = 4;
const QSize kChartSize(1600, 220);

// QApplication refers to argc and argv for its whole life, so they are static here. The first call
// builds the application and later calls return the same one.
QApplication& application() {
  static int argc = 1;
  static char name[] = "chart_views_bench";
  static char* argv[] = {name, nullptr};
  // A 2560 px wide screen, so every line gets the full budget of 4000 points.
  static const QByteArray config = [] {
    const QByteArray path = QByteArray(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/chart_views_bench_screen.json";
    if (FILE* f = std::fopen(path.constData(), "w")) {
      std::fputs(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 2560, "height": 1440, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})", f);
      std::fclose(f);
    }
    return "offscreen:configfile=" + path;
  }();
  // The platform is chosen while QApplication is being constructed, so this variable has to be set
  // before the next line.
  qputenv("QT_QPA_PLATFORM", config);
  static QApplication app(argc, argv);
  return app;
}

// Built on the first call and then shared: all four charts point at the same 4 × 200,000 results,
// so the data is held once and making it stays out of the timed loops.
std::shared_ptr<const TesmarChartLoaded> recording() {
  static const auto chart = [] {
    auto state = std::make_shared<TesmarChartLoaded>();
    state->sampleRate = std::chrono::microseconds(10'000);
    state->minimumMeasurementLengthInFrames = kFrames;
    state->maxFrameNumberInChunk = kFrames - 1;
    const char* sides[] = {"left", "right", "left", "right"};
    for (int d = 0; d < kDevices; ++d) {
      auto results = std::make_shared<std::vector<TesmarResultsForFrame>>();
      results->reserve(kFrames);
      const AdjustedTesmarFrame frame;
      for (std::int64_t i = 0; i < kFrames; ++i) {
        // A sine whose period grows with the device, plus a remainder from 0 to 36 that changes
        // with every frame, so neighbouring samples differ and the lines don't coincide. For d =
        // 0, i = 0 gives 300, i = 1 adds 7 and i = 6 adds 42 % 37 = 5 to the sine. v stays between
        // 50 and 586, under the axis maximum of 600.
        const double v = 300 + 250 * std::sin(double(i) / (300.0 + 40 * d)) + double((i * 7 + d) % 37);
        results->emplace_back(v, v * 10, Point3{}, v / 2, v / 3, v / 4, 0, i, frame);
      }
      state->tesmarDeviceToResults.emplace_back(
          TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration("D" + std::to_string(d), 2, 2, sides[d])),
          results);
    }
    state->maxYforceN = 600;
    state->maxYpressurekPa = 300;
    state->maxYareaCm2 = 60;
    return std::shared_ptr<const TesmarChartLoaded>(state);
  }();
  return chart;
}

// Member order matters: the charts hold a pointer to range, so range is declared first and
// destroyed last. For the same reason a Column has to stay at its address.
struct Column {
  Column() {
    application();
    const PhysicalParameter parameters[] = {PhysicalParameter::force, PhysicalParameter::pressure, PhysicalParameter::area,
                                            PhysicalParameter::meanPressure};
    for (int i = 0; i < kCharts; ++i) {
      ChartColumnChart::Config c;
      c.state = recording();
      c.parameter = parameters[i];
      c.maxY = 600;
      c.chartIndex = i;
      c.rangeController = &range;
      c.axisXMaxOverride = (kFrames - 1) * 10.0;
      charts.push_back(std::make_unique<ChartColumnChart>(c));
      charts.back()->resize(kChartSize);
    }
    range.setRange(0, (kFrames - 1) * 10.0);
    QImage warm(kChartSize, QImage::Format_ARGB32_Premultiplied);
    for (auto& c : charts) {
      c->setConfig(c->config());
      c->render(&warm);  // lays the lines out; the conversions follow one turn later
    }
    // Runs the deferred conversions now, so that they don't fall into the timed loops.
    QCoreApplication::processEvents();
  }
  DeferringRangeController range;
  std::vector<std::unique_ptr<ChartColumnChart>> charts;
};

// One instance serves both benchmarks, so the reference draws the points the charts laid out,
// whichever of the two runs first.
Column& column() {
  static Column instance;
  return instance;
}

void columnRepaint(benchmark::State& state) {
  auto& col = column();
  QImage canvas(kChartSize, QImage::Format_ARGB32_Premultiplied);
  std::size_t points = 0;
  for (auto& c : col.charts) {
    for (const auto& s : c->series()) points += s.xs.size();
  }
  for (auto _ : state) {
    for (auto& c : col.charts) {
      c->render(&canvas);
      benchmark::DoNotOptimize(canvas.constBits());
    }
  }
  // points is the sum over every line of the four charts, while budget is the limit for one line,
  // taken from the first chart.
  state.counters["points"] = static_cast<double>(points);
  state.counters["budget"] = col.charts.front()->maxPoints();
}
BENCHMARK(columnRepaint)->Unit(benchmark::kMillisecond);

void plainPolylines(benchmark::State& state) {
  auto& col = column();
  QImage canvas(kChartSize, QImage::Format_ARGB32_Premultiplied);
  // The same points, already in pixels: the reference draws, it does not map or lay out.
  std::vector<std::vector<QPolygonF>> lines;
  for (auto& c : col.charts) {
    auto& chartLines = lines.emplace_back();
    for (const auto& s : c->series()) {
      QPolygonF polygon;
      for (std::size_t i = 0; i < s.xs.size(); ++i) polygon << *c->pointToPixel(s.xs[i], s.ys[i]);
      chartLines.push_back(std::move(polygon));
    }
  }
  for (auto _ : state) {
    for (const auto& chartLines : lines) {
      QPainter painter(&canvas);
      for (const auto& polygon : chartLines) {
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));  // the chart's pen
        painter.drawPolyline(polygon);
      }
      // Painting ends before the pixels are read. Each chart gets its own painter, as each render
      // call in columnRepaint handles one chart.
      painter.end();
      benchmark::DoNotOptimize(canvas.constBits());
    }
  }
}
BENCHMARK(plainPolylines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quantorium
