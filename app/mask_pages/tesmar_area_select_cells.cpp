/*
 * Edits a mask as a list of areas, each with one part per configured device, next to a cell
 * selector for the selected area. The state object holds the mask, selection, hidden areas and
 * history; the actions change it, mostly inside _state->edit, and its onChanged queues one rebuild
 * that brings toolbar, rows, selectors and values up to date. Frames from a pressure source enter
 * through setFrames and reach the same widgets. Areas are found again by uuid wherever a callback
 * may run later, because indexes shift when areas are added, moved or deleted. The finished mask
 * leaves through onDone.
 */
#include "mask_pages/tesmar_area_select_cells.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/ascii_case.h"
#include "foundation/named_loggers.h"
#include "mask_editor/area_colors.h"
#include "mask_editor/device_geometry_arrangement.h"
#include "mask_model/mask_operations.h"
#include "mask_model/mask_sides.h"
#include "mask_results/mask_pressure_source.h"
#include "mask_results/mask_pressure_values.h"
#include "pressure_views/tesmar_geometry_selectors.h"
#include "settings/display_settings_cubit.h"
#include "texts/app_localizations.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

void logDebug(const std::string& text) { zelvoLog()->debug(std::string(kMaskCreationLogPrefix) + text); }
void logWarning(const std::string& text) { zelvoLog()->warning(std::string(kMaskCreationLogPrefix) + text); }

std::string nameForLog(const TesmarArea& area) { return area.name() ? *area.name() : "null"; }

// Lets a side be compared whatever its case, so "LEFT" equals "left". Only ASCII letters are
// lowered.
std::string lowerTrimmed(const std::string& text) {
  auto trimmed = trimmedText(text);
  trimmed = asciiLower(trimmed);
  return trimmed;
}

InsertionOrderedMap<std::string, TesmarSensorGeometry> geometriesOf(const MaskEditorConfigurations& configurations) {
  InsertionOrderedMap<std::string, TesmarSensorGeometry> geometries;
  for (const auto& [id, configuration] : configurations) geometries.emplace_back(id, configuration.sensorGeometry());
  return geometries;
}

// Linear search through anything that iterates as key and value pairs. The pointer leads into the
// map, so the map must outlive it; null when the key is absent.
template <class Map>
const typename Map::value_type::second_type* entryOf(const Map& map, const std::string& key) {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string newMaskUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// As a set, so that two parts can be compared by their cells whatever the order in which these are
// stored.
std::set<int> labelsOf(const TesmarAreaForDevice& part) {
  std::set<int> labels;
  for (const auto& cell : part.activeCells()) labels.insert(cell.cell.label());
  return labels;
}

QToolButton* toolButton(const QString& text, QStyle::StandardPixmap icon, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  // The text is also the tooltip, which is what names the undo and redo buttons once they show
  // only their icon.
  button->setToolTip(text);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  return button;
}

const char* transferName(MaskTransferKind kind, MaskTransferDirection direction) {
  if (kind == MaskTransferKind::copyCells) {
    return direction == MaskTransferDirection::leftToRight ? "editor-transfer-cells-ltr" : "editor-transfer-cells-rtl";
  }
  return direction == MaskTransferDirection::leftToRight ? "editor-transfer-areas-ltr" : "editor-transfer-areas-rtl";
}

}  // namespace

// Lists the device pairs a transfer could work on. The direction fixes only the source's side;
// each configuration, the source included, is then tried as target, and the mask operation's own
// test decides. With left L and right R, leftToRight tries L to L and L to R. The number of pairs
// decides how the toolbar button behaves: none, one or a menu.
std::vector<MaskTransferPair> maskTransferPairs(const TesmarMask& mask, const MaskEditorConfigurations& configurations,
                                                MaskTransferKind kind, MaskTransferDirection direction) {
  const std::string side = direction == MaskTransferDirection::leftToRight ? "left" : "right";
  std::vector<MaskTransferPair> pairs;
  for (const auto& [source, configuration] : configurations) {
    if (lowerTrimmed(configuration.sensorGeometry().sensorChirality()) != side) continue;
    for (const auto& [target, unused] : configurations) {
      const bool counts = kind == MaskTransferKind::copyCells ? canTransferTesmarMaskCells(mask, source, target)
                                                              : canCopyTesmarMaskAreas(mask, source, target);
      if (counts) pairs.push_back({source, target});
    }
  }
  return pairs;
}

// Gives each area a part for each configured device, so that a device without cells in an area can
// still be drawn and selected there. Parts already present stay as they are, also those of devices
// that are not configured. A null mask comes back as null.
std::shared_ptr<const TesmarMask> completeAreaParts(const std::shared_ptr<const TesmarMask>& mask,
                                                    const MaskEditorConfigurations& configurations) {
  if (!mask) return mask;
  const auto placements = computeLeftToRightPlacements(geometriesOf(configurations));
  bool changed = false;
  std::vector<TesmarArea> areas;
  areas.reserve(mask->areas().size());
  for (const auto& area : mask->areas()) {
    auto parts = area.areasForDevices();
    for (const auto& [id, configuration] : configurations) {
      const bool present = std::any_of(parts.begin(), parts.end(), [&](const auto& p) { return p.deviceId() == id; });
      if (present) continue;
      std::optional<DeviceGeometryOriginInMaskSpace> origin;
      // The device keeps the place it has elsewhere in the mask; the first part found wins. If
      // area 1 has A and B and area 2 only A, area 2 gets B where area 1 has it. A device that no
      // area knows takes its computed left-to-right place.
      for (const auto& other : mask->areas()) {
        for (const auto& part : other.areasForDevices()) {
          if (!origin && part.deviceId() == id) origin = part.position();
        }
      }
      if (!origin) {
        const auto* placed = entryOf(placements, id);
        origin = placed ? *placed : DeviceGeometryOriginInMaskSpace{};
      }
      parts.emplace_back(id, configuration, *origin, std::vector<TesmarAreaCell>{});
      changed = true;
    }
    areas.push_back(area.withAreasForDevices(std::move(parts)));
  }
  // Nothing was missing: the same mask goes back, without a copy.
  if (!changed) return mask;
  return std::make_shared<const TesmarMask>(mask->withAreas(std::move(areas)));
}

