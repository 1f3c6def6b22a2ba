// A stand-in for the uEye camera runtime: the entry points the plug-in names, with the vendor's
// result conventions and data-block layouts as the plug-in reads them. Cameras come from a JSON
// scenario (ueye_standin_control); each open camera keeps its image rectangle, colour mode, image
// memory and sequence, and hands out test-pattern frames at its frame rate. Faults are injected
// per entry point (and command), and counters show what is still open or allocated.

#include <turbojpeg.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the names unmangled, so they can be looked up by their plain names, and default
// visibility exports them even from a build that hides symbols.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// One allocated image memory. Its size is fixed at allocation, and the frames drawn into it follow
// this size, not the camera's image rectangle.
struct Buffer {
  std::vector<char> bytes;
  int width = 0, height = 0, bits = 0, pitch = 0;
  // Set when is_WaitForNextImage hands the buffer out and cleared by is_UnlockSeqBuf; while set,
  // the buffer is passed over for new frames.
  bool locked = false;
};

struct Camera {
  json settings;
  std::uint32_t deviceId = 0;
  bool open = false;
  std::int32_t colorMode = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t trigger = 0;
  std::int32_t shutter = 1;
  double fps = 30.0;
  double exposure = 10.0;
  double autoShutter = 0, autoGain = 0, brightness = 128;
  std::int32_t gain = 50;
  std::uint32_t pixelClock = 40;
  std::int32_t gamma = 100;
  // Ids of entries in gBuffers, in the order they are filled; the camera does not own the memory
  // itself.
  std::vector<std::int32_t> sequence;
  bool queue = false;
  bool capturing = false;
  std::size_t next = 0;
  std::uint64_t frameNumber = 0;
  // Counts in units of 0.1 µs, so 10,000 make a millisecond.
  std::uint64_t deviceTime = 0;
  Clock::time_point nextFrame{};
  std::map<std::int32_t, std::uint64_t> frameOf;  // memory id -> frame number
  std::map<std::int32_t, std::uint64_t> timeOf;
};

std::mutex gMutex;  // guards everything below
std::vector<Camera> gCameras;
// Keyed by memory id and not tied to a camera. Pointers into an entry's bytes stay valid while
// others are added or erased, because map nodes do not move.
std::map<std::int32_t, Buffer> gBuffers;
std::int32_t gNextMemory = 1;
json gFaults = json::array();
std::map<std::string, int> gCalls;

// The scripted result of a call, if one applies: {"call", "command"?, "result", "times"?}.
bool fault(const std::string& call, std::int64_t command, int& result) {
  // Every call is counted, also one that then gets a scripted result. The caller must hold gMutex.
  ++gCalls[call];
  for (auto& f : gFaults) {
    if (f.value("call", "") != call) continue;
    if (f.contains("command") && f["command"].get<std::int64_t>() != command) continue;
    // "after" lets that many matching calls pass first. With "after" 2 and "times" 1, calls one
    // and two go through, the third gets the result and later ones go through again.
    if (f.contains("after") && f["after"].get<int>() > 0) {
      f["after"] = f["after"].get<int>() - 1;
      continue;
    }
    // A missing "times" reads as -1 and never runs out; 0 means used up. The countdown is kept in
    // the rule itself, and the first rule that applies ends the search, so later rules do not
    // count down on that call.
    int times = f.value("times", -1);
    if (times == 0) continue;
    if (times > 0) f["times"] = times - 1;
    result = f.value("result", -1);
    return true;
  }
  return false;
}

Camera* byHandle(std::uint32_t handle) {
  // A handle is the camera's index plus one, which leaves 0 free as invalid. The pointer returned
  // is good only while gMutex is held, since a new scenario replaces the vector.
  if (handle == 0 || handle > gCameras.size()) return nullptr;
  auto& camera = gCameras[handle - 1];
  return camera.open ? &camera : nullptr;
}

int bitsOf(std::int32_t mode) {
  switch (mode) {
    case 6: case 11: return 8;
    case 34: case 26: case 28: case 33: case 27: case 29: case 3: case 2: case 12: case 23: case 13: case 14:
    case 16417: case 16418: return 16;
    case 1: case 129: case 8321: case 32: return 24;
    case 0: case 128: case 24: case 152: case 25: case 153: return 32;
    case 35: case 163: case 30: case 158: case 16419: case 16547: return 48;
    case 31: case 159: return 64;
    default: return 0;
  }
}

