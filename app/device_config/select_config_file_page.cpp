/*
 * Builds the page and runs its flows as coroutines on the UI thread, with file work handed to
 * workers. A picked, tapped or card file goes through updateConfig(); a bundled one is first
 * written to a temporary copy and imported from there; an edited one is saved by saveEdited() and
 * imported on request. The device information and archive streams call load(), which rebuilds the
 * local list and the selection, and showLists() draws both from the members. Since the page can be
 * destroyed during a co_await, flows keep a QPointer to it and test it before touching members
 * again.
 */
#include "device_config/select_config_file_page.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "device_config/configuration_dialogs.h"
#include "device_config/configuration_files.h"
#include "device_config/edit_configuration_page.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "widgets/file_picker.h"
#include "widgets/page_navigator.h"
#include "widgets/palette_editor.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

constexpr int kBusyBarWidth = 400;
constexpr int kListGap = 16;

// A private folder in the temporary folder holding the bundled bytes under the asset's base name.
Result<std::string, std::filesystem::path> writeBundledCopy(const std::string& baseName, const std::string& bytes) {
  // The process id separates running instances and the counter separates copies within one: the
  // first two folders of process 4120 end in "4120-0" and "4120-1".
  static std::atomic<int> counter{0};
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error) /
                      ("quantorium-bundled-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
                       std::to_string(counter++));
  // create_directories() also returns false when the folder already exists, so a leftover folder
  // of the same name counts as a failure and is not reused.
  if (error || !std::filesystem::create_directories(folder, error) || error) {
    return Failure("Cannot create a folder for the bundled configuration: " + error.message());
  }
  // filename() drops any directories in the name, so the copy stays inside the new folder.
  const auto file = folder / std::filesystem::path(baseName).filename();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the test below also catches an error that shows up only
  // then, such as a full disk.
  out.close();
  if (!out) return Failure("Cannot write the bundled configuration " + file.string());
  return Success(file);
}

// A bundled configuration the device could not store is taken back: the device is not claimed to
// use a file it does not hold (a copy made for it, perhaps from another mat's file), and the
// failure says that it keeps its previous configuration. A file of the device's own that it could
// not store stays applied, and the failure says so.
QCoro::Task<ConfigurationImportResult> withdrawnUnlessKept(ConfigurationContext context,
                                                           std::shared_ptr<ConnectedTesmarDevice> device,
                                                           RecordedConfiguration before, ConfigurationImportResult result) {
  // Success and the other kinds of failure pass through unchanged; only a failed upload has
  // something to take back.
  if (result.isSuccess() || result.failure()->kind != PickConfigurationFailure::uploadFailure) co_return result;
  // `before` is the record from ahead of the import, and `written` comes from the failure itself,
  // so the withdrawal knows both what to return to and which file the import produced.
  co_await withdrawImport(context, device, std::move(before), result.failure()->written);
  co_return Failure(ConfigurationImportFailure(PickConfigurationFailure::uploadWithdrawn));
}

// A pushed page's column, topped by a bar with the way back and the title.
QVBoxLayout* pageWithBack(QWidget* page, const AppLocalizations& texts, const QString& title) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 8, 16, 16);
  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(page->style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), page);
  back->setObjectName("backButton");
  // The page is the connection's context object, so the connection ends with it. The navigator is
  // looked up at the click, as the page is not yet in a navigator's tree when this runs.
  QObject::connect(back, &QPushButton::clicked, page, [page] {
    if (auto* navigator = findInTree<PageNavigator>(page)) navigator->pop();
  });
  bar->addWidget(back);
  bar->addWidget(new QLabel(title, page), 1);
  column->addLayout(bar);
  return column;
}

// What the editor flow shows for a file that does not read as a configuration.
QWidget* unreadableConfigurationPage(QWidget* place) {
  const auto& texts = uiTexts(place);
  auto* page = new QWidget;
  page->setObjectName("unreadableConfigurationPage");
  auto* column = pageWithBack(page, texts, texts.edit());
  auto* message = new QLabel(texts.failedToDeserializeConfiguration(), page);
  message->setObjectName("unreadableConfigurationText");
  column->addWidget(message, 1, Qt::AlignCenter);
  return page;
}

}  // namespace

