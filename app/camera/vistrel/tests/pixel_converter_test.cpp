/*
 * Feeds known bytes to the camera's pixel converter, JPEG decoder and GPIO overlay and compares
 * the resulting pixels with a reference. The reference is a hand-written table for single formats,
 * swscale for random images and the djpeg program for JPEG. Results are tightly packed, four bytes
 * a pixel in the order blue, green, red, alpha, and the pixel helper reads them back by pixel
 * index. The JPEG test runs cjpeg and djpeg as separate programs, so both must be on the search
 * path.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <QProcess>

#include <cstdlib>
#include <fstream>
#include <random>

#include "camera/vistrel/pixel_converter.h"
#include "camera/vistrel/ueye_runtime.h"
#include "temp_dir.h"

namespace quantorium::vistrel {
namespace {

// A pitch of 0 stands for rows without padding and is worked out from the format's bits: two
// pixels at 16 bits give 2 * 16 / 8 = 4 bytes. With any other pitch findColorFormat is not called
// here, so a bad code reaches convertPixels itself.
std::vector<std::uint8_t> convert(std::vector<std::uint8_t> data, int width, int height, std::int32_t code, int pitch = 0) {
  if (pitch == 0) pitch = width * findColorFormat(code).bits / 8;
  std::vector<std::uint8_t> out;
  convertPixels(data.data(), data.size(), pitch, width, height, code, out);
  return out;
}

// Turns the outcome into a string, so a conversion that wrongly succeeds shows up as a mismatched
// message. Only VistrelError is caught; another exception goes on to gtest and fails the test.
std::string failure(std::vector<std::uint8_t> data, int width, int height, std::int32_t code, int pitch) {
  try {
    convert(std::move(data), width, height, code, pitch);
  } catch (const VistrelError& e) {
    return e.what();
  }
  return "<converted>";
}

using Bgra = std::array<int, 4>;
// i counts pixels, not bytes, and is not range-checked, so it must stay below out.size() / 4.
Bgra pixel(const std::vector<std::uint8_t>& out, std::size_t i) { return {out[i * 4], out[i * 4 + 1], out[i * 4 + 2], out[i * 4 + 3]}; }

TEST(PixelConverterTest, EachFormatFamilyDecodesToBgraWithOpaqueAlpha) {
  struct Case {
    const char* what;
    std::int32_t code;
    int width;
    std::vector<std::uint8_t> bytes;
    std::vector<Bgra> expected;
  };
  // Wide samples are little-endian and lose their low bits: 0x00, 0x02 is 512, and 512 >> 2 = 128.
  // RGB 10 packed reads 0x000ff004 as 4, 1020 and 0 from the lowest ten bits up, giving red 1,
  // green 255, blue 0. The 5:5:5 word 0x7c00 has 31 in its top field, which widens to 255, not
  // 248. In UYVY, luma 16 and 235 with chroma 128 map to 0 and 255. The planar row holds two reds,
  // two greens, then two blues.
  const Case cases[] = {
      {"BGRA keeps order, forces alpha", 0, 1, {10, 20, 30, 0}, {{10, 20, 30, 255}}},
      {"RGBA swaps bytes 0 and 2", 128, 1, {10, 20, 30, 0}, {{30, 20, 10, 255}}},
      {"RGB 8", 129, 1, {10, 20, 30}, {{30, 20, 10, 255}}},
      {"Mono 12 full scale", 26, 2, {0xff, 0x0f, 0xff, 0xff}, {{255, 255, 255, 255}, {255, 255, 255, 255}}},
      {"Mono 10 packed transfer", 16418, 1, {0x00, 0x02}, {{128, 128, 128, 255}}},
      {"BGR 5:6:5 white", 2, 1, {0xff, 0xff}, {{255, 255, 255, 255}}},
      {"BGR 5:5:5 red", 3, 1, {0x00, 0x7c}, {{0, 0, 255, 255}}},
      {"UYVY black then white", 12, 2, {128, 16, 128, 235}, {{0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"RGB 10 packed", 153, 1, {0x04, 0xf0, 0x0f, 0x00}, {{0, 255, 1, 255}}},
      {"BGR 10 unpacked shifts by 2", 35, 1, {0x04, 0x00, 0x00, 0x02, 0xfc, 0x03}, {{1, 128, 255, 255}}},
      {"UYVY mono takes the second byte", 13, 2, {1, 200, 2, 100}, {{200, 200, 200, 255}, {100, 100, 100, 255}}},
      {"planar RGB", 8321, 2, {1, 2, 3, 4, 5, 6}, {{5, 3, 1, 255}, {6, 4, 2, 255}}},
  };
  for (const auto& c : cases) {
    const auto out = convert(c.bytes, c.width, 1, c.code);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(c.width) * 4) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(pixel(out, i), c.expected[i]) << c.what << " pixel " << i;
  }
}

TEST(PixelConverterTest, SizesAndPitchesAreCheckedBeforeAnythingIsRead) {
  EXPECT_EQ(failure(std::vector<std::uint8_t>(8), 3, 1, 12, 6), "YUV422 needs even width");
  // Eight pixels of 3 bytes need a pitch of 24, so 23 is refused though the buffer is large
  // enough. With pitch 24 two rows need 48 bytes, and 47 are one short.
  EXPECT_EQ(failure(std::vector<std::uint8_t>(64), 8, 2, 1, 23), "Short pixel frame or invalid pitch");
  EXPECT_EQ(failure(std::vector<std::uint8_t>(47), 8, 2, 1, 24), "Short pixel frame or invalid pitch");
  EXPECT_EQ(failure(std::vector<std::uint8_t>(11), 2, 2, 8321, 6), "Short planar frame");
  EXPECT_EQ(failure(std::vector<std::uint8_t>(8), 0, 2, 6, 8), "Invalid image dimensions");
  EXPECT_EQ(failure(std::vector<std::uint8_t>(8), 1, 1, 77, 8), "Unknown uEye pixel format");
  EXPECT_EQ(failure(std::vector<std::uint8_t>(8), 1, 1, kJpegColorMode, 8), "JPEG requires decoder");
  // A pitch with padding: the padding is skipped.
  const auto out = convert({7, 0, 0, 0, 9, 0, 0, 0}, 1, 2, 6, 4);
  // The second input row starts at byte 4, while the output has no padding, so pixel 1 is that
  // row's grey 9. Reading the input as packed would give 0 here.
  EXPECT_EQ(pixel(out, 1), (Bgra{9, 9, 9, 255}));
}

// swscale as the outside reference: every pixel within ±1.
TEST(PixelConverterTest, AgreesWithSwscaleWithinOne) {
  struct Case {
    std::int32_t code;
    AVPixelFormat format;
  };
  const Case cases[] = {{12, AV_PIX_FMT_UYVY422}, {6, AV_PIX_FMT_GRAY8}, {1, AV_PIX_FMT_BGR24}, {129, AV_PIX_FMT_RGB24},
                        {2, AV_PIX_FMT_RGB565LE}, {3, AV_PIX_FMT_RGB555LE}, {28, AV_PIX_FMT_GRAY16LE}, {128, AV_PIX_FMT_RGBA}};
  const int width = 64, height = 16;
  std::mt19937 random(7);
  for (const auto& c : cases) {
    const int bytesPerPixel = findColorFormat(c.code).bits / 8;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(width * height * bytesPerPixel));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width * bytesPerPixel; ++x) {
        auto& b = data[static_cast<std::size_t>(y * width * bytesPerPixel + x)];
        b = static_cast<std::uint8_t>(random());
        // 4:2:2 within its legal range, chroma the same along a line so no interpolation shows.
        if (c.code == 12) b = static_cast<std::uint8_t>(x % 2 ? 16 + random() % 220 : 40 + y * 8 + (x % 4) * 30);
        if (c.code == 128 && x % 4 == 3) b = 255;
      }
    }
    const auto ours = convert(data, width, height, c.code);
    // Full chroma interpolation keeps swscale off its table-driven fast paths.
    SwsContext* sws = sws_getContext(width, height, c.format, width, height, AV_PIX_FMT_BGRA, SWS_POINT | SWS_FULL_CHR_H_INT,
                                     nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    std::vector<std::uint8_t> theirs(static_cast<std::size_t>(width * height * 4));
    const std::uint8_t* source[1] = {data.data()};
    const int sourceStride[1] = {width * bytesPerPixel};
    std::uint8_t* target[1] = {theirs.data()};
    const int targetStride[1] = {width * 4};
    sws_scale(sws, source, sourceStride, 0, height, target, targetStride);
    sws_freeContext(sws);
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      if (i % 4 == 3) continue;
      worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
    }
    EXPECT_LE(worst, 1) << "colour mode " << c.code;
  }
}

TEST(CameraJpegTest, DecodesFromTheStartMarkerLikeDjpegAndRefusesMisplacedOrMismatchedFrames) {
  testing::TempDir dir;
  const auto ppm = dir.path() / "in.ppm";
  const int width = 24, height = 16;
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int i = 0; i < width * height; ++i) out << char(i * 3) << char(255 - i) << char(i * 11);
  }
  QProcess cjpeg;
  cjpeg.start("cjpeg", {"-quality", "85", QString::fromStdString(ppm.string())});
  ASSERT_TRUE(cjpeg.waitForFinished(10000));
  const auto jpegBytes = cjpeg.readAllStandardOutput();
  ASSERT_GT(jpegBytes.size(), 100);
  const auto jpegFile = dir.path() / "in.jpg";
  // The temporary stream is closed at the end of this statement, so djpeg finds the complete file.
  std::ofstream(jpegFile, std::ios::binary).write(jpegBytes.data(), jpegBytes.size());
  QProcess djpeg;
  djpeg.start("djpeg", {"-pnm", QString::fromStdString(jpegFile.string())});
  ASSERT_TRUE(djpeg.waitForFinished(10000));
  const auto reference = djpeg.readAllStandardOutput();
  // Matching the whole 13-byte header also proves that the pixels start right after it, which the
  // pointer arithmetic below relies on.
  const auto header = std::string("P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  ASSERT_TRUE(reference.startsWith(header.c_str()));

  std::vector<std::uint8_t> frame(10, 0x55);
  frame.insert(frame.end(), jpegBytes.begin(), jpegBytes.end());
  JpegDecoder decoder;
  std::vector<std::uint8_t> out;
  decoder.decode(frame.data(), frame.size(), width, height, out);
  ASSERT_EQ(out.size(), std::size_t(width * height * 4));
  for (int i = 0; i < width * height; ++i) {
    const auto* rgb = reinterpret_cast<const std::uint8_t*>(reference.constData()) + header.size() + i * 3;
    ASSERT_EQ(pixel(out, i), (Bgra{rgb[2], rgb[1], rgb[0], 255})) << "pixel " << i;
  }

  const auto fails = [&](std::vector<std::uint8_t> bytes, int w, int h) {
    try {
      decoder.decode(bytes.data(), bytes.size(), w, h, out);
    } catch (const VistrelError& e) {
      return std::string(e.what());
    }
    return std::string("<decoded>");
  };
  // A start marker 31 bytes in comes too late, though one 10 bytes in was accepted above.
  std::vector<std::uint8_t> late(31, 0);
  late.insert(late.end(), jpegBytes.begin(), jpegBytes.end());
  EXPECT_EQ(fails(late, width, height), "Missing JPEG frame marker");
  EXPECT_EQ(fails(frame, width + 2, height), "JPEG dimensions mismatch");
  EXPECT_EQ(fails({0xff, 0xd8, 0xff}, width, height), "Invalid JPEG frame");
  // Ten filler bytes and 30 of the JPEG, which the size check above guarantees to exist. Only the
  // refusal is pinned, not its text.
  std::vector<std::uint8_t> cut(frame.begin(), frame.begin() + 40);
  EXPECT_NE(fails(cut, width, height), "<decoded>");
}

TEST(GpioIndicatorTest, IconsFollowTheIoBitsAndFitTheImage) {
  // Alpha starts at 100 too, which tells a pixel left alone from a drawn one with alpha 255.
  const auto draw = [](int width, int height, std::uint32_t io, std::uint32_t mask) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4), 100);
    drawGpioIndicators(pixels, width, height, io, mask);
    return pixels;
  };
  const auto at = [](const std::vector<std::uint8_t>& p, int width, int x, int y) { return pixel(p, static_cast<std::size_t>(y * width + x)); };
  const Bgra green{0, 255, 0, 255}, black{0, 0, 0, 255}, white{255, 255, 255, 255}, untouched{100, 100, 100, 100};
  // The icon's centre, its outline and a corner outside the disc.
  const auto probe = draw(64, 40, 2, 3);
  // The left icon starts at x = 2 and the right one at x = 24, both 22 rows above the bottom edge,
  // so in 40 rows their centres lie at y = 28. With io 2 the left one is lit: it shows bit 1 and
  // the right one bit 0.
  EXPECT_EQ(at(probe, 64, 2 + 10, 40 - 22 + 10), green);
  EXPECT_EQ(at(probe, 64, 24 + 10, 40 - 22 + 10), black);
  EXPECT_EQ(at(probe, 64, 2 + 0, 40 - 22 + 9), white);
  EXPECT_EQ(at(probe, 64, 2 + 0, 40 - 22 + 0), untouched);
  const auto reversed = draw(64, 40, 1, 3);
  EXPECT_EQ(at(reversed, 64, 12, 28), black);
  EXPECT_EQ(at(reversed, 64, 34, 28), green);
  EXPECT_EQ(draw(64, 21, 3, 3), std::vector<std::uint8_t>(64 * 21 * 4, 100));
  const auto narrow = draw(40, 30, 3, 3);
  // The right icon's centre, x = 34, lies inside the 40 columns and still stays untouched: an icon
  // that does not fit is left out, not cut off.
  EXPECT_EQ(at(narrow, 40, 12, 18), green);
  EXPECT_EQ(at(narrow, 40, 34, 18), untouched);
}

}  // namespace
}  // namespace quantorium::vistrel
