/*
 * Lets the user settle on one configuration file for an adjustment and gives its path to whoever
 * waits on the page's result. A bundled, picked, current, local or device configuration can be
 * chosen; the bundled and current ones are first written as files into a fresh temporary folder.
 * Every choice then goes through completeConfigurationSelection, which reads the file, asks for a
 * palette if it has no usable one, and calls close() to complete the result and pop the page. The
 * work runs in detached coroutines that may outlive the page, so they check a QPointer after a
 * wait before touching it again.
 */
#include "adjustment_screens/adjustment_select_config_page.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

#include "core/atomic_file.h"
#include "core/safe_results_frames.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/stream.h"
#include "foundation/worker.h"
#include "shell_interface/shell_pages.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "widgets/file_picker.h"
#include "widgets/page_navigator.h"
#include "widgets/palette_editor.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

constexpr const char* kDefaultSourceName = "current.tesmarconfig";

// The palette question; none when the dialog was closed without an answer.
QCoro::Task<std::optional<EmptyPaletteAction>> askForPalette(QWidget* context) {
  const AppLocalizations& texts = uiTexts(context);
  QPointer<QDialog> dialog = new QDialog(context->window());
  dialog->setObjectName("colorPaletteRequiredDialog");
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(texts.colorPaletteRequired());
  auto* column = new QVBoxLayout(dialog);
  auto* title = new QLabel(texts.colorPaletteRequired(), dialog);
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  title->setFont(font);
  auto* body = new QLabel(texts.colorPaletteRequiredDescription(), dialog);
  body->setWordWrap(true);
  column->addWidget(title);
  column->addWidget(body);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("cancel");
  auto* useDefault = buttons->addButton(texts.useDefaultPalette(), QDialogButtonBox::ActionRole);
  useDefault->setObjectName("useDefaultPalette");
  auto* edit = buttons->addButton(texts.editPalette(), QDialogButtonBox::ActionRole);
  edit->setObjectName("editPalette");
  for (auto* button : {cancel, useDefault, edit}) button->setAutoDefault(false);
  // Lives in the coroutine frame, which stays suspended until the dialog finishes, so the handlers
  // can write to it by reference. Cancel, Escape and closing the window leave it empty.
  std::optional<EmptyPaletteAction> answer;
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  // An ActionRole button does not close a dialog by itself, so the handler calls accept. The
  // answer is stored first because accept emits finished, which is what the coroutine waits for.
  QObject::connect(useDefault, &QPushButton::clicked, dialog, [&answer, dialog] {
    answer = EmptyPaletteAction::defaultPalette;
    dialog->accept();
  });
  QObject::connect(edit, &QPushButton::clicked, dialog, [&answer, dialog] {
    answer = EmptyPaletteAction::customPalette;
    dialog->accept();
  });
  column->addWidget(buttons);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  co_return answer;
}

// Reads the asset and writes it to disk in a worker, so neither blocks the UI thread. The folder
// is worked out before the wait, which spares the worker the storage reference; the configuration
// and the shared assets are captured by value.
QCoro::Task<Result<std::string, std::filesystem::path>> writeBundledCopy(const FileStorageRepository& storage,
                                                                         AssetConfiguration configuration,
                                                                         std::shared_ptr<const AssetBundle> assets) {
  const auto folder = newAdjustmentSourceFolder(storage);
  co_return co_await runInWorker("adjustment-source", [folder, configuration, assets](const CancellationToken&)
                                                          -> Result<std::string, std::filesystem::path> {
    const auto file = configuration.file(*assets);
    if (!file.bytes) return Failure("The bundled configuration " + configuration.name + " cannot be read");
    const auto target = folder / adjustmentSourceFileName(file.baseName);
    auto written = writeFileAtomically(target, *file.bytes);
    if (written.isFailure()) return Failure(textOf(written));
    return Success(target);
  });
}

}  // namespace

