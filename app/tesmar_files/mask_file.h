#pragma once
// The .tesmarmask file (header 0x098DD015 v0.4, then one TesmarMask table; files up to v0.3 hold
// a skipped block of N bytes, N at bytes 8-11, before the table) and the mapping between the
// TesmarMask table and the domain mask, which the container metadata uses too.

#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "domain/enum_names.h"
#include "domain/tesmar_mask.h"
#include "domain/version_number.h"
#include "foundation/result.h"
#include "schemas/tables/tesmar_mask.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium {

enum class TesmarMaskDeserializerFailure { fileReadFailure, invalidMagicNumber, unsupportedVersion, invalidFormat };
enum class TesmarMaskSerializerFailure { fileWriteFailure };

template <>
struct EnumNames<TesmarMaskDeserializerFailure> {
  static constexpr std::string_view typeName = "TesmarMaskDeserializerFailure";
  static constexpr std::array<std::string_view, 4> names{"fileReadFailure", "invalidMagicNumber", "unsupportedVersion",
                                                         "invalidFormat"};
};
template <>
struct EnumNames<TesmarMaskSerializerFailure> {
  static constexpr std::string_view typeName = "TesmarMaskSerializerFailure";
  static constexpr std::array<std::string_view, 1> names{"fileWriteFailure"};
};

class TesmarMaskSerializer {
 public:
  static zelvo_buffers::TesmarMaskObjectBuilder createTesmarMaskBody(const TesmarMask& mask);
  static zelvo_buffers::ConfigurationObjectBuilder getConfigurationBuilderFromTesmarAreaConfiguration(
      const TesmarConfiguration& configuration);
  // The whole file: the 8-byte header (v0.4) and the finished body.
  static std::vector<std::uint8_t> maskFileBytes(const TesmarMask& mask);

  // Builds the bytes first, then writes them in a worker through a temporary file beside the
  // target, so a failed write leaves any earlier mask whole.
  QCoro::Task<Result<TesmarMaskSerializerFailure, std::filesystem::path>> serializeTesmarMask(std::filesystem::path file,
                                                                                              TesmarMask mask) const;
};

class TesmarMaskDeserializer {
 public:
  explicit TesmarMaskDeserializer(TesmarConfigurationDeserializer configurationDeserializer = {})
      : _configurationDeserializer(configurationDeserializer) {}

  // Where the body of a file of this version begins: 8 for v0.4, 12 + N up to v0.3, none for any
  // other version. Fewer than 12 bytes of an old file give none too (the caller checks lengths).
  static std::optional<std::size_t> bodyOffset(std::span<const std::uint8_t> file, const ConfigVersionNumber& version);

  // Reads the file in a worker.
  QCoro::Task<Result<TesmarMaskDeserializerFailure, TesmarMask>> deserializeTesmarMask(std::filesystem::path file) const;
  // The bytes of a whole file.
  Result<TesmarMaskDeserializerFailure, TesmarMask> deserializeTesmarMaskFileBytes(std::span<const std::uint8_t> bytes) const;
  // The bytes of a body (a TesmarMask table).
  Result<TesmarMaskDeserializerFailure, TesmarMask> deserializeTesmarMaskFromBytes(std::span<const std::uint8_t> body) const;
  // A table already verified, as embedded in a container's metadata. A device part without its
  // configuration or included cells, or an unreadable configuration, is invalidFormat with the
  // cause logged as "Failed to parse TesmarMask file: ..."; no areas or no uuid is invalidFormat.
  Result<TesmarMaskDeserializerFailure, TesmarMask> deserializeTesmarMaskFromObjectBody(
      const zelvo_buffers::TesmarMask& table) const;

 private:
  TesmarConfigurationDeserializer _configurationDeserializer;
};

}  // namespace quantorium
