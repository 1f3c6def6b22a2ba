/*
 * Computes a frame's results from just the geometry cells available in it, and supplies or checks
 * the colour palettes of a configuration. When cells drop out, the mismatch is logged once per
 * distinct case and the calculation goes on with a reduced geometry.
 */
#include "core/safe_results_frames.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/named_loggers.h"
#include "foundation/thread_named_loggers.h"
#include "foundation/text_form.h"

namespace quantorium {

namespace {
std::string joined(const std::vector<int>& numbers, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += separator;
    text += std::to_string(numbers[i]);
  }
  return text;
}
}  // namespace

TesmarResultsForFrame safeTesmarResultsFrame(const AdjustedTesmarFrame& frame, const TesmarSensorGeometry& geometry) {
  auto available = tesmarCellsAvailableInFrame(frame, geometry);
  const auto availableCount = static_cast<std::size_t>(std::ranges::distance(available));
  if (availableCount == geometry.allCells().size()) return tesmarResultsFrame(frame, geometry);

  const std::size_t valueCount = frame.pressures().size();
  std::vector<int> invalid;
  for (const auto& cell : geometry.allCells()) {
    const int index = cell.scanningOrderNumber();
    // With 3 values, indexes -1 and 5 are collected here, while 0 to 2 are not.
    if (index < 0 || static_cast<std::size_t>(index) >= valueCount) invalid.push_back(index);
  }
  // Sorting comes first because unique drops only adjacent duplicates; it also makes the key
  // independent of cell order, so 5, -1, 5 becomes -1,5.
  std::sort(invalid.begin(), invalid.end());
  invalid.erase(std::unique(invalid.begin(), invalid.end()), invalid.end());

  const auto key = textOf(geometry.identifiers()) + "|" + std::to_string(valueCount) + "|" + joined(invalid, ",");
  // The thread's loggers remember what they said: each worker logs its own first occurrence.
  if (threadNamedLoggers().firstTime("TESMAR geometry/frame mismatch|" + key)) {
    // The signed cast matters for an empty frame, where the range reads 0..-1 instead of wrapping
    // to a huge number.
    zelvoLog()->error("TESMAR geometry/frame mismatch: frame contains " + std::to_string(valueCount) +
                      " values (valid cell IDs 0.." + std::to_string(static_cast<long long>(valueCount) - 1) +
                      "), invalid geometry cell IDs [" + joined(invalid, ", ") +
                      "]. Invalid cells are excluded from calculations.");
  }
  // The reduced geometry serves this calculation only; the caller's stays as it was.
  return tesmarResultsFrame(frame, geometry.withAllCells(std::vector<TesmarSensorCell>(available.begin(), available.end())));
}

const TesmarColorPalette& defaultTesmarColorPalette() {
  static const TesmarColorPalette palette({{20, 0xFF000000},
                                           {40, 0xFF0000FF},
                                           {60, 0xFF00FFFF},
                                           {100, 0xFF00FF00},
                                           {150, 0xFFFFFF00},
                                           {220, 0xFFFF0000},
                                           {300, 0xFFFF00FF}});
  return palette;
}

TesmarConfiguration withDefaultConfigurationPalette(const TesmarConfiguration& configuration) {
  CellGroupPalettes palettes;
  for (const auto& cell : configuration.sensorGeometry().activeCells()) {
    // Cells may share a group; emplace keeps the first entry, so each group gets one palette.
    palettes.emplace(cell.groupId(), defaultTesmarColorPalette());
  }
  // With no active cells, an entry under the empty name keeps the map from being empty, which
  // configurationHasUsablePalette would reject.
  if (palettes.empty()) palettes.emplace("", defaultTesmarColorPalette());
  return configuration.withCellGroupToColorPalette(std::move(palettes));
}

bool configurationHasUsablePalette(const TesmarConfiguration& configuration) {
  const auto& palettes = configuration.cellGroupToColorPalette();
  // all_of is true for an empty map, so emptiness is tested separately; a single palette without
  // levels fails the whole configuration.
  return !palettes.empty() && std::ranges::all_of(palettes, [](const auto& entry) {
    return !entry.second.levels().empty();
  });
}

}  // namespace quantorium
