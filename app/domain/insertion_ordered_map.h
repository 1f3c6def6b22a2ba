#pragma once
// A map that keeps its entries in insertion order and compares them in that order. The per-device
// maps of a measurement hold a handful of devices, so lookups walk the list.
//
// SmallInsertionOrderedMap<K, V, N> keeps its first N entries inside the map itself and moves to
// the heap only beyond them: the force maps of device frames, millions of them in one download,
// each hold a few areas. It offers the same members as the plain map (a vector).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace quantorium {

// A vector whose first N elements live in the object; random-access iterators are pointers.
template <class T, std::size_t N>
class InlineVector {
  static_assert(N > 0);
  static_assert(N <= std::numeric_limits<std::uint32_t>::max());
  // Growing moves the elements over, so a throwing move would leave them half moved.
  static_assert(std::is_nothrow_move_constructible_v<T>);

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  InlineVector() noexcept : _data(inlineData()) {}
  InlineVector(std::initializer_list<T> values) : InlineVector() { append(values.begin(), values.end()); }
  template <std::input_iterator It>
  InlineVector(It first, It last) : InlineVector() {
    append(first, last);
  }
  InlineVector(size_type count, const T& value) : InlineVector() {
    reserve(count);
    while (_size < count) emplace_back(value);
  }
  InlineVector(const InlineVector& other) : InlineVector() { append(other.begin(), other.end()); }
  InlineVector(InlineVector&& other) noexcept : InlineVector() {
    take(std::move(other));
  }
  ~InlineVector() { release(); }

