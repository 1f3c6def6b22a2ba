/*
 * Runs the closing page of an adjustment or calibration run. follow() keeps the latest flow state
 * and refresh() turns it into one of three views: an empty one, a form that names and saves
 * configurations, or a calibration view that starts its own writing. Both paths meet in
 * writeCalibrationArtifacts(), which copies the captures, writes the HTML report and then hands
 * the files to the database. The device list, the form blocks and the per-device result vectors
 * share one index. The long steps are coroutines that may outlive the page, so they check a
 * QPointer after waiting before they touch members.
 */
#include "adjustment_screens/adjustment_done_step.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include <QDesktopServices>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "adjustment_flow/flow_error.h"
#include "adjustment_records/adjustment_mask_session_store.h"
#include "adjustment_records/automatic_calibration_report.h"
#include "adjustment_records/calibration_html_report.h"
#include "adjustment_viewer/adjustment_table_viewer.h"
#include "core/atomic_file.h"
#include "device_config/configuration_files.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "measuring/live/live_measurement.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/database_connection.h"
#include "device_config/root_configuration_context.h"
#include "shell_interface/shell_dialogs.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

// Used for the saved file and for the name printed in the report, so the two agree as long as both
// take it from here.
constexpr const char* kConfigurationExtension = ".tesmarconfig";

// Without a messenger above the widget the text is dropped, so failures that matter are logged
// separately by the callers that have a log line for them.
void showMessage(QWidget* place, const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(place)) messenger->showSnackBar(text);
}

// An unset path and a path that cannot be examined both count as missing. The error_code overload
// keeps a file system error from throwing.
bool existingFile(const std::optional<fs::path>& file) {
  std::error_code error;
  return file && fs::is_regular_file(*file, error);
}

// Bounds-checked access for the per-device lists of the flow, which may be shorter than the device
// list. The result points into the vector, so it holds only while that vector lives unchanged. An
// entry can itself be empty, which is why callers test the pointer and then the value.
template <class T>
const T* entryAt(const std::vector<T>& list, std::size_t index) {
  return index < list.size() ? &list[index] : nullptr;
}

// A null report counts as one without rows, so callers need no null check of their own.
bool hasRows(const SharedCalibrationReport& report) { return report && report->hasRows(); }

// Wraps the session's combined report in the same shared type the single reports use, so later
// code can treat both alike. Null means that there is nothing to show for this device and
// operation.
SharedCalibrationReport combinedReportOf(const AdjustmentMaskSession& session, const std::string& deviceId,
                                         AdjustmentMaskOperation operation) {
  try {
    auto report = session.combinedReport(deviceId, operation);
    return report ? std::make_shared<const AutomaticCalibrationReport>(std::move(*report)) : nullptr;
  } catch (const std::invalid_argument&) {
    return nullptr;  // a device the session does not hold has no combined report
  }
}

// The measurement copies of one device; each failure is returned with its reason.
struct CopiedMeasurements {
  // Stays empty both when there was no source file and when the copy failed; only the second case
  // adds an entry to failures.
  std::optional<fs::path> measurement;
  std::optional<fs::path> adjustment;
  std::vector<std::string> failures;
};

// Both copies take the same stem: "left" gives left.tesmar and left_adjustment.tesmar. The
// function touches no widget and collects its failures as text, so it can run in a worker while
// the caller does the reporting.
CopiedMeasurements copyMeasurements(const fs::path& folder, const std::string& stem, std::optional<fs::path> measurement,
                                    std::optional<fs::path> adjustment) {
  CopiedMeasurements copied;
  std::error_code error;
  // A folder that already exists is no error. One that cannot be created ends both copies with a
  // single failure.
  fs::create_directories(folder, error);
  if (error) {
    copied.failures.push_back("Cannot create folder " + folder.string() + ": " + error.message());
    return copied;
  }
  const auto copy = [&](const std::optional<fs::path>& source, const std::string& name) -> std::optional<fs::path> {
    // A run without this capture is normal, so a missing source is skipped without a failure.
    if (!existingFile(source)) return std::nullopt;
    const fs::path target = folder / name;
    auto done = copyFileReplacing(*source, target);
    // One failed copy does not stop the other, since the lambda only records the reason and
    // returns an empty path.
    if (done.isFailure()) {
      copied.failures.push_back(done.failure().value_or("Cannot copy " + source->string()));
      return std::nullopt;
    }
    return target;
  };
  copied.measurement = copy(measurement, stem + ".tesmar");
  copied.adjustment = copy(adjustment, stem + "_adjustment.tesmar");
  return copied;
}

// The label starts without text and belongs to the parent. The object name is what style or lookup
// code can find it by.
QLabel* errorLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setStyleSheet("QLabel { color: #b3261e; }");
  return label;
}

// The runner's database over the bridge channel. The shell's own adapter sits in a header whose
// configuration types clash with the mask session's, so the two cannot meet in one file.
class RunnerDatabaseBridge final : public ClinicalDatabaseBridge {
 public:
  explicit RunnerDatabaseBridge(MethodChannelRegistry& channels) : _channels(channels) {}
  QCoro::Task<nlohmann::json> getDatabaseConnectionState() override {
    co_return co_await VireloWindowsApi::getDatabaseConnectionState(_channels);
  }
  // A visit id that is not set is passed on as it is; the path crosses the channel as a string.
  QCoro::Task<> sendFileToDatabaseIfConnected(fs::path file, std::optional<std::int64_t> visitId) override {
    co_await VireloWindowsApi::sendFileToDatabaseIfConnected(file.string(), kDefaultConnection, visitId, _channels);
  }

 private:
  // Held by reference, so the registry must outlive every shared pointer to this bridge.
  MethodChannelRegistry& _channels;
};

}  // namespace

