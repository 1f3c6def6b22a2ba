#include "mask_editor/configuration_selection_dialog.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "mask_model/mask_editor_history.h"
#include "mask_model/mask_for_measurement.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "widgets/file_picker.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

void logDebug(const std::string& text) { zelvoLog()->debug(std::string(kMaskCreationLogPrefix) + text); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

const char* flag(bool value) { return value ? "true" : "false"; }

QString lowerCase(const std::string& text) { return QString::fromStdString(text).toLower(); }

QWidget* iconRow(QStyle::StandardPixmap icon, const QColor& color, const QString& text, const QString& name) {
  auto* row = new QWidget;
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 4);
  auto* mark = new QLabel;
  mark->setPixmap(row->style()->standardIcon(icon).pixmap(18, 18));
  auto* label = new QLabel(text);
  label->setObjectName("label");
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  layout->addWidget(mark);
  layout->addWidget(label, 1);
  return row;
}

}  // namespace

ConfigurationCompatibilityResult ConfigurationCompatibilityCheck::run(const TesmarConfiguration& current,
                                                                      const TesmarConfiguration& candidate) const {
  const bool compatible = predicate && predicate(current, candidate);
  return {compatible ? passedLabel : failedLabel, compatible};
}

std::vector<ConfigurationCompatibilityCheck> switchConfigurationChecks(const AppLocalizations& texts) {
  const QString geometry = texts.maskGeometryCompatibility() + " (±" + QString::number(1.0, 'f', 1) + "%)";
  return {
      {texts.configurationCellCountMatches(), texts.configurationCellCountDoesNotMatch(),
       [](const TesmarConfiguration& a, const TesmarConfiguration& b) {
         return a.sensorGeometry().allCells().size() == b.sensorGeometry().allCells().size();
       }},
      {texts.configurationSensorChiralityMatches(), texts.configurationSensorChiralityDoesNotMatch(),
       [](const TesmarConfiguration& a, const TesmarConfiguration& b) {
         return lowerCase(a.sensorGeometry().sensorChirality()) == lowerCase(b.sensorGeometry().sensorChirality());
       }},
      {geometry, geometry,
       [](const TesmarConfiguration& a, const TesmarConfiguration& b) {
         return areMaskGeometriesCompatible(a.sensorGeometry(), b.sensorGeometry());
       }},
  };
}

