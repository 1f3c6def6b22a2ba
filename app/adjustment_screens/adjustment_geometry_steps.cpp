/*
 * Builds three pages of the adjustment flow: choosing a geometry for each device, previewing it
 * with an optional mask, and choosing the cells to adjust. Each page reads the shared bloc's state
 * in its `follow` method and answers clicks with events, so moving to another step is the job of
 * whoever listens to the bloc. On the first page a card per device runs the file choices as
 * coroutines and keeps its own copy of what was chosen; it updates those fields, redraws and then
 * sends the event. The two later pages throw away and remake their device views when the parts of
 * the state they compare have changed. In all three constructors `startFollowing` comes last,
 * because `follow` uses the buttons and rows made before it.
 */
#include "adjustment_screens/adjustment_geometry_steps.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "adjustment_records/configuration_groups.h"
#include "adjustment_screens/adjustment_mask_steps.h"
#include "core/atomic_file.h"
#include "device_config/geometry_selection.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "mask_results/mask_geometry_preview.h"
#include "measuring/ui/show_geometry.h"
#include "pressure_views/tesmar_geometry_selectors.h"
#include "settings/display_settings_cubit.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

constexpr int kCardMaxWidth = 600;
// A budget in pixels, turned into a number of visible rows where the combo box is set up.
constexpr int kMenuMaxHeight = 420;

// The parent is also the context of the connection, so the callback is dropped once that widget is
// destroyed. This is what lets callers capture their page's `this` in it.
QPushButton* stepBackButton(QWidget* parent, std::function<void()> onClick) {
  auto* back = new QPushButton(parent->style()->standardIcon(QStyle::SP_ArrowBack), uiTexts(parent).back(), parent);
  back->setObjectName("back");
  back->setFlat(true);
  QObject::connect(back, &QPushButton::clicked, parent, std::move(onClick));
  return back;
}

QPushButton* continueButton(QWidget* parent) {
  auto* next = new QPushButton(uiTexts(parent).continueText(), parent);
  next->setObjectName("continue");
  next->setMinimumHeight(40);
  // The padding is the same in both states: the layout sizes the button once, while it is disabled.
  next->setStyleSheet("QPushButton { border-radius: 6px; padding: 6px 18px; }"
                      "QPushButton:enabled { background: palette(highlight); color: palette(highlighted-text); }"
                      "QPushButton:disabled { background: palette(button); color: palette(mid); }");
  return next;
}

// Back on the left and Continue on the right, both vertically centred beside the content.
QWidget* stepFrame(QWidget* page, QWidget* content, QPushButton* back, QPushButton* next) {
  auto* row = new QHBoxLayout(page);
  row->addWidget(back, 0, Qt::AlignVCenter);
  row->addWidget(content, 1);
  // A step without a Continue button passes null, and the content then reaches to the right edge.
  if (next) row->addWidget(next, 0, Qt::AlignVCenter);
  return page;
}

QLabel* titleLabel(const QString& text, QWidget* parent, double scale) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  return label;
}

QString deviceTitle(const AppLocalizations& texts, const ConnectedTesmarDevice& device) {
  return texts.deviceName() + ": " + QString::fromStdString(device.name());
}

// Works for anything that converts to bool, such as optionals and shared pointers. An empty list
// counts as all present.
template <class T>
bool allPresent(const std::vector<T>& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const T& entry) { return static_cast<bool>(entry); });
}

// The views leave the layout at once, so new ones can take their place, but are deleted only when
// control is back in the event loop. A view whose own callback led to the rebuild is therefore
// still alive while that callback finishes.
void clearViews(QHBoxLayout* row, std::vector<QWidget*>& views) {
  for (QWidget* view : views) {
    row->removeWidget(view);
    view->deleteLater();
  }
  views.clear();
}

}  // namespace

// Returns a copy in which each cell has the status ok, whatever status it had before; the geometry
// passed in is unchanged. The number and order of the cells stay the same.
TesmarSensorGeometry geometryTemplateWithAllCellsActive(const TesmarSensorGeometry& geometry) {
  std::vector<TesmarSensorCell> cells;
  cells.reserve(geometry.allCells().size());
  for (const auto& cell : geometry.allCells()) cells.push_back(cell.withStatus(TesmarSensorCellStatus::ok));
  return geometry.withAllCells(std::move(cells));
}

