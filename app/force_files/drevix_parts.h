#pragma once
// Drevix parts: a Drevix table, as a zlib stream (header 0x78 0x01, raw deflate at level 6,
// Adler-32), padded with PKCS #7 and encrypted with AES-128-CTR; on disk each part is followed by
// the buffer separator. A stream is parts back to back; decoding one joins them into one Drevix.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"
#include "schemas/encryption.h"
#include "schemas/tables/drevix.h"

namespace quantorium {

// Every decoding failure is the same to the caller: the stream gives no partial result.
struct DrevixReadFailure {
  std::string toString() const { return "DrevixReadFailure"; }
  bool operator==(const DrevixReadFailure&) const = default;
};

// Inflated parts larger than this are refused: imported streams come from users, and a few
// kilobytes of deflate data could otherwise claim gigabytes. A part of the writer holds about one
// minute of frames, far below it.
inline constexpr std::size_t kMaxInflatedDrevixPartBytes = std::size_t{256} << 20;

zelvo_buffers::AccelerationDataBodyObjectBuilder accelObjectBuilder(const InertialDataPoint& sample);
zelvo_buffers::GyroDataBodyObjectBuilder gyroObjectBuilder(const InertialDataPoint& sample);

// A Drevix of the bodies and the smartphone samples, and nothing else.
zelvo_buffers::DrevixObjectBuilder drevixFrom(std::vector<zelvo_buffers::BodyObjectBuilder> bodies,
                                             const std::vector<InertialDataPoint>& accelerations,
                                             const std::vector<InertialDataPoint>& gyroscopes);

// The zlib stream of `plain` as the writer makes it: 0x78 0x01, deflate at `level` (6 unless a
// caller trades size for speed), Adler-32.
std::vector<std::uint8_t> zlibCompress(std::span<const std::uint8_t> plain, int level = 6);
// Any valid zlib stream, inflated whole; a failure past `limit` bytes or on damaged data.
Result<std::string, std::vector<std::uint8_t>> zlibInflate(std::span<const std::uint8_t> compressed,
                                                           std::size_t limit = kMaxInflatedDrevixPartBytes);

// The ciphertext of one part, without the separator (the caller writes it).
std::vector<std::uint8_t> drevixToUint8List(const zelvo_buffers::DrevixObjectBuilder& drevix,
                                            const zelvo_buffers::BufferEncryptionSettings& settings,
                                            int compressionLevel = 6);

// The ciphertexts of the parts of a stream, in order; bytes after the last separator are dropped.
std::vector<std::vector<std::uint8_t>> separateDrevixParts(std::span<const std::uint8_t> stream);

// The joined result of a whole stream as a builder, and read back from its own finished buffer.
Result<DrevixReadFailure, zelvo_buffers::DrevixObjectBuilder> drevixObjectBuilderFromUint8List(
    std::span<const std::uint8_t> stream, const zelvo_buffers::BufferEncryptionSettings& settings);
Result<DrevixReadFailure, zelvo_buffers::Drevix> drevixFromUint8List(
    std::span<const std::uint8_t> stream, const zelvo_buffers::BufferEncryptionSettings& settings);

// Builders of read tables, for copying a table into a new buffer unchanged. The enum readers
// may fail on a value the schema does not define.
Result<std::string, zelvo_buffers::MainHeaderObjectBuilder> mainHeaderObjectBuilderOf(
    const zelvo_buffers::MainHeader& header);
Result<std::string, zelvo_buffers::SensorHeaderObjectBuilder> sensorHeaderObjectBuilderOf(
    const zelvo_buffers::SensorHeader& header);
Result<std::string, zelvo_buffers::BodyObjectBuilder> bodyObjectBuilderOf(const zelvo_buffers::Body& body);

}  // namespace quantorium
