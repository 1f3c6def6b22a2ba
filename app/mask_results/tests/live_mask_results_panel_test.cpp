// The live results panel fed by simulated mats on a virtual clock, with areas switched from the
// areas menu as a user would.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include "analysis/tesmar_adjuster.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "mask_editor/active_mask_areas_menu.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_fixtures.h"
#include "mask_results/live_mask_results_panel.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::calibratedGridConfiguration;
using testing::partOn;

// A simulated mat on the test's clock, streaming while it measures.
struct LiveMat {
  // The clock is passed on by reference and by address, so a test declares it before its mats. The
  // members are initialised in the order of their declaration: `settings` comes first because the
  // noise callback of `pair` captures it. The device is made last, in the body, from both.
  LiveMat(const std::string& id, VirtualClock& clock)
      : settings(std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>())),
        pair(std::make_shared<SimulatedPressureHardwarePair>(
            "SIM-COM-MANOMETER-" + id, [s = settings] { return s->manometerNoise(); }, clock, SimulationRandom(3))),
        configuration(calibratedGridConfiguration(id, SimulatedTesmarDevice::kSide, SimulatedTesmarDevice::kSide)) {
    device = SimulatedTesmarDevice::make(id, "sim://" + id, "SIM-" + id, [] {}, SimulatedTesmarDevice::idHash(id),
                                         {.pressureHardware = pair, .debugSettings = settings,
                                          .files = unavailableSimulatedTesmarFiles(), .clock = &clock});
  }
  // Online at that streaming rate where one is given.
  Stream<AdjustedTesmarFrame> start(std::optional<int> rateHz = std::nullopt) {
    // The order matters: connect, then the optional rate, then the start, so that the measurement
    // begins with the rate already set. The stream returned is the adjuster's, not the device's
    // raw one, which is why the tests end by cancelling the adjuster's subscriptions.
    EXPECT_TRUE(testing::await(device->connect()).isSuccess());
    if (rateHz) {
      EXPECT_TRUE(testing::await(device->setMeasurementSettings(TesmarMeasurementSettings(DataCollectionMode::online, std::nullopt, *rateHz)))
                      .isSuccess());
    }
    EXPECT_TRUE(testing::await(device->startMeasurement(std::nullopt)).isSuccess());
    return adjuster.adjustMeasurementStream(configuration, device->measurementStream());
  }

  std::shared_ptr<SimulatedDebugSettings> settings;
  std::shared_ptr<SimulatedPressureHardwarePair> pair;
  TesmarConfiguration configuration;
  std::shared_ptr<SimulatedTesmarDevice> device;
  TesmarAdjuster adjuster;
};

// What the measuring page's live charts do with the scope: follow it and show each series.
class ScopeProbe : public QLabel {
 public:
  explicit ScopeProbe(QWidget* parent = nullptr) : QLabel(parent) { setMinimumSize(320, 120); }
  // Call this once the panel has taken the probe, since the scope is looked up from the probe's
  // own place among the widgets. Without a scope the assertion returns early and nothing is
  // subscribed.
  void follow() {
    _scope = LiveMaskResultsScope::maybeOf(this);
    ASSERT_NE(_scope, nullptr);
    _listening = _scope->changes([this] {
      ++rebuilds;
      QString text;
      for (const auto* series : _scope->series()) {
        // Without a frame number this is the newest sample; a series that has none yet shows a
        // dash.
        const auto last = maskSampleAtFrame(series->samples, std::nullopt);
        text += QString::fromStdString(series->channel().displayName()) + ": " +
                (last ? QString::number(last->values[0], 'f', 1) + " N at " + QString::number(last->seconds, 'f', 2) + " s" : "—") + "\n";
      }
      setText(text);
    });
  }
  int rebuilds = 0;

 private:
  LiveMaskResultsScope* _scope = nullptr;
  // Holds the subscription for as long as the probe lives, because its callback captures `this`.
  Subscription _listening;
};

