/*
 * Replaces the clock fields in the parameter sets of an Annex B stream and copies the other units
 * through. The input is cut at its start codes; the payload of an SPS loses its
 * emulation-prevention bytes, is parsed up to the timing fields, gets them overwritten in place
 * and is escaped again. The parser exists only to find that bit position, because the fields
 * before it have variable length and cannot be skipped without being read. The first failure ends
 * the whole rewrite without partial output.
 */
#include "sps_timing.h"

#include <optional>

namespace h264 {

using quantorium::Failure;
using quantorium::Success;

namespace {

const std::string kTruncated = "Truncated H.264 SPS";
const std::string kInvalid = "Invalid H.264 SPS";

// Bits of the RBSP, most significant first; a failure is remembered and every later read gives 0.
class BitReader {
 public:
  // Keeps a reference only, so the bytes must outlive the reader.
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : _bytes(bytes) {}
  std::size_t position() const { return _bit; }
  const std::optional<std::string>& failure() const { return _failure; }

  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }
  std::uint32_t bit() {
    if (_failure) return 0;
    if (_bit >= _bytes.size() * 8) {
      _failure = kTruncated;
      return 0;
    }
    // Bit 0 of a byte is its highest: position 10 is byte 1 shifted right by 5.
    const std::uint32_t value = _bytes[_bit / 8] >> (7 - _bit % 8) & 1u;
    ++_bit;
    return value;
  }
  // Exp-Golomb: the number of leading zeros says how many bits follow the one. 00101 has two
  // zeros, so the value is (4 - 1) + 1 = 4.
  std::uint32_t ue() {
    int zeros = 0;
    while (!_failure && bit() == 0) {
      // The limit of 30 zeros keeps the shift and the sum below within 32 bits.
      if (++zeros > 30) {
        _failure = kInvalid;
        return 0;
      }
    }
    if (_failure) return 0;
    return ((1u << zeros) - 1) + bits(zeros);
  }
  std::int32_t se() {
    const std::uint32_t code = ue();
    // Odd codes are positive and even ones negative: 1, 2, 3, 4 give 1, -1, 2, -2.
    return code & 1 ? static_cast<std::int32_t>((code + 1) / 2) : -static_cast<std::int32_t>(code / 2);
  }
  void fail(const std::string& why) {
    if (!_failure) _failure = why;
  }

 private:
  const std::vector<std::uint8_t>& _bytes;
  std::size_t _bit = 0;
  std::optional<std::string> _failure;
};

// Reads past one list; the values matter only because they decide how many codes follow. Once next
// becomes 0, as with a delta of -8 at the start, the rest of the list has no codes in the stream.
void scalingList(BitReader& reader, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && !reader.failure(); ++j) {
    if (next != 0) next = (last + reader.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// Profiles whose SPS carries the chroma, bit depth and scaling fields. Reading them for another
// profile, or leaving them out for one of these, would shift every later field.
bool hasChromaFields(std::uint32_t profile) {
  for (const std::uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
    if (profile == p) return true;
  }
  return false;
}

// Where the timing fields start in the RBSP, or nothing when the SPS declares no timing.
quantorium::Result<std::string, std::optional<std::size_t>> timingPosition(const std::vector<std::uint8_t>& rbsp) {
  BitReader reader(rbsp);
  const std::uint32_t profile = reader.bits(8);
  reader.bits(16);  // constraint flags, level
  reader.ue();      // SPS id
  if (hasChromaFields(profile)) {
    const std::uint32_t chroma = reader.ue();
    if (chroma == 3) reader.bit();
    reader.ue();
    reader.ue();
    reader.bit();
    if (reader.bit()) {  // seq_scaling_matrix_present_flag
      for (int i = 0; i < (chroma != 3 ? 8 : 12) && !reader.failure(); ++i) {
        // The first six lists are 4x4 with 16 entries, the others 8x8 with 64.
        if (reader.bit()) scalingList(reader, i < 6 ? 16 : 64);
      }
    }
  }
  reader.ue();  // log2_max_frame_num_minus4
  const std::uint32_t pocType = reader.ue();
  if (pocType == 0) {
    reader.ue();
  } else if (pocType == 1) {
    reader.bit();
    reader.se();
    reader.se();
    const std::uint32_t cycle = reader.ue();
    // Refused before the loop, so a damaged count cannot make it long; 256 still passes, 257 does
    // not.
    if (cycle > 256) return Failure(std::string("Invalid H.264 POC cycle"));
    for (std::uint32_t i = 0; i < cycle && !reader.failure(); ++i) reader.se();
  }
  reader.ue();   // max_num_ref_frames
  reader.bit();  // gaps_in_frame_num_value_allowed_flag
  reader.ue();   // width in macroblocks
  reader.ue();   // height in map units
  // The second flag is in the stream only when the first is 0.
  if (!reader.bit()) reader.bit();  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  reader.bit();                     // direct_8x8_inference_flag
  if (reader.bit()) {               // frame_cropping_flag
    for (int i = 0; i < 4; ++i) reader.ue();
  }
  std::optional<std::size_t> timing;
  if (reader.bit()) {    // vui_parameters_present_flag
    if (reader.bit()) {  // aspect_ratio_info_present_flag
      // 255 means an explicit ratio, whose 16-bit width and height follow.
      if (reader.bits(8) == 255) reader.bits(32);
    }
    if (reader.bit()) reader.bit();  // overscan
    if (reader.bit()) {              // video_signal_type_present_flag
      reader.bits(4);
      if (reader.bit()) reader.bits(24);
    }
    if (reader.bit()) {  // chroma_loc_info_present_flag
      reader.ue();
      reader.ue();
    }
    if (reader.bit()) {  // timing_info_present_flag
      timing = reader.position();
      // Reading the 65 bits whose position was just noted proves that they exist; writeBits relies
      // on this, as it checks no bounds itself.
      reader.bits(32);
      reader.bits(32);
      reader.bit();
    }
  }
  // One check is enough for the reads above, since a failure sticks. It must come before the
  // result: zeros read past the end would otherwise look like an SPS without timing.
  if (reader.failure()) return Failure(*reader.failure());
  return Success(timing);
}

void writeBits(std::vector<std::uint8_t>& bytes, std::size_t at, int count, std::uint32_t value) {
  for (int i = 0; i < count; ++i, ++at) {
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (at % 8));
    if (value >> (count - 1 - i) & 1u) {
      bytes[at / 8] |= mask;
    } else {
      bytes[at / 8] &= static_cast<std::uint8_t>(~mask);
    }
  }
}

// Gives the length of the start code at this position, or 0. A scan from the left meets the
// four-byte form at its first zero, so that zero is not counted to the unit before.
std::size_t startCodeAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + 3 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) return 3;
  if (at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 1) return 4;
  return 0;
}

}  // namespace

