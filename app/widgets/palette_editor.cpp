/*
 * Edits palettes that map pressures to colours, one list of levels per cell group, together with a
 * cut-off and a resolution. The working state is _levelsByGroup, and each row on screen stands for
 * the level at the same position in the selected group's list. Field and button edits go through
 * editSelected(), which changes that list, validates, redraws and, unless explicitSave is set or
 * an error stands, reports through emitChanged(). When levels are added, removed or reordered,
 * syncRows() has to run before renderState(). PaletteEditorPage embeds the editor, collects its
 * reports in a configuration and hands that to a save callback.
 */
#include "widgets/palette_editor.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/app_config_holder.h"
#include "core/custom_sets.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "widgets/color_palette_column.h"
#include "widgets/custom_set_dialogs.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {

namespace {

// The upper end, in kPa, of the range into which addLevel() clamps the pressure of a new level.
constexpr double kMaxPressure = 100000;

// A finite decimal number; texts such as "inf" or "nan" are refused like any other non-number.
std::optional<double> parseNumber(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The sort is stable, so levels with equal pressures, which can exist while the user is typing,
// keep their relative order and their rows do not swap.
PaletteEditor::Levels sortedByPressure(PaletteEditor::Levels levels) {
  std::stable_sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.pressure < b.pressure; });
  return levels;
}

// setText() does not emit textEdited, so writing a field from code never runs the edit handlers. A
// caller that wants the edit applied has to call updateColor() or updatePressure() itself.
void setControllerText(QLineEdit* field, const QString& text) {
  if (field->text() == text) return;  // keeps the caret of a field being typed in
  field->setText(text);
  field->setCursorPosition(static_cast<int>(text.size()));
}

QString groupLabel(const std::string& group) {
  return group.empty() ? QStringLiteral("(default group)") : QString::fromStdString(group);
}

}  // namespace

// Whole numbers are written without decimals, so 1000.0 reads "1000", while 12.5 goes to
// formatDouble(). The 1e15 limit keeps the cast to long long in range and exact.
QString formatPaletteNumber(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return QString::number(static_cast<long long>(value));
  }
  return QString::fromStdString(formatDouble(value));
}

// Pads to eight digits, so 0xFF reads "0x000000FF". Only the digits are upper-cased: the prefix
// has to stay "0x", the one form that parsePaletteColor() strips.
QString formatPaletteColor(std::uint32_t color) {
  return QStringLiteral("0x") + QStringLiteral("%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

// Up to six digits mean an opaque colour, and seven or eight carry their own alpha: "FF0000" gives
// 0xFFFF0000 and "80FF0000" stays 0x80FF0000. Short texts count too, so "FF" is 0xFF0000FF, and a
// field yields a colour from its first digit on.
std::optional<std::uint32_t> parsePaletteColor(const QString& text) {
  QString rest = text.trimmed();
  if (rest.startsWith(QStringLiteral("0x"))) rest = rest.mid(2);
  if (rest.isEmpty() || rest.size() > 8) return std::nullopt;
  for (QChar c : rest) {
    // toUInt() alone is too lenient, as with base 16 it takes a prefix of its own and would let
    // "0x0x12" through. The test against 0x7f keeps the answer independent of how the C locale
    // classes other characters.
    if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7f) return std::nullopt;
  }
  bool ok = false;
  const std::uint32_t value = rest.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return rest.size() > 6 ? value : (value | 0xFF000000u);
}

// Suspends until the dialog is finished and returns the colour last shown in the picker, or
// nothing unless the select button was pressed. Cancel, Escape and closing the window all leave
// selected false.
QCoro::Task<std::optional<std::uint32_t>> showColorPickerDialog(QWidget* context, std::uint32_t color) {
  const AppLocalizations& texts = uiTexts(context);
  // The dialog belongs to the context's window, which may be destroyed during the wait; the
  // guarded pointer then turns null and deleteLater() is skipped.
  QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName(kColorPickerDialogName);
  dialog->setWindowTitle(texts.selectColor());
  dialog->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(texts.selectColor(), dialog));
  // fromRgba() keeps the alpha channel, which a QColor built straight from the number would drop.
  auto* picker = new QColorDialog(QColor::fromRgba(color), dialog);
  picker->setObjectName("picker");
  // As a plain widget the colour dialog sits inside the layout and does not open as a window of
  // its own. A native dialog could not be embedded, and its own buttons would compete with the two
  // below.
  picker->setWindowFlags(Qt::Widget);
  picker->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidget(picker);
  scroll->setWidgetResizable(true);
  layout->addWidget(scroll);
  std::uint32_t remembered = color;
  // The handlers write to locals by reference. These live in the coroutine's frame, which lasts
  // through the wait for the dialog.
  QObject::connect(picker, &QColorDialog::currentColorChanged, dialog,
                   [&remembered](const QColor& c) { remembered = c.rgba(); });
  bool selected = false;
  auto* buttons = new QHBoxLayout();
  auto* cancel = new QPushButton(texts.cancel(), dialog);
  cancel->setObjectName("cancel");
  auto* select = new QPushButton(texts.selectAction(), dialog);
  select->setObjectName("select");
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(select, &QPushButton::clicked, dialog, [&selected, d = dialog.data()] {
    selected = true;
    d->accept();
  });
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(select);
  layout->addLayout(buttons);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  if (!selected) co_return std::nullopt;
  co_return remembered;
}