QString geometryGroupLabel(const AppLocalizations& texts, GeometryConfigurationGroup group) {
  switch (group) {
    case GeometryConfigurationGroup::small: return texts.geometryGroupSmall();
    case GeometryConfigurationGroup::wide: return texts.geometryGroupWide();
    // Leaves the switch for the return below, which also serves a value outside the named groups.
    case GeometryConfigurationGroup::standard: break;
  }
  return texts.geometryGroupStandard();
}

// Flattens the groups into one list of rows: a heading without a configuration, followed by the
// group's members. Groups of two and one members give five rows, with headings at 0 and 3. The
// combo box uses the same row numbers, so this order must not change between filling the box and
// looking up a chosen row.
std::vector<GeometryConfigurationMenuItem> geometryConfigurationMenuItems(
    const AppLocalizations& texts, const std::vector<AssetConfiguration>& configurations) {
  std::vector<GeometryConfigurationMenuItem> items;
  for (const auto& [group, members] : groupGeometryConfigurations(configurations)) {
    items.push_back({geometryGroupLabel(texts, group), std::nullopt});
    for (const auto& configuration : members) {
      // Drops the folder part of the asset's name but keeps the extension.
      items.push_back({QString::fromStdString(std::filesystem::path(configuration.name).filename().string()),
                       configuration});
    }
  }
  return items;
}

// The area is the sum over all cells, whatever their status. It is added up in square millimetres
// and shown in square centimetres: 200 cells of 25 mm² make 5000 mm², shown as 50.00.
QString geometryDetailsText(const AppLocalizations& texts, const TesmarSensorGeometry& geometry) {
  double areaSqMm = 0;
  for (const auto& cell : geometry.allCells()) areaSqMm += cell.areaSqMm();
  return texts.geometryDetails(QString::fromStdString(geometry.identifiers().sensorGeometrySku()),
                               QString::fromStdString(geometry.identifiers().sensorGeometryVersion()),
                               static_cast<int>(geometry.allCells().size()),
                               QString::fromStdString(geometry.sensorChirality()),
                               QString::number(geometry.widthOfGeometryMm(), 'f', 1),
                               QString::number(geometry.heigthOfGeometryMm(), 'f', 1),
                               QString::number(areaSqMm / 100.0, 'f', 2));
}

// Collects the cells by scanning order number across all areas and skips the parts that belong to
// other devices. A cell that lies in two areas is counted once, and a device the mask does not
// touch gives an empty set.
std::set<int> maskCellsOfDevice(const std::vector<TesmarArea>& areas, const std::string& deviceId) {
  std::set<int> cells;
  for (const auto& area : areas) {
    for (const auto& part : area.areasForDevices()) {
      if (part.deviceId() != deviceId) continue;
      for (const auto& entry : part.activeCells()) cells.insert(entry.cell.scanningOrderNumber());
    }
  }
  return cells;
}

// ---- AdjustmentChoiceCard ------------------------------------------------------------------------

AdjustmentChoiceCard::AdjustmentChoiceCard(const QIcon& icon, const QString& title, QWidget* control, bool emphasised,
                                           QWidget* parent)
    : QFrame(parent), _emphasised(emphasised) {
  // The style sheets set in `restyle` select the card by this name; under another name the card
  // would lose its frame and background.
  setObjectName("choiceCard");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 12);
  auto* top = new QHBoxLayout;
  auto* tile = new QLabel(this);
  tile->setFixedSize(40, 40);
  tile->setAlignment(Qt::AlignCenter);
  tile->setPixmap(icon.pixmap(24, 24));
  tile->setStyleSheet("background: palette(button); border-radius: 8px;");
  top->addWidget(tile);
  auto* heading = titleLabel(title, this, 1.1);
  heading->setObjectName("cardTitle");
  heading->setWordWrap(true);
  top->addWidget(heading, 1);
  _pill = new QLabel(this);
  _pill->setObjectName("valuePill");
  _pill->setMaximumWidth(220);
  _pill->setStyleSheet("background: palette(base); border: 1px solid palette(mid); border-radius: 11px; padding: 2px 10px;");
  // The pill stays hidden until `setValue` is given a value.
  _pill->hide();
  top->addWidget(_pill);
  column->addLayout(top);
  // The layout makes the card the parent of the control, so the card owns it from here on.
  column->addWidget(control);
  restyle();
}