// Only composes a path and creates nothing. The new UUID in each call keeps two copies with the
// same file name apart, so a later selection cannot overwrite the file an earlier one returned.
std::filesystem::path newAdjustmentSourceFolder(const FileStorageRepository& storage) {
  return storage.tempDirPath() / "adjustment_sources" / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Reduces a name to one that stays inside the folder it is joined to: "a/b/foot.tesmarconfig"
// gives "foot.tesmarconfig", while "", "a/" and "a/.." all give the default name.
std::string adjustmentSourceFileName(const std::string& fileName) {
  // Only the last part: a stored name may carry folders, or ".." that would leave the folder.
  const auto last = std::filesystem::path(fileName).filename();
  if (last.empty() || last == "." || last == "..") return kDefaultSourceName;
  return last.string();
}

// The name and the configuration are taken by value so that the coroutine owns them across the
// wait. The target is complete before the write starts, and storage is not used after that.
QCoro::Task<Result<std::string, std::filesystem::path>> writeAdjustmentSourceCopy(const FileStorageRepository& storage,
                                                                                  std::string fileName,
                                                                                  TesmarConfiguration configuration) {
  const auto target = newAdjustmentSourceFolder(storage) / adjustmentSourceFileName(fileName);
  auto written = co_await TesmarConfigurationFileMagician().serializeConfigurationFile(std::move(configuration), target);
  if (written.isFailure()) co_return Failure("Could not write " + target.string() + ": " + textOf(written));
  co_return Success(target);
}

AdjustmentSelectConfigPage::AdjustmentSelectConfigPage(std::shared_ptr<ConnectedTesmarDevice> device,
                                                       std::optional<TesmarConfiguration> currentConfiguration,
                                                       std::optional<std::string> currentConfigurationFileName,
                                                       AdjustmentConfigurationSources sources, QWidget* parent)
    : QWidget(parent),
      _device(std::move(device)),
      _currentConfiguration(std::move(currentConfiguration)),
      _currentConfigurationFileName(std::move(currentConfigurationFileName)),
      _sources(std::move(sources)) {
  setObjectName("adjustmentSelectConfigPage");
  const AppLocalizations& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(10);

  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), this);
  back->setObjectName("back");
  back->setFlat(true);
  connect(back, &QPushButton::clicked, this, [this] {
    if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  });
  bar->addWidget(back);
  auto* title = new QLabel(texts.selectConfigFile(), this);
  title->setObjectName("title");
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 1.3);
  title->setFont(large);
  bar->addWidget(title, 1);
  column->addLayout(bar);

  _progress = new QProgressBar(this);
  _progress->setObjectName("busy");
  // An equal minimum and maximum make Qt show a moving busy bar without a percentage, since the
  // length of the work is not known.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(6);
  _progress->hide();
  column->addWidget(_progress);

  std::vector<BundledConfiguration> bundled;
  for (const auto& configuration : _sources.bundled) {
    // The reader holds its own copy of the configuration and a share of the assets, so it does not
    // depend on the page. Without assets it answers nullopt, the same type of answer as for bytes
    // that cannot be read.
    bundled.push_back({configuration.name, [configuration, assets = _sources.assets]() -> std::optional<std::string> {
                         if (!assets) return std::nullopt;
                         return configuration.file(*assets).bytes;
                       }});
  }
  _pickBar = new PickConfigFileWidget(
      std::move(bundled),
      [this](std::optional<BundledConfiguration> chosen) { runDetached(onBundledChosen(std::move(chosen))); },
      [this] { runDetached(onPickFile()); }, this);
  column->addWidget(_pickBar);

  // The button exists only when the caller passed a configuration, which is why setBusy tests
  // _current before using it.
  if (_currentConfiguration) {
    QString label = texts.adjustmentCurrentConfiguration();
    if (_currentConfigurationFileName && !_currentConfigurationFileName->empty()) {
      label += "\n" + QString::fromStdString(*_currentConfigurationFileName);
    }
    _current = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon), label, this);
    _current->setObjectName("currentConfiguration");
    _current->setFlat(true);
    _current->setStyleSheet("text-align: left; padding: 8px;");
    connect(_current, &QPushButton::clicked, this, [this] { runDetached(selectCurrentMeasurementConfiguration()); });
    column->addWidget(_current);
  }

  auto* hint = new QLabel(texts.adjustmentConfigurationSelectionHint(), this);
  hint->setObjectName("hint");
  hint->setWordWrap(true);
  column->addWidget(hint);

  _lists = new QHBoxLayout;
  _lists->setSpacing(16);
  _computerList = new ConfigFilesOnComputerWidget(
      [this](int, const std::string&, bool, const std::filesystem::path& file) {
        runDetached(completeConfigurationSelection(file));
      },
      false, this);
  _computerList->setOnEdit([this](const std::filesystem::path& file, const QString& name) {
    runDetached(openPaletteEditor(file, name));
  });
  // This first call finds no earlier list and appends to the row, so it has to come before the
  // computer list is added for the device files to stand first.
  rebuildDeviceList();
  _lists->addWidget(_computerList, 1);
  column->addLayout(_lists, 1);

  // Started last because both refreshes use the widgets made above. The device refresh replaces
  // the list just built with a loading one before it waits for anything.
  runDetached(refreshComputerFiles());
  runDetached(refreshDeviceFiles());
}