PaletteEditor::PaletteEditor(PaletteEditorInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _cutoffKPa(_inputs.cutoffKPa), _resolutionKPa(_inputs.resolutionKPa) {
  setObjectName("paletteEditor");
  for (const auto& [group, palette] : _inputs.palettes) _levelsByGroup.emplace_back(group, sortedByPressure(palette.levels()));
  // Without groups or palettes the selection names no list at all; editSelected() then creates one
  // at the first added level.
  if (!_inputs.groupOrder.empty()) {
    _selectedGroup = _inputs.groupOrder.front();
  } else if (!_inputs.palettes.empty()) {
    _selectedGroup = _inputs.palettes.begin()->first;
  }
  const AppLocalizations& texts = uiTexts(this);
  auto* layout = new QVBoxLayout(this);

  auto* numbers = new QHBoxLayout();
  auto numberField = [this, numbers](const QString& label, const char* name, double value) {
    auto* box = new QVBoxLayout();
    box->addWidget(new QLabel(label, this));
    auto* field = new QLineEdit(formatPaletteNumber(value), this);
    field->setObjectName(name);
    field->setFixedWidth(160);
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    box->addWidget(field);
    numbers->addLayout(box);
    return field;
  };
  _cutoff = numberField(_inputs.cutoffLabel, "cutoff-field", _cutoffKPa);
  _resolution = numberField(_inputs.resolutionLabel, "resolution-field", _resolutionKPa);
  numbers->addStretch();
  layout->addLayout(numbers);
  // textEdited reports typing only, not setText(). Refused text such as "-5" sets the error but
  // leaves _cutoffKPa at the last accepted value, and the callback is not run.
  connect(_cutoff, &QLineEdit::textEdited, this, [this](const QString& text) {
    auto value = parseNumber(text);
    if (value && *value >= 0) {
      _cutoffKPa = *value;
      validate();
      renderState();
      if (_inputs.onCutoffChanged) _inputs.onCutoffChanged(*value);
    } else {
      _errorText = QStringLiteral("Cut-off must be \u2265 0");
      renderState();
    }
  });
  // Zero is refused here, unlike for the cut-off. Typing "0.5" therefore shows the error at "0"
  // and "0." and clears it at "0.5", the first text to be stored and reported.
  connect(_resolution, &QLineEdit::textEdited, this, [this](const QString& text) {
    auto value = parseNumber(text);
    if (value && *value > 0) {
      _resolutionKPa = *value;
      validate();
      renderState();
      if (_inputs.onResolutionChanged) _inputs.onResolutionChanged(*value);
    } else {
      _errorText = QStringLiteral("Resolution must be greater than 0");
      renderState();
    }
  });

  auto* groupRow = new QHBoxLayout();
  _groups = new QComboBox(this);
  _groups->setObjectName("groupSelector");
  std::vector<std::string> entries = _inputs.groupOrder;
  if (entries.empty()) {
    for (const auto& [group, palette] : _inputs.palettes) entries.push_back(group);
  }
  // The raw id travels as item data, because the label of the empty id is a display text that
  // could not be turned back into it.
  for (const auto& group : entries) _groups->addItem(groupLabel(group), QString::fromStdString(group));
  _groups->setCurrentIndex(_groups->findData(QString::fromStdString(_selectedGroup)));
  connect(_groups, &QComboBox::activated, this,
          [this](int index) { selectGroup(_groups->itemData(index).toString().toStdString()); });
  _applyToAll = new QCheckBox(texts.applyToAllGroups(), this);
  _applyToAll->setObjectName("applyToAllGroups");
  // The switch only records the choice; the other groups are overwritten at the next
  // emitChanged().
  connect(_applyToAll, &QCheckBox::toggled, this, [this](bool on) { _applyToAllGroups = on; });
  groupRow->addWidget(_groups, 1);
  groupRow->addWidget(_applyToAll);
  layout->addLayout(groupRow);

  if (_inputs.showPreview) {
    _preview = new ColorPaletteColumn({}, _cutoffKPa, 0, this);
    _preview->setObjectName("preview");
    _preview->setFixedHeight(200);
    layout->addWidget(_preview);
  }

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _rows = new QWidget(scroll);
  _rowsLayout = new QVBoxLayout(_rows);
  _rowsLayout->setContentsMargins(0, 0, 0, 0);
  // This stretch stays the last item and pushes the rows to the top, which is why syncRows()
  // inserts new rows at count() - 1.
  _rowsLayout->addStretch();
  scroll->setWidget(_rows);
  layout->addWidget(scroll, 1);

  _error = new QLabel(this);
  _error->setObjectName("errorText");
  _error->setStyleSheet("color: #d32f2f;");
  layout->addWidget(_error);

  auto* buttons = new QHBoxLayout();
  auto* add = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder), texts.addLevel(), this);
  add->setObjectName("addLevel");
  connect(add, &QPushButton::clicked, this, [this] { addLevel(); });
  _saveCustomSet = new QPushButton(texts.saveCustomSet(), this);
  _saveCustomSet->setObjectName("saveCustomSet");
  connect(_saveCustomSet, &QPushButton::clicked, this, [this] { saveCustomSet(); });
  auto* load = new QPushButton(texts.loadCustomSet(), this);
  load->setObjectName("loadCustomSet");
  connect(load, &QPushButton::clicked, this, [this] { loadCustomSet(); });
  buttons->addWidget(add);
  buttons->addWidget(_saveCustomSet);
  buttons->addWidget(load);
  if (_inputs.explicitSave) {
    _inlineSave = new QPushButton(texts.save(), this);
    _inlineSave->setObjectName("save");
    _inlineSave->setDefault(true);
    // The palettes are reported first, so the host holds the current ones when onSave runs. onSave
    // is looked up at the click, so a callback replaced through setOnSave() takes effect without
    // reconnecting.
    connect(_inlineSave, &QPushButton::clicked, this, [this] {
      emitChanged();
      if (_inputs.onSave) _inputs.onSave();
    });
    buttons->addWidget(_inlineSave);
  }
  buttons->addStretch();
  layout->addLayout(buttons);
  // Rows have to exist before their swatches can be coloured, and both calls use widgets built
  // above, so they close the constructor.
  syncRows();
  renderState();
}