// No value hides the pill and returns the card to its unselected look; a value selects the card.
void AdjustmentChoiceCard::setValue(std::optional<QString> value) {
  _value = std::move(value);
  _selected = _value.has_value();
  if (_value) {
    // The 22 pixels are the pill's own frame: 10 of padding and 1 of border on each side. Text
    // wider than 220 - 22 = 198 pixels is cut with an ellipsis, and the tooltip keeps the full
    // text.
    _pill->setText(_pill->fontMetrics().elidedText(*_value, Qt::ElideRight, _pill->maximumWidth() - 22));
    _pill->setToolTip(*_value);
  }
  _pill->setVisible(_selected);
  restyle();
}

// Emphasis wins over selection: an emphasised card keeps its tinted look with or without a value,
// and only its pill tells the two apart.
void AdjustmentChoiceCard::restyle() {
  if (_emphasised) {
    // A tint of the theme's highlight, so the card reads in light and dark themes.
    const QColor tint = palette().color(QPalette::Highlight);
    // The name selector keeps the border and background on the card itself; without it the rule
    // would also apply to the labels and buttons inside. The alpha of 40 out of 255 lets the
    // background show through.
    setStyleSheet(QStringLiteral("#choiceCard { background: rgba(%1, %2, %3, 40); border: 2px solid palette(highlight); "
                                 "border-radius: 12px; }")
                      .arg(tint.red())
                      .arg(tint.green())
                      .arg(tint.blue()));
  } else if (_selected) {
    setStyleSheet("#choiceCard { background: palette(base); border: 2px solid palette(text); border-radius: 12px; }");
  } else {
    setStyleSheet("#choiceCard { background: palette(base); border: 1px solid palette(mid); border-radius: 12px; }");
  }
}

// ---- SelectDeviceGeometry ------------------------------------------------------------------------

SelectDeviceGeometry::SelectDeviceGeometry(std::shared_ptr<AdjustmentFlowBloc> bloc, std::size_t deviceIndex,
                                           AdjustmentConfigurationSources sources, QWidget* parent)
    : QFrame(parent), _bloc(std::move(bloc)), _index(deviceIndex), _sources(std::move(sources)) {
  setObjectName("selectDeviceGeometry");
  const AppLocalizations& texts = uiTexts(parent);
  const AdjustmentFlowState& state = _bloc->state();
  // The three reads use `at`, which throws when the index has no entry, so the card must be made
  // for a device that is in the state. It starts from the geometry and file the state already
  // holds.
  _device = state.devices().at(_index);
  _geometry = state.geometries().at(_index);
  _file = state.files().at(_index);
  // Kept for the life of the card, because the handler of the combo box looks up the chosen row in
  // it.
  _menu = geometryConfigurationMenuItems(texts, _sources.bundled);

  setMaximumWidth(kCardMaxWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setObjectName("deviceGeometryCard");
  setStyleSheet("#deviceGeometryCard { background: palette(window); border: 1px solid palette(mid); border-radius: 14px; }");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* title = titleLabel(deviceTitle(texts, *_device), this, 1.4);
  title->setObjectName("deviceTitle");
  column->addWidget(title);

  _bundled = new QComboBox(this);
  _bundled->setObjectName("bundledConfigurations");
  _bundled->setPlaceholderText(texts.selectFile());
  // With a font height of 16 pixels a row counts as 24, so 420 / 24 gives 17 visible rows. The
  // inner maximum prevents a division by zero and the outer one keeps at least one row.
  _bundled->setMaxVisibleItems(std::max(1, kMenuMaxHeight / std::max(1, _bundled->fontMetrics().height() + 8)));
  auto* model = new QStandardItemModel(_bundled);
  for (const auto& item : _menu) {
    auto* entry = new QStandardItem(item.configuration ? "    " + item.text : item.text);
    if (!item.configuration) {
      // Without flags a heading can be neither chosen nor highlighted; it is there to be read.
      entry->setFlags(Qt::NoItemFlags);
      QFont bold = _bundled->font();
      bold.setBold(true);
      bold.setPointSizeF(bold.pointSizeF() * 1.1);
      entry->setFont(bold);
      entry->setForeground(palette().highlight());
    }
    model->appendRow(entry);
  }
  _bundled->setModel(model);
  // No row is current at first, so the box shows its placeholder.
  _bundled->setCurrentIndex(-1);
  // `activated` fires when the user picks a row, also the same one again, but not when code sets
  // the index. `refresh` can therefore clear the box without starting a load.
  connect(_bundled, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(_menu.size()) || !_menu[index].configuration) return;
    // The configuration is passed by value, so the coroutine holds its own copy while it waits.
    runDetached(chooseBundled(*_menu[index].configuration));
  });
  _bundledCard = new AdjustmentChoiceCard(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                          texts.selectSensorGeometryFile(), _bundled, true, this);
  _bundledCard->setObjectName("choiceCard");
  column->addWidget(_bundledCard);

  _configurationButton = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogListView), texts.selectConfigFile(), this);
  _configurationButton->setObjectName("selectConfigFile");
  auto* configurationControl = new QWidget(this);
  auto* configurationRow = new QHBoxLayout(configurationControl);
  configurationRow->setContentsMargins(0, 0, 0, 0);
  configurationRow->addWidget(_configurationButton);
  configurationRow->addStretch(1);
  connect(_configurationButton, &QPushButton::clicked, this, [this] { runDetached(chooseThroughPicker()); });
  _configurationCard = new AdjustmentChoiceCard(style()->standardIcon(QStyle::SP_FileDialogListView),
                                                texts.configuration(), configurationControl, false, this);
  column->addWidget(_configurationCard);

  _externalButton = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon), texts.selectFile(), this);
  _externalButton->setObjectName("selectExternalFile");
  _externalName = new QLabel(this);
  _externalName->setObjectName("externalFileName");
  _externalName->setMaximumWidth(300);
  auto* externalControl = new QWidget(this);
  auto* externalRow = new QHBoxLayout(externalControl);
  externalRow->setContentsMargins(0, 0, 0, 0);
  externalRow->setSpacing(12);
  externalRow->addWidget(_externalButton);
  externalRow->addWidget(_externalName);
  externalRow->addStretch(1);
  connect(_externalButton, &QPushButton::clicked, this, [this] { runDetached(chooseExternalFile()); });
  _externalCard = new AdjustmentChoiceCard(style()->standardIcon(QStyle::SP_ArrowUp),
                                           texts.externalGeometryFileSelected(), externalControl, false, this);
  column->addWidget(_externalCard);
  column->addStretch(1);
  refresh();
}

