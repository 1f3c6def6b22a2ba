#include "tesmar_files/direct_file_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quantorium {

namespace {

// Direct writes need their memory, offset and length aligned to the device's logical block; a
// page covers every block size in use.
constexpr std::size_t kAlignment = 4096;

std::size_t roundUp(std::size_t length) { return (length + kAlignment - 1) / kAlignment * kAlignment; }

// 0 or the error of the write.
int writeFully(int fd, const char* bytes, std::size_t length, std::int64_t at) {
  while (length > 0) {
    const auto written = ::pwrite(fd, bytes, length, static_cast<off_t>(at));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes += written;
    length -= static_cast<std::size_t>(written);
    at += written;
  }
  return 0;
}

}  // namespace

void DirectFileOutput::AlignedFree::operator()(char* bytes) const { std::free(bytes); }

DirectFileOutput::DirectFileOutput(std::size_t blockLength) : _blockLength(roundUp(std::max<std::size_t>(blockLength, 1))) {}

DirectFileOutput::~DirectFileOutput() { (void)close(); }

Result<std::string> DirectFileOutput::open(const std::filesystem::path& file, bool direct) {
  if (_fd >= 0) return Failure("Cannot open " + file.string() + ": " + _file.string() + " is still open");
  _file = file;
  _failure.reset();
  _frontToBack = true;
  _filled = 0;
  _handedOver = 0;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  _direct = false;
  if (direct) {
    _fd = ::open(file.c_str(), flags | O_DIRECT, 0644);
    _direct = _fd >= 0;
  }
  // A file system without direct writes answers EINVAL; the file is written through the cache.
  if (_fd < 0) _fd = ::open(file.c_str(), flags, 0644);
  if (_fd < 0) return Failure("Cannot create " + file.string() + ": " + std::strerror(errno));
  for (auto& block : _blocks) {
    if (!block) block.reset(static_cast<char*>(std::aligned_alloc(kAlignment, _blockLength)));
    if (!block) {
      ::close(_fd);
      _fd = -1;
      return Failure("Cannot reserve " + std::to_string(_blockLength) + " bytes to write " + file.string());
    }
  }
  return Success<>::empty();
}

bool DirectFileOutput::fail(int error, const std::string& what) {
  if (!_failure) _failure = "Cannot write " + what + " of " + _file.string() + ": " + std::strerror(error);
  errno = error;
  return false;
}

bool DirectFileOutput::waitForDisk() {
  if (!_onItsWay.valid()) return !_failure;
  if (const int error = _onItsWay.get(); error != 0) return fail(error, "a block");
  return !_failure;
}

// The filled block goes to the disk on a thread of its own while the other one is filled.
bool DirectFileOutput::handOver() {
  if (!waitForDisk()) return false;
  _onItsWay = std::async(std::launch::async, [fd = _fd, bytes = _blocks[_filling].get(), length = _filled, at = _handedOver] {
    return writeFully(fd, bytes, length, at);
  });
  _handedOver += static_cast<std::int64_t>(_filled);
  _filled = 0;
  _filling = 1 - _filling;
  return true;
}

bool DirectFileOutput::endFrontToBack() {
  if (!_frontToBack) return !_failure;
  _frontToBack = false;
  if (!waitForDisk()) return false;
  if (_filled > 0) {
    const auto end = _handedOver + static_cast<std::int64_t>(_filled);
    // The last block is written whole, its padding cut off again.
    const auto length = _direct ? roundUp(_filled) : _filled;
    std::memset(_blocks[_filling].get() + _filled, 0, length - _filled);
    if (const int error = writeFully(_fd, _blocks[_filling].get(), length, _handedOver); error != 0) return fail(error, "the last block");
    if (length != _filled && ::ftruncate(_fd, static_cast<off_t>(end)) != 0) return fail(errno, "the end");
    _handedOver = end;
    _filled = 0;
  }
  if (_direct) {
    const int flags = ::fcntl(_fd, F_GETFL);
    if (flags < 0 || ::fcntl(_fd, F_SETFL, flags & ~O_DIRECT) != 0) return fail(errno, "the headers");
    _direct = false;
  }
  return true;
}

std::streamsize DirectFileOutput::xsputn(const char* bytes, std::streamsize count) {
  if (_fd < 0 || _failure || count <= 0) return 0;
  const auto length = static_cast<std::size_t>(count);
  if (!_frontToBack) {
    if (const int error = writeFully(_fd, bytes, length, _handedOver); error != 0) {
      fail(error, "the headers");
      return 0;
    }
    _handedOver += count;
    return count;
  }
  for (std::size_t taken = 0; taken < length;) {
    const auto part = std::min(length - taken, _blockLength - _filled);
    std::memcpy(_blocks[_filling].get() + _filled, bytes + taken, part);
    _filled += part;
    taken += part;
    if (_filled == _blockLength && !handOver()) return static_cast<std::streamsize>(taken - part);
  }
  return count;
}

DirectFileOutput::int_type DirectFileOutput::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
  const char c = traits_type::to_char_type(byte);
  return xsputn(&c, 1) == 1 ? byte : traits_type::eof();
}

int DirectFileOutput::sync() { return _fd >= 0 && !_failure ? 0 : -1; }

DirectFileOutput::pos_type DirectFileOutput::seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) {
  if (_fd < 0 || !(which & std::ios_base::out)) return pos_type(off_type(-1));
  const auto current = _handedOver + static_cast<std::int64_t>(_filled);
  if (from == std::ios_base::cur && offset == 0) return pos_type(current);
  if (!endFrontToBack()) return pos_type(off_type(-1));
  std::int64_t target = offset;
  if (from == std::ios_base::cur) target = current + offset;
  if (from == std::ios_base::end) target = static_cast<std::int64_t>(::lseek(_fd, 0, SEEK_END)) + offset;
  if (target < 0) return pos_type(off_type(-1));
  _handedOver = target;
  return pos_type(target);
}

DirectFileOutput::pos_type DirectFileOutput::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

Result<std::string> DirectFileOutput::close() {
  if (_fd < 0) {
    if (_onItsWay.valid()) _onItsWay.wait();
    return _failure ? Result<std::string>(Failure(*_failure)) : Success<>::empty();
  }
  endFrontToBack();
  if (_onItsWay.valid()) (void)waitForDisk();
  if (::close(_fd) != 0) fail(errno, "the file");
  _fd = -1;
  if (_failure) return Failure(*_failure);
  return Success<>::empty();
}

}  // namespace quantorium
