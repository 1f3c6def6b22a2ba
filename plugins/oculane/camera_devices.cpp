/*
 * Reads and sets camera controls through V4L2 ioctls, addressing a camera by name and a control by
 * the application's property number. An operation on a property first maps the number to a V4L2
 * control, then lists the cameras, matches the name, opens the device, and closes it again when
 * the returned object goes out of scope. The enumerator's names and paths are filled together, so
 * an index into the names also selects the path to open. Failures come back as an empty optional,
 * a null device, false or an empty list rather than as exceptions.
 */
#include "camera_devices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <set>
#include <span>

namespace oculane {

namespace {

// The application's property numbers in V4L2 controls: the value's control, and the control that
// switches the automatic mode where the driver has one.
struct ControlMapping {
  // Zero means that there is no such control; no V4L2 control has that id.
  std::uint32_t value = 0;
  std::uint32_t automatic = 0;
};

// The property number is the index into the set's table, so the order of the rows is part of the
// interface: cameraControl 4 gives exposure with its automatic switch, videoProcAmp 7 gives white
// balance. A property V4L2 lacks keeps a zero row, because removing it would shift the numbers
// after it.
std::optional<ControlMapping> controlFor(PropertySet set, std::int32_t property) {
  static constexpr ControlMapping kCameraControl[] = {
      {V4L2_CID_PAN_ABSOLUTE, 0},   {V4L2_CID_TILT_ABSOLUTE, 0},
      {0, 0},  // roll: V4L2 has none
      {V4L2_CID_ZOOM_ABSOLUTE, 0},  {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO},
      {V4L2_CID_IRIS_ABSOLUTE, 0},  {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO},
  };
  static constexpr ControlMapping kVideoProcAmp[] = {
      {V4L2_CID_BRIGHTNESS, 0},
      {V4L2_CID_CONTRAST, 0},
      {V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
      {V4L2_CID_SATURATION, 0},
      {V4L2_CID_SHARPNESS, 0},
      {V4L2_CID_GAMMA, 0},
      {0, 0},  // colour enable: none
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
      {V4L2_CID_BACKLIGHT_COMPENSATION, 0},
      {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
  };
  // The two arrays differ in length and so in type; as spans they share one type, and the bounds
  // check below uses the length of the chosen one.
  const auto& table = set == PropertySet::cameraControl ? std::span<const ControlMapping>(kCameraControl)
                                                        : std::span<const ControlMapping>(kVideoProcAmp);
  if (property < 0 || static_cast<std::size_t>(property) >= table.size() || table[property].value == 0) return std::nullopt;
  return table[property];
}

// Exposure's automatic control is a menu whose manual entry is 1; the others are booleans.
bool isAutomatic(std::uint32_t control, std::int32_t value) {
  // For exposure, 0 is the fully automatic entry and 2 and 3 are the two priority modes, so a
  // plain test against zero would report manual (1) as automatic and fully automatic as manual.
  return control == V4L2_CID_EXPOSURE_AUTO ? value != V4L2_EXPOSURE_MANUAL : value != 0;
}

// Repeats an ioctl that a signal interrupted, so that a signal does not look like a missing
// control or the end of a list. Other errors return negative at once, with errno left as the ioctl
// set it.
int retried(int fd, unsigned long request, void* argument) {
  int result = 0;
  while ((result = ::ioctl(fd, request, argument)) < 0 && errno == EINTR) {
  }
  return result;
}

// Owns the descriptor it is given and closes it on destruction, so whoever opened it must not
// close it too.
class V4l2Device final : public CameraDevice {
 public:
  explicit V4l2Device(int fd) : _fd(fd) {}
  ~V4l2Device() override { ::close(_fd); }

  std::optional<ControlInfo> queryControl(std::uint32_t id) override {
    v4l2_queryctrl query{};
    query.id = id;
    // A control the driver marks as disabled counts as absent, which also makes write and range
    // treat a disabled automatic switch as no automatic mode.
    if (retried(_fd, VIDIOC_QUERYCTRL, &query) != 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return std::nullopt;
    return ControlInfo{query.minimum, query.maximum, query.step, query.default_value};
  }
  std::optional<std::int32_t> control(std::uint32_t id) override {
    v4l2_control control{};
    control.id = id;
    if (retried(_fd, VIDIOC_G_CTRL, &control) != 0) return std::nullopt;
    return control.value;
  }
  bool setControl(std::uint32_t id, std::int32_t value) override {
    v4l2_control control{};
    control.id = id;
    control.value = value;
    return retried(_fd, VIDIOC_S_CTRL, &control) == 0;
  }
  std::vector<FrameSize> frameSizes() override {
    std::vector<FrameSize> sizes;
    // V4L2 lists have no count: the index rises until the ioctl fails, which ends the formats here
    // and the sizes of one format in the inner loop. A size offered in several pixel formats is
    // therefore listed several times.
    for (std::uint32_t index = 0;; ++index) {
      v4l2_fmtdesc format{};
      format.index = index;
      format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (retried(_fd, VIDIOC_ENUM_FMT, &format) != 0) break;
      for (std::uint32_t sizeIndex = 0;; ++sizeIndex) {
        v4l2_frmsizeenum size{};
        size.index = sizeIndex;
        size.pixel_format = format.pixelformat;
        if (retried(_fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          sizes.push_back({static_cast<std::int32_t>(size.discrete.width), static_cast<std::int32_t>(size.discrete.height)});
        } else {
          // A range is described by a single entry, hence the break after its two ends. A range
          // from 160x120 to 1920x1080 yields just those two sizes, not the steps between.
          sizes.push_back({static_cast<std::int32_t>(size.stepwise.min_width), static_cast<std::int32_t>(size.stepwise.min_height)});
          sizes.push_back({static_cast<std::int32_t>(size.stepwise.max_width), static_cast<std::int32_t>(size.stepwise.max_height)});
          break;
        }
      }
    }
    return sizes;
  }
  std::optional<Format> format() override {
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (retried(_fd, VIDIOC_G_FMT, &current) != 0) return std::nullopt;
    Format format{static_cast<std::int32_t>(current.fmt.pix.width), static_cast<std::int32_t>(current.fmt.pix.height),
                  current.fmt.pix.pixelformat, 0, 0};
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Without a frame interval the format is still returned; the interval stays 0/0, which
    // currentMediaType takes as unknown.
    if (retried(_fd, VIDIOC_G_PARM, &parameters) == 0) {
      format.intervalNumerator = parameters.parm.capture.timeperframe.numerator;
      format.intervalDenominator = parameters.parm.capture.timeperframe.denominator;
    }
    return format;
  }

 private:
  int _fd;
};

// Remembers the paths found by the latest names() call, and open() takes an index into that list.
// Before the first names() call the list is empty and open() returns null.
class V4l2Enumerator final : public CameraEnumerator {
 public:
  std::vector<std::string> names() override {
    _paths.clear();
    std::vector<std::string> names;
    for (int n = 0; n < 64; ++n) {
      const auto path = "/dev/video" + std::to_string(n);
      std::error_code error;
      // Numbers can have gaps, so a missing node is skipped rather than ending the scan. The
      // error_code overload keeps a failed check from throwing.
      if (!std::filesystem::exists(path, error)) continue;
      const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      v4l2_capability capability{};
      // One camera can own several nodes. With V4L2_CAP_DEVICE_CAPS set, capabilities covers the
      // whole device and device_caps this node alone; using the former would list a camera's
      // metadata node as a camera.
      const bool capture = retried(fd, VIDIOC_QUERYCAP, &capability) == 0 &&
                           (((capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                               : capability.capabilities) &
                            V4L2_CAP_VIDEO_CAPTURE) != 0;
      ::close(fd);
      if (!capture) continue;
      // The card name is a fixed-size field, so its length is bounded in case no terminator lies
      // within it.
      names.emplace_back(reinterpret_cast<const char*>(capability.card),
                         ::strnlen(reinterpret_cast<const char*>(capability.card), sizeof capability.card));
      _paths.push_back(path);
    }
    return names;
  }
  std::unique_ptr<CameraDevice> open(std::size_t index) override {
    if (index >= _paths.size()) return nullptr;
    const int fd = ::open(_paths[index].c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<V4l2Device>(fd);
  }

 private:
  std::vector<std::string> _paths;
};

}  // namespace

std::unique_ptr<CameraEnumerator> v4l2Cameras() { return std::make_unique<V4l2Enumerator>(); }

std::optional<std::size_t> findCamera(const std::vector<std::string>& names, const std::string& requested) {
  if (requested.empty()) return std::nullopt;
  // The exact pass comes first so that a name contained in another stays reachable: with "Cam" and
  // "Cam 2" listed, "Cam" selects the first, though both hold it. Among identical names the first
  // wins.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == requested) return i;
  }
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // An empty string is found in every string, so an unnamed camera would match whatever was
    // requested.
    if (names[i].empty()) continue;
    if (names[i].find(requested) != std::string::npos || requested.find(names[i]) != std::string::npos) {
      // Two candidates: which camera was meant is not known.
      if (found) return std::nullopt;
      found = i;
    }
  }
  return found;
}

std::string mediaSubtypeName(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return "YUY2";
    case V4L2_PIX_FMT_UYVY: return "UYVY";
    case V4L2_PIX_FMT_MJPEG: return "MJPG";
    case V4L2_PIX_FMT_RGB24: return "RGB24";
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_BGR32: return "RGB32";
    default: break;
  }
  // A fourcc's subtype: the fourcc, then the fixed tail of every fourcc subtype.
  char text[40];
  // The H264 fourcc, 0x34363248, becomes "34363248-0000-0010-800000aa00389b71": 35 characters and
  // the terminator, which fit the buffer.
  std::snprintf(text, sizeof text, "%08x-0000-0010-800000aa00389b71", fourcc);
  return text;
}

// Calling names() first is required, as it fills the paths that the index refers to.
std::unique_ptr<CameraDevice> CameraProperties::open(const std::string& camera) {
  const auto index = findCamera(_cameras->names(), camera);
  return index ? _cameras->open(*index) : nullptr;
}

std::optional<PropertyValue> CameraProperties::read(PropertySet set, const std::string& camera, std::int32_t property) {
  const auto mapping = controlFor(set, property);
  // An unmapped property fails here before any device is touched.
  auto device = mapping ? open(camera) : nullptr;
  if (!device) return std::nullopt;
  const auto value = device->control(mapping->value);
  if (!value) return std::nullopt;
  // Where the automatic control is absent or cannot be read, the value is reported as manual (2).
  const auto automatic = mapping->automatic ? device->control(mapping->automatic) : std::nullopt;
  return PropertyValue{*value, automatic && isAutomatic(mapping->automatic, *automatic) ? 1 : 2};
}

bool CameraProperties::write(PropertySet set, const std::string& camera, std::int32_t property, std::int32_t value,
                             std::int32_t flags) {
  const auto mapping = controlFor(set, property);
  auto device = mapping ? open(camera) : nullptr;
  if (!device) return false;
  const bool hasAutomatic = mapping->automatic && device->queryControl(mapping->automatic);
  // Bit 0 asks for automatic mode and wins over the other bits; the value is then ignored. Flags
  // without it, 0 included, mean manual.
  if (flags & 1) {
    if (!hasAutomatic) return false;
    if (mapping->automatic == V4L2_CID_EXPOSURE_AUTO) {
      // A driver need not offer every entry of the exposure menu, so the second automatic entry is
      // tried when the first is refused.
      return device->setControl(mapping->automatic, V4L2_EXPOSURE_APERTURE_PRIORITY) ||
             device->setControl(mapping->automatic, V4L2_EXPOSURE_AUTO);
    }
    return device->setControl(mapping->automatic, 1);
  }
  // Manual: the automatic mode off first, or the driver refuses the value.
  if (hasAutomatic) {
    (void)device->setControl(mapping->automatic, mapping->automatic == V4L2_CID_EXPOSURE_AUTO ? V4L2_EXPOSURE_MANUAL : 0);
  }
  // Success rests on this call alone; the outcome of switching the automatic mode off is dropped.
  return device->setControl(mapping->value, value);
}

std::optional<PropertyRange> CameraProperties::range(PropertySet set, const std::string& camera, std::int32_t property) {
  const auto mapping = controlFor(set, property);
  auto device = mapping ? open(camera) : nullptr;
  if (!device) return std::nullopt;
  const auto info = device->queryControl(mapping->value);
  if (!info) return std::nullopt;
  const bool hasAutomatic = mapping->automatic && device->queryControl(mapping->automatic);
  // Gives 3 where an automatic control exists, otherwise 2.
  return PropertyRange{info->min, info->max, info->step, info->defaultValue, 2 | (hasAutomatic ? 1 : 0)};
}

std::optional<PinMediaType> CameraProperties::currentMediaType(const std::string& camera) {
  auto device = open(camera);
  const auto format = device ? device->format() : std::nullopt;
  if (!format) return std::nullopt;
  PinMediaType type{format->width, format->height < 0 ? -format->height : format->height, 0, 1,
                    mediaSubtypeName(format->fourcc)};
  // The frame time in 100 ns units, then frames per second, as whole numbers.
  if (format->intervalNumerator > 0 && format->intervalDenominator > 0) {
    // An interval of 1/30 s gives 333333 units and then 30 frames per second; 1001/30000 gives
    // 333666 and, cut to a whole number, 29. An interval below one unit gives 0, which the next
    // line must not divide by; the rate then stays 0 over 1.
    const std::int64_t perFrame = 10'000'000LL * format->intervalNumerator / format->intervalDenominator;
    if (perFrame > 0) type.fpsNumerator = std::max<std::int32_t>(0, static_cast<std::int32_t>(10'000'000LL / perFrame));
  }
  return type;
}

std::vector<FrameSize> CameraProperties::supportedResolutions(const std::string& camera) {
  auto device = open(camera);
  if (!device) return {};
  // The set merges sizes repeated across pixel formats and sorts them by width, then height.
  std::set<FrameSize> sizes;
  for (const auto& size : device->frameSizes()) {
    if (size.width > 0 && size.height > 0) sizes.insert(size);
  }
  return {sizes.begin(), sizes.end()};
}

}  // namespace oculane
