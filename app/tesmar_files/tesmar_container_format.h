#pragma once
// The byte layout of the .tesmar container and of its temporary per-device section files, the
// 8-byte header that the container, the section files, the mask and the configuration files begin
// with, and the rule for the number of frames in one chunk. Writer and reader both take every
// position from here.
//
// Container, N devices ("sep" = the 22-byte buffer separator):
//   [0, 8)            header 0x098DD014 v0.3
//   [8, 8 + R)        reserve: main header, sep, analysis information, sep, transformation, sep,
//                     device indices, sep, zero fill; R = 64 N + L(main) + L(analysis) + L(transformation) + 4 * 22
//   [8 + R, +22)      sep (end of the reserve)
//   device area       per device: sensor header, sep, chunk index, sep, chunk 0, sep, ..., chunk k-1, sep; then sep
//   metadata, sep
// Section file: header 0x098DD013 v0.1, H (u64 big-endian) at 8, chunks from 16, header part at H.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "domain/version_number.h"
#include "foundation/result.h"
#include "schemas/util.h"

namespace quantorium {

class MagicNumberAndVersion {
 public:
  static constexpr std::size_t kLength = 8;

  constexpr MagicNumberAndVersion(std::uint32_t magicNumber, ConfigVersionNumber version)
      : _magicNumber(magicNumber), _version(version) {}

  constexpr std::uint32_t magicNumber() const { return _magicNumber; }
  constexpr const ConfigVersionNumber& version() const { return _version; }

  // Magic number big-endian, then major and minor, each 16-bit little-endian.
  std::array<std::uint8_t, kLength> toBytes() const;
  // A whole file: these 8 bytes followed by the body.
  std::vector<std::uint8_t> fileWithBody(std::span<const std::uint8_t> body) const;
  // Always 8: the position at which the blocks behind a header begin.
  static constexpr std::size_t length() { return kLength; }

  // Checks the magic number of the first 8 bytes and gives the stored version, which is never
  // compared: each caller decides which versions it accepts. A wrong magic number logs
  // "Invalid magic number: <hex>" as a warning; fewer than 8 bytes fail too. Failures carry no value.
  Result<std::string, ConfigVersionNumber> readFromBuffer(std::span<const std::uint8_t> bytes) const;
  // Reads 8 bytes at the stream's position (which then lies 8 bytes further on) and checks them.
  Result<std::string, ConfigVersionNumber> read(std::istream& file) const;

  friend constexpr bool operator==(const MagicNumberAndVersion& a, const MagicNumberAndVersion& b) {
    return a._magicNumber == b._magicNumber && a._version == b._version;
  }

 private:
  std::uint32_t _magicNumber;
  ConfigVersionNumber _version;
};

namespace tesmar_format {

// The four headers the system writes. The pressure files' magic numbers are consecutive.
inline constexpr MagicNumberAndVersion kSectionHeader{0x098DD013, ConfigVersionNumber(0, 1)};
inline constexpr MagicNumberAndVersion kContainerHeader{0x098DD014, ConfigVersionNumber(0, 3)};
inline constexpr MagicNumberAndVersion kMaskHeader{0x098DD015, ConfigVersionNumber(0, 4)};
inline constexpr MagicNumberAndVersion kConfigurationHeader{0x3ADF1E29, ConfigVersionNumber(0, 1)};

inline constexpr std::int64_t kSeparatorLength = static_cast<std::int64_t>(zelvo_buffers::kZelvoBufferSeparatorLength);
inline constexpr std::int64_t kHeaderLength = static_cast<std::int64_t>(MagicNumberAndVersion::kLength);

// Room in the reserve for the device-index block, per device; the block must fit in it.
inline constexpr std::int64_t kDeviceIndexRoomPerDevice = 64;
// Separators inside the reserve: after the main header, the analysis information, the
// transformation and the device-index block.
inline constexpr std::int64_t kReserveSeparatorCount = 4;

// R: the length of regions 2 to 10 (everything between the header and the separator that ends the reserve).
constexpr std::int64_t reserveLength(std::int64_t deviceCount, std::int64_t mainHeaderLength,
                                     std::int64_t analysisInformationLength, std::int64_t transformationLength) {
  return kDeviceIndexRoomPerDevice * deviceCount + mainHeaderLength + analysisInformationLength +
         transformationLength + kReserveSeparatorCount * kSeparatorLength;
}

// Absolute offset of the first byte of the device area: 8 + R + 22. Device-index offsets count from here.
constexpr std::int64_t deviceAreaStart(std::int64_t reserve) { return kHeaderLength + reserve + kSeparatorLength; }

// Section file positions (with the section header; the force half writes none and starts H at 0).
inline constexpr std::int64_t kSectionHeaderPartOffsetPosition = 8;
inline constexpr std::int64_t kSectionChunkAreaStart = 16;
inline constexpr std::int64_t kSectionHeaderPartOffsetLength = 8;

// Sections are copied into the container in reads of at most this many bytes.
inline constexpr std::size_t kCopyBlockLength = 1'048'576;

// Temporary files beside a target: named by appending to the target's full path.
std::filesystem::path sectionPathFor(const std::filesystem::path& target);  // "_" + random UUID v4
std::filesystem::path sectionSideFilePathFor(const std::filesystem::path& section);  // "_header"
std::filesystem::path notesPathFor(const std::filesystem::path& target);  // "_notes"

// A random UUID version 4 in its 36-character text form.
std::string randomUuidV4();

// The number of frames in one chunk of a device: one minute of frames at the device's rate
// (hz = 1 000 000 / period, remainder dropped), plus or minus a uniform draw from [0, N * hz),
// N = the devices of the write. A rate of 0 Hz fails. Where the minus sign would give a count
// below 1 (more than 60 devices) the plus sign is taken, so memory stays bounded by one chunk.
Result<std::string, std::int64_t> framesPerChunk(std::size_t deviceCount, std::mt19937_64& random,
                                                std::chrono::microseconds samplePeriod);

// Unsigned 64-bit big-endian, the encoding of a section's header-part offset H.
std::array<std::uint8_t, 8> uint64BigEndian(std::uint64_t value);
std::uint64_t readUint64BigEndian(std::span<const std::uint8_t, 8> bytes);

}  // namespace tesmar_format
}  // namespace quantorium
