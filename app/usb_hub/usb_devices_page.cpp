/*
 * Builds the widgets for connected USB devices: the list with selection and download progress, the
 * device counter and the memory clone card, and registers the factories that create them. In the
 * list, state flows one way: cubit streams update a few cached members, and `rebuild` then throws
 * the tiles away and makes them anew from those members and the current states. Clicks don't alter
 * tiles directly; they are posted and come back as a state or a changed expansion. Dialogs are
 * coroutines run detached, so the code after each wait first checks that its widget still exists.
 */
#include "usb_hub/usb_devices_page.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <algorithm>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "shell_interface/root_tree.h"
#include "shell_interface/shell_icons.h"
#include "usb_hub/load_raw_to_load_file_page.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// A still character: nothing animates it, and a row counts as busy just by showing it.
constexpr const char* kSpinner = "\u25CC";

QLabel* smallSpinner(QWidget* parent) {
  auto* spinner = new QLabel(QString::fromUtf8(kSpinner), parent);
  spinner->setObjectName("spinner");
  return spinner;
}

QWidget* spinnerRow(const QString& name, const QString& text, bool italic, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(smallSpinner(row));
  auto* label = new QLabel(text, row);
  if (italic) label->setStyleSheet("QLabel { font-style: italic; }");
  layout->addWidget(label, 1);
  return row;
}

bool anyCountMissing(const std::vector<UsbDeviceInfo>& devices) {
  // An absent count means not read yet. A count of 0 has been read and is not missing, and an
  // empty list gives false.
  return std::any_of(devices.begin(), devices.end(), [](const UsbDeviceInfo& d) { return !d.measurementCount; });
}

// A window-modal dialog with a title, a scrolling body and one button; resolves when it closes.
QCoro::Task<> messageDialog(QWidget* parent, const QString& objectName, const QString& title, const QString& body,
                            const QString& button) {
  // The parent is the whole window and not the calling widget, so the dialog outlives that widget
  // if it is destroyed meanwhile. The QPointer turns null if the window takes the dialog down with
  // it.
  QPointer<QDialog> dialog = new QDialog(parent->window());
  dialog->setObjectName(objectName);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::WindowModal);
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title, dialog);
  heading->setObjectName("dialogTitle");
  heading->setStyleSheet("QLabel { font-weight: bold; font-size: 15px; }");
  column->addWidget(heading);
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Built without a parent because `setWidget` takes ownership. The text format is left on
  // automatic, so a body with tags such as `<br>` shows as rich text; callers must therefore
  // escape any text they did not write as markup.
  auto* text = new QLabel(body);
  text->setObjectName("dialogText");
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  scroll->setWidget(text);
  column->addWidget(scroll, 1);
  auto* ok = new QPushButton(button, dialog);
  ok->setObjectName("ok");
  // Dismissing the dialog another way, such as with Escape, also emits `finished`, so the wait
  // below ends without this button too.
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  column->addWidget(ok, 0, Qt::AlignRight);
  dialog->resize(520, 320);
  // `open` returns at once; it is the wait on `finished` that holds the coroutine while the event
  // loop goes on.
  dialog->open();
  // Deleted here, not on close: the wait for `finished` is delivered after the dialog closed.
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
}

}  // namespace

QString usbDownloadCompletionTitle(const std::vector<DeviceToLoadFileFailure>& failures) {
  return failures.empty() ? uiTexts(nullptr).downloadComplete() : QStringLiteral("Download completed with errors");
}

QString usbDownloadCompletionBody(const AppLocalizations& texts, const std::vector<DeviceToLoadFileFailure>& failures) {
  // Escaping comes before the line breaks are replaced; the other way round, the `<br>` tags
  // themselves would be escaped and shown as text.
  if (failures.empty()) return texts.usbDownloadCompleteBody().toHtmlEscaped().replace('\n', "<br>");
  QString body = "<b>Some measurements could not be saved:</b><br><br>";
  for (const auto& failure : failures) {
    // Only the span is markup; the whole line inside it is escaped, so an error holding `<` shows
    // as written. Device L00001, index 2, error "refused" reads "• L00001 - Measurement 2:
    // refused".
    body += "<span style=\"color:#b3261e\">" +
            (QString::fromUtf8("\u2022 ") + QString::fromStdString(failure.deviceName) + " - Measurement " +
             QString::number(failure.measurementIndex) + ": " + QString::fromStdString(failure.error))
                .toHtmlEscaped() +
            "</span><br>";
  }
  body += "<br>Disconnect the problematic device and try again. Important: To recover the broken device, connect it "
          "via USB and go to settings and download USB memory clone. Then erase the memory of the broken device and "
          "restart it. Send the memory clone to the support team.";
  return body;
}