bool accepts(const Camera& camera, std::int32_t mode) {
  if (bitsOf(mode) == 0) return false;
  // Without a "modes" list the camera takes any mode with a known depth.
  if (!camera.settings.contains("modes")) return true;
  for (const auto& m : camera.settings["modes"]) {
    if (m.get<std::int32_t>() == mode) return true;
  }
  return false;
}

void put16(char* p, unsigned v) { p[0] = static_cast<char>(v & 0xff); p[1] = static_cast<char>((v >> 8) & 0xff); }
void put32(char* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff); }

// Colour bars moving one bar per frame; RGB of pixel x.
void barColour(int x, int width, std::uint64_t frame, int& r, int& g, int& b) {
  static constexpr int kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                      {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0}};
  // In a 640 pixel wide image, pixel 100 lies in bar 100 * 8 / 640 = 1; at frame 3 that becomes
  // entry 4, (255, 0, 255). The pattern repeats after eight frames.
  const auto& c = kBars[(static_cast<std::uint64_t>(x * 8 / std::max(width, 1)) + frame) % 8];
  r = c[0];
  g = c[1];
  b = c[2];
}

void fillPattern(Buffer& buffer, std::int32_t mode, std::uint64_t frame) {
  const int w = buffer.width, h = buffer.height;
  // Mode 32 delivers a JPEG stream, so the picture is drawn as packed RGB first and then
  // compressed into the buffer.
  if (mode == 32) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int r, g, b;
        barColour(x, w, frame, r, g, b);
        auto* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        p[0] = static_cast<unsigned char>(r);
        p[1] = static_cast<unsigned char>(g);
        p[2] = static_cast<unsigned char>(b);
      }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null output pointer TurboJPEG allocates the result itself, which is why it is
    // released with tjFree.
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0);
    tjDestroy(tj);
    // Compressed sizes differ from frame to frame; clearing the buffer keeps the tail of a longer
    // earlier image from following this one.
    std::fill(buffer.bytes.begin(), buffer.bytes.end(), 0);
    // Cameras put a few bytes of their own before the start marker.
    const std::size_t lead = 6;
    // An image that does not fit is left out whole, and the buffer stays zero.
    if (lead + size <= buffer.bytes.size()) std::memcpy(buffer.bytes.data() + lead, jpeg, size);
    tjFree(jpeg);
    return;
  }
  // The low seven bits select the pixel layout and bit 0x80 puts red first instead of blue: 128 is
  // layout 0 in RGB order, 0 the same layout in BGR order.
  const int base = mode & 0x7f;
  const bool rgbOrder = (mode & 0x80) != 0;
  const int bits = bitsOf(mode);
  for (int y = 0; y < h; ++y) {
    char* line = buffer.bytes.data() + static_cast<std::size_t>(y) * buffer.pitch;
    for (int x = 0; x < w; ++x) {
      int r, g, b;
      barColour(x, w, frame, r, g, b);
      // The weights add up to 256, so the shift brings white back to exactly 255.
      const int grey = (r * 77 + g * 150 + b * 29) >> 8;
      // The step comes from the colour mode, not from buffer.bits, so the memory must have been
      // allocated at the depth of the mode in use.
      char* p = line + static_cast<std::size_t>(x) * bits / 8;
      // Planar layout: the whole red plane, then green, then blue, packed without regard to the
      // pitch.
      if (mode == 8321) {
        const std::size_t plane = static_cast<std::size_t>(w) * h, at = static_cast<std::size_t>(y) * w + x;
        buffer.bytes[at] = static_cast<char>(r);
        buffer.bytes[plane + at] = static_cast<char>(g);
        buffer.bytes[2 * plane + at] = static_cast<char>(b);
        continue;
      }
      const int first = rgbOrder ? r : b, last = rgbOrder ? b : r;
      switch (base) {
        case 0: case 1: case 24:
          p[0] = static_cast<char>(first); p[1] = static_cast<char>(g); p[2] = static_cast<char>(last);
          // The fourth byte is the grey value in layout 24 and a constant 255 in layout 0.
          if (bits == 32) p[3] = static_cast<char>(base == 24 ? grey : 255);
          break;
        case 2: put16(p, static_cast<unsigned>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))); break;
        case 3: put16(p, static_cast<unsigned>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))); break;
        case 6: case 11: p[0] = static_cast<char>(grey); break;
        // Three 10-bit fields in one word. Each 8-bit value is shifted up by 2 to fill its field,
        // on top of field offsets 0, 10 and 20, which gives the shifts 2, 12 and 22.
        case 25: put32(p, static_cast<std::uint32_t>((last << 22) | (g << 12) | (first << 2))); break;
        // The grey shifts here set the value range: 255 becomes 4080 with a shift of 4, 65280 with
        // 8 and 1020 with 2.
        case 26: case 27: put16(p, static_cast<unsigned>(grey << 4)); break;
        case 28: case 29: put16(p, static_cast<unsigned>(grey << 8)); break;
        case 33: case 34: put16(p, static_cast<unsigned>(grey << 2)); break;
        case 30: case 31: case 35: {
          // Layout 35 uses 10 of each 16 bits and the other two use 12; the 64-bit layout adds a
          // fourth component at the 12-bit maximum.
          const int s = base == 35 ? 2 : 4;
          put16(p, static_cast<unsigned>(first << s)); put16(p + 2, static_cast<unsigned>(g << s)); put16(p + 4, static_cast<unsigned>(last << s));
          if (bits == 64) put16(p + 6, 0xfff);
          break;
        }
        case 12: case 23: {
          // BT.601 limited range; U and V from the pair's first pixel.
          const int yy = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
          if (x % 2 == 0) {
            const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
            const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
            p = line + static_cast<std::size_t>(x / 2) * 4;
            // Two pixels share four bytes, U Y V Y. The even pixel also fills its partner's Y, so
            // the last pair of an odd width is complete; the odd pixel then overwrites only that
            // byte.
            p[0] = static_cast<char>(u); p[1] = static_cast<char>(yy); p[2] = static_cast<char>(v); p[3] = static_cast<char>(yy);
          } else {
            line[static_cast<std::size_t>(x / 2) * 4 + 3] = static_cast<char>(yy);
          }
          break;
        }
        case 13: case 14: p[0] = static_cast<char>(128); p[1] = static_cast<char>(grey); break;
        default: break;
      }
    }
  }
}

