/*
 * Turns a domain mask into the bytes of a mask file and back. Writing nests table builders from
 * the area down to the cell, puts the format header before the finished bytes and hands them to a
 * worker. Reading is a chain in which each step removes one layer and passes the rest on: file,
 * bytes with header, body, table. A caller that already holds a later form can enter there and get
 * the same checks from that point. The first failure ends the chain, so no partly read mask is
 * returned.
 */
#include "tesmar_files/mask_file.h"

#include <limits>

#include "foundation/named_loggers.h"
#include "tesmar_files/tesmar_container_format.h"
#include "tesmar_files/tesmar_file_io.h"

namespace quantorium {

namespace zb = zelvo_buffers;

zb::ConfigurationObjectBuilder TesmarMaskSerializer::getConfigurationBuilderFromTesmarAreaConfiguration(
    const TesmarConfiguration& configuration) {
  return TesmarConfigurationFileMagician::serializeConfiguration(configuration);
}

// Areas, device parts and cells are stored in the order the domain mask lists them, and the reader
// appends them in stored order, so the order survives a round trip.
zb::TesmarMaskObjectBuilder TesmarMaskSerializer::createTesmarMaskBody(const TesmarMask& mask) {
  std::vector<zb::TesmarAreaObjectBuilder> areas;
  areas.reserve(mask.areas().size());
  for (const auto& area : mask.areas()) {
    std::vector<zb::TesmarAreaForDeviceObjectBuilder> parts;
    parts.reserve(area.areasForDevices().size());
    for (const auto& part : area.areasForDevices()) {
      std::vector<zb::SensorCellObjectBuilder> cells;
      cells.reserve(part.activeCells().size());
      for (const auto& cell : part.activeCells()) cells.push_back(TesmarConfigurationSerializer::createSensorCell(cell.cell));
      const auto& position = part.position().position;
      parts.push_back({.deviceId = part.deviceId(),
                       .configuration = getConfigurationBuilderFromTesmarAreaConfiguration(part.initialConfiguration()),
                       .deviceGeometryOriginInMaskSpace = zb::DeviceGeometryOriginInMaskSpaceObjectBuilder{
                           .vector = zb::DoubleVector3ObjectBuilder{.x = position.x, .y = position.y, .z = position.z}},
                       .includedCells = std::move(cells)});
    }
    zb::TesmarAreaObjectBuilder built{.tesmarAreasForDevices = std::move(parts), .name = area.name(), .uuid = area.uuid()};
    // An unset colour is left out; readers take an absent field (and a stored -1) as unset.
    if (area.colorAsArgb()) built.colorAsArgb = static_cast<std::int64_t>(*area.colorAsArgb());
    areas.push_back(std::move(built));
  }
  // The creation time is kept in whole milliseconds and the reader multiplies by 1000, so 1500 is
  // read back as 1500000 microseconds and finer digits are not restored.
  return {.tesmarAreas = std::move(areas),
          .uuid = mask.uuid(),
          .createdAtMsSinceEpoch = mask.createdAt().millisecondsSinceEpoch()};
}

std::vector<std::uint8_t> TesmarMaskSerializer::maskFileBytes(const TesmarMask& mask) {
  return tesmar_format::kMaskHeader.fileWithBody(createTesmarMaskBody(mask).toBytes());
}

// Path and mask are taken by value because the coroutine suspends during the write: the copies
// live in its frame, whereas references could outlast what the caller passed.
QCoro::Task<Result<TesmarMaskSerializerFailure, std::filesystem::path>> TesmarMaskSerializer::serializeTesmarMask(
    std::filesystem::path file, TesmarMask mask) const {
  auto bytes = maskFileBytes(mask);
  const auto written = co_await writeFileAtomicallyInWorker(file, std::move(bytes));
  if (written.isFailure()) co_return Failure(TesmarMaskSerializerFailure::fileWriteFailure);
  co_return Success(file);
}

// ---- reading ----------------------------------------------------------------------------------

std::optional<std::size_t> TesmarMaskDeserializer::bodyOffset(std::span<const std::uint8_t> file,
                                                              const ConfigVersionNumber& version) {
  if (version <= ConfigVersionNumber(0, 3)) {
    if (file.size() < 12) return std::nullopt;
    // The length is little-endian: bytes 2C 01 00 00 give 44 + 256 = 300, so the body begins at
    // 312. Each byte is widened before its shift, which keeps a top byte of 80 or more out of a
    // signed int's sign bit.
    const std::uint32_t skipped = std::uint32_t{file[8]} | (std::uint32_t{file[9]} << 8) | (std::uint32_t{file[10]} << 16) |
                                  (std::uint32_t{file[11]} << 24);
    return std::size_t{12} + skipped;
  }
  if (version == ConfigVersionNumber(0, 4)) return std::size_t{8};
  return std::nullopt;
}

QCoro::Task<Result<TesmarMaskDeserializerFailure, TesmarMask>> TesmarMaskDeserializer::deserializeTesmarMask(
    std::filesystem::path file) const {
  const auto bytes = co_await readWholeFileInWorker(file);
  if (bytes.isFailure()) {
    measurementIoLog()->error("Failed to read TesmarMask file: " + bytes.failure().value_or(file.string()));
    co_return Failure(TesmarMaskDeserializerFailure::fileReadFailure);
  }
  // Only the reading happens in the worker; the parsing follows here, while the local result still
  // owns the bytes that the span points to.
  co_return deserializeTesmarMaskFileBytes(bytes.value());
}

Result<TesmarMaskDeserializerFailure, TesmarMask> TesmarMaskDeserializer::deserializeTesmarMaskFileBytes(
    std::span<const std::uint8_t> bytes) const {
  const auto readFailure = [](const std::string& reason) -> Result<TesmarMaskDeserializerFailure, TesmarMask> {
    measurementIoLog()->error("Failed to read TesmarMask file: " + reason);
    return Failure(TesmarMaskDeserializerFailure::fileReadFailure);
  };
  if (bytes.size() < MagicNumberAndVersion::kLength) {
    return readFailure("the file holds " + std::to_string(bytes.size()) + " bytes, fewer than its 8-byte header");
  }
  const auto version = tesmar_format::kMaskHeader.readFromBuffer(bytes);
  if (version.isFailure()) return Failure(TesmarMaskDeserializerFailure::invalidMagicNumber);
  // Must come before bodyOffset, which returns none both for a short old file and for an unknown
  // version; without this check a truncated 0.3 file would be reported as unsupportedVersion.
  if (version.value() <= ConfigVersionNumber(0, 3) && bytes.size() < 12) {
    return readFailure("a version " + version.value().toString() + " file of " + std::to_string(bytes.size()) +
                       " bytes has no room for its skipped-block length");
  }
  const auto offset = bodyOffset(bytes, version.value());
  if (!offset) return Failure(TesmarMaskDeserializerFailure::unsupportedVersion);
  // The skipped length comes from the file, and subspan past the end is undefined behaviour. An
  // offset equal to the size passes: a 12-byte file with length 0 gives an empty body, which is
  // left to the table parser.
  if (*offset > bytes.size()) {
    return readFailure("the body offset " + std::to_string(*offset) + " lies beyond the end of the file (" +
                       std::to_string(bytes.size()) + " bytes)");
  }
  return deserializeTesmarMaskFromBytes(bytes.subspan(*offset));
}

Result<TesmarMaskDeserializerFailure, TesmarMask> TesmarMaskDeserializer::deserializeTesmarMaskFromBytes(
    std::span<const std::uint8_t> body) const {
  // The copy gives the body a buffer of its own, starting at the allocation's alignment whatever
  // offset it had in the file.
  auto table = zb::TesmarMask::fromBytes(std::vector<std::uint8_t>(body.begin(), body.end()));
  if (table.isFailure()) {
    measurementIoLog()->error("Failed to parse TesmarMask file: " + table.failure().value_or("invalid TesmarMask table"));
    return Failure(TesmarMaskDeserializerFailure::invalidFormat);
  }
  return deserializeTesmarMaskFromObjectBody(table.value());
}

Result<TesmarMaskDeserializerFailure, TesmarMask> TesmarMaskDeserializer::deserializeTesmarMaskFromObjectBody(
    const zb::TesmarMask& table) const {
  const auto parseFailure = [](const std::string& reason) -> Result<TesmarMaskDeserializerFailure, TesmarMask> {
    measurementIoLog()->error("Failed to parse TesmarMask file: " + reason);
    return Failure(TesmarMaskDeserializerFailure::invalidFormat);
  };
  const auto storedAreas = table.tesmarAreas();
  // An absent list is a failure, but a list that is present and empty gives a mask without areas.
  if (!storedAreas) return Failure(TesmarMaskDeserializerFailure::invalidFormat);

  std::vector<TesmarArea> areas;
  areas.reserve(storedAreas->size());
  for (const auto area : *storedAreas) {
    std::vector<TesmarAreaForDevice> parts;
    // An area without a list of parts is kept with no parts, while one incomplete part below
    // rejects the whole mask.
    if (const auto storedParts = area.tesmarAreasForDevices()) {
      parts.reserve(storedParts->size());
      for (const auto part : *storedParts) {
        const auto configurationTable = part.configuration();
        const auto includedCells = part.includedCells();
        if (!configurationTable || !includedCells) {
          return parseFailure("a device part of area " + std::string(area.uuid().value_or("")) +
                              " lacks its configuration or its included cells");
        }
        auto configuration = _configurationDeserializer.getConfigFrom(*configurationTable);
        if (configuration.isFailure()) return parseFailure(configuration.failure().value_or("unreadable configuration"));
        std::vector<TesmarAreaCell> cells;
        cells.reserve(includedCells->size());
        for (const auto cell : *includedCells) cells.push_back({TesmarSensorCellFromFlatBuffer::fromFlatBuffer(cell, "")});
        // Stays at its default when the origin or its vector is absent; unlike a missing
        // configuration, that does not fail the read.
        Point3 position;
        if (const auto origin = part.deviceGeometryOriginInMaskSpace()) {
          if (const auto vector = origin->vector()) position = {vector->x(), vector->y(), vector->z()};
        }
        parts.emplace_back(std::string(part.deviceId().value_or("")), std::move(configuration).value(),
                           DeviceGeometryOriginInMaskSpace{position}, std::move(cells));
      }
    }
    std::optional<std::string> name;
    if (const auto stored = area.name()) name = std::string(*stored);
    std::optional<std::uint32_t> color;
    // The field is wider than the colour so that -1 stays free for unset: opaque white,
    // 0xFFFFFFFF, is stored as 4294967295, differs from -1 and narrows back to the same 32 bits.
    if (area.colorAsArgb() != -1) color = static_cast<std::uint32_t>(area.colorAsArgb());
    areas.emplace_back(std::move(parts), std::string(area.uuid().value_or("")), std::move(name), color);
  }

  const auto uuid = table.uuid();
  // The mask's own uuid is required, whereas an area's missing uuid or a part's missing device id
  // becomes an empty string above.
  if (!uuid) return Failure(TesmarMaskDeserializerFailure::invalidFormat);
  const auto createdAtMs = table.createdAtMsSinceEpoch();
  // Keeps the multiplication by 1000 below from overflowing a signed 64-bit value, which would be
  // undefined. The limit is 9223372036854775: times 1000 it still fits, and one more would not.
  // The same bound is applied to times before the epoch.
  constexpr auto kLimitMs = std::numeric_limits<std::int64_t>::max() / 1000;
  if (createdAtMs > kLimitMs || createdAtMs < -kLimitMs) {
    return parseFailure("createdAtMsSinceEpoch " + std::to_string(createdAtMs) + " is out of range");
  }
  return Success(TesmarMask(std::string(*uuid), DateTime::local(createdAtMs * 1000), std::move(areas)));
}

}  // namespace quantorium