TEST(LiveMaskResultsPanel, FollowsTheMatsAndTheSwitchedOnAreas) {
  VirtualClock clock;
  LiveMat left("sim-tesmar-left", clock);
  LiveMat right("sim-tesmar-right", clock);
  // Heel and Toe on the left mat only, around the simulated pressure spot.
  const auto mask = testing::maskOf({TesmarArea({partOn(left.configuration, {2330, 2331, 2394, 2395})}, "heel", "Heel", 0xFF0000FFu),
                                     TesmarArea({partOn(left.configuration, {2340, 2341})}, "toe", "Toe")});
  TesmarMaskCubit active;
  active.setMask(mask, "/masks/live.tesmarmask");

  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  // A click goes round in a circle: the menu only reports the id, the cubit toggles the area, and
  // the listener below hands the new state back to both the menu and the panel.
  auto* menu = new ActiveMaskAreasMenu(&page, [&](const std::string& id) { active.toggleArea(id); });
  layout->addWidget(menu);
  auto* probe = new ScopeProbe;
  // Made once and passed again with each switch of areas. Equal streams keep the collected series,
  // so only the set of shown areas changes.
  const InsertionOrderedMap<std::string, Stream<AdjustedTesmarFrame>> streams{{"sim-tesmar-left", left.start()},
                                                                            {"sim-tesmar-right", right.start()}};
  auto* panel = new LiveMaskResultsPanel(probe, {mask, active.state().activeAreaIds(), streams, std::nullopt}, clock, &page);
  layout->addWidget(panel);
  probe->follow();
  auto following = active.stream().listen([&](const TesmarMaskState& state) {
    menu->setAreas(state.stored()->mask->areas(), state.activeAreaIds(), true);
    panel->setInputs({mask, state.activeAreaIds(), streams, std::nullopt});
  });
  menu->setAreas(mask->areas(), active.state().activeAreaIds(), true);
  page.resize(360, 240);
  page.show();

  EXPECT_EQ(panel->subscribedDeviceIds(), std::vector<std::string>{"sim-tesmar-left"}) << "no area uses the right mat";

  // 12 s of frames: each list keeps the last 10 s before its newest sample.
  clock.advance(12s);
  auto series = panel->scope().series();
  ASSERT_EQ(series.size(), 2u);
  const auto& heel = series[0]->samples;
  ASSERT_GT(heel.size(), 100u);
  // The two bounds enclose a window of about 10 s. With the newest sample at 11.98 s, the oldest
  // one kept lies above 1.93 s and at or below 2.08 s.
  EXPECT_GT(heel.front().seconds, heel.back().seconds - 10.05);
  EXPECT_LE(heel.front().seconds, heel.back().seconds - 9.9);
  EXPECT_GT(heel.back().values[0], 0) << "the spot presses on the heel";
  // The statistics go on counting all 12 s, so their count exceeds the samples left in the trimmed
  // list.
  EXPECT_GT(series[0]->statistics.count, static_cast<std::int64_t>(heel.size())) << "statistics are never trimmed";
  const int rebuildsAfter12s = probe->rebuilds;
  // 12 s hold 120 intervals of 100 ms; one more rebuild is allowed for the edge.
  EXPECT_LE(rebuildsAfter12s, 121) << "at most one rebuild per 100 ms";
  EXPECT_GT(rebuildsAfter12s, 0);
  testing::saveScreenshot(&page, "live_mask_results_panel");

  // The user switches the heel off in the menu: only the toe stays, nothing restarts.
  menu->areasMenu()->popup(menu->mapToGlobal(QPoint(0, menu->height())));
  // The click below goes to a checkbox inside the popup, so the menu has to be visible first.
  ASSERT_TRUE(testing::waitUntil([&] { return menu->areasMenu()->isVisible(); }, 20'000));
  QTest::mouseClick(menu->areasMenu()->findChild<QCheckBox*>("mask-area-heel"), Qt::LeftButton);
  menu->areasMenu()->hide();
  EXPECT_EQ(menu->text(), "Mask (1/2)");
  // The list is fetched again because switching an area changes which series the scope gives out.
  series = panel->scope().series();
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0]->channel().id(), "toe");
  // The clock has not advanced since the switch, so a restarted series would be empty here.
  EXPECT_GT(series[0]->samples.size(), 100u) << "the samples were kept";
  EXPECT_TRUE(probe->text().startsWith("Toe: ")) << probe->text().toStdString();

  // A new mask object restarts the series, and the time origin with them.
  const auto copy = std::make_shared<const TesmarMask>(*mask);
  // The ids are written out because the cubit still has the heel switched off.
  panel->setInputs({copy, {"heel", "toe"}, {{"sim-tesmar-left", left.adjuster.adjustMeasurementStream(left.configuration, left.device->measurementStream())}}, std::nullopt});
  EXPECT_EQ(panel->scope().series()[0]->samples.size(), 0u);
  clock.advance(1s);
  ASSERT_GT(panel->scope().series()[0]->samples.size(), 0u);
  // The virtual clock is already past 12 s, so a first sample at 0 shows that the origin was taken
  // anew and not carried over.
  EXPECT_DOUBLE_EQ(panel->scope().series()[0]->samples.front().seconds, 0) << "the first frame is the origin";

  panel->scope().toggleBars();
  EXPECT_TRUE(panel->scope().showBars());
  // The listener uses the panel, so it is cancelled before the panel is deleted. The adjusters,
  // whose streams the panel listens to, come last.
  following.cancel();
  delete panel;
  left.adjuster.cancelSubscriptions();
  right.adjuster.cancelSubscriptions();
}

