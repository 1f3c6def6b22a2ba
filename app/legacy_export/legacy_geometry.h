#pragma once
// Sensor geometries prepared for the legacy data file: mirrored and shifted copies, outlines of at
// most four points, and the in-shoe grid (h x h, h = 16 or 32) into which a left and a right insole
// are joined at fixed sensor numbers derived from their labels. Inputs are never changed.

#include <optional>
#include <vector>

#include "domain/point3.h"
#include "domain/sensor_geometry.h"

namespace quantorium {

enum class LegacyFootType { legacyLeft, legacyRight };

// The in-shoe position of a label: p = label, +1 past 5, +1 past 95, +1 past 97.
int inShoePosition(int label);
// column + row * h for the position of the label; may lie outside the grid (the callers check).
int inShoeSensorNumber(int label, LegacyFootType foot, int h);

// The side h of the in-shoe grid for two prepared geometries: 32 when either has more than 128
// cells or a label lies outside the 16 x 16 grid, else 16. The programs that read in-shoe files
// know no other grid, so labels outside 32 x 32 too are for the caller to refuse.
int inShoeGridSize(const std::optional<TesmarSensorGeometry>& left, const std::optional<TesmarSensorGeometry>& right);
// The first label of the geometry whose sensor number lies outside the h x h grid; none when every
// cell fits.
std::optional<int> labelOutsideInShoeGrid(const TesmarSensorGeometry& geometry, LegacyFootType foot, int h);

// The cells mirrored in y (and in x with flipX) within the geometry's extremes; status ok.
std::vector<TesmarSensorCell> geometryFlip(const TesmarSensorGeometry& geometry, bool flipX = false);
// The cells moved dx mm along x; status ok.
std::vector<TesmarSensorCell> geometryShift(const std::vector<TesmarSensorCell>& cells, double dx);
// At most four points: a triangle gets the midpoint of its first edge, a longer outline loses its
// flattest corners one by one. An outline with no defined corner angle (all points on one spot)
// is returned as it is.
std::vector<Point3> simplifyPolygonForOldHulva(const std::vector<Point3>& points);
std::vector<TesmarSensorCell> simplifyPolygonsForOldHulva(const std::vector<TesmarSensorCell>& cells);

// The two insoles in one rows x columns grid of placeholder cells; each cell of a side lands on its
// sensor number, whose numbers are appended to the side's list. Nothing when both are absent.
// A sensor number outside the grid throws outOfRange.
std::optional<TesmarSensorGeometry> joinGeometries(const std::optional<TesmarSensorGeometry>& left,
                                                   const std::optional<TesmarSensorGeometry>& right,
                                                   std::vector<int>& leftNumbers, std::vector<int>& rightNumbers,
                                                   int rows, int columns);

}  // namespace quantorium