// --- the drag handle of a row ----------------------------------------------------------------------

class TesmarAreaSelectCells::RowHandle : public QLabel {
 public:
  RowHandle(TesmarAreaSelectCells* editor, std::size_t index, QWidget* parent)
      : QLabel(QStringLiteral("⋮⋮"), parent), _editor(editor), _index(index) {
    setObjectName("area-handle");
    setFixedSize(36, 36);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::OpenHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Qt keeps sending the mouse events to the pressed widget, so the release arrives here even
    // when it happens over another row.
    if (event->button() == Qt::LeftButton) _dragging = true;
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!_dragging || event->button() != Qt::LeftButton) return;
    _dragging = false;
    const int target = _editor->rowIndexAt(event->globalPosition().toPoint().y());
    if (target < 0) return;
    // Dropped on a row below: the row goes after it, counted as if still in place.
    const auto to = static_cast<std::size_t>(target) > _index ? static_cast<std::size_t>(target) + 1
                                                              : static_cast<std::size_t>(target);
    // Editor and indexes are copied because the move runs after this handler has returned, when
    // the handle may already be gone. Row 0 dropped on row 2 asks for position 3, which moveArea
    // turns into 2 after taking the row out.
    QPointer<TesmarAreaSelectCells> editor(_editor);
    const auto from = _index;
    QTimer::singleShot(0, editor, [editor, from, to] {
      if (editor) editor->moveArea(from, to);
    });
  }

 private:
  TesmarAreaSelectCells* _editor;
  std::size_t _index;
  bool _dragging = false;
};

// --- the editor -------------------------------------------------------------------------------------

TesmarAreaSelectCells::TesmarAreaSelectCells(TesmarAreaSelectCellsInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName("tesmar-area-select-cells");
  setFocusPolicy(Qt::StrongFocus);
  // A given mask is completed first, so the state starts with a part for each device. Without one,
  // the shared empty mask is wrapped in a pointer that owns nothing and therefore never deletes
  // it.
  auto mask = _inputs.initialMask ? completeAreaParts(_inputs.initialMask, _inputs.configurations)
                                  : std::shared_ptr<const TesmarMask>(std::shared_ptr<const TesmarMask>{}, &TesmarMask::empty());
  const int areaCount = static_cast<int>(mask->areas().size());
  // The last argument is the number for the next new area: a mask with three areas goes on with 4,
  // a new mask starts with 1.
  _state = std::make_unique<TesmarMaskEditorState>(mask, _inputs.configurations, _inputs.initialMask ? areaCount + 1 : 1);
  // A given mask without areas counts as not initialized, so it too gets a first area below.
  _initialized = _inputs.initialMask && areaCount > 0;
  std::string ids;
  for (const auto& [id, unused] : _inputs.configurations) ids += (ids.empty() ? "" : ", ") + id;
  logDebug("Initializing mask editor with " + std::to_string(_inputs.configurations.size()) +
           " device configuration(s): " + ids);
  // Changes only queue a rebuild. One action may change the state several times, and the widget
  // that caused it may still be handling its event.
  _state->onChanged = [this] { scheduleRebuild(); };
  _arrangement = std::make_unique<DeviceGeometryArrangement>(this, *_state);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Built before the pressure source, whose builder puts its panel into _panelSlot and passes
  // frames to widgets made here.
  _body = buildBody();
  if (_inputs.measurementFile || !_inputs.liveDeviceIds.empty()) {
    QPointer<TesmarAreaSelectCells> self(this);
    _source = new MaskPressureSource(
        {.measurementFile = _inputs.measurementFile,
         .liveDeviceIds = _inputs.liveDeviceIds,
         .measurementId = _inputs.measurementId,
         .builder =
             [self](const MaskFramesByDevice& frames, MaskPlaybackPanel* panel) {
               if (!self) return;
               // Adding the panel to the slot makes the body its parent, so this happens once and
               // later frames skip it.
               if (panel && panel->parentWidget() != self->_body) {
                 self->_panelSlot->addWidget(panel);
                 panel->show();
               }
               self->setFrames(frames);
             },
         .live = _inputs.live,
         .displaySettings = _inputs.displaySettings,
         .turns = _inputs.turns},
        this);
    _source->setContent(_body);
    layout->addWidget(_source);
  } else {
    layout->addWidget(_body);
  }

  const auto shortcut = [this](QKeySequence keys, void (TesmarAreaSelectCells::*action)()) {
    auto* s = new QShortcut(keys, this);
    // The keys work only while the focus is on the editor or a widget inside it, which is why
    // showEvent, rebuildRows and the rename dialog give the focus back.
    s->setContext(Qt::WidgetWithChildrenShortcut);
    s->setAutoRepeat(true);
    connect(s, &QShortcut::activated, this, [this, action] { (this->*action)(); });
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), &TesmarAreaSelectCells::undo);
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &TesmarAreaSelectCells::redo);
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), &TesmarAreaSelectCells::redo);
  shortcut(QKeySequence(Qt::META | Qt::Key_Z), &TesmarAreaSelectCells::undo);
  shortcut(QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_Z), &TesmarAreaSelectCells::redo);

  if (!_initialized) {
    // The first area of a new mask is not a step: it cannot be undone.
    _initialized = true;
    addArea(false);
  }
  // Draws directly, without waiting for the event loop. It also clears the pending flag, so a
  // rebuild queued during construction finds nothing to do.
  rebuild();
}

