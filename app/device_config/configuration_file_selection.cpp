/*
 * Draws two lists of configuration files side by side and merges the clicks in both into one
 * selection. Changes of the device, information and archive states redraw the rows, and clicks run
 * through the two toggle methods, which alter the selection and then notify the owner. Ticks are
 * held by device id and by file path, apart from the rows, so that every redraw can put them back.
 * The local files take a longer way: a worker prepares the list, and only its result is drawn.
 */
#include "device_config/configuration_file_selection.h"

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr const char* kMaskCreationLog = "Tesmar mask creation";
constexpr int kPaneGap = 16;
constexpr int kCardGap = 12;

}  // namespace

// Matches each device with its active entry by id. A device without an active entry, or with an
// empty path in it, still gets a row, with fileName and file both unset. The two are set together,
// so testing one is enough.
std::vector<ConnectedDeviceConfiguration> connectedDeviceConfigurations(const DeviceConnectionState& devices,
                                                                        const DeviceInformationState& information) {
  std::vector<ConnectedDeviceConfiguration> out;
  for (const auto& device : devices.connectedDevices()) {
    if (!device) continue;
    const auto id = device->id();
    // The first device with an id wins: devices with the ids A, B, A give two rows, and the name
    // comes from the first A.
    if (std::any_of(out.begin(), out.end(), [&id](const auto& known) { return known.deviceId == id; })) continue;
    ConnectedDeviceConfiguration configuration{device->name(), id, std::nullopt, std::nullopt};
    if (const auto entry = information.active(id); entry && !entry->configurationFilePath().empty()) {
      const std::filesystem::path path = entry->configurationFilePath();
      configuration.fileName = path.filename().string();
      configuration.file = path;
    }
    out.push_back(std::move(configuration));
  }
  return out;
}

// The frame becomes the child's parent, whatever parent the child was built with, so the child is
// destroyed together with the frame.
SelectionPane::SelectionPane(QWidget* child, QWidget* parent) : QFrame(parent) {
  setObjectName("selectionPane");
  // The rule is bound to the object name, so the border does not cascade to the frames and labels
  // inside the pane. Renaming the object without changing the rule loses the look.
  setStyleSheet("#selectionPane { border: 1px solid palette(mid); border-radius: 20px; background: palette(base); }");
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 3);
  shadow->setColor(QColor(0, 0, 0, 40));
  setGraphicsEffect(shadow);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  child->setParent(this);
  layout->addWidget(child);
}

