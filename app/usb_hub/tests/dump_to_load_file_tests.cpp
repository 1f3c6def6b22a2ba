#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <fstream>

#include "force_files/ombrilex_io_magician.h"
#include "schemas/encryption.h"
#include "texts/localizations.h"
#include "usb_force/libft4222/memory_dump.h"
#include "usb_hub/load_raw_to_load_file_page.h"
#include "usb_hub/ombrilex_load_file_group_writer.h"
#include "usb_hub_test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using Kind = DumpToLoadfileProgressState::Kind;

// The usual path is dumps(), then hub() with the writer under test, then convert(). A test that
// sets readDump has to do so before hub(), which copies it into the links.
class DumpConversionTest : public ::testing::Test, public testing::UsbHubFixture {
 protected:
  // The .load writer asks for its encryption settings before it opens a file and gives up when
  // they cannot be had, so they go into the environment first. The last argument replaces values
  // already set, and they stay set for the rest of the process.
  DumpConversionTest() {
    ::setenv(zelvo_buffers::kBufferKeySetting, "2b7e151628aed2a6abf7158809cf4f3c", 1);
    ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 1);
  }
  // L/R insoles recorded together, and one insole alone: two measurements in three dumps.
  std::vector<std::filesystem::path> dumps() {
    // L00001 and R00001 name each other as partners, which joins them into one measurement; S00001
    // names none.
    load({{"L00001", {{5, header(1, 0, "R00001")}}},
          {"R00001", {{5, header(1, 0, "L00001")}}},
          {"S00001", {{5, header(1, 30)}}}});
    auto written = createMeasurementDumpsFrom(storage, UsbDeviceFactory(standin.lib()), std::chrono::system_clock::now());
    EXPECT_TRUE(written.isSuccess());
    EXPECT_EQ(written.value().paths.size(), 3u);
    return written.value().paths;
  }

  // Every state until the stream closes.
  std::vector<DumpToLoadfileProgressState> convert(UsbForceConnectionHub& hub, std::vector<std::filesystem::path> paths) {
    // The callbacks write to locals, so the subscription is kept here until the stream has closed.
    // If that takes longer than 60 s, the expectation fails and the states so far are returned.
    std::vector<DumpToLoadfileProgressState> states;
    bool closed = false;
    auto subscription = hub.dumpsToLoadFiles(std::move(paths))
                            .listen([&](const DumpToLoadfileProgressState& state) { states.push_back(state); },
                                    [&] { closed = true; });
    EXPECT_TRUE(testing::pumpUntil([&] { return closed; }, 60s));
    return states;
  }

  std::shared_ptr<UsbForceConnectionHub> hub(std::shared_ptr<LoadFileGroupWriter> use) {
    auto made = links(clock);
    made.writer = std::move(use);
    if (readDump) made.readDump = readDump;
    return std::make_shared<UsbForceConnectionHub>(storage, std::move(made));
  }

  VirtualClock clock;
  DumpToLoadfile::ReadDump readDump;  // none: the dumps' own devices
};

std::vector<Kind> kindsOf(const std::vector<DumpToLoadfileProgressState>& states) {
  std::vector<Kind> kinds;
  for (const auto& state : states) kinds.push_back(state.kind);
  return kinds;
}

