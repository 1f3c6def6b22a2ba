/*
 * Builds parameter sets bit by bit with a writer of its own and compares the rewriter's output
 * byte for byte with a set built from the wanted timing. Malformed input is checked for its exact
 * reason. A last test sends a real libx264 stream through the rewriter and lets ffmpeg read the
 * fields back and decode the frames; it needs ffmpeg on the path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sps_timing.h"
#include "temp_dir.h"

namespace h264 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds an SPS bit by bit, as the standard lays it out.
class BitWriter {
 public:
  void bits(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit(value >> i & 1u);
  }
  void bit(unsigned value) {
    // _used is 0 both at the start and after a full byte, so the next byte is added only when a
    // bit needs it.
    if (_used == 0) _bytes.push_back(0);
    if (value) _bytes.back() |= static_cast<std::uint8_t>(0x80u >> _used);
    _used = (_used + 1) % 8;
  }
  // The counterpart of the reader's code: 4 becomes 5, binary 101, written after two zeros as
  // 00101. The 64-bit sum keeps the largest value plus one from wrapping to 0.
  void ue(std::uint32_t value) {
    const std::uint64_t code = std::uint64_t{value} + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    bits(0, length);
    bits(code, length + 1);
  }
  // The stop bit and alignment, then the emulation prevention a NAL unit carries.
  Bytes nal(std::uint8_t header) {
    // The stop bit goes into the writer's own bytes, so this is the last call on a writer. It also
    // makes the last byte non-zero, so no closing 03 is needed here.
    bit(1);
    while (_used != 0) bit(0);
    Bytes unit = {0, 0, 0, 1, header};
    int zeros = 0;
    for (const auto byte : _bytes) {
      if (zeros >= 2 && byte <= 3) {
        unit.push_back(3);
        zeros = 0;
      }
      unit.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return unit;
  }

 private:
  Bytes _bytes;
  int _used = 0;
};

// The defaults declare 60000 / (2 x 1001), about 29.97 frames a second, which differs from the
// rates the cases ask for.
struct SpsShape {
  bool vui = true;
  bool timing = true;
  std::uint32_t unitsInTick = 1001;
  std::uint32_t timeScale = 60000;
  bool fixedRate = true;
  std::uint32_t pocCycle = 0;  // picture-order type 1 when not 0
};

Bytes sps(const SpsShape& shape) {
  BitWriter w;
  // Profile 66 has no chroma or scaling fields, so the SPS id is followed directly by the frame
  // number field.
  w.bits(66, 8);
  w.bits(0, 8);
  w.bits(30, 8);
  w.ue(0);
  w.ue(0);
  if (shape.pocCycle) {
    w.ue(1);
    w.bit(0);
    w.ue(0);  // se 0
    w.ue(0);
    w.ue(shape.pocCycle);
    // For 257 one entry fewer than declared is written; the rewriter refuses the count before it
    // reads an entry.
    for (std::uint32_t i = 0; i < std::min(shape.pocCycle, 256u); ++i) w.ue(0);
  } else {
    w.ue(0);
    w.ue(0);
  }
  w.ue(1);
  w.bit(0);
  // Sizes are stored less one: 20 macroblocks by 15 map units of 16 pixels are 320 x 240.
  w.ue(19);
  w.ue(14);
  w.bit(1);
  w.bit(1);
  w.bit(0);
  w.bit(shape.vui);
  if (shape.vui) {
    w.bit(1);  // aspect ratio: extended
    w.bits(255, 8);
    w.bits(0x00010001, 32);
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(shape.timing);
    if (shape.timing) {
      w.bits(shape.unitsInTick, 32);
      w.bits(shape.timeScale, 32);
      w.bit(shape.fixedRate);
    }
    // Four more flags after the timing, so that a rewrite that moved or damaged the following bits
    // would show in the comparison.
    w.bit(0);
    w.bit(0);
    w.bit(0);
    w.bit(0);
  }
  return w.nal(0x67);
}

// A unit of type 5 with a three-byte start code, while the sets above use four bytes; joined, they
// cover both forms and the copying of other units.
const Bytes kSlice = {0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(SpsTimingTest, TimingIsRewrittenOtherUnitsAndSpsWithoutTimingAreCopied) {
  const struct {
    const char* name;
    Bytes input;
    std::uint32_t numerator, denominator;
    Bytes expected;
  } cases[] = {
      {"timing rewritten", join({sps({}), kSlice}), 240'000, 1000,
       join({sps({.unitsInTick = 1000, .timeScale = 480'000, .fixedRate = false}), kSlice})},
      {"without timing", join({sps({.timing = false}), kSlice}), 240'000, 1000, join({sps({.timing = false}), kSlice})},
      {"without VUI", sps({.vui = false}), 240'000, 1000, sps({.vui = false})},
      // Zero ticks make 00 00 00 00 in the payload: emulation prevention goes in.
      {"zeros after rewriting", sps({}), 1, 0, sps({.unitsInTick = 0, .timeScale = 2, .fixedRate = false})},
      {"picture-order cycle of 256", sps({.pocCycle = 256}), 30'000, 1000,
       sps({.unitsInTick = 1000, .timeScale = 60'000, .fixedRate = false, .pocCycle = 256})},
      {"no units", {}, 1, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rewritten = rewriteSpsTiming(c.input, c.numerator, c.denominator);
    // The message is evaluated only when the assertion fails, so failure() is not dereferenced on
    // a success.
    ASSERT_TRUE(rewritten.isSuccess()) << *rewritten.failure();
    EXPECT_EQ(rewritten.value(), c.expected);
  }
  // The zero ticks' payload carries 00 00 03 00 00 03 00.
  const auto zeros = rewriteSpsTiming(sps({}), 1, 0).value();
  // 32 zero bits of ticks and the 30 leading zeros of the scale 2 make 62 in a row, at least six
  // whole zero bytes wherever they begin, hence two inserted 03 bytes.
  const Bytes prevented = {0, 0, 3, 0, 0, 3, 0};
  EXPECT_NE(std::search(zeros.begin(), zeros.end(), prevented.begin(), prevented.end()), zeros.end());
}

TEST(SpsTimingTest, DataThatIsNotAnSpsOfTheStandardIsRefusedWithItsReason) {
  auto truncated = sps({});
  // Leaves the start code, the header and 56 payload bits, which end inside the aspect ratio
  // field, before the timing is reached.
  truncated.resize(12);
  // The SPS id's code after 40 zero bits (emulation prevention keeps them from reading as a start code).
  Bytes longCode = {0, 0, 1, 0x67, 66, 0, 30, 0, 0, 3, 0, 0, 3, 0, 0x80};
  const std::pair<Bytes, std::string> cases[] = {
      {{0x67, 1, 2}, "Expected Annex B H.264 data"},
      {join({{0, 1}, kSlice}), "Expected Annex B H.264 data"},
      {truncated, "Truncated H.264 SPS"},
      {longCode, "Invalid H.264 SPS"},
      {sps({.pocCycle = 257}), "Invalid H.264 POC cycle"},
  };
  for (const auto& [input, reason] : cases) {
    SCOPED_TRACE(reason);
    const auto rewritten = rewriteSpsTiming(input, 30'000, 1000);
    ASSERT_TRUE(rewritten.isFailure());
    EXPECT_EQ(rewritten.failure(), reason);
  }
}

// Returns what the command prints and appends a marker when it exits with an error, so callers can
// search one string for both. Standard error is included only where the command redirects it.
std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (::pclose(pipe) != 0) output += "\nEXIT FAILED";
  }
  return output;
}

TEST(SpsTimingTest, ALibx264StreamDeclaresTheRealRateAndStillDecodes) {
  quantorium::testing::TempDir folder;
  const auto encoded = folder / "x264.h264";
  const auto rewritten = folder / "rewritten.h264";
  run("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 12 -c:v libx264 -preset ultrafast -f h264 '" +
      encoded.string() + "' 2>&1");
  std::ifstream in(encoded, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The encoder's own output is not looked at: a missing ffmpeg or libx264 shows up here as an
  // empty stream.
  ASSERT_FALSE(stream.empty()) << "ffmpeg with libx264 is needed (scripts/setup)";
  const auto result = rewriteSpsTiming(stream, 240'000, 1000);
  ASSERT_TRUE(result.isSuccess()) << *result.failure();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // ffmpeg opens it.
  std::ofstream(rewritten, std::ios::binary).write(reinterpret_cast<const char*>(result.value().data()),
                                                   static_cast<std::streamsize>(result.value().size()));
  // The trace_headers filter logs the parsed header fields without decoding, and the log goes to
  // standard error, hence the redirection.
  const auto trace = run("ffmpeg -hide_banner -i '" + rewritten.string() +
                         "' -c copy -bsf:v trace_headers -f null - 2>&1");
  EXPECT_NE(trace.find("num_units_in_tick"), std::string::npos) << trace;
  auto fieldValue = [&](const std::string& field) {
    // The blanks on both sides keep a name from matching inside a longer one. The first occurrence
    // counts, and a missing field gives an empty text that fails the comparison.
    const auto at = trace.find(" " + field + " ");
    if (at == std::string::npos) return std::string();
    const auto equals = trace.find('=', at);
    const auto end = trace.find('\n', equals);
    auto value = trace.substr(equals + 1, end - equals - 1);
    value.erase(0, value.find_first_not_of(' '));
    return value;
  };
  EXPECT_EQ(fieldValue("num_units_in_tick"), "1000");
  EXPECT_EQ(fieldValue("time_scale"), "480000");
  EXPECT_EQ(fieldValue("fixed_frame_rate_flag"), "0");
  const auto decoded = run("ffmpeg -v error -i '" + rewritten.string() + "' -f framemd5 - 2>&1");
  EXPECT_EQ(decoded.find("EXIT FAILED"), std::string::npos) << decoded;
  std::istringstream lines(decoded);
  int frames = 0;
  // framemd5 prints one line per decoded frame and starts its header lines with #. Error messages
  // land in the same text and would push the count past the 12 encoded frames.
  for (std::string line; std::getline(lines, line);) frames += !line.empty() && line[0] != '#';
  EXPECT_EQ(frames, 12) << decoded;
}

}  // namespace
}  // namespace h264
