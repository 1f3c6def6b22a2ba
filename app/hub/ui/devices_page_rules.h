#pragma once
// The decisions of the devices page and its device lists that do not depend on widgets: the
// section columns for a width, the snack bars of the USB search and of failed connections, and the
// check for devices that connect without a valid plug id.
//
//   ConnectionFailureWatch failures;
//   if (auto text = failures.onState(state)) snackBars.show(*text);
//
// Thread contract: the UI event loop (the watches keep the ids of the last state they saw).

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "widgets/platform_capabilities.h"

namespace quantorium {

class DeviceConnectionState;

// Only a desktop build (Windows, macOS, Linux) shows cameras on the device pages.
bool platformShowsCameras(const QuantoriumPlatformCapabilities& capabilities);

// floor(width / 600) columns, at least 1 and at most 3, 12 px apart.
int devicesPageColumns(double width);
double devicesPageTileWidth(double width);

struct UsbSearchNotice {
  enum class Kind { hide, searching, found };
  Kind kind = Kind::hide;
  std::string text;
  std::chrono::milliseconds duration{0};
};

// What the snack bar shows about the USB search for one connection state.
UsbSearchNotice usbSearchNotice(const DeviceConnectionState& state);

// What the devices page tells about one device: it stopped answering (connected, then stale), or a
// connection to it failed. The device goes by the name its card showed, else by its id.
struct ConnectionNotice {
  enum class Kind { stoppedAnswering, couldNotConnect };
  Kind kind;
  std::string device;
  bool operator==(const ConnectionNotice&) const = default;
};

// Names a device that went stale, or that was connecting and neither connects nor is connected
// any more. Only the first such device is named. A lost device's own reconnection attempts, which
// fail until it answers again, are not told once more.
class ConnectionFailureWatch {
 public:
  std::optional<ConnectionNotice> onState(const DeviceConnectionState& state);

 private:
  std::string nameOf(const std::string& id) const;

  std::set<std::string> _stale;
  std::set<std::string> _connecting;
  std::map<std::string, std::string> _connectingAddresses;  // ip:port per connecting id
  std::set<std::string> _connected;
  std::set<std::string> _lost;  // told as stopped answering, not back yet
  std::map<std::string, std::string> _names;
};

inline constexpr std::string_view kInvalidPlugId = "AAAAAB4AAAACAAAA";

// The text of the plug alert when a device that was connecting has just connected with the
// invalid plug id; it names every connected device with that id.
class PlugIdWatch {
 public:
  std::optional<std::string> onState(const DeviceConnectionState& state);

 private:
  std::set<std::string> _connecting;
};

}  // namespace quantorium