// Services provided in the widget tree win over the ones assembled here. Otherwise they are built
// from the root tree, and without a root the result is empty: the page can then still be shown,
// but saveConfiguration() returns at once.
std::optional<AdjustmentDoneServices> adjustmentDoneServicesOf(const QObject* place) {
  if (auto* provided = findInTree<AdjustmentDoneServices>(place)) return *provided;
  auto* root = findInTree<RootTree>(place);
  if (!root) return std::nullopt;
  AdjustmentDoneServices services;
  services.configuration = rootConfigurationContext(*root);
  services.database = std::make_shared<RunnerDatabaseBridge>(root->channels());
  services.storage = root->read<FileStorageRepository>();
  // A weak pointer, so the lambda stored in the services does not keep the measuring bloc alive.
  // Once the bloc is gone the answer is "no identification, not from the database".
  std::weak_ptr<TesmarMeasuringBloc> measuring = root->read<TesmarMeasuringBloc>();
  services.identification = [measuring]() -> std::pair<std::optional<MeasurementIdentification>, bool> {
    auto bloc = measuring.lock();
    if (!bloc) return {std::nullopt, false};
    return {bloc->state().measurementIdentification(), bloc->state().identificationFromDatabase()};
  };
  // Held weakly for the same reason; a cubit that is gone yields an empty slot list.
  std::weak_ptr<MeasurementIdentificationCubit> slots = root->read<MeasurementIdentificationCubit>();
  services.identificationSlots = [slots] {
    auto cubit = slots.lock();
    return cubit ? cubit->state().slots : std::vector<MeasurementIdentificationSlotSettings>{};
  };
  services.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // A plain pointer into the root, valid only as long as the root is. The page reads the time
  // through it while building its form, so provided services have to set it too.
  services.clock = &root->clock();
  return services;
}

// Empty parts are left out together with their underscore. With parts that safeNamePart() leaves
// unchanged, "Left", "A12" and "b" give Left_A12_b.tesmarconfig, and an empty suffix gives
// Left_A12.tesmarconfig.
std::string adjustedConfigurationFileName(const std::string& name, const std::string& sensorId,
                                          const std::string& suffix) {
  std::string out = safeNamePart(name);
  if (!sensorId.empty()) out += "_" + safeNamePart(sensorId);
  if (!suffix.empty()) out += "_" + safeNamePart(suffix);
  return out + kConfigurationExtension;
}

// Only an interruption reason in a report makes the run a failure. Errors in the state merely
// explain it, so a run with errors but no interrupted report returns nothing here.
std::optional<QString> calibrationRunFailure(const AppLocalizations& texts, const AdjustmentFlowState& state) {
  std::optional<std::string> interruption;
  for (const auto& report : state.automaticCalibrationReports()) {
    if (report && report->interruptionReason) {
      interruption = report->interruptionReason;
      // The first reason found is enough, since it serves as the fallback text only.
      break;
    }
  }
  if (!interruption) return std::nullopt;
  // The errors say why in the user's language; the report's reason stands for a stop without one.
  QStringList reasons;
  for (const auto& error : state.errors()) {
    if (!error) continue;
    const QString text = flowErrorText(texts, *error);
    // Duplicates are compared after translation, so two devices that stopped with the same text
    // show it once.
    if (!reasons.contains(text)) reasons << text;
  }
  if (reasons.isEmpty()) reasons << QString::fromStdString(*interruption);
  return texts.automaticCalibrationDidNotComplete(reasons.join("; "));
}

namespace {

QString codesText(const CalibrationToleranceSummary& summary) {
  QStringList codes;
  for (const auto& code : summary.codes) codes << QString::fromStdString(code);
  return codes.join(", ");
}

}  // namespace

// Empty when there is nothing to judge, which lets the caller hide its label instead of showing a
// good result for a missing calibration.
std::optional<QString> calibrationVerdict(const AppLocalizations& texts, const SharedCalibrationReport& report) {
  if (!report || !report->hasRows()) return std::nullopt;
  const auto summary = toleranceSummaryOf(*report);
  if (summary.outside == 0) return texts.calibrationVerdictWithin();
  return texts.calibrationVerdictOutside(summary.outside, summary.levels, codesText(summary));
}

// Devices without rows are left out, so the result can be shorter than the device list and each
// verdict carries its device index. If only the third of three devices has rows, the result is one
// verdict with index 2.
std::vector<CalibrationDeviceVerdict> calibrationDeviceVerdicts(const AppLocalizations& texts,
                                                                const AdjustmentFlowState& state) {
  std::vector<CalibrationDeviceVerdict> verdicts;
  const auto& devices = state.devices();
  const auto& session = state.maskSession();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // A mask session's verdict is that of every pass, not only the last one.
    SharedCalibrationReport report;
    // With a session the single reports are not consulted, even when the session has no combined
    // report for this device.
    if (session) {
      report = combinedReportOf(*session, devices[i]->id(), AdjustmentMaskOperation::calibration);
    } else if (const auto* entry = entryAt(state.automaticCalibrationReports(), i)) {
      report = *entry;
    }
    if (!hasRows(report)) continue;
    const auto summary = toleranceSummaryOf(*report);
    const QString name = QString::fromStdString(devices[i]->name());
    if (summary.outside == 0) {
      // The last value is the outside flag, which the calibration view uses for the label colour
      // and the overall outcome.
      verdicts.push_back({i, texts.calibrationDeviceWithin(name), false});
    } else {
      verdicts.push_back({i, texts.calibrationDeviceOutside(name, summary.outside, summary.levels, codesText(summary)), true});
    }
  }
  return verdicts;
}

// Tests all suffixes of a candidate together, so the files of one run share one number. If
// left.tesmar and left_2_adjustment.tesmar exist, "left" and "left_2" are both taken and the
// result is "left_3", although left_2.tesmar would be free.
std::string unusedStem(const fs::path& folder, const std::string& stem, const std::vector<std::string>& suffixes) {
  const auto taken = [&](const std::string& candidate) {
    // A path that cannot be checked counts as free, so the search below also ends when the folder
    // cannot be read.
    std::error_code error;
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& suffix) {
      return fs::exists(folder / (candidate + suffix), error);
    });
  };
  if (!taken(stem)) return stem;
  for (int n = 2;; ++n) {
    const std::string candidate = stem + "_" + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

// Accepts one to ten ASCII letters or digits: "AB12" passes, while an empty text, "AB-1" and
// eleven characters do not.
bool isValidSensorId(const QString& sensorId) {
  // Anchored at the very end: "$" alone would accept a trailing line break.
  static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9]{1,10}\\z"));
  return pattern.match(sensorId).hasMatch();
}

