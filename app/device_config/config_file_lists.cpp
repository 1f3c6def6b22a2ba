/*
 * Draws configuration lists from state handed in and turns clicks into callbacks, leaving the
 * selection to the owner. The device list redraws itself from the transfer state on each state
 * change, after setSelection and around a tap. A tap there locks the list, looks for the file in
 * the archive or downloads it, awaits the owner's callback and then unlocks. The computer list
 * holds what the last show call gave it and checks blocked rows again when one is clicked. The
 * bundled bar reports the chosen entry by its position in the combo box.
 */
#include "device_config/config_file_lists.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "device_config/configuration_dialogs.h"
#include "foundation/named_loggers.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kProgressWidth = 400;

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName("configListHeading");
  QFont font = label->font();
  font.setBold(true);
  font.setPixelSize(16);
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

QProgressBar* progressRow(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  // An empty range of 0 to 0 makes Qt draw a moving busy bar, since the length of a transfer is
  // not known here.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedWidth(kProgressWidth);
  bar->setMaximumHeight(6);
  return bar;
}

QListWidget* scrollingList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Check marks show what is chosen, so Qt's own row highlighting is switched off.
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setUniformItemSizes(false);
  return list;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The flow is taken by value, so this coroutine's frame owns it until it ends. Both catch blocks
// swallow the exception, which lets a signal handler drop the returned task without losing the
// error.
QCoro::Task<> reportFailureOf(QCoro::Task<> flow, std::string what) {
  try {
    co_await std::move(flow);
  } catch (const std::exception& error) {
    zelvoLog()->error(what + " failed: " + error.what());
  } catch (...) {
    zelvoLog()->error(what + " failed");
  }
}

std::vector<LocalConfigurationFile> localFilesNewestFirst(
    const std::vector<std::pair<std::string, std::filesystem::path>>& files) {
  std::vector<LocalConfigurationFile> out;
  for (const auto& [name, file] : files) {
    // The time is read once for each file and kept in the entry, so sorting compares stored values
    // and does not go back to the disk.
    out.push_back({name, file, QFileInfo(QString::fromStdString(file.string())).lastModified()});
  }
  // Stable, so files with equal times keep their input order: A at 10:00, B at 12:00 and C at
  // 12:00 come out as B, C, A.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.modified > b.modified; });
  return out;
}

// The match is case-sensitive: "left.tesmarconfig" becomes "left", while "left.TESMARCONFIG" stays
// as it is. The result is for display; lookups and callbacks keep using the full file name.
QString configurationDisplayName(const std::string& fileName) {
  return QString::fromStdString(fileName).remove(QStringLiteral(".tesmarconfig"));
}

// --- ConfigFilesOnDeviceWidget --------------------------------------------------------------------

ConfigFilesOnDeviceWidget::ConfigFilesOnDeviceWidget(Parameters parameters, QWidget* parent)
    : QWidget(parent), _parameters(std::move(parameters)) {
  setObjectName("configFilesOnDevice");
  const auto& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(heading(_parameters.title.value_or(texts.configFilesOnDevice()), this));
  _progress = progressRow(this);
  column->addWidget(_progress, 0, Qt::AlignLeft);
  _status = new QLabel(this);
  _status->setObjectName("deviceListStatus");
  _status->setWordWrap(true);
  column->addWidget(_status);
  _retry = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), texts.configListRetry(), this);
  _retry->setObjectName("retryButton");
  connect(_retry, &QPushButton::clicked, this, [this] {
    if (_parameters.onRetry) _parameters.onRetry();
  });
  column->addWidget(_retry, 0, Qt::AlignLeft);
  _list = scrollingList(this);
  _list->setObjectName("deviceConfigList");
  column->addWidget(_list, 1);
  // Holds the status lines at the top while no list shows.
  _filler = new QWidget(this);
  column->addWidget(_filler, 1);
  connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // An enabled row may still refuse taps, for example while the device is busy. This is the
    // coarse check; onTapped reads the row's own tappable mark.
    if (!(item->flags() & Qt::ItemIsEnabled)) return;
    const int index = _list->row(item);
    // The row number indexes _shownNames, which has the same order as the rows. onTapped takes the
    // name by value because its rebuild overwrites that vector and clears the list.
    reportFailureOf(onTapped(index, _shownNames.at(static_cast<std::size_t>(index))), "Choosing a device file");
  });
  // Without a transfer cubit there is nothing to listen to, and rebuild then finds no names and
  // shows the error text unless isLoading is set.
  if (_parameters.transfer) {
    _transfers = _parameters.transfer->stream().listen([this](const TransferConfigurationState&) { rebuild(); });
  }
  rebuild();
}