// Fills in the context's callbacks, builds the widgets, and then subscribes to the streams and
// starts the first load. The widgets come first because load() and followDevices() lead to code
// that uses them.
SelectConfigFilePage::SelectConfigFilePage(std::shared_ptr<ConnectedTesmarDevice> device, SelectConfigFilePageParts parts,
                                           QWidget* parent)
    : QWidget(parent), _device(std::move(device)), _parts(std::move(parts)) {
  setObjectName("selectConfigFilePage");
  // _alive is owned by the page alone, so this weak pointer expires with it. isMounted can
  // therefore be called from an import that outlasts the page without touching the page.
  std::weak_ptr<bool> alive = _alive;
  _parts.context.isMounted = [alive] { return !alive.expired(); };
  QPointer<QWidget> self(this);
  _parts.context.confirmWrongDevice = [self](WrongDeviceQuestion question) -> QCoro::Task<bool> {
    // With the page gone there is nobody to ask, and the answer is no.
    if (!self) co_return false;
    co_return co_await informImportWrongConfigDialog(self, std::move(question));
  };
  const auto& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 16);

  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), this);
  back->setObjectName("backButton");
  connect(back, &QPushButton::clicked, this, [this] {
    if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  });
  bar->addWidget(back);
  _title = new QLabel(this);
  _title->setObjectName("selectConfigTitle");
  // showLists() sets the device name in bold with a tag, which needs rich text.
  _title->setTextFormat(Qt::RichText);
  QFont large = _title->font();
  large.setPointSizeF(large.pointSizeF() * 1.3);
  _title->setFont(large);
  bar->addWidget(_title, 1);
  column->addLayout(bar);

  _progress = new QProgressBar(this);
  _progress->setObjectName("selectConfigBusy");
  // An empty range makes Qt draw a moving bar without a percentage, as the length of an import is
  // not known.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedWidth(kBusyBarWidth);
  _progress->setMaximumHeight(6);
  _progress->hide();
  column->addWidget(_progress, 0, Qt::AlignLeft);

  _pickBar = new PickConfigFileWidget(
      _parts.bundled,
      [this](std::optional<BundledConfiguration> chosen) {
        reportFailureOf(onBundledChosen(std::move(chosen)), "Applying a bundled configuration");
      },
      [this] { reportFailureOf(onPickFile(), "Applying a picked configuration"); }, this);
  column->addWidget(_pickBar);

  auto* lists = new QHBoxLayout;
  lists->setSpacing(kListGap);
  ConfigFilesOnDeviceWidget::Parameters onDevice;
  onDevice.device = _device;
  onDevice.transfer = _parts.context.transfer;
  onDevice.archive = _parts.context.archive;
  onDevice.onRetry = [this] { requestListing(); };
  onDevice.onFileSelected = [this](std::filesystem::path file, std::string name) {
    return onDeviceFileSelected(std::move(file), std::move(name));
  };
  onDevice.onFileDeselected = [this] { return onDeviceFileDeselected(); };
  _deviceList = new ConfigFilesOnDeviceWidget(std::move(onDevice), this);
  lists->addWidget(_deviceList, 1);
  _computerList = new ConfigFilesOnComputerWidget(
      [this](int index, const std::string& name, bool, const std::filesystem::path& file) {
        reportFailureOf(onLocalFileTapped(index, name, file), "Applying a local configuration");
      },
      true, this);
  _computerList->setOnEdit([this](const std::filesystem::path& file, const QString& name) {
    runDetached(reportFailureOf(onEdit(file, name), "Editing a local configuration"));
  });
  _computerList->setOnConfigurePalette([this](const std::filesystem::path& file, const QString& name) {
    runDetached(reportFailureOf(onConfigurePalette(file, name), "Editing a local configuration's palette"));
  });
  lists->addWidget(_computerList, 1);
  column->addLayout(lists, 1);

  log("tesmarDevice: " + _device->name(), "initState");
  // Each of the three sources may be absent. The page then works without it: no device information
  // means no ticks from a record, no archive means an empty local list, and no device list means
  // no disconnect dialog.
  if (_parts.context.deviceInformation) {
    _information = _parts.context.deviceInformation->stream().listen([this](const DeviceInformationState&) {
      log("tesmarDevice: " + _device->name(), "Device information updated");
      reportFailureOf(load(), "Loading the configuration files");
    });
  }
  if (_parts.context.archive) {
    _archive = _parts.context.archive->stream().listen(
        [this](const TesmarConfigurationArchiveState&) { reportFailureOf(load(), "Loading the configuration files"); });
  }
  if (_parts.devices) {
    // The current state is looked at before subscribing. _wasConnected starts as true, so a device
    // that is already missing when the page opens raises the dialog right away.
    followDevices(_parts.devices->state());
    _connections = _parts.devices->stream().listen([this](const DeviceConnectionState& state) { followDevices(state); });
  }
  reportFailureOf(load(), "Loading the configuration files");
}

