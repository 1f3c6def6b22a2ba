/*
 * Assembles a whole legacy file in memory from a LegacyFile description, so a test can change a
 * field, or patch the result at a recorded offset, before giving it to a reader.
 * LegacyFile::bytes() fills a fixed 1024 byte header in place, then appends the sensor and area
 * headers, the force records, the inertial records and the notes through a Writer. That order must
 * hold, because no marker separates the sections and only the counts in the headers tell where one
 * ends.
 */
#pragma once
// Legacy binary force files built byte by byte from their layout, sharing nothing with the reader.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quantorium::testing::legacy_fixture {

using Bytes = std::vector<std::uint8_t>;

struct Writer {
  Bytes bytes;
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void i32(std::int32_t v) {
    // Lowest byte first on any host, so 77 becomes 4D 00 00 00. Shifting the unsigned value keeps
    // the bit pattern of negative numbers.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  }
  void f32(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    i32(static_cast<std::int32_t>(bits));
  }
  void utf16(const std::u16string& text, std::size_t units) {
    for (std::size_t i = 0; i < units; ++i) {
      // Short text is padded with zeros and long text is cut, so the field always takes 2 * units
      // bytes and whatever follows keeps its offset.
      const char16_t unit = i < text.size() ? text[i] : u'\0';
      bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
  }
  void single(const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  }
};

// Overwrites eight bytes in the host's byte order and does not grow the buffer, so at + 8 must not
// exceed its size.
inline void putDouble(Bytes& bytes, std::size_t at, double value) { std::memcpy(bytes.data() + at, &value, 8); }

struct Area {
  std::u16string name;
  std::string color = "ff00ff00";
  float size = 0;
};
struct Sensor {
  std::u16string name;
  std::vector<Area> areas;
  std::uint8_t side = 1;
  std::string color;
  bool acceleration = false;
  bool gyroscope = false;
  std::vector<std::int32_t> times;  // force records: time, then area index + time / 10 as forces
};
struct Note {
  std::int32_t time;
  // Written as given, not derived from text, so the two may disagree, as with the 200 in
  // wellFormed().
  std::uint8_t length;
  std::u16string text;
};
struct LegacyFile {
  std::vector<Sensor> sensors;
  std::vector<std::int32_t> phoneTimes;
  bool phoneAcceleration = false;
  bool phoneGyroscope = false;
  std::vector<Note> notes;
  double start = 1'700'000'000'000.7;
  std::uint8_t pressureFlag = 1;

  // Offsets of interest, filled by bytes().
  mutable std::vector<std::size_t> areaStarts;
  // Both offsets are 0 until bytes() has run, and each run sets them anew. areaStarts runs on
  // across the sensors: with two areas per sensor, index 2 is the first area of the second sensor.
  mutable std::size_t forcesStart = 0;
  mutable std::size_t notesStart = 0;

  Bytes bytes() const {
    Writer w;
    // Sized and zeroed first, since the header fields are copied to fixed offsets and not
    // appended.
    w.bytes.resize(1024);
    Writer text;
    text.utf16(u"  Subject ", 64);
    std::copy(text.bytes.begin(), text.bytes.end(), w.bytes.begin() + 1);
    text.bytes.clear();
    text.utf16(u"comment", 252);
    // 252 units take 504 bytes, so the comment ends at 641, just where the start time begins.
    std::copy(text.bytes.begin(), text.bytes.end(), w.bytes.begin() + 137);
    putDouble(w.bytes, 641, start);
    putDouble(w.bytes, 649, start + 60'000);
    w.bytes[665] = phoneAcceleration ? 1 : 0;
    w.bytes[666] = pressureFlag;
    w.bytes[667] = static_cast<std::uint8_t>(sensors.size());
    w.bytes[696] = static_cast<std::uint8_t>(notes.size());
    w.bytes[697] = phoneGyroscope ? 1 : 0;
    areaStarts.clear();
    for (const auto& sensor : sensors) {
      w.utf16(sensor.name, 16);
      w.u8(static_cast<std::uint8_t>(sensor.areas.size()));
      w.u8(0);
      w.u8(10);
      w.u8(sensor.side);
      w.single(sensor.color, 8);
      w.i32(static_cast<std::int32_t>(sensor.times.size()));
      w.u8(sensor.acceleration ? 1 : 0);
      w.u8(sensor.gyroscope ? 1 : 0);
      // The padding brings the sensor header to 80 bytes; each area header after it takes 44.
      w.bytes.resize(w.bytes.size() + 30);
      for (const auto& area : sensor.areas) {
        areaStarts.push_back(w.bytes.size());
        w.utf16(area.name, 16);
        w.single(area.color, 8);
        w.f32(area.size);
      }
      // Present only for sensors with inertial data. It equals the force count because both kinds
      // of record run over the same times.
      if (sensor.acceleration || sensor.gyroscope) w.i32(static_cast<std::int32_t>(sensor.times.size()));
    }
    w.i32(static_cast<std::int32_t>(phoneTimes.size()));
    w.i32(77);
    forcesStart = w.bytes.size();
    for (const auto& sensor : sensors) {
      for (auto time : sensor.times) {
        w.i32(time);
        // At time 20, area 1 gets 1 + 20 / 10 = 3.
        for (std::size_t a = 0; a < sensor.areas.size(); ++a) w.f32(static_cast<float>(a) + static_cast<float>(time) / 10);
      }
    }
    auto imu = [&](std::int32_t time, bool acceleration, bool gyroscope) {
      w.i32(time);
      if (acceleration) {
        for (float v : {1.0f, 2.0f, 3.0f}) w.f32(v);
      }
      if (gyroscope) {
        for (float v : {4.0f, 5.0f, 6.0f}) w.f32(v);
      }
    };
    for (const auto& sensor : sensors) {
      if (!sensor.acceleration && !sensor.gyroscope) continue;
      for (auto time : sensor.times) imu(time, sensor.acceleration, sensor.gyroscope);
    }
    // Phone records are written even when both flags are off; each is then only its four byte
    // time.
    for (auto time : phoneTimes) imu(time, phoneAcceleration, phoneGyroscope);
    notesStart = w.bytes.size();
    for (const auto& note : notes) {
      w.i32(note.time);
      w.u8(note.length);
      w.utf16(note.text, 128);
    }
    return w.bytes;
  }
};

inline LegacyFile wellFormed() {
  LegacyFile file;
  // The first sensor repeats time 20 and has an area name in capitals with a trailing space;
  // further down, the phone times run backwards.
  file.sensors.push_back({.name = u"Left", .areas = {{u"HEEL ", "ff112233", 12.345f}, {u"front", "ff445566", 0}},
                          .side = 1, .color = "", .times = {0, 10, 20, 20}});
  file.sensors.push_back({.name = u"Right", .areas = {{u"heel"}, {u"front"}}, .side = 2, .color = "ff0000ff",
                          .gyroscope = true, .times = {0, 10}});
  file.phoneTimes = {30, 10};
  file.phoneAcceleration = true;
  file.notes = {{10, 0, u"ignored"}, {20, 10, u"Start"}, {40, 200, u"long"}};
  return file;
}

}  // namespace quantorium::testing::legacy_fixture