// ---- UsbDevicesList -----------------------------------------------------------------------------

UsbDevicesList::UsbDevicesList(StateHolder<UsbDeviceListState>& devices, UsbForceDownloadCubit& downloads,
                               DeviceManagerPageCubit* page, QWidget* parent)
    : QWidget(parent), _devices(devices), _downloads(downloads), _page(page) {
  setObjectName("usbDevicesList");
  const AppLocalizations& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  auto* title = new QLabel(texts.trevanisAndBrenmatDevices(), this);
  title->setObjectName("usbDevicesHeading");
  title->setStyleSheet("QLabel { font-weight: bold; }");
  column->addWidget(title);
  // These status rows are made once and only shown or hidden by `rebuild`; the tiles go into a
  // container of their own, so clearing them leaves the rows alone.
  _searchingRow = spinnerRow("readingDeviceNames", "Reading device names...", false, this);
  column->addWidget(_searchingRow);
  _loadingRow = spinnerRow("loadingMeasurementInfo", "Loading measurement info...", true, this);
  column->addWidget(_loadingRow);
  auto* rows = new QWidget(this);
  _rows = new QVBoxLayout(rows);
  _rows->setContentsMargins(0, 0, 0, 0);
  column->addWidget(rows);
  _asciiRow = new QWidget(this);
  _asciiRow->setObjectName("asciiConversionRow");
  auto* ascii = new QVBoxLayout(_asciiRow);
  ascii->addWidget(smallSpinner(_asciiRow), 0, Qt::AlignCenter);
  ascii->addWidget(new QLabel(texts.asciiConversionInProgress(), _asciiRow), 0, Qt::AlignCenter);
  column->addWidget(_asciiRow);

  // `rebuild` and the tiles read `_last` and `_expanded`, so both are filled before the first
  // call.
  _listed = devices.state().devices;
  _last = downloads.state();
  for (const auto& device : _listed) _expanded.emplace(device.deviceName, false);
  rebuild();
  _deviceStates = devices.stream().listen([this](const UsbDeviceListState& state) {
    // The comparison guards only the expansion entries. The rebuild below runs even for an equal
    // list, since `isSearching` may have changed.
    if (state.devices != _listed) {
      _listed = state.devices;
      // `emplace` leaves an existing entry alone, so a device already known keeps its tile open or
      // closed; only a new name starts collapsed. Entries are not dropped when a device leaves the
      // list, so one that comes back finds its former setting.
      for (const auto& device : _listed) _expanded.emplace(device.deviceName, false);
    }
    rebuild();
  });
  _downloadStates = downloads.stream().listen([this](const UsbDownloadState& state) {
    // The order matters: `followDownload` changes `_expanded`, and `rebuild` draws from both that
    // and `_last`.
    _last = state;
    followDownload(state);
    rebuild();
  });
  // The measurements reached are read from the manager when a row is built, so progress shows only
  // if its changes also trigger a rebuild.
  _managerStates = downloads.deviceManager().stream().listen([this](const DeviceManagerState&) { rebuild(); });
  if (_page) _pageStates = _page->stream().listen([this](const DeviceManagerPageState&) { rebuild(); });
}

bool UsbDevicesList::isExpanded(const std::string& deviceName) const {
  // Uses `find` and not `[]`, so asking about an unknown device says collapsed without adding an
  // entry.
  const auto found = _expanded.find(deviceName);
  return found != _expanded.end() && found->second;
}

void UsbDevicesList::followAsciiConversion(std::shared_ptr<OmbrilexAsciiConverterCubit> converter) {
  _asciiConverter = std::move(converter);
  // A null converter leaves an empty subscription, and the conversion row then depends on the
  // page's flag alone.
  _asciiStates = _asciiConverter ? _asciiConverter->stream().listen([this](const OmbrilexAsciiConverterState&) { rebuild(); })
                                 : Subscription();
  rebuild();
}

void UsbDevicesList::setExpanded(const std::string& deviceName, bool expanded) {
  _expanded[deviceName] = expanded;
  rebuild();
}