// Has to stand first in an entry point: the lock it takes lasts to the end of the enclosing scope
// and covers the rest of the body. A scripted result returns before any state changes, and the
// command value is what a rule's "command" is compared with.
#define FAULT(name, command)                           \
  std::lock_guard lock(gMutex);                        \
  if (int scripted = 0; fault(name, command, scripted)) \
  return scripted

}  // namespace

// --- control: {"cameras": [...], "faults": [...]} replaces the scenario; every camera closes.
STANDIN_EXPORT int ueye_standin_control(const char* text) try {
  // Parsing reports bad text through is_discarded instead of throwing; values of the wrong type
  // throw later and end in the handler below.
  auto doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return -1;
  std::lock_guard lock(gMutex);
  // Both keys are optional. A document with only "faults" leaves the cameras open and running, and
  // one with only "cameras" keeps the fault rules. Image memories and call counts carry over in
  // either case.
  if (doc.contains("cameras")) {
    gCameras.clear();
    for (const auto& settings : doc["cameras"]) {
      Camera camera;
      camera.settings = settings;
      // Without a "deviceId" the camera gets its position in the list, counted from 1, because it
      // has not been added yet.
      camera.deviceId = settings.value("deviceId", static_cast<std::uint32_t>(gCameras.size() + 1));
      gCameras.push_back(camera);
    }
  }
  if (doc.contains("faults")) gFaults = doc["faults"];
  return 0;
} catch (const std::exception&) {
  return -1;
}