// The callback holds this; it is taken away before the members are destroyed.
TesmarAreaSelectCells::~TesmarAreaSelectCells() { _state->onChanged = nullptr; }

// Creates the fixed widgets once and returns them without a parent; the constructor hands them to
// the pressure source or to its own layout. Rows, selectors and the enabled state of the buttons
// come with the first rebuild.
QWidget* TesmarAreaSelectCells::buildBody() {
  const auto& texts = uiTexts(this);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(8, 8, 8, 8);
  _panelSlot = new QVBoxLayout;
  column->addLayout(_panelSlot);

  // The tool bar wraps onto a second line, so no label is cut.
  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(4);
  auto* secondRow = new QHBoxLayout;
  secondRow->setSpacing(4);
  _undo = toolButton(texts.maskEditorUndo(), QStyle::SP_ArrowBack, "editor-undo", body);
  _undo->setToolButtonStyle(Qt::ToolButtonIconOnly);
  _redo = toolButton(texts.maskEditorRedo(), QStyle::SP_ArrowForward, "editor-redo", body);
  _redo->setToolButtonStyle(Qt::ToolButtonIconOnly);
  connect(_undo, &QToolButton::clicked, this, &TesmarAreaSelectCells::undo);
  connect(_redo, &QToolButton::clicked, this, &TesmarAreaSelectCells::redo);
  toolbar->addWidget(_undo);
  toolbar->addWidget(_redo);
  const std::array<std::tuple<MaskTransferKind, MaskTransferDirection, QString, QStyle::StandardPixmap>, 4> transfers{{
      {MaskTransferKind::copyCells, MaskTransferDirection::leftToRight, texts.extendLeftAreasToRight(), QStyle::SP_ArrowRight},
      {MaskTransferKind::copyCells, MaskTransferDirection::rightToLeft, texts.extendRightAreasToLeft(), QStyle::SP_ArrowLeft},
      {MaskTransferKind::copyAreas, MaskTransferDirection::leftToRight, texts.copyLeftMasksToRight(), QStyle::SP_FileDialogNewFolder},
      {MaskTransferKind::copyAreas, MaskTransferDirection::rightToLeft, texts.copyRightMasksToLeft(), QStyle::SP_FileDialogNewFolder},
  }};
  for (const auto& [kind, direction, label, icon] : transfers) {
    auto* button = toolButton(label, icon, transferName(kind, direction), body);
    auto* menu = new QMenu(button);
    button->setMenu(menu);
    // The pairs are worked out again at the click, as the mask may have changed. Only a single
    // pair is applied here; with two or more, rebuildToolbar has given the button a menu whose
    // entries apply them.
    connect(button, &QToolButton::clicked, this, [this, kind = kind, direction = direction] {
      const auto pairs = maskTransferPairs(*_state->mask(), _state->configurations(), kind, direction);
      if (pairs.size() == 1 && !_state->isSelecting()) applyTransfer(kind, pairs.front());
    });
    _transfers[{kind, direction}] = button;
    (kind == MaskTransferKind::copyCells ? toolbar : secondRow)->addWidget(button);
  }
  _split = toolButton(texts.splitSharedMaskAreas(), QStyle::SP_DialogResetButton, "editor-split", body);
  _merge = toolButton(texts.mergeMatchingMaskAreas(), QStyle::SP_DialogApplyButton, "editor-merge", body);
  // The operation builds its result outside the history; applyAreaOperation decides whether it
  // becomes a step.
  connect(_split, &QToolButton::clicked, this, [this] { applyAreaOperation(splitTesmarMaskAreas(_state->mask())); });
  connect(_merge, &QToolButton::clicked, this, [this] { applyAreaOperation(mergeTesmarMaskAreas(_state->mask())); });
  secondRow->addWidget(_split);
  secondRow->addWidget(_merge);
  toolbar->addStretch();
  secondRow->addStretch();
  column->addLayout(toolbar);
  column->addLayout(secondRow);

  auto* main = new QHBoxLayout;
  _listPane = new QWidget(body);
  auto* paneColumn = new QVBoxLayout(_listPane);
  paneColumn->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(_listPane);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* rowsHost = new QWidget;
  _rows = new QVBoxLayout(rowsHost);
  _rows->setContentsMargins(0, 0, 0, 0);
  _rows->setSpacing(8);
  // The stretch stays last: rebuildRows inserts row i at index i, ahead of it, so that few rows
  // gather at the top.
  _rows->addStretch();
  scroll->setWidget(rowsHost);
  paneColumn->addWidget(scroll, 1);
  paneColumn->addSpacing(8);
  _newArea = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder), texts.newArea(), _listPane);
  _newArea->setObjectName("editor-new-area");
  connect(_newArea, &QPushButton::clicked, this, [this] { addArea(true); });
  paneColumn->addWidget(_newArea);
  main->addWidget(_listPane);
  auto* divider = new QFrame(body);
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(1);
  main->addWidget(divider);
  _stack = new QStackedWidget(body);
  main->addWidget(_stack, 1);
  column->addLayout(main, 1);

  // The same condition under which the constructor makes a pressure source: without one no frames
  // arrive and there are no values to list.
  if (_inputs.measurementFile || !_inputs.liveDeviceIds.empty()) {
    _values = new MaskPressureValues(_inputs.displaySettings, body);
    column->addWidget(_values);
  }

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  _continue = new QPushButton(texts.continueText(), body);
  _continue->setObjectName("editor-continue");
  connect(_continue, &QPushButton::clicked, this, &TesmarAreaSelectCells::continueWithMask);
  bottom->addWidget(_continue);
  column->addLayout(bottom);
  return body;
}

