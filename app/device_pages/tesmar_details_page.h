#pragma once
// The details of one connected TESMAR device: its mask, name, clock, internal memory (the SD
// explorer), firmware, the active cells of its configuration and its Wi-Fi transmit power, and
// saving its settings on its card. Each change shows as done only once the device confirmed it;
// a refusal is shown with its reason and the rows keep showing what the device holds.
//
//   TesmarDetailsPage::Links links{...};
//   navigator->push(new TesmarDetailsPage(device, configuration, links));
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_config/configuration.h"
#include "domain/tesmar_configuration.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "hub/device_connection_bloc.h"
#include "hub/tesmar_device_cubit.h"
#include "link/device/connected_tesmar_device.h"

class QComboBox;
class QLabel;
class QStackedLayout;

namespace quantorium {

class AppLocalizations;

// The Wi-Fi power options in dBm; the device takes quarter dBm (x 4).
inline constexpr std::array<double, 11> kWifiPowerOptionsDbm = {2.0, 5.0, 7.0, 8.5, 11.0, 13.0, 14.0, 15.0, 16.5, 18.0, 20.0};
// The option a quarter-dBm value stands for; 2.0 for any other value and for none.
double wifiPowerOptionFromQdbm(std::optional<int> qdbm);
// The command for the two chosen powers; the current power is 0.
SetTesmarWifiPower wifiPowerCommand(double normalDbm, double measurementDbm);
// "8.5 dBm"
QString wifiPowerText(double dbm);

// The reason of a device failure, in the catalogue's words.
QString deviceFailureReason(const AppLocalizations& texts, const std::optional<SensorControllerFailure>& failure);

// The geometry's cells with the selection's first entries as their statuses (ok or inactive), or
// none when the selection has fewer entries than the geometry has cells.
std::optional<TesmarConfiguration> configurationWithActiveCells(const TesmarConfiguration& configuration,
                                                                 const std::vector<bool>& selection);
// The name of a configuration saved at that local time: "2024-03-01T14-30-15.123456".
std::string activeCellsConfigurationName(SystemTime time);

// The card's title: year-month-day hours:minutes:seconds.milliseconds (microseconds when not zero,
// "Z" for UTC).
QString dateTimeCardText(const DateTime& dateTime);

class TesmarDetailsPage final : public QWidget {
 public:
  struct Links {
    std::shared_ptr<TesmarDeviceCubit> cubit;
    // Told of the page's device whenever its own copy differs; may be null.
    std::shared_ptr<DeviceConnectionBloc> devices;
    // Writes the configuration under the name, uploads it and records it; empty: the active cells
    // cannot be saved and the card is left out.
    std::function<QCoro::Task<Result<SaveFlowFailure, std::filesystem::path>>(
        std::shared_ptr<ConnectedTesmarDevice> device, std::string name, TesmarConfiguration configuration)>
        saveConfiguration;
    std::function<void(QWidget* page)> push;
    std::function<void()> back;
    // The firmware page and the SD explorer page of the device.
    std::function<QWidget*(std::shared_ptr<ConnectedTesmarDevice>)> firmwarePage;
    std::function<QWidget*(std::shared_ptr<ConnectedTesmarDevice>)> sdExplorerPage;
    // The date and time pickers; tests script them. Each answers none when dismissed.
    std::function<QCoro::Task<std::optional<QDate>>(QWidget* parent, std::optional<QDate> start)> pickDate;
    std::function<QCoro::Task<std::optional<QTime>>(QWidget* parent, QTime start)> pickTime;
  };

  TesmarDetailsPage(std::shared_ptr<ConnectedTesmarDevice> device, std::optional<TesmarConfiguration> configuration,
                    Links links, QWidget* parent = nullptr);
  ~TesmarDetailsPage() override;

  // The page's own copy of the device, the latest the device's holder published.
  const std::shared_ptr<ConnectedTesmarDevice>& device() const { return _device; }

 private:
  void onState(const TesmarDeviceState& state);
  QWidget* buildList();
  void showFailure(const QString& text);
  QCoro::Task<> renameFlow();
  QCoro::Task<> clockFlow();
  QCoro::Task<> wifiPowerFlow(double normal, double measurement);
  QCoro::Task<> activeCellsSaved(std::vector<bool> selection);
  QCoro::Task<> maskSaved(std::vector<bool> mask);
  QCoro::Task<> saveOnCardFlow();
  void showWifiPower();

  std::shared_ptr<ConnectedTesmarDevice> _device;
  std::optional<TesmarConfiguration> _configuration;
  Links _links;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  Subscription _states;
  QStackedLayout* _stack = nullptr;
  QLabel* _nameTitle = nullptr;
  QLabel* _dateTitle = nullptr;
  QLabel* _message = nullptr;
  QComboBox* _normalPower = nullptr;
  QComboBox* _measurementPower = nullptr;
  std::optional<QDateTime> _chosenDate;
};

}  // namespace quantorium