// {"openCameras", "buffers", "calls": {name: count}}
STANDIN_EXPORT int ueye_standin_state(char* out, int size) {
  std::lock_guard lock(gMutex);
  int open = 0;
  for (const auto& c : gCameras) open += c.open;
  json state{{"openCameras", open}, {"buffers", gBuffers.size()}, {"calls", gCalls}};
  const auto text = state.dump();
  // The text needs room for its terminating zero too; if it does not fit, nothing is written.
  if (static_cast<int>(text.size()) + 1 > size) return -1;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

STANDIN_EXPORT int is_GetNumberOfCameras(std::int32_t* count) {
  FAULT("is_GetNumberOfCameras", 0);
  *count = static_cast<std::int32_t>(gCameras.size());
  return 0;
}

STANDIN_EXPORT int is_GetCameraList(void* block) {
  FAULT("is_GetCameraList", 0);
  auto* bytes = static_cast<char*>(block);
  std::uint32_t count = 0;
  // The first four bytes are the caller's capacity on entry and the number of entries filled on
  // return. Entries of 112 bytes follow, so the second starts at byte 116.
  std::memcpy(&count, bytes, 4);
  count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(gCameras.size()));
  std::memcpy(bytes, &count, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    char* entry = bytes + 4 + 112 * i;
    std::memset(entry, 0, 112);
    const auto& c = gCameras[i];
    std::memcpy(entry + 4, &c.deviceId, 4);
    const std::uint32_t inUse = c.open || c.settings.value("inUse", false);
    std::memcpy(entry + 12, &inUse, 4);
    // Cut to 15 characters so the 16-byte field keeps a terminating zero from the memset.
    const auto serial = c.settings.value("serial", std::string("4103000001")).substr(0, 15);
    const auto model = c.settings.value("model", std::string("UI-3060CP")).substr(0, 15);
    std::memcpy(entry + 16, serial.c_str(), serial.size());
    std::memcpy(entry + 32, model.c_str(), model.size());
  }
  return 0;
}

STANDIN_EXPORT int is_InitCamera(std::uint32_t* handle, void*) {
  FAULT("is_InitCamera", 0);
  // On entry the handle holds a device id, possibly with flag 0x8000; on return it holds the
  // camera's handle. 0x8002 opens the camera with device id 2.
  const std::uint32_t wanted = *handle & ~0x8000u;
  for (std::size_t i = 0; i < gCameras.size(); ++i) {
    auto& c = gCameras[i];
    if (c.deviceId != wanted) continue;
    // An unknown device id and a camera that is already open give the same result, 3.
    if (c.open) return 3;
    // Opening resets the image rectangle, colour mode, frame rate, trigger and both frame
    // counters. Others, such as gain, exposure and pixel clock, keep what they had before the
    // camera was closed.
    c.open = true;
    c.width = c.settings.value("width", 640);
    c.height = c.settings.value("height", 480);
    c.x = c.y = 0;
    c.colorMode = c.settings.value("monochrome", false) ? 6 : 0;
    c.fps = c.settings.value("fps", 30.0);
    c.trigger = 0;
    c.frameNumber = 0;
    c.deviceTime = 1000000;
    *handle = static_cast<std::uint32_t>(i + 1);
    return 0;
  }
  return 3;
}

STANDIN_EXPORT int is_ExitCamera(std::uint32_t handle) {
  FAULT("is_ExitCamera", 0);
  if (auto* c = byHandle(handle)) {
    // Image memories survive the close and still count in the state's "buffers". is_FreeImageMem
    // needs an open handle, so memory has to be freed before this call.
    c->open = false;
    c->capturing = c->queue = false;
    c->sequence.clear();
    return 0;
  }
  return 1;
}

STANDIN_EXPORT int is_GetCameraInfo(std::uint32_t handle, void* block) {
  FAULT("is_GetCameraInfo", 0);
  auto* c = byHandle(handle);
  if (!c) return 1;
  std::memset(block, 0, 64);
  static_cast<unsigned char*>(block)[55] = static_cast<unsigned char>(c->settings.value("cameraType", 0x60));
  return 0;
}

STANDIN_EXPORT int is_GetSensorInfo(std::uint32_t handle, void* block) {
  FAULT("is_GetSensorInfo", 0);
  auto* c = byHandle(handle);
  if (!c) return 1;
  static_cast<unsigned char*>(block)[34] = c->settings.value("monochrome", false) ? 1 : 2;
  return 0;
}

STANDIN_EXPORT int is_SetColorMode(std::uint32_t handle, std::int32_t mode) {
  FAULT("is_SetColorMode", mode);
  auto* c = byHandle(handle);
  if (!c) return 1;
  // 0x8000 asks for the current mode, which comes back as the return value in place of a status.
  if (mode == 0x8000) return c->colorMode;
  if (!accepts(*c, mode)) return 101;
  c->colorMode = mode;
  return 0;
}

STANDIN_EXPORT int is_SetExternalTrigger(std::uint32_t handle, std::int32_t mode) {
  FAULT("is_SetExternalTrigger", mode);
  auto* c = byHandle(handle);
  if (!c) return 1;
  if (mode == 0x8000) return c->trigger;
  // Returns the supported trigger modes as a bit mask, 4147 in all. The mode set here is stored
  // and reported, but frames keep coming at the frame rate whatever it is.
  if (mode == 0x8004) return 4098 | 4097 | 32 | 16;
  c->trigger = mode;
  return 0;
}