quantorium::Result<std::string, std::vector<std::uint8_t>> rewriteSpsTiming(std::span<const std::uint8_t> annexB,
                                                                            std::uint32_t numerator,
                                                                            std::uint32_t denominator) {
  std::vector<std::uint8_t> out;
  out.reserve(annexB.size() + 8);
  std::size_t at = 0;
  while (at < annexB.size()) {
    const std::size_t code = startCodeAt(annexB, at);
    // Only the start of the data can fail here: later rounds begin at a start code, because the
    // scan below stops nowhere else but at the end.
    if (code == 0) return Failure(std::string("Expected Annex B H.264 data"));
    out.insert(out.end(), annexB.begin() + static_cast<std::ptrdiff_t>(at),
               annexB.begin() + static_cast<std::ptrdiff_t>(at + code));
    const std::size_t begin = at + code;
    std::size_t end = begin;
    while (end < annexB.size() && startCodeAt(annexB, end) == 0) ++end;
    const auto unit = annexB.subspan(begin, end - begin);
    at = end;
    // The low five bits of the header are the unit type, and 7 is an SPS. Two start codes in a row
    // give an empty unit, which has no header to look at.
    if (unit.empty() || (unit[0] & 0x1F) != 7) {
      out.insert(out.end(), unit.begin(), unit.end());
      continue;
    }
    // The payload without its emulation-prevention bytes.
    std::vector<std::uint8_t> rbsp;
    int zeros = 0;
    // Starts behind the header byte, which is written back separately below.
    for (std::size_t i = 1; i < unit.size(); ++i) {
      if (zeros >= 2 && unit[i] == 3) {
        zeros = 0;
        continue;
      }
      rbsp.push_back(unit[i]);
      zeros = unit[i] == 0 ? zeros + 1 : 0;
    }
    const auto timing = timingPosition(rbsp);
    if (timing.isFailure()) return Failure(*timing.failure());
    if (!timing.value()) {
      // Copies the original unit, not the unescaped payload, so its bytes stay exactly as they
      // came.
      out.insert(out.end(), unit.begin(), unit.end());
      continue;
    }
    const std::size_t position = *timing.value();
    // The three fields have fixed widths and stand in this order, so overwriting them moves no
    // later bit.
    writeBits(rbsp, position, 32, denominator);
    writeBits(rbsp, position + 32, 32, static_cast<std::uint32_t>(2ull * numerator));
    writeBits(rbsp, position + 64, 1, 0);
    out.push_back(unit[0]);
    zeros = 0;
    for (const std::uint8_t byte : rbsp) {
      // The new values may hold runs of zeros the old ones lacked: 00 00 00 00 goes out as 00 00
      // 03 00 00. The unit can therefore grow, though the payload keeps its length.
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    // A payload ending in a zero takes a final 03, so the next start code cannot swallow it.
    if (!rbsp.empty() && rbsp.back() == 0) out.push_back(3);
  }
  return Success(std::move(out));
}

}  // namespace h264
