#pragma once
// The system's cameras as the camera-properties plug-in reads them: found by name, their
// camera-control and video-processing properties (numbered as the application numbers them) read,
// set and ranged, their frame sizes listed and their current format read. On Linux the cameras are
// the V4L2 capture devices (/dev/video*) and every call is an ioctl; a machine without any lists
// none and every operation reports failure or an empty result. Nothing is kept between calls.
//
// Thread contract: any thread; the plug-in calls these in a worker.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oculane {

enum class PropertySet { cameraControl, videoProcAmp };

struct PropertyValue {
  std::int32_t value = 0;
  std::int32_t flags = 0;  // 1 automatic, 2 manual
  bool operator==(const PropertyValue&) const = default;
};

struct PropertyRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t step = 0;
  std::int32_t defaultValue = 0;
  std::int32_t capsFlags = 0;  // the modes the property supports, 1 automatic, 2 manual
  bool operator==(const PropertyRange&) const = default;
};

struct PinMediaType {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fpsNumerator = 0;
  std::int32_t fpsDenominator = 0;
  std::string subtype;
  bool operator==(const PinMediaType&) const = default;
};

struct FrameSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  auto operator<=>(const FrameSize&) const = default;
};

// A device's control as the driver numbers it.
struct ControlInfo {
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t step = 0;
  std::int32_t defaultValue = 0;
};

// One opened camera, as the driver sees it.
class CameraDevice {
 public:
  virtual ~CameraDevice() = default;
  virtual std::optional<ControlInfo> queryControl(std::uint32_t id) = 0;
  virtual std::optional<std::int32_t> control(std::uint32_t id) = 0;
  virtual bool setControl(std::uint32_t id, std::int32_t value) = 0;
  // Every frame size of every pixel format (discrete sizes; a stepwise range gives its ends).
  virtual std::vector<FrameSize> frameSizes() = 0;
  // The current format: width, height, pixel format (fourcc) and frame interval.
  struct Format {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t fourcc = 0;
    std::uint32_t intervalNumerator = 0;
    std::uint32_t intervalDenominator = 0;
  };
  virtual std::optional<Format> format() = 0;
};

// The capture devices by their names, in the system's order.
class CameraEnumerator {
 public:
  virtual ~CameraEnumerator() = default;
  virtual std::vector<std::string> names() = 0;
  virtual std::unique_ptr<CameraDevice> open(std::size_t index) = 0;
};

// V4L2 capture devices: /dev/video0 .. /dev/video63 that can capture video, named by their card.
std::unique_ptr<CameraEnumerator> v4l2Cameras();

// The device a name addresses: the one named exactly so; else the only one whose name holds the
// requested name or is held in it. An empty name, several candidates or none find nothing.
std::optional<std::size_t> findCamera(const std::vector<std::string>& names, const std::string& requested);

// "YUY2", "UYVY", "MJPG", "RGB24", "RGB32", else the format's subtype identifier in 8-4-4-16
// lowercase hexadecimal (the fourcc in its first eight digits).
std::string mediaSubtypeName(std::uint32_t fourcc);

// The operations, each finding the camera afresh.
class CameraProperties {
 public:
  explicit CameraProperties(std::shared_ptr<CameraEnumerator> cameras) : _cameras(std::move(cameras)) {}
  std::optional<PropertyValue> read(PropertySet set, const std::string& camera, std::int32_t property);
  bool write(PropertySet set, const std::string& camera, std::int32_t property, std::int32_t value, std::int32_t flags);
  std::optional<PropertyRange> range(PropertySet set, const std::string& camera, std::int32_t property);
  std::optional<PinMediaType> currentMediaType(const std::string& camera);
  // Distinct positive sizes, ascending by width, then height.
  std::vector<FrameSize> supportedResolutions(const std::string& camera);

 private:
  std::unique_ptr<CameraDevice> open(const std::string& camera);
  std::shared_ptr<CameraEnumerator> _cameras;
};

}  // namespace oculane
