#pragma once
// A pressure measurement reduced to the compact text the AI prompt carries: summary lines for the
// whole recording, per sensor its statistics and a CSV timeline in at most 256 time bins for all
// sensors together. No raw cell maps leave the computer.
//
//   auto summary = summarizeTesmarForAi(measurement);   // nothing: no sensor had a usable frame
//   auto prepared = co_await prepareTesmarForAi(path);  // read and summarised in a worker
//
// Thread contract: any thread; the summary keeps no state. prepareTesmarForAi from an event loop.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>

#include "domain/tesmar_measurement.h"

namespace quantorium {

struct TesmarAiSummary {
  std::string text;
  std::int64_t observedFrames = 0;
  double spanSeconds = 0;
  bool hasTime = false;
  bool estimatedTime = false;
};

inline constexpr int kAiSummaryBinBudget = 256;

std::optional<TesmarAiSummary> summarizeTesmarForAi(const TesmarMeasurement& measurement);

// Reads the file and summarises it off the caller's thread; nothing when it cannot be read.
QCoro::Task<std::optional<TesmarAiSummary>> prepareTesmarForAi(std::filesystem::path file);

}  // namespace quantorium
