#pragma once
// The page an adjustment ends on. Per device the user composes the name of the adjusted
// configuration; the save writes it, uploads it as the device's main configuration, copies the
// flow's measurements and writes the calibration report beside it, and registers every written
// file with the clinical database. A calibration without adjustment writes only the artifacts,
// once, without being asked.
//
// Names typed by the user reach a path only as safe name parts, and artifacts always land in the
// folder of their configuration. A retry after a partial save handles only the unsaved devices.
//
// Thread contract: the UI thread; file work runs in workers.

#include <QCoro/QCoroTask>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adjustment_screens/adjustment_flow_page.h"
#include "device_config/configuration.h"
#include "domain/measurement_identification.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "measuring/ui/measuring_views.h"
#include "settings/measurement_identification_cubit.h"

namespace quantorium {

// What the done page writes through and reads from; provided in the widget tree by tests, else
// taken from the application's root.
struct AdjustmentDoneServices {
  ConfigurationContext configuration;
  std::shared_ptr<ClinicalDatabaseBridge> database;
  std::shared_ptr<const FileStorageRepository> storage;
  // The coming measurement's identification and whether the database handed it over.
  std::function<std::pair<std::optional<MeasurementIdentification>, bool>()> identification;
  std::function<std::vector<MeasurementIdentificationSlotSettings>()> identificationSlots;
  // False when nothing could open the address.
  std::function<bool(const QUrl&)> openUrl;
  Clock* clock = &Clock::system();
};

// The services of the tree above `place`.
std::optional<AdjustmentDoneServices> adjustmentDoneServicesOf(const QObject* place);

// "<name>[_<sensorId>][_<suffix>].tesmarconfig", each part made safe for a file name.
std::string adjustedConfigurationFileName(const std::string& name, const std::string& sensorId,
                                          const std::string& suffix);
// 1 to 10 ASCII letters and digits.
bool isValidSensorId(const QString& sensorId);

struct CalibrationArtifacts {
  std::optional<std::filesystem::path> adjustmentMeasurementFile;
  std::optional<std::filesystem::path> measurementFile;
  std::optional<std::filesystem::path> reportFile;
};

// Copies the file over the target through a temporary copy beside it, flushed and renamed, so an
// earlier target stays whole until the copy is complete. Blocks: run it in a worker.
Result<std::string> copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Why the calibration run did not complete, in the installed language; nothing when it did.
std::optional<QString> calibrationRunFailure(const AppLocalizations& texts, const AdjustmentFlowState& state);

// The calibration's verdict on a device, as its report gives it: within the tolerances at every
// level, or how many levels are not and which checks failed; nothing without measured levels.
std::optional<QString> calibrationVerdict(const AppLocalizations& texts, const SharedCalibrationReport& report);

// For each device whose calibration measured levels: its name and whether they met their
// tolerances (over every pass in a mask session).
struct CalibrationDeviceVerdict {
  std::size_t device = 0;
  QString text;
  bool outside = false;
};
std::vector<CalibrationDeviceVerdict> calibrationDeviceVerdicts(const AppLocalizations& texts,
                                                                const AdjustmentFlowState& state);

// The stem itself, or the first "<stem>_<n>" (n from 2) under which none of `suffixes` exists in
// the folder: files of an earlier run are never written over. Blocks: run it in a worker.
std::string unusedStem(const std::filesystem::path& folder, const std::string& stem,
                       const std::vector<std::string>& suffixes);

// Answers true when the user confirms discarding the configuration.
QCoro::Task<bool> discardConfigurationDialog(QWidget* parent);

class DeviceAdjustmentDone final : public AdjustmentStepPage {
 public:
  DeviceAdjustmentDone(std::shared_ptr<AdjustmentFlowBloc> bloc, bool calibrationOnly, QWidget* parent = nullptr);