void TesmarAreaSelectCells::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Without the focus the editor's shortcuts would stay silent until the first click into it.
  setFocus(Qt::OtherFocusReason);
}

void TesmarAreaSelectCells::scheduleRebuild() {
  // Any number of changes before the event loop comes round leads to one rebuild.
  if (_rebuildPending) return;
  _rebuildPending = true;
  QPointer<TesmarAreaSelectCells> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->rebuildNow();
  });
}

void TesmarAreaSelectCells::rebuildNow() {
  // A direct rebuild() may have run since the timer was set; it cleared the flag and has already
  // drawn the change.
  if (!_rebuildPending) return;
  rebuild();
}

void TesmarAreaSelectCells::rebuild() {
  // Cleared first, so a change raised during the rebuild can queue another one.
  _rebuildPending = false;
  rebuildToolbar();
  rebuildRows();
  rebuildSelectors();
  rebuildValues();
}

void TesmarAreaSelectCells::rebuildToolbar() {
  const auto& mask = *_state->mask();
  const bool selecting = _state->isSelecting();
  _undo->setEnabled(_state->history().canUndo());
  _redo->setEnabled(_state->history().canRedo());
  _split->setEnabled(!selecting && canSplitTesmarMaskAreas(mask));
  _merge->setEnabled(!selecting && canMergeTesmarMaskAreas(mask));
  for (auto& [key, button] : _transfers) {
    const auto [kind, direction] = key;
    // During a cell selection no pairs are offered, which disables the four transfer buttons just
    // as split and merge are disabled.
    const auto pairs = selecting ? std::vector<MaskTransferPair>{}
                                 : maskTransferPairs(mask, _state->configurations(), kind, direction);
    auto* menu = button->menu();
    menu->clear();
    // Two or more pairs: a press opens the menu with "source → target" entries. One pair: the
    // button acts directly. None: it is disabled. The menu is emptied each time, so no entry of an
    // earlier mask remains.
    if (pairs.size() >= 2) {
      button->setPopupMode(QToolButton::InstantPopup);
      for (const auto& pair : pairs) {
        auto* item = menu->addAction(QString::fromStdString(pair.source + " → " + pair.target));
        // The pair is captured by value, since the list it comes from ends with this pass of the
        // loop.
        connect(item, &QAction::triggered, this, [this, kind = kind, pair] { applyTransfer(kind, pair); });
      }
      button->setEnabled(true);
    } else {
      button->setPopupMode(QToolButton::DelayedPopup);
      button->setEnabled(pairs.size() == 1);
    }
  }
}

// A missing name, or one of spaces only, gives way to the position counted from 1: index 1 shows
// number 2.
QString TesmarAreaSelectCells::displayName(std::size_t index) const {
  const auto& areas = _state->mask()->areas();
  if (index < areas.size() && areas[index].name()) {
    const auto trimmed = QString::fromStdString(*areas[index].name()).trimmed();
    if (!trimmed.isEmpty()) return trimmed;
  }
  return uiTexts(this).areaNumber(static_cast<std::int64_t>(index + 1));
}

// Hidden areas drop out of the border colours and the values only; they remain in the mask that is
// handed on.
std::vector<TesmarArea> TesmarAreaSelectCells::visibleAreas() const {
  std::vector<TesmarArea> visible;
  for (const auto& area : _state->mask()->areas()) {
    if (!_state->hiddenAreaIds().contains(area.uuid())) visible.push_back(area);
  }
  return visible;
}

