#pragma once
// A small set that keeps insertion order, for the cell and area sets of a mask session. Two sets
// are equal when they hold the same elements, in any order.

#include <algorithm>
#include <initializer_list>
#include <set>
#include <vector>

namespace quantorium {

template <class T>
class OrderedSet {
 public:
  OrderedSet() = default;
  OrderedSet(std::initializer_list<T> values) {
    for (const auto& v : values) insert(v);
  }
  template <class Range>
  static OrderedSet of(const Range& values) {
    OrderedSet set;
    for (const auto& v : values) set.insert(v);
    return set;
  }

  // False when it was there already.
  bool insert(const T& value) {
    if (!_lookup.insert(value).second) return false;
    _values.push_back(value);
    return true;
  }
  void insertAll(const OrderedSet& other) {
    for (const auto& v : other) insert(v);
  }
  bool contains(const T& value) const { return _lookup.contains(value); }
  bool containsAll(const OrderedSet& other) const {
    return std::ranges::all_of(other, [this](const T& v) { return contains(v); });
  }
  bool empty() const { return _values.empty(); }
  std::size_t size() const { return _values.size(); }
  auto begin() const { return _values.begin(); }
  auto end() const { return _values.end(); }
  const std::vector<T>& values() const { return _values; }

  friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a._lookup == b._lookup; }

 private:
  std::vector<T> _values;
  std::set<T> _lookup;
};

}  // namespace quantorium