// The stream listeners capture a plain `this`, so they are ended here, before the members they use
// are destroyed.
SelectConfigFilePage::~SelectConfigFilePage() {
  log("tesmarDevice: " + _device->name(), "dispose");
  _information = {};
  _archive = {};
  _connections = {};
}

void SelectConfigFilePage::log(const std::string& subject, const std::string& message) const {
  zelvoLog()->debug("SelectConfigFilePage - " + subject + ": " + message);
}

// Takes the archive's file list, has it ordered in a worker, then matches it with the device's
// record to find the selected entry. The record is read after the wait, so a change made meanwhile
// is seen.
QCoro::Task<> SelectConfigFilePage::load() {
  QPointer<SelectConfigFilePage> self(this);
  log("tesmarDevice: " + _device->name(), "_initStateAndOnStateChanged called");
  const int generation = ++_loads;
  // Copied on the UI thread and captured by value below, so the worker does not reach into the
  // cubit's state.
  auto listed = _parts.context.archive ? _parts.context.archive->state().configurationFiles
                                       : std::vector<std::pair<std::string, std::filesystem::path>>{};
  auto files = co_await runInWorker("configuration-times",
                                    [listed](const CancellationToken&) { return localFilesNewestFirst(listed); });
  if (!self) co_return;
  // Only the newest load shows; an older one that ends later would show an old list.
  if (generation != _loads) co_return;
  _loads = 0;
  std::optional<std::string> selectedName;
  if (_parts.context.deviceInformation) {
    // A record with an empty path counts as no selection.
    if (const auto entry = _parts.context.deviceInformation->state().active(_device->id());
        entry && !entry->configurationFilePath().empty()) {
      selectedName = entry->baseFileName();
    }
  }
  const int before = _selectedIndex;
  // Stays -1 when no local file has the recorded name.
  _selectedIndex = -1;
  if (selectedName) {
    const auto at = std::find_if(files.begin(), files.end(), [&](const auto& file) { return file.name == *selectedName; });
    if (at != files.end()) {
      // Brings the selected file to the front and keeps the others in order: with c selected, a b
      // c d becomes c a b d, and the index is 0.
      std::rotate(files.begin(), at, at + 1);
      _selectedIndex = 0;
    }
  }
  log(selectedName.value_or("No file selected"),
      "Configuration files loaded from TesmarConfigurationArchiveCubit. Selected file: " + selectedName.value_or("") +
          ", selected Index: " + std::to_string(before));
  _localFiles = std::move(files);
  // Kept even if no local file matched: the name may still belong to a file on the device's card,
  // and showLists() passes it to that list.
  _selectedFileName = selectedName;
  showLists();
}

// Draws the title, both lists and the progress bar from the members. Code that changes the
// selection or the busy flag has to call this, directly or through setBusy(), for the change to
// show.
void SelectConfigFilePage::showLists() {
  const auto& texts = uiTexts(this);
  // Both parts are escaped because the label reads rich text: a device called "<A>" would
  // otherwise vanish as a tag.
  _title->setText(texts.selectConfigFileForLabel().toHtmlEscaped() + "<b>" +
                  QString::fromStdString(_device->name()).toHtmlEscaped() + "</b>");
  // Two lists from one pass over the records: inUse includes this device's own file, inUseByOthers
  // leaves it out. If this device uses a and another uses b, inUse holds both and inUseByOthers
  // holds b.
  std::vector<std::string> inUse;
  std::vector<std::string> inUseByOthers;
  if (_parts.context.deviceInformation) {
    for (const auto& [id, entry] : _parts.context.deviceInformation->state().deviceIdToActiveInformation()) {
      if (entry.configurationFilePath().empty()) continue;
      inUse.push_back(entry.baseFileName());
      if (id != _device->id()) inUseByOthers.push_back(entry.baseFileName());
    }
  }
  // The device's own file stays tappable on the card's list, so it can be unticked there.
  _deviceList->setSelection(inUseByOthers, _selectedFileName);
  _computerList->show(_localFiles, _busy, inUse,
                      _selectedIndex >= 0 ? std::vector<int>{_selectedIndex} : std::vector<int>{});
  _progress->setVisible(_busy);
}

