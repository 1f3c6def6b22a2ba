// The mask editor's pressure source: playback of a recorded file (picture chips, coalesced seeks,
// the playback timer), and live mode following only the running measurement's chosen devices.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QToolButton>

#include <deque>

#include "foundation/completer.h"
#include "foundation/detached_task.h"
#include "foundation/state_holder.h"
#include "mask_fixtures.h"
#include "mask_results/mask_pressure_source.h"
#include "mask_results/mask_pressure_values.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium::mask_pressure_source_tests {
namespace {

using namespace std::chrono_literals;

// Drives the pressure source through its two modes and watches what it hands to the builder
// callback, a map of frames by device plus a playback panel. In file mode a scripted chart
// supplies the states and records the loads asked of it, so seeks, timer ticks and picture changes
// can be held at a chosen moment; one test then repeats the path with a real recording. In live
// mode the frames come from streams the test feeds, and the panel is null. Rebuilds may arrive
// through the event loop, so file tests let it run before they look at the result.
AdjustedTesmarFrame frameOf(std::vector<double> pressures, std::int64_t number) {
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(pressures.size()), number), std::move(pressures));
}

// The two cells of this grid match the two pressures given to each generated frame.
TesmarOfflineDeviceInformation deviceOf(const std::string& id) {
  return TesmarOfflineDeviceInformation(testing::configurationOn(id, testing::squareGridGeometry(1, 2)));
}

// N frames of device A (pressure = frame number) and B (twice it); B's pictures are empty.
TesmarChartLoaded loadedState(std::int64_t frames, std::chrono::microseconds period = 10ms,
                              CalculationProgress progress = CalculationProgress::completed) {
  // The pressures encode device and frame: at frame 9, A reads 9 and B reads 18, so one look at a
  // pressure tells which frame was shown for which device.
  TesmarChartLoaded state;
  state.minimumMeasurementLengthInFrames = frames;
  state.numberOfFramesToBeShown = 100;
  state.sampleRate = period;
  state.calculationProgress = progress;
  for (const auto& [id, factor] : std::vector<std::pair<std::string, double>>{{"A", 1}, {"B", 2}}) {
    auto results = std::make_shared<std::vector<TesmarResultsForFrame>>();
    for (std::int64_t n = 0; n < frames; ++n) {
      results->emplace_back(0, 0, Point3{}, 0, 0, 0, 0, n, frameOf({factor * n, 0}, n));
    }
    state.tesmarDeviceToResults.emplace_back(deviceOf(id), results);
  }
  // 500 is far above the pressures of the recordings played here, so it can only come from the
  // picture. B has an entry with an empty list, which is a different case from having no entry.
  state.maximumPressurePicture.emplace_back(deviceOf("A"), std::vector<AdjustedTesmarFrame>{frameOf({500, 0}, -1)});
  state.maximumPressurePicture.emplace_back(deviceOf("B"), std::vector<AdjustedTesmarFrame>{});
  return state;
}

// A chart under the test's control. It notes each requested frame, can leave a load hanging until
// finishLoad, can fail the picture computation, and moves between states when a test calls
// holder.set. It loads no pressures itself: loadedState puts all the frames in place beforehand.
class FakeChart final : public MaskPlaybackChart {
 public:
  class Holder : public Cubit<TesmarChartState> {
   public:
    // Starting in the loading state lets a test see the source before there is data.
    Holder() : Cubit(TesmarChartLoading{}) {}
    void set(TesmarChartState state) { emit(std::move(state)); }
  };

  const TesmarChartState& state() const override { return holder.state(); }
  Stream<TesmarChartState> stream() const override { return holder.stream(); }
  // The request is noted before anything can suspend, so loads shows it even while it hangs. With
  // slow unset the task ends at once; otherwise it waits on a completer whose copy in pending
  // shares the same completion.
  QCoro::Task<> updateOnReadMeasurement(std::int64_t frame, std::int64_t) override {
    loads.push_back(frame);
    if (!slow) co_return;
    Completer<bool> done;
    pending.push_back(done);
    (void)co_await done.future();
  }
  QCoro::Task<> getMVPandMPP() override {
    // Counted before the throw, so failed attempts are included.
    ++pictureComputations;
    if (failPictures) throw std::runtime_error("no totals");
    co_return;
  }
  // Does nothing unless a measurement is loaded. The state is changed in a copy and sent through
  // the holder, so listeners hear of the new option.
  void updateForcePictureOption(ForcePictureDisplayOptions option) override {
    auto* loaded = std::get_if<TesmarChartLoaded>(&holder.state());
    if (!loaded) return;
    auto next = *loaded;
    next.forcePictureOption = option;
    holder.set(next);
  }
  void close() override { closed = true; }

