/*
 * Builds fixed lookup tables for a 16 x 16 grid: lists of active cells, boolean masks and two
 * 256-entry number mappings. Cell lists are expanded from rectangular row and column ranges, and
 * all the masks but the all-true one are filled from such a list. Each table is a function-local
 * static, built on the first call and then returned by const reference, so a table that needs
 * another can call its accessor in any order.
 */
#include "recording/legacy_geometry_tables.h"

#include <initializer_list>

namespace quantorium {

namespace {

constexpr int kSide = 16;

// All four bounds are zero-based and inclusive, so {1, 1, 2, 14} covers 13 cells of row 1.
struct ActiveRows {
  int firstRow;
  int lastRow;
  int firstColumn;
  int lastColumn;
};

// Cells come out row by row within a range, as row * 16 + column: row 1, column 2 gives 18.
// Overlapping ranges would repeat cells.
std::vector<int> activeList(std::initializer_list<ActiveRows> ranges) {
  std::vector<int> out;
  for (const auto& range : ranges) {
    for (int row = range.firstRow; row <= range.lastRow; ++row) {
      for (int column = range.firstColumn; column <= range.lastColumn; ++column) out.push_back(row * kSide + column);
    }
  }
  return out;
}

LegacyAecMask maskOf(const std::vector<int>& list) {
  LegacyAecMask mask(kSide, std::vector<bool>(kSide, false));
  // Undoes the flattening: 18 becomes [1][2]. The indexing is unchecked, so entries must stay
  // within 0 to 255.
  for (const int index : list) mask[index / kSide][index % kSide] = true;
  return mask;
}

}  // namespace

const std::vector<int>& leftActiveCells() {
  static const auto list = activeList({{1, 1, 2, 14}, {2, 2, 3, 15}, {3, 6, 1, 15}, {7, 7, 2, 14}});
  return list;
}
const std::vector<int>& rightActiveCells() {
  // The left cells turned by 180 degrees (cell i becomes 255 - i), listed again in ascending
  // order; both lists hold 99 cells.
  static const auto list = activeList({{8, 8, 1, 13}, {9, 12, 0, 14}, {13, 13, 0, 12}, {14, 14, 1, 13}});
  return list;
}
const std::vector<int>& leftActiveCellsWide() {
  // Also 99 cells: 12 + 5 * 15 + 12.
  static const auto list = activeList({{1, 1, 3, 14}, {2, 6, 1, 15}, {7, 7, 3, 14}});
  return list;
}
const std::vector<int>& rightActiveCellsWide() {
  static const auto list = activeList({{8, 8, 1, 12}, {9, 13, 0, 14}, {14, 14, 1, 12}});
  return list;
}
const std::vector<int>& leftActiveCells84() {
  // One full row fewer than the wide list: 12 + 4 * 15 + 12 = 84 cells.
  static const auto list = activeList({{1, 1, 3, 14}, {2, 5, 1, 15}, {6, 6, 3, 14}});
  return list;
}
const std::vector<int>& rightActiveCells84() {
  static const auto list = activeList({{9, 9, 1, 12}, {10, 13, 0, 14}, {14, 14, 1, 12}});
  return list;
}

const LegacyAecMask& commonOstriqAec() {
  static const LegacyAecMask mask(kSide, std::vector<bool>(kSide, true));
  return mask;
}
const LegacyAecMask& leftHulvaAec() {
  static const auto mask = maskOf(leftActiveCells());
  return mask;
}
const LegacyAecMask& rightHulvaAec() {
  static const auto mask = maskOf(rightActiveCells());
  return mask;
}
const LegacyAecMask& leftWideAec99() {
  static const auto mask = maskOf(leftActiveCellsWide());
  return mask;
}
const LegacyAecMask& rightWideAec99() {
  static const auto mask = maskOf(rightActiveCellsWide());
  return mask;
}
const LegacyAecMask& leftHulvaAec84() {
  static const auto mask = maskOf(leftActiveCells84());
  return mask;
}
const LegacyAecMask& rightHulvaAec84() {
  static const auto mask = maskOf(rightActiveCells84());
  return mask;
}

const std::array<int, 256>& leftInsoleDefaultMapping() {
  // Indexed by row * 16 + column. The numbers 1 to 183 occur once each; the other 73 entries are
  // 0.
  static constexpr std::array<int, 256> mapping = {
      0,   0,   19,  27,  35, 43, 51, 59, 67, 75, 123, 115, 107, 99,  91,  83,   //
      0,   11,  18,  26,  34, 42, 50, 58, 66, 74, 122, 114, 106, 98,  90,  82,   //
      5,   10,  17,  25,  33, 41, 49, 57, 65, 73, 121, 113, 105, 97,  89,  81,   //
      4,   9,   16,  24,  32, 40, 48, 56, 64, 72, 120, 112, 104, 96,  88,  80,   //
      3,   8,   15,  23,  31, 39, 47, 55, 63, 71, 119, 111, 103, 95,  87,  79,   //
      2,   7,   14,  22,  30, 38, 46, 54, 62, 70, 118, 110, 102, 94,  86,  78,   //
      1,   6,   13,  21,  29, 37, 45, 53, 61, 69, 117, 109, 101, 93,  85,  77,   //
      0,   0,   12,  20,  28, 36, 44, 52, 60, 68, 116, 108, 100, 92,  84,  76,   //
      124, 132, 0,   0,   0,  0,  0,  0,  0,  0,  140, 148, 156, 164, 0,   0,    //
      125, 133, 0,   0,   0,  0,  0,  0,  0,  0,  141, 149, 157, 165, 172, 0,    //
      126, 134, 0,   0,   0,  0,  0,  0,  0,  0,  142, 150, 158, 166, 173, 179,  //
      127, 135, 0,   0,   0,  0,  0,  0,  0,  0,  143, 151, 159, 167, 174, 180,  //
      128, 136, 0,   0,   0,  0,  0,  0,  0,  0,  144, 152, 160, 168, 175, 181,  //
      129, 137, 0,   0,   0,  0,  0,  0,  0,  0,  145, 153, 161, 169, 176, 182,  //
      130, 138, 0,   0,   0,  0,  0,  0,  0,  0,  146, 154, 162, 170, 177, 183,  //
      131, 139, 0,   0,   0,  0,  0,  0,  0,  0,  147, 155, 163, 171, 178, 0,
  };
  return mapping;
}

const std::array<int, 256>& rightInsoleDefaultMapping() {
  static const std::array<int, 256> mapping = [] {
    std::array<int, 256> out{};
    const auto& left = leftInsoleDefaultMapping();
    // Reversing the flat array turns the grid by 180 degrees: out[1] takes left[254], which is
    // 178.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = left[out.size() - 1 - i];
    return out;
  }();
  return mapping;
}

}  // namespace quantorium
