#pragma once
// The sample-rate selector of the measure tab: the three averaging choices when some connected
// device needs averaging, else the seven rates in hertz. It highlights the choice in effect, hands
// a new choice to SamplingRateCubit (which applies it to every connected device) and is dimmed
// while a change is being applied. When 500 Hz is in effect, each connected device whose firmware
// cannot set rates is asked about once, in the life of the row, whether to update its firmware.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/state_holder.h"
#include "hub/device_connection_bloc.h"
#include "hub/sampling_rate_cubit.h"

class QButtonGroup;
class QHBoxLayout;
class QPushButton;

namespace quantorium {

class DisableWidget;
class MeasuringBarGroup;

// Opens the firmware update page of one device and completes when it is closed.
using FirmwarePageOpener =
    std::function<QCoro::Task<>(QWidget* context, std::shared_ptr<ConnectedTesmarDevice> device)>;

// Until the firmware page exists: a dialog that names the device, closed with OK.
QCoro::Task<> openFirmwarePagePlaceholder(QWidget* context, std::shared_ptr<ConnectedTesmarDevice> device);

class MeasurementSettingsRow : public QWidget {
 public:
  static constexpr int kMinSegmentWidth = 100;
  static constexpr int kMinSegmentHeight = 40;

  MeasurementSettingsRow(std::shared_ptr<StateHolder<DeviceConnectionState>> devices,
                         std::shared_ptr<SamplingRateCubit> rates, FirmwarePageOpener openFirmwarePage = {},
                         QWidget* parent = nullptr);

  bool isAveragingMode() const { return _averaging; }
  // -1 when no segment is selected.
  int highlightedIndex() const;
  const std::vector<QPushButton*>& segments() const { return _segments; }
  bool isDimmed() const;

  // The selected index for a value in a mode (-1: none).
  static int highlightedIndexFor(bool averagingMode, const EffectiveSamplingRate& value);

 private:
  void rebuild();
  void buildSegments();
  void choose(int index);
  QCoro::Task<> showFirmwareDialogIfNeeded();

  std::shared_ptr<StateHolder<DeviceConnectionState>> _devices;
  std::shared_ptr<SamplingRateCubit> _rates;
  FirmwarePageOpener _openFirmwarePage;
  std::set<std::string> _firmwareDialogShownFor;
  bool _averaging = false;
  bool _built = false;
  QWidget* _switch = nullptr;
  QHBoxLayout* _switchLayout = nullptr;
  QButtonGroup* _buttons = nullptr;
  std::vector<QPushButton*> _segments;
  DisableWidget* _disable = nullptr;
  MeasuringBarGroup* _group = nullptr;
  Subscription _deviceChanges;
  Subscription _rateChanges;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quantorium
