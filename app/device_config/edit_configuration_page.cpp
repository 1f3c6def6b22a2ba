/*
 * Builds the page that edits the sensor geometry of one configuration, together with the pure
 * functions that rewrite the cells' group ids for it. Both editors hand a whole new geometry to
 * setGeometry, which stores it in _edited, passes it to the export button and refreshes the status
 * and the save button. The mapping editor works on its own copy of the geometry and does not
 * change it, so after each of its changes showEditor replaces it with one built from _edited.
 */
#include "device_config/edit_configuration_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QScrollBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "device_config/config_file_lists.h"
#include "device_config/export_geometry_txt_button.h"
#include "foundation/detached_task.h"
#include "pressure_views/tesmar_geometry_selectors.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// Auto-mapping hands out the roles in this order and the role drop-down lists them in it. The
// constructor of the mapping editor finds a role's text by its enum value plus one, so this order
// has to match the declaration order of ShearChannelRole.
constexpr std::array<ShearChannelRole, 4> kRoleOrder = {ShearChannelRole::xp, ShearChannelRole::xn,
                                                        ShearChannelRole::yp, ShearChannelRole::yn};
constexpr int kStatusIconSize = 18;
constexpr int kStatusGap = 12;

QLabel* editPageHeading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.1);
  label->setFont(font);
  return label;
}

constexpr int kVectorColumn = 2;
constexpr int kRoleColumn = 3;

// The drop-downs of the mapping table: one exists only while a cell is being chosen, so a mat of
// thousands of channels builds its rows at once. A choice takes effect when it is made.
class ShearChoiceDelegate final : public QStyledItemDelegate {
 public:
  ShearChoiceDelegate(std::function<void(int row, int column, const QString& text)> onChoice, QObject* parent)
      : QStyledItemDelegate(parent), _onChoice(std::move(onChoice)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* box = new QComboBox(parent);
    box->setObjectName("shearChoiceEditor");
    // The choices travel with the cell: the mapping editor stores them under Qt::UserRole when it
    // builds the row.
    box->addItems(index.data(Qt::UserRole).toStringList());
    // Row and column are copied because a QModelIndex must not be kept for later use.
    const int row = index.row();
    const int column = index.column();
    // The signal activated comes from the user's choice alone, so filling the box in setEditorData
    // does not count as one.
    connect(box, &QComboBox::activated, box, [this, box, row, column](int) {
      // Read while the box is still open, since the text is needed after it has been closed.
      const auto text = box->currentText();
      // Closed first: the choice rebuilds the table.
      auto* self = const_cast<ShearChoiceDelegate*>(this);
      Q_EMIT self->closeEditor(box, QAbstractItemDelegate::NoHint);
      _onChoice(row, column, text);
    });
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* box = static_cast<QComboBox*>(editor);
    // A text that is not in the list leaves the first entry selected, because the box is not
    // editable.
    box->setCurrentText(index.data(Qt::DisplayRole).toString());
  }
  // Does nothing because the choice has already gone out through _onChoice. Writing the box's text
  // into the item here would change the table without changing the geometry.
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

 private:
  std::function<void(int row, int column, const QString& text)> _onChoice;
};

}  // namespace

// The position in this list, not the scanning order number itself, decides the table row and the
// default vector. The stable sort keeps cells with equal numbers in the order of the geometry.
std::vector<TesmarSensorCell> sortedActiveCells(const TesmarSensorGeometry& geometry) {
  auto cells = geometry.activeCells().toVector();
  std::stable_sort(cells.begin(), cells.end(),
                   [](const auto& a, const auto& b) { return a.scanningOrderNumber() < b.scanningOrderNumber(); });
  return cells;
}

// Cells are matched by number, not by position, and stay in their places. Keeping the places
// matters to sameEditableConfiguration, which compares group ids position by position.
TesmarSensorGeometry geometryWithAssignments(const TesmarSensorGeometry& geometry,
                                             const std::map<int, ShearChannelAssignment>& assignments) {
  std::vector<TesmarSensorCell> cells;
  cells.reserve(geometry.allCells().size());
  for (const auto& cell : geometry.allCells()) {
    const auto assignment = assignments.find(cell.scanningOrderNumber());
    cells.push_back(assignment == assignments.end() ? cell : cell.withGroupId(assignment->second.groupId()));
  }
  return geometry.withAllCells(std::move(cells));
}

