/*
 * Stands in for the file reader in chart tests by answering from one measurement held in memory,
 * whatever path is passed. Public fields steer the answers and record the calls, so a test sets
 * them, runs the code under test and then reads them. A partial read is recorded, then waits if
 * reads are held, then meets the failing ranges, and last is cut from the measurement. A
 * successful append fills the same report that later report requests return.
 */
#pragma once
// A reader over a measurement in memory: windows cut by frame time, chosen ranges failing, a read
// held until the test releases it, and the summary stored on append.

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "force_charts/force_chart_file_reader.h"
#include "foundation/completer.h"

namespace quantorium::testing {

class FakeForceChartReader : public ForceChartFileReader {
 public:
  explicit FakeForceChartReader(OmbrilexMeasurement measurement) : _measurement(std::move(measurement)) {}

  std::optional<OmbrilexMeasurementReport> report;
  bool appendFails = false;
  // Half-open ranges compared with the start of a read alone: with {10s, 20s} a read from 10 s
  // fails, while one from 20 s, or one from 5 s to 15 s, succeeds.
  std::vector<std::pair<std::chrono::microseconds, std::chrono::microseconds>> failing;  // window starts inside fail
  std::vector<std::pair<std::chrono::microseconds, std::chrono::microseconds>> reads;
  bool holdReads = false;
  std::vector<Completer<bool>> held;
  // The flag is cleared and the list moved out before any completer runs, because a resumed read
  // may start another one, and that must neither wait again nor change the vector being walked.
  void releaseReads() {
    holdReads = false;
    auto waiting = std::move(held);
    held.clear();
    for (auto& c : waiting) c.complete(true);
  }
  int appends = 0;
  // Atomic, so that a read may count on another thread than the one that checks the number.
  std::atomic<int> notesReads{0};
  std::atomic<int> wholeReads{0};

  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurement>> partialMeasurementByFrameTime(
      std::filesystem::path, std::chrono::microseconds start, std::chrono::microseconds end) override {
    // Recorded before the hold and the failure check, so reads still waiting or about to fail are
    // listed too.
    reads.emplace_back(start, end);
    if (holdReads) {
      Completer<bool> hold;
      held.push_back(hold);
      co_await hold.future();
    }
    for (const auto& [from, to] : failing) {
      if (start >= from && start < to) co_return Failure(MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync);
    }
    co_return Success(window(start, end));
  }

  QCoro::Task<Result<MeasurementIoMagicianFailure, ForceMeasurementLength>> measurementLengthInformation(
      std::filesystem::path) override {
    std::int64_t frames = 0;
    // The longest device list decides the length; sampleRate() is the time per frame, so 18,000
    // frames of 10 ms give 180 s. No devices give zero.
    for (const auto& [device, list] : _measurement.data()) frames = std::max<std::int64_t>(frames, list.size());
    co_return Success(ForceMeasurementLength{_measurement.sampleRate() * frames, _measurement.sampleRate()});
  }

  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> getMeasurementReport(
      std::filesystem::path) override {
    if (!report) co_return Failure(MeasurementIoMagicianFailure::noMeasurementReport);
    co_return Success(*report);
  }

  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> appendMetadataToFile(
      std::filesystem::path, std::map<std::int64_t, std::string> notes, std::string comment) override {
    // Failed attempts count as well, and they leave an earlier report untouched.
    ++appends;
    if (appendFails) co_return Failure(MeasurementIoMagicianFailure::fileOpenFailure);
    OmbrilexMeasurementReport stored;
    stored.notes = std::move(notes);
    stored.comment = std::move(comment);
    stored.mainHeader = _measurement.mainHeader();
    report = stored;
    co_return Success(stored);
  }

  Result<MeasurementIoMagicianFailure, OmbrilexMeasurement> readMeasurementFromFile(
      const std::filesystem::path&, const std::function<void(double)>& progress) override {
    ++wholeReads;
    // Called without a check, so the caller must pass a callable function; an empty std::function
    // would throw.
    progress(50);
    progress(100);
    return Success(_measurement);
  }

  Result<MeasurementIoMagicianFailure, std::pair<std::map<std::int64_t, std::string>, std::string>> readNotesAndComment(
      const std::filesystem::path&, const std::function<void(double)>& progress) override {
    ++notesReads;
    progress(100);
    return Success(std::make_pair(_measurement.notes(), _measurement.mainHeader().comment));
  }

  OmbrilexMeasurement window(std::chrono::microseconds start, std::chrono::microseconds end) const {
    OmbrilexMeasurement::Data data;
    for (const auto& [device, frames] : _measurement.data()) {
      std::vector<OmbrilexFrame> cut;
      for (const auto& frame : frames) {
        const auto time = _measurement.sampleRate() * frame.frameNumber();
        // Both ends belong to the window: 0 s to 60 s at 10 ms takes frames 0 to 6000, which is
        // 6001 frames, and a following window from 60 s repeats frame 6000. A device without
        // frames in the window stays in the data with an empty list.
        if (time >= start && time <= end) cut.push_back(frame);
      }
      data.emplace_back(device, std::move(cut));
    }
    return _measurement.withData(std::move(data));
  }

 private:
  OmbrilexMeasurement _measurement;
};

}  // namespace quantorium::testing
