/*
 * Serializes plain structs into one byte buffer: a device count, one fixed-size header per device,
 * the records of all devices, then two optional blocks. The put helpers write at fixed offsets
 * into zero-filled blocks, so whatever is not set stays 0. Tests fill a PdoFile, or take
 * twoDevices(), and call bytes().
 */
#pragma once
// .pdo files built byte by byte from their layout, sharing nothing with the reader.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "domain/ombrilex_device.h"

namespace quantorium::testing::pdo_fixture {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first whatever the host's byte order: 1056 (0x420) becomes 20 04 00 00. The four
// bytes must already exist, as nothing here grows the buffer.
inline void putInt(Bytes& bytes, std::size_t at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
}
inline void putFloat(Bytes& bytes, std::size_t at, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  putInt(bytes, at, static_cast<std::int32_t>(bits));
}
// Writes neither length nor terminator and checks no bounds, so the text must fit its field.
inline void putText(Bytes& bytes, std::size_t at, const std::string& text) { std::memcpy(bytes.data() + at, text.data(), text.size()); }
inline void appendFloat(Bytes& bytes, float value) {
  bytes.resize(bytes.size() + 4);
  putFloat(bytes, bytes.size() - 4, value);
}

// The header takes `areas` as given, not from the records, so each record must hold areas + 1
// floats to agree with it.
struct PdoDevice {
  std::string title;
  std::string name;
  float intervalMs = 10;
  std::int32_t division = -1;
  std::vector<std::string> areaColors;
  std::vector<std::vector<float>> records;  // time in s, then one force per area
  std::int32_t areas = 2;
  std::string comment;
};

struct PdoFile {
  std::vector<PdoDevice> devices;
  // Without this flag timeOfDay, p, q and areaSizes are not written; motion likewise depends on
  // motionHeader.
  bool additional = false;
  std::string timeOfDay;
  std::int32_t p = 0;
  std::int32_t q = 0;
  std::vector<float> areaSizes;  // six per device
  std::vector<std::array<float, 4>> motion;
  bool motionHeader = false;

  Bytes bytes() const {
    Bytes out(4);
    putInt(out, 0, static_cast<std::int32_t>(devices.size()));
    for (const auto& device : devices) {
      // Room before the next field: 252 bytes for the title, 64 for the name, six colors of 8
      // bytes, 248 for the comment.
      Bytes header(1056);
      putInt(header, 0, static_cast<std::int32_t>(device.title.size()));
      putText(header, 4, device.title);
      putFloat(header, 256, device.intervalMs);
      putInt(header, 260, device.areas);
      putInt(header, 264, static_cast<std::int32_t>(device.records.size()));
      putInt(header, 268, static_cast<std::int32_t>(device.name.size()));
      putText(header, 272, device.name);
      putText(header, 336, "00FF00");
      for (std::size_t i = 0; i < device.areaColors.size(); ++i) putText(header, 752 + 8 * i, device.areaColors[i]);
      putInt(header, 800, static_cast<std::int32_t>(device.comment.size()));
      putText(header, 804, device.comment);
      putInt(header, 1052, device.division);
      out.insert(out.end(), header.begin(), header.end());
    }
    // A second loop, because all headers come before the first record. Records follow without
    // separators; only the counts in the headers tell where a device's data ends.
    for (const auto& device : devices) {
      for (const auto& record : device.records) {
        for (float value : record) appendFloat(out, value);
      }
    }
    if (additional) {
      Bytes extra(8212);
      putText(extra, 0, "ADDITIONAL_DATA");
      putText(extra, 28, timeOfDay);
      putInt(extra, 508, p);
      putInt(extra, 512, q);
      for (std::size_t i = 0; i < areaSizes.size(); ++i) putFloat(extra, 516 + 4 * i, areaSizes[i]);
      out.insert(out.end(), extra.begin(), extra.end());
    }
    if (motionHeader) {
      Bytes head(24);
      putText(head, 0, "ONLY_ACCELERATOR");
      putFloat(head, 16, 100);
      putInt(head, 20, static_cast<std::int32_t>(motion.size()));
      out.insert(out.end(), head.begin(), head.end());
      for (const auto& sample : motion) {
        for (float value : sample) appendFloat(out, value);
      }
    }
    return out;
  }
};

// Record 3 of ramp(5, 10, 2) is {0.03, 3, 4}. Forces start again from 0 every 97 records, while
// time runs on.
inline std::vector<std::vector<float>> ramp(std::size_t count, float intervalMs, std::size_t areas) {
  std::vector<std::vector<float>> records;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<float> record{static_cast<float>(i) * intervalMs / 1000.0f};
    for (std::size_t a = 0; a < areas; ++a) record.push_back(static_cast<float>(i % 97) + static_cast<float>(a));
    records.push_back(record);
  }
  return records;
}

// Two devices: "Insole-L" of five records with a date in its title, and an unnamed one of three.
inline PdoFile twoDevices() {
  // bytes() gives 2224 bytes: 4 + 2 * 1056 for the headers, 5 * 12 and 3 * 16 for the records.
  PdoFile f;
  f.devices.push_back({.title = "Run 24.12.2023 13:05:09", .name = "Insole-L", .division = codeOf(OmbrilexSensorDivision::heelFront),
                       .areaColors = {"FF0000", "zz"}, .records = ramp(5, 10, 2), .comment = "first"});
  f.devices.push_back({.title = "", .name = "", .intervalMs = 10, .records = ramp(3, 10, 3), .areas = 3});
  return f;
}

}  // namespace quantorium::testing::pdo_fixture
