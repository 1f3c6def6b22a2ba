/*
 * Builds a complete recording file in two passes over the plan's frames. The first pass counts the
 * frames the card holds and finds the first and last of them, because the header in front of the
 * packets states the data size, start time and duration. The second pass encodes the packets and
 * writes them in blocks to a .part file that is renamed at the end. Small append helpers put
 * numbers down low byte first, so the bytes do not depend on the host.
 */
#include "sd_card_recording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace tesmar_emulator {

namespace {

using Bytes = std::vector<std::uint8_t>;

void u8(Bytes& b, std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
void u16(Bytes& b, std::uint32_t v) {
  u8(b, v & 0xFF);
  u8(b, (v >> 8) & 0xFF);
}
void u32(Bytes& b, std::uint32_t v) {
  u16(b, v & 0xFFFF);
  u16(b, v >> 16);
}
void u64(Bytes& b, std::uint64_t v) {
  u32(b, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  u32(b, static_cast<std::uint32_t>(v >> 32));
}
void f32(Bytes& b, float f) {
  std::uint32_t v;
  // Copies the bit pattern instead of converting the value, so 1.0f is stored as 00 00 80 3F.
  std::memcpy(&v, &f, 4);
  u32(b, v);
}
void text(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

}  // namespace

std::int16_t emulatedCellValue(std::uint32_t frameNumber, std::size_t cell) {
  // The cast to int comes before the subtraction so the result can go below zero; values run from
  // -1000 to 3095. Frame 5000, cell 10 gives 5010 % 4096 - 1000 = -86.
  return static_cast<std::int16_t>(static_cast<int>((frameNumber + cell) % 4096) - 1000);
}

std::string recordingNameAt(std::int64_t deviceMicros, int number) {
  const std::time_t seconds = static_cast<std::time_t>(deviceMicros / 1'000'000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char name[64];
  std::snprintf(name, sizeof name, "%02d%02d%02d_%02d%02d%02d_EM01_%04d", parts.tm_year % 100, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, number % 10000);
  return name;
}

bool writeRawRecording(const std::string& path, const RawRecordingPlan& plan) {
  const std::size_t cells = static_cast<std::size_t>(plan.rows) * static_cast<std::size_t>(plan.cols);
  // 22 bytes precede the cell values: two marker bytes, a u16 length, a u32 number, a u64 time and
  // three u16 fields. A 16 x 16 frame takes 534 bytes.
  const std::size_t packetBytes = 22 + 2 * cells;
  const std::int64_t periodNs = plan.periodNs > 0 ? plan.periodNs
                                : plan.rateHz > 0 ? static_cast<std::int64_t>(1'000'000'000.0 / plan.rateHz)
                                                  : 10'000'000;
  const auto held = [&](long n) {
    for (const auto& [from, to] : plan.leftOut) {
      if (n >= from && n < to) return false;
    }
    return true;
  };
  // Multiplying before dividing keeps rounding from adding up: with a period of 16,666,666 ns,
  // frame 3 falls 49,999 µs after the start, not 3 x 16,666 = 49,998.
  const auto timeOf = [&](long n) { return plan.startUs + static_cast<std::int64_t>(n) * periodNs / 1000; };
  long count = 0;
  long first = -1, last = -1;
  for (long n = 0; n < plan.frames; ++n) {
    if (!held(n)) continue;
    if (first < 0) first = n;
    last = n;
    ++count;
  }
  Bytes texts;
  for (const std::string& t : {plan.name, plan.deviceId, plan.deviceName, std::string("3.1.0"), std::string("2.0.0"),
                               std::string("emulated"), std::string("PLUG-42"), std::string("1.0"), std::string("1.0")}) {
    text(texts, t);
  }
  const std::size_t maskBytes = (cells + 7) / 8;
  // 78 is the size of the fixed fields appended to h below, so adding or resizing one of them must
  // change it too.
  const std::size_t configurationOffset = 78 + texts.size() + maskBytes + 2 * cells;

  Bytes h;
  u8(h, 0);  // version 0.2
  u8(h, 2);
  u32(h, static_cast<std::uint32_t>(configurationOffset));
  u8(h, 1);
  u8(h, 0);
  u32(h, static_cast<std::uint32_t>(plan.configuration.size()));
  u64(h, static_cast<std::uint64_t>(packetBytes) * static_cast<std::uint64_t>(count));
  // The recording began with its first frame and lasted to its last.
  u64(h, static_cast<std::uint64_t>(first >= 0 ? timeOf(first) : plan.startUs));
  u64(h, static_cast<std::uint64_t>(count > 1 ? timeOf(last) - timeOf(first) : 0));
  u16(h, 0);  // status: no errors
  u32(h, 0);
  u8(h, 0);  // no trailer
  u16(h, 0);
  u8(h, static_cast<std::uint32_t>(plan.rows));
  u8(h, static_cast<std::uint32_t>(plan.cols));
  u16(h, static_cast<std::uint32_t>(cells));
  u8(h, 0);
  u16(h, 0);
  f32(h, 1.0f);
  f32(h, 0.0f);
  u16(h, 1);
  f32(h, static_cast<float>(plan.rateHz));
  f32(h, static_cast<float>(plan.rateHz));  // the sampling rate
  u16(h, 0);
  u16(h, 0);
  u16(h, 0);
  u16(h, 0);  // no paired devices
  h.insert(h.end(), texts.begin(), texts.end());
  h.insert(h.end(), maskBytes, 0xFF);
  for (std::size_t c = 0; c < cells; ++c) u16(h, 1000);
  h.insert(h.end(), plan.configuration.begin(), plan.configuration.end());

  QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
  const QString part = QString::fromStdString(path) + ".part";
  QFile out(part);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  bool ok = out.write(reinterpret_cast<const char*>(h.data()), static_cast<qint64>(h.size())) == qint64(h.size());
  Bytes block;
  block.reserve(1 << 20);
  for (long n = 0; ok && n < plan.frames; ++n) {
    if (held(n)) {
      const auto number = static_cast<std::uint32_t>(n);
      u8(block, 0xFA);
      u8(block, 0xFF);
      u16(block, static_cast<std::uint32_t>(packetBytes - 4));
      u32(block, number);
      u64(block, static_cast<std::uint64_t>(timeOf(n)));
      u16(block, 0);
      u16(block, 0);
      u16(block, 0);
      for (std::size_t c = 0; c < cells; ++c) u16(block, static_cast<std::uint16_t>(emulatedCellValue(number, c)));
    }
    // Tested for left-out frames as well, so packets still in the block are written when the
    // plan's last frames are not held.
    if (!block.empty() && (block.size() >= (1 << 20) || n + 1 == plan.frames)) {
      ok = out.write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(block.size())) == qint64(block.size());
      block.clear();
    }
  }
  ok = ok && out.flush();
  out.close();
  if (!ok) {
    QFile::remove(part);
    return false;
  }
  // QFile::rename does not overwrite an existing file, so an earlier recording at this path has to
  // go first.
  QFile::remove(QString::fromStdString(path));
  return QFile::rename(part, QString::fromStdString(path));
}

}  // namespace tesmar_emulator