void UsbDevicesList::followDownload(const UsbDownloadState& state) {
  const auto& listed = _devices.state().devices;
  for (const int position : state.selectedDevices) {
    // The selection holds positions, not names, and the list may have become shorter since they
    // were chosen, so a position past the end is skipped.
    if (position < 0 || static_cast<std::size_t>(position) >= listed.size()) continue;
    if (state.isDownloading) _expanded[listed[position].deviceName] = true;
    // Selected tiles open while a download runs and close when it ends, well or not. A state with
    // none of these flags set leaves the tiles as the user put them.
    if (state.isDone || state.hasError) _expanded[listed[position].deviceName] = false;
  }
  // The coroutine runs up to its first wait at once, so `_completionOpen` is already set when the
  // conditions below test it. A state that is both done and failed thus opens one dialog, not two.
  if (state.isDone && !_completionOpen) runDetached(showCompletion(state.downloadFailures));
  // Groups that did not become files are named, so the user knows which device to recover.
  if (state.hasError && !state.downloadFailures.empty() && !_completionOpen) {
    runDetached(showCompletion(state.downloadFailures));
  } else if (state.hasError && !_errorOpen && !_completionOpen) {
    // Reached when the error came without any failure to name; the dialog then gives the general
    // text.
    runDetached(showError());
  }
}

void UsbDevicesList::rebuild() {
  const auto& state = _devices.state();
  const auto& listed = state.devices;
  const bool searching = state.isSearching;
  const bool countsPending = !listed.empty() && anyCountMissing(listed);
  _searchingRow->setVisible(searching);
  // While the search runs only the first row shows, even if counts are missing too. With names
  // found and one count still absent, the second takes over.
  _loadingRow->setVisible(!searching && countsPending);
  _asciiRow->setVisible((_page && _page->state().isAsciiConversionInProgress) ||
                        (_asciiConverter && _asciiConverter->state().kind == OmbrilexAsciiConverterState::Kind::inProgress));
  // Every input of a tile posts its change, so no tile is inside its own signal here.
  while (auto* item = _rows->takeAt(0)) {
    // `takeAt` hands over the layout item only. The widget would stay a child of the container and
    // remain on screen, so both are deleted; the loop ends when the layout is empty and returns
    // null.
    delete item->widget();
    delete item;
  }
  for (std::size_t i = 0; i < listed.size(); ++i) _rows->addWidget(tile(i, listed[i], searching, countsPending));
}

QWidget* UsbDevicesList::tile(std::size_t position, const UsbDeviceInfo& device, bool searching, bool countsPending) {
  const AppLocalizations& texts = uiTexts(this);
  auto* tile = new QWidget(this);
  tile->setObjectName(QString("usbDeviceTile_%1").arg(position));
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QWidget(tile);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  auto* box = new QCheckBox(header);
  box->setObjectName(QString("usbDevice_%1").arg(position));
  const auto& selected = _last.selectedDevices;
  // Selection is matched by position, the same number that `select` passes back, so the index
  // given to a tile must be its index in the listed devices.
  box->setChecked(std::find(selected.begin(), selected.end(), static_cast<int>(position)) != selected.end());
  // The selection can't be changed by the user while a download or a firmware upload runs.
  box->setEnabled(!_last.isDownloading && !_last.isUploadingFirmware);
  const int at = static_cast<int>(position);
  // Connected after `setChecked`. Otherwise restoring a checked box would emit `toggled`, post a
  // selection change and so cause another rebuild.
  connect(box, &QCheckBox::toggled, this, [this, at](bool on) { select(at, on); });
  row->addWidget(box);
  auto* names = new QVBoxLayout();
  auto* title = new QLabel(QString::fromStdString(device.deviceName), header);
  title->setObjectName("deviceName");
  names->addWidget(title);
  if (!searching && countsPending && !device.measurementCount) {
    names->addWidget(spinnerRow("readingMeasurements", "Reading measurements...", true, header));
  } else {
    // The fallback to 0 is met only during a search: outside one, a device without a count takes
    // the branch above.
    auto* subtitle = new QLabel(texts.measurementsCount(device.measurementCount.value_or(0)), header);
    subtitle->setObjectName("measurementsCount");
    names->addWidget(subtitle);
  }
  row->addLayout(names, 1);
  const bool expanded = isExpanded(device.deviceName);
  auto* toggle = new QToolButton(header);
  toggle->setObjectName("expand");
  toggle->setArrowType(expanded ? Qt::UpArrow : Qt::DownArrow);
  toggle->setAutoRaise(true);
  // Copied because `device` refers into the list state, which may have been replaced by the time
  // the posted call runs.
  const std::string name = device.deviceName;
  // Posted: the tiles are built anew by the change.
  connect(toggle, &QToolButton::clicked, this, [this, name] {
    // The present expansion is read when the call runs and not at the click, so two quick clicks
    // cancel out. With `this` as context, a call still pending when the list is destroyed is
    // dropped.
    QMetaObject::invokeMethod(this, [this, name] { setExpanded(name, !isExpanded(name)); }, Qt::QueuedConnection);
  });
  row->addWidget(toggle);
  column->addWidget(header);
  auto* children = new QWidget(tile);
  children->setObjectName("measurements");
  auto* childColumn = new QVBoxLayout(children);
  childColumn->setContentsMargins(28, 0, 0, 0);
  // Measurements are numbered from 1: a count of 2 gives rows 1 and 2, and an absent count or 0
  // gives none.
  for (int k = 1; device.measurementCount && k <= *device.measurementCount; ++k) {
    childColumn->addWidget(measurementRow(device.deviceName, k));
  }
  // The rows are built for a collapsed tile too and merely hidden.
  children->setVisible(expanded);
  column->addWidget(children);
  return tile;
}