void PaletteEditor::setOnSave(std::function<void()> onSave) { _inputs.onSave = std::move(onSave); }

// The pointer leads into _levelsByGroup and must not be kept across code that adds or clears
// groups. It is null for a group without a list, which is not the same as an empty list.
PaletteEditor::Levels* PaletteEditor::levelsOf(const std::string& group) {
  for (auto& [id, levels] : _levelsByGroup) {
    if (id == group) return &levels;
  }
  return nullptr;
}

QString PaletteEditor::groupKey() const {
  return _selectedGroup.empty() ? QStringLiteral("default") : QString::fromStdString(_selectedGroup);
}

// Rows are reused by position: row i shows level i, whichever level that is now. Deleting the
// second of three levels therefore drops the last row widget and rewrites the texts of the second.
void PaletteEditor::syncRows() {
  const Levels* levels = levelsOf(_selectedGroup);
  const std::size_t count = levels ? levels->size() : 0;
  while (_rowWidgets.size() > count) {
    _rowWidgets.back().row->hide();
    // The delete button's own click can lead here, so its row must not be destroyed at once while
    // the signal is still being handled.
    _rowWidgets.back().row->deleteLater();  // released after the current frame
    _rowWidgets.pop_back();
  }
  while (_rowWidgets.size() < count) {
    const int i = static_cast<int>(_rowWidgets.size());
    RowWidgets w;
    w.row = new QWidget(_rows);
    auto* line = new QHBoxLayout(w.row);
    line->setContentsMargins(0, 4, 0, 4);
    w.swatch = new QToolButton(w.row);
    w.swatch->setObjectName("swatch");
    w.swatch->setFixedSize(28, 28);
    w.color = new QLineEdit(w.row);
    w.color->setFixedWidth(130);
    w.color->setPlaceholderText(QStringLiteral("0xAARRGGBB"));
    w.color->setToolTip(QStringLiteral("ARGB hex"));
    w.pressure = new QLineEdit(w.row);
    w.pressure->setFixedWidth(120);
    w.pressure->setToolTip(QStringLiteral("Pressure (kPa)"));
    w.pressure->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto* remove = new QToolButton(w.row);
    remove->setObjectName("delete");
    remove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    remove->setToolTip(QStringLiteral("Delete"));
    line->addWidget(w.swatch);
    line->addWidget(new QLabel(QStringLiteral("ARGB hex"), w.row));
    line->addWidget(w.color);
    line->addWidget(new QLabel(QStringLiteral("Pressure (kPa)"), w.row));
    line->addWidget(w.pressure);
    line->addStretch();
    line->addWidget(remove);
    // The handlers hold the position and not the level, so they stay valid when another group is
    // shown or the list is sorted.
    connect(w.color, &QLineEdit::textEdited, this, [this, i](const QString& text) { updateColor(i, text); });
    connect(w.pressure, &QLineEdit::textEdited, this, [this, i](const QString& text) { updatePressure(i, text); });
    connect(w.pressure, &QLineEdit::editingFinished, this, [this] { scheduleFinalizePressureEditing(); });
    connect(remove, &QToolButton::clicked, this, [this, i] { removeLevel(i); });
    connect(w.swatch, &QToolButton::clicked, this, [this, i] {
      auto flow = [](QPointer<PaletteEditor> self, int i) -> QCoro::Task<> {
        const Levels* levels = self->levelsOf(self->_selectedGroup);
        if (!levels || i >= static_cast<int>(levels->size())) co_return;
        auto picked = co_await showColorPickerDialog(self, (*levels)[static_cast<std::size_t>(i)].color);
        // The group or the number of rows may have changed while the picker was open, so the
        // position is checked again before use.
        if (!self || !picked || i >= static_cast<int>(self->_rowWidgets.size())) co_return;
        const QString text = formatPaletteColor(*picked);
        setControllerText(self->_rowWidgets[static_cast<std::size_t>(i)].color, text);
        self->updateColor(i, text);
      };
      runDetached(flow(this, i));
    });
    _rowsLayout->insertWidget(_rowsLayout->count() - 1, w.row);
    _rowWidgets.push_back(w);
  }
  // The names carry the group and the position, for example "level-row-default-0", so reused rows
  // are renamed on each sync.
  const QString key = groupKey();
  for (std::size_t i = 0; i < count; ++i) {
    const auto& level = (*levels)[i];
    RowWidgets& w = _rowWidgets[i];
    const QString index = QString::number(i);
    w.row->setObjectName(QStringLiteral("level-row-") + key + "-" + index);
    w.color->setObjectName(QStringLiteral("hex-") + key + "-" + index);
    w.pressure->setObjectName(QStringLiteral("pressure-") + key + "-" + index);
    // A field whose text already reads as the level's value is left alone, so a report that
    // rewrites the working lists does not turn a half-typed "0" into "0xFF000000" under the caret.
    if (parseNumber(w.pressure->text()) != level.pressure) setControllerText(w.pressure, formatPaletteNumber(level.pressure));
    // Text that does not parse compares unequal to any colour, so an abandoned "0xZZ" is replaced
    // by the level's own value. Likewise "1000.0" stays in a pressure field whose level is 1000.
    if (parsePaletteColor(w.color->text()) != level.color) setControllerText(w.color, formatPaletteColor(level.color));
  }
}

