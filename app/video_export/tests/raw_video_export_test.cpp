/*
 * Runs the raw frame export at two levels. The lower one replaces the encoder with a small shell
 * command, so frame order, flushing, cleanup and failure messages can be checked byte by byte
 * without ffmpeg. The upper one drives the whole composite export with real renderers and a real
 * ffmpeg, then probes the finished file. Both collect failures, progress and session ids through
 * callbacks into fixture members, and the tests steer a run by changing a member such as the
 * cancel flag, before it starts or from within a progress callback. A recurring check is the
 * output folder's content, which shows whether a partial file was left behind.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/app_config.h"
#include "export_fixtures.h"
#include "temp_dir.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "video_export/composite_frame_renderer.h"
#include "video_export/raw_video_export.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::await;
using Outcome = Result<VideoExportFailure, std::filesystem::path>;

// Counts what the run asks of the real pipe.
struct PipeCalls {
  int flushes = 0;
  int writes = 0;
  bool connected = false;
  bool closed = false;
  // Kept here so that a test can look for the pipe's folder after the run has finished with the
  // pipe.
  std::filesystem::path path;
};

// Forwards to the real pipe and notes each request in a record shared with the test. The record is
// shared because the run receives the pipe as a unique pointer, which the test cannot look into
// afterwards.
class CountingPipe final : public RawVideoPipe {
 public:
  explicit CountingPipe(std::shared_ptr<PipeCalls> calls) : _inner(RawVideoPipe::create()), _calls(std::move(calls)) {
    _calls->path = _inner->path();
  }
  const std::filesystem::path& path() const override { return _inner->path(); }
  void connect(const StopCheck& stop) override {
    _inner->connect(stop);
    // Set only after the inner call has returned, so a wait that throws leaves it false. Tests
    // rely on this to tell an attempted connection from a made one.
    _calls->connected = true;
  }
  void write(const QByteArray& bytes, const StopCheck& stop) override {
    // Counted before forwarding, so a write that throws is counted too.
    ++_calls->writes;
    _inner->write(bytes, stop);
  }
  void flush(const StopCheck& stop) override {
    ++_calls->flushes;
    _inner->flush(stop);
  }
  void close() override {
    // Set before forwarding, so it records that the run asked for the close.
    _calls->closed = true;
    _inner->close();
  }
  bool connected() const override { return _inner->connected(); }
  bool closed() const override { return _inner->closed(); }

 private:
  std::unique_ptr<RawVideoPipe> _inner;
  std::shared_ptr<PipeCalls> _calls;
};

// Directory iteration has no defined order, so the names are sorted to make them comparable with a
// fixed list. Temporary files show up here as well.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads in binary so that the bytes compare exactly; a file that cannot be opened gives an empty
// string.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RawVideoPipeTest, PrivateUniquePipesThatCloseOnce) {
  auto first = RawVideoPipe::create();
  auto second = RawVideoPipe::create();
  EXPECT_NE(first->path(), second->path());
  // Each pipe sits in a folder of its own, and those folders share one parent.
  EXPECT_EQ(first->path().parent_path().parent_path(), second->path().parent_path().parent_path());
  struct stat folder {};
  ASSERT_EQ(::stat(first->path().parent_path().c_str(), &folder), 0);
  // The mask keeps only the permission bits: the owner may read, write and enter, while group and
  // others may do nothing.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat fifo {};
  ASSERT_EQ(::stat(first->path().c_str(), &fifo), 0);
  EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
  EXPECT_NE(first->path().filename().string().find("zelvo_ffmpeg_" + std::to_string(::getpid()) + "_"), std::string::npos);

  // No reader: the connection wait ends when told to stop.
  EXPECT_THROW(first->connect([] { return true; }), PipeWaitStopped);
  // The refused connection above must leave the pipe unconnected, so a write is a usage error and
  // throws instead of blocking for a reader.
  try {
    first->write(QByteArray(4, 'x'), {});
    ADD_FAILURE();
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "FFmpeg pipe is not connected");
  }
  // The path is copied before closing, because the folder itself is expected to disappear with the
  // pipe.
  const auto folderPath = first->path().parent_path();
  first->close();
  // A second close must be harmless, and after it connecting is a usage error, not a wait.
  first->close();
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(std::filesystem::exists(folderPath));
  EXPECT_THROW(first->connect({}), std::logic_error);
}

// Fixture for runs whose encoder is a shell command. The callbacks capture this and write into the
// members below, so a job must not outlive its test.
class RawVideoRunTest : public ::testing::Test {
 protected:
  // A run over `frames` small frames into an encoder that reads them all and ends with `exitCode`.
  RawVideoExportJob shellJob(std::int64_t frames, int exitCode) {
    RawVideoExportJob job;
    job.encoderProgram = "/bin/sh";
    job.command = [exitCode](const std::filesystem::path& pipe, const std::filesystem::path& encode) {
      // Arguments after the script become $0 and $1, here the pipe and the file to encode into;
      // this way the paths need no quoting inside the script. cat reads until the writing end
      // closes, and only then does the shell exit with the chosen code, so even a failing encoder
      // has taken all frames.
      return QStringList{"-c", QString("cat \"$0\" > \"$1\"; exit %1").arg(exitCode), QString::fromStdString(pipe.string()),
                         QString::fromStdString(encode.string())};
    };
    job.prepare = [this](int) { ++prepared; };
    job.dispose = [this](int) { ++disposed; };
    // Each frame is 1000 equal bytes whose letter follows its index: frame 0 is all 'a', frame 25
    // all 'z' and frame 26 all 'a' again. A swapped or lost frame therefore shows in the output
    // file.
    job.renderFrame = [](int, std::int64_t i) { return QByteArray(1000, static_cast<char>('a' + i % 26)); };
    job.frameCount = frames;
    // Reads the member at each call, so a test can change the flag after the job has been built.
    job.isCancelled = [this] { return cancel; };
    job.messages = compositeExportMessages(dir.path() / "walk.tesmar");
    job.onFailure = [this](const VideoExportFailure& failure) { failures.push_back(failure); };
    job.onProgress = [this](std::int64_t written) { progress.push_back(written); };
    job.onSessionStarted = [this](int id) { sessions.push_back(id); };
    job.outputPath = target;
    job.createPipe = [calls = pipe] { return std::make_unique<CountingPipe>(calls); };
    return job;
  }

  testing::TempDir dir;
  // Built from dir, which must stay declared above it because members are initialised in
  // declaration order.
  std::filesystem::path target = dir.path() / "out.mp4";
  std::shared_ptr<PipeCalls> pipe = std::make_shared<PipeCalls>();
  int prepared = 0, disposed = 0;
  bool cancel = false;
  std::vector<VideoExportFailure> failures;
  std::vector<std::int64_t> progress;
  std::vector<int> sessions;
};

TEST_F(RawVideoRunTest, ThirtyFramesAreFlushedEveryTwelfthAndRenamedIntoPlace) {
  const auto outcome = await(runRawVideoPipeExport(shellJob(30, 0)));
  ASSERT_TRUE(outcome.isSuccess()) << outcome.failure()->message;
  EXPECT_EQ(outcome.value(), target);
  EXPECT_EQ(pipe->writes, 30);
  EXPECT_EQ(pipe->flushes, 3);  // after frames 0, 12 and 24
  EXPECT_TRUE(pipe->closed);
  EXPECT_EQ(progress.size(), 30u);
  EXPECT_EQ(progress.back(), 30);
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(disposed, 1);
  EXPECT_TRUE(failures.empty());
  // 30 frames of 1000 bytes: the encoder saw the end of the stream only after the last frame.
  EXPECT_EQ(std::filesystem::file_size(target), 30'000u);
  // The single name shows that the file encoded into was moved to the target, not copied beside
  // it.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.mp4"});
  EXPECT_FALSE(std::filesystem::exists(pipe->path.parent_path()));
}

TEST_F(RawVideoRunTest, SeveralPaintersStillDeliverTheFramesInOrder) {
  auto job = shellJob(40, 0);
  // Three lanes share the frames in turn: lane 0 paints 0, 3, 6 and so on, lane 1 paints 1, 4, 7.
  job.lanes = 3;
  std::mutex mutex;
  std::set<std::pair<int, std::thread::id>> painters;
  job.renderFrame = [&](int lane, std::int64_t i) {
    EXPECT_EQ(i % 3, lane);
    {
      // The lanes paint on different threads, so the shared set needs the lock.
      std::lock_guard lock(mutex);
      painters.emplace(lane, std::this_thread::get_id());
    }
    // Later lanes are slower, so a writer that took frames as they came would mix them up.
    std::this_thread::sleep_for(std::chrono::milliseconds(lane));
    return QByteArray(1000, static_cast<char>('a' + i % 26));
  };
  const auto outcome = await(runRawVideoPipeExport(std::move(job)));
  ASSERT_TRUE(outcome.isSuccess()) << outcome.failure()->message;
  // Rebuilds the 40 frames in index order; comparing whole contents catches a swap that a size
  // check would miss.
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += std::string(1000, static_cast<char>('a' + i % 26));
  EXPECT_EQ(fileText(target), expected);
  EXPECT_EQ(prepared, 3);
  EXPECT_EQ(disposed, 3);
  // A lane that changed threads would add a fourth pair to painters, and two lanes on one thread
  // would leave fewer than three ids here.
  std::set<std::thread::id> threads;
  for (const auto& [lane, thread] : painters) threads.insert(thread);
  EXPECT_EQ(painters.size(), 3u);  // each lane on one thread
  EXPECT_EQ(threads.size(), 3u);   // and no two lanes on the same
}

TEST_F(RawVideoRunTest, AnEncoderFailingAtTheEndKeepsTheFileTheUserChoseToReplace) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // run starts.
  std::ofstream(target) << "the earlier export";
  // The encoder reads all 30 frames and then exits with 3, so its exit code is the only sign of
  // failure.
  const auto outcome = await(runRawVideoPipeExport(shellJob(30, 3)));
  ASSERT_TRUE(outcome.isFailure());
  const auto failure = *outcome.failure();
  EXPECT_EQ(failure.message, "FFmpeg session failed while exporting TESMAR video");
  EXPECT_EQ(failure.returnCode, 3);
  ASSERT_TRUE(failure.command);
  EXPECT_NE(failure.command->find("/bin/sh -c"), std::string::npos);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].returnCode, 3);
  EXPECT_EQ(fileText(target), "the earlier export");
  // The unfinished encode must be gone too; only the earlier export may remain in the folder.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.mp4"});
  EXPECT_EQ(disposed, 1);
}

TEST_F(RawVideoRunTest, CancelledBeforeStartStartsNoEncoder) {
  // Set before the run, so the first cancellation check already sees it.
  cancel = true;
  const auto outcome = await(runRawVideoPipeExport(shellJob(30, 0)));
  ASSERT_TRUE(outcome.isFailure());
  EXPECT_EQ(outcome.failure()->message, "TESMAR video export was cancelled before rendering started");
  // No session id was announced, which is how the test knows that no encoder was started. The pipe
  // is closed and the lane disposed all the same.
  EXPECT_TRUE(sessions.empty());
  EXPECT_FALSE(pipe->connected);
  EXPECT_TRUE(pipe->closed);
  EXPECT_EQ(disposed, 1);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST_F(RawVideoRunTest, AnEncoderThatNeverOpensThePipeEndsTheRun) {
  auto job = shellJob(30, 0);
  // Replaces the command with one that ignores both paths. Since nobody opens the pipe for
  // reading, the connection wait has to notice that the encoder has ended, or the run would hang.
  job.command = [](const std::filesystem::path&, const std::filesystem::path&) {
    return QStringList{"-c", "exit 1"};
  };
  const auto outcome = await(runRawVideoPipeExport(std::move(job)));
  ASSERT_TRUE(outcome.isFailure());
  // The file name comes from the path given to the messages; no measurement of that name exists in
  // this test.
  EXPECT_EQ(outcome.failure()->message, "TESMAR composite frame generation failed for walk.tesmar");
  EXPECT_EQ(outcome.failure()->causeText(), "The encoder ended before it opened the frame pipe");
  EXPECT_FALSE(pipe->connected);
  EXPECT_TRUE(pipe->closed);
  EXPECT_EQ(disposed, 1);
  // The session's own failure is heard too.
  EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [](const auto& f) { return f.returnCode == 1; }));
}

TEST_F(RawVideoRunTest, FailuresInPreparingOrRenderingAreFrameGenerationFailures) {
  for (const bool inPrepare : {true, false}) {
    SCOPED_TRACE(inPrepare);
    *pipe = {};
    // Both passes use the same fixture object, so what the first one recorded must be cleared or
    // the counts would add up.
    failures.clear();
    disposed = 0;
    auto job = shellJob(30, 0);
    if (inPrepare) {
      job.prepare = [](int) { throw std::runtime_error("no chunk"); };
    } else {
      job.renderFrame = [](int, std::int64_t i) -> QByteArray {
        if (i == 7) throw std::runtime_error("frame 7 broke");
        return QByteArray(1000, 'x');
      };
    }
    const auto outcome = await(runRawVideoPipeExport(std::move(job)));
    ASSERT_TRUE(outcome.isFailure());
    EXPECT_EQ(outcome.failure()->message, "TESMAR composite frame generation failed for walk.tesmar");
    // The outer message is the same in both passes; only the cause tells which step threw.
    EXPECT_EQ(outcome.failure()->causeText(), inPrepare ? "no chunk" : "frame 7 broke");
    EXPECT_TRUE(outcome.failure()->failureStack);
    // Disposal is expected even when preparing threw, so a dispose callback must cope with a lane
    // that was only partly prepared.
    EXPECT_EQ(disposed, 1);
    EXPECT_TRUE(namesIn(dir.path()).empty());
    if (!inPrepare) EXPECT_TRUE(pipe->closed);
  }
}

// Fixture for exports through real ffmpeg. A test sets measurement and stretch first, because run
// prepares its specification from them when it is called, and creates the output's folder itself.
class CompositeExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so machines without the tools
    // report a skip and not a failure.
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    // 100 frames of 10 ms make 1 s of measurement, which becomes 30 video frames at stretch 1. The
    // 2 s clip is longer, so the camera has pictures throughout.
    testing::writeExportMeasurement(measurement, 100, 10ms);
    ASSERT_EQ(testing::writeLavfiClip(clip, "25", 2), std::nullopt);
  }
  TesmarCompositeVideoExportSpec spec() {
    auto request = testing::exportRequest(measurement, {testing::videoSource(clip)});
    request.preset = VideoExportPreset::fastest;
    request.playbackStretch = stretch;
    // No metadata reader is passed, unlike in tests with made-up metadata, so the clip has to be a
    // real file.
    auto result = await(prepareTesmarCompositeVideoExportSpec({}, TesmarIoMagician::create(), request));
    EXPECT_TRUE(result.isSuccess());
    return result.value();
  }

  // Runs one export to its end and returns the outcome. The optional callback lets a test act in
  // the middle of the run, for example to cancel it.
  Outcome run(std::function<void(const OverlayExportProgress&)> onProgress = {}) {
    auto renderers = compositeRenderers();
    auto outcome = await(startTesmarCompositeOverlayProcess(
        [this] { return cancel; }, [this](const VideoExportFailure& failure) { failures.push_back(failure); },
        [this, onProgress](const OverlayExportProgress& p) {
          // Recorded before the test's callback runs, so the callback already finds the current
          // step in progress.
          progress.push_back(p);
          if (onProgress) onProgress(p);
        },
        [this](int id) { sessions.push_back(id); }, renderers, output, spec(), encoders));
    // Checked after every outcome, so success, failure and cancellation must all release the
    // renderers.
    for (const auto& renderer : renderers) EXPECT_FALSE(renderer->prepared());
    return outcome;
  }

  testing::TempDir dir;
  std::filesystem::path measurement = dir.path() / "walk.tesmar";
  std::filesystem::path clip = dir.path() / "cam.mp4";
  std::filesystem::path output = dir.path() / "export" / "walk_tesmar_video.mp4";
  bool cancel = false;
  double stretch = 1;
  std::vector<VideoExportFailure> failures;
  std::vector<OverlayExportProgress> progress;
  std::vector<int> sessions;
  // Shared with the run so that a test can look up or cancel the encoder by session id while it is
  // working.
  std::shared_ptr<EncoderSessions> encoders = std::make_shared<EncoderSessions>();
};

TEST_F(CompositeExportTest, OneSecondWithTheFastestPresetIsAFullHdH264Mp4) {
  std::filesystem::create_directories(output.parent_path());
  const auto outcome = run();
  ASSERT_TRUE(outcome.isSuccess()) << outcome.failure()->message << " " << outcome.failure()->failureStack.value_or("");
  // With -count_frames ffprobe reads the stream and counts its frames instead of trusting the
  // header. It writes the count as text, hence the comparison with "30".
  const auto json = nlohmann::json::parse(testing::probeJson(
      output, {"-count_frames", "-show_entries", "stream=codec_type,codec_name,width,height,pix_fmt,nb_read_frames"}));
  ASSERT_EQ(json["streams"].size(), 1u);  // no audio
  const auto& video = json["streams"][0];
  EXPECT_EQ(video["codec_type"], "video");
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["width"], 1920);
  EXPECT_EQ(video["height"], 1080);
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["nb_read_frames"], "30");
  const auto bytes = fileText(output);
  const auto moov = bytes.find("moov"), mdat = bytes.find("mdat");
  ASSERT_NE(moov, std::string::npos);
  // The index (moov) must precede the media data (mdat), so that a player can start before it has
  // the whole file.
  EXPECT_LT(moov, mdat);
  ASSERT_EQ(progress.size(), 30u);
  EXPECT_DOUBLE_EQ(progress.back().progress, 1.0);
  EXPECT_EQ(progress.back().totalFrames, 30);
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(namesIn(output.parent_path()), std::vector<std::string>{"walk_tesmar_video.mp4"});
  // A frame of the result for a person to look at.
  const auto shots = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "screenshots";
  // The folder lies beside the test program and not in the temporary one, so the picture outlives
  // the test.
  std::filesystem::create_directories(shots);
  EXPECT_EQ(testing::runFfmpeg({"-ss", "0.5", "-i", QString::fromStdString(output.string()), "-frames:v", "1",
                                QString::fromStdString((shots / "video_export_composite.png").string())}),
            std::nullopt);
}

TEST_F(CompositeExportTest, DevicesOfDifferentRatesLastTheReplaysTime) {
  // 1 s of a device at 1000 Hz beside mats at 33.3 Hz (34 frames, 1.02 s): the video lasts the
  // time every device has frames, 1 s, not 34 frames of the first device's 1 ms.
  measurement = dir.path() / "rates.tesmar";
  const auto written = await(testing::writeRecordedMeasurement(
      measurement,
      {testing::RecordedDevice{testing::calibratedGridConfiguration("EMU", 2, 2), 1000, testing::exportWave, 0, std::nullopt, 1ms},
       testing::RecordedDevice{testing::calibratedGridConfiguration("LEFT", 2, 2, "left"), 34, testing::exportWave, 0, std::nullopt, 30ms},
       testing::RecordedDevice{testing::calibratedGridConfiguration("RIGHT", 2, 2, "right"), 34, testing::exportWave, 0, std::nullopt,
                               30ms}},
      1ms));
  ASSERT_TRUE(written.isSuccess());
  const auto prepared = spec();
  // The specification takes the shortest period as its step: 1000 steps of 1 ms give 1 s, although
  // the mats' 34 frames of 30 ms last until 1.02 s.
  EXPECT_EQ(prepared.sampleRate, 1ms);
  EXPECT_EQ(prepared.measurementFrames, 1000);
  EXPECT_EQ(prepared.measurementDuration, 1s);
  std::filesystem::create_directories(output.parent_path());
  const auto outcome = run();
  ASSERT_TRUE(outcome.isSuccess()) << outcome.failure()->message << " " << outcome.failure()->failureStack.value_or("");
  const auto json = nlohmann::json::parse(
      testing::probeJson(output, {"-count_frames", "-show_entries", "stream=nb_read_frames:format=duration"}));
  EXPECT_EQ(json["streams"][0]["nb_read_frames"], "30");
  // The container's duration may differ from 1 s by at most one video frame, about 0.033 s.
  EXPECT_NEAR(std::stod(json["format"]["duration"].get<std::string>()), 1.0, 1.0 / 30);
}

TEST_F(CompositeExportTest, CancelAtAFrameLeavesNoFile) {
  std::filesystem::create_directories(output.parent_path());
  stretch = 4;  // 120 frames: the cancel lands well before the last
  // The flag is raised from inside the run, and the export sees it at its next cancellation check.
  // A few more frames may still be reported, so the test asks only for fewer than 120.
  const auto outcome = run([this](const OverlayExportProgress& p) {
    if (p.renderedFrames == 10) cancel = true;
  });
  ASSERT_TRUE(outcome.isFailure());
  EXPECT_EQ(outcome.failure()->message, "TESMAR video export was cancelled");
  EXPECT_LT(progress.size(), 120u);
  // Two failures are expected in the list, one from the export and one from the encoder session,
  // in no fixed order.
  const auto heard = [&](const std::string& message) {
    return std::any_of(failures.begin(), failures.end(), [&](const auto& f) { return f.message == message; });
  };
  EXPECT_TRUE(heard("TESMAR video export was cancelled"));
  EXPECT_TRUE(heard("FFmpeg session was cancelled"));
  EXPECT_TRUE(namesIn(output.parent_path()).empty());
}

TEST_F(CompositeExportTest, AnEncoderKilledMidWriteIsAFrameGenerationFailure) {
  std::filesystem::create_directories(output.parent_path());
  std::ofstream(output) << "keep me";
  const auto outcome = run([this](const OverlayExportProgress& p) {
    // The count equals 5 for a single report, so the encoder is killed once.
    if (p.renderedFrames != 5) return;
    // The session id has to be announced before the first progress report; at(0) throws if it was
    // not.
    const auto pid = encoders->processId(sessions.at(0));
    // A fatal assertion returns from this lambda only; the export itself goes on.
    ASSERT_TRUE(pid);
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
  });
  ASSERT_TRUE(outcome.isFailure());
  EXPECT_EQ(outcome.failure()->message, "TESMAR composite frame generation failed for walk.tesmar");
  EXPECT_TRUE(outcome.failure()->cause);
  // The outcome names the frame that could not be delivered, while the dead encoder is reported
  // separately with its command line.
  EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [](const auto& f) {
    return f.message == "FFmpeg session failed while exporting TESMAR video" && f.command;
  }));
  // The file chosen for replacement keeps its content, because the encoder never wrote to it
  // directly.
  EXPECT_EQ(fileText(output), "keep me");
  EXPECT_EQ(namesIn(output.parent_path()), std::vector<std::string>{"walk_tesmar_video.mp4"});
}

// The page cancels by the id its run told it; another exporter's sessions know no such id.
TEST_F(CompositeExportTest, ASessionIsCancelledOnlyThroughTheSessionsThatStartedIt) {
  std::filesystem::create_directories(output.parent_path());
  stretch = 4;  // 120 frames: the cancel lands well before the last
  // A second, unrelated set of sessions, to which the first one's ids mean nothing.
  EncoderSessions other;
  bool stillRunning = false;
  const auto outcome = run([&](const OverlayExportProgress& p) {
    if (p.renderedFrames != 5) return;
    testing::runTask(other.cancel(sessions.at(0)));
    // Sampled between the two cancels: a process id is still found, so the foreign cancel did not
    // end the encoder.
    stillRunning = encoders->processId(sessions.at(0)).has_value();
    testing::runTask(encoders->cancel(sessions.at(0)));
  });
  EXPECT_TRUE(stillRunning);
  ASSERT_TRUE(outcome.isFailure());
  EXPECT_TRUE(std::any_of(failures.begin(), failures.end(),
                          [](const auto& f) { return f.message == "FFmpeg session was cancelled"; }));
  EXPECT_LT(progress.size(), 120u);
  // Once the run is over the id no longer leads to a process, so a late cancel cannot hit another
  // one.
  EXPECT_FALSE(encoders->processId(sessions.at(0)));
  EXPECT_TRUE(namesIn(output.parent_path()).empty());
}

}  // namespace
}  // namespace quantorium