QWidget* UsbDevicesList::measurementRow(const std::string& deviceName, int number) {
  auto* row = new QWidget(this);
  row->setObjectName(QString("measurement_%1").arg(number));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* lead = new QLabel(row);
  lead->setObjectName("lead");
  lead->setFixedWidth(18);
  layout->addWidget(lead);
  auto* column = new QVBoxLayout();
  column->addWidget(new QLabel(uiTexts(this).measurementNumber(number), row));
  auto* bar = new QProgressBar(row);
  bar->setObjectName("progress");
  bar->setTextVisible(false);
  bar->setMaximumHeight(6);
  // A range of 0 to 1 with value 0 draws an empty bar. It can't start as 0 to 0, which Qt shows as
  // the moving busy bar used below.
  bar->setRange(0, 1);
  bar->setValue(0);
  const auto& state = _downloads.deviceManager().state();
  // In any other manager state the row keeps its blank lead and empty bar.
  if (const auto* downloading = std::get_if<DeviceManagerDownloadingState>(&state)) {
    const DeviceNameToMeasurementIndex entry{deviceName, number};
    const auto& reached = downloading->measurements;
    // The last entry is the one in progress. With L00001 1, R00001 1, L00001 2 reached, row 2 of
    // L00001 spins and the other two are ticked; once `isDownloading` falls, this test fails and
    // row 2 gets its tick below.
    if (!reached.empty() && reached.back() == entry && _last.isDownloading) {
      lead->setText(QString::fromUtf8(kSpinner));
      bar->setRange(0, 0);  // indeterminate
    } else if (std::find(reached.begin(), reached.end(), entry) != reached.end()) {
      lead->setText(QString::fromUtf8("\u2713"));
      bar->setValue(1);
    }
  }
  column->addWidget(bar);
  layout->addLayout(column, 1);
  return row;
}

void UsbDevicesList::select(int position, bool on) {
  // Posted: the selection rebuilds the tiles, the box that sent it included.
  QMetaObject::invokeMethod(this, [this, position, on] {
    // The reset goes first because `followDownload` opens the completion dialog for a state that
    // says done. A selection change published with that flag still set would bring the dialog up
    // again.
    _downloads.resetDone();
    if (on) {
      _downloads.add(position);
    } else {
      _downloads.remove(position);
    }
  }, Qt::QueuedConnection);
}

QCoro::Task<> UsbDevicesList::showCompletion(std::vector<DeviceToLoadFileFailure> failures) {
  // The list can be destroyed while the dialog is open, so this pointer is tested before a member
  // is touched again. The failures are taken by value because the state they came from may be
  // replaced meanwhile.
  QPointer<UsbDevicesList> self = this;
  _completionOpen = true;
  const AppLocalizations& texts = uiTexts(this);
  // Read before the wait, since `_last` follows the stream and may describe something else when
  // the dialog closes.
  const bool failed = _last.hasError;
  co_await messageDialog(this, "usbDownloadCompleteDialog", usbDownloadCompletionTitle(failures),
                         usbDownloadCompletionBody(texts, failures), texts.ok());
  if (!self) co_return;
  _completionOpen = false;
  // After a download without error the state is left as it is; `select` resets it at the next
  // change of selection.
  if (failed) _downloads.resetDone();
}