// Changes no level and no field text, so it can run at each keystroke without disturbing the
// caret.
void PaletteEditor::renderState() {
  for (std::size_t i = 0; i < _rowWidgets.size(); ++i) {
    const Levels* levels = levelsOf(_selectedGroup);
    if (!levels || i >= levels->size()) break;
    _rowWidgets[i].swatch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid rgba(0,0,0,40); border-radius: 4px; }")
                                             .arg(QColor::fromRgba((*levels)[i].color).name(QColor::HexArgb)));
  }
  _error->setVisible(_errorText.has_value());
  _error->setText(_errorText.value_or(QString()));
  _saveCustomSet->setEnabled(!_errorText);
  if (_inlineSave) _inlineSave->setEnabled(!_errorText);
  if (_preview) {
    const Levels* levels = levelsOf(_selectedGroup);
    // The working list may be out of order while a pressure is being typed, so the preview gets a
    // sorted copy.
    _preview->setPalette(TesmarColorPalette(levels ? sortedByPressure(*levels) : Levels{}), _cutoffKPa);
  }
}

// Recomputes the error from scratch and keeps the first one found, with the resolution ahead of
// the palettes. It covers all groups, so an error can come from a group that is not on screen.
void PaletteEditor::validate() {
  _errorText.reset();
  // Written as a negation so that NaN, for which each comparison is false, is refused too.
  if (!(_resolutionKPa > 0)) {
    _errorText = QStringLiteral("Resolution must be greater than 0");
    return;
  }
  for (const auto& [group, levels] : _levelsByGroup) {
    if (levels.empty()) {
      _errorText = QStringLiteral("Palette must contain at least one level");
      return;
    }
    // Each pair is compared because the list need not be sorted here, so equal pressures are not
    // necessarily neighbours.
    for (std::size_t i = 0; i < levels.size(); ++i) {
      for (std::size_t j = i + 1; j < levels.size(); ++j) {
        if (levels[i].pressure == levels[j].pressure) {
          _errorText = QStringLiteral("Pressures must be unique");
          return;
        }
      }
    }
  }
}

