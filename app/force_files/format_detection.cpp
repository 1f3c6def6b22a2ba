/*
 * Decides a file's kind in stages: its name, then its last bytes, then its first 1024 bytes. A
 * name that settles it returns before the file is touched, so such a success does not show that
 * the file exists. The legacy header parser is the last test; its one length check covers the
 * small readers above it, which check nothing themselves. I/O errors give unreadable, and content
 * that fits no kind gives notAMeasurement.
 */
#include "force_files/format_detection.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

#include "foundation/ascii_case.h"
#include "schemas/util.h"

namespace quantorium {

namespace {

// One past the last byte the header parser uses, the flag at 697; a bad time is reported here and
// not at 641 or 649.
constexpr std::size_t kTimesEnd = 698;
// Measurements lie within a few centuries of the epoch; far outside lies garbage, and a float64
// beyond 64-bit milliseconds cannot be truncated at all.
constexpr double kMaxLegacyTimeMs = 1.0e16;

std::uint8_t byteAt(std::span<const std::uint8_t> bytes, std::size_t at) { return bytes[at]; }

double float64At(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint64_t bits = 0;
  // Little-endian in the file: starting at the highest byte, each turn shifts the earlier ones up,
  // so the result does not depend on the host's byte order.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[at + static_cast<std::size_t>(i)];
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Little-endian units; the caller must have checked that 2 * units bytes exist from at on. Only
// zeros at the end are cut, so an inner zero stays in the text.
std::string utf16TextAt(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t units) {
  std::u16string text;
  for (std::size_t i = 0; i < units; ++i) {
    text.push_back(static_cast<char16_t>(bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8)));
  }
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

bool flagAt(std::span<const std::uint8_t> bytes, std::size_t at) { return bytes[at] == 1; }

// 1 January 1900, 00:00 local time, in ms since the epoch.
std::int64_t startOf1900LocalMs() {
  std::tm fields{};
  // tm_year counts from 1900; tm_isdst of -1 below leaves daylight saving to the library.
  fields.tm_year = 0;
  fields.tm_mon = 0;
  fields.tm_mday = 1;
  fields.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&fields)) * 1000;
}

bool endsWithSeparator(std::span<const char> tail) {
  const auto& separator = zelvo_buffers::zelvoBufferSeparator();
  return tail.size() >= separator.size() &&
         std::equal(separator.begin(), separator.end(), tail.end() - static_cast<std::ptrdiff_t>(separator.size()),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

}  // namespace

std::string toString(FileFormat format) {
  // Indexed by the enum's value, so the names must keep its order.
  static constexpr const char* kNames[] = {"loadLegacy", "drevix", "load", "tesmar", "txt"};
  return std::string("FileFormat.") + kNames[static_cast<int>(format)];
}

std::string toString(FormatFailure failure) {
  return failure == FormatFailure::notAMeasurement ? "FormatFailure.notAMeasurement" : "FormatFailure.unreadable";
}

Result<std::int64_t, OmbrilexMeasurementMainHeader> ombrilexMeasurementMainHeaderFromLoadfile(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kLegacyMainHeaderLength) return Failure(std::int64_t{0});
  const double start = float64At(bytes, 641);
  const double end = float64At(bytes, 649);
  for (const double time : {start, end}) {
    // Guards the casts below: 1.0e16 is well under the 64-bit limit of about 9.2e18. isfinite is
    // needed because a NaN would pass the fabs test.
    if (!std::isfinite(time) || std::fabs(time) > kMaxLegacyTimeMs) return Failure(static_cast<std::int64_t>(kTimesEnd));
  }
  OmbrilexMeasurementMainHeader header;
  header.subjectName = utf16TextAt(bytes, 1, 64);
  // 252 units are 504 bytes, so this text ends at 641, where the start time begins.
  header.comment = utf16TextAt(bytes, 137, 252);
  header.startTimeMsSinceEpoch = static_cast<std::int64_t>(std::trunc(start));
  header.endTimeMsSinceEpoch = static_cast<std::int64_t>(std::trunc(end));
  header.hasSmartphoneAcceleration = flagAt(bytes, 665);
  header.hasPressure = flagAt(bytes, 666);
  header.sensorsCount = byteAt(bytes, 667);
  header.noteCount = byteAt(bytes, 696);
  header.hasSmartphoneGyro = flagAt(bytes, 697);
  return Success(std::move(header));
}

Result<FormatFailure, FileFormat> determineFormat(const std::filesystem::path& file) {
  const std::string path = file.string();
  std::string lowered = path;
  lowered = asciiLower(lowered);
  if (lowered.ends_with(".pdo")) return Success(FileFormat::load);
  const auto dot = path.rfind('.');
  // The part after the last dot of the whole path; a path without a dot is taken whole, so a file
  // given as just txt counts as txt.
  const std::string last = dot == std::string::npos ? path : path.substr(dot + 1);
  if (last == "txt") return Success(FileFormat::txt);
  if (last == "tesmar") return Success(FileFormat::tesmar);

  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return Failure(FormatFailure::unreadable);
  const auto separatorLength = zelvo_buffers::kZelvoBufferSeparatorLength;
  // Also keeps the unsigned subtraction for the seek from wrapping.
  if (size < separatorLength) return Failure(FormatFailure::notAMeasurement);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure(FormatFailure::unreadable);
  std::array<char, zelvo_buffers::kZelvoBufferSeparatorLength> tail{};
  in.seekg(static_cast<std::streamoff>(size - separatorLength));
  if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return Failure(FormatFailure::unreadable);
  // Tested before the legacy header, so a file ending in the separator never reaches that test.
  // The suffix is compared exactly: a.LOAD with a separator gives drevix.
  if (endsWithSeparator(tail)) return Success(path.ends_with(".load") ? FileFormat::load : FileFormat::drevix);

  if (size < kLegacyMainHeaderLength) return Failure(FormatFailure::notAMeasurement);
  std::vector<std::uint8_t> head(kLegacyMainHeaderLength);
  in.clear();
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) {
    return Failure(FormatFailure::unreadable);
  }
  const auto header = ombrilexMeasurementMainHeaderFromLoadfile(head);
  if (header.isFailure()) return Failure(FormatFailure::notAMeasurement);
  const auto& main = header.value();
  if (main.sensorsCount < 0 || main.sensorsCount > 100) return Failure(FormatFailure::notAMeasurement);
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (main.startTimeMsSinceEpoch < startOf1900LocalMs() || main.startTimeMsSinceEpoch > nowMs) {
    return Failure(FormatFailure::notAMeasurement);
  }
  return Success(FileFormat::loadLegacy);
}

}  // namespace quantorium
