#pragma once
// A force-report reader for the indexer tests: it reads a report's JSON from the file itself (so
// every read is a real file read in a worker), counts reads and concurrency, and can hold reads
// at a gate until the test opens it. The storage and configuration helpers are the shared
// archive fixtures.
#include <atomic>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "archive_catalog/force_file_services.h"
#include "archive_fixtures.h"
#include "foundation/worker.h"

namespace quantorium::testing {

struct ReaderProbe {
  std::atomic<int> reads{0};
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<bool> gateOpen{true};
  std::atomic<int> held{0};  // reads waiting at the closed gate
};

class JsonFileReportReader final : public OmbrilexReportReader {
 public:
  explicit JsonFileReportReader(std::shared_ptr<ReaderProbe> probe) : _probe(std::move(probe)) {}

  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexReport>> getMeasurementReport(std::filesystem::path file) override {
    co_return co_await runInWorker("test-report", [probe = _probe, file](const CancellationToken&)
                                                      -> Result<MeasurementIoMagicianFailure, OmbrilexReport> {
      const int now = ++probe->running;
      for (int seen = probe->maxRunning; now > seen && !probe->maxRunning.compare_exchange_weak(seen, now);) {
      }
      ++probe->held;
      while (!probe->gateOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --probe->held;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      ++probe->reads;
      --probe->running;
      const auto json = nlohmann::ordered_json::parse(text.str(), nullptr, false);
      if (json.is_discarded()) return Failure(MeasurementIoMagicianFailure::noMeasurementReport);
      auto report = OmbrilexReport::fromJson(json);
      if (report.isFailure()) return Failure(MeasurementIoMagicianFailure::noMeasurementReport);
      return Success(report.value());
    });
  }
  void invalidateCache(const std::string&) override {}

 private:
  std::shared_ptr<ReaderProbe> _probe;
};

inline OmbrilexReportReaderFactory probeReaders(std::shared_ptr<ReaderProbe> probe) {
  return [probe] { return std::make_unique<JsonFileReportReader>(probe); };
}

// A force file whose content is its report.
inline void writeForceFile(const std::filesystem::path& file, std::int64_t lengthMs, const std::string& comment = "c") {
  std::filesystem::create_directories(file.parent_path());
  nlohmann::ordered_json report;
  report["comment"] = comment;
  report["mainHeader"] = {{"startTimeMsSinceEpoch", 1'700'000'000'000}, {"measurementLength", lengthMs}};
  report["measurementIdentification"] = nullptr;
  std::ofstream(file) << report.dump();
}

}  // namespace quantorium::testing
