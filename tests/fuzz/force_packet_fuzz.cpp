// Data pages of force packets. The first six bytes choose the reader's settings as a header would
// (packet size, values per packet, division, IMU code, resolution code); the rest are pages.

#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "force_format/force_measurement_packets.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  if (size < 6) return 0;
  const auto division = static_cast<OmbrilexSensorDivision>(data[2] % 16);
  const int imuCodes[] = {0, 2, 4, 6};
  Option<OmbrilexImuOptions> imu = None<>();
  if (data[3] & 0x80) imu = Some(ombrilexImuOptionsFromInt(imuCodes[data[3] & 3]));
  PacketReaderInput input{std::chrono::microseconds(data[4] * 100), 0.1 * data[5], division, data[1], data[0], imu,
                          static_cast<int>(lengthOf(division))};
  RawForceMeasurementPacketReader reader(input);
  const auto pages = std::span(data + 6, size - 6);
  for (std::size_t at = 0; at < pages.size(); at += 2048) {
    auto packets = reader.readDataPacketPage(pages.subspan(at, std::min<std::size_t>(2048, pages.size() - at)));
    if (packets.isFailure()) break;
  }
  return 0;
}