// One converter takes the same dumps twice. The second run derives the same base names from the
// same starts, so it can succeed only by taking other names.
TEST_F(DumpConversionTest, DumpsBecomeLoadFilesThatOpenAndASecondRunNeverReplacesThem) {
  const auto paths = dumps();
  auto converter = hub(std::make_shared<OmbrilexLoadFileGroupWriter>());
  const auto states = convert(*converter, paths);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front().kind, Kind::startGetMeasurementInfo);
  EXPECT_EQ(states.back(), (DumpToLoadfileProgressState{Kind::allFilesDone, {}, 0, {}})) << "nothing failed";
  std::vector<std::filesystem::path> files;
  std::vector<std::int64_t> indexes;
  for (const auto& state : states) {
    if (state.kind == Kind::stopGetMeasurementInfo) EXPECT_EQ(state.number, 2);
    if (state.kind != Kind::fileDone) continue;
    files.push_back(state.file);
    indexes.push_back(state.number);
    EXPECT_EQ(state.fileName, state.file.filename().string());
  }
  EXPECT_EQ(indexes, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(registered, files) << "each written file is registered";
  const auto kinds = kindsOf(states);
  for (const auto phase : {Kind::startRawDataAnalysis, Kind::endRawDataAnalysis, Kind::startReadOmbrilexPackets,
                           Kind::startSync, Kind::stopSync, Kind::startWriteLoadile}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), phase), kinds.end()) << static_cast<int>(phase);
  }
  const auto io = OmbrilexIoMagician::create();
  std::vector<std::size_t> devices;
  for (const auto& file : files) {
    const auto read = testing::runTask(io->readMeasurementFromFile(file));
    ASSERT_TRUE(read.isSuccess()) << file;
    devices.push_back(read.value().data().size());
    EXPECT_FALSE(read.value().data().begin()->second.empty());
  }
  EXPECT_EQ(devices, (std::vector<std::size_t>{2, 1})) << "the pair shares its file";

  const auto again = convert(*converter, paths);
  std::vector<std::filesystem::path> second;
  for (const auto& state : again) {
    if (state.kind == Kind::fileDone) second.push_back(state.file);
  }
  ASSERT_EQ(second.size(), 2u);
  for (const auto& file : second) {
    EXPECT_EQ(std::find(files.begin(), files.end(), file), files.end()) << file << " was written over";
  }
  for (const auto& file : files) EXPECT_TRUE(std::filesystem::exists(file));
}

// The .load writer, with the download holding every block of the group.
class WholeGroupWriter final : public LoadFileGroupWriter {
 public:
  // The work is the wrapped writer's; the difference lies in blocksHeldAtMost, whose 0 takes the
  // place of the inner writer's 32, so the download is not held back.
  Result<std::string, std::filesystem::path> write(const std::vector<DownloadedForceRecording>& group,
                                                   const FileStorageRepository& storage) override {
    return _inner.write(group, storage);
  }
  std::size_t blocksHeldAtMost() const override { return 0; }

 private:
  OmbrilexLoadFileGroupWriter _inner;
};

// A writer that lets the download hold back, then reads nothing.
class GivingUpWriter final : public LoadFileGroupWriter {
 public:
  Result<std::string, std::filesystem::path> write(const std::vector<DownloadedForceRecording>&,
                                                   const FileStorageRepository&) override {
    return Failure(std::string("given up"));
  }
  // Two blocks are far fewer than the 96 of each long insole, so the download has to wait for a
  // reader that never comes.
  std::size_t blocksHeldAtMost() const override { return 2; }
};

