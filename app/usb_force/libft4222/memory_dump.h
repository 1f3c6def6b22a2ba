#pragma once
// Memory dumps (.load_raw): a force device's used flash as UTF-8 text, "Die d" before block 0 of a
// die, "Block b" before every block and one line per page of 2048 bytes as ", "-separated two-digit
// lower-case hex. Dumps run to about a gigabyte of text, so both directions stream by line and hold
// one block at a time; every line is bounded before it is read. A dump is written to a temporary
// file beside its target and renamed onto a name no earlier dump holds.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/result.h"
#include "usb_force/libft4222/usb_device_factory.h"

namespace quantorium {

inline constexpr std::size_t kDumpBlockBytes = 64 * 2048;

// The lines of block number a of a dump (without line feeds).
std::vector<std::string> writeMemoryDump(int blockNumber, const std::vector<std::uint8_t>& block);

// Appends the lines of each block, numbered from 0, to an open file. A block that is not 64 pages
// (the download's error marker among them) fails the write.
class MemoryDumpWriter {
 public:
  explicit MemoryDumpWriter(std::ofstream& out) : _out(&out) {}
  Result<std::string> add(const std::vector<std::uint8_t>& block);
  int blocksWritten() const { return _next; }

 private:
  std::ofstream* _out;
  int _next = 0;
  std::string _line;
};

// Reads the blocks of a dump file in file order, one per next(); a partial block at the end is
// dropped. Malformed UTF-8, a part that is not a hexadecimal byte and a line that overruns the
// block are failures naming the line.
class MemoryDumpReader {
 public:
  static Result<std::string, MemoryDumpReader> open(const std::filesystem::path& path);

  Result<std::string, std::optional<std::vector<std::uint8_t>>> next();

 private:
  explicit MemoryDumpReader(std::unique_ptr<std::ifstream> in, std::filesystem::path path)
      : _in(std::move(in)), _path(std::move(path)) {}
  Result<std::string> handleLine(std::string_view line);

  std::unique_ptr<std::ifstream> _in;
  std::filesystem::path _path;
  std::vector<std::uint8_t> _block = std::vector<std::uint8_t>(kDumpBlockBytes);
  std::size_t _position = 0;
  std::int64_t _lineNumber = 0;
  std::optional<std::vector<std::uint8_t>> _ready;
};

Result<std::string, std::vector<std::vector<std::uint8_t>>> readMemoryDump(const std::filesystem::path& path);

// A device whose memory is the dump: one die of all its blocks. The dump's text is read through
// once, which checks it, and its blocks are kept as bytes in an unnamed temporary file that the
// device's reads are served from, so a dump of any size takes the same memory and the text may
// change once the device exists. A temporary file that cannot be written fails the call.
Result<std::string, std::shared_ptr<LibFtDevice>> deviceFromDump(const std::filesystem::path& path);

struct MemoryDumpsWritten {
  std::vector<std::filesystem::path> paths;
  // One line per device whose dump failed; the other devices' dumps are kept.
  std::vector<std::string> failures;
};

// Dumps every connected device's used memory (to its last recording, else block 4 of die 0) into
// "load_raw/<day>/<name>-<day>.load_raw"; a second dump on one day takes "<name>-<day> (2)".
// Fails without a value only when the devices cannot be listed.
Result<int, MemoryDumpsWritten> createMeasurementDumpsFrom(const FileStorageRepository& storage,
                                                           const DeviceFactory& deviceFactory,
                                                           std::chrono::system_clock::time_point now =
                                                               std::chrono::system_clock::now());

// The same in a worker of its own, with the USB devices.
QCoro::Task<Result<int, MemoryDumpsWritten>> createMeasurementDumps(FileStorageRepository storage);

}  // namespace quantorium
