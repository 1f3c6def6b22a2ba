#pragma once
// Pressure lists of adjusted frames that nobody holds any more, handed out again: the frames of a
// measurement window reuse the memory of the windows before instead of a fresh (page-faulting,
// zeroed) list each.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "domain/tesmar_frame.h"

namespace quantorium {

class AdjustedPressurePool : public std::enable_shared_from_this<AdjustedPressurePool> {
 public:
  using Pressures = AdjustedTesmarFrame::Pressures;

  static std::shared_ptr<AdjustedPressurePool> create() { return std::shared_ptr<AdjustedPressurePool>(new AdjustedPressurePool()); }

  // Returned lists beyond this many are freed (one window of every device is enough to reuse).
  void keepAtLeast(std::size_t lists) {
    std::lock_guard lock(_mutex);
    if (lists > _keepAtMost) _keepAtMost = lists;
  }

  // A list of size values, their contents unspecified; it comes back here when its last holder lets go.
  std::shared_ptr<Pressures> take(std::size_t size) {
    std::unique_ptr<Pressures> list;
    {
      std::lock_guard lock(_mutex);
      if (!_free.empty()) {
        list = std::move(_free.back());
        _free.pop_back();
      }
    }
    if (!list) list = std::make_unique<Pressures>();
    list->resize(size);
    std::weak_ptr<AdjustedPressurePool> pool = weak_from_this();
    return std::shared_ptr<Pressures>(list.release(), [pool](Pressures* returned) {
      if (const auto alive = pool.lock()) {
        alive->giveBack(returned);
      } else {
        delete returned;
      }
    });
  }

  std::size_t freeCount() const {
    std::lock_guard lock(_mutex);
    return _free.size();
  }

 private:
  AdjustedPressurePool() = default;

  void giveBack(Pressures* returned) {
    std::unique_ptr<Pressures> list(returned);
    std::lock_guard lock(_mutex);
    if (_free.size() < _keepAtMost) _free.push_back(std::move(list));
  }

  mutable std::mutex _mutex;
  std::vector<std::unique_ptr<Pressures>> _free;
  std::size_t _keepAtMost = 0;
};

}  // namespace quantorium