// Compares two runs over the same dumps, one with the download limited to 32 blocks ahead and one
// without a limit. The frames have to match exactly, which shows that waiting for the writer
// neither loses nor repeats any.
TEST_F(DumpConversionTest, ALongPairHeldBackByItsWriterBecomesTheFileOfEveryBlockHeld) {
  // Three times the blocks the writer lets the download hold ahead, for each insole.
  const std::size_t pages = 3 * OmbrilexLoadFileGroupWriter::kBlocksAhead * 64;
  // 3 times 32 blocks of 64 pages are 6144 pages, or 184'320 frames and 1'843'200 ms. That moves
  // the end by 30 minutes and 43 seconds, with the milliseconds set to 200. The end has to agree
  // with the frame count, because synchronisation brings each device to the count its times imply.
  const auto longHeader = [&](std::string paired) {
    auto made = header(1, 0, std::move(paired));
    made.totalFrames = static_cast<std::uint32_t>(pages * 30);  // 30 frames a page, 100 Hz
    const auto ms = static_cast<int>(pages * 30 * 10);
    made.end.minute += ms / 60'000;
    made.end.second += ms % 60'000 / 1000;
    made.end.millisecond = ms % 1000;
    return made;
  };
  load({{"L00001", {{5, longHeader("R00001")}}}, {"R00001", {{5, longHeader("L00001")}}}}, {}, pages);
  auto written = createMeasurementDumpsFrom(storage, UsbDeviceFactory(standin.lib()), std::chrono::system_clock::now());
  ASSERT_TRUE(written.isSuccess());
  const auto paths = written.value().paths;
  ASSERT_EQ(paths.size(), 2u);
  const auto fileOf = [&](std::shared_ptr<LoadFileGroupWriter> writer) {
    std::filesystem::path file;
    for (const auto& state : convert(*hub(std::move(writer)), paths)) {
      if (state.kind == Kind::fileDone) file = state.file;
    }
    return file;
  };
  const auto streamed = fileOf(std::make_shared<OmbrilexLoadFileGroupWriter>());
  const auto held = fileOf(std::make_shared<WholeGroupWriter>());
  ASSERT_FALSE(streamed.empty());
  ASSERT_FALSE(held.empty());
  // Both files have the same start, so the second had to take the next name; equal paths would
  // compare a file with itself.
  ASSERT_NE(streamed, held);
  const auto io = OmbrilexIoMagician::create();
  const auto a = testing::runTask(io->readMeasurementFromFile(streamed));
  const auto b = testing::runTask(io->readMeasurementFromFile(held));
  ASSERT_TRUE(a.isSuccess());
  ASSERT_TRUE(b.isSuccess());
  ASSERT_EQ(a.value().data().size(), 2u);
  ASSERT_EQ(a.value().data().size(), b.value().data().size());
  for (std::size_t d = 0; d < a.value().data().size(); ++d) {
    const auto& frames = a.value().data()[d].second;
    // More than 92'160 frames are asked of each device, so two nearly empty files cannot pass as
    // equal.
    EXPECT_GT(frames.size(), pages * 30 / 2) << "device " << d;
    EXPECT_TRUE(frames == b.value().data()[d].second) << "device " << d;
  }
  EXPECT_EQ(a.value().mainHeader(), b.value().mainHeader());

  // A writer that stops reading leaves nothing waiting: the conversion ends and says so.
  const auto states = convert(*hub(std::make_shared<GivingUpWriter>()), paths);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), (DumpToLoadfileProgressState{Kind::allFilesDone, {}, 1, {}}));
}