// Redraws the whole card from its fields, so the methods that change a field call this afterwards
// instead of touching the widgets.
void SelectDeviceGeometry::refresh() {
  _bundled->setEnabled(!_busy);
  _configurationButton->setEnabled(!_busy);
  _externalButton->setEnabled(!_busy);
  std::optional<QString> bundled;
  // The pill shows the bare name: "folder/abc.tesmarconfig" becomes "abc".
  if (_selectedBundled) bundled = QString::fromStdString(std::filesystem::path(_selectedBundled->name).stem().string());
  _bundledCard->setValue(bundled);
  // A choice made through one of the other two cards clears the box, so that it does not go on
  // naming a configuration that is no longer in use.
  if (!_selectedBundled) _bundled->setCurrentIndex(-1);
  std::optional<QString> configuration;
  if (_configurationFileName) configuration = QString::fromStdString(std::filesystem::path(_configurationFileName->toStdString()).stem().string());
  _configurationCard->setValue(configuration);
  std::optional<QString> external;
  // The file counts as external only while the flag is set; `_file` is also filled by a chosen
  // configuration, which has a card of its own. Here the extension stays visible.
  if (_externalFile && _file) external = QString::fromStdString(_file->filename().string());
  _externalCard->setValue(external);
  _externalName->setVisible(external.has_value());
  if (external) {
    _externalName->setText(_externalName->fontMetrics().elidedText(*external, Qt::ElideRight, 300));
    _externalName->setToolTip(*external);
  }
}

void SelectDeviceGeometry::showMessage(const QString& text) {
  // Without a messenger around the card the message is dropped.
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(text);
}

// Shared end of the picker and of an external file that holds a full configuration. It marks the
// configuration card as the one source in use by clearing the other two, and ends the busy state
// that `chooseExternalFile` started.
void SelectDeviceGeometry::takeConfiguration(const TesmarConfiguration& configuration, const std::filesystem::path& file) {
  _geometry = configuration.sensorGeometry();
  _file = file;
  _selectedBundled.reset();
  _configurationFileName = QString::fromStdString(file.filename().string());
  _externalFile = false;
  _busy = false;
  refresh();
  // Last: the event may end the step, which retires this element.
  _bloc->add(DeviceSelectConfiguration{_index, configuration, file});
}