  // The entry leaves the queue before it is completed, because completing resumes the waiting
  // seek, which may start the next load and add to pending straight away. At least one load must
  // be hanging when this is called.
  void finishLoad() {
    auto done = pending.front();
    pending.pop_front();
    done.complete(true);
  }

  Holder holder;
  // Frame positions in the order they were asked for, which is how tests tell one coalesced load
  // from several.
  std::vector<std::int64_t> loads;
  std::deque<Completer<bool>> pending;
  bool slow = false;
  bool failPictures = false;
  int pictureComputations = 0;
  bool closed = false;
};

class PressureSourceTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, so the source must not outlive it. The chart is picked when
  // openChart runs, which lets a test put a new one in place before building the source.
  std::unique_ptr<MaskPressureSource> fileSource() {
    return std::make_unique<MaskPressureSource>(MaskPressureSourceInputs{
        .measurementFile = std::filesystem::path("/nowhere/recording.tesmar"),
        .builder = [this](const MaskFramesByDevice& f, MaskPlaybackPanel* p) {
          // A copy is kept, so that a test can still read the frames after the callback has
          // returned.
          frames = f;
          panel = p;
          ++builds;
        },
        .openChart = [this](TesmarChartOptions options) {
          opened = options;
          return chart;
        }});
  }

  // Handling one event can post another, so several passes are made. It does not wait for time to
  // pass; tests that depend on the timer use waitUntil.
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  // Throws if the device has no frame, so a device that was dropped by mistake fails the test
  // instead of reading as 0.
  double pressureOf(const std::string& id) const { return frames.at(id).pressures()[0]; }

  // Shared with the source, so a test can look at the chart after the source is gone.
  std::shared_ptr<FakeChart> chart = std::make_shared<FakeChart>();
  std::optional<TesmarChartOptions> opened;
  MaskFramesByDevice frames;
  // Null until the first build, and set again by each one.
  MaskPlaybackPanel* panel = nullptr;
  int builds = 0;
};

TEST_F(PressureSourceTest, LoadingAndErrorShowInPlaceOfTheEditor) {
  auto source = fileSource();
  settle();
  EXPECT_EQ(builds, 0);
  ASSERT_NE(source->statusWidget(), nullptr);
  EXPECT_EQ(source->statusWidget()->objectName(), "mask-source-loading");
  chart->holder.set(TesmarChartError{});
  settle();
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(dynamic_cast<QLabel*>(source->statusWidget())->text(), "Error");
  // Destroying the source has to close the chart; the fixture's own reference keeps the flag
  // readable.
  source.reset();
  EXPECT_TRUE(chart->closed) << "the source closes its chart state holder";
  EXPECT_EQ(opened->file, "/nowhere/recording.tesmar");
}

TEST_F(PressureSourceTest, TheNavigationFollowsTheFrameCount) {
  struct Case {
    std::int64_t frames;
    QString counter;
    bool play, next, last, slider;
    int sliderMaximum;
  };
  // With n frames the slider ends at n - 1, so 5 frames give 4, but its maximum does not drop
  // below 1. Play and next need a frame to move to; last stays enabled with a single frame.
  for (const auto& c : std::vector<Case>{{0, "0 / 0", false, false, false, false, 1},
                                         {1, "1 / 1", false, false, true, false, 1},
                                         {5, "1 / 5", true, true, true, true, 4}}) {
    // A new chart per case, so loads from an earlier case cannot be counted here.
    chart = std::make_shared<FakeChart>();
    auto source = fileSource();
    chart->holder.set(loadedState(c.frames));
    settle();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->counter()->text(), c.counter) << c.frames;
    EXPECT_TRUE(panel->firstButton()->isEnabled());
    EXPECT_FALSE(panel->previousButton()->isEnabled());
    EXPECT_EQ(panel->playButton()->isEnabled(), c.play) << c.frames;
    EXPECT_EQ(panel->nextButton()->isEnabled(), c.next) << c.frames;
    EXPECT_EQ(panel->lastButton()->isEnabled(), c.last) << c.frames;
    EXPECT_EQ(panel->slider()->isEnabled(), c.slider) << c.frames;
    EXPECT_EQ(panel->slider()->maximum(), c.sliderMaximum);
    if (c.frames == 0) {
      // There is no valid position to clamp to, so the seek must end without a load; clamping to
      // frames - 1 would give -1.
      testing::runTask(source->seek(3));
      EXPECT_TRUE(chart->loads.empty()) << "seeks do nothing without frames";
    }
  }
}