void PaletteEditor::emitChanged() {
  // A copy is needed, as the loop below overwrites the very list it comes from.
  const Levels selected = levelsOf(_selectedGroup) ? *levelsOf(_selectedGroup) : Levels{};
  CellGroupPalettes report;
  for (const auto& [group, levels] : _levelsByGroup) {
    // The report is sorted even when the working lists are not. With all groups linked, {1000,
    // 500} selected in A and {200} in B, both are reported as {500, 1000}; without explicitSave
    // both working lists become {1000, 500}, so the row being typed in does not jump.
    report[group] = TesmarColorPalette(sortedByPressure(_applyToAllGroups ? selected : levels));
  }
  if (_applyToAllGroups) {
    for (auto& [group, levels] : _levelsByGroup) levels = _inputs.explicitSave ? sortedByPressure(selected) : selected;
    syncRows();
    validate();
    renderState();
  } else if (_inputs.explicitSave) {
    for (auto& [group, levels] : _levelsByGroup) levels = sortedByPressure(levels);
    syncRows();
    validate();
    renderState();
  }
  if (_inputs.onPalettesChanged) _inputs.onPalettesChanged(report);
}

// Runs the edit on a copy, so an edit that returns false leaves the list, the error and the
// display untouched. The sync flag is off for typed changes, where the field already shows the new
// text, and on when the number of rows changes.
void PaletteEditor::editSelected(int index, const std::function<bool(Levels&)>& edit, bool sync) {
  Levels copy = levelsOf(_selectedGroup) ? *levelsOf(_selectedGroup) : Levels{};
  if (!edit(copy)) return;
  if (Levels* existing = levelsOf(_selectedGroup)) {
    *existing = std::move(copy);
  } else {
    _levelsByGroup.emplace_back(_selectedGroup, std::move(copy));
  }
  (void)index;
  if (sync) syncRows();
  validate();
  renderState();
  // Relies on the validate() call above: while an error stands, the host keeps the last palettes
  // it was given.
  if (!_inputs.explicitSave && !_errorText) emitChanged();
}