STANDIN_EXPORT int is_SetDisplayMode(std::uint32_t handle, std::int32_t) {
  FAULT("is_SetDisplayMode", 0);
  return byHandle(handle) ? 0 : 1;
}

STANDIN_EXPORT int is_AOI(std::uint32_t handle, std::uint32_t command, void* data, std::uint32_t size) {
  FAULT("is_AOI", command);
  auto* c = byHandle(handle);
  if (!c) return 1;
  auto* v = static_cast<std::int32_t*>(data);
  const int maxW = c->settings.value("maxWidth", c->settings.value("width", 640));
  const int maxH = c->settings.value("maxHeight", c->settings.value("height", 480));
  switch (command) {
    case 2: if (size < 16) return 125; v[0] = c->x; v[1] = c->y; v[2] = c->width; v[3] = c->height; return 0;
    case 1:
      if (size < 16) return 125;
      // The rectangle must be at least 16 x 4 and end within the sensor: with a maximum width of
      // 640, x = 8 and width = 640 reach 648 and give 125. The steps reported by command 18 are
      // not enforced.
      if (v[2] < 16 || v[3] < 4 || v[0] + v[2] > maxW || v[1] + v[3] > maxH) return 125;
      c->x = v[0]; c->y = v[1]; c->width = v[2]; c->height = v[3];
      return 0;
    case 8: v[0] = 16; v[1] = 4; return 0;
    case 16: v[0] = maxW; v[1] = maxH; return 0;
    case 18: v[0] = c->settings.value("widthStep", 2); v[1] = 2; return 0;
    case 7: v[0] = 0; v[1] = 0; return 0;
    case 17: v[0] = 2; v[1] = 2; return 0;
    default: return 125;
  }
}

STANDIN_EXPORT int is_IO(std::uint32_t handle, std::uint32_t command, void* data, std::uint32_t) {
  FAULT("is_IO", command);
  auto* c = byHandle(handle);
  if (!c || command != 29) return 1;
  auto* block = static_cast<std::uint32_t*>(data);
  const std::uint32_t bit = block[0];
  bool usable = false;
  // The first word names the line asked about: 1 means GPIO 1 and anything else GPIO 2. With
  // "gpios" set to [1], asking for 2 answers 0 in the third word.
  for (const auto& g : c->settings.value("gpios", json::array({1, 2}))) usable |= g.get<std::uint32_t>() == (bit == 1 ? 1u : 2u);
  block[2] = usable ? 1 : 0;
  return 0;
}

STANDIN_EXPORT int is_AllocImageMem(std::uint32_t handle, std::int32_t width, std::int32_t height, std::int32_t bits, char** data,
                                    std::int32_t* id) {
  FAULT("is_AllocImageMem", 0);
  if (!byHandle(handle) || width < 1 || height < 1 || bits < 1) return 1;
  Buffer buffer;
  buffer.width = width;
  buffer.height = height;
  buffer.bits = bits;
  // Whole bytes per pixel, with the line rounded up to a multiple of 4: 10 pixels of 24 bits take
  // 30 bytes and get a pitch of 32.
  buffer.pitch = ((width * ((bits + 7) / 8)) + 3) / 4 * 4;
  buffer.bytes.assign(static_cast<std::size_t>(buffer.pitch) * height + 16, 0);
  const auto memory = gNextMemory++;
  // The buffer is moved into the map before its address is handed out, so the caller's pointer
  // refers to the stored bytes.
  auto& stored = gBuffers[memory] = std::move(buffer);
  *data = stored.bytes.data();
  *id = memory;
  return 0;
}

STANDIN_EXPORT int is_AddToSequence(std::uint32_t handle, char* data, std::int32_t id) {
  FAULT("is_AddToSequence", 0);
  auto* c = byHandle(handle);
  auto it = gBuffers.find(id);
  // Id and pointer must belong to the same memory; a mismatch is refused and the sequence stays as
  // it was.
  if (!c || it == gBuffers.end() || it->second.bytes.data() != data) return 1;
  c->sequence.push_back(id);
  return 0;
}

