#include "velgar_window.h"

#include <QTimer>

#include <chrono>

#include "dde_bridge.h"
#include "camera_properties_plugin.h"
#include "net_info.h"
#include "vistrel_registration.h"

namespace quantorium {

namespace {

void activate(QWidget* window) {
  window->raise();
  window->activateWindow();
}

// A plug-in that answers its channel registrations lives as long as they do.
template <auto registerChannels>
std::shared_ptr<void> keepChannels(MethodChannelRegistry& registry) {
  return std::make_shared<std::vector<ChannelRegistration>>(registerChannels(registry));
}

}  // namespace

const std::array<PluginRegistration, 19>& runnerPlugins() {
  // The platform's plug-ins by kind and the three of this system by registrar name; the uEye
  // camera, camera-properties and network-interface plug-ins have parts of their own on this system.
  static const std::array<PluginRegistration, 19> plugins = {{
      {"sound playback", nullptr},         {"service discovery", nullptr},
      {"OculanePlugin", &keepChannels<&oculane::oculanePluginRegisterWithRegistrar>},          {"system cameras", nullptr},
      {"character sets", nullptr},         {"file drop", nullptr},
      {"video encoder runner", nullptr},   {"serial ports", nullptr},
      {"alert dialogs", nullptr},          {"secure storage", nullptr},
      {"window close interception", nullptr}, {"VistrelPluginCApi", &registerVistrelPlugin},
      {"printing", nullptr},               {"screen information", nullptr},
      {"sharing", nullptr},                {"TarnwellPluginCApi", &keepChannels<&tarnwell::tarnwellPluginCApiRegisterWithRegistrar>},
      {"url launching", nullptr},          {"video playback", nullptr},
      {"window management", nullptr},
  }};
  return plugins;
}

RegisteredPlugins registerPlugins(MethodChannelRegistry& registry) {
  RegisteredPlugins registered;
  for (const auto& plugin : runnerPlugins()) {
    if (!plugin.registerWith) {
      runnerDiagnostic(std::string("RegisterPlugins: ") + plugin.name + " is not available on this system");
      continue;
    }
    registered.plugins.push_back(plugin.registerWith(registry));
    registered.names.emplace_back(plugin.name);
  }
  return registered;
}

VelgarWindow::VelgarWindow() {
  setObjectName("velgarWindow");
  setWindowTitle(kRunnerWindowTitle);
  // Logical units; Qt scales them by the screen's device pixel ratio.
  setGeometry(10, 10, 1280, 720);
}

bool VelgarWindow::create(DdeBridge& bridge, const DdeServer* server, MethodChannelRegistry& registry) {
  _plugins = registerPlugins(registry);
  bridge.setUp(server);
  return true;
}

void bringWindowToForeground(QWidget* window) {
  if (!window) {
    runnerDiagnostic("BringWindowToForeground: Invalid window handle");
    return;
  }
  runnerDiagnostic("BringWindowToForeground: Activating window");
  if (window->isMinimized()) window->showNormal();
  activate(window);
  // A window manager may refuse the first activation; the second comes a second later.
  QTimer::singleShot(std::chrono::seconds(1), window, [guard = QPointer<QWidget>(window)] {
    if (!guard) return;
    runnerDiagnostic("SwitchToWindowWithRetry: retrying after 1 second");
    activate(guard);
  });
}

}  // namespace quantorium
