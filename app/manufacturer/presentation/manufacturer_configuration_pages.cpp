/*
 * Builds two form pages that edit a configuration and hand the complete result to a callback. The
 * palette page keeps the received configuration apart from the one being edited: choose() updates
 * the state, rebuilds the card below the buttons and then reports, while edits in the palette
 * editor report without a rebuild. The text page stores no edited copy; each keystroke combines
 * the received configuration with the current text of its fields. Both pages accept an empty
 * callback and then simply report nothing.
 */
#include "manufacturer/presentation/manufacturer_configuration_pages.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "core/safe_results_frames.h"
#include "foundation/formatting.h"
#include "widgets/palette_editor.h"
#include "widgets/ui_texts.h"

namespace quantorium {

// An empty palette map that gets past the first check also yields the default choice, because
// all_of is true for an empty range.
ManufacturerPaletteChoice initialPaletteChoice(const TesmarConfiguration& configuration) {
  if (!configurationHasUsablePalette(configuration)) return ManufacturerPaletteChoice::defaultPalette;
  const auto& palettes = configuration.cellGroupToColorPalette();
  const bool allDefault = std::all_of(palettes.begin(), palettes.end(),
                                      [](const auto& entry) { return entry.second == defaultTesmarColorPalette(); });
  return allDefault ? ManufacturerPaletteChoice::defaultPalette : ManufacturerPaletteChoice::customPalette;
}

// The parameter is read by three initialisers, so it must not be moved into _received. The edited
// copy starts with the default palette when the received one is not usable. Construction does not
// call onChanged, so the host hears nothing of that substitution until the first edit or choice.
SelectManufacturerPalettePage::SelectManufacturerPalettePage(TesmarConfiguration configuration, OnChanged onChanged,
                                                             QWidget* parent)
    : QWidget(parent),
      _received(configuration),
      _edited(configurationHasUsablePalette(configuration) ? configuration : withDefaultConfigurationPalette(configuration)),
      _choice(initialPaletteChoice(configuration)),
      _onChanged(std::move(onChanged)) {
  setObjectName("selectManufacturerPalettePage");
  const auto& texts = uiTexts(this);
  auto* column = new QVBoxLayout(this);
  column->addWidget(new QLabel(texts.choosePaletteStoredInConfiguration(), this), 0, Qt::AlignHCenter);
  auto* segments = new QHBoxLayout();
  _default = new QPushButton(texts.defaultPalette(), this);
  _default->setObjectName("defaultPalette");
  _custom = new QPushButton(texts.customPalette(), this);
  _custom->setObjectName("customPalette");
  for (auto* b : {_default, _custom}) {
    b->setCheckable(true);
    b->setStyleSheet("QPushButton { border: 1px solid #00695c; padding: 6px 12px; }"
                     "QPushButton:checked { background: #00695c; color: white; }");
    segments->addWidget(b);
  }
  // The exclusive group stops a click on the checked button from unchecking it, so one choice
  // stays visible. Such a click still emits clicked and therefore runs choose() again.
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(_default);
  group->addButton(_custom);
  connect(_default, &QPushButton::clicked, this, [this] { choose(ManufacturerPaletteChoice::defaultPalette); });
  connect(_custom, &QPushButton::clicked, this, [this] { choose(ManufacturerPaletteChoice::customPalette); });
  column->addLayout(segments);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  _card = new QFrame(scroll);
  _cardLayout = new QVBoxLayout(_card);
  scroll->setWidget(_card);
  column->addWidget(scroll, 1);
  // Comes last because rebuild() uses both buttons, the card and its layout.
  rebuild();
}

// Choosing the default starts again from _received, so edits that exist only in _edited are
// dropped, cut-off and resolution included. Choosing custom leaves _edited as it is, and the
// editor opens on its current palettes. The callback runs on every call, even when the choice did
// not change.
void SelectManufacturerPalettePage::choose(ManufacturerPaletteChoice choice) {
  _choice = choice;
  if (choice == ManufacturerPaletteChoice::defaultPalette) _edited = withDefaultConfigurationPalette(_received);
  rebuild();
  if (_onChanged) _onChanged(_edited);
}

// Brings the buttons in line with _choice and replaces the card's content with either a read-only
// summary or the editor, both filled from _edited.
void SelectManufacturerPalettePage::rebuild() {
  _default->setChecked(_choice == ManufacturerPaletteChoice::defaultPalette);
  _custom->setChecked(_choice == ManufacturerPaletteChoice::customPalette);
  // takeAt() returns null once the layout is empty, which ends the loop. It passes ownership of
  // the layout item but not of the widget, so the two are released separately. deleteLater() keeps
  // the old widget alive until control returns to the event loop, so a rebuild reached from within
  // the old editor's callback does not destroy it in mid-call.
  while (auto* item = _cardLayout->takeAt(0)) {
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  if (_choice == ManufacturerPaletteChoice::defaultPalette) {
    auto* summary = new QWidget(_card);
    summary->setObjectName("defaultPaletteSummary");
    summary->setMaximumWidth(560);
    auto* rows = new QVBoxLayout(summary);
    const auto& palettes = _edited.cellGroupToColorPalette();
    // Only the first group's levels are listed, standing for all groups. With no groups begin()
    // must not be dereferenced, and the summary stays blank.
    if (!palettes.empty()) {
      for (const auto& level : palettes.begin()->second.levels()) {
        auto* row = new QHBoxLayout();
        auto* swatch = new QLabel(summary);
        swatch->setFixedSize(40, 40);
        // HexArgb writes the alpha first, the order style sheets expect for eight digits:
        // 0xff00695c becomes "#ff00695c".
        swatch->setStyleSheet(QString("background: %1; border: 1px solid #c4c7c5; border-radius: 6px;")
                                  .arg(QColor::fromRgba(level.color).name(QColor::HexArgb)));
        row->addWidget(swatch);
        auto* label = new QLabel(QString::fromStdString(formatFixed(level.pressure, 1)) + " kPa", summary);
        label->setObjectName("paletteLevel");
        row->addWidget(label, 1);
        rows->addLayout(row);
      }
    }
    _cardLayout->addWidget(summary, 0, Qt::AlignHCenter | Qt::AlignTop);
    return;
  }
  const auto& texts = uiTexts(this);
  std::vector<std::string> groups;
  // The editor's group order is the iteration order of the palette container.
  for (const auto& [group, palette] : _edited.cellGroupToColorPalette()) groups.push_back(group);
  // Each callback replaces _edited with a version that differs in one property, so palette,
  // cut-off and resolution edits accumulate. None of them calls rebuild(), which would replace the
  // editor while the user is working in it. They capture this, which holds because the editor is a
  // descendant of the page.
  PaletteEditorInputs inputs{
      .palettes = _edited.cellGroupToColorPalette(),
      .groupOrder = groups,
      .onPalettesChanged =
          [this](const CellGroupPalettes& palettes) {
            _edited = _edited.withCellGroupToColorPalette(palettes);
            if (_onChanged) _onChanged(_edited);
          },
      .cutoffKPa = _edited.pressureCutOffkPa(),
      .onCutoffChanged =
          [this](double kPa) {
            _edited = _edited.withPressureCutOffkPa(kPa);
            if (_onChanged) _onChanged(_edited);
          },
      .resolutionKPa = _edited.pressureResolutionkPa(),
      .onResolutionChanged =
          [this](double kPa) {
            _edited = _edited.withPressureResolutionkPa(kPa);
            if (_onChanged) _onChanged(_edited);
          },
      .cutoffLabel = "Cut-off (kPa)",
      .resolutionLabel = "Sensor resolution (kPa)",
      .onSave = {},
      .explicitSave = false,
      .showPreview = height() >= 500,
  };
  (void)texts;
  auto* editor = new PaletteEditor(std::move(inputs), _card);
  editor->setObjectName("manufacturerPaletteEditor");
  // Makes the surrounding scroll area scroll on a short window instead of squeezing the editor.
  editor->setMinimumHeight(500);
  _cardLayout->addWidget(editor);
}

namespace {

// Ties a field's key to the accessor for its translated label. The same key must appear in the
// table of initial texts and in edited(), since both look it up with at(), which throws on a
// missing key.
struct TextField {
  const char* key;
  QString (AppLocalizations::*label)() const;
};

}  // namespace

EditManufacturerConfigurationTextPage::EditManufacturerConfigurationTextPage(TesmarConfiguration configuration,
                                                                             OnChanged onChanged, QWidget* parent)
    : QWidget(parent), _received(std::move(configuration)), _onChanged(std::move(onChanged)) {
  setObjectName("editManufacturerConfigurationTextPage");
  const auto& texts = uiTexts(this);
  // The order here is the display order, because _order is filled from it.
  const std::vector<TextField> fields = {
      {"geometryName", &AppLocalizations::configurationGeometryName},
      {"geometryVersion", &AppLocalizations::configurationGeometryVersion},
      {"chirality", &AppLocalizations::configurationChirality},
      {"sensorSystemId", &AppLocalizations::configurationSensorSystemId},
      {"tesmarId", &AppLocalizations::configurationTesmarId},
      {"tesmarHardwareVersion", &AppLocalizations::configurationTesmarHardware},
      {"tesmarFirmwareVersion", &AppLocalizations::configurationTesmarFirmware},
      {"plugId", &AppLocalizations::configurationPlugId},
      {"plugHardwareVersion", &AppLocalizations::configurationPlugHardware},
      {"plugFirmwareVersion", &AppLocalizations::configurationPlugFirmware},
  };
  const auto& geometry = _received.sensorGeometry();
  const auto& ids = _received.hardwareIdentifiers();
  const std::map<std::string, std::string> initial = {
      {"geometryName", geometry.identifiers().sensorGeometrySku()},
      {"geometryVersion", geometry.identifiers().sensorGeometryVersion()},
      {"chirality", geometry.sensorChirality()},
      {"sensorSystemId", ids.sensorSystemId()},
      {"tesmarId", ids.tesmarId()},
      {"tesmarHardwareVersion", ids.tesmarHardwareVersion()},
      {"tesmarFirmwareVersion", ids.tesmarFirmwareVersion()},
      {"plugId", ids.plugId()},
      {"plugHardwareVersion", ids.plugHardwareVersion()},
      {"plugFirmwareVersion", ids.plugFirmwareVersion()},
  };
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _flow = new QWidget(scroll);
  _flow->setMaximumWidth(1000);
  // The layout installs itself on _flow, and layoutFields() fetches it from there, so no pointer
  // is kept.
  new QGridLayout(_flow);
  scroll->setWidget(_flow);
  outer->addWidget(scroll);
  for (const auto& field : fields) {
    auto* box = new QWidget(_flow);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLabel((texts.*field.label)(), box));
    auto* edit = new QLineEdit(QString::fromStdString(initial.at(field.key)), box);
    edit->setObjectName(field.key);
    column->addWidget(edit);
    // textEdited fires for user input but not for setText(), so filling a field from code reports
    // no change.
    connect(edit, &QLineEdit::textEdited, this, [this] { edited(); });
    _order.emplace_back(field.key);
    _fields[field.key] = edit;
    _boxes[field.key] = box;
  }
  layoutFields();
}

void EditManufacturerConfigurationTextPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutFields();
}