// With active cells numbered 2, 5, 7, 9, 12 and 14, the first four become vector 0 with xp, xn, yp
// and yn, while 12 and 14 become xp and xn of vector 1. A count that is not a multiple of four
// thus leaves the last vector without some of its roles.
TesmarSensorGeometry autoMappedShearGeometry(const TesmarSensorGeometry& geometry) {
  std::map<int, ShearChannelAssignment> assignments;
  const auto active = sortedActiveCells(geometry);
  for (std::size_t i = 0; i < active.size(); ++i) {
    // For a repeated number emplace keeps the first assignment, yet the position still counts
    // towards the next vector.
    assignments.emplace(active[i].scanningOrderNumber(), ShearChannelAssignment{std::to_string(i / 4), kRoleOrder[i % 4]});
  }
  return geometryWithAssignments(geometry, assignments);
}

TesmarSensorGeometry geometryWithoutShearMapping(const TesmarSensorGeometry& geometry) {
  std::vector<TesmarSensorCell> cells;
  cells.reserve(geometry.allCells().size());
  for (const auto& cell : geometry.allCells()) {
    // A group id that parseShearGroupId does not accept is kept unchanged.
    cells.push_back(parseShearGroupId(cell.groupId()) ? cell.withGroupId("") : cell);
  }
  return geometry.withAllCells(std::move(cells));
}

TesmarSensorGeometry geometryWithShearAssignment(const TesmarSensorGeometry& geometry, const TesmarSensorCell& cell,
                                                 std::optional<ShearChannelAssignment> assignment) {
  // An empty group id stands for no role. A cell has one group id, so an assignment replaces
  // whatever group the cell was in before.
  const std::string groupId = assignment ? assignment->groupId() : std::string();
  std::vector<TesmarSensorCell> cells;
  cells.reserve(geometry.allCells().size());
  for (const auto& other : geometry.allCells()) {
    cells.push_back(other.scanningOrderNumber() == cell.scanningOrderNumber() ? other.withGroupId(groupId) : other);
  }
  return geometry.withAllCells(std::move(cells));
}

std::vector<std::string> physicalIdsFor(const std::vector<TesmarSensorCell>& sortedActiveCells) {
  // Rounds up to whole vectors: 9 active cells give (9 + 3) / 4 = 3, hence the ids 0, 1 and 2.
  // With no cells there is still the id 0, so the list is never empty.
  const std::size_t vectors = std::max<std::size_t>(1, (sortedActiveCells.size() + 3) / 4);
  std::vector<std::string> ids;
  const auto add = [&ids](std::string id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  };
  for (std::size_t i = 0; i < vectors; ++i) add(std::to_string(i));
  for (const auto& cell : sortedActiveCells) {
    // Ids outside the numbered range, such as 7 with only 9 cells, must be offered too, or a row
    // could show a vector that its own drop-down lacks.
    if (const auto assignment = parseShearGroupId(cell.groupId())) add(assignment->physicalId);
  }
  // The ids taken from the cells were appended at the end, so the list is put in order only now.
  std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return compareShearPhysicalIds(a, b) < 0; });
  return ids;
}

bool sameEditableConfiguration(const TesmarConfiguration& a, const TesmarConfiguration& b) {
  // This comparison alone would miss a channel that only changed its role, and the page would then
  // not count as dirty.
  if (!(a == b)) return false;
  const auto& left = a.sensorGeometry().allCells();
  const auto& right = b.sensorGeometry().allCells();
  // Guards the indexing of the right side in the loop below.
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i].groupId() != right[i].groupId()) return false;
  }
  return true;
}