  InlineVector& operator=(const InlineVector& other) {
    if (this != &other) {
      clear();
      append(other.begin(), other.end());
    }
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this != &other) {
      release();
      _data = inlineData();
      _capacity = N;
      take(std::move(other));
    }
    return *this;
  }
  InlineVector& operator=(std::initializer_list<T> values) {
    clear();
    append(values.begin(), values.end());
    return *this;
  }

  iterator begin() noexcept { return _data; }
  iterator end() noexcept { return _data + _size; }
  const_iterator begin() const noexcept { return _data; }
  const_iterator end() const noexcept { return _data + _size; }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  bool empty() const noexcept { return _size == 0; }
  size_type size() const noexcept { return _size; }
  size_type capacity() const noexcept { return _capacity; }
  static constexpr size_type max_size() noexcept { return std::numeric_limits<std::uint32_t>::max(); }
  // Whether the elements are still inside the object.
  bool isInline() const noexcept { return _data == inlineData(); }

  T* data() noexcept { return _data; }
  const T* data() const noexcept { return _data; }
  T& operator[](size_type i) noexcept { return _data[i]; }
  const T& operator[](size_type i) const noexcept { return _data[i]; }
  T& at(size_type i) {
    if (i >= _size) throw std::out_of_range("InlineVector::at");
    return _data[i];
  }
  const T& at(size_type i) const {
    if (i >= _size) throw std::out_of_range("InlineVector::at");
    return _data[i];
  }
  T& front() noexcept { return _data[0]; }
  const T& front() const noexcept { return _data[0]; }
  T& back() noexcept { return _data[_size - 1]; }
  const T& back() const noexcept { return _data[_size - 1]; }

  void reserve(size_type capacity) {
    if (capacity > _capacity) reallocate(capacity);
  }
  void shrink_to_fit() {}
  void clear() noexcept {
    std::destroy(begin(), end());
    _size = 0;
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (_size < _capacity) {
      std::construct_at(_data + _size, std::forward<Args>(args)...);
    } else {
      // The new element first: the arguments may refer to an element that the move leaves.
      const size_type capacity = grownCapacity(_size + 1);
      T* fresh = allocate(capacity);
      try {
        std::construct_at(fresh + _size, std::forward<Args>(args)...);
      } catch (...) {
        std::allocator<T>().deallocate(fresh, capacity);
        throw;
      }
      moveInto(fresh, capacity);
    }
    return _data[_size++];
  }
  // Appends `count` elements, the i-th made by make(i), growing at most once: a decoder filling
  // millions of small maps keeps the size in a register, not in the map, while it stores them.
  template <class Make>
  void appendEach(size_type count, Make&& make) {
    reserve(size_type(_size) + count);
    T* out = _data + _size;
    size_type made = 0;
    try {
      for (; made < count; ++made) std::construct_at(out + made, make(made));
    } catch (...) {
      std::destroy(out, out + made);
      throw;
    }
    _size += static_cast<std::uint32_t>(count);
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  void pop_back() noexcept { std::destroy_at(_data + --_size); }

  template <class... Args>
  iterator emplace(const_iterator position, Args&&... args) {
    const auto at = position - begin();
    emplace_back(std::forward<Args>(args)...);
    std::rotate(begin() + at, end() - 1, end());
    return begin() + at;
  }
  iterator insert(const_iterator position, const T& value) { return emplace(position, value); }
  iterator insert(const_iterator position, T&& value) { return emplace(position, std::move(value)); }
  template <std::input_iterator It>
  iterator insert(const_iterator position, It first, It last) {
    const auto at = position - begin();
    const auto old = _size;
    append(first, last);
    std::rotate(begin() + at, begin() + old, end());
    return begin() + at;
  }

  iterator erase(const_iterator position) { return erase(position, position + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    T* from = begin() + (first - cbegin());
    T* to = begin() + (last - cbegin());
    if (from != to) {
      T* kept = std::move(to, end(), from);
      std::destroy(kept, end());
      _size = static_cast<std::uint32_t>(kept - _data);
    }
    return from;
  }

  void resize(size_type count) {
    if (count < _size) {
      erase(begin() + count, end());
      return;
    }
    reserve(count);
    while (_size < count) emplace_back();
  }

  template <std::input_iterator It>
  void assign(It first, It last) {
    clear();
    append(first, last);
  }

  void swap(InlineVector& other) noexcept {
    InlineVector kept(std::move(other));
    other = std::move(*this);
    *this = std::move(kept);
  }

  friend bool operator==(const InlineVector& a, const InlineVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inlineData() noexcept { return reinterpret_cast<T*>(_inline); }
  const T* inlineData() const noexcept { return reinterpret_cast<const T*>(_inline); }

  static T* allocate(size_type capacity) { return std::allocator<T>().allocate(capacity); }

  size_type grownCapacity(size_type needed) const {
    if (needed > max_size()) throw std::length_error("InlineVector");
    return std::max<size_type>(needed, std::min<size_type>(max_size(), 2 * size_type(_capacity)));
  }

  template <class It>
  void append(It first, It last) {
    if constexpr (std::forward_iterator<It>) reserve(_size + static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }

  // Moves the elements into `fresh` (capacity `capacity`) and lets the old storage go.
  void moveInto(T* fresh, size_type capacity) noexcept {
    std::uninitialized_move(begin(), end(), fresh);
    std::destroy(begin(), end());
    if (!isInline()) std::allocator<T>().deallocate(_data, _capacity);
    _data = fresh;
    _capacity = static_cast<std::uint32_t>(capacity);
  }

  void reallocate(size_type capacity) {
    if (capacity > max_size()) throw std::length_error("InlineVector");
    moveInto(allocate(capacity), capacity);
  }

  void release() noexcept {
    clear();
    if (!isInline()) std::allocator<T>().deallocate(_data, _capacity);
  }

  // Takes the elements of `other`, which is left empty and inline; this is empty and inline.
  void take(InlineVector&& other) noexcept {
    if (other.isInline()) {
      // Element by element, as they were written: a wider copy of values just stored waits for them.
      for (std::uint32_t i = 0; i < other._size; ++i) std::construct_at(_data + i, std::move(other._data[i]));
      _size = other._size;
      other.clear();
    } else {
      _data = std::exchange(other._data, other.inlineData());
      _size = std::exchange(other._size, 0);
      _capacity = std::exchange(other._capacity, static_cast<std::uint32_t>(N));
    }
  }

  T* _data;
  std::uint32_t _size = 0;
  std::uint32_t _capacity = N;
  alignas(T) std::byte _inline[N * sizeof(T)];
};

template <class K, class V>
using InsertionOrderedMap = std::vector<std::pair<K, V>>;

// The same with its first N entries inside the map.
template <class K, class V, std::size_t N>
using SmallInsertionOrderedMap = InlineVector<std::pair<K, V>, N>;

}  // namespace quantorium
