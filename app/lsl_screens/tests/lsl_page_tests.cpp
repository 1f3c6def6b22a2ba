/*
 * Checks the page and the measure page's notice over a fake transport and a virtual clock, so no
 * LSL library or network is needed. The fixture builds the real session service and state holder
 * and replaces only the transport factory, whose results the tests steer through a few fields. A
 * test sets those fields, clicks a widget through a helper that also drains events and redraws,
 * and then reads labels, the chart model or the service. Fields copied into the transport have to
 * be set before the action that first needs one.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "foundation/clock.h"
#include "lsl_screens/lsl_page.h"
#include "lsl_session_fakes.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using lsl::testing::FakeTransport;
using quantorium::testing::buttonNamed;
using quantorium::testing::drainEvents;

// A stream as another program would publish it, at 100 Hz from the host "lab-pc". The source id is
// derived from the uid, so streams with different uids also differ in their source.
lsl::LslStreamDescription outside(const std::string& uid, std::vector<lsl::LslChannel> channels,
                                  lsl::LslValueFormat format = lsl::LslValueFormat::numeric,
                                  const std::string& name = "Amp") {
  return lsl::LslStreamDescription::create(std::move(channels), {}, name, "src-" + uid, 100, {format, uid, "lab-pc", false});
}

class LslPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = lsl::LslSessionService::create(clock, std::make_shared<lsl::LslPlatformBackgroundSession>(registry),
                                             [this]() -> QCoro::Task<std::shared_ptr<lsl::LslTransport>> {
                                               // Read when a transport is requested, not in SetUp,
                                               // so a test can set it after the page is shown. The
                                               // exception travels through the returned task, as
                                               // this lambda is a coroutine.
                                               if (libraryMissing) {
                                                 throw lsl::NativeLookupError(lsl::NativeLookupError::Missing::library,
                                                                              "no liblsl", {"liblsl.so.2", "liblsl.so"});
                                               }
                                               auto transport = std::make_shared<FakeTransport>();
                                               // Copied once, here: a later change to the fixture's
                                               // field doesn't reach a transport already made.
                                               transport->visible = visible;
                                               transport->failDiscovery = failDiscovery;
                                               // Kept so that a test can push chunks into the
                                               // transport the service is using.
                                               transports.push_back(transport);
                                               co_return transport;
                                             });
    lsl = lsl::LslCubit::create(service, {.store = store, .clock = &clock});
    page = std::make_unique<LslPage>(lsl);
    page->resize(900, 1400);
    page->show();
  }
  void TearDown() override {
    // The page goes first, since it shares the state holder and redraws from it; then the holder
    // is closed and waited for while the clock and the registry still exist.
    page.reset();
    quantorium::testing::runTask(lsl->closeAndWait());
  }
  void click(QAbstractButton* button) {
    // A fatal failure leaves this helper only; the test that called it goes on.
    ASSERT_NE(button, nullptr);
    button->click();
    drainEvents();
    // Redraws at once, so checks after a click don't depend on the page's timer.
    page->refresh();
  }
  // The label must exist: the result of the search is used without a check.
  QString labelText(const char* name) { return page->findChild<QLabel*>(name)->text(); }

  // The clock and the registry are handed out by reference below, so they are declared first and
  // destroyed last.
  VirtualClock clock;
  MethodChannelRegistry registry;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<lsl::LslSessionService> service;
  std::shared_ptr<lsl::LslCubit> lsl;
  std::vector<std::shared_ptr<FakeTransport>> transports;
  std::vector<lsl::LslStreamDescription> visible;
  // Empty lets discovery succeed; a text makes it fail with that text.
  std::optional<std::string> failDiscovery;
  bool libraryMissing = false;
  std::unique_ptr<LslPage> page;
};

// Checks the page before any LSL work, then that one click on the switch reaches both the state
// and the store.
TEST_F(LslPageTest, AFreshPageShowsTheSwitchOffTheStatusAndNoNoteRow) {
  EXPECT_FALSE(page->findChild<QCheckBox*>("lslSend")->isChecked());
  EXPECT_EQ(labelText("lslStatus"), "Off");
  EXPECT_EQ(labelText("lslCounts"), "0 receiving streams · 0 unsent chunks");
  EXPECT_FALSE(page->findChild<QLabel*>("lslInterruption")->isVisible());
  EXPECT_FALSE(page->findChild<QLineEdit*>("lslNote")->isVisible());
  EXPECT_TRUE(page->chart()->model().series.empty());
  quantorium::testing::saveScreenshot(page.get(), "lsl_page_empty");

  click(page->findChild<QCheckBox*>("lslSend"));
  EXPECT_TRUE(lsl->state().sendEnabled);
  // The exact text is compared, so a further setting written by this click would fail the test
  // too.
  EXPECT_EQ(store->storedText(lsl::kLslSettingsPrefix), R"({"sendEnabled":true})");
}

TEST_F(LslPageTest, AFailedDiscoveryIsTheStatusWrappedWithinThePage) {
  // Long on purpose: unwrapped, it would be wider than the 900 pixels of the page.
  const std::string missing = "Failed to load dynamic library 'lsl': liblsl.so.2: cannot open shared object file: No such "
                              "file or directory; liblsl.so: cannot open shared object file: No such file or directory";
  failDiscovery = missing;
  click(buttonNamed(page.get(), "lslDiscover"));
  EXPECT_EQ(labelText("lslStatus").toStdString(), missing);
  drainEvents();  // the layout follows the new text
  // A maximum of 0 means there is nothing to scroll to sideways, so the text was wrapped.
  EXPECT_EQ(page->findChild<QScrollArea*>()->horizontalScrollBar()->maximum(), 0) << "the page grew wider than its window";
  quantorium::testing::saveScreenshot(page.get(), "lsl_page_discovery_failed");
}

// Where the user starts the measurement that would be sent, the measure page says what the LSL page
// says: sending is on, and the library did not load.
TEST_F(LslPageTest, TheMeasurePageNoticeSaysWhatThePageSaysWhileSendingIsOnAndTheLibraryIsMissing) {
  QWidget host;  // as on the measure page: shown with its page, itself only when it has to say something
  host.resize(900, 120);
  // Owned by the host, which deletes it as its child, hence no delete here.
  auto& notice = *new LslMeasureNotice(lsl, &host);
  notice.resize(900, 120);
  host.show();
  // The host is shown but sending is off, so the notice keeps itself hidden.
  EXPECT_FALSE(notice.isVisible());
  libraryMissing = true;
  // The library is marked missing before this click, so whichever step asks for a transport first
  // meets the failure.
  click(page->findChild<QCheckBox*>("lslSend"));
  // No frame is ever added: the notice has to appear without any data being measured.
  StreamController<std::vector<lsl::LslAcquiredFrame>> frames;
  lsl->measurementStarted({{lsl::LslStreamDescription::create({{"pressure_cell_1", "kPa", "pressure"}}, {}, "TESMAR A pressure",
                                                              "quantorium:A", 100),
                            frames.stream(), nullptr}},
                          "m-1");
  drainEvents();
  // The notice follows the holder's changes by itself, while the page's status label is redrawn
  // here so that the two texts can be compared.
  page->refresh();
  ASSERT_TRUE(notice.isVisible());
  EXPECT_TRUE(notice.text().startsWith("The Lab Streaming Layer library (liblsl) is not installed.")) << notice.text().toStdString();
  EXPECT_EQ(notice.text(), labelText("lslStatus"));
  quantorium::testing::saveScreenshot(&host, "lsl_measure_notice");

  // Switched off, nothing is missing for the measurement.
  quantorium::testing::runTask(lsl->setSendEnabled(false));
  drainEvents();
  EXPECT_FALSE(notice.isVisible());
}

// With sending on from the last run, the library is looked for at start-up, so the measure page
// says it is missing before the first measurement; once LSL work runs, that work tells.
TEST(LslMeasureNoticeTest, WithSendingOnAMissingLibraryIsToldBeforeAnyMeasurement) {
  VirtualClock clock;
  MethodChannelRegistry registry;
  auto service = lsl::LslSessionService::create(clock, std::make_shared<lsl::LslPlatformBackgroundSession>(registry),
                                                []() -> QCoro::Task<std::shared_ptr<lsl::LslTransport>> {
                                                  // This factory would succeed, so the missing library
                                                  // can be reported by the check below alone.
                                                  co_return std::make_shared<FakeTransport>();
                                                });
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  // Written before the holder is created, which reads its settings from this store; the holder
  // therefore starts with sending on, as after a restart.
  store->write(lsl::kLslSettingsPrefix, nlohmann::ordered_json{{"sendEnabled", true}});
  int checks = 0;
  auto lsl = lsl::LslCubit::create(service, {.store = store,
                                             .clock = &clock,
                                             .libraryCheck = [&checks]() -> QCoro::Task<> {
                                               ++checks;
                                               throw lsl::NativeLookupError(lsl::NativeLookupError::Missing::library,
                                                                            "no liblsl", {"liblsl.so.2", "liblsl.so"});
                                               // Not reached, but its presence makes the lambda a
                                               // coroutine, so the exception is stored in the task
                                               // and thrown where it is awaited. Without it the
                                               // throw would happen in the call itself.
                                               co_return;
                                             }});
  QWidget host;
  auto* notice = new LslMeasureNotice(lsl, &host);
  host.show();
  drainEvents();
  // The start-up check ran once, and neither the notice nor the drained events set off another.
  EXPECT_EQ(checks, 1);
  ASSERT_TRUE(notice->isVisible());
  // Both names that were tried reach the user, in the order of the lookup.
  EXPECT_TRUE(notice->text().contains("liblsl.so.2, liblsl.so")) << notice->text().toStdString();
  quantorium::testing::runTask(lsl->closeAndWait());
}

TEST_F(LslPageTest, DiscoveredStreamsOfferAtMost32ChannelsAndReceiveOnlyWhatWasChosen) {
  std::vector<lsl::LslChannel> many;
  // 40 channels, so that some are left over once the limit of 32 is reached.
  for (int i = 0; i < 40; ++i) many.push_back({"ch" + std::to_string(i), "uV", "EEG"});
  visible = {outside("u1", many)};
  click(buttonNamed(page.get(), "lslDiscover"));
  // This pointer is used up to the click on the receive button, so the tile has to survive the
  // redraw after each click on a channel.
  auto* tile = page->findChild<QWidget*>("lslStream_u1");
  ASSERT_NE(tile, nullptr);
  auto* receive = buttonNamed(tile, "lslReceiveSelected");
  EXPECT_FALSE(receive->isEnabled()) << "no channel chosen yet";
  // Clicks channels 0 to 32, which is 33 boxes: 0 to 31 fill the limit, and the click on 32 has to
  // leave it unchecked.
  for (int i = 0; i < 33; ++i) click(tile->findChild<QCheckBox*>(QString("lslChannel_%1").arg(i)));
  EXPECT_FALSE(tile->findChild<QCheckBox*>("lslChannel_32")->isChecked()) << "the 33rd cannot be checked";
  // Takes the count from 32 to 31, so the next click on channel 32 brings it back to 32.
  click(tile->findChild<QCheckBox*>("lslChannel_0"));
  click(tile->findChild<QCheckBox*>("lslChannel_32"));
  EXPECT_TRUE(tile->findChild<QCheckBox*>("lslChannel_32")->isChecked()) << "unchecking one allows another";
  EXPECT_TRUE(receive->isEnabled());
  click(receive);
  ASSERT_EQ(service->liveStreams().size(), 1u);
  const auto& chosen = service->liveStreams().begin()->second.channels;
  EXPECT_EQ(chosen.size(), 32u);
  // The chosen channels are now 1 to 32: channel 0 left the front, and channel 32, chosen last,
  // stands at the end.
  EXPECT_EQ(chosen.front(), 1u);
  EXPECT_EQ(chosen.back(), 32u);
  EXPECT_EQ(labelText("lslStatus"), "Receiving");
  EXPECT_NE(page->findChild<QWidget*>(QString("lslLive_%1").arg(service->liveStreams().begin()->first)), nullptr);
}

TEST_F(LslPageTest, TheChartGivesEachUnitAnAxisBreaksAtGapsAndLeavesMarkerStreamsOut) {
  visible = {outside("p", {{"heel", "kPa", ""}}), outside("f", {{"load", "N", ""}}),
             outside("m", {{"event", "", ""}}, lsl::LslValueFormat::marker, "Events")};
  // The order of receiving fixes the order of the axes: "p" brings kPa as axis 0 and "f" brings N
  // as axis 1.
  for (const auto& [uid, channels] : std::vector<std::pair<std::string, std::vector<std::size_t>>>{{"p", {0}}, {"f", {0}}, {"m", {0}}}) {
    for (const auto& description : visible) {
      // Calls the service directly, past the page, because the chart and marker list depend on
      // what it holds and not on who asked.
      if (description.uid() == uid) quantorium::testing::runTask(service->receive(description, channels));
    }
  }
  auto& transport = *transports.back();
  // The lowest key is taken as the stream received first and, further down, the highest as the one
  // received last, so the keys must rise in the order of receiving.
  const auto first = service->liveStreams().begin()->first;
  // The first sample, at 10.0 s, becomes the origin of the time axis, so these two are drawn at 0
  // s and 0.5 s.
  transport.chunkEvents.add({first, {{lsl::LslFrameValue(1.0)}, {lsl::LslFrameValue(2.0)}}, {10.0, 10.5}, 0, false, false});
  // The flag set here marks a reset, which puts a point without a value before this sample.
  transport.chunkEvents.add({first, {{lsl::LslFrameValue(3.0)}}, {11.0}, 0, true, false});
  const auto marker = service->liveStreams().rbegin()->first;
  transport.chunkEvents.add({marker, {{lsl::LslFrameValue(std::string("go"))}}, {10.25}, 0, false, false});
  page->refresh();
  drainEvents();
  const auto model = lslChartModel(*service);
  // The marker stream adds no unit and no series, although it is live and has received a sample.
  EXPECT_EQ(model.units, (std::vector<std::string>{"kPa", "N"}));
  ASSERT_EQ(model.series.size(), 2u);
  EXPECT_EQ(model.series[0].name, "Amp / heel (kPa)");
  EXPECT_EQ(model.series[1].axis, 1u);
  // Three samples and one break: (0, 1), (0.5, 2), the break, (1, 3).
  ASSERT_EQ(model.series[0].points.size(), 4u);
  EXPECT_DOUBLE_EQ(model.series[0].points[1].first, 0.5);
  EXPECT_FALSE(model.series[0].points[2].second.has_value()) << "a break before the reset";
  EXPECT_DOUBLE_EQ(model.series[0].points[3].first, 1.0);
  auto markers = page->findChildren<QWidget*>("lslMarker");
  ASSERT_EQ(markers.size(), 1);
  // The marker came at 10.25 s and the origin is 10.0 s, which gives 0.250 s: markers and chart
  // share one origin.
  EXPECT_TRUE(markers[0]->findChildren<QLabel*>()[1]->text().endsWith(" · 0.250 s"));
  quantorium::testing::saveScreenshot(page.get(), "lsl_page_receiving");
}

}  // namespace
}  // namespace quantorium