// Redraws everything, since the local list takes the flag as well as the progress bar. Selection
// members changed just before the call show up with it.
void SelectConfigFilePage::setBusy(bool busy) {
  _busy = busy;
  showLists();
}

// Asks for a fresh listing of the card's archive and does not wait for it. Without a transfer
// cubit it does nothing.
void SelectConfigFilePage::requestListing() {
  if (!_parts.context.transfer) return;
  // The lambda takes its values as parameters and captures nothing. The closure is a temporary
  // that is gone after this statement, while parameters are copied into the coroutine's frame and
  // last as long as the request.
  [](std::shared_ptr<TransferConfigurationCubit> transfer, std::shared_ptr<ConnectedTesmarDevice> device) -> QCoro::Task<> {
    (void)co_await transfer->requestConfigurationArchiveDirectoryContentsFor(device);
  }(_parts.context.transfer, _device);
}

// Compares by id, so a reconnected device counts as the same one even if it is a new object. Null
// entries are skipped.
void SelectConfigFilePage::followDevices(const DeviceConnectionState& state) {
  const auto connected = state.connectedDevices();
  const bool isConnected =
      std::any_of(connected.begin(), connected.end(), [this](const auto& d) { return d && d->id() == _device->id(); });
  // Only the change from connected to missing opens the dialog; further states without the device
  // stay quiet until it has been back.
  if (_wasConnected && !isConnected) {
    log("tesmarDevice: " + _device->name(), "Device disconnected");
    const auto& texts = uiTexts(this);
    showMessageDialog(this, "deviceDisconnectedDialog", texts.deviceDisconnectedTitle(),
                      texts.deviceDisconnectedReconnect());
  }
  _wasConnected = isConnected;
}

// Waits until the dialog is closed, so callers must test their page pointer afterwards. Without a
// failure the general loading error is shown.
QCoro::Task<> SelectConfigFilePage::alert(std::optional<ConfigurationImportFailure> failure) {
  const auto& texts = uiTexts(this);
  co_await showMessageDialogAndWait(this, "importErrorDialog", texts.errorImportingConfigurationFile(),
                                    failure ? pickConfigurationMessage(texts, failure)
                                            : texts.errorLoadingConfigurationFile());
}

// A missing file is a failure that gets its own dialog. The result is also false when the page
// closed during the import, whatever the import achieved, so callers test their page pointer
// before reading it as a failure.
QCoro::Task<bool> SelectConfigFilePage::updateConfig(std::optional<std::filesystem::path> file) {
  QPointer<SelectConfigFilePage> self(this);
  if (!file) {
    log("No file selected", "updateConfig called with null file");
    co_await alert(std::nullopt);
    co_return false;
  }
  log(file->filename().string(), "updateConfig called with file");
  // The page's copies: the page may close while the import runs.
  auto context = _parts.context;
  auto device = _device;
  const std::string id = device->id();
  // Each start needs its finish. That is why the finish is called on the exception path too, and
  // ahead of the page test: a page closed halfway would otherwise leave the device marked as
  // initialising.
  if (context.initializationStarted) context.initializationStarted(id);
  ConfigurationImportResult result = Failure(PickConfigurationFailure::unknown);
  try {
    result = co_await selectConfigurationFileToUse(context, device, *file, true);
  } catch (...) {
    if (context.initializationFinished) context.initializationFinished(id);
    throw;
  }
  if (context.initializationFinished) context.initializationFinished(id);
  if (!self) co_return false;
  if (result.isFailure()) {
    co_await alert(result.failure());
    co_return false;
  }
  co_return true;
}

