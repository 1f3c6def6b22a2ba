#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdio>

#include "foundation/clock.h"
#include "lsl/lsl_outlet.h"
#include "lsl/lsl_stream_description.h"
#include "lsl_screens/lsl_page.h"
#include "lsl_standin_support.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using quantorium::testing::pumpUntil;

constexpr int kPeerChannels = 300;

// The other program: run as a second process of this test executable, it publishes a wide stream
// (each sample larger than one network read) at 100 Hz, each sample stamped at its due time,
// until it is stopped.
TEST(LslPagePeer, DISABLED_PublishesAWideStreamUntilStopped) {
  auto natives = std::make_shared<lsl::LslNatives>(lsl::LslLibrarySettings::inFolder(lsl::testing::standinFolder()));
  lsl::LslBinding binding(natives);
  std::vector<lsl::LslChannel> channels;
  for (int c = 0; c < kPeerChannels; ++c) channels.push_back({"force_" + std::to_string(c), "N", "force"});
  auto info = lsl::writeStreamInfo(
      binding, lsl::LslStreamDescription::create(channels, {{"origin", "peer"}}, "Peer forces", "peer-forces", 100));
  auto outlet = lsl::createOutlet(binding, *info);
  std::int64_t pushed = 0;
  QElapsedTimer since;
  since.start();
  const double start = natives->lslLocalClockFast();
  QTimer pace;
  QObject::connect(&pace, &QTimer::timeout, [&] {
    std::vector<lsl::LslSample> due;
    std::vector<double> times;
    for (; pushed < since.elapsed() / 10; ++pushed) {
      due.emplace_back(kPeerChannels, lsl::LslValue(50.0 + 40.0 * std::sin(0.05 * static_cast<double>(pushed))));
      times.push_back(start + 0.01 * static_cast<double>(pushed));
    }
    if (!due.empty()) outlet->pushChunk(due, times);
  });
  pace.start(20);
  QEventLoop loop;
  QTimer::singleShot(2min, &loop, &QEventLoop::quit);
  std::puts("publishing");
  std::fflush(stdout);
  loop.exec();
}

// Another program's stream, found by discovery, looked at and received through the page: the
// tile shows the labels it published, and the chart draws its samples as one line.
TEST(LslPageReceivingTest, AnotherProgramsWideStreamIsListedWithItsLabelsReceivedAndDrawnAsOneLine) {
  lsl::testing::Standin standin;
  QProcess peer;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QUANTORIUM_LSL_DISCOVERY_PORT", QString::number(standin.discoveryPort));
  peer.setProcessEnvironment(environment);
  peer.setProgram(QCoreApplication::applicationFilePath());
  peer.setArguments({"--gtest_filter=LslPagePeer.DISABLED_PublishesAWideStreamUntilStopped", "--gtest_also_run_disabled_tests"});
  peer.start();
  ASSERT_TRUE(peer.waitForStarted());
  QByteArray said;
  ASSERT_TRUE(pumpUntil([&] {
    said += peer.readAllStandardOutput();
    return said.contains("publishing") || peer.state() == QProcess::NotRunning;
  }, 30s));
  ASSERT_TRUE(said.contains("publishing")) << said.toStdString() << peer.readAllStandardError().toStdString();

  Clock& clock = Clock::system();
  MethodChannelRegistry registry;
  auto natives = standin.natives;
  auto service = lsl::LslSessionService::create(
      clock, std::make_shared<lsl::LslPlatformBackgroundSession>(registry),
      [natives, &clock]() -> QCoro::Task<std::shared_ptr<lsl::LslTransport>> {
        co_return co_await lsl::LslClient::start(clock, lsl::lslWorkerThreadSpawner(natives));
      });
  auto lsl = lsl::LslCubit::create(service, {.store = std::make_shared<InMemoryPersistedStateStore>(), .clock = &clock});
  {
    LslPage page(lsl);
    page.resize(900, 1400);
    page.show();
    const auto shown = [&]<class W>(const char* name) -> W* {
      for (auto* found : page.findChildren<W*>(name)) {
        if (found->isVisible()) return found;
      }
      return nullptr;
    };
    QToolButton* header = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      if ((header = shown.operator()<QToolButton>("lslStreamHeader"))) return true;
      if (auto* discover = page.findChild<QPushButton*>("lslDiscover"); discover->isEnabled()) discover->click();
      return false;
    }, 30s)) << "the other program's stream is discovered";
    EXPECT_EQ(header->text(), "Peer forces");
    header->click();
    QCheckBox* last = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      last = shown.operator()<QCheckBox>(QString("lslChannel_%1").arg(kPeerChannels - 1).toUtf8().constData());
      return !page.isBusy() && last && last->text() == QString("force_%1 N").arg(kPeerChannels - 1);
    }, 30s)) << "opened, the tile lists the channels as published: " << (last ? last->text().toStdString() : "none");
    shown.operator()<QCheckBox>("lslChannel_0")->click();
    last->click();
    shown.operator()<QPushButton>("lslReceiveSelected")->click();
    ASSERT_TRUE(pumpUntil([&] { return !page.isBusy(); }, 30s));
    ASSERT_EQ(service->liveStreams().size(), 1u) << "the stream opens: " << service->status();

    ASSERT_TRUE(pumpUntil([&] {
      const auto& model = page.chart()->model();
      return model.series.size() == 2 && model.series[1].points.size() > 100;
    }, 30s)) << service->status();
    const auto model = page.chart()->model();
    EXPECT_EQ(model.series[1].name, "Peer forces / force_299 (N)");
    int breaks = 0;
    for (std::size_t i = 1; i < model.series[1].points.size(); ++i) {
      const auto& [x, y] = model.series[1].points[i];
      if (!y) ++breaks;
      EXPECT_GE(x, model.series[1].points[i - 1].first) << "in the order sent, at " << i;
      if (y && model.series[1].points[i - 1].second) {
        EXPECT_GT(x, model.series[1].points[i - 1].first) << "no two samples at one time, at " << i;
      }
    }
    EXPECT_EQ(breaks, 0) << "one line, no gap between chunks";
    quantorium::testing::saveScreenshot(&page, "lsl_page_receiving_another_program");
  }
  peer.kill();
  peer.waitForFinished();
  quantorium::testing::runTask(lsl->closeAndWait());
}

}  // namespace
}  // namespace quantorium