TEST(LiveMaskResultsPanel, SameStreamsKeepTheSeriesAndTheOriginAlignsWithThePage) {
  VirtualClock clock;
  LiveMat left("sim-tesmar-left", clock);
  const auto mask = testing::maskOf({TesmarArea({partOn(left.configuration, {2330})}, "heel", "Heel")});
  const auto stream = left.start();
  const double origin = 1'700'000'000.0 - 2.5;  // the page's first frame came 2.5 s before the device's clock start
  // With an origin given, times count from it and not from the first frame: a frame at the
  // device's clock start stands at 2.5 s.
  LiveMaskResultsPanel panel(nullptr, {mask, {"heel"}, {{"sim-tesmar-left", stream}}, origin}, clock);
  clock.advance(1s);
  const auto& samples = panel.scope().series()[0]->samples;
  ASSERT_GT(samples.size(), 0u);
  const double firstSeconds = samples.front().seconds;
  EXPECT_GT(firstSeconds, 2.4);
  const auto count = samples.size();
  // The map is a new object holding the same stream. The clock stands still between the two
  // counts, so any difference would come from a restart.
  panel.setInputs({mask, {"heel"}, {{"sim-tesmar-left", stream}}, origin});
  EXPECT_EQ(panel.scope().series()[0]->samples.size(), count) << "equal stream map: no restart";
  left.adjuster.cancelSubscriptions();
}

