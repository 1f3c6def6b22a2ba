#pragma once
// The plain reference the raw-to-kPa benchmarks measure the program against: one cell's reading
// looked up in its levels (readings ascending, their pressures beside them) over plain arrays,
// with the same arithmetic as the adjuster so both give the same bits.

#include <cstddef>

namespace quantorium::bench {

inline double plainTableKpa(int value, const int* readings, const double* kPa, std::size_t levels) {
  if (!(value > 0)) return 0.0;
  if (levels < 2) return value;
  std::size_t i = 0;
  while (i < levels && !(readings[i] > value)) ++i;
  if (i == 0) return 0.0;
  if (i == levels) i = levels - 1;
  if (value == readings[i - 1]) return kPa[i - 1];
  if (value == readings[i]) return kPa[i];
  if (readings[i - 1] == readings[i]) return kPa[i - 1];
  return kPa[i - 1] + (static_cast<double>(value) - readings[i - 1]) * (kPa[i] - kPa[i - 1]) /
                          (static_cast<double>(readings[i]) - readings[i - 1]);
}

}  // namespace quantorium::bench
