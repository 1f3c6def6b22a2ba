#pragma once
// uEye images in one common form: 8 bits per channel, B, G, R, A per pixel, lines packed, alpha
// 255. Deeper formats are shifted down to 8 bits, raw Bayer data shows as grey, 4:2:2 uses the
// integer BT.601 limited-range conversion, and camera JPEG frames are decoded from the first
// start marker within their first 32 bytes. Every input is checked against its size before it is
// read; failures throw VistrelError with a fixed message.
//
// Thread contract: free functions; a JpegDecoder belongs to one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quantorium::vistrel {

struct ColorFormat {
  std::int32_t code;
  const char* label;
  int bits;
};

// Every colour format in the order the user is offered them.
const std::vector<ColorFormat>& colorFormats();
// Throws "Unknown uEye pixel format".
const ColorFormat& findColorFormat(std::int32_t code);

inline constexpr std::int32_t kJpegColorMode = 32;
inline constexpr std::size_t kMaxImageBytes = 134'217'728;
// Followed by the library or function that is missing.
inline constexpr const char* kJpegLibraryMissing = "libjpeg-turbo unavailable, install it to show JPEG camera frames: ";

// Converts every code but JPEG into width × height × 4 BGRA bytes.
void convertPixels(const std::uint8_t* data, std::size_t length, int pitch, int width, int height, std::int32_t code,
                   std::vector<std::uint8_t>& out);

// The decoder of one thread, made on first use, which also loads libjpeg-turbo.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  void decode(const std::uint8_t* data, std::size_t length, int width, int height, std::vector<std::uint8_t>& out);

 private:
  struct Library;
  std::unique_ptr<Library> _library;
  void* _handle = nullptr;
};

// Draws the GPIO 1 and 2 indicators (green high, black low) into the bottom-left corner.
void drawGpioIndicators(std::vector<std::uint8_t>& pixels, int width, int height, std::uint32_t ioStatus, std::uint32_t gpioMask);

}  // namespace quantorium::vistrel
