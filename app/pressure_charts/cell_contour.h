#pragma once
// Cell outlines made fit for the isobar grid and the 3D scene: one canonical form per outline
// (counter-clockwise, no repeats, no spikes, no touching or crossing edges, starting at its
// lowest-x point), and its triangles by ear clipping.
//
// Both read outlines from measurement and configuration files, so every defect is an answer, never
// a crash: an unusable outline normalises to the empty list, and a contour without an ear is a
// Failure with "Cannot triangulate a simple cell contour".

#include <span>
#include <string>
#include <vector>

#include "domain/point3.h"
#include "foundation/result.h"

namespace quantorium {

inline constexpr const char* kCannotTriangulateCellContour = "Cannot triangulate a simple cell contour";

// The canonical form of an outline (only x and y are read; z becomes 0), or the empty list when
// the outline cannot be used: fewer than 3 distinct points, a non-finite coordinate, no extent, a
// spike, an edge that touches or crosses a non-adjacent one, or no area.
std::vector<Point3> normalizeCellContour(std::span<const Point3> contour);

// Triangles of a counter-clockwise contour (in practice one from normalizeCellContour), as index
// triples (previous, ear, next) into it. Fewer than 3 points give no triangles; so do three
// collinear or clockwise ones. A contour of more than 3 points on which no ear is found (a
// clockwise or self-crossing one) gives the Failure kCannotTriangulateCellContour. Every scan
// either removes a point or ends the work, so it takes at most n scans.
Result<std::string, std::vector<int>> triangulateCellContour(std::span<const Point3> contour);

}  // namespace quantorium