// The listener captures this and redraws the child widgets, so the subscription is replaced by an
// empty one while those children still exist.
ConfigFilesOnDeviceWidget::~ConfigFilesOnDeviceWidget() { _transfers = {}; }

void ConfigFilesOnDeviceWidget::setSelection(std::vector<std::string> disabledFileNames,
                                             std::optional<std::string> selectedFileName) {
  _disabled = std::move(disabledFileNames);
  _selected = std::move(selectedFileName);
  rebuild();
}

// Picks one of four views in a fixed order: loading, error, empty, list. Everything is hidden
// first and each branch shows just what it needs. The names stay unset when the state has no entry
// for this device, which differs from an entry with an empty list: the first leads to loading or
// error, the second to the empty text.
void ConfigFilesOnDeviceWidget::rebuild() {
  const auto& texts = uiTexts(this);
  const std::string id = _parameters.device->id();
  std::optional<std::vector<std::string>> names;
  bool busy = false;
  if (_parameters.transfer) {
    const auto& state = _parameters.transfer->state();
    if (const auto found = state.deviceToConfigArchiveOnSdFilenames.find(id);
        found != state.deviceToConfigArchiveOnSdFilenames.end()) {
      names = found->second;
    }
    busy = state.isBusy(id);
  }
  _status->hide();
  _retry->hide();
  _list->hide();
  _progress->hide();
  _filler->show();
  // A busy device whose names are already known skips this branch, so its list stays visible
  // during a transfer.
  if (_parameters.isLoading || (!names && busy)) {
    _progress->show();
    _status->setText(texts.configListLoading());
    _status->show();
    return;
  }
  // No names and no running transfer counts as a failed load. The retry button appears just when
  // there is a callback to run.
  if (_parameters.hasError || !names) {
    _status->setText(texts.errorLoadingDeviceConfigurations());
    _status->show();
    _retry->setVisible(static_cast<bool>(_parameters.onRetry));
    return;
  }
  if (names->empty()) {
    _status->setText(_parameters.emptyText.value_or(texts.noConfigFilesFoundInstruction()));
    _status->show();
    return;
  }
  _shownNames = *names;
  if (_selected) {
    const auto at = std::find(_shownNames.begin(), _shownNames.end(), *_selected);
    // Moves the selected file to the top and keeps the order of the others: a, b, c, d with c
    // selected becomes c, a, b, d. A selected name that is not on the device changes nothing.
    if (at != _shownNames.end() && at != _shownNames.begin()) std::rotate(_shownNames.begin(), at, at + 1);
  }
  // While a tap is being resolved the bar stays hidden, even if the download makes the device
  // busy.
  _progress->setVisible(busy && !_resolving);
  _list->clear();
  for (const auto& name : _shownNames) {
    auto* item = new QListWidgetItem(configurationDisplayName(name), _list);
    const bool selected = _selected && *_selected == name;
    item->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
    // Tappable and enabled-looking are separate. During a transfer, rows outside the disabled list
    // keep their normal look but refuse taps. The selected row looks enabled in every case, yet it
    // too refuses taps while busy, resolving or disabled.
    const bool tappable = !_resolving && !contains(_disabled, name) && !busy;
    const bool looksEnabled = selected || (!_resolving && !contains(_disabled, name));
    Qt::ItemFlags flags = Qt::NoItemFlags;
    if (looksEnabled || tappable) flags |= Qt::ItemIsEnabled;
    // The flags leave out Qt::ItemIsUserCheckable, so a click does not flip the box by itself; it
    // changes when the owner calls setSelection.
    item->setFlags(flags);
    item->setData(Qt::UserRole, tappable);
  }
  _filler->hide();
  _list->show();
}