TEST_F(DumpConversionTest, EveryWayAConversionFailsEndsItAndIsTold) {
  // The function arrange sets up the writer and may change the paths; last is the state that has
  // to end the run, and files is the expected number of fileDone states.
  struct Case {
    const char* what;
    std::function<void(testing::LinesLoadFileWriter&, std::vector<std::filesystem::path>&)> arrange;
    DumpToLoadfileProgressState last;
    std::size_t files;
  };
  // The two endings differ: allFilesDone carries the number of failed measurements, while error
  // ends the whole run and carries none. A throwing writer ends in error after the pair was
  // written, hence one file there. L00001 stands for the pair, so failing it and S00001 makes two
  // failures.
  const Case cases[] = {
      {"a dump that cannot be read",
       [this](auto&, auto& paths) {
         // The text zz is not a hexadecimal byte. Put second, the damaged dump follows a readable
         // one, and the run still ends with an error and no file at all.
         const auto damaged = dir.path() / "damaged.load_raw";
         std::ofstream(damaged) << "Die 0\nBlock 0\nzz, 01\n";
         paths.insert(paths.begin() + 1, damaged);
       },
       {Kind::error, {}, 0, {}}, 0},
      {"one measurement that cannot be written", [](auto& writer, auto&) { writer.failFor = {"S00001"}; },
       {Kind::allFilesDone, {}, 1, {}}, 1},
      {"every measurement failing", [](auto& writer, auto&) { writer.failFor = {"S00001", "L00001"}; },
       {Kind::allFilesDone, {}, 2, {}}, 0},
      {"a worker that dies", [](auto& writer, auto&) { writer.throwFor = {"S00001"}; }, {Kind::error, {}, 0, {}}, 1},
      // A group whose reading fails leaves no result, not even a failure: it still counts. The
      // dumps' devices are the stand-in's here, whose reads of the single insole fail once the
      // pair is written.
      {"a measurement whose reading fails",
       [this](auto& writer, auto& paths) {
         const auto devices = ~factory()->getConnectedDevices();
         readDump = [devices, paths](const std::filesystem::path& dump) -> Result<std::string, std::shared_ptr<LibFtDevice>> {
           const auto at = std::find(paths.begin(), paths.end(), dump) - paths.begin();
           return Success(devices.at(static_cast<std::size_t>(at)));
         };
         writer.afterWrite = [this](const std::string& device) {
           // Device 2 is S00001, the third one loaded. The count is large so that repeated
           // attempts fail too, and waiting for the pair's write leaves the pair itself readable.
           if (device == "L00001") standin.control({{"command", "failNextTransfers"}, {"device", 2}, {"count", 100000}});
         };
       },
       {Kind::allFilesDone, {}, 1, {}}, 1},
  };
  auto paths = dumps();
  for (const auto& c : cases) {
    // Cleared for each case, since a function set by one would otherwise stay in the fixture.
    readDump = nullptr;
    auto writer = std::make_shared<testing::LinesLoadFileWriter>();
    auto these = paths;
    c.arrange(*writer, these);
    const auto states = convert(*hub(writer), these);
    ASSERT_FALSE(states.empty()) << c.what;
    EXPECT_EQ(states.back(), c.last) << c.what;
    EXPECT_EQ(std::count_if(states.begin(), states.end(), [](const auto& s) { return s.kind == Kind::fileDone; }),
              static_cast<std::ptrdiff_t>(c.files))
        << c.what;
  }
}

// Tells the phases twice over, then writes as the lines writer does.
class RepeatingWriter final : public LoadFileGroupWriter {
 public:
  Result<std::string, std::filesystem::path> write(const std::vector<DownloadedForceRecording>& group,
                                                   const FileStorageRepository& storage) override {
    return lines.write(group, storage);
  }
  Result<std::string, std::filesystem::path> write(const std::vector<DownloadedForceRecording>& group,
                                                   const FileStorageRepository& storage,
                                                   const GroupWriteObserver& observer) override {
    // The callbacks are called without a test, so the converter has to provide both; an empty
    // std::function would throw here.
    observer.onStartSync();
    observer.onStartSync();
    observer.onChunksWritten(5);
    observer.onChunksWritten(5);
    return lines.write(group, storage);
  }
  testing::LinesLoadFileWriter lines;
};

// Runs the converter directly, without a hub or event loop, so the states are complete when the
// call returns.
TEST_F(DumpConversionTest, AStateWithoutContentIsToldOnceInARowAndOneWithContentEveryTime) {
  const auto paths = dumps();
  RepeatingWriter writer;
  std::vector<DumpToLoadfileProgressState> states;
  DumpToLoadfile converter([&](const DumpToLoadfileProgressState& state) { states.push_back(state); });
  ASSERT_TRUE(converter.tryConvertDumps(paths, storage, writer).isSuccess());
  std::vector<Kind> kinds = kindsOf(states);
  // Two startSync calls leave one state, while two equal chunk counts leave two. The phases are
  // told again for the second group, because a repeat is dropped only directly after itself: 2 + 6
  // + 6 + 1 makes 15 states.
  const std::vector<Kind> group = {Kind::startRawDataAnalysis, Kind::endRawDataAnalysis, Kind::startSync,
                                   Kind::startWriteLoadile, Kind::startWriteLoadile, Kind::fileDone};
  std::vector<Kind> expected = {Kind::startGetMeasurementInfo, Kind::stopGetMeasurementInfo};
  expected.insert(expected.end(), group.begin(), group.end());
  expected.insert(expected.end(), group.begin(), group.end());
  expected.push_back(Kind::allFilesDone);
  EXPECT_EQ(kinds, expected);
}

