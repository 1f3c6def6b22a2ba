// Drive transfers through the loopback fake, each beside curl doing the same transfer against the
// same fake in the same run: an upload of one file (the program's multipart request streamed from
// disk; curl posting the same multipart body from a file) and its download into a new file (the
// program's temporary-then-rename path; curl writing the target), at 50 and 200 MB. The fake keeps
// media on disk, so the peak RSS is the program's; sizes run in ascending order, so a peak that
// stays flat from 50 to 200 MB shows the transfers hold no file in memory.
//
//   build/app/archive_catalog/archive_catalog_bench --benchmark_filter=Drive

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive_catalog/google_drive.h"
#include "bench_support.h"
#include "google_fake_server.h"
#include "google_test_support.h"

namespace quantorium {
namespace {

// Four benchmarks share one pattern: a Rig builds a signed-in drive client, a fake server and a
// media file of the asked size, then the loop times one transfer by hand and hands the seconds to
// report. The download pair first uploads the file through the drive client and asks the fake for
// its id, so there is something to fetch. Setup, clean-up of the target and result checks stay
// outside the timed span.
constexpr const char* kBoundary = "bench-boundary-7d3f";
constexpr const char* kName = "2024-03-05_10-11-12-123.tesmar";

// Writes whole 1 MiB blocks and cuts the last one to what is left, so 50 << 20 bytes take 50 full
// blocks. Memory stays at one block whatever the size.
void writeFileOfSize(const std::filesystem::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  // Gives a fixed byte pattern, 7, 138, 13 and so on, that repeats every 256 bytes because 131 is
  // odd, so each run moves the same content.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 131 + 7) & 0xFF);
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    out.write(block.data(), std::streamsize(std::min(block.size(), bytes - written)));
  }
}

// The multipart body the program sends, as one file for curl.
void writeMultipartBody(const std::filesystem::path& body, const std::filesystem::path& media) {
  std::ofstream out(body, std::ios::binary | std::ios::trunc);
  // A blank line ends each part's headers, and the boundary here must equal the one named in
  // BM_CurlUpload's Content-Type header, or the receiver cannot split the parts.
  out << "--" << kBoundary << "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n"
      << R"({"name":")" << kName << R"(","mimeType":"application/octet-stream"})"
      << "\r\n--" << kBoundary << "\r\nContent-Type: application/octet-stream\r\n\r\n";
  std::ifstream in(media, std::ios::binary);
  // Copies through the stream buffers, so a 200 MB file is not loaded whole.
  out << in.rdbuf();
  out << "\r\n--" << kBoundary << "--\r\n";
}

// With -f an HTTP error gives a non-zero exit code, so a refused request counts as a failure and
// not as a fast transfer. The empty "Expect:" header stops curl from asking for a 100-continue and
// waiting for it before a large body. Returns false too when curl cannot be started or runs longer
// than ten minutes. The time a caller measures includes starting the process.
bool curl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("curl"), QStringList{"-s", "-f", "-H", "Authorization: Bearer access-0", "-H", "Expect:"} + arguments);
  return process.waitForFinished(600'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The fake server is declared first and so destroyed last: the login and the drive that talk to it
// are gone before it stops. Each benchmark run builds its own Rig, so uploads of one run are not
// seen by another.
struct Rig {
  testing::GoogleFakeServer google;
  bench::TemporaryFolder folder{"drive-bench"};
  std::shared_ptr<testing::ScriptedGoogleLogIn> login;
  std::shared_ptr<GoogleDrive> drive;
  std::filesystem::path media;

  explicit Rig(std::size_t bytes) {
    bench::application();
    std::filesystem::create_directories(folder.path / "fake");
    google.storeMediaIn(folder.path / "fake");
    login = std::make_shared<testing::ScriptedGoogleLogIn>();
    // The login has to hold its client before signIn, and is signed in before the drive gets it.
    login->clientToHand = testing::fakeGoogleClient(google, Clock::system());
    login->signIn();
    drive = std::make_shared<GoogleDrive>(login, google.baseUrl());
    media = folder.path / kName;
    writeFileOfSize(media, bytes);
  }
  std::string url(const std::string& path) const { return google.baseUrl() + path; }
  // The id of the last file the fake lists, or "" when it has none. The download benchmarks call
  // it after a single upload into a fresh fake, so that file is the one meant.
  std::string uploadedId() const {
    const auto files = google.files();
    return files.empty() ? std::string() : files.back().id;
  }
};

void report(benchmark::State& state, std::size_t bytes, double seconds) {
  state.SetIterationTime(seconds);
  // The rate counter multiplies the value by the iterations and divides by the summed manual time.
  // At 50 << 20 bytes the value is 52.43, so three iterations of 0.5 s each give 52.43 * 3 / 1.5,
  // about 104.9 MB/s. Setting it again in the next iteration changes nothing, as the size is the
  // same.
  state.counters["MB_per_s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = bench::peakRssMiB();
}

void BM_DriveUpload(benchmark::State& state) {
  // The argument counts MiB: 50 becomes 52,428,800 bytes.
  const auto bytes = std::size_t(state.range(0)) << 20;
  Rig rig(bytes);
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const auto result = bench::runTask(rig.drive->upload(rig.media, "", {}));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (result.isFailure()) state.SkipWithError("the upload failed");
    report(state, bytes, seconds);
  }
}

void BM_CurlUpload(benchmark::State& state) {
  const auto bytes = std::size_t(state.range(0)) << 20;
  Rig rig(bytes);
  const auto body = rig.folder.path / "body.bin";
  // Built once before the loop, so the timed span covers curl's sending and not the making of the
  // body.
  writeMultipartBody(body, rig.media);
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // -T streams the file from disk but would send a PUT, hence the explicit POST.
    const bool ok = curl({"-o", "/dev/null", "-X", "POST", "-T", QString::fromStdString(body.string()), "-H",
                          QStringLiteral("Content-Type: multipart/related; boundary=%1").arg(kBoundary),
                          QString::fromStdString(rig.url("upload/drive/v3/files?uploadType=multipart"))});
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!ok) state.SkipWithError("curl's upload failed");
    report(state, bytes, seconds);
  }
}