// Tapping the ticked file unticks it and drops the device's record without an import; any other
// file is applied and uploaded.
QCoro::Task<> SelectConfigFilePage::onLocalFileTapped(int index, std::string name, std::filesystem::path file) {
  QPointer<SelectConfigFilePage> self(this);
  log(name, "Clicked on local file");
  setBusy(true);
  if (index == _selectedIndex) {
    log(name, "Unselected local file");
    // The index and the name describe one selection, so they are cleared together; setBusy() then
    // draws the list without the tick.
    _selectedIndex = -1;
    _selectedFileName.reset();
    setBusy(false);
    if (_parts.context.deviceInformation) _parts.context.deviceInformation->remove(*_device);
    co_return;
  }
  log(name, "Selected local file");
  const bool applied = co_await updateConfig(file);
  // updateConfig() may return because the page is gone, so this comes before any member is used.
  if (!self) co_return;
  if (applied) {
    log(name, "Successfully selected, applied and uploaded local file");
    requestListing();
  } else {
    log(name, "Failed to select, apply and upload local file");
  }
  setBusy(false);
  // The tick follows the device's record, whatever the import left there.
  co_await load();
}

// Applies a file that came from the card. It leaves the busy flag alone, and a failure keeps the
// previous selection.
QCoro::Task<> SelectConfigFilePage::onDeviceFileSelected(std::filesystem::path file, std::string name) {
  QPointer<SelectConfigFilePage> self(this);
  const bool applied = co_await updateConfig(file);
  if (!self) co_return;
  if (applied) {
    log(name, "Successfully applied device file");
    requestListing();
    // Sets the name straight away, so the card's list shows the tick without waiting for a load.
    _selectedFileName = name;
    showLists();
  } else {
    log(name, "Failed to apply device file");
  }
}

// Clears the name and draws the lists before the record is removed. Nothing is sent to the device
// here.
QCoro::Task<> SelectConfigFilePage::onDeviceFileDeselected() {
  _selectedFileName.reset();
  showLists();
  if (_parts.context.deviceInformation) _parts.context.deviceInformation->remove(*_device);
  // Nothing is awaited in this method; this statement is what makes it a coroutine and so produces
  // the returned task.
  co_return;
}

// Reads the bundled bytes, writes them to a temporary copy, imports that copy, and takes the
// import back if the upload failed. Reading, writing and deleting run in workers, so the page
// stays responsive.
QCoro::Task<> SelectConfigFilePage::onBundledChosen(std::optional<BundledConfiguration> configuration) {
  QPointer<SelectConfigFilePage> self(this);
  setBusy(true);
  std::optional<std::string> bytes;
  if (configuration && configuration->load) {
    bytes = co_await runInWorker("bundled-configuration", [load = configuration->load](const CancellationToken&) { return load(); });
  }
  if (!self) co_return;
  bool applied = false;
  // Covers no choice, a choice without a loader and a loader that returned nothing. updateConfig()
  // turns all three into the general error dialog.
  if (!bytes) {
    applied = co_await updateConfig(std::nullopt);
  } else {
    auto copy = co_await runInWorker("bundled-configuration", [name = configuration->baseName(), bytes](const CancellationToken&) {
      return writeBundledCopy(name, *bytes);
    });
    if (!self) co_return;
    if (copy.isFailure()) {
      // The reason goes to the log; the user gets the general loading error.
      zelvoLog()->error(copy.failure().value_or("The bundled configuration could not be written"));
      applied = co_await updateConfig(std::nullopt);
    } else {
      // Copied into the configuration folder with the device's identifiers: the record then names
      // a file that outlives this run.
      auto context = _parts.context;
      auto device = _device;
      const std::string id = device->id();
      log(copy.value().filename().string(), "updateConfig called with file");
      // The question about a file of another mat names the bundled configuration, not the
      // temporary copy it is read from.
      if (auto ask = context.confirmWrongDevice) {
        // Changes the local copy of the context only, so the page's own callback still names the
        // real file in other flows. The earlier callback is captured by value and does the asking.
        context.confirmWrongDevice = [ask, shown = configuration->baseName()](WrongDeviceQuestion question) {
          question.file = shown;
          return ask(std::move(question));
        };
      }
      // Must be read before the import, which records the new file; afterwards the previous
      // configuration could no longer be told from here.
      const auto before = recordedConfigurationOf(context, id);
      if (context.initializationStarted) context.initializationStarted(id);
      ConfigurationImportResult result = Failure(PickConfigurationFailure::unknown);
      try {
        result = co_await importTesmarConfigurationFile(context, copy.value(), device, true, true);
        // Runs before initializationFinished, so a withdrawal still belongs to the same
        // initialisation.
        result = co_await withdrawnUnlessKept(context, device, before, std::move(result));
      } catch (...) {
        if (context.initializationFinished) context.initializationFinished(id);
        throw;
      }
      if (context.initializationFinished) context.initializationFinished(id);
      // The temporary folder goes whether the import succeeded or returned a failure, and before
      // the page test, so closing the page does not leave it behind. An error while deleting is
      // ignored because it does not change the outcome.
      const auto folder = copy.value().parent_path();
      (void)co_await runInWorker("bundled-configuration", [folder](const CancellationToken&) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return true;
      });
      if (!self) co_return;
      if (result.isFailure()) {
        co_await alert(result.failure());
      } else {
        applied = true;
      }
    }
  }
  // The error dialogs above wait for the user, and the page may have closed in that time.
  if (!self) co_return;
  if (applied) {
    // The upload also put the file into the card's archive.
    requestListing();
    if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(uiTexts(this).deviceConfigurationSaved());
  }
  setBusy(false);
}