// One presenter goes through three conversions in a row, so the order of the steps matters: each
// has to start without the counter or failures of the one before.
TEST(DumpToLoadfileProgressTest, TheCounterAndStatusFollowTheStatesAndTheEndCountsTheFailures) {
  const AppLocalizations& texts = uiTexts(nullptr);
  DumpToLoadfileProgress presenter;
  struct Step {
    DumpToLoadfileProgressState state;
    QString counter;
    QString status;
    // The outer optional tells whether the conversion has ended, the inner one whether it ended
    // with an error.
    std::optional<std::optional<QString>> ending;  // none: still converting
  };
  // The file number counts from 0 and the counter from 1, so number 1 shows 2 / 3. The number in
  // allFilesDone is that of the failures: 1 of 2 leaves 1 converted. An error ends the run with
  // the status emptied but the counter kept.
  const Step steps[] = {
      {{Kind::startGetMeasurementInfo}, "", "Getting measurement info", std::nullopt},
      {{Kind::stopGetMeasurementInfo, {}, 3}, "Measurement 1 / 3", "Downloading + Syncing", std::nullopt},
      {{Kind::startRawDataAnalysis}, "Measurement 1 / 3", "Analyzing raw data", std::nullopt},
      {{Kind::endRawDataAnalysis}, "Measurement 1 / 3", "Writing ombrilex file", std::nullopt},
      {{Kind::startReadOmbrilexPackets}, "Measurement 1 / 3", "Writing ombrilex file", std::nullopt},
      {{Kind::startSync}, "Measurement 1 / 3", "Writing ombrilex file", std::nullopt},
      {{Kind::startWriteLoadile, {}, 7}, "Measurement 1 / 3", "Writing load file. Chunks written: 7", std::nullopt},
      {{Kind::fileDone, "a.load", 1}, "Measurement 2 / 3", "File a.load done", std::nullopt},
      {{Kind::allFilesDone, {}, 0}, "", "All files done", std::optional<QString>()},
      // The next conversion on the same page: one of two measurements fails.
      {{Kind::stopGetMeasurementInfo, {}, 2}, "Measurement 1 / 2", "Downloading + Syncing", std::nullopt},
      {{Kind::fileDone, "b.load", 0}, "Measurement 1 / 2", "File b.load done", std::nullopt},
      {{Kind::allFilesDone, {}, 1}, "", "All files done",
       std::optional<QString>("Error: Converted 1 measurement(s); 1 could not be converted")},
      {{Kind::stopGetMeasurementInfo, {}, 4}, "Measurement 1 / 4", "Downloading + Syncing", std::nullopt},
      {{Kind::error}, "Measurement 1 / 4", "", std::optional<QString>("Error: An unexpected error occurred")},
  };
  int at = 0;
  for (const auto& step : steps) {
    const auto view = presenter.next(step.state, texts);
    EXPECT_EQ(view.counter, step.counter) << at;
    EXPECT_EQ(view.status, step.status) << at;
    ASSERT_EQ(view.ending.has_value(), step.ending.has_value()) << at;
    if (view.ending) EXPECT_EQ(view.ending->error, *step.ending) << at;
    ++at;
  }
}

class PageMessages final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { shown << message; }
  QStringList shown;
};