QCoro::Task<> SelectDeviceGeometry::chooseBundled(AssetConfiguration configuration) {
  if (!configuration.name.ends_with(".tesmarconfig")) {
    zelvoLog()->error("Unsupported file type: " + configuration.name);
    co_return;
  }
  // Without an asset source or a storage place the choice has no effect and shows no message.
  if (!_sources.assets || !_sources.storage) co_return;
  QPointer<SelectDeviceGeometry> self(this);
  // The asset's bytes in a private folder for as long as the geometry is read from them.
  const auto folder = newAdjustmentSourceFolder(*_sources.storage);
  const auto file = folder / adjustmentSourceFileName(std::filesystem::path(configuration.name).filename().string());
  // The work captures copies and does not touch the card, since it runs away from the UI thread.
  auto written = co_await runInWorker("bundled-geometry", [assets = _sources.assets, configuration, file](
                                                               const CancellationToken&) -> Result<std::string> {
    const auto bytes = configuration.file(*assets).bytes;
    if (!bytes) return Failure("The bundled configuration " + configuration.name + " cannot be read");
    return writeFileAtomically(file, *bytes);
  });
  if (written.isFailure()) {
    zelvoLog()->error("Could not read the bundled configuration", {.error = textOf(written)});
    if (self) showMessage(uiTexts(this).errorLoadingConfigurationFile());
    co_return;
  }
  // Reads the geometry out of the copied configuration and marks all its cells ok, so cell
  // statuses stored in the asset do not reach the flow.
  GeometryReader reader = [](std::filesystem::path path) -> QCoro::Task<Result<LoadSgmFailure, TesmarSensorGeometry>> {
    auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(path);
    // An asset that does not read is a file that holds no geometry, shown as such.
    if (read.isFailure()) co_return Failure(LoadSgmFailure{});
    co_return Success(geometryTemplateWithAllCellsActive(read.value().sensorGeometry()));
  };
  auto opened = co_await openGeometryFileFor(reader, _device, file, _geometry);
  // Placed before the test of `self` and before the result is looked at, so the folder also goes
  // when opening failed or the card closed during it. The error code overload keeps a failed
  // removal from throwing.
  co_await runInWorker("bundled-geometry-cleanup", [folder](const CancellationToken&) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return true;
  });
  if (!self) co_return;
  if (opened.isFailure()) {
    const auto failure = selectGeometryFailureFromOpenGeometryFailure(opened.failure());
    zelvoLog()->error("Could not open the bundled geometry " + configuration.name, {.error = toString(failure)});
    showMessage(selectGeometryMessage(uiTexts(this), failure));
    co_return;
  }
  _geometry = opened.value().geometry;
  // The geometry was read from a temporary copy that is now deleted, so there is no file to
  // remember.
  _file.reset();
  _selectedBundled = configuration;
  _configurationFileName.reset();
  _externalFile = false;
  refresh();
  // Sends the geometry alone; the rest of the bundled configuration stays out of the event, unlike
  // in `takeConfiguration`.
  _bloc->add(DeviceAdjustmentAddSensorGeometries{opened.value().geometry, _index});
}

// Opens the selection page on the navigator around the card and waits for its result. Without a
// navigator nothing happens.
QCoro::Task<> SelectDeviceGeometry::chooseThroughPicker() {
  auto* navigator = findInTree<PageNavigator>(this);
  if (!navigator) co_return;
  QPointer<SelectDeviceGeometry> self(this);
  std::optional<TesmarConfiguration> current;
  std::optional<std::string> currentName;
  if (_sources.deviceInformation) {
    if (auto entry = _sources.deviceInformation->state().active(_device->id())) {
      current = entry->configuration();
      // The name has three cases: no value when the device has no active entry, an empty string
      // when the entry has no file path, and the file's base name otherwise.
      currentName = entry->configurationFilePath().empty() ? std::string() : entry->baseFileName();
    }
  }
  auto* page = new AdjustmentSelectConfigPage(_device, current, currentName, _sources);
  navigator->push(page);
  const auto file = co_await page->result();
  // No file means that nothing was chosen, and the card keeps its present selection.
  if (!self || !file) co_return;
  auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(*file);
  if (!self) co_return;
  if (read.isFailure()) {
    showMessage(uiTexts(this).failedToDeserializeConfiguration());
    co_return;
  }
  takeConfiguration(read.value(), *file);
}

