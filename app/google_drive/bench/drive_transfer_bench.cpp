// Drive transfers through the loopback fake, each beside curl doing the same transfer against the
// same fake in the same run, size by size: an upload of one file (the program's multipart request
// streamed from disk; curl posting the same multipart body from a file) and its download into a
// new file (the program's temporary-then-rename path; curl writing the target), at 50, 200 and
// 500 MB. Uploads are checked and counted by the fake but not kept, so neither the disk nor the
// fake's memory sets the pace; downloads are served from files. Each figure is the median of five
// transfers. Sizes run in ascending order in one process, so a peak RSS that stays flat from 50 to
// 500 MB shows the transfers hold no file in memory.
//
//   taskset -c 12-15 build/app/archive_catalog/archive_catalog_bench --benchmark_filter='Drive|Curl'

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "google_drive/google_drive.h"
#include "bench_support.h"
#include "google_fake_server.h"
#include "google_test_support.h"

namespace quantorium {
namespace {

constexpr const char* kBoundary = "bench-boundary-7d3f";
constexpr const char* kName = "2024-03-05_10-11-12-123.tesmar";

void writeFileOfSize(const std::filesystem::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 131 + 7) & 0xFF);
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    out.write(block.data(), std::streamsize(std::min(block.size(), bytes - written)));
  }
}

// The multipart body the program sends, as one file for curl.
void writeMultipartBody(const std::filesystem::path& body, const std::filesystem::path& media) {
  std::ofstream out(body, std::ios::binary | std::ios::trunc);
  out << "--" << kBoundary << "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n"
      << R"({"name":")" << kName << R"(","mimeType":"application/octet-stream"})"
      << "\r\n--" << kBoundary << "\r\nContent-Type: application/octet-stream\r\n\r\n";
  std::ifstream in(media, std::ios::binary);
  out << in.rdbuf();
  out << "\r\n--" << kBoundary << "--\r\n";
}

bool curl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("curl"), QStringList{"-s", "-f", "-H", "Authorization: Bearer access-0", "-H", "Expect:"} + arguments);
  return process.waitForFinished(600'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

struct Rig {
  testing::GoogleFakeServer google;
  bench::TemporaryFolder folder{"drive-bench"};
  std::shared_ptr<testing::ScriptedGoogleLogIn> login;
  std::shared_ptr<GoogleDrive> drive;
  std::filesystem::path media;

  Rig(std::size_t bytes, bool keepUploads) {
    bench::application();
    std::filesystem::create_directories(folder.path / "fake");
    google.storeMediaIn(folder.path / "fake");
    google.discardMedia(!keepUploads);
    login = std::make_shared<testing::ScriptedGoogleLogIn>();
    login->clientToHand = testing::fakeGoogleClient(google, Clock::system());
    login->signIn();
    drive = std::make_shared<GoogleDrive>(login, google.baseUrl());
    media = folder.path / kName;
    writeFileOfSize(media, bytes);
  }
  std::string url(const std::string& path) const { return google.baseUrl() + path; }
  std::string uploadedId() const {
    const auto files = google.files();
    return files.empty() ? std::string() : files.back().id;
  }
};

constexpr int kTransfers = 5;

// One transfer's seconds, or nothing when it failed.
using Transfer = std::function<std::optional<double>()>;

std::optional<double> timed(const std::function<bool()>& transfer) {
  QElapsedTimer timer;
  timer.start();
  const bool ok = transfer();
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  return ok ? std::optional(seconds) : std::nullopt;
}

void measure(benchmark::State& state, std::size_t bytes, const Transfer& transfer) {
  std::vector<double> rates;
  for (auto _ : state) {
    const auto seconds = transfer();
    if (!seconds) {
      state.SkipWithError("the transfer failed");
      return;
    }
    state.SetIterationTime(*seconds);
    rates.push_back(double(bytes) / 1e6 / *seconds);
  }
  std::sort(rates.begin(), rates.end());
  state.counters["MB_per_s_median"] = rates[rates.size() / 2];
  state.counters["MB_per_s_min"] = rates.front();
  state.counters["MB_per_s_max"] = rates.back();
  state.counters["peak_rss_MiB"] = bench::peakRssMiB();
}

std::size_t bytesOf(const benchmark::State& state) { return std::size_t(state.range(0)) << 20; }

void BM_DriveUpload(benchmark::State& state) {
  Rig rig(bytesOf(state), false);
  measure(state, bytesOf(state), [&] {
    return timed([&] { return bench::runTask(rig.drive->upload(rig.media, "", {})).isSuccess(); });
  });
}

void BM_CurlUpload(benchmark::State& state) {
  Rig rig(bytesOf(state), false);
  const auto body = rig.folder.path / "body.bin";
  writeMultipartBody(body, rig.media);
  measure(state, bytesOf(state), [&] {
    return timed([&] {
      return curl({"-o", "/dev/null", "-X", "POST", "-T", QString::fromStdString(body.string()), "-H",
                   QStringLiteral("Content-Type: multipart/related; boundary=%1").arg(kBoundary),
                   QString::fromStdString(rig.url("upload/drive/v3/files?uploadType=multipart"))});
    });
  });
}

void BM_DriveDownload(benchmark::State& state) {
  const auto bytes = bytesOf(state);
  Rig rig(bytes, true);
  if (bench::runTask(rig.drive->upload(rig.media, "", {})).isFailure()) state.SkipWithError("the upload failed");
  const auto id = rig.uploadedId();
  const auto target = rig.folder.path / "downloaded.tesmar";
  measure(state, bytes, [&] {
    std::filesystem::remove(target);
    return timed([&] {
      return bench::runTask(rig.drive->downloadFile(kName, id, target, {})).isSuccess() &&
             std::filesystem::file_size(target) == bytes;
    });
  });
}

void BM_CurlDownload(benchmark::State& state) {
  const auto bytes = bytesOf(state);
  Rig rig(bytes, true);
  if (bench::runTask(rig.drive->upload(rig.media, "", {})).isFailure()) state.SkipWithError("the upload failed");
  const auto id = rig.uploadedId();
  const auto target = rig.folder.path / "downloaded.tesmar";
  measure(state, bytes, [&] {
    std::filesystem::remove(target);
    return timed([&] {
      return curl({"-o", QString::fromStdString(target.string()),
                   QString::fromStdString(rig.url("drive/v3/files/" + id + "?alt=media"))}) &&
             std::filesystem::file_size(target) == bytes;
    });
  });
}

// Program and curl side by side at each size, sizes ascending (the peak RSS only grows).
const bool kRegistered = [] {
  const auto add = [](const char* name, void (*function)(benchmark::State&), int megabytes) {
    benchmark::RegisterBenchmark(name, function)
        ->Arg(megabytes)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kTransfers);
  };
  for (const int megabytes : {50, 200, 500}) {
    add("BM_DriveUpload", BM_DriveUpload, megabytes);
    add("BM_CurlUpload", BM_CurlUpload, megabytes);
  }
  for (const int megabytes : {50, 200, 500}) {
    add("BM_DriveDownload", BM_DriveDownload, megabytes);
    add("BM_CurlDownload", BM_CurlDownload, megabytes);
  }
  return true;
}();

}  // namespace
}  // namespace quantorium