STANDIN_EXPORT int is_InquireImageMem(std::uint32_t handle, char*, std::int32_t id, std::int32_t* x, std::int32_t* y, std::int32_t* bits,
                                      std::int32_t* pitch) {
  FAULT("is_InquireImageMem", 0);
  auto it = gBuffers.find(id);
  if (!byHandle(handle) || it == gBuffers.end()) return 1;
  *x = it->second.width;
  *y = it->second.height;
  *bits = it->second.bits;
  *pitch = it->second.pitch;
  return 0;
}

STANDIN_EXPORT int is_InitImageQueue(std::uint32_t handle, std::int32_t) {
  FAULT("is_InitImageQueue", 0);
  auto* c = byHandle(handle);
  // Buffers have to be added before the queue starts, and is_CaptureVideo in turn needs the queue.
  // The usual order is allocate, add to the sequence, start the queue, capture.
  if (!c || c->sequence.empty()) return 1;
  c->queue = true;
  // Back to the first entry, as the sequence may have been refilled with fewer buffers since the
  // last run.
  c->next = 0;
  return 0;
}

STANDIN_EXPORT int is_ExitImageQueue(std::uint32_t handle) {
  FAULT("is_ExitImageQueue", 0);
  auto* c = byHandle(handle);
  if (!c) return 1;
  c->queue = false;
  return 0;
}

STANDIN_EXPORT int is_ClearSequence(std::uint32_t handle) {
  FAULT("is_ClearSequence", 0);
  auto* c = byHandle(handle);
  if (!c) return 1;
  // Only the list of ids goes; the memories stay allocated until is_FreeImageMem.
  c->sequence.clear();
  return 0;
}

STANDIN_EXPORT int is_FreeImageMem(std::uint32_t handle, char* data, std::int32_t id) {
  FAULT("is_FreeImageMem", 0);
  auto it = gBuffers.find(id);
  if (!byHandle(handle) || it == gBuffers.end() || it->second.bytes.data() != data) return 1;
  gBuffers.erase(it);
  return 0;
}

STANDIN_EXPORT int is_CaptureVideo(std::uint32_t handle, std::int32_t) {
  FAULT("is_CaptureVideo", 0);
  auto* c = byHandle(handle);
  if (!c || !c->queue) return 1;
  c->capturing = true;
  // The first frame is due at once, not one period after the start.
  c->nextFrame = Clock::now();
  return 0;
}

STANDIN_EXPORT int is_StopLiveVideo(std::uint32_t handle, std::int32_t) {
  FAULT("is_StopLiveVideo", 0);
  auto* c = byHandle(handle);
  if (!c) return 1;
  c->capturing = false;
  return 0;
}

STANDIN_EXPORT int is_WaitForNextImage(std::uint32_t handle, std::uint32_t timeout, char** data, std::int32_t* id) {
  // The wait has two locked parts with the sleep between them. Sleeping without gMutex lets other
  // threads stop the camera, unlock buffers or close it meanwhile.
  Clock::time_point due;
  {
    FAULT("is_WaitForNextImage", 0);
    auto* c = byHandle(handle);
    if (!c) return 1;
    if (!c->capturing || !c->queue || c->sequence.empty()) {
      // A camera that is not delivering waits out the full timeout, but can still return a frame
      // if capture starts during that time.
      due = Clock::now() + std::chrono::milliseconds(timeout);
    } else {
      due = c->nextFrame;
    }
  }
  const auto limit = Clock::now() + std::chrono::milliseconds(timeout);
  std::this_thread::sleep_until(std::min(due, limit));
  std::lock_guard lock(gMutex);
  // Looked up again because the camera may have been closed or the scenario replaced during the
  // sleep, which would leave the earlier pointer dangling.
  auto* c = byHandle(handle);
  if (!c) return 1;
  if (!c->capturing || !c->queue || c->sequence.empty() || Clock::now() < c->nextFrame) return 122;
  // The frame times the scenario lists, in µs between frames, else the frame rate's.
  double periodUs = 1e6 / std::max(c->fps, 0.1);
  if (c->settings.contains("frameIntervalsUs")) {
    const auto& list = c->settings["frameIntervalsUs"];
    if (!list.empty()) periodUs = list[c->frameNumber % list.size()].get<double>();
  }
  // Counting from the previous due time, not from now, keeps small delays from slowing the rate. A
  // caller more than a period late is moved up to now, so missed frames do not arrive in a burst.
  c->nextFrame += std::chrono::microseconds(static_cast<std::int64_t>(periodUs));
  if (c->nextFrame < Clock::now()) c->nextFrame = Clock::now();
  for (std::size_t tries = 0; tries < c->sequence.size(); ++tries) {
    const auto memory = c->sequence[c->next];
    c->next = (c->next + 1) % c->sequence.size();
    auto& buffer = gBuffers[memory];
    // Takes the next unlocked buffer in sequence order. If all are locked the call gives 122: the
    // frame's time slot is used up, but frame number and device time do not advance.
    if (buffer.locked) continue;
    ++c->frameNumber;
    // A skipped number looks like a lost frame: with "skipFrameAt" 5 the numbers run 4, 6. The
    // device time still moves by a single period.
    if (c->settings.contains("skipFrameAt") && c->frameNumber == c->settings["skipFrameAt"].get<std::uint64_t>()) ++c->frameNumber;
    // A gap every so many frames: a recording started at any moment meets one.
    if (c->settings.contains("skipFrameEvery")) {
      const auto every = c->settings["skipFrameEvery"].get<std::uint64_t>();
      if (every > 1 && c->frameNumber % every == 0) ++c->frameNumber;
    }
    c->deviceTime += static_cast<std::uint64_t>(periodUs * 10);
    buffer.locked = true;
    fillPattern(buffer, c->colorMode, c->frameNumber);
    c->frameOf[memory] = c->frameNumber;
    c->timeOf[memory] = c->deviceTime;
    *data = buffer.bytes.data();
    *id = memory;
    return 0;
  }
  return 122;
}