TEST_F(PressureSourceTest, SeeksClampAndCoalesceToTheLatest) {
  auto source = fileSource();
  chart->holder.set(loadedState(10));
  settle();
  EXPECT_EQ(pressureOf("A"), 0);
  EXPECT_EQ(pressureOf("B"), 0);
  panel->lastButton()->click();
  settle();
  EXPECT_EQ(source->position(), 9);
  // Frame 9 is the last of ten, and B reads twice the frame number. The counter starts at 1, hence
  // 10 / 10 for position 9.
  EXPECT_EQ(pressureOf("B"), 18);
  EXPECT_EQ(panel->counter()->text(), "10 / 10");
  testing::runTask(source->seek(99));
  EXPECT_EQ(source->position(), 9) << "clamped to the last frame";
  testing::runTask(source->seek(-5));
  EXPECT_EQ(source->position(), 0);

  // Switched on after the plain seeks, which need their loads to end at once. Clearing loads
  // leaves the seeks below as the sole entries.
  chart->slow = true;
  chart->loads.clear();
  runDetached(source->seek(2));
  // Position 4 is overwritten by 6 while the load for 2 still runs, so it is never loaded.
  runDetached(source->seek(4));
  runDetached(source->seek(6));
  EXPECT_EQ(chart->loads, std::vector<std::int64_t>{2}) << "one load at a time";
  EXPECT_TRUE(source->isSeeking());
  // Ending the first load starts the waiting one before this call returns, so no events need to
  // run before the next check.
  chart->finishLoad();
  EXPECT_EQ(chart->loads, (std::vector<std::int64_t>{2, 6})) << "exactly one further load, for the latest position";
  chart->finishLoad();
  EXPECT_FALSE(source->isSeeking());
  settle();
  EXPECT_EQ(pressureOf("A"), 6);
  testing::saveScreenshot(source.get(), "mask_pressure_source_panel");
}

TEST_F(PressureSourceTest, PlaybackAdvancesByTheRoundedRatioAndStopsAtTheEnd) {
  struct Case {
    std::chrono::microseconds period;
    std::chrono::milliseconds timer;
    std::int64_t step;
  };
  // The timer runs at the frame period but no faster than 30 ms, and the step is timer over
  // period, rounded: 30 / 20 = 1.5 gives 2, 30 / 2 gives 15. A period of 0 cannot be divided by
  // and takes a step of 1.
  for (const auto& c : std::vector<Case>{{20ms, 30ms, 2}, {10ms, 30ms, 3}, {40ms, 40ms, 1}, {0ms, 30ms, 1}, {2ms, 30ms, 15}}) {
    EXPECT_EQ(MaskPressureSource::timerPeriodFor(c.period), c.timer) << c.period.count();
    EXPECT_EQ(MaskPressureSource::stepFor(c.period), c.step) << c.period.count();
  }

  auto source = fileSource();
  chart->holder.set(loadedState(7, 10ms));
  settle();
  // Starts from the last frame, the one place where play has to rewind first.
  testing::runTask(source->seek(6));
  panel->playButton()->click();
  EXPECT_TRUE(source->isPlaying());
  // Read before any events run, so no tick can have moved the position yet.
  EXPECT_EQ(source->position(), 0) << "play on the last frame starts again at 0";
  EXPECT_EQ(source->timerPeriod(), 30ms);
  EXPECT_EQ(source->framesPerTick(), 3);
  settle();
  EXPECT_EQ(panel->playButton()->toolTip(), "Pause");
  // Two ticks suffice, 0 to 3 to 6, and playback ends by itself on the last frame.
  ASSERT_TRUE(testing::waitUntil([&] { return !source->isPlaying(); }, 2000));
  EXPECT_EQ(source->position(), 6);
  settle();
  EXPECT_EQ(panel->playButton()->toolTip(), "Play") << "the end stops playback";
}