ConnectedDeviceConfigurationsPane::ConnectedDeviceConfigurationsPane(
    std::function<void(const ConnectedDeviceConfiguration&)> onToggle, QWidget* parent)
    : QWidget(parent), _onToggle(std::move(onToggle)) {
  setObjectName("connectedDeviceConfigurations");
  const auto& texts = uiTexts(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(texts.connectedDevices(), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  _empty = new QLabel(texts.notConnected(), this);
  _empty->setObjectName("notConnectedText");
  _empty->setAlignment(Qt::AlignCenter);
  column->addWidget(_empty, 1);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _cards = new QWidget(scroll);
  _cardList = new QVBoxLayout(_cards);
  _cardList->setSpacing(kCardGap);
  // The stretch stays the last item for good: it pushes the cards to the top, and show() counts on
  // it when it clears the list and inserts cards.
  _cardList->addStretch(1);
  scroll->setWidget(_cards);
  column->addWidget(scroll, 1);
  show({});
}

// Replaces all cards and restores their ticks from the device ids. The name hides QWidget::show(),
// so a call on this type fills the list and does not make the pane itself visible.
void ConnectedDeviceConfigurationsPane::show(std::vector<ConnectedDeviceConfiguration> configurations) {
  const auto& texts = uiTexts(this);
  _configurations = std::move(configurations);
  // Stops at one item, the stretch. takeAt hands over the layout item but not the card in it, so
  // the two are released separately. The card goes through deleteLater because this can run inside
  // the toggled signal of one of its check boxes, and deleting the sender there would crash on
  // return.
  while (_cardList->count() > 1) {
    auto* item = _cardList->takeAt(0);
    if (auto* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  _empty->setVisible(_configurations.empty());
  // setWidget moved _cards into the scroll area's viewport, so the scroll area is two parents up.
  _cards->parentWidget()->parentWidget()->setVisible(!_configurations.empty());
  for (int index = 0; index < static_cast<int>(_configurations.size()); ++index) {
    const auto& configuration = _configurations[static_cast<std::size_t>(index)];
    auto* card = new QFrame(_cards);
    card->setObjectName("connectedDeviceCard");
    card->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(card);
    auto* box = new QCheckBox(card);
    box->setObjectName("deviceConfigurationCheckBox");
    // Set before the signal is connected, so restoring a tick does not count as a click and reach
    // the callback. An id stays in _ticked when its device leaves the list, so a device that comes
    // back is ticked again.
    box->setChecked(std::find(_ticked.begin(), _ticked.end(), configuration.deviceId) != _ticked.end());
    row->addWidget(box);
    auto* lines = new QVBoxLayout;
    auto* title = new QLabel(configuration.fileName ? configurationDisplayName(*configuration.fileName) : texts.notSet(), card);
    title->setObjectName("deviceConfigurationTitle");
    auto* subtitle = new QLabel(texts.maskDeviceNameWithValue(QString::fromStdString(configuration.deviceName)), card);
    subtitle->setObjectName("deviceConfigurationSubtitle");
    lines->addWidget(title);
    lines->addWidget(subtitle);
    row->addLayout(lines, 1);
    // The index fits _configurations because show() replaces the vector and the cards together.
    // The tick is recorded before the callback runs, so a redraw started by the callback already
    // finds it.
    connect(box, &QCheckBox::toggled, this, [this, index](bool ticked) {
      const auto& id = _configurations.at(static_cast<std::size_t>(index)).deviceId;
      if (ticked) {
        if (std::find(_ticked.begin(), _ticked.end(), id) == _ticked.end()) _ticked.push_back(id);
      } else {
        _ticked.erase(std::remove(_ticked.begin(), _ticked.end(), id), _ticked.end());
      }
      // A copy: the callback may show the list anew.
      const auto configuration = _configurations.at(static_cast<std::size_t>(index));
      if (_onToggle) _onToggle(configuration);
    });
    // Goes in just before the stretch: with two cards the count is 3, and the new card is inserted
    // at 2, after both.
    _cardList->insertWidget(_cardList->count() - 1, card);
    // A child added to a parent that is already visible starts hidden, and layouts skip hidden
    // widgets, so without this the activation below would leave no room for the card.
    card->show();
  }
  // Laid out now, not at the next turn of the event loop: a click that follows lands on the card
  // it aims at.
  layout()->activate();
  _cardList->activate();
}

// Counts only items that hold a widget, which leaves out the stretch. It walks the layout and not
// the children of _cards, because replaced cards remain children until the event loop deletes
// them. A negative index or one past the last card gives null.
QCheckBox* ConnectedDeviceConfigurationsPane::checkBox(int index) const {
  int seen = 0;
  for (int i = 0; i < _cardList->count(); ++i) {
    auto* card = _cardList->itemAt(i)->widget();
    if (!card) continue;
    if (seen++ == index) return card->findChild<QCheckBox*>("deviceConfigurationCheckBox");
  }
  return nullptr;
}

// Finds the labels by the object names given in show() and uses them without a null check, so the
// names must be changed in both places together.
std::vector<std::pair<QString, QString>> ConnectedDeviceConfigurationsPane::cards() const {
  std::vector<std::pair<QString, QString>> out;
  for (int i = 0; i < _cardList->count(); ++i) {
    auto* card = _cardList->itemAt(i)->widget();
    if (!card) continue;
    out.emplace_back(card->findChild<QLabel*>("deviceConfigurationTitle")->text(),
                     card->findChild<QLabel*>("deviceConfigurationSubtitle")->text());
  }
  return out;
}

// Both panes are built before the first subscription, because the listeners redraw them. Each of
// the three parts may be null; its stream is then not listened to.
ConfigurationFileSelection::ConfigurationFileSelection(Parts parts, OnFilesChanged onFilesChanged,
                                                       OnDeviceIdsChanged onDeviceIdsChanged, QWidget* parent)
    : QWidget(parent),
      _parts(std::move(parts)),
      _onFilesChanged(std::move(onFilesChanged)),
      _onDeviceIdsChanged(std::move(onDeviceIdsChanged)) {
  setObjectName("configurationFileSelection");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kPaneGap);
  _devicePane = new ConnectedDeviceConfigurationsPane(
      [this](const ConnectedDeviceConfiguration& configuration) { toggleConnectedDeviceConfiguration(configuration); },
      this);
  row->addWidget(new SelectionPane(_devicePane, this), 1);
  _local = new ConfigFilesOnComputerWidget(
      [this](int, const std::string&, bool, const std::filesystem::path& file) { toggleLocalConfiguration(file); },
      false, this);
  row->addWidget(new SelectionPane(_local, this), 1);

  if (_parts.devices) {
    _devicesChanged = _parts.devices->stream().listen([this](const DeviceConnectionState&) { rebuild(); });
  }
  if (_parts.information) {
    _informationChanged = _parts.information->stream().listen([this](const DeviceInformationState&) { rebuild(); });
  }
  // An archive change starts a new load and not just a redraw, since the rows come from
  // _localFiles, which only a load replaces.
  if (_parts.archive) {
    _archiveChanged = _parts.archive->stream().listen(
        [this](const TesmarConfigurationArchiveState&) { runDetached(loadLocalFiles()); });
  }
  // Shows the devices at once; the local files follow when the load ends.
  rebuild();
  runDetached(loadLocalFiles());
}

// Reads the current states and not the event's payload, so one method serves both streams. A
// missing part is replaced by a default state. Only rows are redrawn: the selected files and ids
// change in the two toggle methods alone.
void ConfigurationFileSelection::rebuild() {
  const auto devices = _parts.devices ? _parts.devices->state() : DeviceConnectionState();
  const auto information = _parts.information ? _parts.information->state() : DeviceInformationState();
  _devicePane->show(connectedDeviceConfigurations(devices, information));
  showLocalFiles();
}

// Turns ticked paths into row numbers, which is what the list takes. With the files a, b, c and
// ticks on c and a it passes 0 and 2; after a new file lands in front it passes 1 and 3. A ticked
// path without a row is skipped here but stays remembered.
void ConfigurationFileSelection::showLocalFiles() {
  std::vector<int> ticked;
  for (int index = 0; index < static_cast<int>(_localFiles.size()); ++index) {
    const auto path = _localFiles[static_cast<std::size_t>(index)].file.string();
    if (std::find(_tickedLocalPaths.begin(), _tickedLocalPaths.end(), path) != _tickedLocalPaths.end()) ticked.push_back(index);
  }
  _local->show(_localFiles, false, {}, ticked);
}

QCoro::Task<> ConfigurationFileSelection::loadLocalFiles() {
  QPointer<ConfigurationFileSelection> self(this);
  const int generation = ++_loads;
  auto listed = _parts.archive ? _parts.archive->state().configurationFiles
                               : std::vector<std::pair<std::string, std::filesystem::path>>{};
  // The lambda takes its own copy of the list, so the worker never touches the widget or the
  // archive's state.
  auto files = co_await runInWorker("configuration-times",
                                    [listed](const CancellationToken&) { return localFilesNewestFirst(listed); });
  // The widget may have been destroyed during the wait, so self is tested first: reading _loads
  // already needs a living object.
  if (!self || generation != _loads) co_return;
  // Zero is what makes isLoading() false again.
  _loads = 0;
  _localFiles = std::move(files);
  rebuild();
}

// Decides by whether the path is selected, not by the state of the check box. A device without a
// file leaves the selection as it was, and the owner is not notified.
void ConfigurationFileSelection::toggleConnectedDeviceConfiguration(const ConnectedDeviceConfiguration& configuration) {
  if (!configuration.file) {
    zelvoLog()->warning(std::string(kMaskCreationLog) + ": Cannot select the applied configuration for " +
                        configuration.deviceName + " because its file path is unavailable");
    return;
  }
  const auto path = configuration.file->string();
  const auto at = std::find_if(_selectedFiles.begin(), _selectedFiles.end(), [&path](const auto& entry) { return entry.first == path; });
  const bool wasSelected = at != _selectedFiles.end();
  if (wasSelected) {
    _selectedDeviceIds.erase(std::remove(_selectedDeviceIds.begin(), _selectedDeviceIds.end(), configuration.deviceId),
                             _selectedDeviceIds.end());
    _selectedFiles.erase(at);
  } else {
    // The id can be here already: unticking the same file in the local list drops the file but
    // leaves the device ids alone.
    if (std::find(_selectedDeviceIds.begin(), _selectedDeviceIds.end(), configuration.deviceId) == _selectedDeviceIds.end()) {
      _selectedDeviceIds.push_back(configuration.deviceId);
    }
    _selectedFiles.emplace_back(path, *configuration.file);
  }
  notifySelectionChanged();
  zelvoLog()->debug(std::string(kMaskCreationLog) + ": " + (wasSelected ? "Deselected" : "Selected") + " applied configuration " +
                    path + " for " + configuration.deviceName + "; " + std::to_string(_selectedFiles.size()) +
                    " file(s) selected");
}

// Goes by the local ticks, not by the selection, as a device card may have selected the file
// first. Ticking it here then adds the tick but no second entry, and unticking it removes the file
// from the selection.
void ConfigurationFileSelection::toggleLocalConfiguration(const std::filesystem::path& file) {
  // After the list is shown anew only this string is used, so nothing below depends on the
  // caller's reference outliving the redraw.
  const auto path = file.string();
  const auto tick = std::find(_tickedLocalPaths.begin(), _tickedLocalPaths.end(), path);
  const bool wasSelected = tick != _tickedLocalPaths.end();
  if (wasSelected) {
    _tickedLocalPaths.erase(tick);
  } else {
    _tickedLocalPaths.push_back(path);
  }
  const auto at = std::find_if(_selectedFiles.begin(), _selectedFiles.end(), [&path](const auto& entry) { return entry.first == path; });
  if (wasSelected) {
    // The file may be gone already, when a click on a device card deselected it in the meantime.
    if (at != _selectedFiles.end()) _selectedFiles.erase(at);
  } else if (at == _selectedFiles.end()) {
    _selectedFiles.emplace_back(path, file);
  }
  showLocalFiles();
  notifySelectionChanged();
  zelvoLog()->debug(std::string(kMaskCreationLog) + ": " + (wasSelected ? "Deselected" : "Selected") + " local configuration " +
                    path + "; " + std::to_string(_selectedFiles.size()) + " file(s) selected");
}

// Both copies are made before the first callback, so a callback that changes the selection does
// not alter what the second one receives. Device ids go out before files, and either callback may
// be empty.
void ConfigurationFileSelection::notifySelectionChanged() {
  // Copies: the owner never holds the selector's own lists.
  const auto deviceIds = _selectedDeviceIds;
  const auto files = _selectedFiles;
  if (_onDeviceIdsChanged) _onDeviceIdsChanged(deviceIds);
  if (_onFilesChanged) _onFilesChanged(files);
}

}  // namespace quantorium
