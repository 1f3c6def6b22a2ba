// A note edit of a stored recording (one 64 x 64 mat, 100 Hz; 2, 5, 10 and 20 minutes) the way the
// measurement preview does it: the file rewritten into itself by TesmarFileTransformer with only
// the main header's comment changed, the chunks copied as bytes, the new file flushed beside the
// old one and renamed in. In the same run `cp` copies the same file into the same folder, once alone and
// once followed by an fsync of the copy and the folder (the durable form of the same job). Run one
// length per process. The peak RSS is the kernel's since the recording was written; the peaks of
// its anonymous and file-mapped parts are sampled during the edits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "bench_support.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/tesmar_file_transformer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace {

using namespace quantorium;

constexpr int kSide = 64;

bool flushToDisk(const std::filesystem::path& file, const std::filesystem::path& folder) {
  bool flushed = true;
  for (const auto& [path, flags] : {std::pair{file, O_RDONLY}, std::pair{folder, O_RDONLY | O_DIRECTORY}}) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    flushed = fd >= 0 && ::fsync(fd) == 0 && flushed;
    if (fd >= 0) ::close(fd);
  }
  return flushed;
}

// The peak resident size since the last reset, from the kernel's own count.
double peakRssSinceResetMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Writing the recording buffers its frames: their freed heap goes back to the system and the peak
// of the edits is counted from here.
void resetPeakRss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The current anonymous (heap) and file-backed resident sizes. The rewrite maps the files it reads
// and writes, and their mapped pages count as resident though the kernel may drop them at will.
std::pair<double, double> residentAnonAndFileMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double anon = 0;
  double file = 0;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) anon = std::stod(line.substr(8)) / 1024.0;
    if (line.rfind("RssFile:", 0) == 0) file = std::stod(line.substr(8)) / 1024.0;
  }
  return {anon, file};
}

// Samples both every 5 ms while it lives and keeps their highest values.
class ResidentSampler {
 public:
  ResidentSampler()
      : _thread([this] {
          while (!_stop.load()) {
            const auto [anon, file] = residentAnonAndFileMiB();
            _anon = std::max(_anon.load(), anon);
            _file = std::max(_file.load(), file);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~ResidentSampler() { stop(); }
  void stop() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
  }
  double peakAnonMiB() const { return _anon; }
  double peakFileMiB() const { return _file; }

 private:
  std::atomic<bool> _stop{false};
  std::atomic<double> _anon{0};
  std::atomic<double> _file{0};
  std::thread _thread;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NoteEditBesideCp(benchmark::State& state) {
  bench::application();
  const std::int64_t minutes = state.range(0);
  bench::TemporaryFolder folder("quantorium-note-bench");
  const auto file = folder.path / "recording.tesmar";
  bench::RecordingPlan plan;
  plan.devices = {bench::calibratedSquareMat(0, kSide)};
  plan.framesPerDevice = minutes * 60 * 100;
  plan.cells = kSide * kSide;
  plan.value = [](int, std::int64_t n, int c) { return static_cast<std::int16_t>((n * 13 + c * 7) % 4000); };
  bench::writeRecording(file, plan);
  if (!flushToDisk(file, folder.path)) state.SkipWithError("cannot flush the recording");
  resetPeakRss();
  const double rssBefore = peakRssSinceResetMiB();
  int edit = 0;
  double editTotal = 0;
  double cpTotal = 0;
  double flushTotal = 0;
  double peakAnon = 0;
  double peakFile = 0;
  const auto turns = MeasurementFileTurns::create();
  for (auto _ : state) {
    const auto copy = folder.path / "copy.tesmar";
    const std::string cp = "cp '" + file.string() + "' '" + copy.string() + "'";
    const auto cpStart = std::chrono::steady_clock::now();
    if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");
    const double cpSeconds = secondsSince(cpStart);
    const auto flushStart = std::chrono::steady_clock::now();
    if (!flushToDisk(copy, folder.path)) state.SkipWithError("cannot flush the copy");
    const double flushSeconds = secondsSince(flushStart);
    std::filesystem::remove(copy);

    const std::string note = "note " + std::to_string(++edit);
    ResidentSampler resident;
    const auto editStart = std::chrono::steady_clock::now();
    const auto outcome = bench::runTask(TesmarFileTransformer::transformHeaders(
        turns, file, file, [note](const TesmarMeasurementMainHeader& header) { return header.withComment(note); }));
    const double editSeconds = secondsSince(editStart);
    resident.stop();
    if (outcome.isFailure()) state.SkipWithError("the rewrite failed");
    state.SetIterationTime(editSeconds);

    editTotal += editSeconds;
    cpTotal += cpSeconds;
    flushTotal += flushSeconds;
    peakAnon = std::max(peakAnon, resident.peakAnonMiB());
    peakFile = std::max(peakFile, resident.peakFileMiB());
  }
  // Means of the runs; the peaks are the highest of any run.
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  state.counters["edit_s"] = editTotal / runs;
  state.counters["cp_s"] = cpTotal / runs;
  state.counters["ratio_to_cp"] = editTotal / cpTotal;
  state.counters["cp_fsync_s"] = (cpTotal + flushTotal) / runs;
  state.counters["ratio_to_cp_fsync"] = editTotal / (cpTotal + flushTotal);
  state.counters["rss_before_MiB"] = rssBefore;
  state.counters["peak_rss_MiB"] = peakRssSinceResetMiB();
  state.counters["peak_anon_MiB"] = peakAnon;
  state.counters["peak_file_mapped_MiB"] = peakFile;
  // The edit kept every frame and carries the last note.
  const auto read = bench::runTask(TesmarIoMagician::createNoCache()->rawInfo(file));
  if (read.isFailure() || read.value().mainHeader.comment() != "note " + std::to_string(edit) ||
      read.value().deviceToLastFrameNumber.size() != 1 ||
      read.value().deviceToLastFrameNumber.begin()->second + 1 != plan.framesPerDevice) {
    state.SkipWithError("the edited file is not the recording with its new note");
  }
}

BENCHMARK(BM_NoteEditBesideCp)->Arg(2)->Arg(5)->Arg(10)->Arg(20)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