// The data goes to a temporary path first and replaces the target only in the last step, so a copy
// that breaks off halfway leaves an existing target as it was.
Result<std::string> copyFileReplacing(const fs::path& source, const fs::path& target) {
  const fs::path temporary = temporaryPathBeside(target);
  std::error_code error;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
  if (error) {
    // A separate code for the clean-up, because the message below still needs the reason of the
    // failed copy.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return Failure("Cannot copy " + source.string() + " to " + target.string() + ": " + error.message());
  }
  return commitTemporaryFile(temporary, target);
}

// Any answer other than the discard button's counts as no, so the configuration is given up only
// on an explicit choice.
QCoro::Task<bool> discardConfigurationDialog(QWidget* parent) {
  const AppLocalizations& texts = uiTexts(parent);
  const auto answer =
      co_await askDialog(parent, "discardConfigurationDialog", texts.discardConfigurationTitle(),
                         texts.discardConfigurationBody(),
                         {{"discard", texts.discard(), true}, {"cancel", texts.cancel()}});
  co_return answer == QString("discard");
}

// ---- DeviceAdjustmentDone ------------------------------------------------------------------------

DeviceAdjustmentDone::DeviceAdjustmentDone(std::shared_ptr<AdjustmentFlowBloc> bloc, bool calibrationOnly,
                                           QWidget* parent)
    : AdjustmentStepPage(std::move(bloc), parent), _calibrationOnly(calibrationOnly) {
  setObjectName("deviceAdjustmentDone");
  // Looked up once and kept for the life of the page. The search starts at the parent when there
  // is one, and at the page itself otherwise.
  _services = adjustmentDoneServicesOf(parent ? static_cast<const QObject*>(parent) : this);
  const AppLocalizations& texts = uiTexts(parent);
  // The constructor parameter named bloc hides the member function and has already been moved
  // from, hence the explicit this.
  const std::size_t count = this->bloc().state().devices().size();
  // Sized once from the device list, so an index from that list is valid in all four vectors. An
  // empty optional means that this file was not written.
  _saved.resize(count);
  _reports.resize(count);
  _measurements.resize(count);
  _adjustmentMeasurements.resize(count);

  _views = new QStackedLayout(this);
  _empty = new QWidget(this);
  _empty->setObjectName("doneEmpty");
  _configurationView = new QWidget(this);
  _configurationView->setObjectName("configurationView");
  _calibrationView = new QWidget(this);
  _calibrationView->setObjectName("calibrationView");
  buildConfigurationView(_configurationView, texts);
  buildCalibrationView(_calibrationView);
  _views->addWidget(_empty);
  _views->addWidget(_configurationView);
  _views->addWidget(_calibrationView);
  // Comes last because follow() leads to refresh(), which uses the views, labels and buttons built
  // above.
  startFollowing();
}

// Builds one block per device and then the shared buttons. Texts that depend on input or progress
// are left empty here and filled by refreshConfigurationView().
void DeviceAdjustmentDone::buildConfigurationView(QWidget* view, const AppLocalizations& texts) {
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  const auto& devices = bloc().state().devices();
  // The proposed suffix is the local time at which the page was built, to the minute, and is the
  // same for all devices. The system clock stands in when there are no services.
  const SystemTime opened = _services ? _services->clock->now() : std::chrono::system_clock::now();
  const QString suffix = QDateTime::fromMSecsSinceEpoch(
                             std::chrono::duration_cast<std::chrono::milliseconds>(opened.time_since_epoch()).count())
                             .toString(QStringLiteral("yyMMdd_HHmm"));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    DeviceBlock block;
    auto* box = new QWidget(view);
    box->setObjectName(QString("deviceBlock_%1").arg(i));
    auto* boxColumn = new QVBoxLayout(box);
    block.fields = new QWidget(box);
    auto* row = new QHBoxLayout(block.fields);
    // Builds one labelled input and returns its edit. The captures by reference are fine because
    // the lambda is used only within this pass of the loop; the connected slot below captures just
    // the page.
    const auto field = [&](const QString& name, const QString& label, const QString& hint, const QString& text,
                           QLabel** error) {
      auto* cell = new QWidget(block.fields);
      auto* cellColumn = new QVBoxLayout(cell);
      cellColumn->setContentsMargins(0, 0, 0, 0);
      cellColumn->addWidget(new QLabel(label, cell));
      auto* edit = new QLineEdit(text, cell);
      edit->setObjectName(QString("%1_%2").arg(name).arg(i));
      edit->setPlaceholderText(hint);
      edit->setMinimumWidth(180);
      cellColumn->addWidget(edit);
      // Every field keeps a line below it, so the three stay aligned while errors come and go.
      auto* below = errorLabel(cell, QString("%1Error_%2").arg(name).arg(i));
      below->setMinimumHeight(below->fontMetrics().height());
      cellColumn->addWidget(below);
      // The suffix passes no pointer, as it has no check of its own; its label exists only to hold
      // the space.
      if (error) *error = below;
      // Connected after the initial text is set, so filling the form does not trigger a refresh of
      // a page that is still being built.
      connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
      row->addWidget(cell);
      return edit;
    };
    row->addStretch(1);
    // The name is prefilled but the sensor id starts empty, so the save button stays disabled
    // until the user has entered an id.
    block.name = field("name", texts.deviceName(), {}, QString::fromStdString(devices[i]->name()), &block.nameError);
    block.sensorId = field("sensorId", texts.sensorId(), texts.sensorIdHint(), {}, &block.sensorIdError);
    block.suffix = field("suffix", texts.suffix(), texts.suffixHint(), suffix, nullptr);
    row->addStretch(1);
    boxColumn->addWidget(block.fields);
    block.status = new QLabel(box);
    block.status->setObjectName(QString("deviceStatus_%1").arg(i));
    block.status->setAlignment(Qt::AlignCenter);
    boxColumn->addWidget(block.status);
    block.outputName = new QLabel(box);
    block.outputName->setObjectName(QString("outputName_%1").arg(i));
    block.outputName->setAlignment(Qt::AlignCenter);
    boxColumn->addWidget(block.outputName);
    // The calibration's verdict stands before the save that would upload the configuration.
    block.verdict = new QLabel(box);
    block.verdict->setObjectName(QString("calibrationVerdict_%1").arg(i));
    block.verdict->setAlignment(Qt::AlignCenter);
    block.verdict->setWordWrap(true);
    boxColumn->addWidget(block.verdict);
    block.showLines = new QPushButton(texts.showCalibrationLines(), box);
    block.showLines->setObjectName(QString("showCalibrationLines_%1").arg(i));
    // The index is captured by value and selects the entry in _saved when the button is clicked.
    connect(block.showLines, &QPushButton::clicked, this, [this, i] { runDetached(showCalibrationLines(i)); });
    boxColumn->addWidget(block.showLines, 0, Qt::AlignCenter);
    column->addWidget(box);
    // Copies only pointers and the fade flag; the widgets themselves belong to their Qt parents.
    // Blocks are added in device order, which keeps their index equal to the device's.
    _blocks.push_back(block);
  }
  _combinedReport = makeCombinedReportButton(view, "openCombinedMaskReport");
  column->addWidget(_combinedReport, 0, Qt::AlignCenter);
  column->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  _save = new QPushButton(texts.saveConfiguration(), view);
  _save->setObjectName("saveConfiguration");
  _save->setMinimumHeight(40);
  connect(_save, &QPushButton::clicked, this, [this] { runDetached(saveConfiguration()); });
  buttons->addWidget(_save);
  _finish = new QPushButton(texts.finish(), view);
  _finish->setObjectName("finish");
  connect(_finish, &QPushButton::clicked, this, [this] { leave(); });
  buttons->addWidget(_finish);
  _discard = new QPushButton(texts.discard(), view);
  _discard->setObjectName("discard");
  _discard->setFlat(true);
  _discard->setStyleSheet("QPushButton { color: #b3261e; }");
  connect(_discard, &QPushButton::clicked, this, [this] { runDetached(discard()); });
  buttons->addWidget(_discard);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

