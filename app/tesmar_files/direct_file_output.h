#pragma once
// An output stream buffer for a new file of gigabytes written front to back (a container being
// assembled): the bytes go past the page cache (O_DIRECT) in large aligned blocks, one block on
// its way to the disk while the next is filled. Written through the cache, such a file would sit
// dirty beside the sections it is copied from, the writer would be held to the disk's pace while
// the kernel also writes those sections out, and the sync at the end would wait for all of it.
//
// Seeking (other than asking for the position) ends the front-to-back part: its last block is
// written, the file cut to its length, and later writes (the headers over the reserve) go through
// the cache. Where the file system takes no direct writes, every write goes through the cache.
// sync() writes nothing: a flush in the middle would break the blocks' alignment; close() and the
// caller's sync to disk make the file durable.
//
// Thread contract: used by one thread at a time; the block writes run on a thread of their own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

#include "foundation/result.h"

namespace quantorium {

class DirectFileOutput : public std::streambuf {
 public:
  static constexpr std::size_t kDefaultBlockLength = std::size_t{8} << 20;

  // `blockLength` is rounded up to a multiple of the direct-write alignment.
  explicit DirectFileOutput(std::size_t blockLength = kDefaultBlockLength);
  ~DirectFileOutput() override;
  DirectFileOutput(const DirectFileOutput&) = delete;
  DirectFileOutput& operator=(const DirectFileOutput&) = delete;

  // Creates or empties the file. `direct` false: through the cache from the start.
  Result<std::string> open(const std::filesystem::path& file, bool direct = true);
  bool isOpen() const { return _fd >= 0; }
  // True while the bytes bypass the cache.
  bool isDirect() const { return _direct; }
  // Writes what is pending and closes the file; the first failure of the file, if any.
  Result<std::string> close();

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int_type overflow(int_type byte) override;
  int sync() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  struct AlignedFree {
    void operator()(char* bytes) const;
  };
  using Block = std::unique_ptr<char, AlignedFree>;

  bool handOver();
  bool waitForDisk();
  bool endFrontToBack();
  bool fail(int error, const std::string& what);

  std::size_t _blockLength;
  std::filesystem::path _file;
  int _fd = -1;
  bool _direct = false;
  bool _frontToBack = true;
  Block _blocks[2];
  int _filling = 0;
  std::size_t _filled = 0;
  // Bytes handed to the disk in whole blocks; in the random part, the write position.
  std::int64_t _handedOver = 0;
  std::future<int> _onItsWay;
  std::optional<std::string> _failure;
};

}  // namespace quantorium