QCoro::Task<> SelectDeviceGeometry::chooseExternalFile() {
  // A second call while a file is being picked or read is ignored, so two choices cannot overlap
  // here.
  if (_busy) co_return;
  QPointer<SelectDeviceGeometry> self(this);
  _busy = true;
  refresh();
  auto selected = co_await selectGeometryFile(filePickerOf(this), _device, _geometry);
  // The card can be destroyed while the dialog is open. The pointer is then null, and no member
  // may be touched.
  if (!self) co_return;
  if (selected.isSuccess()) {
    const auto file = selected.value().file;
    std::optional<TesmarConfiguration> configuration;
    // Such a file is read a second time to get the whole configuration, as the selection is used
    // for its geometry. The comparison ignores case, so ".TESMARCONFIG" matches too. If this read
    // fails, the file is handled as a plain geometry file below.
    if (QString::fromStdString(file.extension().string()).toLower() == ".tesmarconfig") {
      auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(file);
      if (!self) co_return;
      if (read.isSuccess()) configuration = read.value();
    }
    if (configuration) {
      takeConfiguration(*configuration, file);
    } else {
      _geometry = selected.value().geometry;
      _file = file;
      _selectedBundled.reset();
      _configurationFileName.reset();
      _externalFile = true;
      // Set before the event for the same reason as in `takeConfiguration`: the event may end the
      // step.
      _busy = false;
      refresh();
      _bloc->add(AdjustmentFlowSetFile{selected.value().geometry, file, _index});
    }
    co_return;
  } else if (!selected.hasFailureValue()) {
    showMessage(uiTexts(this).unknownError());
  } else if (selected.failure() != SelectGeometryFailure::noFilePicked) {
    showMessage(selectGeometryMessage(uiTexts(this), selected.failure()));
  }
  // Reached on failures; both success branches have already ended the busy state themselves.
  _busy = false;
  refresh();
}

// ---- SelectGeometry ------------------------------------------------------------------------------

SelectGeometry::SelectGeometry(std::shared_ptr<AdjustmentFlowBloc> bloc, AdjustmentConfigurationSources sources,
                               QWidget* parent)
    : AdjustmentStepPage(std::move(bloc), parent) {
  setObjectName("selectGeometry");
  auto* content = new QWidget(this);
  auto* row = new QHBoxLayout(content);
  // One card per device, in the order of the state's list. The index given to the card is the one
  // its events carry, so it must match the position in the state.
  for (std::size_t i = 0; i < this->bloc().state().devices().size(); ++i) {
    auto* holder = new QWidget(content);
    // The card grows up to its widest and stays centred beyond that.
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(8, 8, 8, 8);
    auto* device = new SelectDeviceGeometry(sharedBloc(), i, sources, holder);
    centre->addStretch(0);
    centre->addWidget(device, 1);
    centre->addStretch(0);
    row->addWidget(holder, 1);
    _devices.push_back(device);
  }
  _continue = continueButton(this);
  connect(_continue, &QPushButton::clicked, this, [this] { this->bloc().add(FinishAddingSensorGeometries{}); });
  // Back leaves the flow; it is no interruption of the user's adjustment.
  stepFrame(this, content, stepBackButton(this, [this] { this->bloc().add(AbortAdjustmentFlow{}); }), _continue);
  startFollowing();
}

// Continue needs a geometry for each device: with two devices and one geometry it stays disabled.
void SelectGeometry::follow(const AdjustmentFlowState&, const AdjustmentFlowState& state) {
  _continue->setEnabled(allPresent(state.geometries()));
}

// ---- ShowGeometries ------------------------------------------------------------------------------

namespace {

// Gives one of three views: a notice when the device has no geometry, the plain geometry when a
// mask or a configuration is missing, or the mask drawn over the geometry.
QWidget* geometryView(const AppLocalizations& texts, const AdjustmentFlowState& state, std::size_t index,
                      const std::shared_ptr<DisplaySettingsCubit>& displaySettings, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("deviceGeometryView");
  auto* column = new QVBoxLayout(view);
  const auto& geometry = state.geometries().at(index);
  if (!geometry) {
    auto* none = new QLabel(texts.noSensorGeometryAvailable(), view);
    none->setObjectName("noSensorGeometry");
    column->addWidget(none, 1, Qt::AlignCenter);
    return view;
  }
  const auto& device = *state.devices().at(index);
  const std::string deviceId = device.id();
  auto* details = new QLabel(geometryDetailsText(texts, *geometry), view);
  details->setObjectName("geometryDetails");
  details->setWordWrap(true);
  column->addWidget(details);
  column->addSpacing(8);
  auto* name = new QLabel(deviceTitle(texts, device), view);
  name->setObjectName("deviceTitle");
  column->addWidget(name);
  column->addSpacing(5);
  // The first source that has a configuration wins: the mask session's entry for this device, then
  // the one the user selected, then the one in the flow's state.
  std::optional<TesmarConfiguration> configuration;
  const auto& session = state.maskSession();
  if (session) {
    for (const auto& [id, entry] : session->configurations()) {
      if (id == deviceId) configuration = entry;
    }
  }
  if (!configuration) configuration = state.userSelectedConfigurations().at(index);
  if (!configuration) configuration = state.configurations().at(index);
  // The mask of a running session goes before the mask stored in the state; the result is null
  // when neither has one.
  std::shared_ptr<const TesmarMask> mask = session && session->mask() ? session->mask() : state.adjustmentMask().value_or(nullptr);
  if (!mask || !configuration) {
    auto* plain = new ShowGeometry(*geometry, displaySettings, Clock::system(), view);
    plain->setObjectName("plainGeometry");
    column->addWidget(plain, 1);
    return view;
  }
  TesmarMaskGeometryPreviewInputs inputs{.deviceId = deviceId,
                                         .configuration = configuration->withSensorGeometry(*geometry),
                                         .areas = mask->areas()};
  inputs.cellsInScope = maskCellsOfDevice(mask->areas(), deviceId);
  auto* preview = new TesmarMaskGeometryPreview(std::move(inputs), view);
  preview->setObjectName("maskPreview");
  column->addWidget(preview, 1);
  return view;
}

}  // namespace

