/*
 * Maps recording statuses to the numbers the file stores and back, and derives the frame interval,
 * hardware identifiers and equality of a header. One table serves both status directions. A stored
 * number that is unknown is reported as a failure, while an unusable sampling rate yields 0, which
 * callers must test before using the interval.
 */
#include "domain/tesmar_firmware_file.h"

#include <cmath>
#include <tuple>

namespace quantorium {

namespace {
// Indexed by the enum's numeric value, so the order must follow the declaration of
// MeasurementStatus: incomplete is index 2 and is stored as 2000.
constexpr std::array<std::uint16_t, 3> kStoredValues = {0, 1, 2000};
}  // namespace

std::uint16_t storedValueOf(MeasurementStatus status) {
  const auto index = static_cast<std::size_t>(status);
  // A status outside the enum is stored as 1, the value of genericError.
  return index < kStoredValues.size() ? kStoredValues[index] : kStoredValues[1];
}

Result<std::string, MeasurementStatus> measurementStatusFromStoredValue(std::int64_t value) {
  for (std::size_t i = 0; i < kStoredValues.size(); ++i) {
    if (kStoredValues[i] == value) return Success(static_cast<MeasurementStatus>(i));
  }
  return Failure("Invalid value: " + std::to_string(value));
}

TesmarHardwareIdentifiers TesmarFirmwareFileHeader::hardwareIdentifiers() const {
  return TesmarHardwareIdentifiers(sensorSystemId, tesmarId, tesmarHardwareVersion, tesmarFirmwareVersion, plugId,
                                   plugHardwareVersion, plugFirmwareVersion);
}

std::int64_t TesmarFirmwareFileHeader::samplingIntervalUs() const {
  // Checked before anything divides by the rate or casts the quotient: up to 2 s (0.5 Hz, which
  // still rounds to 1 Hz) and from 1 us.
  constexpr double kLongestUs = 2'000'000;
  // Written as a negated comparison so that NaN is rejected as well.
  if (!(samplingRateHz > 0) || !std::isfinite(samplingRateHz)) return 0;
  const double micros = 1'000'000.0 / samplingRateHz;
  // A denormal rate makes the quotient infinite and fails the upper bound; 2,000,000 Hz gives 0.5
  // and fails the lower.
  if (!(micros >= 1 && micros <= kLongestUs)) return 0;
  // The fraction is cut off: 300 Hz gives 3333.33 and returns 3333.
  return static_cast<std::int64_t>(micros);
}

namespace {
auto comparedFields(const TesmarFirmwareFileHeader& h) {
  // Ties references, so no text or vector is copied for a comparison. A new header field takes
  // part in equality once it is added here.
  return std::tie(h.configurationOffset, h.configurationLength, h.dataLength, h.startTimeUs, h.duration, h.status,
                  h.value9, h.trailerLength, h.value11, h.matrixRows, h.matrixColumns, h.cellValueCount, h.value15,
                  h.value16, h.value17, h.value18, h.value19, h.value20, h.samplingRateHz, h.value22, h.value23,
                  h.value24, h.pairedDeviceCount, h.sensorSystemId, h.tesmarId, h.deviceName, h.tesmarHardwareVersion,
                  h.tesmarFirmwareVersion, h.text6, h.plugId, h.plugHardwareVersion, h.plugFirmwareVersion,
                  h.activeCellBits, h.cellValues, h.trailer);
}
}  // namespace

bool TesmarFirmwareFileHeader::operator==(const TesmarFirmwareFileHeader& o) const {
  return fileVersion == o.fileVersion && secondVersion == o.secondVersion && comparedFields(*this) == comparedFields(o);
}

}  // namespace quantorium