  std::vector<std::string> outputFilename() const;
  // Every device has a saved configuration (also when there is none).
  bool isDone() const;
  bool isSaving() const { return _isSaving; }
  bool isCalibrationView() const;
  const std::vector<std::optional<std::filesystem::path>>& savedConfigurationFiles() const { return _saved; }
  const std::vector<std::optional<std::filesystem::path>>& reportFiles() const { return _reports; }
  const std::vector<std::optional<std::filesystem::path>>& measurementFiles() const { return _measurements; }
  const std::vector<std::optional<std::filesystem::path>>& adjustmentMeasurementFiles() const {
    return _adjustmentMeasurements;
  }

 protected:
  void follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) override;

 private:
  struct DeviceBlock {
    QWidget* fields = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* sensorId = nullptr;
    QLineEdit* suffix = nullptr;
    QLabel* nameError = nullptr;
    QLabel* sensorIdError = nullptr;
    QLabel* status = nullptr;
    QLabel* outputName = nullptr;
    QLabel* verdict = nullptr;
    QPushButton* showLines = nullptr;
    bool faded = false;
  };

  void buildConfigurationView(QWidget* view, const AppLocalizations& texts);
  void buildCalibrationView(QWidget* view);
  void refresh();
  void refreshConfigurationView();
  void refreshCalibrationView();
  bool formValid() const;
  QCoro::Task<> saveConfiguration();
  QCoro::Task<> saveCalibrationOnlyArtifacts();
  QCoro::Task<CalibrationArtifacts> writeCalibrationArtifacts(std::size_t index, std::string deviceName,
                                                             std::vector<std::string> lines,
                                                             std::filesystem::path folder, std::string stem,
                                                             AdjustmentFlowState snapshot,
                                                             std::optional<std::int64_t> visitId,
                                                             std::optional<std::filesystem::path> saved);
  QCoro::Task<> showCalibrationLines(std::size_t index);
  // Opens the mask session's combined report, when the finished session has one.
  void openCombinedMaskReport();
  // Opens the address; says on the page when nothing could open it.
  void openOrSay(const std::filesystem::path& path);
  QPushButton* makeCombinedReportButton(QWidget* parent, const QString& name);
  QCoro::Task<> discard();
  std::pair<std::vector<std::string>, std::optional<std::int64_t>> identification() const;
  void leave();

  bool _calibrationOnly;
  std::optional<AdjustmentDoneServices> _services;
  std::optional<AdjustmentFlowState> _state;
  std::vector<DeviceBlock> _blocks;
  std::vector<std::optional<std::filesystem::path>> _saved;
  std::vector<std::optional<std::filesystem::path>> _reports;
  std::vector<std::optional<std::filesystem::path>> _measurements;
  std::vector<std::optional<std::filesystem::path>> _adjustmentMeasurements;
  bool _isSaving = false;
  bool _isCreatingCalibrationReport = false;
  bool _calibrationArtifactsWritten = false;

  QStackedLayout* _views = nullptr;
  QWidget* _empty = nullptr;
  QWidget* _configurationView = nullptr;
  QWidget* _calibrationView = nullptr;
  QPushButton* _save = nullptr;
  QPushButton* _finish = nullptr;
  QPushButton* _discard = nullptr;
  QWidget* _calibrationBusy = nullptr;
  QWidget* _calibrationReady = nullptr;
  QLabel* _calibrationOutcome = nullptr;
  std::vector<QLabel*> _calibrationVerdicts;  // per device
  QLabel* _calibrationFiles = nullptr;
  QLabel* _calibrationFolder = nullptr;
  QPushButton* _openCalibrationFolder = nullptr;
  QLabel* _openFailure = nullptr;
  std::optional<std::filesystem::path> _writtenFolder;
  bool _nothingWritten = false;
  QPushButton* _calibrationFinish = nullptr;
  QPushButton* _combinedReport = nullptr;
  QPushButton* _calibrationCombinedReport = nullptr;
};

}  // namespace quantorium
