#pragma once
// The blocks of one recording in flash order, as a download hands them over. The download adds
// them on its own thread while readers on other threads already work on those that arrived, so a
// recording decodes while its later blocks still download. A block once added never moves or
// changes; the list ends once, either complete or with the download's failure.
//
// A list made to hold a bounded number of blocks is read once, in order: its reader lets go of
// the blocks it has read, and the download waits for room, so a recording of any length takes
// the same memory. A reader that stops early abandons the list, and the download runs to its end
// without waiting.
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
  // An open list that holds at most `held` blocks (2 or more: a reader looks one block ahead) its
  // reader has not let go; add() waits for room.
  explicit DownloadedBlocks(std::size_t held);
  // A list that is already complete.
  explicit DownloadedBlocks(std::vector<Block> blocks);
  DownloadedBlocks(const DownloadedBlocks&) = delete;
  DownloadedBlocks& operator=(const DownloadedBlocks&) = delete;

  void add(Block block);
  void finish();
  // Ends the list with the download's failure: readers of any block not yet added get it.
  void fail(std::string reason);

  // Waits until block `index` has arrived or the list has ended: the block, nullptr when the list
  // ended complete before it, or the download's failure. A block let go is a failure.
  Result<std::string, const Block*> wait(std::size_t index) const;
  // The reader of a bounded list is done with every block before `index`: their bytes go and make
  // room for the download (an unbounded list keeps them). Pointers to later blocks stay valid.
  // Reading is not changing the list, hence const.
  void letGoBefore(std::size_t index) const;
  // Nobody reads on: the blocks held go, later ones are dropped as they come, add() never waits.
  void abandon() const;
  // The blocks added and not let go.
  std::size_t heldBlocks() const;
  // Waits for the end: the number of blocks, or the download's failure.
  Result<std::string, std::size_t> waitForEnd() const;

 private:
  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  // A deque keeps its elements in place as it grows: readers hold pointers to them. Blocks let go
  // stay as empty entries, so every index keeps its place.
  mutable std::deque<Block> _blocks;
  std::size_t _held = 0;  // 0: no bound
  mutable std::size_t _letGo = 0;
  mutable bool _abandoned = false;
  bool _ended = false;
  std::optional<std::string> _failure;
};

}  // namespace quantorium