// Back only pops the page and completes nothing, so a page that goes away without a choice settles
// its result here.
AdjustmentSelectConfigPage::~AdjustmentSelectConfigPage() { _result.expire(); }

// The list widget takes its loading and error flags at construction, so a change of either is
// shown by building a new widget. Set _loadingDeviceFiles and _deviceFilesFailed before calling
// this.
void AdjustmentSelectConfigPage::rebuildDeviceList() {
  const AppLocalizations& texts = uiTexts(this);
  ConfigFilesOnDeviceWidget::Parameters parameters;
  parameters.device = _device;
  parameters.transfer = _sources.transfer;
  parameters.archive = _sources.archive;
  parameters.isLoading = _loadingDeviceFiles;
  parameters.hasError = _deviceFilesFailed;
  parameters.onRetry = [this] { runDetached(refreshDeviceFiles()); };
  parameters.emptyText = texts.noSavedDeviceConfigurations();
  parameters.title = texts.deviceConfigurationArchive();
  QPointer<AdjustmentSelectConfigPage> self(this);
  // Starts the selection detached and returns at once, so the list does not wait for the palette
  // question or the editor. The guarded pointer covers a call that arrives after the page has
  // gone.
  parameters.onFileSelected = [self](std::filesystem::path file, std::string) -> QCoro::Task<> {
    if (self) runDetached(self->completeConfigurationSelection(std::move(file)));
    co_return;
  };
  parameters.onFileDeselected = []() -> QCoro::Task<> { co_return; };
  auto* next = new ConfigFilesOnDeviceWidget(std::move(parameters), this);
  next->setObjectName("deviceFiles");
  if (_deviceList) {
    // Replacing in the layout, instead of removing and adding, keeps the device list in its place
    // before the computer list.
    _lists->replaceWidget(_deviceList, next);
    // Out of the layout it would stay drawn over the page's top until it is deleted.
    _deviceList->hide();
    // Deletion is deferred because the rebuild can be running inside the old list's own onRetry
    // callback; deleting it directly would destroy the caller.
    _deviceList->deleteLater();
  } else {
    _lists->addWidget(next, 1);
  }
  _deviceList = next;
}

// Besides the visible state this sets the flag that makes onBundledChosen and
// selectCurrentMeasurementConfiguration return early. The computer list takes its files and the
// busy state in one call, so the last known files are passed again.
void AdjustmentSelectConfigPage::setBusy(bool busy) {
  _busy = busy;
  _progress->setVisible(busy);
  if (_current) _current->setEnabled(!busy);
  _computerList->show(_computerFiles, busy, {}, {});
}

void AdjustmentSelectConfigPage::showMessage(const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(text);
}

// The result has to be completed before the pop: popping may destroy the page, and its destructor
// expires a result that is still open, which would lose the chosen file.
void AdjustmentSelectConfigPage::close(std::filesystem::path file) {
  _result.complete(std::move(file));
  if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
}

QCoro::Task<> AdjustmentSelectConfigPage::onPickFile() {
  QPointer<AdjustmentSelectConfigPage> self(this);
  const auto picked =
      co_await filePickerOf(this).pickFile({.allowedExtensions = {"tesmarconfig"}, .buttonId = QStringLiteral("importConfigButton")});
  // A dismissed picker or an empty path ends here without a message, and the page stays as it was.
  if (!self || !picked || picked->isEmpty()) co_return;
  co_await completeConfigurationSelection(picked->toStdString());
}

QCoro::Task<> AdjustmentSelectConfigPage::onBundledChosen(std::optional<BundledConfiguration> chosen) {
  if (!chosen || !_sources.storage || !_sources.assets || _busy) co_return;
  QPointer<AdjustmentSelectConfigPage> self(this);
  // The bar hands back its own kind of entry, so the asset configuration is found again by name. A
  // name that is not in the list ends the call before the page turns busy.
  const auto at = std::find_if(_sources.bundled.begin(), _sources.bundled.end(),
                               [&](const AssetConfiguration& c) { return c.name == chosen->assetName; });
  if (at == _sources.bundled.end()) co_return;
  setBusy(true);
  auto copy = co_await writeBundledCopy(*_sources.storage, *at, _sources.assets);
  if (!self) co_return;
  if (copy.isFailure()) {
    zelvoLog()->error("Could not materialise the bundled configuration", {.error = textOf(copy)});
    showMessage(uiTexts(this).errorLoadingConfigurationFile());
  } else {
    co_await completeConfigurationSelection(copy.value());
  }
  // The selection above may have closed the page, so the busy state is cleared only if it still
  // exists. If the user cancelled the palette question, this makes the page usable again.
  if (self) setBusy(false);
}

