#include "force_format/downloaded_blocks.h"

#include <iterator>
#include <utility>

namespace quantorium {

DownloadedBlocks::DownloadedBlocks(std::vector<Block> blocks)
    : _blocks(std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end())), _ended(true) {}

void DownloadedBlocks::add(Block block) {
  {
    std::lock_guard lock(_mutex);
    if (_ended) return;
    _blocks.push_back(std::move(block));
  }
  _changed.notify_all();
}

void DownloadedBlocks::finish() {
  {
    std::lock_guard lock(_mutex);
    _ended = true;
  }
  _changed.notify_all();
}

void DownloadedBlocks::fail(std::string reason) {
  {
    std::lock_guard lock(_mutex);
    if (_ended) return;
    _ended = true;
    _failure = std::move(reason);
  }
  _changed.notify_all();
}

Result<std::string, const DownloadedBlocks::Block*> DownloadedBlocks::wait(std::size_t index) const {
  std::unique_lock lock(_mutex);
  _changed.wait(lock, [&] { return index < _blocks.size() || _ended; });
  if (index < _blocks.size()) return Success(static_cast<const Block*>(&_blocks[index]));
  if (_failure) return Failure(*_failure);
  return Success(static_cast<const Block*>(nullptr));
}

Result<std::string, std::size_t> DownloadedBlocks::waitForEnd() const {
  std::unique_lock lock(_mutex);
  _changed.wait(lock, [&] { return _ended; });
  if (_failure) return Failure(*_failure);
  return Success(_blocks.size());
}

}  // namespace quantorium