// Cancelling the picker returns before the busy flag is raised, so nothing on the page changes.
QCoro::Task<> SelectConfigFilePage::onPickFile() {
  QPointer<SelectConfigFilePage> self(this);
  auto picked = co_await filePickerOf(this).pickFile({.allowedExtensions = {"tesmarconfig"}, .buttonId = "importConfigButton"});
  if (!picked || !self) co_return;
  setBusy(true);
  // The picked file is passed on directly, without the temporary copy that a bundled configuration
  // needs.
  const bool applied = co_await updateConfig(std::filesystem::path(picked->toStdString()));
  if (!self) co_return;
  if (applied) {
    // The upload also put the file into the card's archive.
    requestListing();
    if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(uiTexts(this).deviceConfigurationSaved());
  }
  setBusy(false);
}

QCoro::Task<> SelectConfigFilePage::onEdit(std::filesystem::path file, QString displayName) {
  co_await openEditor(std::move(file), std::move(displayName), false);
}

QCoro::Task<> SelectConfigFilePage::onConfigurePalette(std::filesystem::path file, QString displayName) {
  co_await openEditor(std::move(file), std::move(displayName), true);
}

// Reads the file first and pushes one of three pages: an error page, the configuration editor or
// the palette editor. _editor points to the pushed page and turns null once that page is
// destroyed.
QCoro::Task<> SelectConfigFilePage::openEditor(std::filesystem::path file, QString displayName, bool palette) {
  QPointer<SelectConfigFilePage> self(this);
  log(file.filename().string(), palette ? "Configure palette" : "Edit configuration");
  auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(file);
  if (!self) co_return;
  auto* navigator = findInTree<PageNavigator>(this);
  if (!navigator) co_return;
  if (read.isFailure()) {
    _editor = unreadableConfigurationPage(this);
    navigator->push(_editor);
    co_return;
  }
  if (!palette) {
    EditConfigurationPage::Parameters parameters;
    parameters.configuration = read.value();
    parameters.title = displayName;
    // Taken once on opening; later changes of the display settings do not reach an editor that is
    // already open.
    if (_parts.displaySettings) parameters.display = _parts.displaySettings->state();
    // The editor calls this later, so it holds a guarded pointer to the page and its own copy of
    // the path.
    parameters.onSaved = [self, file](QWidget*, TesmarConfiguration, TesmarConfiguration edited) -> QCoro::Task<> {
      if (!self) co_return;
      co_await self->showSaveDialog(file, std::move(edited));
    };
    _editor = new EditConfigurationPage(std::move(parameters));
    navigator->push(_editor);
    co_return;
  }
  const auto& texts = uiTexts(this);
  auto onSave = [self, file](QWidget*, const TesmarConfiguration&, const TesmarConfiguration& edited) -> QCoro::Task<> {
    if (!self) co_return;
    co_await self->showSaveDialog(file, edited);
  };
  // The palette editor under a bar with the way back, as the configuration editor has.
  auto* page = new QWidget;
  page->setObjectName("paletteEditorFlowPage");
  // The bar gets no title because the palette editor receives displayName itself.
  auto* column = pageWithBack(page, texts, QString());
  column->addWidget(new PaletteEditorPage(read.value(), texts.save(), displayName, std::move(onSave), page), 1);
  _editor = page;
  navigator->push(_editor);
}

