#pragma once
// Results frames that report a sensor geometry which does not fit the frame, and the default
// colour palette for configurations that have none that can be used.

#include <cstddef>
#include <ranges>

#include "domain/color_palette.h"
#include "domain/results_frame.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"

namespace quantorium {

// The geometry's cells (all of them, inactive ones included) whose scanning order number indexes
// the frame's pressures. Lazy: it walks the geometry's cell list, which must outlive the view.
inline auto tesmarCellsAvailableInFrame(const AdjustedTesmarFrame& frame, const TesmarSensorGeometry& geometry) {
  const std::size_t valueCount = frame.pressures().size();
  return std::views::all(geometry.allCells()) | std::views::filter([valueCount](const TesmarSensorCell& cell) {
           const int index = cell.scanningOrderNumber();
           return index >= 0 && static_cast<std::size_t>(index) < valueCount;
         });
}

// The results frame over the available cells only. A geometry with cells outside the frame is
// logged as an error once by the thread's loggers for each frame size and set of invalid cells. Allocates only
// when the geometry does not fit.
TesmarResultsForFrame safeTesmarResultsFrame(const AdjustedTesmarFrame& frame, const TesmarSensorGeometry& geometry);

// Seven levels from 20 kPa (black) to 300 kPa (magenta).
const TesmarColorPalette& defaultTesmarColorPalette();

// A copy whose palette map holds the default palette for every group of the active cells (the
// group "" when there is none); palettes of other groups are dropped.
TesmarConfiguration withDefaultConfigurationPalette(const TesmarConfiguration& configuration);

// At least one palette, and every palette with at least one level.
bool configurationHasUsablePalette(const TesmarConfiguration& configuration);

}  // namespace quantorium