TEST_F(PressureSourceTest, TicksWaitForARunningLoad) {
  auto source = fileSource();
  chart->holder.set(loadedState(100, 40ms));
  settle();
  chart->slow = true;
  panel->playButton()->click();
  // At 40 ms per frame the step is 1, so the first tick asks for frame 1 and then hangs.
  ASSERT_TRUE(testing::waitUntil([&] { return chart->loads.size() == 1; }, 2000));
  EXPECT_EQ(chart->loads.front(), 1);
  // Several periods pass while the load runs.
  QElapsedTimer wait;
  // 200 ms is about five timer periods, in each of which a tick could have asked for another
  // frame.
  wait.start();
  while (wait.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(chart->loads.size(), 1u) << "ticks during a load are skipped, never queued";
  // Paused before the load is released; otherwise the next tick could move on from 1 before the
  // position is checked.
  source->pause();
  chart->finishLoad();
  EXPECT_EQ(source->position(), 1);
}

TEST_F(PressureSourceTest, PicturesReplaceTheFramesAndDisableNavigation) {
  auto source = fileSource();
  chart->holder.set(loadedState(10, 10ms, CalculationProgress::inProgress));
  settle();
  // The pictures are derived from totals over the whole recording, so the chip waits until the
  // calculation has completed.
  EXPECT_FALSE(panel->chip(ForcePictureDisplayOptions::maxPressurePictures)->isEnabled()) << "totals not ready";
  // isVisibleTo asks whether the bar would show if the panel did; isVisible would be false as long
  // as the panel itself is not on screen.
  EXPECT_TRUE(panel->progress()->isVisibleTo(panel));
  chart->holder.set(loadedState(10));
  settle();
  EXPECT_TRUE(panel->chip(ForcePictureDisplayOptions::maxPressurePictures)->isEnabled());
  EXPECT_FALSE(panel->progress()->isVisibleTo(panel));
  EXPECT_TRUE(panel->chip(ForcePictureDisplayOptions::totalForces)->isChecked());

  // Playback is started first, because the picture must stop it: a later tick would otherwise keep
  // moving through frames nobody sees.
  panel->playButton()->click();
  ASSERT_TRUE(source->isPlaying());
  panel->chip(ForcePictureDisplayOptions::maxPressurePictures)->click();
  settle();
  EXPECT_FALSE(source->isPlaying()) << "choosing a picture stops playback";
  EXPECT_EQ(chart->pictureComputations, 1);
  EXPECT_TRUE(panel->chip(ForcePictureDisplayOptions::maxPressurePictures)->isChecked());
  // The builder now receives the picture's frame in the same map that carried the played frame, so
  // the editor needs no separate path for pictures.
  EXPECT_EQ(pressureOf("A"), 500);
  EXPECT_FALSE(frames.contains("B")) << "an empty picture list leaves the device out";
  // First is included although it stays enabled even for an empty recording, so a picture has to
  // switch it off as well.
  for (auto* control : std::vector<QWidget*>{panel->firstButton(), panel->previousButton(), panel->playButton(),
                                             panel->nextButton(), panel->lastButton(), panel->slider()}) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  }
  testing::saveScreenshot(panel, "mask_pressure_source_picture");

  panel->chip(ForcePictureDisplayOptions::maxPressurePictures)->click();
  settle();
  EXPECT_EQ(chart->pictureComputations, 2) << "the selected chip runs the change again";
  panel->chip(ForcePictureDisplayOptions::totalForces)->click();
  settle();
  EXPECT_EQ(chart->pictureComputations, 2) << "Frame needs no pictures";
  EXPECT_TRUE(panel->firstButton()->isEnabled());

  // The computation throws before the option is updated, so the chip chosen earlier stays checked.
  // The exception reaches the caller of picture, and the changing mark must be cleared on that
  // path too.
  chart->failPictures = true;
  EXPECT_THROW(testing::runTask(source->picture(ForcePictureDisplayOptions::meanValuePictureAll)), std::runtime_error);
  EXPECT_FALSE(source->isChangingPicture()) << "a failure clears the mark";
  settle();
  EXPECT_TRUE(panel->chip(ForcePictureDisplayOptions::totalForces)->isChecked()) << "the option is left unchanged";
}