// Builds two alternating parts, one for the time the files are being written and one for the
// result. refreshCalibrationView() shows exactly one of them.
void DeviceAdjustmentDone::buildCalibrationView(QWidget* view) {
  const AppLocalizations& texts = uiTexts(this);
  auto* column = new QVBoxLayout(view);
  column->addStretch(1);
  _calibrationBusy = new QWidget(view);
  _calibrationBusy->setObjectName("creatingCalibrationReport");
  auto* busy = new QVBoxLayout(_calibrationBusy);
  auto* spinner = new QLabel(QString::fromUtf8("\u25CC"), _calibrationBusy);
  spinner->setAlignment(Qt::AlignCenter);
  busy->addWidget(spinner);
  auto* busyText = new QLabel(texts.creatingCalibrationReport(), _calibrationBusy);
  busyText->setAlignment(Qt::AlignCenter);
  busy->addWidget(busyText);
  column->addWidget(_calibrationBusy);
  _calibrationReady = new QWidget(view);
  _calibrationReady->setObjectName("calibrationReportReady");
  auto* ready = new QVBoxLayout(_calibrationReady);
  _calibrationCombinedReport = makeCombinedReportButton(_calibrationReady, "openCombinedMaskReportCalibration");
  ready->addWidget(_calibrationCombinedReport, 0, Qt::AlignCenter);
  _calibrationOutcome = new QLabel(texts.automaticCalibrationReportReady(), _calibrationReady);
  _calibrationOutcome->setObjectName("calibrationOutcome");
  _calibrationOutcome->setAlignment(Qt::AlignCenter);
  _calibrationOutcome->setWordWrap(true);
  ready->addWidget(_calibrationOutcome);
  // One hidden label per device, in device order, so a verdict's device index finds its label
  // directly.
  for (std::size_t i = 0; i < bloc().state().devices().size(); ++i) {
    auto* verdict = new QLabel(_calibrationReady);
    verdict->setObjectName(QString("calibrationDeviceVerdict_%1").arg(i));
    verdict->setAlignment(Qt::AlignCenter);
    verdict->setWordWrap(true);
    verdict->setVisible(false);
    ready->addWidget(verdict);
    _calibrationVerdicts.push_back(verdict);
  }
  _calibrationFiles = new QLabel(_calibrationReady);
  _calibrationFiles->setObjectName("calibrationReports");
  _calibrationFiles->setAlignment(Qt::AlignCenter);
  _calibrationFiles->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ready->addWidget(_calibrationFiles);
  _calibrationFolder = new QLabel(_calibrationReady);
  _calibrationFolder->setObjectName("calibrationFolder");
  _calibrationFolder->setAlignment(Qt::AlignCenter);
  _calibrationFolder->setWordWrap(true);
  _calibrationFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ready->addWidget(_calibrationFolder);
  _openCalibrationFolder = new QPushButton(texts.openFolder(), _calibrationReady);
  _openCalibrationFolder->setObjectName("openCalibrationFolder");
  _openCalibrationFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  _openCalibrationFolder->setVisible(false);
  connect(_openCalibrationFolder, &QPushButton::clicked, this, [this] {
    // The button is shown only once a folder is known, and the check keeps the dereference valid
    // in any other case.
    if (_writtenFolder) openOrSay(*_writtenFolder);
  });
  ready->addWidget(_openCalibrationFolder, 0, Qt::AlignCenter);
  _openFailure = errorLabel(_calibrationReady, "openFailure");
  _openFailure->setAlignment(Qt::AlignCenter);
  _openFailure->setWordWrap(true);
  ready->addWidget(_openFailure);
  _calibrationFinish = new QPushButton(texts.finish(), _calibrationReady);
  _calibrationFinish->setObjectName("calibrationFinish");
  connect(_calibrationFinish, &QPushButton::clicked, this, [this] { leave(); });
  ready->addWidget(_calibrationFinish, 0, Qt::AlignCenter);
  column->addWidget(_calibrationReady);
  column->addStretch(1);
}