// The current configuration is held in memory, while the page's result is a path, so it is written
// to a file first. With no stored name, value_or gives "", and adjustmentSourceFileName turns that
// into "current.tesmarconfig".
QCoro::Task<> AdjustmentSelectConfigPage::selectCurrentMeasurementConfiguration() {
  if (!_currentConfiguration || _busy || !_sources.storage) co_return;
  QPointer<AdjustmentSelectConfigPage> self(this);
  setBusy(true);
  // An exception that left this coroutine would skip setBusy(false) and keep the page disabled, so
  // it is logged and shown like a failed copy.
  try {
    auto copy = co_await writeAdjustmentSourceCopy(*_sources.storage, _currentConfigurationFileName.value_or(""),
                                                   *_currentConfiguration);
    if (!self) co_return;
    if (copy.isFailure()) {
      zelvoLog()->error("Could not copy current measurement configuration: " + textOf(copy));
      showMessage(uiTexts(this).errorLoadingConfigurationFile());
    } else {
      co_await completeConfigurationSelection(copy.value());
    }
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Could not copy current measurement configuration: ") + error.what());
    if (self) showMessage(uiTexts(this).errorLoadingConfigurationFile());
  }
  if (self) setBusy(false);
}

// The common last step of every choice. A file with a usable palette is returned under its own
// path; one without gets a palette in a new copy, and the copy's path is returned instead. A read
// failure, a cancelled question, an abandoned editor or a failed write leaves the page open for
// another choice.
QCoro::Task<> AdjustmentSelectConfigPage::completeConfigurationSelection(std::filesystem::path file) {
  QPointer<AdjustmentSelectConfigPage> self(this);
  auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(file);
  if (!self) co_return;
  const AppLocalizations& texts = uiTexts(this);
  if (read.isFailure()) {
    showMessage(texts.failedToDeserializeConfiguration());
    co_return;
  }
  if (configurationHasUsablePalette(read.value())) {
    close(file);
    co_return;
  }
  const auto answer = co_await askForPalette(this);
  if (!self || !answer || !_sources.storage) co_return;
  // Both answers start from the default palette: one writes it unchanged, the other opens the
  // editor with it already filled in.
  const TesmarConfiguration withPalette = withDefaultConfigurationPalette(read.value());
  // The palette goes into a copy of our own: the chosen file may be the user's and stays as it is.
  const auto target = newAdjustmentSourceFolder(*_sources.storage) / adjustmentSourceFileName(file.filename().string());
  if (*answer == EmptyPaletteAction::customPalette) {
    const bool saved = co_await editPalette(withPalette, texts.saveAndContinue(), texts.configureColorPalette(), target);
    // False means the editor was left without a successful save, so there is no finished copy to
    // return.
    if (!self || !saved) co_return;
  } else {
    auto written = co_await TesmarConfigurationFileMagician().serializeConfigurationFile(withPalette, target);
    if (!self) co_return;
    if (written.isFailure()) {
      zelvoLog()->error("Could not write the default palette into " + target.string(), {.error = textOf(written)});
      showMessage(uiTexts(this).errorLoadingConfigurationFile());
      co_return;
    }
  }
  close(target);
}

