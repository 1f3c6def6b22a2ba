// Four sources of 4096 channels pushed in 512-frame chunks with one timestamp per frame: through
// the LSL worker (copied messages, the binding's conversion and chunk buffer) and, beside it, by
// direct calls of the library's push function on a ready native buffer, each on the real LSL
// library (argument 1; scripts/liblsl builds it into the build folder) and on the stand-in
// (argument 0). Build with -DQUANTORIUM_BUILD_BENCHMARKS=ON; the ratio of the two frame rates on
// one library is the figure, and the CPU time per frame is the process's CPU time over all threads.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "lsl/lsl_outlet.h"
#include "lsl/lsl_worker.h"
#include "lsl_library_support.h"

namespace quantorium::lsl {
namespace {

constexpr int kSources = 4;
constexpr int kChannels = 4096;
constexpr int kFrames = 512;
constexpr double kRate = 500;

std::shared_ptr<LslNatives> natives(bool real) {
  static int argc = 1;
  static char name[] = "lsl_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static auto standin = std::make_shared<LslNatives>(LslLibrarySettings::inFolder(
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / LSL_STANDIN_DIR));
  static auto library = testing::RealLsl().natives;
  return real ? library : standin;
}

LslStreamDescription source(int index) {
  std::vector<LslChannel> channels(kChannels, LslChannel{"cell", "kPa", "pressure"});
  return LslStreamDescription::create(channels, {}, "bench-" + std::to_string(index), "bench", kRate);
}

void BM_DirectPush(benchmark::State& state) {
  const bool real = state.range(0) == 1;
  state.SetLabel(real ? "real library" : "stand-in");
  auto lsl = natives(real);
  LslBinding binding(lsl);
  std::vector<std::unique_ptr<LSLStreamInfoWithMetadata>> infos;
  std::vector<std::unique_ptr<LSLOutlet>> outlets;
  std::vector<void*> handles;
  for (int i = 0; i < kSources; ++i) {
    infos.push_back(writeStreamInfo(binding, source(i)));
    handles.push_back(lsl->lsl_create_outlet(infos.back()->streamInfo(), 0, 2));
  }
  std::vector<double> data(static_cast<std::size_t>(kChannels) * kFrames, 1.5);
  std::vector<double> stamps(kFrames, 10.0);
  for (auto _ : state) {
    for (void* handle : handles) {
      benchmark::DoNotOptimize(lsl->lsl_push_chunk_dtn(handle, data.data(), data.size(), stamps.data()));
    }
  }
  for (void* handle : handles) lsl->lsl_destroy_outlet(handle);
  state.SetItemsProcessed(state.iterations() * kSources * kFrames);
}

void BM_WorkerPush(benchmark::State& state) {
  const bool real = state.range(0) == 1;
  state.SetLabel(real ? "real library" : "stand-in");
  std::unique_ptr<LslWorkerPort> port;
  std::map<std::int64_t, LslReply> replies;
  MessageReceiver<LslFromWorker> receiver([&](LslFromWorker message) {
    if (auto* p = std::get_if<LslWorkerPort>(&message)) port = std::make_unique<LslWorkerPort>(*p);
    if (auto* reply = std::get_if<LslReply>(&message)) replies.emplace(reply->id, *reply);
  });
  auto host = std::make_unique<LslWorkerHost>(natives(real), [sender = receiver.sender()](LslFromWorker m) {
    return sender.send(std::move(m));
  });
  auto pumpUntil = [&](const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  };
  pumpUntil([&] { return port != nullptr; });
  std::int64_t nextId = 0;
  auto call = [&](std::string operation, LslPayload payload) {
    const auto id = nextId++;
    port->send(LslRequest{id, std::move(operation), std::move(payload)});
    return id;
  };
  std::vector<std::int64_t> outlets;
  for (int i = 0; i < kSources; ++i) {
    const auto id = call("outlet", source(i));
    pumpUntil([&] { return replies.contains(id); });
    outlets.push_back(std::get<std::int64_t>(replies.at(id).value));
  }
  const std::vector<LslFrame> frames(kFrames, LslFrame(kChannels, LslFrameValue(1.5)));
  const std::vector<double> stamps(kFrames, 10.0);
  for (auto _ : state) {
    // Both sides start from ready data: the direct push from a filled native buffer, this one from
    // frames the sender has built; the copy that stands for building them is not timed.
    state.PauseTiming();
    std::vector<LslPushPayload> payloads;
    for (auto outlet : outlets) payloads.push_back(LslPushPayload{outlet, frames, stamps});
    state.ResumeTiming();
    std::vector<std::int64_t> ids;
    for (auto& payload : payloads) ids.push_back(call("push", std::move(payload)));
    pumpUntil([&] { return replies.contains(ids.back()); });
    for (auto id : ids) {
      if (replies.at(id).failure) state.SkipWithError(replies.at(id).failure->text().c_str());
      replies.erase(id);
    }
  }
  const auto close = call("close", {});
  pumpUntil([&] { return replies.contains(close); });
  host.reset();
  state.SetItemsProcessed(state.iterations() * kSources * kFrames);
}

BENCHMARK(BM_DirectPush)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_WorkerPush)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace quantorium::lsl