ShowGeometries::ShowGeometries(std::shared_ptr<AdjustmentFlowBloc> bloc,
                               std::shared_ptr<DisplaySettingsCubit> displaySettings,
                               AdjustmentMaskPickerInputs maskPicker, QWidget* parent)
    : AdjustmentStepPage(std::move(bloc), parent), _displaySettings(std::move(displaySettings)) {
  setObjectName("showGeometries");
  const AppLocalizations& texts = uiTexts(parent);
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  auto* title = titleLabel(texts.geometryAndOptionalMask(), content, 1.6);
  title->setObjectName("title");
  column->addWidget(title, 0, Qt::AlignHCenter);
  // The picker needs both a way to set a mask and a library to choose from. Without either, the
  // page shows the geometries alone and `_maskPicker` stays null.
  if (maskPicker.commands.setMask && maskPicker.library) {
    _maskPicker = new AdjustmentMaskPicker(sharedBloc(), std::move(maskPicker.commands), std::move(maskPicker.library),
                                           std::move(maskPicker.storage), content);
    column->addWidget(_maskPicker);
  }
  // Left empty here; the first `follow` fills it.
  _row = new QHBoxLayout;
  column->addLayout(_row, 1);
  // This button is not tied to the state, so the step can be passed without a mask.
  auto* next = continueButton(this);
  connect(next, &QPushButton::clicked, this, [this] { this->bloc().add(FinishShowSensorGeometry{}); });
  stepFrame(this, content, stepBackButton(this, [this] { this->bloc().add(ResetGeometryDone{}); }), next);
  startFollowing();
}

void ShowGeometries::follow(const AdjustmentFlowState& previous, const AdjustmentFlowState& state) {
  if (_maskPicker) _maskPicker->follow(state);
  // With no views yet, the page is built even if the two states are equal.
  const bool first = _views.empty();
  // Compares parts of the state that the views are made from, so that an unrelated change does not
  // remake them.
  if (first || previous.geometries() != state.geometries() || previous.maskSession() != state.maskSession() ||
      previous.adjustmentMask() != state.adjustmentMask() ||
      previous.userSelectedConfigurations() != state.userSelectedConfigurations() ||
      previous.configurations() != state.configurations()) {
    rebuild(state);
  }
}

void ShowGeometries::rebuild(const AdjustmentFlowState& state) {
  clearViews(_row, _views);
  const AppLocalizations& texts = uiTexts(this);
  for (std::size_t i = 0; i < state.devices().size(); ++i) {
    QWidget* view = geometryView(texts, state, i, _displaySettings, this);
    _row->addWidget(view, 1);
    _views.push_back(view);
  }
}

// ---- SelectAdjustmentCells -----------------------------------------------------------------------

SelectAdjustmentCells::SelectAdjustmentCells(std::shared_ptr<AdjustmentFlowBloc> bloc,
                                             std::shared_ptr<DisplaySettingsCubit> displaySettings, QWidget* parent)
    : AdjustmentStepPage(std::move(bloc), parent), _displaySettings(std::move(displaySettings)) {
  setObjectName("selectAdjustmentCells");
  auto* content = new QWidget(this);
  _row = new QHBoxLayout(content);
  _continue = continueButton(this);
  connect(_continue, &QPushButton::clicked, this, [this] { this->bloc().add(FinishSelectingAdjustmentCells{}); });
  stepFrame(this, content, stepBackButton(this, [this] { this->bloc().add(ResetGeometryShown{}); }), _continue);
  startFollowing();
}