ShearChannelMappingEditor::ShearChannelMappingEditor(TesmarSensorGeometry geometry,
                                                     std::function<void(TesmarSensorGeometry)> onChanged, QWidget* parent)
    : QWidget(parent), _geometry(std::move(geometry)), _onChanged(std::move(onChanged)) {
  setObjectName("shearChannelMappingEditor");
  const auto& texts = uiTexts(parent);
  // Row r of the table shows _cells[r]; choose relies on this to get from a row back to its cell.
  _cells = sortedActiveCells(_geometry);
  const auto ids = physicalIdsFor(_cells);
  QStringList idItems;
  for (const auto& id : ids) idItems << QString::fromStdString(id);
  // The entry for no role takes index 0, which shifts each role up by one. The lookup of a row's
  // text adds this one and choose takes it off again.
  QStringList roleItems{texts.shearRoleUnassigned()};
  for (const auto value : kRoleOrder) roleItems << QString::fromUtf8(shearRoleLabel(value).data());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 0);
  auto* buttons = new QHBoxLayout;
  _autoMap = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), texts.autoMapShearGroups(), this);
  _autoMap->setObjectName("autoMapShearButton");
  _autoMap->setEnabled(!_cells.empty());
  connect(_autoMap, &QPushButton::clicked, this, [this] { _onChanged(autoMappedShearGeometry(_geometry)); });
  _clear = new QPushButton(style()->standardIcon(QStyle::SP_DialogResetButton), texts.clearShearRoles(), this);
  _clear->setObjectName("clearShearRolesButton");
  connect(_clear, &QPushButton::clicked, this, [this] { _onChanged(geometryWithoutShearMapping(_geometry)); });
  buttons->addWidget(_autoMap);
  buttons->addWidget(_clear);
  buttons->addStretch(1);
  column->addLayout(buttons);

  _table = new QTableWidget(static_cast<int>(_cells.size()), 4, this);
  _table->setObjectName("shearMappingTable");
  _table->setHorizontalHeaderLabels({QString(), QString(), texts.displayedShearVector(), texts.shearRole()});
  _table->verticalHeader()->hide();
  _table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  _table->setSelectionMode(QAbstractItemView::NoSelection);
  // Editing starts as soon as a cell becomes current, so one click opens the drop-down. The flags
  // of each item still decide whether it can be edited at all.
  _table->setEditTriggers(QAbstractItemView::AllEditTriggers);
  // The table does not take ownership of a delegate, so the delegate gets the table as its parent
  // in order to be deleted with it.
  _table->setItemDelegate(new ShearChoiceDelegate(
      [this](int row, int column, const QString& text) { choose(row, column, text); }, _table));
  for (std::size_t r = 0; r < _cells.size(); ++r) {
    const auto& cell = _cells[r];
    const auto assignment = parseShearGroupId(cell.groupId());
    const int row = static_cast<int>(r);
    const auto fixed = [](const QString& text) {
      auto* item = new QTableWidgetItem(text);
      // Enabled but not editable: the text is drawn normally, and the edit triggers of the table
      // open no drop-down on it.
      item->setFlags(Qt::ItemIsEnabled);
      return item;
    };
    _table->setItem(row, 0, fixed(texts.rawChannelNumber(cell.scanningOrderNumber())));
    _table->setItem(row, 1, fixed(texts.cellLabelNumber(cell.label())));
    // A cell without a role shows the vector it would join, for example 1 in row 6 because 6 / 4
    // is 1. This text is more than a hint: choose reads it back when the row gets its first role.
    auto* vector = new QTableWidgetItem(QString::fromStdString(assignment ? assignment->physicalId : std::to_string(r / 4)));
    vector->setData(Qt::UserRole, idItems);
    vector->setFlags(assignment ? Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::NoItemFlags);
    _table->setItem(row, kVectorColumn, vector);
    auto* role = new QTableWidgetItem(roleItems.at(assignment ? static_cast<int>(assignment->role) + 1 : 0));
    role->setData(Qt::UserRole, roleItems);
    role->setFlags(Qt::ItemIsEnabled | Qt::ItemIsEditable);
    _table->setItem(row, kRoleColumn, role);
  }
  column->addWidget(_table, 1);
}