void BM_DriveDownload(benchmark::State& state) {
  const auto bytes = std::size_t(state.range(0)) << 20;
  Rig rig(bytes);
  if (bench::runTask(rig.drive->upload(rig.media, "", {})).isFailure()) state.SkipWithError("the upload failed");
  const auto id = rig.uploadedId();
  const auto target = rig.folder.path / "downloaded.tesmar";
  for (auto _ : state) {
    // Removed before the timer starts, so each iteration creates the file anew and the size check
    // below cannot be met by an earlier download.
    std::filesystem::remove(target);
    QElapsedTimer timer;
    timer.start();
    const auto result = bench::runTask(rig.drive->downloadFile(kName, id, target, {}));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The size is looked at only after a reported success, and catches a transfer that ended
    // short.
    if (result.isFailure() || std::filesystem::file_size(target) != bytes) state.SkipWithError("the download failed");
    report(state, bytes, seconds);
  }
}

void BM_CurlDownload(benchmark::State& state) {
  const auto bytes = std::size_t(state.range(0)) << 20;
  Rig rig(bytes);
  if (bench::runTask(rig.drive->upload(rig.media, "", {})).isFailure()) state.SkipWithError("the upload failed");
  const auto id = rig.uploadedId();
  const auto target = rig.folder.path / "downloaded.tesmar";
  for (auto _ : state) {
    std::filesystem::remove(target);
    QElapsedTimer timer;
    timer.start();
    const bool ok = curl({"-o", QString::fromStdString(target.string()),
                          QString::fromStdString(rig.url("drive/v3/files/" + id + "?alt=media"))});
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!ok || std::filesystem::file_size(target) != bytes) state.SkipWithError("curl's download failed");
    report(state, bytes, seconds);
  }
}

// UseManualTime makes the library take the seconds given to report in place of its own clock; the
// iteration count is fixed at three, so it does not search for one.
BENCHMARK(BM_DriveUpload)->Arg(50)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlUpload)->Arg(50)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DriveDownload)->Arg(50)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlDownload)->Arg(50)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quantorium