// Keeps its own copy, so that refresh() can also run after a key press or a finished file, when no
// new state arrives.
void DeviceAdjustmentDone::follow(const AdjustmentFlowState&, const AdjustmentFlowState& state) {
  _state = state;
  refresh();
}

// Without the constructor's flag, a session counts as calibration only as long as none of its
// passes is a successful adjustment. A failed adjustment followed by a successful calibration
// still gives true, and so does a session without passes; one successful adjustment gives false.
bool DeviceAdjustmentDone::isCalibrationView() const {
  if (_calibrationOnly) return true;
  if (!_state || !_state->maskSession()) return false;
  const auto& passes = _state->maskSession()->passes();
  return std::none_of(passes.begin(), passes.end(), [](const AdjustmentMaskPass& pass) {
    return pass.successful && pass.stage == AdjustmentMaskOperation::adjustment;
  });
}

// Can run at any time and as often as needed: after a state change, an edit or a step of the
// writing. The order of the checks matters, since an unfinished session must show nothing before
// its passes are used to choose a view.
void DeviceAdjustmentDone::refresh() {
  if (!_state) return;
  const auto& session = _state->maskSession();
  if (session && session->phase() != AdjustmentMaskPhase::finalized) {
    _views->setCurrentWidget(_empty);
    return;
  }
  // A calibration-only run needs no new configurations, so missing ones are an error only for the
  // form. An empty list passes this check, because there is no entry to be missing.
  if (std::any_of(_state->configurations().begin(), _state->configurations().end(),
                  [](const auto& configuration) { return !configuration; }) &&
      !isCalibrationView()) {
    zelvoLog()->error("No device configuration available");
    _views->setCurrentWidget(_empty);
    return;
  }
  if (isCalibrationView()) {
    _views->setCurrentWidget(_calibrationView);
    // The first flag covers a run that is queued or under way, the second one that has finished.
    // It is set before the call is queued, so a second refresh in between does not start the
    // writing twice.
    if (!_isCreatingCalibrationReport && !_calibrationArtifactsWritten) {
      _isCreatingCalibrationReport = true;
      // After the current frame, so the view is shown before the work starts.
      QPointer<DeviceAdjustmentDone> self = this;
      QMetaObject::invokeMethod(this, [self] {
        if (self) runDetached(self->saveCalibrationOnlyArtifacts());
      }, Qt::QueuedConnection);
    }
    refreshCalibrationView();
    return;
  }
  _views->setCurrentWidget(_configurationView);
  refreshConfigurationView();
}

// Reads the form as it is now. The names stand in block order, so names[i] belongs to device i.
std::vector<std::string> DeviceAdjustmentDone::outputFilename() const {
  std::vector<std::string> names;
  for (const auto& block : _blocks) {
    names.push_back(adjustedConfigurationFileName(block.name->text().toStdString(), block.sensorId->text().toStdString(),
                                                  block.suffix->text().toStdString()));
  }
  return names;
}

// True for an empty device list as well, since no file is outstanding.
bool DeviceAdjustmentDone::isDone() const {
  return std::all_of(_saved.begin(), _saved.end(), [](const auto& file) { return file.has_value(); });
}

// The suffix may be anything, including empty. Devices already saved are checked too, so their
// fields must stay valid for a retry of the others.
bool DeviceAdjustmentDone::formValid() const {
  return std::all_of(_blocks.begin(), _blocks.end(), [](const DeviceBlock& block) {
    return !block.name->text().isEmpty() && isValidSensorId(block.sensorId->text());
  });
}