void TesmarAreaSelectCells::rebuildRows() {
  // A pressed row button goes with its row: the focus stays in the editor, so do its shortcuts.
  auto* focused = QApplication::focusWidget();
  bool focusInRows = false;
  // Asked before the rows are taken away, because afterwards it can no longer be told whether the
  // focus was in one of them.
  for (auto* row : _rowWidgets) focusInRows = focusInRows || (focused && row->isAncestorOf(focused));
  if (focusInRows) setFocus(Qt::OtherFocusReason);
  for (auto* row : _rowWidgets) {
    _rows->removeWidget(row);
    row->deleteLater();
  }
  _rowWidgets.clear();
  const auto& areas = _state->mask()->areas();
  std::vector<QString> names;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const auto& area = areas[i];
    const auto uuid = area.uuid();
    const auto name = displayName(i);
    names.push_back(name);
    auto* row = new QWidget;
    row->setObjectName(QString::fromStdString("area-row-" + uuid));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    // The handle and the select button keep the index, which holds as long as the rows are rebuilt
    // after each change of order. The other buttons keep the uuid and look the area up when
    // pressed.
    line->addWidget(new RowHandle(this, i, row));
    auto* select = new AreaSelectionButton(name, static_cast<int>(i) == _state->selectedAreaIndex(),
                                           [this, i] { selectArea(i); }, row);
    select->setObjectName("area-select");
    line->addWidget(select, 1);
    line->addWidget(new AreaSideIndicator(area, row));
    const bool hidden = _state->hiddenAreaIds().contains(uuid);
    auto* visibility = new QToolButton(row);
    visibility->setObjectName("area-visibility");
    visibility->setFixedWidth(48);
    visibility->setToolTip(name);
    visibility->setText(hidden ? QStringLiteral("◌") : QStringLiteral("◉"));
    visibility->setCheckable(true);
    visibility->setChecked(!hidden);
    connect(visibility, &QToolButton::clicked, this, [this, uuid] { toggleHidden(uuid); });
    line->addWidget(visibility);
    QPointer<TesmarAreaSelectCells> self(this);
    line->addWidget(buildAreaColorButton(area, [self, uuid] {
      if (!self) return;
      const auto& all = self->_state->mask()->areas();
      const auto it = std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.uuid() == uuid; });
      // An area that has disappeared by the time of the click is ignored.
      if (it != all.end()) selectAreaColor(self, *self->_state, static_cast<std::size_t>(it - all.begin()));
    }, row));
    auto* rename = new QToolButton(row);
    rename->setObjectName("area-rename");
    rename->setText(QStringLiteral("✎"));
    connect(rename, &QToolButton::clicked, this, [this, uuid] { renameArea(uuid); });
    line->addWidget(rename);
    auto* remove = new QToolButton(row);
    remove->setObjectName("area-delete");
    remove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    connect(remove, &QToolButton::clicked, this, [this, uuid] {
      const auto& all = _state->mask()->areas();
      const auto it = std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.uuid() == uuid; });
      if (it != all.end()) deleteArea(static_cast<std::size_t>(it - all.begin()));
    });
    line->addWidget(remove);
    _rows->insertWidget(static_cast<int>(i), row);
    _rowWidgets.push_back(row);
  }
  // The pane is sized from the names just displayed and from the new-area button's text, so it
  // follows each rename.
  _listPane->setFixedWidth(computeAreaListWidth(fontMetrics(), names, _newArea->text()));
}

// Keeps one selector per area, found by uuid. An existing one only gets new inputs, so the widget
// itself lives on through rebuilds, for instance while cells are being selected in it and frames
// arrive.
void TesmarAreaSelectCells::rebuildSelectors() {
  const auto& areas = _state->mask()->areas();
  std::set<std::string> present;
  const auto visible = visibleAreas();
  const auto settings = _inputs.displaySettings ? _inputs.displaySettings->state() : DisplaySettingsState{};
  // Device geometries can be rearranged only when the editor belongs to no measurement, neither a
  // file nor an id.
  const bool geometryActions = !_inputs.measurementFile && !_inputs.measurementId;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const auto& area = areas[i];
    present.insert(area.uuid());
    TesmarMultiSensorGeometrySelectorInputs inputs{
        .area = area,
        .areasForBorderColor = visible,
        .borderColor = static_cast<std::uint32_t>(settings.cellBorderColorArgb),
        .framesByDeviceId = {_frames.begin(), _frames.end()},
        .borderWidth = settings.borderWidth,
        .maskBorderWidth = settings.maskBorderWidth,
        .selectedAreaUuid = area.uuid(),
        .smoothedColor = settings.smoothedPressureColors,
    };
    if (geometryActions) {
      QPointer<TesmarAreaSelectCells> self(this);
      // Runs whenever the selector asks for the buttons, possibly after areas have moved. The
      // index is therefore looked up by uuid at that moment, and null is returned once the area or
      // the editor is gone.
      inputs.deviceActionsBuilder = [self, uuid = area.uuid()](int displayIndex) -> QWidget* {
        if (!self) return nullptr;
        const auto& all = self->_state->mask()->areas();
        const auto it = std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.uuid() == uuid; });
        if (it == all.end()) return nullptr;
        return self->_arrangement->buildGeometryActions(static_cast<std::size_t>(it - all.begin()),
                                                        static_cast<std::size_t>(displayIndex));
      };
    }
    auto found = _selectors.find(area.uuid());
    if (found == _selectors.end()) {
      QPointer<TesmarAreaSelectCells> self(this);
      auto* selector = new TesmarMultiSensorGeometrySelector(
          std::move(inputs),
          {.onAreaChanged = [self](const TesmarArea& changed) { if (self) self->replaceArea(changed); },
           .onSelectionStarted = [self] { if (self) self->beginSelection(); },
           .onSelectionFinished = [self] { if (self) self->finishSelection(); }},
          _stack);
      selector->setObjectName(QString::fromStdString("area-selector-" + area.uuid()));
      _stack->addWidget(selector);
      _selectors.emplace(area.uuid(), selector);
    } else {
      found->second->setInputs(std::move(inputs));
    }
  }
  // Drops the selectors of areas that are no longer in the mask. erase() gives the next position,
  // so the loop steps forward itself only when it keeps an entry.
  for (auto it = _selectors.begin(); it != _selectors.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    _stack->removeWidget(it->second);
    it->second->deleteLater();
    it = _selectors.erase(it);
  }
  // Comes last, when the selected area is sure to have its selector in the stack.
  if (auto* current = currentSelector()) _stack->setCurrentWidget(current);
}