// The page runs inside a real navigator and stack, with the file dialog, the messages and the
// conversion replaced. The list calls records what the page asked to convert, and progress is the
// stream behind the latest accepted call.
class LoadRawToLoadfilePageTest : public ::testing::Test {
 protected:
  // Navigator, picker and messenger are attached to the stack before the page is made as its
  // child, so the page can find them through its parents.
  LoadRawToLoadfilePageTest() {
    provideInTree<PageNavigator>(&stack, &navigator);
    picker.offerTo(&stack);
    SnackBarMessenger::provide(&stack, &messages);
    stack.addWidget(new QWidget);  // the archive below the page
    page = new LoadRawToLoadfilePage(
        [this](std::vector<std::filesystem::path> paths) {
          calls.push_back(paths);
          if (refuse) throw std::runtime_error("no worker");
          progress = std::make_unique<StreamController<DumpToLoadfileProgressState>>();
          return progress->stream();
        },
        &stack);
    navigator.push(page);
    stack.resize(1100, 720);
    stack.show();
  }
  QString text(const char* name) { return page->findChild<QLabel*>(name)->text(); }
  QPushButton* select() { return page->findChild<QPushButton*>("loadRawToLoadfileSelect"); }
  // The answer is queued before the click, since the click opens the dialog that takes it; nullopt
  // stands for a cancelled dialog. Draining the events lets the page's coroutine run on.
  void pick(std::optional<QStringList> answer) {
    picker.dialogs->answers.push_back(std::move(answer));
    select()->click();
    testing::drainEvents();
  }

  testing::ScriptedPicker picker;
  QStackedWidget stack;
  StackedPageNavigator navigator{&stack};
  PageMessages messages;
  QPointer<LoadRawToLoadfilePage> page;
  std::vector<std::vector<std::filesystem::path>> calls;
  std::unique_ptr<StreamController<DumpToLoadfileProgressState>> progress;
  bool refuse = false;
};

TEST_F(LoadRawToLoadfilePageTest, PickedDumpsAreFollowedToTheEndAndThePageIsIdleAgain) {
  pick(std::nullopt);
  EXPECT_TRUE(calls.empty()) << "a cancelled pick changes nothing";
  EXPECT_TRUE(select()->isEnabled());
  ASSERT_EQ(picker.dialogs->calls.size(), 1u);
  EXPECT_EQ(picker.dialogs->calls[0].extensions, QStringList{"load_raw"});

  pick(QStringList{"/d/L.load_raw", "/d/R.load_raw"});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::filesystem::path>{"/d/L.load_raw", "/d/R.load_raw"}));
  EXPECT_TRUE(page->converting());
  EXPECT_FALSE(select()->isEnabled());
  progress->add({Kind::startGetMeasurementInfo});
  progress->add({Kind::stopGetMeasurementInfo, {}, 2});
  progress->add({Kind::fileDone, "2026-01-02_03-04-05-000.load", 1});
  EXPECT_EQ(text("loadRawToLoadfileCounter"), "Measurement 2 / 2");
  EXPECT_EQ(text("loadRawToLoadfileStatus"), "File 2026-01-02_03-04-05-000.load done");
  testing::saveScreenshot(&stack, "load_raw_to_load_converting");
  // The stream is left open: the final state alone has to end the conversion.
  progress->add({Kind::allFilesDone, {}, 0});
  ASSERT_TRUE(testing::pumpUntil([&] { return !page->converting(); }));
  EXPECT_TRUE(select()->isEnabled());
  EXPECT_EQ(messages.shown, QStringList{"Load_raw files converted to load files"});

  // A conversion that fails ends the same way, with its error.
  pick(QStringList{"/d/broken.load_raw"});
  progress->add({Kind::error});
  ASSERT_TRUE(testing::pumpUntil([&] { return !page->converting(); }));
  EXPECT_EQ(messages.shown.back(), "Error: An unexpected error occurred");

  // From here on the conversion throws when called, before a stream exists; the page has to show
  // the exception's text and be idle again.
  refuse = true;
  pick(QStringList{"/d/L.load_raw"});
  EXPECT_FALSE(page->converting());
  EXPECT_EQ(messages.shown.back(), "Error: no worker");

  page->findChild<QPushButton*>("backButton")->click();
  EXPECT_EQ(stack.currentIndex(), 0) << "back to the archive";
}

}  // namespace
}  // namespace quantorium
