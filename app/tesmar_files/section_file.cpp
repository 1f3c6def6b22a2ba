/*
 * Builds a section file in two phases. openWrite lays down the optional section header and a
 * zeroed slot, and add and flush work on the stream it leaves open. done closes that stream,
 * reopens the file for writing in place, fills the slot with the offset at which the header part
 * starts and appends that part. Whether _out is open is the state that decides if a call acts,
 * does nothing or fails.
 */
#include "tesmar_files/section_file.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "tesmar_files/tesmar_file_io.h"

namespace quantorium {

namespace {
std::string systemError() { return std::strerror(errno); }
}  // namespace

WriteTmpFile::WriteTmpFile(std::filesystem::path file, std::optional<MagicNumberAndVersion> sectionHeader)
    : _file(std::move(file)), _sectionHeader(sectionHeader) {}

WriteTmpFile::~WriteTmpFile() { close(); }

Result<std::string> WriteTmpFile::openWrite(std::span<const std::uint8_t> provisionalHeader) {
  if (_out.is_open()) return Success<>::empty();
  std::error_code error;
  // create_directories reports no error for a folder that already exists, and without a parent
  // path error stays clear, so only a real failure returns below.
  if (_file.has_parent_path()) std::filesystem::create_directories(_file.parent_path(), error);
  if (error) return Failure("Cannot create the folder of " + _file.string() + ": " + error.message());
  _out.open(_file, std::ios::binary | std::ios::trunc);
  if (!_out) return Failure("Cannot create " + _file.string() + ": " + systemError());
  if (_sectionHeader) {
    const auto header = _sectionHeader->toBytes();
    _out.write(reinterpret_cast<const char*>(header.data()), header.size());
  }
  const std::array<char, tesmar_format::kSectionHeaderPartOffsetLength> zeros{};
  _out.write(zeros.data(), zeros.size());
  // Chunks are appended through a file descriptor of their own from here on.
  _out.flush();
  // Tested after the flush, because a buffered write may show a full disk only when the bytes
  // leave the buffer.
  if (!_out) return Failure("Cannot write the start of " + _file.string() + ": " + systemError());
  if (!provisionalHeader.empty()) {
    _sideFile = tesmar_format::sectionSideFilePathFor(_file);
    std::ofstream side(*_sideFile, std::ios::binary | std::ios::trunc);
    side.write(reinterpret_cast<const char*>(provisionalHeader.data()), static_cast<std::streamsize>(provisionalHeader.size()));
    // Nothing reads the side file back; a failure to keep it does not stop the recording.
  }
  return Success<>::empty();
}

Result<std::string> WriteTmpFile::add(std::span<const std::uint8_t> bytes) {
  if (!_out.is_open()) return Success<>::empty();
  _out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!_out) return Failure("Cannot write to " + _file.string() + ": " + systemError());
  return Success<>::empty();
}

Result<std::string> WriteTmpFile::flush() {
  if (!_out.is_open()) return Success<>::empty();
  _out.flush();
  if (!_out) return Failure("Cannot flush " + _file.string() + ": " + systemError());
  return Success<>::empty();
}

void WriteTmpFile::close() {
  if (_out.is_open()) _out.close();
}

Result<std::string> WriteTmpFile::done(const std::vector<std::vector<std::uint8_t>>& headerPart) {
  // Unlike add and flush, this fails on a closed stream, so a second done or one after close
  // reports an error.
  if (!_out.is_open()) return Failure("Cannot close file, because it was never opened");
  _out.flush();
  const bool written = static_cast<bool>(_out);
  _out.close();
  if (!written || _out.fail()) return Failure("Cannot finish writing " + _file.string() + ": " + systemError());

  // Opening with both in and out does not truncate, so the chunks stay and the slot can be
  // overwritten in place.
  std::fstream file(_file, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) return Failure("Cannot reopen " + _file.string() + ": " + systemError());
  auto finish = [&]() -> Result<std::string> {
    std::int64_t offsetPosition = 0;
    if (_sectionHeader) {
      // A section that does not begin with its header was damaged while it was written.
      if (_sectionHeader->read(file).isFailure()) return Failure(_file.string() + " does not begin with the section header");
      offsetPosition = tesmar_format::kSectionHeaderPartOffsetPosition;
    }
    file.seekg(0, std::ios::end);
    // Measured from the file, so bytes appended through other descriptors count too. Without a
    // section header, the 8-byte slot and 100 bytes of chunks give 108, which is written at
    // position 0, and the header part starts at byte 108.
    const std::int64_t headerPartOffset = file.tellg();
    file.seekp(offsetPosition);
    const auto offsetBytes = tesmar_format::uint64BigEndian(static_cast<std::uint64_t>(headerPartOffset));
    file.write(reinterpret_cast<const char*>(offsetBytes.data()), offsetBytes.size());
    file.seekp(headerPartOffset);
    for (const auto& block : headerPart) {
      file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    file.flush();
    if (!file) return Failure("Cannot write the header part of " + _file.string() + ": " + systemError());
    return Success<>::empty();
  };
  auto result = finish();
  tryCloseSync(file, _file);
  // After a failure the side file stays beside the unfinished section until dispose removes both.
  if (result.isSuccess() && _sideFile) tryDelete(*_sideFile);
  return result;
}

void WriteTmpFile::dispose() {
  close();
  tryDelete(_file);
  if (_sideFile) tryDelete(*_sideFile);
}

}  // namespace quantorium