// Each parsable keystroke is stored: "1500" passes through 1, 15 and 150. If another level sits at
// 150, the uniqueness error shows for that moment and the report waits for the next digit. Sorting
// is left to finalizePressureEditing().
void PaletteEditor::updatePressure(int index, const QString& text) {
  const auto value = parseNumber(text);
  if (!value) return;
  editSelected(index, [&](Levels& levels) {
    if (index < 0 || index >= static_cast<int>(levels.size())) return false;
    levels[static_cast<std::size_t>(index)].pressure = *value;
    return true;
  }, false);
}

// Text that is not a colour is ignored and the level keeps its last one, so the swatch may differ
// from a half-typed field.
void PaletteEditor::updateColor(int index, const QString& text) {
  const auto color = parsePaletteColor(text);
  if (!color) return;
  editSelected(index, [&](Levels& levels) {
    if (index < 0 || index >= static_cast<int>(levels.size())) return false;
    levels[static_cast<std::size_t>(index)].color = *color;
    return true;
  }, false);
}

// Continues from the last level in working order: after 1000 comes 1100 in the same colour, and an
// empty list starts at 1000 in opaque blue. After 99950 the sum 100050 is clamped to 100000; one
// more level would repeat that pressure, and validate() reports it.
void PaletteEditor::addLevel() {
  editSelected(0, [](Levels& levels) {
    const double pressure = levels.empty() ? 1000 : levels.back().pressure + 100;
    const std::uint32_t color = levels.empty() ? 0xFF0000FFu : levels.back().color;
    levels.push_back({std::clamp(pressure, 0.0, kMaxPressure), color});
    return true;
  }, true);
}

// The last level may be removed as well. The list is then empty, validate() reports it, and
// editSelected() holds back its report until a level is added.
void PaletteEditor::removeLevel(int index) {
  editSelected(index, [index](Levels& levels) {
    if (index < 0 || index >= static_cast<int>(levels.size())) return false;
    levels.erase(levels.begin() + index);
    return true;
  }, true);
}

// editingFinished is emitted from inside the field's own event handling, on Enter or loss of
// focus. Sorting waits for the next turn of the event loop, and the flag folds several signals
// into one run. With this as context, the timer is dropped if the editor is destroyed.
void PaletteEditor::scheduleFinalizePressureEditing() {
  if (_finalizeScheduled) return;
  _finalizeScheduled = true;
  QTimer::singleShot(0, this, [this] {
    _finalizeScheduled = false;
    finalizePressureEditing();
    if (!_inputs.explicitSave && !_errorText) emitChanged();
  });
}

// Sorts for good once typing has ended: rows reading 1000 and 500 become 500 and 1000, with the
// fields rewritten in place and the row widgets unmoved.
void PaletteEditor::finalizePressureEditing() {
  if (Levels* levels = levelsOf(_selectedGroup)) *levels = sortedByPressure(*levels);
  syncRows();
  validate();
  renderState();
}

// The list of the group being left stays in _levelsByGroup with its edits. No validate() is
// needed, since the error already covers all groups, and setCurrentIndex() does not emit
// activated, so the call does not loop.
void PaletteEditor::selectGroup(const std::string& group) {
  if (group == _selectedGroup) return;
  _selectedGroup = group;
  _groups->setCurrentIndex(_groups->findData(QString::fromStdString(group)));
  syncRows();
  renderState();
}