void TesmarAreaSelectCells::rebuildValues() {
  if (!_values) return;
  const auto& areas = _state->mask()->areas();
  std::vector<std::string> deviceIds;
  if (!areas.empty()) {
    // The first area alone sets the order of the devices. With an empty mask the list of devices
    // is empty too.
    for (const auto* part : devicesInDisplayOrder(areas.front())) deviceIds.push_back(part->deviceId());
  }
  _values->setInputs(visibleAreas(), _frames, std::move(deviceIds));
}

void TesmarAreaSelectCells::setFrames(const MaskFramesByDevice& frames) {
  _frames = frames;
  // The values take the frames at once, while the selectors get them with the queued rebuild.
  // Frames that come faster than the event loop turns thus cost one redraw.
  if (_values) _values->setFrames(_frames);
  scheduleRebuild();
}

TesmarMultiSensorGeometrySelector* TesmarAreaSelectCells::selectorFor(const std::string& uuid) const {
  const auto found = _selectors.find(uuid);
  return found == _selectors.end() ? nullptr : found->second;
}

TesmarMultiSensorGeometrySelector* TesmarAreaSelectCells::currentSelector() const {
  const auto& areas = _state->mask()->areas();
  // A negative index is raised to 0, because cast to size_t it would become a huge number. An
  // empty mask gives null.
  const auto index = static_cast<std::size_t>(std::max(0, _state->selectedAreaIndex()));
  return index < areas.size() ? selectorFor(areas[index].uuid()) : nullptr;
}

QWidget* TesmarAreaSelectCells::areaRow(const std::string& uuid) const {
  return findChild<QWidget*>(QString::fromStdString("area-row-" + uuid));
}

QToolButton* TesmarAreaSelectCells::transferControl(MaskTransferKind kind, MaskTransferDirection direction) const {
  // at() throws for an unknown key; buildBody has entered the four combinations of kind and
  // direction.
  return _transfers.at({kind, direction});
}

// Finds the first row whose lower edge lies below the given height. With lower edges at 136 and
// 180, a height of 140 gives row 1, so the gap between two rows belongs to the lower one. Above
// the first row gives 0, below the last gives the last; -1 means there are no rows.
int TesmarAreaSelectCells::rowIndexAt(int globalY) const {
  if (_rowWidgets.empty()) return -1;
  for (std::size_t i = 0; i < _rowWidgets.size(); ++i) {
    const auto* row = _rowWidgets[i];
    const int bottom = row->mapToGlobal(QPoint(0, row->height())).y();
    if (globalY < bottom) return static_cast<int>(i);
  }
  return static_cast<int>(_rowWidgets.size() - 1);
}

void TesmarAreaSelectCells::showSnackBar(const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(text);
}

// --- actions ----------------------------------------------------------------------------------------

void TesmarAreaSelectCells::addArea(bool recordHistory) {
  const auto change = [this] {
    // One number serves both the name and the colour of the new area.
    const int number = _state->takeNextAreaNumber();
    const auto placements = computeLeftToRightPlacements(geometriesOf(_state->configurations()));
    std::vector<TesmarAreaForDevice> parts;
    for (const auto& [id, configuration] : _state->configurations()) {
      const auto* placed = entryOf(placements, id);
      // The part starts without cells, at the device's computed place, or at the default origin if
      // no place was computed.
      parts.emplace_back(id, configuration, placed ? *placed : DeviceGeometryOriginInMaskSpace{},
                         std::vector<TesmarAreaCell>{});
    }
    TesmarArea area(std::move(parts), newAreaUuid(), uiTexts(this).areaNumber(number).toStdString(),
                    defaultAreaColor(number));
    auto areas = _state->mask()->areas();
    areas.push_back(area);
    const auto count = areas.size();
    // The mask takes in the area before the index points to it.
    _state->setMask(std::make_shared<const TesmarMask>(_state->mask()->withAreas(std::move(areas))));
    _state->setSelectedAreaIndex(static_cast<int>(count - 1));
    logDebug("Added area " + area.uuid() + " (" + nameForLog(area) + ") with " +
             std::to_string(area.areasForDevices().size()) + " device(s); " + std::to_string(count) + " area(s) total");
  };
  if (recordHistory) {
    _state->edit(change);
  } else {
    // Run outside _state->edit, so no undo step arises; the rebuild is asked for here explicitly.
    change();
    scheduleRebuild();
  }
}

