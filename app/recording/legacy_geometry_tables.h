#pragma once
// The built-in tables of older insoles and mats, for geometry files that do not say which
// positions of the 16 x 16 electrical matrix are scanned: the active-cell lists (electrical
// indexes, row * 16 + column), the masks built from them, and the default matrix mappings of the
// text geometry reader (row-major, label + 1 of the cell on each position, 0 for none). Each is
// built once at first use and shared read-only.

#include <array>
#include <vector>

namespace quantorium {

using LegacyAecMask = std::vector<std::vector<bool>>;

const std::vector<int>& leftActiveCells();
const std::vector<int>& rightActiveCells();
const std::vector<int>& leftActiveCellsWide();
const std::vector<int>& rightActiveCellsWide();
const std::vector<int>& leftActiveCells84();
const std::vector<int>& rightActiveCells84();

const LegacyAecMask& commonOstriqAec();
const LegacyAecMask& leftHulvaAec();
const LegacyAecMask& rightHulvaAec();
const LegacyAecMask& leftWideAec99();
const LegacyAecMask& rightWideAec99();
const LegacyAecMask& leftHulvaAec84();
const LegacyAecMask& rightHulvaAec84();

// 256 entries each; the right one is the left one rotated by 180 degrees.
const std::array<int, 256>& leftInsoleDefaultMapping();
const std::array<int, 256>& rightInsoleDefaultMapping();

}  // namespace quantorium