void SelectAdjustmentCells::follow(const AdjustmentFlowState&, const AdjustmentFlowState& state) {
  PerDevice<bool> hasGeometry;
  for (const auto& geometry : state.geometries()) hasGeometry.push_back(geometry.has_value());
  // The selectors keep their own selection and zoom: they are made again only when a geometry
  // comes or goes, not on each change they report themselves.
  if (_views.empty() || hasGeometry != _hadGeometry) rebuild(state);
  // Stored after the comparison above; stored earlier, the two lists would be equal and a geometry
  // that comes or goes would go unnoticed.
  _hadGeometry = hasGeometry;
  // A device with no selection and one with an empty selection both block Continue: cells {3, 4}
  // on one device and none on the other leave it disabled.
  const bool cellsChosen = std::all_of(state.selectedCells().begin(), state.selectedCells().end(),
                                       [](const auto& cells) { return cells && !cells->empty(); });
  _continue->setEnabled(allPresent(state.geometries()) && cellsChosen);
}

void SelectAdjustmentCells::rebuild(const AdjustmentFlowState& state) {
  clearViews(_row, _views);
  const AppLocalizations& texts = uiTexts(this);
  // Read once per rebuild and used for all devices; without a settings holder the defaults apply.
  const DisplaySettingsState display = _displaySettings ? _displaySettings->state() : DisplaySettingsState();
  auto labels = std::make_shared<SensorLabelOptions>();
  // The user sees the cell's label, while the selection is reported by scanning order number. The
  // two must not be mixed up.
  labels->labelOf = [](const TesmarSensorCell& cell) { return QString::number(cell.label()); };
  for (std::size_t i = 0; i < state.devices().size(); ++i) {
    auto* view = new QWidget(this);
    view->setObjectName("deviceCells");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(8, 8, 8, 8);
    const auto& geometry = state.geometries().at(i);
    if (!geometry) {
      auto* none = new QLabel(texts.noSensorGeometryAvailable(), view);
      none->setObjectName("noSensorGeometry");
      column->addWidget(none, 1, Qt::AlignCenter);
    } else {
      const auto& device = *state.devices().at(i);
      auto* name = new QLabel(deviceTitle(texts, device), view);
      name->setObjectName("deviceTitle");
      name->setContentsMargins(8, 8, 8, 8);
      column->addWidget(name);
      TesmarSingleSensorGeometrySelectorInputs inputs;
      inputs.sensorGeometry = *geometry;
      // An otherwise default configuration that carries the geometry, so the selector gets nothing
      // else from the device's real configuration.
      inputs.configuration = TesmarConfiguration().withSensorGeometry(*geometry);
      inputs.deviceId = device.id();
      inputs.borderColor = static_cast<std::uint32_t>(display.cellBorderColorArgb);
      inputs.borderWidth = display.borderWidth;
      inputs.maskBorderWidth = display.maskBorderWidth;
      inputs.shouldDrawColoredBorder = display.shouldDrawColoredBorder;
      inputs.labelOptions = labels;
      // The callback is handed to the selector and may be called after the page has gone; the
      // guarded pointer is null then. The index is captured by value, since the loop variable ends
      // with its turn.
      QPointer<SelectAdjustmentCells> self(this);
      auto* selector = new TesmarSingleSensorGeometrySelector(
          std::move(inputs),
          [self, i](const TesmarIsolatedSingleSensorGeometrySelectionValue& value) {
            if (!self) return;
            std::vector<int> ids;
            ids.reserve(value.selectedCells.size());
            for (const auto& cell : value.selectedCells) ids.push_back(cell.scanningOrderNumber());
            self->bloc().add(SetSelectedAdjustmentCells{i, std::move(ids)});
            // As long as the geometry is merely changed and not removed, the presence flags in
            // `follow` stay equal. The selector that is reporting is then kept, with its zoom and
            // selection.
            self->bloc().add(DeviceAdjustmentUpdateSensorGeometry{value.geometry, i});
          },
          nullptr, nullptr, view);
      selector->setObjectName("cellSelector");
      column->addWidget(selector, 1);
    }
    _row->addWidget(view, 1);
    _views.push_back(view);
  }
}

}  // namespace quantorium
