/*
 * Turns camera frames of many layouts into BGRA and paints status icons on the result.
 * convertPixels looks the code up in the format table, proves that the buffer is long enough, and
 * only then reads it, by a line copy, a 4:2:2 line loop or a per-pixel switch. Compressed frames
 * go through JpegDecoder instead, which keeps its library and handle from one frame to the next.
 * Both paths resize the caller's vector, so a vector reused at one size is not allocated again.
 * drawGpioIndicators works in place on such a finished image.
 */
#include "camera/vistrel/pixel_converter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "camera/vistrel/ueye_runtime.h"
#include "media_libraries/turbojpeg_library.h"

namespace quantorium::vistrel {

// The table is built once and never changes, so references into it stay valid. The last number is
// the storage per pixel, not the significant bits: Mono 10 takes 16, and convertPixels derives
// line lengths and pixel steps from it.
const std::vector<ColorFormat>& colorFormats() {
  static const std::vector<ColorFormat> formats = {
      {6, "Mono 8", 8},
      {34, "Mono 10", 16},
      {26, "Mono 12", 16},
      {28, "Mono 16", 16},
      {11, "Sensor RAW 8", 8},
      {33, "Sensor RAW 10", 16},
      {27, "Sensor RAW 12", 16},
      {29, "Sensor RAW 16", 16},
      {3, "BGR 5:5:5", 16},
      {2, "BGR 5:6:5", 16},
      {1, "BGR 8", 24},
      {129, "RGB 8", 24},
      {0, "BGRA 8", 32},
      {128, "RGBA 8", 32},
      {24, "BGRY 8", 32},
      {152, "RGBY 8", 32},
      {25, "BGR 10 packed", 32},
      {153, "RGB 10 packed", 32},
      {35, "BGR 10 unpacked", 48},
      {163, "RGB 10 unpacked", 48},
      {30, "BGR 12 unpacked", 48},
      {158, "RGB 12 unpacked", 48},
      {31, "BGRA 12 unpacked", 64},
      {159, "RGBA 12 unpacked", 64},
      {8321, "RGB 8 planar", 24},
      {12, "UYVY 4:2:2", 16},
      {23, "YCbCr 4:2:2", 16},
      {13, "UYVY mono (legacy)", 16},
      {14, "UYVY Bayer (legacy)", 16},
      {32, "JPEG (camera compressed)", 24},
      {16417, "Sensor RAW 10 (packed transfer)", 16},
      {16418, "Mono 10 (packed transfer)", 16},
      {16419, "BGR 10 (packed transfer)", 48},
      {16547, "RGB 10 (packed transfer)", 48},
  };
  return formats;
}

// Throws rather than returning a default, so convertPixels refuses an unlisted code before it
// looks at the data.
const ColorFormat& findColorFormat(std::int32_t code) {
  for (const auto& format : colorFormats()) {
    if (format.code == code) return format;
  }
  throw VistrelError("Unknown uEye pixel format");
}

namespace {

// Assembled byte by byte, low byte first, so p needs no alignment and the result does not depend
// on the machine's byte order.
inline unsigned word16(const std::uint8_t* p) { return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8); }
inline std::uint32_t word32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Takes red, green, blue but stores blue first. Values above 255 are clamped, so stray high bits
// in a deep sample give full brightness instead of wrapping.
inline void put(std::uint8_t* o, int r, int g, int b) {
  o[0] = clamp8(b);
  o[1] = clamp8(g);
  o[2] = clamp8(r);
  o[3] = 255;
}

// One line of 4:2:2 groups, two pixels per group sharing their chroma terms; written so the
// compiler can vectorise it (this is the cameras' common colour mode).
void convertUyvyLine(const std::uint8_t* __restrict group, std::uint8_t* __restrict out, std::size_t groups) {
  const auto clamp = [](int v) { return std::min(std::max(v, 0), 255); };
  for (std::size_t i = 0; i < groups; ++i) {
    const int u = group[i * 4], y0 = group[i * 4 + 1], v = group[i * 4 + 2], y1 = group[i * 4 + 3];
    // The constants fold in the offsets of 128 for chroma and 16 for luma plus 128 for rounding:
    // for red, 409 * 128 + 298 * 16 - 128 = 56992. With u = v = 128, y = 16 gives (4768 - 4640) >>
    // 8 = 0 and y = 235 gives (70030 - 4640) >> 8 = 255.
    const int red = 409 * v - 56992, green = -100 * u - 208 * v + 34784, blue = 516 * u - 70688;
    const int c0 = 298 * y0, c1 = 298 * y1;
    // Blue sits in the lowest byte, so on a little-endian machine the word lands in memory as B,
    // G, R, A.
    const std::uint32_t first = static_cast<std::uint32_t>(clamp((c0 + blue) >> 8)) | static_cast<std::uint32_t>(clamp((c0 + green) >> 8)) << 8 |
                                static_cast<std::uint32_t>(clamp((c0 + red) >> 8)) << 16 | 0xff000000u;
    const std::uint32_t second = static_cast<std::uint32_t>(clamp((c1 + blue) >> 8)) | static_cast<std::uint32_t>(clamp((c1 + green) >> 8)) << 8 |
                                 static_cast<std::uint32_t>(clamp((c1 + red) >> 8)) << 16 | 0xff000000u;
    std::memcpy(out + i * 8, &first, 4);
    std::memcpy(out + i * 8 + 4, &second, 4);
  }
}

}  // namespace