// The row must lie between 0 and rowCount() - 1, because item() returns null outside the table.
QString ShearChannelMappingEditor::vectorText(int row) const { return _table->item(row, kVectorColumn)->text(); }
QString ShearChannelMappingEditor::roleText(int row) const { return _table->item(row, kRoleColumn)->text(); }
bool ShearChannelMappingEditor::isVectorEnabled(int row) const {
  return (_table->item(row, kVectorColumn)->flags() & Qt::ItemIsEnabled) != 0;
}

// Builds a new geometry from the choice and hands it to _onChanged; _geometry and the table stay
// as they are. On the page that call hides this editor and schedules its deletion, so nothing here
// touches the editor after it.
void ShearChannelMappingEditor::choose(int row, int column, const QString& text) {
  if (row < 0 || row >= static_cast<int>(_cells.size())) return;
  const auto& cell = _cells[static_cast<std::size_t>(row)];
  const auto assignment = parseShearGroupId(cell.groupId());
  if (column == kVectorColumn) {
    // A vector without a role cannot be written as an assignment, so the choice is dropped.
    if (!assignment) return;
    _onChanged(geometryWithShearAssignment(_geometry, cell, ShearChannelAssignment{text.toStdString(), assignment->role}));
    return;
  }
  if (column != kRoleColumn) return;
  const auto roles = _table->item(row, kRoleColumn)->data(Qt::UserRole).toStringList();
  const int index = static_cast<int>(roles.indexOf(text));
  // Index 0 is the entry for no role and -1 means that the text is not in the list; both take the
  // assignment away.
  if (index <= 0) {
    _onChanged(geometryWithShearAssignment(_geometry, cell, std::nullopt));
    return;
  }
  // The vector shown in the row is kept. In row 5 without a role that is 1, so picking the entry
  // at index 2 assigns vector 1 with kRoleOrder[1], which is xn.
  const auto shown = vectorText(row).toStdString();
  _onChanged(geometryWithShearAssignment(_geometry, cell,
                                         ShearChannelAssignment{shown, kRoleOrder[static_cast<std::size_t>(index - 1)]}));
}

