// One played frame of the whole chart page (pictures of every device, four charts, legend table,
// slider): the playback moves one frame, the page follows and paints what changed (and, as an
// upper bound, the whole page into an image).
// Beside it the plain reference paints the same job directly: every cell of every device as one
// fillRect in its palette colour and one polyline per device and chart of the charts' point
// budget, onto an image of the same size. The figures are the page's time per frame as a
// fraction of the 16 ms playback tick (goal at most 0.5 with 4 devices) and its ratio to the
// reference.
//
//   chart_views_bench --benchmark_filter='pagePlayedFrame|pageWholeRepaint|plainPlayedFrame'

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <map>
#include <memory>

#include "chart_views/bottom_slider.h"
#include "chart_views/chart_loaded_page.h"
#include "chart_page_fixtures.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/tesmar_chart_cubit.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"

namespace quantorium {
namespace {

constexpr QSize kPageSize(1600, 900);
constexpr int kSide = 32;  // cells per device: 32 x 32

void ensureApplication() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char name[] = "chart_views_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
}

struct Page {
  explicit Page(int devices) : recording(devices, kSide) {
    playback = PlaybackBloc::create(clock, {}, false);
    auto settings = testing::ChartPageRecording::uiSettings();
    wrapper = std::make_unique<TesmarChartWrapper>(recording.uiData(), settings, TesmarChartPageParameters{}, playback,
                                                   nullptr, clock);
    wrapper->resize(kPageSize);
    wrapper->show();
    // Open, with every chart shown and the totals done, so each frame is steady-state work.
    wrapper->toolbarCubit()->setToolbarState(TesmarChartToolbarState()
                                                 .withShowForceChart(true)
                                                 .withShowPressureChart(true)
                                                 .withShowAreaChart(true)
                                                 .withShowMeanPressureChart(true)
                                                 .withShowLegend(true));
    testing::pumpUntil([&] {
      const auto* l = std::get_if<TesmarChartLoaded>(&wrapper->chartCubit()->state());
      return wrapper->mediator()->loadedPage() && l && l->calculationProgress != CalculationProgress::inProgress &&
             playback->state().measurementStreamSource->maxFrameNumber() > 0;
    }, std::chrono::seconds(60));
    testing::drainEvents();
  }
  ~Page() {
    wrapper.reset();
    playback->close();
    testing::drainEvents();
  }

  testing::ChartPageRecording recording;
  VirtualClock clock;
  std::shared_ptr<PlaybackBloc> playback;
  std::unique_ptr<TesmarChartWrapper> wrapper;
};

Page& page(int devices) {
  ensureApplication();
  // Left to the end of the process: by the time statics go, Qt's input devices are gone and a
  // widget destroyed then crashes.
  static auto& pages = *new std::map<int, std::unique_ptr<Page>>;
  auto& slot = pages[devices];
  if (!slot) slot = std::make_unique<Page>(devices);
  return *slot;
}

// What the window system gets per frame: the page follows, and only what changed is painted into
// the window's backing store.
void pagePlayedFrame(benchmark::State& state) {
  auto& p = page(static_cast<int>(state.range(0)));
  std::int64_t frame = 0;
  for (auto _ : state) {
    frame = (frame + 1) % testing::ChartPageRecording::kFrames;
    p.playback->add(playback::GoToFrame{frame});
    QCoreApplication::processEvents();  // the after-frame work of the charts
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::processEvents();
  }
}
BENCHMARK(pagePlayedFrame)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The upper bound: every pane painted anew into an image.
void pageWholeRepaint(benchmark::State& state) {
  auto& p = page(static_cast<int>(state.range(0)));
  QImage canvas(kPageSize, QImage::Format_ARGB32_Premultiplied);
  std::int64_t frame = 0;
  for (auto _ : state) {
    frame = (frame + 1) % testing::ChartPageRecording::kFrames;
    p.playback->add(playback::GoToFrame{frame});
    QCoreApplication::processEvents();
    p.wrapper->render(&canvas);
    benchmark::DoNotOptimize(canvas.constBits());
  }
}
BENCHMARK(pageWholeRepaint)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void plainPlayedFrame(benchmark::State& state) {
  ensureApplication();
  const int devices = static_cast<int>(state.range(0));
  const auto palette = testing::chartPagePalette();
  QImage canvas(kPageSize, QImage::Format_ARGB32_Premultiplied);
  // The same amount of drawing: the pictures in the left quarter, four charts of one line per
  // device at two points per pixel of their width on the right.
  const double cell = std::min(400.0 / (devices * kSide), 500.0 / kSide);
  const int chartWidth = 1000, chartHeight = 180, points = 2 * chartWidth;
  std::int64_t frame = 0;
  for (auto _ : state) {
    frame = (frame + 1) % testing::ChartPageRecording::kFrames;
    QPainter painter(&canvas);
    painter.fillRect(canvas.rect(), Qt::white);
    const double kPa = testing::chartPageValue(frame, 0);
    const QColor color = QColor::fromRgba(palette.colorFor(kPa).value_or(0xFF353535));
    for (int d = 0; d < devices; ++d) {
      for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
          const QRectF box(d * kSide * cell + c * cell, 200 + r * cell, cell, cell);
          painter.fillRect(box, color);
          painter.setPen(Qt::black);
          painter.drawRect(box);
        }
      }
    }
    for (int chart = 0; chart < 4; ++chart) {
      for (int d = 0; d < devices; ++d) {
        QPolygonF line;
        line.reserve(points);
        for (int i = 0; i < points; ++i) {
          line << QPointF(560 + i * 0.5, chart * chartHeight + 20 + 60 * std::sin((i + frame + d * 40) / 90.0) + 80);
        }
        painter.setPen(QPen(Qt::red, 2));
        painter.drawPolyline(line);
      }
      painter.drawLine(QPointF(560 + frame % chartWidth, chart * chartHeight), QPointF(560 + frame % chartWidth, (chart + 1) * chartHeight));
    }
    painter.end();
    benchmark::DoNotOptimize(canvas.constBits());
  }
}
BENCHMARK(plainPlayedFrame)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quantorium
