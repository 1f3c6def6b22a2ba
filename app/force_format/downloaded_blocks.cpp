/*
 * Passes blocks from one downloading thread to its readers under one mutex and one condition
 * variable. Writer and readers wait on that same variable for different conditions, so each change
 * wakes all of them. The entries before _letGo have been emptied but keep their index, and the
 * entries behind them are the blocks still held.
 */
#include "force_format/downloaded_blocks.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quantorium {

DownloadedBlocks::DownloadedBlocks(std::vector<Block> blocks)
    : _blocks(std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end())), _ended(true) {}

DownloadedBlocks::DownloadedBlocks(std::size_t held) : _held(std::max<std::size_t>(held, 2)) {}

void DownloadedBlocks::add(Block block) {
  {
    std::unique_lock lock(_mutex);
    // With room for 2 and blocks 0 and 1 unread, the third add waits until letGoBefore(1) or
    // abandon() is called.
    _changed.wait(lock, [&] { return _held == 0 || _abandoned || _blocks.size() - _letGo < _held; });
    if (_ended) return;
    if (_abandoned) {
      // Kept in place as an empty entry, let go at once.
      _blocks.emplace_back();
      ++_letGo;
    } else {
      _blocks.push_back(std::move(block));
    }
  }
  _changed.notify_all();
}

void DownloadedBlocks::letGoBefore(std::size_t index) const {
  // An unbounded list may have other readers: it keeps its blocks.
  if (_held == 0) return;
  {
    std::lock_guard lock(_mutex);
    // Swapping with an empty block frees the memory; clear() would keep its capacity.
    for (; _letGo < index && _letGo < _blocks.size(); ++_letGo) Block().swap(_blocks[_letGo]);
  }
  _changed.notify_all();
}

void DownloadedBlocks::abandon() const {
  {
    std::lock_guard lock(_mutex);
    _abandoned = true;
    for (auto& block : _blocks) Block().swap(block);
    _letGo = _blocks.size();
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

std::size_t DownloadedBlocks::heldBlocks() const {
  std::lock_guard lock(_mutex);
  return _blocks.size() - _letGo;
}

Result<std::string, const DownloadedBlocks::Block*> DownloadedBlocks::wait(std::size_t index) const {
  std::unique_lock lock(_mutex);
  _changed.wait(lock, [&] { return index < _blocks.size() || _ended; });
  // Tested first, because a block let go still has an entry and would otherwise be returned as an
  // empty block.
  if (index < _letGo) return Failure("Block " + std::to_string(index) + " was let go");
  // Comes before the failure check, so blocks that arrived before a failed download can still be
  // read.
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
