#pragma once
// The program's one top-level window. Made hidden; when it is created it registers the plug-ins
// and opens the bridge channel, and it shows itself once its content has been laid out. The
// window is always dark.
//
// Thread contract: the UI thread.

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "camera/ui/camera_tile.h"
#include "core/method_channel.h"

namespace quantorium {

class DdeBridge;
class DdeServer;

// One plug-in the runner registers, by its registrar name or kind. With a registration function it
// answers channels of its own, and lives as long as its holder keeps it; without one the program
// does that work in process, through `servedBy` (logged at the start). None of the 19 lacks both.
// What a plug-in registers with: the program's channels and the window's preview frames.
struct PluginHost {
  MethodChannelRegistry& channels;
  CameraFrames& frames;
};
struct PluginRegistration {
  const char* name;
  std::shared_ptr<void> (*registerWith)(const PluginHost& host);
  const char* servedBy = nullptr;
};
const std::array<PluginRegistration, 19>& runnerPlugins();
struct RegisteredPlugins {
  std::vector<std::string> names;
  std::vector<std::shared_ptr<void>> plugins;
};
// Registers the plug-ins in their fixed order.
RegisteredPlugins registerPlugins(const PluginHost& host);

inline constexpr const char* kRunnerWindowTitle = "zelvo_quantorium";

class VelgarWindow final : public QMainWindow {
 public:
  VelgarWindow();
  // Registers the plug-ins and opens the bridge; false when the window cannot host the program.
  bool create(DdeBridge& bridge, const DdeServer* server, MethodChannelRegistry& registry);
  const std::vector<std::string>& registeredPlugins() const { return _plugins.names; }

 private:
  // What the camera plug-in publishes for the previews below the window.
  CameraFrames _frames;
  // The window owns the plug-ins until it goes.
  RegisteredPlugins _plugins;
};

// Restores a minimised window, raises and activates it, and once more after a second if it still
// exists. A null window is logged and left alone.
void bringWindowToForeground(QWidget* window);

}  // namespace quantorium
