#pragma once
// The two elements every page of the manufacturer wizard shows: the step header (one chip per
// step, the active one highlighted, the enabled ones pressable) and the action bar (Back, the
// geometry export, the page's own buttons).
//
// Thread contract: the UI thread.

#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

#include "domain/sensor_geometry.h"
#include "manufacturer/domain/manufacturer_layout.h"

namespace quantorium {

class ExportGeometryTxtButton;

class ManufacturerWizardHeader final : public QWidget {
 public:
  using OnStepSelected = std::function<void(ManufacturerWizardStep)>;
  explicit ManufacturerWizardHeader(QWidget* parent = nullptr);
  void setState(ManufacturerWizardStep activeStep, const ManufacturerStepSet& enabledSteps, OnStepSelected onStepSelected);
  QPushButton* chip(ManufacturerWizardStep step) const { return _chips.at(step); }

 private:
  void revealActiveStep();

  QScrollArea* _scroll;
  std::map<ManufacturerWizardStep, QPushButton*> _chips;
  std::optional<ManufacturerWizardStep> _active;
  OnStepSelected _onStepSelected;
};

struct ManufacturerWizardButton {
  QString text;
  bool filled = true;
  bool enabled = true;
  std::function<void()> onPressed;
  // Shown as an icon button with the text as its tooltip.
  bool iconOnly = false;
};

struct ManufacturerWizardActionsInputs {
  std::function<void()> onBack;
  ManufacturerWizardButton primaryButton;
  std::optional<ManufacturerWizardButton> secondaryButton;
  std::optional<TesmarSensorGeometry> exportGeometry;
  std::optional<std::string> exportFileName;
  bool actionsEnabled = true;
  std::function<void(bool)> onBusyChanged;
};

class ManufacturerWizardActions final : public QWidget {
 public:
  explicit ManufacturerWizardActions(QWidget* parent = nullptr);
  void setInputs(ManufacturerWizardActionsInputs inputs);
  QPushButton* back() const { return _back; }
  QPushButton* primary() const { return _primary; }
  QPushButton* secondary() const { return _secondary; }
  ExportGeometryTxtButton* exportButton() const { return _export; }
  // The middle slot's width for an available width.
  static int middleSlotWidth(int availableWidth) { return availableWidth < 768 ? 48 : 330; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutSlots();
  void placeExport();
  ManufacturerWizardActionsInputs _inputs;
  QPushButton* _back;
  QWidget* _middle;
  ExportGeometryTxtButton* _export = nullptr;
  std::optional<std::string> _exportFileName;
  bool _exportCompact = false;
  QPushButton* _secondary;
  QPushButton* _primary;
};

// The filled look of the wizard's primary buttons.
void styleWizardButton(QPushButton* button, bool filled);

}  // namespace quantorium