// Runs one tap from lock to unlock. Tapping the selected name deselects it; another name is
// resolved to a file first. The widget may be destroyed during a wait, so the code after the
// download goes through the guarded pointer.
QCoro::Task<> ConfigFilesOnDeviceWidget::onTapped(int index, std::string name) {
  if (!_list->item(index) || !_list->item(index)->data(Qt::UserRole).toBool()) co_return;
  QPointer<ConfigFilesOnDeviceWidget> self(this);
  log(name, ": tapped (index " + std::to_string(index) + ")");
  // Set before the rebuild so that the rows are drawn as not tappable, which keeps a second tap
  // out until finish runs.
  _resolving = true;
  rebuild();
  auto finish = [self] {
    if (!self) return;
    self->_resolving = false;
    self->rebuild();
  };
  try {
    if (_selected && *_selected == name) {
      log(name, ": deselecting");
      if (_parameters.onFileDeselected) co_await _parameters.onFileDeselected();
    } else {
      log(name, ": selecting");
      // Copied into the coroutine frame, so the callable outlives the widget if that is destroyed
      // while the callback is being awaited.
      auto onSelected = _parameters.onFileSelected;
      const auto file = co_await resolveFile(name);
      // A failed lookup shows the dialog while the widget lives. If the widget has gone, neither
      // the dialog nor the callback follows.
      if (!file && self) {
        const auto& texts = uiTexts(self.data());
        co_await showMessageDialogAndWait(self.data(), "resolutionErrorDialog", texts.errorImportingConfigurationFile(),
                                          texts.errorLoadingConfigurationFile());
      } else if (file && self && onSelected) {
        co_await onSelected(*file, name);
      }
    }
  } catch (...) {
    // Unlocks the list before passing the exception on to reportFailureOf; otherwise the rows
    // would stay blocked after a failing callback.
    finish();
    throw;
  }
  finish();
}

// Looks for an exact name match in the archive first, which saves a download, and then asks the
// device. Returns nothing when there is no transfer cubit or the download fails.
QCoro::Task<std::optional<std::filesystem::path>> ConfigFilesOnDeviceWidget::resolveFile(std::string name) {
  log(name, ": resolving file");
  if (_parameters.archive) {
    for (const auto& [fileName, file] : _parameters.archive->state().configurationFiles) {
      if (fileName == name) {
        log(name, ": found in archive cubit");
        co_return file;
      }
    }
  }
  if (!_parameters.transfer) co_return std::nullopt;
  log(name, ": downloading...");
  // A local copy keeps the cubit alive during the download. After the wait no member is used, and
  // the log is written directly instead of through log().
  auto transfer = _parameters.transfer;
  auto downloaded = co_await transfer->downloadSpecificConfigurationFile(_parameters.device, name);
  if (downloaded.isSuccess()) {
    zelvoLog()->debug("ConfigFilesOnDeviceWidget - " + name + ": download succeeded");
    co_return downloaded.value().file;
  }
  zelvoLog()->debug("ConfigFilesOnDeviceWidget - " + name + ": download failed");
  co_return std::nullopt;
}

void ConfigFilesOnDeviceWidget::log(const std::string& name, const std::string& message) const {
  zelvoLog()->debug("ConfigFilesOnDeviceWidget - " + name + message);
}

// --- ConfigFilesOnComputerWidget ------------------------------------------------------------------