void convertPixels(const std::uint8_t* data, std::size_t length, int pitch, int width, int height, std::int32_t code,
                   std::vector<std::uint8_t>& out) {
  const auto& format = findColorFormat(code);
  // The product is taken in 64 bits, where even the two largest int values times 4 still fit. The
  // limit amounts to 33,554,432 pixels.
  if (!data || pitch <= 0 || width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 > kMaxImageBytes) {
    throw VistrelError("Invalid image dimensions");
  }
  if (code == kJpegColorMode) throw VistrelError("JPEG requires decoder");
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height), step = static_cast<std::size_t>(pitch);
  if (code == 8321) {
    // The three planes follow one another without padding, so the pitch plays no part here.
    if (length < 3 * w * h) throw VistrelError("Short planar frame");
  } else {
    // The last line may lack its padding: 5 pixels of 24 bits at a pitch of 16 over 3 lines need
    // 15 + 16 * 2 = 47 bytes, not 48.
    const std::size_t lineBytes = w * static_cast<std::size_t>(format.bits) / 8;
    if (step < lineBytes || length < lineBytes + step * (h - 1)) throw VistrelError("Short pixel frame or invalid pitch");
  }
  // The low seven bits name the layout and bit 0x80 swaps red and blue; higher bits drop out. So
  // 16547 gives base 35 in RGB order, the same as 163. The planar code 8321 would come out as base
  // 1, so it has to be tested by its full value.
  const int base = code & 0x7f;
  const bool rgbOrder = (code & 0x80) != 0;
  if ((base == 12 || base == 23) && width % 2 != 0) throw VistrelError("YUV422 needs even width");
  out.resize(w * h * 4);
  if (code == 0) {
    for (std::size_t y = 0; y < h; ++y) std::memcpy(out.data() + y * w * 4, data + y * step, w * 4);
    // The copied fourth byte is whatever the camera left there, so it is overwritten to keep the
    // image opaque.
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return;
  }
  if (base == 12 || base == 23) {
    for (std::size_t y = 0; y < h; ++y) convertUyvyLine(data + y * step, out.data() + y * w * 4, w / 2);
    return;
  }
  const std::size_t bytesPerPixel = static_cast<std::size_t>(format.bits) / 8;
  const std::size_t plane = w * h;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* line = data + y * step;
    std::uint8_t* o = out.data() + y * w * 4;
    for (std::size_t x = 0; x < w; ++x, o += 4) {
      const std::uint8_t* p = line + x * bytesPerPixel;
      if (code == 8321) {
        const std::size_t at = y * w + x;
        put(o, data[at], data[plane + at], data[2 * plane + at]);
        continue;
      }
      switch (base) {
        case 0: case 1: case 24:
          rgbOrder ? put(o, p[0], p[1], p[2]) : put(o, p[2], p[1], p[0]);
          break;
        case 2: {
          const unsigned v = word16(p);
          // Scaling by 255 / 31 and 255 / 63 maps the full value to exactly 255, which a plain
          // shift would not: 31 << 3 is only 248.
          put(o, static_cast<int>(((v >> 11) & 31) * 255 / 31), static_cast<int>(((v >> 5) & 63) * 255 / 63), static_cast<int>((v & 31) * 255 / 31));
          break;
        }
        case 3: {
          const unsigned v = word16(p);
          put(o, static_cast<int>(((v >> 10) & 31) * 255 / 31), static_cast<int>(((v >> 5) & 31) * 255 / 31), static_cast<int>((v & 31) * 255 / 31));
          break;
        }
        case 6: case 11: put(o, p[0], p[0], p[0]); break;
        case 25: {
          // Three 10-bit channels start at bits 0, 10 and 20; starting two bits higher keeps the
          // top eight of each.
          const std::uint32_t u = word32(p);
          const int g = static_cast<int>((u >> 12) & 255), low = static_cast<int>((u >> 2) & 255), high = static_cast<int>((u >> 22) & 255);
          rgbOrder ? put(o, low, g, high) : put(o, high, g, low);
          break;
        }
        // The shift drops the bits beyond eight: a 12-bit 4095 >> 4 is 255, as is a 10-bit 1023 >>
        // 2 below.
        case 26: case 27: { const int v = static_cast<int>(word16(p) >> 4); put(o, v, v, v); break; }
        case 28: case 29: { const int v = static_cast<int>(word16(p) >> 8); put(o, v, v, v); break; }
        case 33: case 34: { const int v = static_cast<int>(word16(p) >> 2); put(o, v, v, v); break; }
        case 30: case 31: case 35: {
          // Unpacked channels take 16 bits each, with 10 significant bits for base 35 and 12 for
          // the others. The fourth word of base 31 is skipped by bytesPerPixel.
          const int s = base == 35 ? 2 : 4;
          const int c0 = static_cast<int>(word16(p) >> s), c1 = static_cast<int>(word16(p + 2) >> s), c2 = static_cast<int>(word16(p + 4) >> s);
          rgbOrder ? put(o, c0, c1, c2) : put(o, c2, c1, c0);
          break;
        }
        // The second byte of each pair is the luma, so the picture comes out grey and the chroma
        // bytes are ignored.
        case 13: case 14: put(o, line[x * 2 + 1], line[x * 2 + 1], line[x * 2 + 1]); break;
        // A new table entry whose base has no case above ends here, so adding a format means
        // changing both places.
        default: throw VistrelError("Unknown uEye pixel format");
      }
    }
  }
}