STANDIN_EXPORT int is_GetImageInfo(std::uint32_t handle, std::int32_t id, void* block, std::uint32_t size) {
  FAULT("is_GetImageInfo", 0);
  auto* c = byHandle(handle);
  if (!c || size < 96) return 1;
  auto* bytes = static_cast<char*>(block);
  std::memset(bytes, 0, 96);
  const bool stamps = c->settings.value("deviceTimestamps", true);
  const std::uint64_t stampsUntil = c->settings.value("deviceTimestampsUntil", std::uint64_t{0});
  // Number and time are kept per memory id and describe the last frame put there, so they should
  // be read before the buffer is unlocked for reuse.
  std::uint64_t device = c->timeOf[id];
  // A zero stamp stands for a camera without device timestamps. With "deviceTimestampsUntil" N,
  // frames numbered above N lose theirs; 0 sets no limit.
  if (!stamps || (stampsUntil != 0 && c->frameOf[id] > stampsUntil)) device = 0;
  std::memcpy(bytes + 8, &device, 8);
  // The camera's clock: a fixed local date plus the device time.
  const std::uint16_t year = static_cast<std::uint16_t>(c->settings.value("year", 2026));
  const std::uint64_t ms = c->timeOf[id] / 10000;
  // The hour stays 10 and minutes wrap at 60. At 30 fps the first frame has device time 1,333,333,
  // which reads as 10:00:00.133.
  const std::uint16_t parts[7] = {year, 7, 14, 10, static_cast<std::uint16_t>((ms / 60000) % 60),
                                  static_cast<std::uint16_t>((ms / 1000) % 60), static_cast<std::uint16_t>(ms % 1000)};
  std::memcpy(bytes + 16, parts, sizeof parts);
  const std::uint32_t io = c->settings.value("ioStatus", 2u);
  std::memcpy(bytes + 40, &io, 4);
  const std::uint64_t frame = c->frameOf[id];
  std::memcpy(bytes + 48, &frame, 8);
  return 0;
}

STANDIN_EXPORT int is_UnlockSeqBuf(std::uint32_t handle, std::int32_t id, char*) {
  FAULT("is_UnlockSeqBuf", 0);
  auto it = gBuffers.find(id);
  if (!byHandle(handle) || it == gBuffers.end()) return 1;
  it->second.locked = false;
  return 0;
}

STANDIN_EXPORT int is_SetFrameRate(std::uint32_t handle, double fps, double* actual) {
  FAULT("is_SetFrameRate", static_cast<std::int64_t>(fps));
  auto* c = byHandle(handle);
  if (!c) return 1;
  // 32768 only asks for the rate. Other values are clamped, so 500 becomes 200 by default, and the
  // caller learns the rate in effect. A non-empty "frameIntervalsUs" list still overrides it when
  // frames are timed.
  if (fps != 32768.0) c->fps = std::clamp(fps, 1.0, c->settings.value("maxFps", 200.0));
  *actual = c->fps;
  return 0;
}