void TesmarAreaSelectCells::deleteArea(std::size_t index) {
  const auto& areas = _state->mask()->areas();
  if (index >= areas.size()) return;
  // An editor always keeps one area to select cells in, so the last one is refused with a message.
  if (areas.size() <= 1) {
    logWarning("Refusing to delete the last area");
    showSnackBar(uiTexts(this).cannotDeleteLastArea());
    return;
  }
  _state->edit([&] {
    auto remaining = _state->mask()->areas();
    const auto removed = remaining[index];
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(index));
    const int count = static_cast<int>(remaining.size());
    // The uuid also leaves the hidden set, so no id without an area stays behind there.
    _state->setHidden(removed.uuid(), false);
    _state->setMask(std::make_shared<const TesmarMask>(_state->mask()->withAreas(std::move(remaining))));
    // Only an index past the end moves: of three areas with the third selected, deleting the third
    // leaves two and selects index 1.
    if (_state->selectedAreaIndex() >= count) _state->setSelectedAreaIndex(count - 1);
    logDebug("Deleted area " + removed.uuid() + " (" + nameForLog(removed) + "); " + std::to_string(count) +
             " area(s) remain");
  });
}

void TesmarAreaSelectCells::moveArea(std::size_t from, std::size_t to) {
  const auto& areas = _state->mask()->areas();
  if (from >= areas.size()) return;
  // The target counts positions with the row still in place, so taking it out shifts later
  // positions by one. Moving A in A, B, C to 3 becomes 2 and gives B, C, A; moving C to 0 stays 0
  // and gives C, A, B.
  if (from < to) --to;
  to = std::min(to, areas.size() - 1);
  // A row dropped on itself ends here, before an empty step could enter the history.
  if (from == to) return;
  _state->edit([&] {
    auto moved = _state->mask()->areas();
    // Remembered by uuid, so the selection stays with the area and not with its position. An index
    // outside the list, a negative one included, gives no value and is kept as it is.
    const auto selected = static_cast<std::size_t>(_state->selectedAreaIndex()) < moved.size()
                              ? std::optional(moved[static_cast<std::size_t>(_state->selectedAreaIndex())].uuid())
                              : std::nullopt;
    const auto area = moved[from];
    moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(from));
    moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(to), area);
    int index = _state->selectedAreaIndex();
    for (std::size_t i = 0; i < moved.size(); ++i) {
      if (selected && moved[i].uuid() == *selected) index = static_cast<int>(i);
    }
    _state->setMask(std::make_shared<const TesmarMask>(_state->mask()->withAreas(std::move(moved))));
    _state->setSelectedAreaIndex(index);
    logDebug("Moved area " + area.uuid() + " (" + nameForLog(area) + ") from position " + std::to_string(from + 1) +
             " to " + std::to_string(to + 1));
  });
}

void TesmarAreaSelectCells::selectArea(std::size_t index) {
  if (index >= _state->mask()->areas().size()) return;
  // Selecting, like hiding, is set directly and not through _state->edit.
  _state->setSelectedAreaIndex(static_cast<int>(index));
}

void TesmarAreaSelectCells::toggleHidden(const std::string& uuid) {
  _state->setHidden(uuid, !_state->hiddenAreaIds().contains(uuid));
}

void TesmarAreaSelectCells::renameArea(const std::string& uuid) {
  const auto& areas = _state->mask()->areas();
  const auto it = std::find_if(areas.begin(), areas.end(), [&](const auto& a) { return a.uuid() == uuid; });
  if (it == areas.end()) return;
  const auto& texts = uiTexts(this);
  auto* dialog = new QDialog(this);
  dialog->setObjectName("rename-area-dialog");
  dialog->setWindowTitle(texts.renameArea());
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(texts.renameArea(), dialog));
  layout->addWidget(new QLabel(texts.newLabel(), dialog));
  auto* field = new QLineEdit(QString::fromStdString(it->name().value_or("")), dialog);
  field->setObjectName("rename-area-field");
  layout->addWidget(field);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* cancel = buttons->addButton(texts.cancel(), QDialogButtonBox::RejectRole);
  cancel->setObjectName("rename-area-cancel");
  auto* confirm = buttons->addButton(texts.rename(), QDialogButtonBox::AcceptRole);
  confirm->setObjectName("rename-area-confirm");
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  layout->addWidget(buttons);
  QPointer<TesmarAreaSelectCells> self(this);
  // The dialog does not block, so the area may have been deleted or moved before this runs; it is
  // looked up again by its uuid. The field can still be read here, since deleteLater waits for the
  // event loop.
  connect(dialog, &QDialog::finished, dialog, [self, dialog, field, uuid](int result) {
    dialog->deleteLater();
    if (!self) return;
    self->setFocus(Qt::OtherFocusReason);
    const auto text = field->text().toStdString();
    const auto& all = self->_state->mask()->areas();
    const auto row = std::find_if(all.begin(), all.end(), [&](const auto& a) { return a.uuid() == uuid; });
    // The name is taken as typed: only an empty one is refused.
    if (result != QDialog::Accepted || text.empty() || row == all.end()) {
      logDebug("Area rename canceled or empty");
      return;
    }
    const auto old = row->name().value_or("");
    logDebug("Renamed area " + uuid + " from \"" + old + "\" to \"" + text + "\"");
    self->_state->replaceArea(static_cast<std::size_t>(row - all.begin()), row->withName(text));
  });
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
  field->setFocus();
}