CellGroupPalettes PaletteEditor::currentPalettes() const {
  CellGroupPalettes palettes;
  for (const auto& [group, levels] : _levelsByGroup) palettes[group] = TesmarColorPalette(sortedByPressure(levels));
  return palettes;
}

void PaletteEditor::saveCustomSet() {
  auto flow = [](QPointer<PaletteEditor> self) -> QCoro::Task<> {
    auto name = co_await promptCustomSetName(self);
    if (!name || !self) co_return;
    // The palettes are read after the name has been entered, so the set holds the levels as they
    // stand at that point.
    CustomPaletteSet set;
    for (const auto& [group, palette] : self->currentPalettes()) {
      std::vector<CustomPaletteLevel> levels;
      // The colour is widened from an unsigned value, so 0xFF0000FF is stored as the positive
      // number 4278190335.
      for (const auto& level : palette.levels()) levels.push_back({level.pressure, static_cast<std::int64_t>(level.color)});
      set.emplace_back(group, std::move(levels));
    }
    // The sets belong to the configuration in effect, which the window offers below it.
    auto* config = findInTree<AppConfigHolder>(self);
    const Result<std::string> saved = config ? QuantoriumCustomSets::savePalette(*config, *name, set, config->filePath())
                                             : Result<std::string>(Failure(std::string("No configuration is loaded")));
    if (auto* messenger = SnackBarMessenger::of(self)) {
      messenger->showSnackBar(saved.isSuccess() ? QStringLiteral("Custom set \"") + QString::fromStdString(*name) +
                                                      QStringLiteral("\" saved.")
                                                : QStringLiteral("Could not save custom set."));
    }
  };
  runDetached(flow(this));
}

void PaletteEditor::loadCustomSet() {
  auto flow = [](QPointer<PaletteEditor> self) -> QCoro::Task<> {
    const auto* config = findInTree<AppConfigHolder>(self);
    auto name = co_await selectCustomSet(self, config ? QuantoriumCustomSets::paletteNames(*config) : std::vector<std::string>());
    if (!name || !self) co_return;
    // Looked up afresh, because the holder found before the wait may no longer be the one in the
    // tree.
    config = findInTree<AppConfigHolder>(self);
    if (!config) co_return;
    const auto set = QuantoriumCustomSets::loadPalette(*config, *name);
    if (!set || set->empty()) co_return;
    auto levelsOfSet = [&](const std::string& group) -> std::optional<Levels> {
      for (const auto& [id, levels] : *set) {
        if (id != group) continue;
        Levels out;
        for (const auto& l : levels) out.push_back({l.pressureKpa, static_cast<std::uint32_t>(l.color)});
        return out;
      }
      return std::nullopt;
    };
    // Groups that the set does not know get the levels of its first group. The lookup cannot come
    // back empty, as the id is taken from the set itself.
    const Levels fallback = *levelsOfSet(set->front().first);
    std::vector<std::string> targets;
    // The editor's own groups decide what is filled: with A and B here and a set holding A then C,
    // A gets its own levels, B gets A's, and C is ignored. Only an editor without groups takes
    // over those of the set.
    for (const auto& [group, levels] : self->_levelsByGroup) targets.push_back(group);
    if (targets.empty()) {
      for (const auto& [group, levels] : *set) targets.push_back(group);
    }
    // Every row is rebuilt for the loaded levels.
    for (auto& w : self->_rowWidgets) {
      w.row->hide();
      w.row->deleteLater();
    }
    self->_rowWidgets.clear();
    self->_levelsByGroup.clear();
    for (const auto& group : targets) self->_levelsByGroup.emplace_back(group, levelsOfSet(group).value_or(fallback));
    if (std::find(targets.begin(), targets.end(), self->_selectedGroup) == targets.end()) {
      self->_selectedGroup = targets.front();
      self->_groups->setCurrentIndex(self->_groups->findData(QString::fromStdString(self->_selectedGroup)));
    }
    self->syncRows();
    self->validate();
    self->renderState();
    // Reports at once even with explicitSave. If all groups are linked, the selected group's
    // levels then replace those just loaded for the others.
    self->emitChanged();
  };
  runDetached(flow(this));
}

