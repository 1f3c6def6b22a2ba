#pragma once
// A map that keeps its entries in insertion order and compares them in that order. The per-device
// maps of a measurement hold a handful of devices, so lookups walk the list.

#include <utility>
#include <vector>

namespace quantorium {

template <class K, class V>
using InsertionOrderedMap = std::vector<std::pair<K, V>>;

}  // namespace quantorium