// Kept out of the header, which is why the constructor and destructor are defined here, where the
// type is complete.
struct JpegDecoder::Library {
  SharedLibrary library;
  TurboJpegFunctions tj;
};

JpegDecoder::JpegDecoder() = default;

JpegDecoder::~JpegDecoder() {
  // A handle exists only once _library is set, and this body runs before the members are
  // destroyed, so tjDestroy is still loaded when it is called.
  if (_handle) _library->tj.tjDestroy(static_cast<tjhandle>(_handle));
}

void JpegDecoder::decode(const std::uint8_t* data, std::size_t length, int width, int height, std::vector<std::uint8_t>& out) {
  // The upper bound is the largest 32-bit value, because the size is later cast to unsigned long,
  // which has 32 bits on Windows.
  if (!data || length < 4 || length > 4'294'967'295ull || width <= 0 || height <= 0) throw VistrelError("Invalid JPEG frame");
  std::size_t start = 0;
  bool found = false;
  // Both marker bytes must lie within the first 32, so the last start tried is 30. Bytes before
  // the marker are skipped.
  for (const std::size_t end = std::min<std::size_t>(length, 32); start + 1 < end; ++start) {
    if (data[start] == 0xFF && data[start + 1] == 0xD8) {
      found = true;
      break;
    }
  }
  if (!found) throw VistrelError("Missing JPEG frame marker");
  if (!_library) {
    auto library = std::make_unique<Library>();
    if (auto loaded = loadTurboJpeg(library->library, library->tj); loaded.isFailure()) {
      throw VistrelError(kJpegLibraryMissing + loaded.failure()->missing());
    }
    // Stored only after loading succeeded, so after a failure the next frame tries again.
    _library = std::move(library);
  }
  const auto& functions = _library->tj;
  if (!_handle) _handle = functions.tjInitDecompress();
  if (!_handle) throw VistrelError("JPEG pixel conversion failed");
  auto* tj = static_cast<tjhandle>(_handle);
  int jpegWidth = 0, jpegHeight = 0, subsampling = 0, colourspace = 0;
  const auto size = static_cast<unsigned long>(length - start);
  if (functions.tjDecompressHeader3(tj, data + start, size, &jpegWidth, &jpegHeight, &subsampling, &colourspace) != 0) {
    throw VistrelError("JPEG pixel conversion failed");
  }
  // Compared before the output is sized and written, since the buffer is made for the caller's
  // dimensions, not those in the JPEG header.
  if (jpegWidth != width || jpegHeight != height) throw VistrelError("JPEG dimensions mismatch");
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 > kMaxImageBytes) throw VistrelError("Invalid JPEG frame");
  out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (functions.tjDecompress2(tj, data + start, size, out.data(), width, width * 4, height, TJPF_BGRA, TJFLAG_ACCURATEDCT) != 0) {
    throw VistrelError("JPEG pixel conversion failed");
  }
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
}

