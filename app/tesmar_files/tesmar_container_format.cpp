/*
 * Turns file headers and section offsets into bytes and back with explicit shifts, so the result
 * does not depend on the byte order of the machine. Reading from a stream ends in the same check
 * as reading from a buffer. The rest derives the names of temporary files from their target and
 * draws chunk lengths from a generator the caller owns and whose state advances.
 */
#include "tesmar_files/tesmar_container_format.h"

#include <cstdio>
#include <sstream>

#include "core/atomic_file.h"
#include "foundation/named_loggers.h"

namespace quantorium {

std::array<std::uint8_t, MagicNumberAndVersion::kLength> MagicNumberAndVersion::toBytes() const {
  const auto version = _version.toBytes();
  // Each cast keeps the low byte: 0x098DD014 becomes 09 8D D0 14.
  return {static_cast<std::uint8_t>(_magicNumber >> 24), static_cast<std::uint8_t>(_magicNumber >> 16),
          static_cast<std::uint8_t>(_magicNumber >> 8),  static_cast<std::uint8_t>(_magicNumber),
          version[0], version[1], version[2], version[3]};
}

std::vector<std::uint8_t> MagicNumberAndVersion::fileWithBody(std::span<const std::uint8_t> body) const {
  const auto header = toBytes();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(header.size() + body.size());
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

Result<std::string, ConfigVersionNumber> MagicNumberAndVersion::readFromBuffer(std::span<const std::uint8_t> bytes) const {
  if (bytes.size() < kLength) {
    measurementIoLog()->warning("Header too short: " + std::to_string(bytes.size()) + " of 8 bytes");
    return Failure();
  }
  // Bytes are widened to unsigned before the shift; as int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  const std::uint32_t magic = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                              (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  if (magic != _magicNumber) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", magic);
    measurementIoLog()->warning(std::string("Invalid magic number: ") + hex);
    return Failure();
  }
  auto version = ConfigVersionNumber::fromBytes(bytes.subspan(4, ConfigVersionNumber::kByteLength));
  if (version.isFailure()) return Failure();
  measurementIoLog()->trace("Config Version Number: " + version.value().toString());
  return version;
}

Result<std::string, ConfigVersionNumber> MagicNumberAndVersion::read(std::istream& file) const {
  std::array<std::uint8_t, kLength> bytes{};
  file.read(reinterpret_cast<char*>(bytes.data()), kLength);
  // Passing only the count actually read makes a short file fail the length check, instead of
  // having the array's zero fill taken for header bytes.
  return readFromBuffer(std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(file.gcount())));
}

namespace tesmar_format {

namespace {
// Appends to the whole name, extension included: a.tesmar with _notes gives a.tesmar_notes in the
// same directory.
std::filesystem::path withSuffix(const std::filesystem::path& path, const std::string& suffix) {
  auto text = path.native();
  text += suffix;
  return std::filesystem::path(text);
}
}  // namespace

std::string randomUuidV4() {
  auto hex = randomHex(16);
  // Digit 12 holds the UUID version and digit 16 the variant. The variant keeps two random bits: e
  // is 14, 14 & 3 is 2, which picks a.
  hex[12] = '4';
  static constexpr char kVariant[] = "89ab";
  hex[16] = kVariant[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// Every call draws a new name, so the caller must keep the path; the other two names can be
// derived again.
std::filesystem::path sectionPathFor(const std::filesystem::path& target) { return withSuffix(target, "_" + randomUuidV4()); }
std::filesystem::path sectionSideFilePathFor(const std::filesystem::path& section) { return withSuffix(section, "_header"); }
std::filesystem::path notesPathFor(const std::filesystem::path& target) { return withSuffix(target, "_notes"); }

Result<std::string, std::int64_t> framesPerChunk(std::size_t deviceCount, std::mt19937_64& random,
                                                std::chrono::microseconds samplePeriod) {
  const std::int64_t hz = samplePeriod.count() > 0 ? 1'000'000 / samplePeriod.count() : 0;
  // Must come before the draw: either zero would give the distribution an upper bound of -1, below
  // its lower bound. A period above 1 000 000 us already rounds down to 0 Hz.
  if (hz <= 0 || deviceCount == 0) {
    return Failure("Sample period of " + std::to_string(samplePeriod.count()) +
                   " us gives a rate of 0 Hz; no frames per chunk can be drawn");
  }
  const std::int64_t base = 60 * hz;
  // Two devices at 100 Hz draw 0 to 199 around 6000, giving 5801 to 6199 frames.
  std::uniform_int_distribution<std::int64_t> spread(0, static_cast<std::int64_t>(deviceCount) * hz - 1);
  const std::int64_t r = spread(random);
  const bool plus = std::bernoulli_distribution(0.5)(random);
  if (plus || base - r < 1) return Success(base + r);
  return Success(base - r);
}

std::array<std::uint8_t, 8> uint64BigEndian(std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  // Fills from the last byte, which takes the lowest bits: 258 ends in 01 02. The index is signed
  // so that the loop can end below 0.
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return bytes;
}

std::uint64_t readUint64BigEndian(std::span<const std::uint8_t, 8> bytes) {
  std::uint64_t value = 0;
  for (const auto byte : bytes) value = (value << 8) | byte;
  return value;
}

}  // namespace tesmar_format
}  // namespace quantorium
