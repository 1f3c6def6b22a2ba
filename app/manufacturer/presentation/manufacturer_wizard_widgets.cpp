/*
 * Draws the wizard's step chips and its bottom action bar, which show whatever state the page
 * hands them. The page may call setState and setInputs repeatedly; the widgets keep the callbacks
 * of the latest call, and the connections made once in the constructors look them up at click
 * time. The action bar places its children by hand, so setInputs and resizeEvent both end in
 * layoutSlots. Its export button is replaced, not altered, when the file name or the compact form
 * changes.
 */
#include "manufacturer/presentation/manufacturer_wizard_widgets.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include "device_config/export_geometry_txt_button.h"
#include "manufacturer/presentation/manufacturer_texts.h"
#include "widgets/ui_texts.h"

namespace quantorium {

// The disabled colours are spelled out because a style sheet with its own colours would otherwise
// show a disabled button like an enabled one.
void styleWizardButton(QPushButton* button, bool filled) {
  button->setProperty("filled", filled);
  button->setStyleSheet(filled ? "QPushButton { background: #00695c; color: white; border-radius: 16px; padding: 6px 18px; }"
                                 "QPushButton:disabled { background: #c8d3d1; color: #6f7d7b; }"
                               : "QPushButton { border: 1px solid #00695c; color: #00695c; border-radius: 16px; padding: 6px 18px; }"
                                 "QPushButton:disabled { border-color: #c8d3d1; color: #9aa5a3; }");
}

ManufacturerWizardHeader::ManufacturerWizardHeader(QWidget* parent) : QWidget(parent) {
  setObjectName("manufacturerWizardHeader");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(8, 4, 8, 4);
  _scroll = new QScrollArea(this);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setFixedHeight(52);
  auto* row = new QWidget(_scroll);
  auto* chips = new QHBoxLayout(row);
  chips->setContentsMargins(0, 0, 0, 0);
  const auto& texts = uiTexts(this);
  int number = 1;
  for (auto step : kManufacturerWizardSteps) {
    auto* chip = new QPushButton(QString::number(number++) + "  " + wizardStepTitle(texts, step), row);
    // The step's numeric value is the index here, so the names table has to follow the order of
    // the enum.
    chip->setObjectName(QString("step_") + EnumNames<ManufacturerWizardStep>::names[static_cast<std::size_t>(step)].data());
    chip->setCheckable(true);
    connect(chip, &QPushButton::clicked, this, [this, step, chip] {
      // A click toggles a checkable button by itself. Setting the mark back from _active keeps the
      // highlight on the current step if the page does not follow the request.
      chip->setChecked(_active == step);
      if (_onStepSelected) _onStepSelected(step);
    });
    chips->addWidget(chip);
    _chips[step] = chip;
  }
  chips->addStretch(1);
  _scroll->setWidget(row);
  outer->addWidget(_scroll);
}

void ManufacturerWizardHeader::setState(ManufacturerWizardStep activeStep, const ManufacturerStepSet& enabledSteps,
                                        OnStepSelected onStepSelected) {
  // _active is empty before the first call, so that call counts as a move and scrolls too.
  const bool moved = _active != activeStep;
  _active = activeStep;
  _onStepSelected = std::move(onStepSelected);
  for (auto& [step, chip] : _chips) {
    const bool active = step == activeStep;
    chip->setChecked(active);
    // Without a callback the chips are all disabled, whatever the set contains.
    chip->setEnabled(_onStepSelected && enabledSteps.contains(step));
    chip->setStyleSheet(active ? "QPushButton { background: #00695c; color: white; border-radius: 14px; padding: 6px 12px; }"
                               : "QPushButton { border: 1px solid #9aa5a3; border-radius: 14px; padding: 6px 12px; }"
                                 "QPushButton:disabled { color: #9aa5a3; border-color: #d5dcdb; }");
  }
  // The scrolling waits for the next turn of the event loop, when pending layout work can have
  // given the chips their positions. If the step is unchanged, the user's own scroll position is
  // left alone.
  if (moved) QTimer::singleShot(0, this, [this] { revealActiveStep(); });
}

void ManufacturerWizardHeader::revealActiveStep() {
  if (!_active) return;
  auto* chip = _chips.at(*_active);
  const int centre = chip->x() + chip->width() / 2;
  // Brings the chip's centre to the middle of the viewport: a chip at x 600 with width 120 has its
  // centre at 660, and a viewport 400 wide gives the value 460. The scroll bar clamps what lies
  // outside its range, so chips near either end simply stop there.
  _scroll->horizontalScrollBar()->setValue(centre - _scroll->viewport()->width() / 2);
}

ManufacturerWizardActions::ManufacturerWizardActions(QWidget* parent) : QWidget(parent) {
  setObjectName("manufacturerWizardActions");
  setFixedHeight(64);
  const auto& texts = uiTexts(this);
  _back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), texts.back(), this);
  _back->setObjectName("manufacturerBack");
  _back->setFlat(true);
  connect(_back, &QPushButton::clicked, this, [this] {
    if (_inputs.onBack) _inputs.onBack();
  });
  _middle = new QWidget(this);
  _middle->setObjectName("manufacturerExportSlot");
  _secondary = new QPushButton(this);
  _secondary->setObjectName("manufacturerSecondary");
  connect(_secondary, &QPushButton::clicked, this, [this] {
    if (_inputs.secondaryButton && _inputs.secondaryButton->onPressed) _inputs.secondaryButton->onPressed();
  });
  _primary = new QPushButton(this);
  _primary->setObjectName("manufacturerPrimary");
  connect(_primary, &QPushButton::clicked, this, [this] {
    if (_inputs.primaryButton.onPressed) _inputs.primaryButton.onPressed();
  });
}