QCoro::Task<> UsbDevicesList::showError() {
  QPointer<UsbDevicesList> self = this;
  _errorOpen = true;
  const AppLocalizations& texts = uiTexts(this);
  co_await messageDialog(this, "usbDownloadErrorDialog", texts.error(), texts.usbDownloadError().toHtmlEscaped(),
                         texts.ok());
  if (!self) co_return;
  // Cleared only once the dialog has closed, so further error states arriving meanwhile don't
  // stack dialogs.
  _errorOpen = false;
  _downloads.resetDone();
}

// ---- UsbConnectedDevicesCount -------------------------------------------------------------------

UsbConnectedDevicesCount::UsbConnectedDevicesCount(StateHolder<UsbDeviceListState>& devices, QWidget* parent) : QWidget(parent) {
  setObjectName("usbConnectedDevices");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(this);
  icon->setPixmap(shellIcon("usb", palette().color(QPalette::WindowText), 16).pixmap(16, 16));
  row->addWidget(icon);
  _count = new QLabel(QString::number(devices.state().devices.size()), this);
  _count->setObjectName("usbDeviceCount");
  row->addWidget(_count);
  _states = devices.stream().listen([this](const UsbDeviceListState& state) {
    // A device counts as soon as it is listed, even while its measurement count is unread.
    _count->setText(QString::number(state.devices.size()));
  });
}

// ---- UsbMemoryCloneCard -------------------------------------------------------------------------

UsbMemoryCloneCard::UsbMemoryCloneCard(std::shared_ptr<UsbForceConnectionHub> hub, Dump dump, QWidget* parent)
    : QFrame(parent), _hub(std::move(hub)), _dump(std::move(dump)) {
  setObjectName("memoryCloneCard");
  setFrameShape(QFrame::StyledPanel);
  const AppLocalizations& texts = uiTexts(parent);
  auto* row = new QHBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(shellIcon("download", palette().color(QPalette::WindowText), 22).pixmap(22, 22));
  row->addWidget(icon);
  auto* column = new QVBoxLayout();
  auto* title = new QLabel(texts.downloadTrevanisClone(), this);
  title->setObjectName("memoryCloneTitle");
  column->addWidget(title);
  _subtitle = new QLabel(texts.downloadingFromUsb(), this);
  _subtitle->setObjectName("memoryCloneSubtitle");
  column->addWidget(_subtitle);
  row->addLayout(column, 1);
  _spinner = smallSpinner(this);
  row->addWidget(_spinner);
  _button = new QPushButton(texts.download(), this);
  _button->setObjectName("memoryCloneDownload");
  connect(_button, &QPushButton::clicked, this, [this] { runDetached(download()); });
  row->addWidget(_button);
  // Comes last because it touches the subtitle, spinner and button made above. If the hub is
  // already busy, the card starts out showing the spinner.
  refresh();
}

void UsbMemoryCloneCard::refresh() {
  // The flag is polled, not listened to: the card looks at it when built and around its own
  // download. Without a hub the button shows, but `download` returns at once.
  const bool busy = _hub && _hub->isDownloading;
  _subtitle->setVisible(busy);
  _spinner->setVisible(busy);
  _button->setVisible(!busy);
}

