#pragma once
// A force-report reader for the indexer tests: it reads a report's JSON from the file itself (so
// every read is a real file read in a worker), counts reads and concurrency, and can hold reads
// at a gate until the test opens it; a key store that can be locked or held. The storage and configuration helpers are the shared
// archive fixtures.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "archive_catalog/force_file_services.h"
#include "archive_fixtures.h"
#include "core/secure_key_storage.h"
#include "foundation/worker.h"

namespace quantorium::testing {

// A file store that refuses while locked; its read can also be held until released.
class LockableKeyStorage final : public SecureKeyStorage {
 public:
  explicit LockableKeyStorage(std::filesystem::path file) : _file(std::move(file)) {}
  Result<std::string, std::optional<std::string>> read(const std::string& name) override {
    std::unique_lock lock(_mutex);
    ++reads;
    _changed.wait(lock, [this] { return !_held; });
    if (_locked) return Failure(std::string("locked"));
    return _file.read(name);
  }
  Result<std::string> write(const std::string& name, const std::string& value) override {
    std::lock_guard lock(_mutex);
    if (_locked) return Failure(std::string("locked"));
    return _file.write(name, value);
  }
  std::string description() const override { return "a lockable store"; }
  void setLocked(bool locked) {
    std::lock_guard lock(_mutex);
    _locked = locked;
  }
  void setHeld(bool held) {
    {
      std::lock_guard lock(_mutex);
      _held = held;
    }
    _changed.notify_all();
  }
  std::atomic<int> reads{0};

 private:
  FileSecureKeyStorage _file;
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _locked = false;
  bool _held = false;
};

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