TEST_F(PressureSourceTest, ARecordedFilePlaysInTheEditor) {
  // Declared first and so destroyed last, after the widgets that work on the file inside it.
  testing::TempDir dir;
  const auto file = dir / "recording.tesmar";
  const auto a = testing::calibratedGridConfiguration("TM-A", 2, 2, "left");
  const auto b = testing::calibratedGridConfiguration("TM-B", 2, 2, "right");
  // Cells of TM-A hold the frame number and those of TM-B twice that, so both devices can be
  // checked against one position. 40 frames are written at 20 ms each.
  const auto written = testing::runTask(testing::writeRecordedMeasurement(
      file, {{a, 40, [](std::int64_t n, int) { return static_cast<std::int16_t>(n); }},
             {b, 40, [](std::int64_t n, int) { return static_cast<std::int16_t>(2 * n); }}},
      20ms));
  ASSERT_TRUE(written.isSuccess());
  MaskPressureValues* table = nullptr;
  const std::vector<TesmarArea> areas = {TesmarArea({testing::partOn(a, {0, 1}), testing::partOn(b, {2})}, "heel", "Heel", 0xFF4CAF50)};
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  const auto turns = MeasurementFileTurns::create();
  // Held by a plain pointer: once in the layout it is a child of host, and the explicit delete
  // below takes it out of the parent again, so it is not freed twice.
  auto* source = new MaskPressureSource({.measurementFile = file,
                                         .builder = [&](const MaskFramesByDevice& f, MaskPlaybackPanel* p) {
                                           frames = f;
                                           // Panel and table are placed on the first call; later
                                           // calls pass new frames to the table that already
                                           // exists.
                                           if (!table) {
                                             column->insertWidget(0, p);
                                             table = new MaskPressureValues(nullptr);
                                             column->addWidget(table);
                                           }
                                           table->setInputs(areas, f, {"TM-A", "TM-B"});
                                         },
                                         .turns = turns});
  column->addWidget(source);
  host.resize(900, 320);
  host.show();
  // The file is read asynchronously, and the panel exists once the first build has run.
  ASSERT_TRUE(testing::waitUntil([&] { return table != nullptr && frames.size() == 2; }));
  auto* panel = source->panel();
  EXPECT_EQ(panel->counter()->text(), "1 / 40");
  panel->nextButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return frames.size() == 2 && frames.at("TM-A").pressures()[0] == 1; }));
  EXPECT_EQ(frames.at("TM-B").pressures()[0], 2);
  panel->playButton()->click();
  EXPECT_EQ(source->framesPerTick(), 2) << "20 ms frames: two per 30 ms tick";
  // From frame 1, steps of 2 reach 39 in 19 ticks of 30 ms, a little over half a second. The limit
  // leaves ample room for slow file reads.
  ASSERT_TRUE(testing::waitUntil([&] { return !source->isPlaying(); }, 5000));
  // Waited for separately, because playback can end before the builder has received the last
  // frame.
  ASSERT_TRUE(testing::waitUntil([&] { return frames.size() == 2 && frames.at("TM-A").pressures()[0] == 39; }));
  table->refreshNow();
  // The area covers cells 0 and 1 of TM-A, at 39, and cell 2 of TM-B, at 78, so the peak has to
  // come from the second device.
  EXPECT_EQ(table->cellText(0, 0, 2), "78.0") << "the peak of frame 39 over both devices";
  testing::saveScreenshot(&host, "mask_pressure_source_file");
  // The source goes first, so that it no longer uses the file; then the pending work on that file
  // is awaited before the directory is given up.
  delete source;
  testing::runTask(testing::rewritesOfFileEnded(turns, file));
}

// A measuring state holder's view for live mode.
class FakeLive final : public MaskLiveMeasuring {
 public:
  std::optional<MaskLiveMeasurement> current() const override { return state; }
  Subscription listen(std::function<void(const std::optional<MaskLiveMeasurement>&)> onState) const override {
    return states.stream().listen(std::move(onState));
  }
  // The state is stored before it is announced, so a listener that calls current() during the
  // notification sees the new measurement.
  void set(std::optional<MaskLiveMeasurement> next) {
    state = next;
    states.add(next);
  }
  std::optional<MaskLiveMeasurement> state;
  mutable StreamController<std::optional<MaskLiveMeasurement>> states;
};

