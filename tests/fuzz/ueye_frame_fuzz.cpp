// uEye camera images as the capture thread hands them on: the first six bytes choose the colour
// mode, width, height and pitch, the rest is the vendor buffer (or the camera's JPEG frame).

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/vistrel/pixel_converter.h"
#include "camera/vistrel/ueye_runtime.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  if (size < 6) return 0;
  const auto& formats = vistrel::colorFormats();
  const auto& format = formats[data[0] % formats.size()];
  const int width = 1 + data[1] % 64, height = 1 + data[2] % 64;
  const int pitch = static_cast<int>(data[3]) * 4 + data[4] % 4;
  const std::uint8_t* bytes = data + 6;
  const std::size_t length = size - 6;
  std::vector<std::uint8_t> out;
  try {
    if (format.code == vistrel::kJpegColorMode) {
      vistrel::JpegDecoder decoder;
      decoder.decode(bytes, length, width, height, out);
    } else {
      vistrel::convertPixels(bytes, length, pitch, width, height, format.code, out);
    }
  } catch (const vistrel::VistrelError&) {
    return 0;
  }
  if (out.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) __builtin_trap();
  for (std::size_t i = 3; i < out.size(); i += 4) {
    if (out[i] != 255) __builtin_trap();
  }
  if (data[5] & 1) vistrel::drawGpioIndicators(out, width, height, data[5] >> 1, 3);
  return 0;
}