// Rebuilds every text and visibility from the form, the saved files and the last state, so no
// caller has to say what changed.
void DeviceAdjustmentDone::refreshConfigurationView() {
  const AppLocalizations& texts = uiTexts(this);
  const auto names = outputFilename();
  for (std::size_t i = 0; i < _blocks.size(); ++i) {
    auto& block = _blocks[i];
    block.nameError->setText(block.name->text().isEmpty() ? texts.pleaseEnterAName() : QString());
    const QString id = block.sensorId->text();
    block.sensorIdError->setText(id.isEmpty()               ? texts.pleaseEnterSensorId()
                                 : !isValidSensorId(id) ? texts.sensorIdValidation()
                                                        : QString());
    const bool saved = i < _saved.size() && _saved[i].has_value();
    block.status->setText(saved ? texts.deviceConfigurationSaved() : texts.deviceConfigurationComplete());
    block.outputName->setText(QString::fromStdString(names[i]));
    const auto* report = _state ? entryAt(_state->automaticCalibrationReports(), i) : nullptr;
    const auto verdict = report ? calibrationVerdict(texts, *report) : std::nullopt;
    block.verdict->setText(verdict.value_or(QString()));
    block.verdict->setVisible(verdict.has_value());
    // A verdict exists only if the pointer and the report behind it are set, so the dereference
    // holds. The verdict is compared as text: whatever differs from the "within" sentence is shown
    // as outside.
    const bool outside = verdict && (*report)->hasRows() && *verdict != texts.calibrationVerdictWithin();
    block.verdict->setStyleSheet(outside ? "QLabel { color: #b3261e; font-weight: 600; }" : "QLabel { color: #2e7d32; }");
    block.showLines->setVisible(saved);
    // This method runs on each edit, and the flag makes the fade start only once per device.
    if (saved && !block.faded) {
      // The fields fade out but stay in the form and are still validated.
      block.faded = true;
      auto* effect = new QGraphicsOpacityEffect(block.fields);
      block.fields->setGraphicsEffect(effect);
      // The effect belongs to the fields widget and the animation to the effect, so both go with
      // the form. The animation also deletes itself when it ends.
      auto* fade = new QPropertyAnimation(effect, "opacity", effect);
      fade->setDuration(200);
      fade->setStartValue(1.0);
      fade->setEndValue(0.0);
      fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
  }
  _combinedReport->setVisible(bloc().combinedMaskReportFile().has_value());
  // Disabled while a save is running, because the names and the state were already taken at its
  // start, and after the last device, because nothing is left to save.
  _save->setEnabled(formValid() && !_isSaving && !isDone());
  // Finish and discard replace each other: until every device is saved, leaving by button goes
  // through the confirmation.
  _finish->setVisible(isDone());
  _discard->setVisible(!isDone());
}

// Also runs while the files are being written; the result part is then filled but hidden behind
// the busy one.
void DeviceAdjustmentDone::refreshCalibrationView() {
  const AppLocalizations& texts = uiTexts(this);
  _calibrationBusy->setVisible(_isCreatingCalibrationReport);
  _calibrationReady->setVisible(!_isCreatingCalibrationReport);
  QStringList lines;
  if (_state) {
    const auto failure = calibrationRunFailure(texts, *_state);
    // A run that completed may still have missed its tolerances: the end screen says which.
    const auto verdicts = calibrationDeviceVerdicts(texts, *_state);
    const bool outside = std::any_of(verdicts.begin(), verdicts.end(), [](const auto& v) { return v.outside; });
    // An interruption outranks missed tolerances, since the verdicts of a run that broke off cover
    // only what was measured before.
    _calibrationOutcome->setText(failure   ? *failure
                                 : outside ? texts.automaticCalibrationOutsideTolerances()
                                           : texts.automaticCalibrationReportReady());
    _calibrationOutcome->setStyleSheet(failure || outside ? "QLabel { color: #b3261e; font-weight: 600; }" : QString());
    // Hidden first, because a device without rows has no verdict and would otherwise keep the text
    // of an earlier state.
    for (auto* label : _calibrationVerdicts) label->setVisible(false);
    for (const auto& verdict : verdicts) {
      // The labels were counted when the page was built, while the verdicts follow the current
      // state.
      if (verdict.device >= _calibrationVerdicts.size()) continue;
      auto* label = _calibrationVerdicts[verdict.device];
      label->setText(verdict.text);
      label->setStyleSheet(verdict.outside ? "QLabel { color: #b3261e; }" : "QLabel { color: #2e7d32; }");
      label->setVisible(true);
    }
    const auto& devices = _state->devices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      lines << QString::fromStdString(devices[i]->name());
      // Every file written, so the user finds each of them in the folder below.
      for (const auto* written : {&_reports, &_measurements, &_adjustmentMeasurements}) {
        if (i < written->size() && (*written)[i]) lines << QString::fromStdString((*written)[i]->filename().string());
      }
    }
  }
  _calibrationFiles->setText(lines.join('\n'));
  // Neither value is set while the writing goes on, so the line stays empty until there is an
  // outcome to tell.
  _calibrationFolder->setText(_writtenFolder ? texts.calibrationFilesWrittenTo(QString::fromStdString(_writtenFolder->string()))
                              : _nothingWritten ? texts.calibrationNothingWritten()
                                                : QString());
  _openCalibrationFolder->setVisible(_writtenFolder.has_value());
  _calibrationCombinedReport->setVisible(bloc().combinedMaskReportFile().has_value());
  // Finishing by button has to wait until the writing has ended, so the user sees where the files
  // went.
  _calibrationFinish->setEnabled(_calibrationArtifactsWritten && !_isCreatingCalibrationReport);
}

// Returns the report's identification lines and the visit id. The lines are filled only when the
// identification came from the database, whereas the visit id is derived from it in either case.
std::pair<std::vector<std::string>, std::optional<std::int64_t>> DeviceAdjustmentDone::identification() const {
  if (!_services || !_services->identification) return {{}, std::nullopt};
  const auto [identification, fromDatabase] = _services->identification();
  std::vector<std::string> lines;
  if (fromDatabase && _services->identificationSlots) {
    lines = identificationLines(_services->identificationSlots(), identification);
  }
  return {std::move(lines), visitIdFromId4NamedVisitId(identification)};
}

// Saves the devices one after another: configuration first, then its artifacts, then the result
// into the vectors. A failure for one device does not stop the rest, and pressing save again takes
// up only those that are missing.
QCoro::Task<> DeviceAdjustmentDone::saveConfiguration() {
  if (_isSaving || !_services) co_return;
  QPointer<DeviceAdjustmentDone> self = this;
  // Set before the first wait, so a second click returns at the guard above.
  _isSaving = true;
  refresh();
  // The state and the names are copied before the first wait. The flow may move on and the user
  // may type while files are written, and all devices of this save should still come from the same
  // moment.
  const AdjustmentFlowState snapshot = bloc().state();
  const auto names = outputFilename();
  const auto [lines, visitId] = identification();
  // A copy in the coroutine's own frame, which stays valid across the waits even if the page is
  // closed.
  const AdjustmentDoneServices services = *_services;
  const auto& devices = snapshot.devices();
  for (std::size_t i = 0; i < devices.size() && i < names.size(); ++i) {
    if (!self) co_return;
    // A retry handles only the devices still unsaved: the others are written and uploaded already.
    if (_saved[i]) continue;
    const auto* configuration = entryAt(snapshot.configurations(), i);
    // A device without a configuration is passed over and stays unsaved.
    if (!configuration || !*configuration) continue;
    const auto result =
        co_await quantorium::saveConfiguration(services.configuration, devices[i], names[i], **configuration);
    if (!self) co_return;
    // _saved[i] stays empty here, so isDone() remains false and the save button becomes available
    // again after the loop.
    if (result.isFailure()) {
      showMessage(this, saveConfigurationFailureMessage(uiTexts(this), result.failure()));
      continue;
    }
    const fs::path file = result.value();
    const std::string name = _blocks[i].name->text().toStdString();
    // The artifacts take the saved file's own stem, so they sit beside it under its name.
    const auto artifacts = co_await writeCalibrationArtifacts(i, name, lines, file.parent_path(), file.stem().string(),
                                                              snapshot, visitId, file);
    if (!self) co_return;
    // Set only after writeCalibrationArtifacts() has returned, so a device shown as saved has also
    // had its copies, report and upload attempted.
    _saved[i] = file;
    _reports[i] = artifacts.reportFile;
    _measurements[i] = artifacts.measurementFile;
    _adjustmentMeasurements[i] = artifacts.adjustmentMeasurementFile;
    refresh();
  }
  if (!self) co_return;
  // Cleared before the refresh, which derives the save button's state from it.
  _isSaving = false;
  refresh();
  // With a mask session no device's own report opened: the combined one does, once all are saved.
  if (isDone()) openCombinedMaskReport();
}