// Texts, icons and visibility are set before layoutSlots(), which measures the size hints they
// produce.
void ManufacturerWizardActions::setInputs(ManufacturerWizardActionsInputs inputs) {
  _inputs = std::move(inputs);
  _back->setEnabled(_inputs.actionsEnabled && static_cast<bool>(_inputs.onBack));
  placeExport();
  const auto& primary = _inputs.primaryButton;
  _primary->setText(primary.text);
  _primary->setEnabled(primary.enabled);
  styleWizardButton(_primary, primary.filled);
  if (_inputs.secondaryButton) {
    const auto& secondary = *_inputs.secondaryButton;
    _secondary->setVisible(true);
    _secondary->setEnabled(secondary.enabled);
    if (secondary.iconOnly) {
      _secondary->setText({});
      _secondary->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
      _secondary->setToolTip(secondary.text);
    } else {
      _secondary->setText(secondary.text);
    }
  } else {
    _secondary->setVisible(false);
  }
  layoutSlots();
}

void ManufacturerWizardActions::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeExport();
  layoutSlots();
}

void ManufacturerWizardActions::placeExport() {
  const bool compact = width() < 768;
  // An export in progress keeps its button even if the name or width changes. The remembered name
  // and form stay old in that case, so the next call after the export still sees the difference
  // and replaces the button.
  const bool exporting = _export && _export->isExporting();
  // A running export keeps its button; otherwise a new name or form makes a new one.
  if (!exporting && (!_export || _exportFileName != _inputs.exportFileName || _exportCompact != compact)) {
    // Deleted later because onBusyChanged can lead through the page's render back into this method
    // while the old button is still in its callback.
    if (_export) _export->deleteLater();
    std::optional<QString> fileName;
    if (_inputs.exportFileName) fileName = QString::fromStdString(*_inputs.exportFileName);
    _export = new ExportGeometryTxtButton({.geometry = _inputs.exportGeometry,
                                           .buttonId = "manufacturerExportGeometryTxtButton",
                                           .fileName = fileName,
                                           .iconOnly = compact,
                                           .enabled = true,
                                           .onBusyChanged = [this](bool busy) {
                                             if (_inputs.onBusyChanged) _inputs.onBusyChanged(busy);
                                           }},
                                          _middle);
    _export->setObjectName("manufacturerExport");
    // The slot's layout is made with the first button and reused for its successors.
    auto* box = _middle->layout() ? _middle->layout() : new QHBoxLayout(_middle);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(_export);
    _export->show();
    _exportFileName = _inputs.exportFileName;
    _exportCompact = compact;
  } else if (_export) {
    // This passes the sensor geometry to the button; it does not set a screen rectangle.
    _export->setGeometry(_inputs.exportGeometry);
  }
  // The page turns actionsEnabled off while an export is busy, so the exporting button is exempted
  // to stay enabled.
  if (_export) _export->setEnabled(_inputs.actionsEnabled || exporting);
}

void ManufacturerWizardActions::layoutSlots() {
  const int w = width();
  const int middle = middleSlotWidth(w);
  // The sides share what the middle slot leaves: a width of 1000 gives 330 in the middle and 335
  // on each side, a width of 500 gives 48 and 226.
  const int side = (w - middle) / 2;
  const int h = height();
  const auto backSize = _back->sizeHint();
  // Clear of the shell's sidebar button in the bottom-left corner.
  _back->setGeometry(56, (h - backSize.height()) / 2, std::max(0, std::min(side - 56, backSize.width())), backSize.height());
  _middle->setGeometry(side, 0, middle, h);
  int right = w - 8;
  const auto primarySize = _primary->sizeHint();
  // Capped to the side slot so that a long text cannot run into the export button.
  const int primaryWidth = std::min(side - 8, primarySize.width());
  _primary->setGeometry(right - primaryWidth, (h - primarySize.height()) / 2, primaryWidth, primarySize.height());
  right -= primaryWidth + 8;
  if (_secondary->isVisible()) {
    const auto size = _secondary->sizeHint();
    _secondary->setGeometry(right - size.width(), (h - size.height()) / 2, size.width(), size.height());
  }
}

}  // namespace quantorium
