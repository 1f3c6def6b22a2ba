#pragma once
// The route page of an adjustment of one or two connected devices: it makes and owns the flow's
// state holder, shows the step the state calls for (the steps only send events) and ends the flow
// on an abort or when a device leaves the connected list.
//
// Thread contract: the UI thread.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "adjustment_flow/adjustment_flow_bloc.h"
#include "core/app_config_holder.h"
#include "adjustment_screens/adjustment_select_config_page.h"
#include "foundation/stream.h"
#include "hub/device_connection_bloc.h"
#include "settings/display_settings_cubit.h"
#include "texts/app_localizations.h"
#include "shell_interface/shell_pages.h"

class QStackedLayout;

namespace quantorium {

class TesmarMaskRepository;

enum class AdjustmentStep {
  geometrySelection,
  geometryPreview,
  cellSelection,
  sensorSettings,
  zeroing,
  referencePoints,
  tableCreation,
  done,
  maskScope,
};

// The step a state calls for; `calibrationOnly` is the page's own flag.
AdjustmentStep adjustmentStepFor(const AdjustmentFlowState& state, bool calibrationOnly);

// The alarm of a valve that did not answer its release, in the installed language.
QString pressureLeftInChamberText(const AppLocalizations& texts, const PressureLeftInChamber& left);

// True when the error lists of the two states differ.
bool adjustmentFlowErrorsChanged(const AdjustmentFlowState& previous, const AdjustmentFlowState& current);
// Shows every present error of the state as a snack bar above `place`, in the catalogue in force there.
void adjustmentFlowErrorListener(QWidget* place, const AdjustmentFlowState& state);

// A step page: rebuilt from the flow's states while it is shown.
class AdjustmentStepPage : public QWidget {
 public:
  AdjustmentStepPage(std::shared_ptr<AdjustmentFlowBloc> bloc, QWidget* parent = nullptr);
  AdjustmentFlowBloc& bloc() const { return *_bloc; }
  const std::shared_ptr<AdjustmentFlowBloc>& sharedBloc() const { return _bloc; }

 protected:
  // Called once the page is built and on every later state.
  virtual void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) = 0;
  // Starts following the bloc: call at the end of the subclass's constructor.
  void startFollowing();
  // Pages that show the flow's errors as snack bars.
  void showErrorsOnChange(bool show) { _showErrors = show; }

 private:
  std::shared_ptr<AdjustmentFlowBloc> _bloc;
  std::optional<AdjustmentFlowState> _previous;
  Subscription _states;
  bool _showErrors = false;
};

// What the flow's state holder is asked to do with a mask session. An empty function is a request
// the holder cannot take: its control stays hidden.
struct AdjustmentMaskCommands {
  std::function<void(std::shared_ptr<const TesmarMask>)> setMask;  // null removes the mask
  // Operation, whole object, the chosen area uuids, and a flag the scope page always sets.
  std::function<void(AdjustmentMaskOperation, bool, AreaIdSet, bool)> startPass;
  std::function<void()> finalize;
  std::function<void()> retryPressureRelease;
};

// What the flow page needs besides the devices.
struct AdjustmentFlowPageInputs {
  AdjustmentFlowDependencies dependencies;
  std::shared_ptr<DeviceConnectionBloc> deviceConnections;  // none: no device loss is watched
  std::shared_ptr<DisplaySettingsCubit> displaySettings;
  AppConfigHolder* config = nullptr;                // the configuration in effect; none: no custom sets
  std::optional<std::filesystem::path> configFile;  // where custom sets are saved; none: the config's file
  AdjustmentConfigurationSources sources;           // the geometry step's configurations
  bool calibrationOnly = false;
  AdjustmentMaskCommands maskCommands;
  std::shared_ptr<TesmarMaskRepository> maskLibrary;
};

// The step container: app bar with the abort item, one step page at a time.
class AdjustmentFlow : public QWidget {
 public:
  AdjustmentFlow(std::shared_ptr<AdjustmentFlowBloc> bloc, const AdjustmentFlowPageInputs& inputs,
                 QWidget* parent = nullptr);
  ~AdjustmentFlow() override;

  AdjustmentStep currentStep() const { return _step; }
  QWidget* currentPage() const { return _page; }
  bool isInterrupted() const { return _interrupted; }
  // The abort item and a refused back navigation.
  void interrupt();
  // "Abort configuration" asks before it ends the adjustment.
  QCoro::Task<> askToInterrupt();
  // Aborts the flow for each of its devices missing from the connected devices.
  void followConnectedDevices(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& connected);

 protected:
  // The window's quit question: the run sets nothing while it is open and ends on Quit.
  bool event(QEvent* event) override;

 private:
  void route(const AdjustmentFlowState& state);
  void show(AdjustmentStep step);
  QWidget* makePage(AdjustmentStep step);
  QCoro::Task<> abortAndLeave();

  std::shared_ptr<AdjustmentFlowBloc> _bloc;
  AdjustmentFlowPageInputs _inputs;
  QStackedLayout* _stack = nullptr;
  QWidget* _page = nullptr;
  AdjustmentStep _step = AdjustmentStep::geometrySelection;
  bool _built = false;
  bool _interrupted = false;
  bool _asking = false;
  bool _abortShown = false;
  bool _pressureAlarmRaised = false;
  // The flow is being aborted: the step shown stays until the page goes.
  bool _leaving = false;
  std::shared_ptr<const void> _quitQuestionHold;
  Subscription _states;
  Subscription _devices;
};

class AdjustmentFlowPage : public QWidget {
 public:
  // Creates the state holder for the devices; a bootstrap selects each device's configuration.
  AdjustmentFlowPage(AdjustmentFlowPageInputs inputs, std::optional<AutoCalibrationFlowBootstrap> bootstrap,
                     QWidget* parent = nullptr);
  // Closes the state holder: it releases its devices and the pressure.
  ~AdjustmentFlowPage() override;

  const std::shared_ptr<AdjustmentFlowBloc>& bloc() const { return _bloc; }
  AdjustmentFlow* flow() const { return _flow; }

 private:
  std::shared_ptr<AdjustmentFlowBloc> _bloc;
  AdjustmentFlow* _flow = nullptr;
};

// The page the shell pushes: it builds the flow page over the objects of the tree it lands in when
// it is first shown, since the shell makes it before it has a place.
class AdjustmentFlowHost : public QWidget {
 public:
  AdjustmentFlowHost(AdjustmentFlowDevices devices, std::optional<AutoCalibrationFlowBootstrap> bootstrap,
                     QWidget* parent = nullptr);
  AdjustmentFlowPage* page() const { return _page; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  AdjustmentFlowDevices _devices;
  std::optional<AutoCalibrationFlowBootstrap> _bootstrap;
  AdjustmentFlowPage* _page = nullptr;
};

// Makes the shell open this flow page for its adjust and calibrate items, and offer at start the
// recordings a calibration left behind.
void installAdjustmentFlowPage(ShellPages& pages);

}  // namespace quantorium
