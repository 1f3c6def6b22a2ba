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
std::shared_ptr<void> keepChannels(const PluginHost& host) {
  return std::make_shared<std::vector<ChannelRegistration>>(registerChannels(host.channels));
}

std::shared_ptr<void> registerVistrel(const PluginHost& host) { return registerVistrelPlugin(host.channels, host.frames); }

}  // namespace

const std::array<PluginRegistration, 19>& runnerPlugins() {
  // The platform's plug-ins by kind and the three of this system by registrar name. The uEye
  // camera, camera-properties and network-interface plug-ins answer channels of their own; the
  // program does the work of the others itself.
  static const std::array<PluginRegistration, 19> plugins = {{
      {"sound playback", nullptr, "Qt Multimedia sound effects"},
      {"service discovery", nullptr, "the device link's own mDNS client"},
      {"OculanePlugin", &keepChannels<&::oculane::oculanePluginRegisterWithRegistrar>},
      {"system cameras", nullptr, "the camera-properties channel (V4L2 controls and formats; no capture)"},
      {"character sets", nullptr, "iconv"},
      {"file drop", nullptr, "Qt drag and drop"},
      {"video encoder runner", nullptr, "the video export's FFmpeg processes"},
      {"serial ports", nullptr, "the pressure control's own serial port code"},
      {"alert dialogs", nullptr, "Qt dialogs"},
      {"secure storage", nullptr, "the Secret Service, else the key file in the support folder"},
      {"window close interception", nullptr, "the main window's close event"},
      {"VistrelPluginCApi", &registerVistrel},
      {"printing", nullptr, "the desktop's viewer of the written PDF"},
      {"screen information", nullptr, "Qt screens"},
      {"sharing", nullptr, "the desktop's file handler"},
      {"TarnwellPluginCApi", &keepChannels<&tarnwell::tarnwellPluginCApiRegisterWithRegistrar>},
      {"url launching", nullptr, "Qt desktop services"},
      {"video playback", nullptr, "Qt Multimedia playback"},
      {"window management", nullptr, "Qt windows and the stored window state"},
  }};
  return plugins;
}

RegisteredPlugins registerPlugins(const PluginHost& host) {
  RegisteredPlugins registered;
  for (const auto& plugin : runnerPlugins()) {
    if (!plugin.registerWith) {
      runnerDiagnostic(std::string("RegisterPlugins: ") + plugin.name + " is served by " +
                       (plugin.servedBy ? plugin.servedBy : "nothing on this system"));
      continue;
    }
    registered.plugins.push_back(plugin.registerWith(host));
    registered.names.emplace_back(plugin.name);
  }
  return registered;
}

VelgarWindow::VelgarWindow() {
  setObjectName("velgarWindow");
  setWindowTitle(kRunnerWindowTitle);
  // Logical units; Qt scales them by the screen's device pixel ratio.
  setGeometry(10, 10, 1280, 720);
  CameraFrames::provide(this, &_frames);
}

bool VelgarWindow::create(DdeBridge& bridge, const DdeServer* server, MethodChannelRegistry& registry) {
  _plugins = registerPlugins({registry, _frames});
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
