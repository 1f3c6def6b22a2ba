#pragma once
// Which devices of a measurement an in-shoe export (.sol, .col) writes as the left and the right
// insole, and which side gives the file its settings. The preselection follows the devices'
// sides; the dialog lets the user change it.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

#include "domain/device_status.h"
#include "domain/tesmar_measurement.h"

class QWidget;

namespace quantorium {

struct SelectedDeviceIds {
  std::optional<std::string> leftId;
  std::optional<std::string> rightId;
  std::optional<Chirality> settingsChirality;  // none until the dialog is confirmed

  // The side the export takes its settings from: the confirmed one, else left with a left device.
  Chirality settingsSide() const { return settingsChirality.value_or(leftId ? Chirality::left : Chirality::right); }
};

struct ExportDevicePreselection {
  std::vector<std::string> leftIds;   // "left" devices first, then the others; by id within each
  std::vector<std::string> rightIds;  // the same with "right"
  SelectedDeviceIds selected;
};

ExportDevicePreselection exportDevicePreselection(const RawTesmarMeasurementInformation& info);

// The side confirmed for the choices as they stand: right without a left device, or with a right
// one unless left was marked.
Chirality confirmedSettingsSide(const std::optional<std::string>& left, const std::optional<std::string>& right,
                                Chirality marked);

// The preselection, changed in the dialog when it is confirmed; dismissed, the preselection.
QCoro::Task<SelectedDeviceIds> selectDevicesToExport(QWidget* context, RawTesmarMeasurementInformation info);

inline constexpr const char* kSelectDevicesDialog = "legacyExport-select-devices";

}  // namespace quantorium
