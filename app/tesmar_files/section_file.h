#pragma once
// The temporary section file of one device while a measurement is written: the section header,
// 8 bytes for the header-part offset H, the chunks, and at the end the header part (sensor header,
// chunk index). Without a section header (the force half) H lies at 0 and the chunks begin at 8.
//
// Thread contract: the methods block on file I/O and run in workers. One thread at a time uses an
// instance; the writer hands it from worker to worker under the device's lock.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "tesmar_files/tesmar_container_format.h"

namespace quantorium {

class WriteTmpFile {
 public:
  WriteTmpFile(std::filesystem::path file, std::optional<MagicNumberAndVersion> sectionHeader);
  ~WriteTmpFile();
  WriteTmpFile(const WriteTmpFile&) = delete;
  WriteTmpFile& operator=(const WriteTmpFile&) = delete;

  const std::filesystem::path& file() const { return _file; }
  // The "_header" side file, made when openWrite is given header bytes.
  const std::optional<std::filesystem::path>& sideFile() const { return _sideFile; }
  bool isOpen() const { return _out.is_open(); }

  // Creates the file (and missing parent folders), writes the section header and 8 zero bytes
  // through to the file, and keeps the provisional header bytes in the side file. Nothing when already open.
  Result<std::string> openWrite(std::span<const std::uint8_t> provisionalHeader);
  // Appends bytes; nothing when never opened.
  Result<std::string> add(std::span<const std::uint8_t> bytes);
  Result<std::string> flush();
  void close();

  // Writes H (the file's length before the header part) at its place and appends the given
  // blocks as the header part, then removes the side file. A failure is passed on: a section
  // whose header part is missing or incomplete must never be copied into a container.
  Result<std::string> done(const std::vector<std::vector<std::uint8_t>>& headerPart);

  // Closes and deletes the section file and its side file, ignoring failed deletes.
  void dispose();

 private:
  std::filesystem::path _file;
  std::optional<MagicNumberAndVersion> _sectionHeader;
  std::optional<std::filesystem::path> _sideFile;
  std::ofstream _out;
};

}  // namespace quantorium