QCoro::Task<> UsbMemoryCloneCard::download() {
  // The hub's flag is also up while the download cubit works, so a clone is not started during a
  // download of measurements.
  if (!_hub || _hub->isDownloading) co_return;
  QPointer<UsbMemoryCloneCard> self = this;
  // A reference of its own keeps the hub alive through the wait, so the flag can be cleared even
  // if the card is gone by then.
  auto hub = _hub;
  const AppLocalizations& texts = uiTexts(this);
  // Raised before the wait, so a second click that arrives while this one runs returns at the test
  // above.
  hub->isDownloading = true;
  refresh();
  // The failure texts are the starting point; a failed result or an exception needs to change the
  // title no further.
  QString title = texts.memoryCloneFailed();
  QString message = texts.usbDownloadError();
  try {
    const auto result = co_await _dump();
    if (result.isFailure()) {
      zelvoLog()->error("Failed to download memory clone. Error code: " + std::to_string(result.failure().value_or(-1)));
    } else {
      const auto& written = result.value();
      QStringList failures;
      for (const auto& failure : written.failures) failures << QString::fromStdString(failure);
      // No paths and no failures means there was nothing to dump. With failures alone neither
      // branch applies, and the title keeps saying that the clone failed.
      if (written.paths.empty() && failures.isEmpty()) {
        title = texts.downloadTrevanisClone();
        message = texts.memoryCloneNoDevices();
      } else if (!written.paths.empty()) {
        QStringList paths;
        for (const auto& path : written.paths) paths << QString::fromStdString(path.string());
        title = texts.downloadComplete();
        message = texts.memoryCloneSaved() + "\n\n" + paths.join("\n\n");
      }
      // A device whose dump failed is named with its reason, not passed over as if none were there.
      if (!failures.isEmpty()) {
        // If some devices were written and others failed, the saved paths stay and the failures
        // follow them under the title of a completed download. With no path at all the message is
        // built afresh, so the error text doesn't appear twice.
        message = (written.paths.empty() ? QString() : message + "\n\n") + texts.usbDownloadError() + "\n\n" +
                  failures.join("\n\n");
      }
    }
  } catch (const std::exception& error) {
    zelvoLog()->error(std::string("Failed to download memory clone. ") + error.what());
    message = texts.usbDownloadError() + "\n\n" + QString::fromUtf8(error.what());
  }
  // Done before the check on `self`, and after a failed result or a caught exception too;
  // otherwise a card closed during the dump would leave the hub marked busy.
  hub->isDownloading = false;
  if (!self) co_return;
  refresh();
  co_await messageDialog(this, "memoryCloneDialog", title, message.toHtmlEscaped().replace('\n', "<br>"), texts.close());
}

// ---- installation -------------------------------------------------------------------------------

void installUsbDevicesPages(UsbScreens& screens) {
  screens.devicesSection = [](QWidget* tile) -> QWidget* {
    auto holders = usbScreensHoldersOf(tile);
    auto downloads = std::dynamic_pointer_cast<UsbForceDownloadCubit>(holders.downloads);
    // Returning null tells the caller there is no section: the list can't be built without both a
    // device list and a download cubit of this type.
    if (!holders.list || !downloads) return nullptr;
    // The page's flag is the tree's, so it outlives the section.
    auto page = rootRead<DeviceManagerPageCubit>(tile);
    auto* list = new UsbDevicesList(*holders.list, *downloads, page.get(), tile);
    list->followAsciiConversion(holders.asciiConverter);
    // The list holds references into the holders: keep them alive with it.
    QObject::connect(list, &QObject::destroyed, [holders, page] { holders.list->close(); });
    return list;
  };
  screens.memoryCloneCard = [](QWidget* parent) -> QWidget* {
    auto holders = usbScreensHoldersOf(parent);
    auto hub = std::dynamic_pointer_cast<UsbForceConnectionHub>(holders.hub);
    if (!hub || !holders.storage) return nullptr;
    // The storage is copied into the card's function, so a dump doesn't depend on the holders
    // found here staying alive.
    FileStorageRepository storage = *holders.storage;
    return new UsbMemoryCloneCard(hub, [storage] { return createMeasurementDumps(storage); }, parent);
  };
  screens.dumpConversionPage = [](QWidget* parent) -> QWidget* {
    auto holders = usbScreensHoldersOf(parent);
    auto hub = std::dynamic_pointer_cast<UsbForceConnectionHub>(holders.hub);
    if (!hub) return nullptr;
    // The captured shared pointer keeps the hub alive for as long as the page keeps this function.
    return new LoadRawToLoadfilePage(
        [hub](std::vector<std::filesystem::path> paths) { return hub->dumpsToLoadFiles(std::move(paths)); }, parent);
  };
  screens.connectedDevices = [](QWidget* parent) -> QWidget* {
    auto holders = usbScreensHoldersOf(parent);
    if (!holders.list) return nullptr;
    auto* count = new UsbConnectedDevicesCount(*holders.list, parent);
    // As with the list, the capture keeps the holders alive while the counter exists, and the
    // device list is closed when the counter goes.
    QObject::connect(count, &QObject::destroyed, [holders] { holders.list->close(); });
    return count;
  };
}

}  // namespace quantorium
