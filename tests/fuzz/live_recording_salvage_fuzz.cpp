// The start-up salvage of a recording a crash left: the section files of its devices (each with
// the provisional sensor header beside it, and the notes), salvaged into the archive, and the
// archived file read back. A salvage that says it archived the recording must leave a file its
// reader takes whole; one that fails must leave the section files where they were.
//
// Input: a count of sections (1 to 3, bit 4 set: they are a rewrite of a finished file), then
// per section its length (u32, little endian), its bytes, the length of its header file (0: none)
// and that file's bytes; for a rewrite then the finished file's length and bytes; what is left is
// the notes and, as they are, the identification kept beside the recording.

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <unistd.h>

#include "core/storage_app_config.h"
#include "fuzz_support.h"
#include "measuring/live_recording_salvage.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace {

using namespace quantorium;
namespace fs = std::filesystem;

struct Input {
  std::span<const std::uint8_t> rest;
  std::uint32_t length() {
    std::uint8_t bytes[4] = {};
    const auto n = std::min<std::size_t>(4, rest.size());
    std::memcpy(bytes, rest.data(), n);
    rest = rest.subspan(n);
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
  }
  std::span<const std::uint8_t> take(std::size_t length) {
    const auto part = rest.first(std::min(length, rest.size()));
    rest = rest.subspan(part.size());
    return part;
  }
};

void write(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  fuzz::coreApplication();
  static const auto root = fs::temp_directory_path() / ("quantorium-fuzz-salvage-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  const auto temp = root / "temp";
  fs::create_directories(temp);

  Input in{std::span<const std::uint8_t>(data, size)};
  if (in.rest.empty()) return 0;
  const auto first = in.take(1)[0];
  const int sections = 1 + first % 3;
  const bool rewrite = (first & 0x10) != 0;
  const auto target = temp / "fuzz_unsynced.tesmar";
  write(target, {});
  for (int k = 0; k < sections; ++k) {
    const auto section = fs::path(target.native() + "_0123abcd-0000-4000-8000-00000000000" + std::to_string(k));
    write(section, in.take(in.length()));
    if (const auto header = in.length(); header > 0) write(fs::path(section.native() + "_header"), in.take(header));
  }
  // The finished file a rewrite's sections lie beside; one that holds nothing is a placeholder.
  if (rewrite) write(target, in.take(in.length()));
  if (!in.rest.empty()) {
    write(fs::path(target.native() + "_notes"), in.rest);
    write(identificationPathFor(target), in.rest);
  }

  auto left = takeLeftRecordings(temp);
  if (left.empty() || left[0].sections.empty()) __builtin_trap();
  const FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", root.string(), false}), root.string());
  const auto salvaged = fuzz::awaited(recoverLeftRecording(left[0], storage));
  if (salvaged.isSuccess() && !salvaged.value()) {
    // Settled: the sections' frames are all in the finished file, which stays.
    if (!left[0].rewriteOf || !fs::exists(*left[0].rewriteOf, ec)) __builtin_trap();
    return 0;
  }
  if (salvaged.isFailure()) {
    // Nothing of the frames is removed: every section stays for the next start.
    for (const auto& section : left[0].sections) {
      if (!fs::exists(section, ec)) __builtin_trap();
    }
    return 0;
  }
  const auto read = fuzz::awaited(TesmarIoMagician::createNoCache()->readMeasurementFromFile(salvaged.value()->file));
  if (read.isFailure()) __builtin_trap();
  return 0;
}
