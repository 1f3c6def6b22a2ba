#pragma once
// The blocks of one recording in flash order, as a download hands them over. The download adds
// them on its own thread while readers on other threads already work on those that arrived, so a
// recording decodes while its later blocks still download. A block once added never moves or
// changes; the list ends once, either complete or with the download's failure.
//
// Thread contract: add(), finish() and fail() from the one downloading thread; the rest from any.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace quantorium {

class DownloadedBlocks {
 public:
  using Block = std::vector<std::uint8_t>;

  // An open list, to be filled by a download.
  DownloadedBlocks() = default;
  // A list that is already complete.
  explicit DownloadedBlocks(std::vector<Block> blocks);
  DownloadedBlocks(const DownloadedBlocks&) = delete;
  DownloadedBlocks& operator=(const DownloadedBlocks&) = delete;

  void add(Block block);
  void finish();
  // Ends the list with the download's failure: readers of any block not yet added get it.
  void fail(std::string reason);

  // Waits until block `index` has arrived or the list has ended: the block, nullptr when the list
  // ended complete before it, or the download's failure.
  Result<std::string, const Block*> wait(std::size_t index) const;
  // Waits for the end: the number of blocks, or the download's failure.
  Result<std::string, std::size_t> waitForEnd() const;

 private:
  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  // A deque keeps its elements in place as it grows: readers hold pointers to them.
  std::deque<Block> _blocks;
  bool _ended = false;
  std::optional<std::string> _failure;
};

}  // namespace quantorium
