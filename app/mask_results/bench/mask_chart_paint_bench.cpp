// Repainting a mask parameter chart of a 30-minute 500 Hz series of 4 areas at 1900 px, beside
// QPainter::drawPolyline of the already sampled points on the same image (the plain reference).
// The goal: a repaint costs at most twice the reference. "Resampled" repaints after a window
// change, so each iteration samples the four series anew; "cached" repaints an unchanged window.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

#include "mask_results/mask_parameter_chart.h"

namespace quantorium {
namespace {

constexpr std::int64_t kChartFrames = 30 * 60 * 500;
constexpr int kChartPlotWidth = 1900;

// Widgets need a QApplication, made before any benchmark asks for the plain one.
QApplication& widgetApplication() {
  static int argc = 1;
  static char name[] = "mask_chart_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}
[[maybe_unused]] QApplication& madeFirst = widgetApplication();

const std::vector<MaskResultSeries>& chartSeries() {
  static const std::vector<MaskResultSeries> series = [] {
    std::vector<MaskResultSeries> out;
    for (int area = 0; area < 4; ++area) {
      MaskResultSeries one(MaskResultChannel(TesmarArea({}, "area" + std::to_string(area))));
      for (std::int64_t f = 0; f < kChartFrames; ++f) {
        const double t = static_cast<double>(f) / 500;
        const double v = 200 + 150 * std::sin(t * 6.28 + area) + 20 * std::sin(t * 97.0);
        one.samples.add({f, t, {v, v / 2, v / 3, 40, v / 4}});
      }
      one.prepareChartLevels();
      out.push_back(std::move(one));
    }
    return out;
  }();
  return series;
}

struct ChartHost {
  MaskChartViewportController viewport;
  MaskArchiveChartSettingsHolder settings;
  QWidget host;
  MaskParameterChart* chart;
  QImage image;

  ChartHost() {
    MaskChartViewportScope::provide(&host, &viewport);
    MaskArchiveChartSettingsScope::provide(&host, &settings);
    const double end = static_cast<double>(kChartFrames - 1) / 500;
    viewport.baseRanges[0] = {0, end, 0, 400};
    settings.set({TesmarChartToolbarState(), std::chrono::microseconds(2000), kChartFrames});
    MaskParameterChart::Config config;
    for (const auto& s : chartSeries()) config.series.push_back(&s);
    config.frame = kChartFrames / 2;
    chart = new MaskParameterChart(config, &host);
    chart->resize(kChartPlotWidth + MaskParameterChart::kValueLabelExtent + 12, 300);
    image = QImage(chart->size(), QImage::Format_ARGB32_Premultiplied);
  }
  ~ChartHost() {
    delete chart;
    viewport.dispose();
    settings.dispose();
  }
};

void BM_MaskChartRepaintResampled(benchmark::State& state) {
  ChartHost h;
  const double end = static_cast<double>(kChartFrames - 1) / 500;
  int step = 0;
  for (auto _ : state) {
    // A pan by one pixel's time: a new window, so the four series are sampled again.
    const double shift = (step++ % 2) * end / kChartPlotWidth;
    h.viewport.setRange(0, {shift, end - end / kChartPlotWidth + shift, 0, 400}, false);
    h.chart->render(&h.image);
  }
  state.counters["points"] = static_cast<double>(h.chart->lineSamples(0).size());
  state.counters["pixels"] = h.chart->pixelWidth();
}

void BM_MaskChartRepaintCached(benchmark::State& state) {
  ChartHost h;
  h.chart->render(&h.image);
  for (auto _ : state) h.chart->render(&h.image);
}

void BM_DrawPolylineOfSampledPoints(benchmark::State& state) {
  ChartHost h;
  h.chart->render(&h.image);
  // The same points the chart draws, already in pixels.
  std::vector<QPolygonF> lines;
  const auto plot = h.chart->plotRect();
  const auto axis = h.chart->timeAxis();
  for (std::size_t i = 0; i < chartSeries().size(); ++i) {
    QPolygonF line;
    for (const auto& sample : h.chart->lineSamples(i)) {
      line.append(QPointF(plot.left() + (sample.seconds - axis.minimum) / (axis.maximum - axis.minimum) * plot.width(),
                          plot.bottom() - sample.values[0] / 400 * plot.height()));
    }
    lines.push_back(std::move(line));
  }
  for (auto _ : state) {
    QPainter painter(&h.image);
    painter.fillRect(h.image.rect(), Qt::white);
    // The chart's pen: cosmetic, without antialiasing.
    QPen pen(Qt::blue, 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    for (const auto& line : lines) painter.drawPolyline(line);
  }
}

BENCHMARK(BM_MaskChartRepaintResampled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaskChartRepaintCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawPolylineOfSampledPoints)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quantorium