ConfigFilesOnComputerWidget::ConfigFilesOnComputerWidget(Tapped onFileTapped, bool disableBlockedFiles, QWidget* parent)
    : QWidget(parent), _onFileTapped(std::move(onFileTapped)), _disableBlockedFiles(disableBlockedFiles) {
  setObjectName("configFilesOnComputer");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(heading(uiTexts(parent).configFilesOnComputer(), this));
  _list = scrollingList(this);
  _list->setObjectName("computerConfigList");
  column->addWidget(_list, 1);
  connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int index = _list->row(item);
    // Needed although rows can be disabled: with _disableBlockedFiles false, blocked rows stay
    // enabled and their clicks arrive here.
    if (index < 0 || !usable(index) || !_onFileTapped) return;
    const auto& entry = _files.at(static_cast<std::size_t>(index));
    const bool checked = std::find(_selected.begin(), _selected.end(), index) != _selected.end();
    // A copy: the callback may show the list anew.
    const auto name = entry.name;
    const auto file = entry.file;
    _onFileTapped(index, name, !checked, file);
  });
}

// A selected file stays usable even when blocked, so it can still be unchecked. While busy with
// index 2 selected, row 2 accepts a tap and row 0 does not. The index must lie within _files.
bool ConfigFilesOnComputerWidget::usable(int index) const {
  const bool blocked = _busy || contains(_disabled, _files.at(static_cast<std::size_t>(index)).name);
  return !blocked || std::find(_selected.begin(), _selected.end(), index) != _selected.end();
}

// Replaces the whole content; selectedIndexes are positions in the files passed in the same call.
// The button callbacks must be set beforehand, as buttons are created here and a later setter
// takes effect at the next call. The name hides QWidget::show() for calls made through this type.
void ConfigFilesOnComputerWidget::show(std::vector<LocalConfigurationFile> files, bool isBusy,
                                       std::vector<std::string> disabledFileNames, std::vector<int> selectedIndexes) {
  _files = std::move(files);
  _busy = isBusy;
  _disabled = std::move(disabledFileNames);
  // All four fields are stored before the loop because usable() reads them for each row.
  _selected = std::move(selectedIndexes);
  _list->clear();
  for (int index = 0; index < static_cast<int>(_files.size()); ++index) {
    const auto& entry = _files[static_cast<std::size_t>(index)];
    const QString when = entry.modified.isValid() ? entry.modified.toString("dd/MM/yyyy HH:mm:ss") : QString();
    auto* item = new QListWidgetItem(configurationDisplayName(entry.name) + "\n" + when, _list);
    item->setData(Qt::UserRole, QString::fromStdString(entry.name));
    const bool checked = std::find(_selected.begin(), _selected.end(), index) != _selected.end();
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    // The condition is the whole "or" expression: with _disableBlockedFiles false each row is
    // enabled, otherwise just the usable ones.
    item->setFlags(!_disableBlockedFiles || usable(index) ? Qt::ItemIsEnabled : Qt::NoItemFlags);
    if (_onEdit || _onConfigurePalette) {
      // A clear strip over the tile: presses beside the buttons reach the list.
      auto* actions = new QWidget(_list);
      auto* row = new QHBoxLayout(actions);
      row->setContentsMargins(0, 0, 8, 0);
      row->addStretch(1);
      // The button handlers capture copies, since entry refers into _files, which the next show
      // call replaces.
      const auto file = entry.file;
      const auto shown = configurationDisplayName(entry.name);
      int height = 0;
      if (_onConfigurePalette) {
        auto* palette = new QPushButton(style()->standardIcon(QStyle::SP_DesktopIcon), QString(), actions);
        palette->setObjectName("configurePaletteButton");
        // The accessible name gets line breaks and repeated spaces collapsed to single spaces; the
        // tooltip keeps the text as it is.
        const QString tip = uiTexts(this).configurePaletteAndPose().simplified();
        palette->setToolTip(uiTexts(this).configurePaletteAndPose());
        palette->setAccessibleName(tip);
        connect(palette, &QPushButton::clicked, this, [this, file, shown] {
          if (_onConfigurePalette) _onConfigurePalette(file, shown);
        });
        row->addWidget(palette);
        height = std::max(height, palette->sizeHint().height());
      }
      if (_onEdit) {
        auto* edit = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView), QString(), actions);
        edit->setObjectName("editConfigurationButton");
        edit->setToolTip(uiTexts(this).edit());
        edit->setAccessibleName(uiTexts(this).edit());
        connect(edit, &QPushButton::clicked, this, [this, file, shown] {
          if (_onEdit) _onEdit(file, shown);
        });
        row->addWidget(edit);
        height = std::max(height, edit->sizeHint().height());
      }
      // Leaves 8 pixels beyond the taller button: with a 24 pixel button the height hint is at
      // least 32.
      item->setSizeHint(QSize(item->sizeHint().width(), std::max(item->sizeHint().height(), height + 8)));
      // The list takes ownership of the strip and disposes of it with its row, so button pointers
      // from an earlier show call must not be kept.
      _list->setItemWidget(item, actions);
    }
  }
  // The buttons take their places now, so a press that follows reaches the one it aims at.
  if (_onEdit || _onConfigurePalette) _list->doItemsLayout();
}