// Places the boxes row by row in one or two columns, depending on the page's width. At 800 pixels
// the field with index 3 lands in row 1, column 1; at 600 it lands in row 3, column 0.
void EditManufacturerConfigurationTextPage::layoutFields() {
  auto* grid = static_cast<QGridLayout*>(_flow->layout());
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(20);
  const int perRow = width() >= 700 ? 2 : 1;
  // Removing a box from the grid neither deletes it nor changes its parent, so the text and cursor
  // survive a change of columns.
  for (const auto& key : _order) grid->removeWidget(_boxes[key]);
  for (std::size_t i = 0; i < _order.size(); ++i) {
    grid->addWidget(_boxes[_order[i]], static_cast<int>(i) / perRow, static_cast<int>(i) % perRow);
  }
  // With ten fields this is row 10, below the last used row in either arrangement. It absorbs
  // spare height and keeps the fields packed at the top.
  grid->setRowStretch(static_cast<int>(_order.size()), 1);
}

// Reads every field again and applies the texts to _received, which stays unchanged, so repeated
// edits do not build on one another. Texts are passed on as typed, without trimming or checks, and
// an empty field gives an empty string.
void EditManufacturerConfigurationTextPage::edited() {
  auto text = [this](const char* key) { return _fields.at(key)->text().toStdString(); };
  const auto& geometry = _received.sensorGeometry();
  const auto identifiers = geometry.identifiers().copyWith(text("geometryName"), text("geometryVersion"));
  // The identifiers are passed by position and are all strings, so the compiler would not notice
  // two swapped arguments.
  const auto changed =
      _received.withSensorGeometry(geometry.withIdentifiers(identifiers).withSensorChirality(text("chirality")))
          .withHardwareIdentifiers(TesmarHardwareIdentifiers(text("sensorSystemId"), text("tesmarId"),
                                                             text("tesmarHardwareVersion"), text("tesmarFirmwareVersion"),
                                                             text("plugId"), text("plugHardwareVersion"),
                                                             text("plugFirmwareVersion")));
  if (_onChanged) _onChanged(changed);
}

}  // namespace quantorium