namespace {

// One icon row: white outline columns and fill columns, as [first, last] spans.
struct IconRow {
  // Both spans are always painted, so a row with a single outline run, such as the top one, holds
  // the same span twice.
  std::array<std::pair<int, int>, 2> white;
  std::pair<int, int> fill;
};

// The disc is symmetric, so row i shares its spans with row 19 - i. The fill {1, 0} of the outer
// rows has its first column after its last and paints nothing.
std::array<IconRow, 20> iconRows() {
  std::array<IconRow, 20> rows{};
  const auto set = [&](std::initializer_list<int> indexes, IconRow row) {
    for (int i : indexes) rows[static_cast<std::size_t>(i)] = row;
  };
  set({0, 19}, {{{{7, 12}, {7, 12}}}, {1, 0}});
  set({1, 18}, {{{{5, 6}, {13, 14}}}, {7, 12}});
  set({2, 17}, {{{{3, 4}, {15, 16}}}, {5, 14}});
  set({3, 16}, {{{{2, 3}, {16, 17}}}, {4, 15}});
  set({4, 15}, {{{{2, 2}, {17, 17}}}, {3, 16}});
  set({5, 6, 13, 14}, {{{{1, 1}, {18, 18}}}, {2, 17}});
  set({7, 8, 9, 10, 11, 12}, {{{{0, 0}, {19, 19}}}, {1, 18}});
  return rows;
}

// Does no bounds check: the caller must make sure that 20 x 20 pixels fit at left, top. Columns
// outside a row's spans keep the camera image.
void drawIcon(std::vector<std::uint8_t>& pixels, int width, int left, int top, bool high) {
  static const auto rows = iconRows();
  const auto paint = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    auto* p = &pixels[(static_cast<std::size_t>(top + y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(left + x)) * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 255;
  };
  for (int y = 0; y < 20; ++y) {
    const auto& row = rows[static_cast<std::size_t>(y)];
    for (int x = row.fill.first; x <= row.fill.second; ++x) paint(x, y, 0, high ? 255 : 0, 0);
    for (const auto& [first, last] : row.white) {
      for (int x = first; x <= last; ++x) paint(x, y, 255, 255, 255);
    }
  }
}

}  // namespace

void drawGpioIndicators(std::vector<std::uint8_t>& pixels, int width, int height, std::uint32_t ioStatus, std::uint32_t gpioMask) {
  // The first icon covers columns 2 to 21 and the rows from height - 22 to height - 3, so 22 is
  // the least size either way. An image too small is left unmarked, without an error.
  if (width < 22 || height < 22 || pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return;
  // Mask and status bits are crossed: mask bit 0 goes with status bit 1, and mask bit 1 with
  // status bit 0.
  if (gpioMask & 1) drawIcon(pixels, width, 2, height - 22, (ioStatus & 2) != 0);
  // This icon reaches column 43, so it needs a width of at least 44; a narrower image shows only
  // the first.
  if ((gpioMask & 2) && width > 43) drawIcon(pixels, width, 24, height - 22, (ioStatus & 1) != 0);
}

}  // namespace quantorium::vistrel