// Finds the button by the object name given in show(), so the two strings must match. Null for an
// index without a row, or when no edit action was set at the last show call.
QPushButton* ConfigFilesOnComputerWidget::editButton(int index) const {
  auto* item = _list->item(index);
  auto* actions = item ? _list->itemWidget(item) : nullptr;
  return actions ? actions->findChild<QPushButton*>("editConfigurationButton") : nullptr;
}

QPushButton* ConfigFilesOnComputerWidget::paletteButton(int index) const {
  auto* item = _list->item(index);
  auto* actions = item ? _list->itemWidget(item) : nullptr;
  return actions ? actions->findChild<QPushButton*>("configurePaletteButton") : nullptr;
}

// --- PickConfigFileWidget -------------------------------------------------------------------------

PickConfigFileWidget::PickConfigFileWidget(std::vector<BundledConfiguration> bundled,
                                           std::function<void(std::optional<BundledConfiguration>)> onConfigurationChanged,
                                           std::function<void()> onPickFile, QWidget* parent)
    : QFrame(parent), _bundled(std::move(bundled)) {
  setObjectName("pickConfigFile");
  setFrameShape(QFrame::StyledPanel);
  const auto& texts = uiTexts(parent);
  auto* row = new QHBoxLayout(this);
  _choices = new QComboBox(this);
  _choices->setObjectName("bundledConfigurations");
  _choices->setPlaceholderText(texts.selectConfigFile());
  for (const auto& configuration : _bundled) _choices->addItem(configurationDisplayName(configuration.baseName()));
  // No entry is chosen at the start, so the placeholder shows. This runs before the connect below
  // and therefore does not reach the callback.
  _choices->setCurrentIndex(-1);
  row->addWidget(_choices, 1);
  _pick = new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton), texts.pickConfigurationFile(), this);
  _pick->setObjectName("pickConfigurationFileButton");
  row->addWidget(_pick);
  connect(_choices, &QComboBox::currentIndexChanged, this, [this, changed = std::move(onConfigurationChanged)](int index) {
    if (!changed) return;
    // Combo rows and _bundled share one order, so the row is the index. With three entries, row 2
    // passes the third one, and -1, a cleared choice, passes nothing.
    if (index < 0 || index >= static_cast<int>(_bundled.size())) {
      changed(std::nullopt);
    } else {
      changed(_bundled[static_cast<std::size_t>(index)]);
    }
  });
  connect(_pick, &QPushButton::clicked, this, [pick = std::move(onPickFile)] {
    if (pick) pick();
  });
}


}  // namespace quantorium
