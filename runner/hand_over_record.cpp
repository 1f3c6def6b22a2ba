#include "hand_over_record.h"

#include <QStringDecoder>

#include <algorithm>

namespace quantorium {

namespace {

std::uint32_t readU32(std::span<const std::uint8_t, kHandOverRecordSize> record, std::size_t at) {
  return static_cast<std::uint32_t>(record[at]) | static_cast<std::uint32_t>(record[at + 1]) << 8 |
         static_cast<std::uint32_t>(record[at + 2]) << 16 | static_cast<std::uint32_t>(record[at + 3]) << 24;
}

void writeU32(std::span<std::uint8_t, kHandOverRecordSize> record, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) record[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<std::u16string> handOverUtf16(const std::string& utf8) {
  // A leading U+FEFF is part of the name, not a mark to drop.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString text = decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
  if (decoder.hasError()) return std::nullopt;
  return text.toStdU16String();
}

bool writeHandOverRecord(std::span<std::uint8_t, kHandOverRecordSize> record, const std::u16string& path) {
  if (path.size() > kHandOverMaxCharacters) return false;
  writeU32(record, 0, kHandOverMagic);
  writeU32(record, 4, static_cast<std::uint32_t>((path.size() + 1) * 2));
  std::size_t at = 8;
  for (const char16_t unit : path) {
    record[at++] = static_cast<std::uint8_t>(unit & 0xff);
    record[at++] = static_cast<std::uint8_t>(unit >> 8);
  }
  record[at++] = 0;
  record[at++] = 0;
  return true;
}

std::optional<std::u16string> readHandOverRecord(std::span<const std::uint8_t, kHandOverRecordSize> record) {
  if (readU32(record, 0) != kHandOverMagic) return std::nullopt;
  const std::uint32_t length = readU32(record, 4);
  if (length == 0) return std::nullopt;
  // A length beyond the field is bounded by it; the NUL ends the path in either case.
  const std::size_t units = std::min<std::size_t>(length / 2, kHandOverPathUnits);
  std::u16string path;
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = static_cast<char16_t>(record[8 + 2 * i] | record[9 + 2 * i] << 8);
    if (unit == 0) break;
    path.push_back(unit);
  }
  return path;
}

std::u16string utf16FromLittleEndian(std::string_view bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::string handOverUtf8(const std::u16string& path) {
  // A lone surrogate is not text; Qt would turn it into a replacement character silently.
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char16_t unit = path[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= path.size() || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) return {};
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return {};
    }
  }
  // Taken unit by unit: reading it as UTF-16 would drop a leading U+FEFF as a byte-order mark.
  return QString(reinterpret_cast<const QChar*>(path.data()), static_cast<qsizetype>(path.size())).toStdString();
}

}  // namespace quantorium
