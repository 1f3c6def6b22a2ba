#pragma once
// The modal dialog that picks a configuration file for a mask device, reads it, checks it against
// the mask and lets the user confirm only when every check passed. Used to add a device geometry
// to a mask (device id check only) and to switch a device to another configuration (device id,
// cell count, chirality and geometry checks).
//
//   auto* dialog = new ConfigurationSelectionDialog(options, parent);
//   QObject::connect(dialog, &QDialog::accepted, [dialog] { use(*dialog->chosenConfiguration()); });
//   dialog->open();

#include <QCoro/QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

#include "domain/tesmar_configuration.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace quantorium {

class AppLocalizations;

struct ConfigurationCompatibilityResult {
  QString label;
  bool compatible = false;
  bool operator==(const ConfigurationCompatibilityResult&) const = default;
};

struct ConfigurationCompatibilityCheck {
  QString passedLabel;
  QString failedLabel;
  std::function<bool(const TesmarConfiguration& current, const TesmarConfiguration& candidate)> predicate;

  ConfigurationCompatibilityResult run(const TesmarConfiguration& current, const TesmarConfiguration& candidate) const;
};

// Cell count, chirality (case-insensitive, untrimmed) and normalised geometry, in this order.
std::vector<ConfigurationCompatibilityCheck> switchConfigurationChecks(const AppLocalizations& texts);

struct ConfigurationSelectionOptions {
  QString title;
  QString instructions;
  QString confirmLabel;
  std::optional<TesmarConfiguration> currentConfiguration;
  std::function<bool(const std::string& deviceId)> isDeviceIdUsed;
  std::vector<ConfigurationCompatibilityCheck> checks;
  bool overrideAllowed = false;
  bool showCompatibilityWarning = false;
};

// Named "configuration-selection-dialog". Children: "configuration-file-button",
// "configuration-file-name", "configuration-checking-row", "configuration-error",
// "configuration-warning-banner", "configuration-results" with rows "configuration-result-<i>",
// "configuration-cancel" and "configuration-confirm".
class ConfigurationSelectionDialog : public QDialog {
 public:
  ConfigurationSelectionDialog(ConfigurationSelectionOptions options, QWidget* parent = nullptr);

  // Set once the user confirmed.
  const std::optional<TesmarConfiguration>& chosenConfiguration() const { return _chosen; }

  bool isChecking() const { return _checking; }
  const std::vector<ConfigurationCompatibilityResult>& results() const { return _results; }
  bool allChecksPassed() const;
  bool canConfirmSelection() const { return _configuration.has_value() && allChecksPassed(); }
  bool shouldShowCompatibilityWarning() const;

  // The folder button's flow (public so a test can await it).
  QCoro::Task<> selectAndCheckConfigurationFile();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<ConfigurationCompatibilityResult> runCompatibilityChecks(const TesmarConfiguration& candidate) const;
  void confirmSelection();
  void cancelDialog();
  void refresh();
  std::string logTitle() const;

  ConfigurationSelectionOptions _options;
  std::optional<QString> _selectedFile;
  std::optional<TesmarConfiguration> _configuration;
  std::vector<ConfigurationCompatibilityResult> _results;
  bool _checking = false;
  std::optional<QString> _errorText;
  std::optional<TesmarConfiguration> _chosen;
  bool _closed = false;

  QWidget* _banner;
  QPushButton* _fileButton;
  QLabel* _fileName;
  QWidget* _checkingRow;
  QLabel* _error;
  QWidget* _resultsBox;
  QVBoxLayout* _resultsList;
  QPushButton* _cancel;
  QPushButton* _confirm;
};

}  // namespace quantorium