// The argument is moved into _parameters first, so the other members are initialised from
// _parameters and must be declared after it. Both configurations start equal, which makes the page
// clean, and the mode follows from whether the geometry already is a shear geometry.
EditConfigurationPage::EditConfigurationPage(Parameters parameters, QWidget* parent)
    : QWidget(parent),
      _parameters(std::move(parameters)),
      _original(_parameters.configuration),
      _edited(_parameters.configuration),
      _shearMode(ShearSensorMap::isShearGeometry(_parameters.configuration.sensorGeometry())) {
  setObjectName("editConfigurationPage");
  const auto& texts = uiTexts(parent);
  const QString title = _parameters.title.value_or(texts.edit());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 16);

  auto* bar = new QHBoxLayout;
  auto* back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), this);
  back->setObjectName("backButton");
  connect(back, &QPushButton::clicked, this, [this] {
    // Looked up at the click, not at construction; without a navigator in the tree the button does
    // nothing.
    if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
  });
  bar->addWidget(back);
  auto* titleLabel = new QLabel(title, this);
  titleLabel->setObjectName("editConfigurationTitle");
  QFont large = titleLabel->font();
  large.setPointSizeF(large.pointSizeF() * 1.3);
  titleLabel->setFont(large);
  bar->addWidget(titleLabel, 1);
  // Made before the editors, because their changes reach this button through setGeometry.
  _export = new ExportGeometryTxtButton(
      {_edited.sensorGeometry(), QStringLiteral("exportEditedGeometryTxtButton"), title, true, true, {}}, this);
  bar->addWidget(_export);
  auto* save = new QToolButton(this);
  save->setObjectName("saveButton");
  save->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  save->setToolTip(texts.save());
  save->setAccessibleName(texts.save());
  save->setAutoRaise(true);
  connect(save, &QToolButton::clicked, this, [this] { this->save(); });
  _save = save;
  bar->addWidget(save);
  column->addLayout(bar);

  auto* card = new QFrame(this);
  card->setObjectName("editConfigurationCard");
  card->setFrameShape(QFrame::StyledPanel);
  card->setAutoFillBackground(true);
  auto* inside = new QVBoxLayout(card);
  inside->setContentsMargins(16, 16, 16, 16);
  inside->addWidget(editPageHeading(texts.visualizationMode(), card));
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  _pressure = new QPushButton(texts.pressureMode(), card);
  _pressure->setObjectName("pressureModeButton");
  _shear = new QPushButton(texts.shearMode(), card);
  _shear->setObjectName("shearModeButton");
  auto* group = new QButtonGroup(this);
  for (auto* segment : {_pressure, _shear}) {
    segment->setCheckable(true);
    // The chosen segment must stand out in every theme.
    segment->setStyleSheet(
        "QPushButton:checked { background-color: palette(highlight); color: palette(highlighted-text); font-weight: bold; }");
    segment->setMinimumWidth(120);
    group->addButton(segment);
    segments->addWidget(segment);
  }
  // A click on the segment that is already checked does not uncheck it, so one mode is always
  // shown as chosen.
  group->setExclusive(true);
  connect(_pressure, &QPushButton::clicked, this, [this] { setShearMode(false); });
  connect(_shear, &QPushButton::clicked, this, [this] { setShearMode(true); });
  segments->addStretch(1);
  inside->addLayout(segments);

  _status = new QWidget(card);
  auto* statusRow = new QHBoxLayout(_status);
  statusRow->setContentsMargins(0, kStatusGap, 0, kStatusGap);
  _statusIcon = new QLabel(_status);
  _statusIcon->setFixedSize(kStatusIconSize, kStatusIconSize);
  _statusText = new QLabel(_status);
  _statusText->setObjectName("shearMappingStatus");
  _statusText->setWordWrap(true);
  QFont small = _statusText->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  _statusText->setFont(small);
  statusRow->addWidget(_statusIcon, 0, Qt::AlignTop);
  statusRow->addWidget(_statusText, 1);
  inside->addWidget(_status);

  inside->addWidget(editPageHeading(texts.sensorGeometryTitle(), card));
  auto* divider = new QFrame(card);
  divider->setFrameShape(QFrame::HLine);
  inside->addWidget(divider);
  _editorArea = new QVBoxLayout;
  inside->addLayout(_editorArea, 1);
  column->addWidget(card, 1);

  // These come last because they use the widgets made above: showEditor fills _editorArea, and
  // refresh sets the segments, the status and the save button.
  showEditor();
  refresh();
}

bool EditConfigurationPage::isDirty() const { return !sameEditableConfiguration(_edited, _original); }

bool EditConfigurationPage::isShearMappingValid() const {
  // The pressure mode has no mapping to complete, so there the check passes for any geometry.
  return !_shearMode || ShearSensorMap::isShearGeometry(_edited.sensorGeometry());
}

// Switching the mode also rewrites the geometry and can therefore make the page dirty. Leaving the
// shear mode clears the mapping and entering it maps anew, so roles chosen by hand do not survive
// a round trip through the pressure mode.
void EditConfigurationPage::setShearMode(bool shear) {
  if (shear == _shearMode) {
    refresh();
    return;
  }
  _shearMode = shear;
  // Refers into _edited, which setGeometry replaces. That is fine because setGeometry takes its
  // geometry by value, so the copy is made first.
  const auto& geometry = _edited.sensorGeometry();
  if (shear) {
    // An already valid mapping is kept; anything else is mapped automatically. The editor is not
    // rebuilt by this call, since showEditor below does it once for the new mode.
    setGeometry(ShearSensorMap::isShearGeometry(geometry) ? geometry : autoMappedShearGeometry(geometry), false);
  } else {
    setGeometry(geometryWithoutShearMapping(geometry), false);
  }
  showEditor();
  refresh();
}

// Edits from both editors and from the mode switch go through here. _edited is replaced first
// because the later steps read it. The mapping editor needs a rebuild as it holds an old copy,
// whereas the cell selector is left in place while the user works on it.
void EditConfigurationPage::setGeometry(TesmarSensorGeometry geometry, bool rebuildEditor) {
  _edited = _edited.withSensorGeometry(std::move(geometry));
  _export->setGeometry(_edited.sensorGeometry());
  if (rebuildEditor) showEditor();
  refresh();
}

