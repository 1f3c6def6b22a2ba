#pragma once
// The application-wide mediators, placed once around the main page: each listens to one holder and
// drives another. Two belong to the shell: the measuring listener writes "Measuring" into the
// bottom console while a measurement runs (and clears it otherwise), and the navigation listener
// shows the bottom console again on every change of tab. Both react only to changes after they
// were made. The automatic Drive mediators are placed only when the tree holds the automatic Drive
// handling (the runner hands in its text exports). Mediators of rooms still to come are listed as pending until the room adds them.
//
// Thread contract: the UI event loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_config/configuration.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "hub/static_devices_cubit.h"
#include "shell_interface/left_navigation_menu_cubit.h"
#include "shell/shell_bar_cubits.h"

namespace quantorium {

class CameraRepository;

class GlobalDependencyInjection;
class BenchPressureWatch;

inline constexpr const char* kMeasuringConsoleText = "Measuring";

class MeasuringListener {
 public:
  template <class State>
  MeasuringListener(const StateHolder<State>& measuring, std::function<bool(const State&)> isMeasuring,
                    BottomBarCubit& bottomBar)
      : _subscription(measuring.stream().listen([isMeasuring = std::move(isMeasuring), &bottomBar](const State& state) {
          bottomBar.addConsoleInfo(isMeasuring(state) ? std::optional<std::string>(kMeasuringConsoleText) : std::nullopt);
        })) {}

 private:
  Subscription _subscription;
};

class LeftNavigationListener {
 public:
  LeftNavigationListener(LeftNavigationMenuCubit& tabs, BottomBarCubit& bottomBar);

 private:
  Subscription _subscription;
};

class AutoSettingsCubit;
class DriveUploadCubit;
class SnackBarMessenger;
class TesmarDownloadCubit;
class UsbDownloadCubit;

// Hands each new state of the automation settings to the automatic Drive handling.
class DriveUploadAutoSettingsMediator {
 public:
  DriveUploadAutoSettingsMediator(AutoSettingsCubit& settings, std::shared_ptr<DriveUploadCubit> uploads);

 private:
  Subscription _subscription;
};

// Feeds the automatic Drive handling the new measurement files (an SD download's merged file, each
// file a USB download writes) and shows each outcome as a message in the window's snack bar, when
// `messenger` finds one.
class GoogleDriveAutoUploadMediator {
 public:
  using MessengerFinder = std::function<SnackBarMessenger*()>;
  GoogleDriveAutoUploadMediator(std::shared_ptr<DriveUploadCubit> uploads, TesmarDownloadCubit& sdDownloads,
                                UsbDownloadCubit& usbDownloads, MessengerFinder messenger);

 private:
  std::shared_ptr<DriveUploadCubit> _uploads;
  Subscription _sd;
  Subscription _usb;
  Subscription _states;
};

class RootMediators {
 public:
  // Places the mediators whose holders the tree has, in their fixed order.
  explicit RootMediators(GlobalDependencyInjection& root);
  // With the scanners the static-address mediator hands the hub (tests use their own).
  RootMediators(GlobalDependencyInjection& root, StaticDeviceIpHubMediator::ScanFactory scans);
  ~RootMediators();
  RootMediators(const RootMediators&) = delete;
  RootMediators& operator=(const RootMediators&) = delete;

  // Adds a mediator under its name (the rooms still to come add theirs here); it lives as long as
  // the mediators do.
  void add(std::string name, std::shared_ptr<void> mediator);
  // Runs `then` once the start's check of a bench left under pressure is over and its alarm or
  // notice closed, so that the start's other notices open after it (at once without a check).
  void afterStartCheck(std::function<void()> then);
  // The names of the mediators placed, in order, and of those still to come.
  const std::vector<std::string>& placed() const { return _placed; }
  std::vector<std::string> pending() const;

 private:
  // Whose cameras get the dialogs and the uEye applier.
  std::shared_ptr<CameraRepository> _cameras;
  std::vector<std::pair<std::string, std::shared_ptr<void>>> _mediators;
  std::weak_ptr<BenchPressureWatch> _bench;
  std::vector<std::string> _placed;
};

}  // namespace quantorium