// Takes its arguments by value, since a coroutine can outlive the caller's objects. The order is
// fixed: the report lists the copies, and the upload sends both. It needs _services to be set,
// which both callers check. If the page closes midway the work still runs to its end and only the
// messages are left out.
QCoro::Task<CalibrationArtifacts> DeviceAdjustmentDone::writeCalibrationArtifacts(
    std::size_t index, std::string deviceName, std::vector<std::string> lines, fs::path folder, std::string stem,
    AdjustmentFlowState snapshot, std::optional<std::int64_t> visitId, std::optional<fs::path> saved) {
  QPointer<DeviceAdjustmentDone> self = this;
  const AdjustmentDoneServices services = *_services;
  // Shared ownership keeps the flow alive through the waits below, even after the page has gone.
  auto bloc = sharedBloc();
  CalibrationArtifacts artifacts;
  const auto* measurementEntry = entryAt(snapshot.automaticCalibrationMeasurementFiles(), index);
  // The adjustment's files and reports are read from the bloc itself, those of the calibration
  // from the snapshot.
  const auto* adjustmentEntry = entryAt(bloc->adjustmentMeasurementFiles(), index);
  const std::optional<fs::path> measurement = measurementEntry ? *measurementEntry : std::nullopt;
  const std::optional<fs::path> adjustment = adjustmentEntry ? *adjustmentEntry : std::nullopt;
  // The worker gets copies of the paths and uses nothing of the page, so it does not matter
  // whether the page still exists.
  const auto copied = co_await runInWorker("calibration-artifacts", [folder, stem, measurement, adjustment](
                                                                         const CancellationToken&) {
    return copyMeasurements(folder, stem, measurement, adjustment);
  });
  // A failed copy is logged and shown, but the report and the upload still go ahead with what was
  // written.
  for (const auto& failure : copied.failures) {
    zelvoLog()->error("Calibration artifact not written: " + failure);
    if (self) showMessage(self, uiTexts(self).errorWithMessage(QString::fromStdString(failure)));
  }
  artifacts.measurementFile = copied.measurement;
  artifacts.adjustmentMeasurementFile = copied.adjustment;
  // The flow's captures go when it ends, once these copies hold them.
  if (measurement && copied.measurement) bloc->calibrationCaptureKept(*measurement, *copied.measurement);
  if (adjustment && copied.adjustment) bloc->calibrationCaptureKept(*adjustment, *copied.adjustment);

  const std::string deviceId = index < snapshot.devices().size() ? snapshot.devices()[index]->id() : std::string();
  const auto& session = snapshot.maskSession();
  SharedCalibrationReport calibrationReport;
  SharedCalibrationReport adjustmentReport;
  // With a session both reports cover all its passes; without one they are the device's own.
  if (session) {
    calibrationReport = combinedReportOf(*session, deviceId, AdjustmentMaskOperation::calibration);
    adjustmentReport = combinedReportOf(*session, deviceId, AdjustmentMaskOperation::adjustment);
  } else {
    if (const auto* entry = entryAt(snapshot.automaticCalibrationReports(), index)) calibrationReport = *entry;
    if (const auto* entry = entryAt(bloc->adjustmentReports(), index)) adjustmentReport = *entry;
  }
  // One report with rows is enough. Without any, no HTML file is written, but the copies are still
  // sent below.
  if (hasRows(calibrationReport) || hasRows(adjustmentReport)) {
    CalibrationHtmlReportInput input;
    input.adjustmentReport = adjustmentReport;
    // The entry may lie outside the list or be empty, so both are tested. Only the file name goes
    // into the report, not the folder.
    if (const auto* source = entryAt(snapshot.files(), index); source && *source) {
      input.baseConfigurationName = (*source)->filename().string();
    }
    input.subtitle = deviceName;
    input.identificationLines = lines;
    if (session) {
      for (auto& line : AdjustmentMaskSessionStore::coverageLines(*session)) input.identificationLines.push_back(line);
    }
    // Gives the writer a calibration report in every case. For a device that was only adjusted it
    // is one without rows that carries the adjustment's geometry name; the outer condition ensures
    // that the adjustment report exists then.
    if (!calibrationReport) {
      AutomaticCalibrationReport empty;
      empty.geometryName = adjustmentReport ? adjustmentReport->geometryName : std::string();
      calibrationReport = std::make_shared<const AutomaticCalibrationReport>(std::move(empty));
    }
    input.calibrationReport = calibrationReport;
    // The name is filled in even when no configuration was saved; the flag on the next line tells
    // the report which case it is.
    input.savedConfigurationName = stem + kConfigurationExtension;
    input.configurationWritten = saved.has_value();
    // Lists only files that exist by now: if the adjustment copy failed, its optional is empty and
    // its name does not appear.
    for (const auto& file : {saved, artifacts.measurementFile, artifacts.adjustmentMeasurementFile}) {
      if (file) input.generatedFileNames.push_back(file->filename().string());
    }
    const auto written = co_await AutomaticCalibrationHtmlReportWriter::write(std::move(input), folder);
    // A failed report leaves reportFile empty and does not undo the save or the copies.
    if (written.isFailure()) {
      const std::string reason = written.failure().value_or("unknown reason");
      zelvoLog()->error("Calibration report not written: " + reason);
      if (self) showMessage(self, uiTexts(self).errorWithMessage(QString::fromStdString(reason)));
    } else {
      artifacts.reportFile = written.value();
      // With a session the reports of the single devices stay closed, because the combined one is
      // opened at the end.
      if (!session && self) self->openOrSay(written.value());
    }
  }
  // Sent last and one at a time: configuration, report, measurement, adjustment measurement. Files
  // that were not written are skipped, so a calibration-only run with one capture sends just the
  // report and that capture.
  if (services.database) {
    for (const auto& file : {saved, artifacts.reportFile, artifacts.measurementFile, artifacts.adjustmentMeasurementFile}) {
      if (file) co_await services.database->sendFileToDatabaseIfConnected(*file, visitId);
    }
  }
  co_return artifacts;
}

