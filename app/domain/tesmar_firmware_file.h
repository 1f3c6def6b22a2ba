#pragma once
// A raw recording made on a TESMAR device's SD card: the header the device writes in front of its
// embedded configuration and frame data, and the file as the reader hands it over.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "domain/enum_names.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"
#include "domain/version_number.h"

namespace quantorium {

// How a device recording ended. Declared in member order; the file stores other values (see
// storedValueOf).
enum class MeasurementStatus { noErrors, genericError, incomplete };

template <>
struct EnumNames<MeasurementStatus> {
  static constexpr std::string_view typeName = "MeasurementStatus";
  static constexpr std::array<std::string_view, 3> names = {"noErrors", "genericError", "incomplete"};
};

// 0, 1 and 2000.
std::uint16_t storedValueOf(MeasurementStatus status);
// Any other value fails with "Invalid value: " and the value.
Result<std::string, MeasurementStatus> measurementStatusFromStoredValue(std::int64_t value);

// The header values in file order, with the file's widths. The values the system does not
// interpret are kept so that the header can be compared and written back unchanged.
struct TesmarFirmwareFileHeader {
  TesmarVersionNumber fileVersion;  // from 0.2 on the header holds pairedDeviceCount
  std::uint32_t configurationOffset = 0;
  TesmarVersionNumber secondVersion;
  std::uint32_t configurationLength = 0;
  std::uint64_t dataLength = 0;   // bytes of frame data
  std::uint64_t startTimeUs = 0;  // recordings are matched by it
  std::chrono::microseconds duration{0};
  MeasurementStatus status = MeasurementStatus::noErrors;
  std::uint32_t value9 = 0;
  std::uint8_t trailerLength = 0;
  std::uint16_t value11 = 0;
  std::uint8_t matrixRows = 0;
  std::uint8_t matrixColumns = 0;
  std::uint16_t cellValueCount = 0;
  std::uint8_t value15 = 0;
  std::uint16_t value16 = 0;
  double value17 = 0;  // 32-bit floats in the file
  double value18 = 0;
  std::uint16_t value19 = 0;
  double value20 = 0;
  double samplingRateHz = 0;
  std::uint16_t value22 = 0;
  std::uint16_t value23 = 0;
  std::uint16_t value24 = 0;
  std::optional<std::uint16_t> pairedDeviceCount;  // absent before version 0.2
  std::string sensorSystemId;
  std::string tesmarId;
  std::string deviceName;
  std::string tesmarHardwareVersion;
  std::string tesmarFirmwareVersion;
  std::string text6;
  std::string plugId;
  std::string plugHardwareVersion;
  std::string plugFirmwareVersion;
  std::vector<std::uint8_t> activeCellBits;  // one bit per crossing of the electrical matrix
  std::vector<std::uint16_t> cellValues;
  std::vector<std::uint8_t> trailer;
  std::vector<std::uint8_t> embeddedConfiguration;  // empty when the device had none

  // The seven texts that replace a configuration's identifiers when a recording is imported.
  TesmarHardwareIdentifiers hardwareIdentifiers() const;
  // Microseconds between frames from the file's rate; 0 when the rate gives no usable interval (not
  // a positive number, or one that rounds to 0 Hz or to 0 us, tiny and denormal rates among them).
  std::int64_t samplingIntervalUs() const;

  // Over every field but the embedded configuration.
  bool operator==(const TesmarFirmwareFileHeader& o) const;
};

// The frames of a raw recording, read on demand from the frame data. Single use: each frame is
// handed out once, in file order.
class TesmarFirmwareFrameSource {
 public:
  virtual ~TesmarFirmwareFrameSource() = default;
  // The next frame, std::nullopt after the last, or a failure that says what could not be read.
  virtual Result<std::string, std::optional<TesmarFrame>> next() = 0;
};

class TesmarFirmwareFile {
 public:
  TesmarFirmwareFile(TesmarFirmwareFileHeader header, std::unique_ptr<TesmarFirmwareFrameSource> frames)
      : _header(std::move(header)), _frames(std::move(frames)) {}

  const TesmarFirmwareFileHeader& header() const { return _header; }
  // Null when the file was built without frames.
  TesmarFirmwareFrameSource* frames() const { return _frames.get(); }

 private:
  TesmarFirmwareFileHeader _header;
  std::unique_ptr<TesmarFirmwareFrameSource> _frames;
};

}  // namespace quantorium