STANDIN_EXPORT int is_GetFrameTimeRange(std::uint32_t handle, double* min, double* max, double* interval) {
  FAULT("is_GetFrameTimeRange", 0);
  auto* c = byHandle(handle);
  if (!c) return 1;
  *min = 1.0 / c->settings.value("maxFps", 200.0);
  *max = 1.0;
  *interval = 1e-6;
  return 0;
}

STANDIN_EXPORT int is_Exposure(std::uint32_t handle, std::uint32_t command, void* data, std::uint32_t) {
  FAULT("is_Exposure", command);
  auto* c = byHandle(handle);
  if (!c) return 1;
  auto* d = static_cast<double*>(data);
  // Command 7 reads, 12 sets without a range check and 6 gives minimum, maximum and step. The
  // exposure affects neither the picture nor the frame timing.
  if (command == 7) *d = c->exposure;
  else if (command == 12) c->exposure = *d;
  else if (command == 6) { d[0] = 0.01; d[1] = 500.0; d[2] = 0.01; }
  else return 1;
  return 0;
}

STANDIN_EXPORT int is_SetAutoParameter(std::uint32_t handle, std::int32_t parameter, double* value, double*) {
  FAULT("is_SetAutoParameter", parameter);
  auto* c = byHandle(handle);
  if (!c) return 1;
  // Even codes store the value and the odd code after each reads it back. Here 0x8000 sets the
  // brightness; it is not the query it is in is_SetColorMode.
  switch (parameter) {
    case 0x8800: c->autoGain = *value; return 0;
    case 0x8801: *value = c->autoGain; return 0;
    case 0x8802: c->autoShutter = *value; return 0;
    case 0x8803: *value = c->autoShutter; return 0;
    case 0x8000: c->brightness = *value; return 0;
    case 0x8001: *value = c->brightness; return 0;
    default: return 1;
  }
}

STANDIN_EXPORT int is_SetHardwareGain(std::uint32_t handle, std::int32_t master, std::int32_t, std::int32_t, std::int32_t) {
  FAULT("is_SetHardwareGain", master);
  auto* c = byHandle(handle);
  if (!c) return 1;
  // As a query this returns the gain itself as the result. Only the master gain is kept.
  if (master == 0x8000) return c->gain;
  c->gain = master;
  return 0;
}

STANDIN_EXPORT int is_PixelClock(std::uint32_t handle, std::uint32_t command, void* data, std::uint32_t size) {
  FAULT("is_PixelClock", command);
  auto* c = byHandle(handle);
  if (!c) return 1;
  static constexpr std::uint32_t kClocks[] = {20, 40, 86};
  auto* v = static_cast<std::uint32_t*>(data);
  switch (command) {
    case 5: *v = c->pixelClock; return 0;
    // The number of entries in kClocks; the two must change together, as callers can size their
    // list for command 2 from it.
    case 1: *v = 3; return 0;
    case 2: if (size < sizeof kClocks) return 125; std::memcpy(v, kClocks, sizeof kClocks); return 0;
    case 6: c->pixelClock = *v; return 0;
    default: return 1;
  }
}

STANDIN_EXPORT int is_Gamma(std::uint32_t handle, std::uint32_t command, void* data, std::uint32_t) {
  FAULT("is_Gamma", command);
  auto* c = byHandle(handle);
  if (!c) return 1;
  auto* v = static_cast<std::int32_t*>(data);
  if (command == 3) *v = c->gamma;
  else if (command == 1) c->gamma = *v;
  else return 1;
  return 0;
}

STANDIN_EXPORT int is_DeviceFeature(std::uint32_t handle, std::uint32_t command, void* data, std::uint32_t) {
  FAULT("is_DeviceFeature", command);
  auto* c = byHandle(handle);
  if (!c) return 1;
  auto* v = static_cast<std::uint32_t*>(data);
  // Command 1 reports the supported features as a bit mask, 67; 7 reads the shutter mode and 6
  // stores it unchecked.
  if (command == 1) *v = 1 | 2 | 64;
  else if (command == 7) *v = static_cast<std::uint32_t>(c->shutter);
  else if (command == 6) c->shutter = static_cast<std::int32_t>(*v);
  else return 1;
  return 0;
}
