#pragma once
// Cell outlines of the contour and isobar tests.

#include <vector>

#include "domain/point3.h"

namespace quantorium::testing {

using Contour = std::vector<Point3>;

inline const Contour kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
inline const Contour kLShape = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
// Its edges (0,0)-(1,1) and (1,0)-(0,1) cross in the middle.
inline const Contour kFigureEight = {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}};
// Out to (3, 0) and straight back along the same line.
inline const Contour kSpike = {{0, 0, 0}, {3, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// An outline as a file may hold one: its corner near (2, 3) lies 6e-9 mm beside the edge from
// (2, 2) to (2, 4) and the edge after it crosses that edge. The crossing is too shallow for the
// crossing test and the corner just outside the touching test's box, so it passes normalisation;
// ear clipping then finds no ear.
inline const Contour kSliverFromFile = {{6.3329842468808792e-09, 2.0000000045203392, 0},
                                        {2.000000003609232, 1.9999999915058391, 0},
                                        {2.0000000016691564, 4.0000000022574049, 0},
                                        {3.999999997475872, 2.0000000050633759, 0},
                                        {2.0000000082420839, 3.0000000096852801, 0},
                                        {0.99999999316756805, 4.0000000011760237, 0}};

}  // namespace quantorium::testing