PaletteEditorPage::PaletteEditorPage(TesmarConfiguration configuration, QString saveLabel, QString title, OnSave onSave,
                                     QWidget* parent)
    : QWidget(parent),
      _original(std::move(configuration)),
      _edited(_original),
      _onSave(std::move(onSave)),
      _saveLabel(std::move(saveLabel)) {
  setObjectName("paletteEditorPage");
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout();
  auto* heading = new QLabel(title, this);
  heading->setObjectName("pageTitle");
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  heading->setFont(font);
  _saveAction = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), _saveLabel, this);
  _saveAction->setObjectName("saveAction");
  connect(_saveAction, &QPushButton::clicked, this, [this] { save(); });
  bar->addWidget(heading, 1);
  bar->addWidget(_saveAction);
  layout->addLayout(bar);
  auto* card = new QFrame(this);
  card->setObjectName("card");
  card->setStyleSheet("#card { background: palette(base); border-radius: 8px; border: 1px solid #d6d6d6; }");
  auto* cardLayout = new QVBoxLayout(card);
  PaletteEditorInputs inputs;
  inputs.palettes = _edited.cellGroupToColorPalette();
  for (const auto& [group, palette] : inputs.palettes) inputs.groupOrder.push_back(group);
  inputs.cutoffKPa = _edited.pressureCutOffkPa();
  inputs.resolutionKPa = _edited.pressureResolutionkPa();
  inputs.cutoffLabel = uiTexts(this).pressureCutOffKpa();
  inputs.resolutionLabel = uiTexts(this).sensorResolutionKpa();
  // Each report replaces _edited with a changed copy, so the edits add up there while _original
  // keeps the configuration the page was opened with.
  inputs.onPalettesChanged = [this](const CellGroupPalettes& p) { _edited = _edited.withCellGroupToColorPalette(p); };
  inputs.onCutoffChanged = [this](double v) { _edited = _edited.withPressureCutOffkPa(v); };
  inputs.onResolutionChanged = [this](double v) { _edited = _edited.withPressureResolutionkPa(v); };
  inputs.onSave = [this] { save(); };
  // With explicitSave off, accepted edits reach _edited as they are made, and the page's own save
  // button needs no extra report from the editor.
  inputs.explicitSave = false;
  inputs.showPreview = true;
  _editor = new PaletteEditor(std::move(inputs), card);
  cardLayout->addWidget(_editor);
  layout->addWidget(card, 1);
}

// While a save runs, the editor's callback is emptied as well as the button disabled, so neither
// can start a second one.
void PaletteEditorPage::renderSaving() {
  _saveAction->setEnabled(!_saving);
  _saveAction->setText(_saving ? QStringLiteral("\u2026 ") + _saveLabel : _saveLabel);
  _editor->setOnSave(_saving ? std::function<void()>{} : std::function<void()>([this] { save(); }));
}

void PaletteEditorPage::save() {
  if (_saving) return;
  auto flow = [](QPointer<PaletteEditorPage> self) -> QCoro::Task<> {
    self->_saving = true;
    self->renderSaving();
    // The exception is kept aside so that the saving state is reset after a failure too; only then
    // is it passed on.
    std::exception_ptr error;
    try {
      co_await self->_onSave(self, self->_original, self->_edited);
    } catch (...) {
      error = std::current_exception();
    }
    if (self) {
      // The reset waits for the next turn of the event loop. The page can be destroyed before
      // that, so it is both the timer's context and guarded by the captured pointer.
      QTimer::singleShot(0, self, [self] {
        if (!self) return;
        self->_saving = false;
        self->renderSaving();
      });
    }
    if (error) std::rethrow_exception(error);
  };
  runDetached(flow(this));
}

}  // namespace quantorium