// Offers the edited file's name without its extension: "mat.tesmarconfig" is suggested as "mat".
QCoro::Task<> SelectConfigFilePage::showSaveDialog(std::filesystem::path editedFile, TesmarConfiguration edited) {
  QPointer<SelectConfigFilePage> self(this);
  const auto answer = co_await showSaveConfigurationDialog(
      _editor ? _editor : QPointer<QWidget>(this), QString::fromStdString(editedFile.stem().string()));
  // Closing the dialog without an answer counts as cancel. The editor stays open with its changes.
  if (!answer || answer->choice == SaveChoice::cancel || !self) co_return;
  co_await saveEdited(answer->choice == SaveChoice::saveAndApply, std::move(edited), answer->name);
}

// Writes the file, refreshes the archive, imports the file if `apply` is set, and then closes the
// editor. A failed write ends the flow early; a failed import does not, because the file is
// already saved.
QCoro::Task<> SelectConfigFilePage::saveEdited(bool apply, TesmarConfiguration configuration, QString name) {
  QPointer<SelectConfigFilePage> self(this);
  auto context = _parts.context;
  auto device = _device;
  // The typed name becomes a file name only through the configuration kind's sanitising.
  const auto target = configurationFileFor(*context.storage, name.toStdString());
  // The configuration is fitted to this device and turned into bytes here, so the worker only has
  // to write them.
  const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(forDevice(configuration, *device));
  log(target.filename().string(), apply ? "Save and apply edited configuration" : "Save edited configuration");
  auto written = co_await runInWorker("configuration-save", [target, bytes](const CancellationToken&) {
    return writeNewConfigurationFile(target, bytes);
  });
  if (!self) co_return;
  if (written.isFailure()) {
    const auto& texts = uiTexts(this);
    const auto text = written.failure() == NewConfigurationFileFailure::exists
                          ? texts.configurationFileExists()
                          : saveConfigurationFailureMessage(texts, SaveFlowFailure::saveFailure);
    // The editor stays open, so another name can be tried.
    co_await showMessageDialogAndWait(_editor ? _editor : QPointer<QWidget>(this), "saveFailedDialog",
                                      texts.saveFailedTitle(), text);
    co_return;
  }
  // The new file exists from here on, so the archive is asked for its files before the import,
  // whose outcome does not matter to that.
  if (context.archive) (void)co_await context.archive->getConfigurationFilesInArchive();
  if (!self) co_return;
  if (apply) {
    const std::string id = device->id();
    if (context.initializationStarted) context.initializationStarted(id);
    ConfigurationImportResult result = Failure(PickConfigurationFailure::unknown);
    try {
      // Imports from the path the write returned.
      result = co_await importTesmarConfigurationFile(context, written.value(), device, true, false);
    } catch (...) {
      if (context.initializationFinished) context.initializationFinished(id);
      throw;
    }
    if (context.initializationFinished) context.initializationFinished(id);
    if (!self) co_return;
    // Shows the reason and then goes on to the closing steps below: the saved file is kept.
    if (result.isFailure()) {
      const auto& texts = uiTexts(this);
      co_await showMessageDialogAndWait(
          _editor ? _editor : QPointer<QWidget>(this), "applyFailedDialog", texts.applyFailedTitle(),
          pickConfigurationMessage(texts, result.failure().value_or(ConfigurationImportFailure(PickConfigurationFailure::unknown))));
      if (!self) co_return;
    }
  }
  // The file was saved: the editor closes, and the lists follow.
  if (_editor) {
    if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  }
  // Asked for again because the import may have changed the folder since the first time.
  if (context.archive) (void)co_await context.archive->getConfigurationFilesInArchive();
  if (!self) co_return;
  // Also done after a plain save or a failed import, so the card's list shows what the device
  // holds now.
  requestListing();
}

}  // namespace quantorium