void EditConfigurationPage::showEditor() {
  int scrolled = 0;
  // Read before the old table goes, to be handed to its successor; it stays 0 when the pressure
  // mode was shown.
  if (_mapping) scrolled = _mapping->table()->verticalScrollBar()->value();
  if (_editor) {
    // The editor may be inside the signal that led here: it goes once that returns.
    _editor->hide();
    _editorArea->removeWidget(_editor);
    _editor->deleteLater();
  }
  // At most one of the two pointers is set afterwards, so the accessor of the editor that is not
  // shown returns null.
  _mapping = nullptr;
  _selector = nullptr;
  if (_shearMode) {
    _mapping = new ShearChannelMappingEditor(
        _edited.sensorGeometry(), [this](TesmarSensorGeometry geometry) { setGeometry(std::move(geometry), true); }, this);
    _editor = _mapping;
    _editorArea->addWidget(_editor, 1);
    _mapping->table()->verticalScrollBar()->setValue(scrolled);
  } else {
    TesmarSingleSensorGeometrySelectorInputs inputs;
    inputs.sensorGeometry = _edited.sensorGeometry();
    inputs.configuration = _edited;
    const auto& id = _edited.hardwareIdentifiers().tesmarId();
    // A configuration without a device id gets a fixed one, so the selector is not given an empty
    // id.
    inputs.deviceId = id.empty() ? "editedConfiguration" : id;
    inputs.borderColor = static_cast<std::uint32_t>(_parameters.display.cellBorderColorArgb);
    inputs.borderWidth = _parameters.display.borderWidth;
    inputs.maskBorderWidth = _parameters.display.maskBorderWidth;
    inputs.shouldDrawColoredBorder = _parameters.display.shouldDrawColoredBorder;
    _selector = new TesmarSingleSensorGeometrySelector(
        std::move(inputs),
        [this](const TesmarIsolatedSingleSensorGeometrySelectionValue& value) { setGeometry(value.geometry, false); },
        nullptr, nullptr, this);
    _selector->setObjectName("editConfigurationCellSelector");
    _selector->setMinimumHeight(240);
    _editor = _selector;
    _editorArea->addWidget(_editor, 1);
  }
  // At once, not at the layout's next turn: the page is drawn with it.
  _editor->show();
}

// Derives what it shows from _shearMode and _edited alone, so calling it twice in a row, as
// setShearMode does through setGeometry, has no further effect.
void EditConfigurationPage::refresh() {
  const auto& texts = uiTexts(this);
  // setChecked does not emit clicked, so this does not lead back into setShearMode.
  _pressure->setChecked(!_shearMode);
  _shear->setChecked(_shearMode);
  _status->setVisible(_shearMode);
  if (_shearMode) {
    // One parse answers both questions: whether the mapping is valid and how many vectors it has.
    const auto map = ShearSensorMap::tryParse(_edited.sensorGeometry());
    const int active = static_cast<int>(_edited.sensorGeometry().activeCells().size());
    const QString channels = QStringLiteral(" ") + texts.activeRawChannels(active);
    if (map) {
      _statusIcon->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(kStatusIconSize));
      _statusText->setText(texts.shearMappingValid(static_cast<int>(map->cellMaps().size())) + channels);
      _statusText->setStyleSheet("color: #2e7d32;");
    } else {
      _statusIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(kStatusIconSize));
      _statusText->setText(texts.shearMappingIncomplete() + channels);
      _statusText->setStyleSheet("color: #c62828;");
    }
  }
  // Being dirty is a comparison with _original, not a record of edits, so undoing a change by hand
  // disables the button again.
  _save->setEnabled(canSave());
}

void EditConfigurationPage::save() {
  // Repeats the conditions of the button for any other caller, and an empty onSaved must not be
  // called because std::function would throw.
  if (!isDirty() || !isShearMappingValid() || !_parameters.onSaved) return;
  // Both configurations are passed by value, so later edits do not reach a save that is still
  // running. _original is not replaced, which means that the page still counts as dirty
  // afterwards.
  runDetached(reportFailureOf(_parameters.onSaved(this, _original, _edited), "Saving the edited configuration"));
}

}  // namespace quantorium
