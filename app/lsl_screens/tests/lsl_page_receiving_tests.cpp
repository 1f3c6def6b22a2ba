/*
 * Drives the page against the LSL library loader instead of a fake transport, once with a real
 * library and once with names that can't be found. The first test starts a second process that
 * publishes a stream whose values encode their own sample number, then goes through the page's own
 * buttons from discovery to the chart and recomputes what was sent from what was drawn. The second
 * follows a failed library lookup to the status label and the message. Both pump the event loop
 * until a condition holds, and destroy the page before they close the state holder.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QStringList>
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
#include "widgets/snack_bar.h"
#include "lsl_library_support.h"
#include "test_tools.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using quantorium::testing::pumpUntil;

// Also the base of the checks below: the last channel has index 299, so its values end in 299.
constexpr int kPeerChannels = 300;
constexpr double kPeerRate = 100;

// Another program's stream on the real library (each sample larger than one network read, 100 Hz,
// sample i holding i * 1000 + j in channel j, stamped start + i / rate), found by discovery, looked
// at and received through the page: the tile shows the labels it published, and the chart draws
// its samples as one line, with the values and times that were sent.
TEST(LslPageReceivingTest, AnotherProgramsWideStreamIsListedWithItsLabelsReceivedAndDrawnAsOneLine) {
  lsl::testing::RealLsl real;
  QProcess peer;
  peer.setProgram(quantorium::testing::testToolPath(LSL_RECEIVE_PATH));
  peer.setArguments({"--publish", "Peer forces", "--channels", QString::number(kPeerChannels), "--rate",
                     QString::number(kPeerRate), "--timeout", "120"});
  peer.start();
  ASSERT_TRUE(peer.waitForStarted());
  QByteArray said;
  // The output is collected across reads, since a read may end in the middle of the word. A peer
  // that exits early also ends the wait, so the assertion after it can print the peer's errors at
  // once instead of after 30 s.
  ASSERT_TRUE(pumpUntil([&] {
    said += peer.readAllStandardOutput();
    return said.contains("published ") || peer.state() == QProcess::NotRunning;
  }, 30s));
  ASSERT_TRUE(said.contains("published ")) << said.toStdString() << peer.readAllStandardError().toStdString();

  Clock& clock = Clock::system();
  MethodChannelRegistry registry;
  auto natives = real.natives;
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
    // Several widgets may carry one name, as in tiles that are closed or replaced, so the first
    // visible one is taken; null when there is none.
    const auto shown = [&]<class W>(const char* name) -> W* {
      for (auto* found : page.findChildren<W*>(name)) {
        if (found->isVisible()) return found;
      }
      return nullptr;
    };
    QToolButton* header = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      if ((header = shown.operator()<QToolButton>("lslStreamHeader"))) return true;
      // One discovery may run before the peer's stream can be seen, so it is started again
      // whenever the button is enabled, until a header appears.
      if (auto* discover = page.findChild<QPushButton*>("lslDiscover"); discover->isEnabled()) discover->click();
      return false;
    }, 30s)) << "the other program's stream is discovered";
    EXPECT_EQ(header->text(), "Peer forces");
    header->click();
    QCheckBox* last = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      // Looked up afresh on each pass, because the tile's content may be replaced when the channel
      // details arrive. The label with its unit, "ch299 uV", is the sign that they have.
      last = shown.operator()<QCheckBox>(QString("lslChannel_%1").arg(kPeerChannels - 1).toUtf8().constData());
      return !page.isBusy() && last && last->text() == QString("ch%1 uV").arg(kPeerChannels - 1);
    }, 30s)) << "opened, the tile lists the channels as published: " << (last ? last->text().toStdString() : "none");
    // The order of the clicks matters: channel 0 becomes series 0 of the chart and channel 299
    // series 1, which the checks below rely on.
    shown.operator()<QCheckBox>("lslChannel_0")->click();
    last->click();
    shown.operator()<QPushButton>("lslReceiveSelected")->click();
    ASSERT_TRUE(pumpUntil([&] { return !page.isBusy(); }, 30s));
    ASSERT_EQ(service->liveStreams().size(), 1u) << "the stream opens: " << service->status();

    // More than 100 points at 100 Hz is over a second of signal, enough to span several chunks,
    // where a gap or a wrong time would show.
    ASSERT_TRUE(pumpUntil([&] {
      const auto& model = page.chart()->model();
      return model.series.size() == 2 && model.series[1].points.size() > 100;
    }, 30s)) << service->status();
    // A copy, so that a later redraw can't change the points while they are compared.
    const auto model = page.chart()->model();
    EXPECT_EQ(model.series[1].name, "Peer forces / ch299 (uV)");
    int breaks = 0;
    const auto& points = model.series[1].points;
    for (std::size_t i = 1; i < points.size(); ++i) {
      const auto& [x, y] = points[i];
      // A point without a value breaks both pairs it belongs to, so one break inside the line
      // counts twice. That does no harm, as the test accepts zero only.
      if (!y || !points[i - 1].second) {
        ++breaks;
        continue;
      }
      // The value says which sample it is; the time between two samples is theirs at the rate.
      const double sample = (*y - (kPeerChannels - 1)) / 1000;
      // Undoes the peer's formula. Sample 7 has 7 * 1000 + 299 = 7299 in channel 299, and (7299 -
      // 299) / 1000 gives 7 again; a value from another channel would leave a fraction.
      const double before = (*points[i - 1].second - (kPeerChannels - 1)) / 1000;
      EXPECT_EQ(sample, std::round(sample)) << "a value that was sent, at " << i;
      EXPECT_EQ(sample, before + 1) << "every sample in the order sent, at " << i;
      // Neighbouring samples are 1 / 100 = 0.01 s apart, and a tenth of a millisecond is allowed
      // for the timestamps.
      EXPECT_NEAR(x - points[i - 1].first, (sample - before) / kPeerRate, 1e-4) << "its own time, at " << i;
    }
    EXPECT_EQ(breaks, 0) << "one line, no gap between chunks";
    // The first channel chosen carries the same samples.
    const auto& first = model.series[0].points;
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(first.back().second.has_value());
    // Channel 0 holds i * 1000 with nothing added, so the remainder is 0. A mix-up with channel
    // 299 would leave 299.
    EXPECT_EQ(std::fmod(*first.back().second, 1000), 0);
    quantorium::testing::saveScreenshot(&page, "lsl_page_receiving_another_program");
  }
  // The peer publishes until here, so the page was taken down while samples could still arrive.
  peer.kill();
  peer.waitForFinished();
  quantorium::testing::runTask(lsl->closeAndWait());
}

// Without any LSL library the page says so in its own words, and where the program looked, both
// in its status and in the message of the action that found it out; never the loader's text.
TEST(LslPageReceivingTest, WithoutAnyLibraryThePageSaysItIsNotInstalledAndWhereTheProgramLooked) {
  // Declared before the page, which is given a plain pointer to it, so it outlives the page.
  struct Messages : SnackBarMessenger {
    void showSnackBar(const QString& message) override { shown << message; }
    QStringList shown;
  } messages;
  Clock& clock = Clock::system();
  MethodChannelRegistry registry;
  // One bare file name and one full path; the expected text lists both in this order, joined by a
  // comma.
  auto natives =
      std::make_shared<lsl::LslNatives>(lsl::LslLibrarySettings{{"liblsl-absent.so.2", "/nowhere/lsl/liblsl.so"}});
  auto service = lsl::LslSessionService::create(
      clock, std::make_shared<lsl::LslPlatformBackgroundSession>(registry),
      [natives, &clock]() -> QCoro::Task<std::shared_ptr<lsl::LslTransport>> {
        co_return co_await lsl::LslClient::start(clock, lsl::lslWorkerThreadSpawner(natives));
      });
  auto lsl = lsl::LslCubit::create(service, {.store = std::make_shared<InMemoryPersistedStateStore>(), .clock = &clock});
  const QString expected =
      "The Lab Streaming Layer library (liblsl) is not installed. The program looked for: liblsl-absent.so.2, "
      "/nowhere/lsl/liblsl.so. Install liblsl 1.16 or later in the system's library folders, or set "
      "QUANTORIUM_LSL_LIBRARY_DIR to the folder that holds it.";
  {
    LslPage page(lsl);
    SnackBarMessenger::provide(&page, &messages);
    page.resize(900, 1400);
    page.show();
    page.findChild<QPushButton*>("lslDiscover")->click();
    // Being idle is not enough by itself: the message has to have arrived too, or the check of its
    // text would have nothing to read.
    ASSERT_TRUE(pumpUntil([&] { return !page.isBusy() && !messages.shown.isEmpty(); }, 30s));
    // Brings the status label up to date now instead of at the next tick of the page's timer.
    page.refresh();
    EXPECT_EQ(page.findChild<QLabel*>("lslStatus")->text(), expected);
    EXPECT_EQ(messages.shown.value(0), expected);
    quantorium::testing::saveScreenshot(&page, "lsl_page_without_library");
  }
  quantorium::testing::runTask(lsl->closeAndWait());
}

}  // namespace
}  // namespace quantorium