ConfigurationSelectionDialog::ConfigurationSelectionDialog(ConfigurationSelectionOptions options, QWidget* parent)
    : QDialog(parent), _options(std::move(options)) {
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  setObjectName("configuration-selection-dialog");
  setWindowTitle(_options.title);
  setModal(true);

  auto* content = new QWidget;
  content->setFixedWidth(560);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* title = new QLabel(_options.title);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  title->setFont(titleFont);
  column->addWidget(title);
  column->addSpacing(8);

  auto* instructions = new QLabel(_options.instructions);
  instructions->setObjectName("configuration-instructions");
  instructions->setWordWrap(true);
  instructions->setMinimumHeight(96);
  instructions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  instructions->setContentsMargins(12, 12, 12, 12);
  instructions->setFrameShape(QFrame::StyledPanel);
  column->addWidget(instructions);

  const QColor orange(0xFF, 0x98, 0x00);
  _banner = iconRow(QStyle::SP_MessageBoxWarning, orange, texts.configurationCompatibilityWarning(),
                    "configuration-warning-banner");
  column->addWidget(_banner);
  column->addSpacing(16);

  _fileButton = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), texts.selectConfigurationFile());
  _fileButton->setObjectName("configuration-file-button");
  connect(_fileButton, &QPushButton::clicked, this, [this] { runDetached(selectAndCheckConfigurationFile()); });
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(_fileButton);
  buttonRow->addStretch();
  column->addLayout(buttonRow);

  _fileName = new QLabel;
  _fileName->setObjectName("configuration-file-name");
  _fileName->setContentsMargins(0, 8, 0, 0);
  column->addWidget(_fileName);

  _checkingRow = new QWidget;
  _checkingRow->setObjectName("configuration-checking-row");
  auto* checkingLayout = new QHBoxLayout(_checkingRow);
  checkingLayout->setContentsMargins(0, 20, 0, 0);
  checkingLayout->setSpacing(12);
  auto* spinner = new QProgressBar;
  spinner->setRange(0, 0);
  spinner->setFixedSize(20, 20);
  spinner->setTextVisible(false);
  checkingLayout->addWidget(spinner);
  checkingLayout->addWidget(new QLabel(texts.checkingConfigurationCompatibility()), 1);
  column->addWidget(_checkingRow);

  _error = new QLabel;
  _error->setObjectName("configuration-error");
  _error->setWordWrap(true);
  _error->setContentsMargins(0, 16, 0, 0);
  QPalette errorPalette = _error->palette();
  errorPalette.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x20));
  _error->setPalette(errorPalette);
  column->addWidget(_error);

  _resultsBox = new QWidget;
  _resultsBox->setObjectName("configuration-results");
  auto* resultsColumn = new QVBoxLayout(_resultsBox);
  resultsColumn->setContentsMargins(0, 16, 0, 0);
  resultsColumn->setSpacing(0);
  auto* heading = new QLabel(texts.compatibilityChecks());
  QFont headingFont = heading->font();
  headingFont.setBold(true);
  heading->setFont(headingFont);
  resultsColumn->addWidget(heading);
  resultsColumn->addSpacing(8);
  auto* list = new QWidget;
  _resultsList = new QVBoxLayout(list);
  _resultsList->setContentsMargins(0, 0, 0, 0);
  _resultsList->setSpacing(0);
  resultsColumn->addWidget(list);
  column->addWidget(_resultsBox);
  column->addStretch();

  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumWidth(580);
  scroll->setMinimumHeight(360);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  _cancel = new QPushButton(texts.cancel());
  buttons->addWidget(_cancel);
  _cancel->setObjectName("configuration-cancel");
  connect(_cancel, &QPushButton::clicked, this, [this] { cancelDialog(); });
  _confirm = new QPushButton(_options.confirmLabel);
  buttons->addWidget(_confirm);
  _confirm->setObjectName("configuration-confirm");
  connect(_confirm, &QPushButton::clicked, this, [this] { confirmSelection(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll);
  layout->addLayout(buttons);
  connect(this, &QDialog::finished, this, [this] { _closed = true; });
  refresh();
}

std::string ConfigurationSelectionDialog::logTitle() const { return quoted(_options.title.toStdString()); }

bool ConfigurationSelectionDialog::allChecksPassed() const {
  return _configuration && !_results.empty() &&
         std::all_of(_results.begin(), _results.end(), [](const auto& result) { return result.compatible; });
}

bool ConfigurationSelectionDialog::shouldShowCompatibilityWarning() const {
  return _options.showCompatibilityWarning && _selectedFile && !allChecksPassed();
}

void ConfigurationSelectionDialog::keyPressEvent(QKeyEvent* event) {
  // Escape closes like Cancel, but not while a file is being checked.
  if (event->key() == Qt::Key_Escape) {
    if (!_checking) cancelDialog();
    return;
  }
  QDialog::keyPressEvent(event);
}

QCoro::Task<> ConfigurationSelectionDialog::selectAndCheckConfigurationFile() {
  QPointer<ConfigurationSelectionDialog> self(this);
  const std::string title = logTitle();
  logDebug("Requesting configuration file selection for " + title);
  const auto file = co_await filePickerOf(this).pickFile({.allowedExtensions = {"tesmarconfig"}, .buttonId = "importConfigButton"});
  if (!self || _closed || !file) {
    logDebug("Configuration file selection canceled for " + title);
    co_return;
  }
  const std::string path = file->toStdString();
  logDebug("Selected configuration file " + path + " for " + title);
  _selectedFile = *file;
  _configuration.reset();
  _results.clear();
  _errorText.reset();
  _checking = true;
  refresh();
  // Let the progress row be drawn before the file is read.
  QTimer frame;
  frame.setSingleShot(true);
  frame.start(0);
  co_await qCoro(&frame, &QTimer::timeout);
  if (!self || _closed) co_return;

  std::optional<TesmarConfiguration> configuration;
  try {
    auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(std::filesystem::path(path));
    if (read.isSuccess()) configuration = std::move(read).value();
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string(kMaskCreationLogPrefix) + "Reading " + path + " failed: " + error.what());
  }
  if (!self || _closed) co_return;
  if (!configuration) {
    zelvoLog()->error(std::string(kMaskCreationLogPrefix) + "Failed to deserialize selected configuration file " + path);
    _errorText = uiTexts(this).selectedConfigurationFileCouldNotBeRead();
    _checking = false;
    refresh();
    co_return;
  }
  const std::string deviceId = configuration->hardwareIdentifiers().tesmarId();
  logDebug("Deserialized configuration " + path + " for device " + deviceId);
  auto results = runCompatibilityChecks(*configuration);
  const auto failed = std::count_if(results.begin(), results.end(), [](const auto& r) { return !r.compatible; });
  logDebug("Completed " + std::to_string(results.size()) + " compatibility check(s) for device " + deviceId + "; " +
           std::to_string(failed) + " failed");
  _configuration = std::move(configuration);
  _results = std::move(results);
  _checking = false;
  refresh();
}