// Writes the artifacts of a run that saves no configuration. It is queued by refresh(), which
// guards against a second start, and passes no saved file on, so the report is marked accordingly.
QCoro::Task<> DeviceAdjustmentDone::saveCalibrationOnlyArtifacts() {
  QPointer<DeviceAdjustmentDone> self = this;
  _isCreatingCalibrationReport = true;
  refresh();
  if (!_services) co_return;
  const AdjustmentFlowState snapshot = bloc().state();
  const auto [lines, visitId] = identification();
  const auto storage = _services->storage;
  const auto& devices = snapshot.devices();
  // Every run keeps its recordings and report under names of their own: an earlier run's beside
  // the same configuration stay as they were, and a run that did not complete says so in its names.
  const bool interrupted = calibrationRunFailure(uiTexts(this), snapshot).has_value();
  const SystemTime now = _services->clock->now();
  const std::string interruptedAt =
      QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count())
          .toString(QStringLiteral("yyMMdd_HHmmss"))
          .toStdString();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!self) co_return;
    const auto* source = entryAt(snapshot.files(), i);
    fs::path folder;
    std::string stem;
    // The files go beside the device's source configuration and take its stem. Without a source
    // they go to the storage's configuration folder under a stem made from the device's name.
    if (source && *source) {
      folder = (*source)->parent_path();
      stem = (*source)->stem().string();
    } else {
      folder = storage ? storage->tesmarConfigDirPath() : fs::path();
      // The device's name is outside input: only its safe form names the artifacts.
      stem = safeNamePart(fs::path(devices[i]->name()).filename().stem().string()) + "_automatic_calibration";
    }
    // Neither a source file nor a storage folder gives a place to write, so this device is passed
    // over.
    if (folder.empty()) continue;
    if (interrupted) stem += "_interrupted_" + interruptedAt;
    // The first two suffixes are the ones copyMeasurements() appends and have to change along with
    // it. The search looks at the disk, hence the worker, and it comes after the interruption mark
    // so that the complete stem is tested.
    stem = co_await runInWorker("calibration-artifacts", [folder, stem](const CancellationToken&) {
      return unusedStem(folder, stem, {".tesmar", "_adjustment.tesmar", "_automatic_calibration_report.html"});
    });
    if (!self) co_return;
    const auto artifacts =
        co_await writeCalibrationArtifacts(i, devices[i]->name(), lines, folder, stem, snapshot, visitId, std::nullopt);
    if (!self) co_return;
    _reports[i] = artifacts.reportFile;
    _measurements[i] = artifacts.measurementFile;
    _adjustmentMeasurements[i] = artifacts.adjustmentMeasurementFile;
    // Keeps the first folder that received a file; this is the one the page names and its button
    // opens.
    if (!_writtenFolder && (artifacts.reportFile || artifacts.measurementFile || artifacts.adjustmentMeasurementFile)) {
      _writtenFolder = folder;
    }
    refresh();
  }
  if (!self) co_return;
  // Known only after the last device: no folder was recorded, so no file was written for any of
  // them.
  _nothingWritten = !_writtenFolder;
  // Both flags change before the refresh. If it ran with both of them false it would queue another
  // run.
  _isCreatingCalibrationReport = false;
  _calibrationArtifactsWritten = true;
  refresh();
  openCombinedMaskReport();
}

// Serves both views, each with its own object name. The button starts hidden and the refresh
// methods show it once the flow has a combined report file.
QPushButton* DeviceAdjustmentDone::makeCombinedReportButton(QWidget* parent, const QString& name) {
  auto* button = new QPushButton(uiTexts(this).openCombinedMaskReport(), parent);
  button->setObjectName(name);
  button->setFlat(true);
  button->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  button->setVisible(false);
  connect(button, &QPushButton::clicked, this, [this] { openCombinedMaskReport(); });
  return button;
}

// Does nothing when there is no combined file, so callers can use it without asking first.
void DeviceAdjustmentDone::openCombinedMaskReport() {
  const auto file = bloc().combinedMaskReportFile();
  if (file) openOrSay(*file);
}

// Tries to open a local file or folder and tells the user if that fails. Without an opener in the
// services it returns silently.
void DeviceAdjustmentDone::openOrSay(const fs::path& path) {
  if (!_services || !_services->openUrl) return;
  if (_services->openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())))) return;
  const QString text = uiTexts(this).couldNotOpenPath(QString::fromStdString(path.string()));
  zelvoLog()->warning("Nothing could open " + path.string());
  // This label sits in the calibration view, so with the form in front the user learns of the
  // failure from the message below.
  _openFailure->setText(text);
  showMessage(this, text);
}

// Reads the saved file back from disk, so the viewer shows what was really written and not the
// state in memory. An index without a saved file does nothing.
QCoro::Task<> DeviceAdjustmentDone::showCalibrationLines(std::size_t index) {
  if (index >= _saved.size() || !_saved[index]) co_return;
  QPointer<DeviceAdjustmentDone> self = this;
  const fs::path file = *_saved[index];
  // The temporary reader lives until the awaited call has finished, because it is part of the same
  // full expression.
  const auto read = co_await TesmarConfigurationFileMagician().deserializeConfigurationFile(file);
  if (!self) co_return;
  if (read.isFailure()) {
    showMessage(this, uiTexts(this).errorLoadingConfigurationFile());
    co_return;
  }
  // Looked up only after the wait, when the page is known to exist still.
  auto* navigator = findInTree<PageNavigator>(this);
  if (!navigator) co_return;
  // The viewer brings its own way back.
  navigator->push(new AdjustmentTableViewerPicker(read.value(), file, this));
}

QCoro::Task<> DeviceAdjustmentDone::discard() {
  QPointer<DeviceAdjustmentDone> self = this;
  const bool confirmed = co_await discardConfigurationDialog(this);
  // The page can disappear while the dialog is open, so the pointer is tested before the answer
  // leads to a member call.
  if (self && confirmed) leave();
}

// The one way out for both finish buttons and a confirmed discard. Without a navigator above the
// page it does nothing.
void DeviceAdjustmentDone::leave() {
  if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
}

}  // namespace quantorium
