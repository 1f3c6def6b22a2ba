#pragma once
// The per-device lists of the flow's state are replaced, never changed: a copy with one entry set.

#include <cstddef>
#include <vector>

namespace quantorium::adjustment_lists {

// The list with entry index set to value, grown with empty entries when it is shorter.
template <class T>
std::vector<T> replaced(std::vector<T> list, std::size_t index, T value) {
  if (list.size() <= index) list.resize(index + 1);
  list[index] = std::move(value);
  return list;
}

}  // namespace quantorium::adjustment_lists