std::vector<ConfigurationCompatibilityResult> ConfigurationSelectionDialog::runCompatibilityChecks(
    const TesmarConfiguration& candidate) const {
  const auto& texts = uiTexts(this);
  const std::string deviceId = candidate.hardwareIdentifiers().tesmarId();
  const bool used = _options.isDeviceIdUsed && _options.isDeviceIdUsed(deviceId);
  logDebug("Device ID compatibility check for " + deviceId + ": alreadyUsed=" + flag(used));
  std::vector<ConfigurationCompatibilityResult> results{
      {used ? texts.configurationDeviceIdAlreadyUsed() : texts.configurationDeviceIdAvailable(), !used}};
  if (!_options.currentConfiguration) return results;
  for (const auto& check : _options.checks) {
    auto result = check.run(*_options.currentConfiguration, candidate);
    logDebug("Configuration compatibility check " + quoted(result.label.toStdString()) + ": compatible=" +
             flag(result.compatible));
    results.push_back(std::move(result));
  }
  return results;
}

void ConfigurationSelectionDialog::confirmSelection() {
  if (!_configuration || !canConfirmSelection()) return;
  logDebug("Confirmed " + logTitle() + " with device " + _configuration->hardwareIdentifiers().tesmarId() +
           "; compatible=" + flag(allChecksPassed()) + ", overrideAllowed=" + flag(_options.overrideAllowed));
  _chosen = _configuration;
  accept();
}

void ConfigurationSelectionDialog::cancelDialog() {
  if (_checking) return;
  logDebug("Closed " + logTitle() + " without applying a configuration");
  reject();
}

void ConfigurationSelectionDialog::refresh() {
  const auto& texts = uiTexts(this);
  _banner->setVisible(shouldShowCompatibilityWarning());
  _fileButton->setText(_selectedFile ? texts.selectAnotherFile() : texts.selectConfigurationFile());
  _fileButton->setEnabled(!_checking);
  _fileName->setVisible(_selectedFile.has_value());
  if (_selectedFile) {
    const QString name = QFileInfo(*_selectedFile).fileName();
    _fileName->setToolTip(name);
    _fileName->setText(_fileName->fontMetrics().elidedText(name, Qt::ElideRight, 540));
  }
  _checkingRow->setVisible(_checking);
  _error->setVisible(_errorText.has_value());
  _error->setText(_errorText.value_or(QString()));
  while (auto* item = _resultsList->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (std::size_t i = 0; i < _results.size(); ++i) {
    const auto& result = _results[i];
    auto* row = result.compatible ? iconRow(QStyle::SP_DialogApplyButton, QColor(0x2E, 0x7D, 0x32), result.label,
                                            QString("configuration-result-%1").arg(i))
                                  : iconRow(QStyle::SP_DialogCancelButton, QColor(0xB0, 0x00, 0x20), result.label,
                                            QString("configuration-result-%1").arg(i));
    row->setProperty("compatible", result.compatible);
    _resultsList->addWidget(row);
  }
  _resultsBox->setVisible(!_results.empty());
  _cancel->setEnabled(!_checking);
  _confirm->setEnabled(canConfirmSelection());
}

}  // namespace quantorium