// Pushes the palette editor and waits until it has either saved or gone away. The save callback
// and the page's destroyed signal both answer through the same completer. Without a navigator
// nothing can be pushed, and the answer is false at once.
QCoro::Task<bool> AdjustmentSelectConfigPage::editPalette(TesmarConfiguration configuration, QString saveLabel,
                                                          QString title, std::filesystem::path target) {
  auto* navigator = findInTree<PageNavigator>(this);
  if (!navigator) co_return false;
  // True once the edit is written; the editor's page going away without it answers false.
  Completer<bool> saved;
  auto* editor = new PaletteEditorPage(
      std::move(configuration), std::move(saveLabel), std::move(title),
      [saved, target](QWidget* context, const TesmarConfiguration&, const TesmarConfiguration& edited) -> QCoro::Task<> {
        // The user may leave the editor while the file is being written, so its widget is guarded
        // across the wait.
        QPointer<QWidget> place(context);
        auto written = co_await TesmarConfigurationFileMagician().serializeConfigurationFile(edited, target);
        if (!place) co_return;
        if (written.isFailure()) {
          // The editor stays open, so the user can save again or leave.
          zelvoLog()->error("Could not save the palette into " + target.string(), {.error = textOf(written)});
          if (auto* messenger = SnackBarMessenger::of(place)) {
            messenger->showSnackBar(uiTexts(place).errorLoadingConfigurationFile());
          }
          co_return;
        }
        // The lambda is not mutable, so its captured completer is const; the copy can be completed
        // and answers the same wait. This happens before the pop, because destroying the page
        // completes it with false.
        auto done = saved;
        done.complete(true);
        if (auto* navigator = findInTree<PageNavigator>(place)) navigator->pop();
      });
  QWidget* page = withBackButton(editor);
  page->setObjectName("paletteEditorRoute");
  // Watches the outer page, not the editor inside it, so leaving by the back button or by any
  // other removal of the page also ends the wait.
  QObject::connect(page, &QObject::destroyed, [saved]() mutable { saved.complete(false); });
  navigator->push(page);
  co_return (co_await saved.outcome()).value_or(false);
}

// Edits a local file without choosing it: the page stays open and its result is not touched. The
// file itself is passed as the target, unlike in completeConfigurationSelection, where the edit
// goes into a copy.
QCoro::Task<> AdjustmentSelectConfigPage::openPaletteEditor(std::filesystem::path file, QString name) {
  QPointer<AdjustmentSelectConfigPage> self(this);
  auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(file);
  if (!self) co_return;
  if (read.isFailure()) {
    showMessage(uiTexts(this).failedToDeserializeConfiguration());
    co_return;
  }
  // An edit the user asks for on the local list is saved into that file (beside it, then renamed).
  const bool saved = co_await editPalette(read.value(), uiTexts(this).save(), name, file);
  if (!self || !saved) co_return;
  // refreshComputerFiles reads the list from the archive's state, so the archive is asked to go
  // through its files first. Its answer is dropped, and the refresh shows whatever the state then
  // holds.
  if (_sources.archive) (void)co_await _sources.archive->getConfigurationFilesInArchive();
  if (self) co_await refreshComputerFiles();
}

QCoro::Task<> AdjustmentSelectConfigPage::refreshComputerFiles() {
  QPointer<AdjustmentSelectConfigPage> self(this);
  // The list is copied here, before the worker starts, so the worker never reads the archive's
  // state. Without an archive the list is empty.
  const auto listed = _sources.archive ? _sources.archive->state().configurationFiles
                                       : std::vector<std::pair<std::string, std::filesystem::path>>{};
  auto files = co_await runInWorker("adjustment-configurations",
                                    [listed](const CancellationToken&) { return localFilesNewestFirst(listed); });
  if (!self) co_return;
  _computerFiles = std::move(files);
  // Passes the present busy flag, so a refresh that ends during a selection does not make the list
  // usable too early.
  _computerList->show(_computerFiles, _busy, {}, {});
}

// Rebuilds the device list twice, first as loading and then with the outcome. The error state
// covers a refused request, an exception and a page without a transfer object, since success turns
// true only through the request itself.
QCoro::Task<> AdjustmentSelectConfigPage::refreshDeviceFiles() {
  QPointer<AdjustmentSelectConfigPage> self(this);
  _loadingDeviceFiles = true;
  _deviceFilesFailed = false;
  rebuildDeviceList();
  bool success = false;
  try {
    auto transfer = _sources.transfer;
    if (transfer) {
      const std::string id = _device->id();
      if (transfer->state().isBusy(id)) {
        // Another transfer runs on the device: its listing would be refused.
        Completer<bool> free;
        // Nothing is awaited between the busy check and this listen, so the change to idle cannot
        // slip by in a suspension. The subscription is a named local so that it lasts for the
        // whole wait, and states of other devices are told apart by the id.
        Subscription states = transfer->stream().listen([free, id](const TransferConfigurationState& state) mutable {
          if (!state.isBusy(id)) free.complete(true);
        });
        (void)co_await free.outcome();
        if (!self) co_return;
      }
      success = co_await transfer->requestConfigurationArchiveDirectoryContentsFor(_device);
    }
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Could not load adjustment configuration list: ") + error.what());
  }
  if (!self) co_return;
  // Both flags change before the rebuild, which copies them into the new widget; setting them
  // afterwards would leave the loading state on screen.
  _loadingDeviceFiles = false;
  _deviceFilesFailed = !success;
  rebuildDeviceList();
}

}  // namespace quantorium