TEST(MaskPressureSourceLive, FollowsOnlyTheRunningMeasurementsChosenDevices) {
  auto live = std::make_shared<FakeLive>();
  StreamController<AdjustedTesmarFrame> a;
  StreamController<AdjustedTesmarFrame> b;
  StreamController<AdjustedTesmarFrame> c;
  // C is offered by the measurement but is not among the chosen ids, and it sends a frame below to
  // show that it is ignored.
  live->set(MaskLiveMeasurement{"run-1", {{"A", a.stream()}, {"B", b.stream()}, {"C", c.stream()}}});
  MaskFramesByDevice frames;
  // A non-null marker that is not dereferenced. Starting from nullptr, the check below would pass
  // even if the builder had never been called.
  MaskPlaybackPanel* panel = reinterpret_cast<MaskPlaybackPanel*>(1);
  MaskPressureSource source({.liveDeviceIds = {"A", "B"},
                             .measurementId = std::string("run-1"),
                             .builder = [&](const MaskFramesByDevice& f, MaskPlaybackPanel* p) {
                               frames = f;
                               panel = p;
                             },
                             .live = live});
  a.add(frameOf({1, 1}, 1));
  b.add(frameOf({2, 2}, 1));
  c.add(frameOf({3, 3}, 1));
  // Builds within the call, so the checks that follow need no event loop.
  source.rebuildNow();
  EXPECT_EQ(panel, nullptr) << "no controls in live mode";
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_FALSE(frames.contains("C")) << "not a chosen device";
  a.add(frameOf({5, 5}, 2));
  source.rebuildNow();
  EXPECT_EQ(frames.at("A").pressures()[0], 5) << "the latest frame";

  // Without this rule the last pressures of a device that stopped sending would stay on screen as
  // if they were current.
  b.close();
  source.rebuildNow();
  EXPECT_FALSE(frames.contains("B")) << "an ended stream drops its frame";
  EXPECT_TRUE(frames.contains("A"));

  // The source is bound to run-1, so it lets go of A although the id is the same and the stream is
  // the very one it followed before.
  live->set(MaskLiveMeasurement{"run-2", {{"A", a.stream()}}});
  source.rebuildNow();
  EXPECT_TRUE(frames.empty()) << "another measurement id";
  a.add(frameOf({6, 6}, 3));
  source.rebuildNow();
  EXPECT_TRUE(frames.empty());

  // Without an id the source follows whichever measurement is running, here run-3.
  source.setMeasurementId(std::nullopt);
  // Same device id, different stream: the subscription has to follow the stream of the current
  // measurement, not the id alone.
  StreamController<AdjustedTesmarFrame> newA;
  live->set(MaskLiveMeasurement{"run-3", {{"A", newA.stream()}}});
  a.add(frameOf({7, 7}, 4));
  source.rebuildNow();
  EXPECT_TRUE(frames.empty()) << "the old stream of A is no longer followed";
  newA.add(frameOf({8, 8}, 1));
  source.rebuildNow();
  EXPECT_EQ(frames.at("A").pressures()[0], 8);

  // No measurement clears the frames as well, so 8 does not linger.
  live->set(std::nullopt);
  source.rebuildNow();
  EXPECT_TRUE(frames.empty()) << "the measurement stopped";
}

TEST(MaskPressureSourceLive, AnEmptyDeviceSetSubscribesToNothing) {
  auto live = std::make_shared<FakeLive>();
  int builds = 0;
  // Filled beforehand, so an empty map afterwards proves that the builder replaced it.
  MaskFramesByDevice frames{{"x", AdjustedTesmarFrame()}};
  MaskPressureSource source({.builder = [&](const MaskFramesByDevice& f, MaskPlaybackPanel*) {
                               frames = f;
                               ++builds;
                             },
                             .live = live});
  source.rebuildNow();
  // Creating the source has not called the builder yet; the single build is the one asked for
  // here.
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(frames.empty());
  StreamController<AdjustedTesmarFrame> a;
  // A measurement that does offer a device must change nothing, since no device was chosen.
  live->set(MaskLiveMeasurement{"run", {{"A", a.stream()}}});
  a.add(frameOf({1, 1}, 1));
  source.rebuildNow();
  EXPECT_TRUE(frames.empty());
}

}  // namespace
}  // namespace quantorium::mask_pressure_source_tests