// Takes an area edited in a selector and puts it in place of the one with the same uuid. An area
// deleted in the meantime is only logged, not added again.
void TesmarAreaSelectCells::replaceArea(const TesmarArea& area) {
  const auto& areas = _state->mask()->areas();
  const auto it = std::find_if(areas.begin(), areas.end(), [&](const auto& a) { return a.uuid() == area.uuid(); });
  if (it == areas.end()) {
    logWarning("Cannot update unknown area " + area.uuid());
    return;
  }
  std::size_t cells = 0;
  for (const auto& part : area.areasForDevices()) cells += part.activeCells().size();
  logDebug("Updated area " + area.uuid() + " (" + nameForLog(area) + "); " + std::to_string(cells) +
           " active cell(s) across " + std::to_string(area.areasForDevices().size()) + " device(s)");
  _state->replaceArea(static_cast<std::size_t>(it - areas.begin()), area);
}

void TesmarAreaSelectCells::applyAreaOperation(const std::shared_ptr<const TesmarMask>& result) {
  // An operation that hands back the very same mask changed nothing and makes no step. During a
  // cell selection results are dropped, so they cannot replace the mask being edited.
  if (!result || result == _state->mask() || _state->isSelecting()) return;
  _state->edit([&] {
    const auto& current = _state->mask()->areas();
    const auto selectedIndex = static_cast<std::size_t>(std::max(0, _state->selectedAreaIndex()));
    // A copy, because the mask it comes from is replaced further down.
    const std::optional<TesmarArea> remembered =
        selectedIndex < current.size() ? std::optional(current[selectedIndex]) : std::nullopt;
    std::set<std::string> known;
    for (const auto& area : current) known.insert(area.uuid());
    std::vector<TesmarArea> areas;
    for (const auto& area : result->areas()) {
      if (known.contains(area.uuid())) {
        areas.push_back(area);
      } else {
        // Areas that the operation created get the next default colour, so they can be told from
        // their origin. Known areas keep theirs.
        areas.push_back(area.withColorAsArgb(defaultAreaColor(_state->takeNextAreaNumber())));
      }
    }
    std::optional<int> index;
    if (remembered) {
      // The selection first follows the uuid, if the remembered area survived the operation.
      for (std::size_t i = 0; i < areas.size() && !index; ++i) {
        if (areas[i].uuid() == remembered->uuid()) index = static_cast<int>(i);
      }
      std::vector<const TesmarAreaForDevice*> active;
      for (const auto& part : remembered->areasForDevices()) {
        if (!part.activeCells().empty()) active.push_back(&part);
      }
      // Otherwise the first area that has the same cells on each device where the remembered one
      // had any. If that was A with cells 1 and 2, an area with A 1, 2 and B 5 matches; further
      // devices do not matter. Without active cells this search is skipped, as all_of over nothing
      // would accept any area.
      for (std::size_t i = 0; i < areas.size() && !index && !active.empty(); ++i) {
        const bool same = std::all_of(active.begin(), active.end(), [&](const TesmarAreaForDevice* wanted) {
          const auto& parts = areas[i].areasForDevices();
          return std::any_of(parts.begin(), parts.end(), [&](const auto& part) {
            return part.deviceId() == wanted->deviceId() && labelsOf(part) == labelsOf(*wanted);
          });
        });
        if (same) index = static_cast<int>(i);
      }
    }
    const int count = static_cast<int>(areas.size());
    // Collected before the areas are moved into the new mask, after which the vector can no longer
    // be read.
    std::set<std::string> remaining;
    for (const auto& area : areas) remaining.insert(area.uuid());
    _state->setMask(std::make_shared<const TesmarMask>(result->withAreas(std::move(areas))));
    // With no match the old index is kept but held inside the list: index 4 with three areas left
    // becomes 2.
    _state->setSelectedAreaIndex(index.value_or(std::clamp(_state->selectedAreaIndex(), 0, std::max(0, count - 1))));
    // Loops over a copy, because setHidden changes the set that is being walked.
    for (const auto& hidden : std::set<std::string>(_state->hiddenAreaIds())) {
      if (!remaining.contains(hidden)) _state->setHidden(hidden, false);
    }
  });
}

void TesmarAreaSelectCells::applyTransfer(MaskTransferKind kind, const MaskTransferPair& pair) {
  // Checked here as well, so that no transfer is computed that applyAreaOperation would drop.
  if (_state->isSelecting()) return;
  const auto& mask = _state->mask();
  applyAreaOperation(kind == MaskTransferKind::copyAreas ? copyTesmarMaskAreas(mask, pair.source, pair.target)
                                                         : extendTesmarMaskCells(mask, pair.source, pair.target));
}

void TesmarAreaSelectCells::beginSelection() {
  _state->beginSelection();
  // Redrawn at once, not queued, so that split, merge and the transfers are already disabled when
  // the selection goes on.
  rebuildToolbar();
}

void TesmarAreaSelectCells::finishSelection() { _state->finishSelection(); }

void TesmarAreaSelectCells::undo() { _state->undo(); }
void TesmarAreaSelectCells::redo() { _state->redo(); }

void TesmarAreaSelectCells::continueWithMask() {
  // The mask handed out gets a new uuid with each press, while the editor's own mask keeps its
  // uuid. It is a separate object, so further edits here do not reach the receiver.
  auto handed = std::make_shared<const TesmarMask>(_state->mask()->withUuid(newMaskUuid()));
  if (_inputs.onDone) _inputs.onDone(std::move(handed));
}

}  // namespace quantorium