TEST(LiveMaskResultsPanel, AnAreaOverMatsOfDifferentRatesJoinsTheirFramesOfOneMoment) {
  VirtualClock clock;
  LiveMat left("sim-tesmar-left", clock);
  LiveMat right("sim-tesmar-right", clock);
  // The spot on both mats: the heel's value is the sum of what each mat shows at that moment.
  const auto mask = testing::maskOf({TesmarArea({partOn(left.configuration, {2330, 2331, 2394, 2395}),
                                                 partOn(right.configuration, {2330, 2331, 2394, 2395})},
                                                "heel", "Heel")});
  const InsertionOrderedMap<std::string, Stream<AdjustedTesmarFrame>> streams{{"sim-tesmar-left", left.start(50)},
                                                                            {"sim-tesmar-right", right.start(33)}};
  LiveMaskResultsPanel::Inputs inputs{mask, {"heel"}, streams, std::nullopt};
  // The periods match the rates the mats were started with: 1 s / 50 is 20 ms, and 1 s / 33 is
  // about 30,303 µs.
  inputs.framePeriods = {{"sim-tesmar-left", 20ms}, {"sim-tesmar-right", 30303us}};
  LiveMaskResultsPanel panel(nullptr, std::move(inputs), clock);
  clock.advance(3s);

  const auto& heel = *panel.scope().series().at(0);
  const auto& leftOwn = heel.deviceSamples.at(0).second;
  const auto& rightOwn = heel.deviceSamples.at(1).second;
  // 3 s give about 150 frames at 50 Hz and 99 at 33 Hz; the limits leave some room below that.
  ASSERT_GT(leftOwn.size(), 140u);
  ASSERT_GT(rightOwn.size(), 90u);
  // Joining by equal frame numbers could give no more samples than the slower mat has frames,
  // about 99, so a count above 140 rules that out.
  EXPECT_GT(heel.samples.size(), 140u) << "a sample wherever a mat's frame begins, not only where their numbers meet";
  // Each mat's frame of a moment is its last one begun by then (its own samples carry its times).
  const auto ofTheMoment = [](const MaskSampleStore& own, double seconds) -> std::optional<MaskSample> {
    // Walks the samples in ascending time and keeps the last one begun, or nothing before the
    // first. At 0.05 s that is the left mat's frame begun at 0.04 s and the right's begun at
    // 0.0303 s, counted from a common start. The small tolerance absorbs rounding in the seconds.
    std::optional<MaskSample> found;
    for (std::size_t k = 0; k < own.size() && own.secondsAt(k) <= seconds + 1e-9; ++k) found = own[k];
    return found;
  };
  int moving = 0;
  for (std::size_t k = 0; k < heel.samples.size(); ++k) {
    const auto sample = heel.samples[k];
    SCOPED_TRACE(sample.seconds);
    const auto l = ofTheMoment(leftOwn, sample.seconds);
    const auto r = ofTheMoment(rightOwn, sample.seconds);
    ASSERT_TRUE(l && r);
    EXPECT_NEAR(sample.values[kMaskMetricForce], l->values[kMaskMetricForce] + r->values[kMaskMetricForce], 1e-6);
    // Counts changes of the force between neighbouring samples. With a constant force the sum
    // above would hold even for frames of the wrong moment.
    if (k > 0 && sample.values[kMaskMetricForce] != heel.samples[k - 1].values[kMaskMetricForce]) ++moving;
  }
  EXPECT_GT(moving, 100) << "the spot moves, so a frame of another moment would show";
  // The newest moments wait for the slower mat's next frame, no more.
  EXPECT_LE(leftOwn[leftOwn.size() - 1].seconds - heel.samples[heel.samples.size() - 1].seconds, 0.0304 + 0.02);
  left.adjuster.cancelSubscriptions();
  right.adjuster.cancelSubscriptions();
}

TEST(LiveMaskResultsPanel, SamplesAtFramesAndChannelColours) {
  MaskSampleStore samples;
  // The gaps at 4 and 6 are deliberate: by default a sample stands for its own frame only, so
  // frame 6 finds nothing although 5 and 7 exist.
  for (const int frame : {3, 5, 7}) samples.add({frame, frame * 0.1, {}});
  EXPECT_EQ(maskSampleAtFrame(samples, 5)->frame, 5);
  EXPECT_EQ(maskSampleAtFrame(samples, 6), std::nullopt);
  EXPECT_EQ(maskSampleAtFrame(samples, 8), std::nullopt);
  EXPECT_EQ(maskSampleAtFrame(samples, std::nullopt)->frame, 7);
  EXPECT_EQ(maskSampleAtFrame(MaskSampleStore(), 1), std::nullopt);

  // The area's colour is read as ARGB: opaque, with only the blue byte set.
  EXPECT_EQ(maskChannelColor(MaskResultChannel(TesmarArea({}, "a", std::nullopt, 0xFF0000FFu))), QColor(0, 0, 255));
  const auto device = MaskResultChannel::forDevice("X", TesmarConfiguration());
  const QColor hue = maskChannelColor(device);
  // Another configuration under the same device id gives the same colour, so the hue hangs on the
  // id alone.
  EXPECT_EQ(hue, maskChannelColor(MaskResultChannel::forDevice("X", calibratedGridConfiguration("X", 1, 1))));
  int h = 0;
  // The expected hue is a running hash of the channel id, reduced at each character so that it
  // stays a valid hue from 0 to 359. For the first two letters: 'd' gives 100, then 'e' gives (100
  // * 31 + 101) % 360 = 321.
  for (const char c : std::string("device:X")) h = (h * 31 + c) % 360;
  EXPECT_EQ(hue.hslHue(), h);
  EXPECT_NEAR(hue.hslSaturationF(), 0.65, 0.01);
  EXPECT_NEAR(hue.lightnessF(), 0.55, 0.01);
}

}  // namespace
}  // namespace quantorium
