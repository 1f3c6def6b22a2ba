/*
 * Proposes which devices an in-shoe export writes as the left and the right insole and lets the
 * user change that. exportDevicePreselection sorts the devices by id, orders them once per side
 * and picks a fitting one for each, never the same id twice. selectDevicesToExport fills the
 * dialog from that result; its handlers write each choice into one shared state, render brings the
 * buttons in line with it, and the answer is built from the state after the dialog ends.
 */
#include "legacy_export/entry/export_device_selection.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "texts/app_localizations.h"
#include "widgets/dialog_answer.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

struct DeviceSide {
  std::string id;
  std::string side;
};

// Orders rather than filters, so each device stays on offer for either side. For A right, B left
// and C none, the left order is B, A, C and the right order A, B, C.
std::vector<std::string> orderedFor(const std::vector<DeviceSide>& devices, const std::string& side) {
  std::vector<std::string> ids;
  for (const auto& device : devices) {
    if (device.side == side) ids.push_back(device.id);
  }
  for (const auto& device : devices) {
    if (device.side != side) ids.push_back(device.id);
  }
  return ids;
}

std::optional<std::string> firstFitting(const std::vector<DeviceSide>& devices, const std::vector<std::string>& order,
                                        const std::string& side) {
  for (const auto& id : order) {
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const DeviceSide& d) { return d.id == id; });
    // The order must be built from these same devices, since the search result is used without a
    // check for the end. A device marked for the other side is not picked: with two left devices
    // the right side stays empty.
    if (device->side == side || device->side.empty() || device->side == "none") return id;
  }
  return std::nullopt;
}

}  // namespace

ExportDevicePreselection exportDevicePreselection(const RawTesmarMeasurementInformation& info) {
  std::vector<DeviceSide> devices;
  for (const auto& [header, last] : info.deviceToLastFrameNumber) {
    const auto& configuration = header.offlineInformation().configuration();
    devices.push_back({configuration.hardwareIdentifiers().tesmarId(), configuration.sensorGeometry().sensorChirality()});
  }
  // Code unit by code unit; the sort is stable so that equal ids keep the file's order.
  std::stable_sort(devices.begin(), devices.end(), [](const DeviceSide& a, const DeviceSide& b) { return a.id < b.id; });
  ExportDevicePreselection preselection;
  preselection.leftIds = orderedFor(devices, "left");
  preselection.rightIds = orderedFor(devices, "right");
  auto& selected = preselection.selected;
  selected.leftId = firstFitting(devices, preselection.leftIds, "left");
  selected.rightId = firstFitting(devices, preselection.rightIds, "right");
  // Both sides can land on the same device when no device names a side. With A and B both "none",
  // left and right start as A and right moves on to B; with A alone, right stays empty.
  if (selected.leftId && selected.rightId && *selected.leftId == *selected.rightId) {
    selected.rightId.reset();
    for (const auto& id : preselection.rightIds) {
      if (id != *selected.leftId) {
        selected.rightId = id;
        break;
      }
    }
  }
  return preselection;
}

// The mark counts only while both sides have a device: a left device alone gives left even when
// right was marked, and with neither the answer is right.
Chirality confirmedSettingsSide(const std::optional<std::string>& left, const std::optional<std::string>& right,
                                Chirality marked) {
  if (!left || (right && marked != Chirality::left)) return Chirality::right;
  return Chirality::left;
}

QCoro::Task<SelectedDeviceIds> selectDevicesToExport(QWidget* context, RawTesmarMeasurementInformation info) {
  const auto preselection = exportDevicePreselection(info);
  // Without a parent widget no dialog is shown and the preselection is the answer.
  if (!context) co_return preselection.selected;
  const auto& texts = uiTexts(context);
  auto* dialog = new QDialog(context);
  dialog->setObjectName(kSelectDevicesDialog);
  dialog->setWindowTitle(texts.selectDevicesForExport());
  auto* column = new QVBoxLayout(dialog);
  auto* title = new QLabel(texts.selectDevicesForExport(), dialog);
  title->setWordWrap(true);
  column->addWidget(title);

  struct State {
    std::optional<std::string> left;
    std::optional<std::string> right;
    Chirality marked = Chirality::left;
  };
  // Shared because the handlers and this coroutine each hold a copy of the pointer and must see
  // the same choices.
  auto state = std::make_shared<State>();
  state->left = preselection.selected.leftId;
  state->right = preselection.selected.rightId;
  state->marked = preselection.selected.settingsSide();

  // The first entry has no data, which idOf reads as no device; the others carry their id as data,
  // so the shown text is never parsed.
  const auto dropDown = [&](const char* name, const std::vector<std::string>& ids, const std::optional<std::string>& chosen) {
    auto* box = new QComboBox(dialog);
    box->setObjectName(name);
    box->addItem(texts.noDevice());
    for (const auto& id : ids) box->addItem(QString::fromStdString(id), QString::fromStdString(id));
    if (chosen) box->setCurrentIndex(box->findData(QString::fromStdString(*chosen)));
    return box;
  };
  auto* form = new QFormLayout;
  auto* left = dropDown("legacyExport-left-device", preselection.leftIds, state->left);
  auto* right = dropDown("legacyExport-right-device", preselection.rightIds, state->right);
  form->addRow(texts.selectDeviceforLeftInsole(), left);
  form->addRow(texts.selectDeviceforRightInsole(), right);
  column->addLayout(form);
  column->addWidget(new QLabel(texts.usedForSettings(), dialog));
  auto* sides = new QHBoxLayout;
  auto* fromLeft = new QRadioButton(texts.exportSettingsFromLeft(), dialog);
  fromLeft->setObjectName("legacyExport-settings-left");
  auto* fromRight = new QRadioButton(texts.exportSettingsFromRight(), dialog);
  fromRight->setObjectName("legacyExport-settings-right");
  sides->addWidget(fromLeft);
  sides->addWidget(fromRight);
  sides->addStretch(1);
  column->addLayout(sides);
  auto* buttons = new QDialogButtonBox(dialog);
  auto* ok = buttons->addButton(texts.ok(), QDialogButtonBox::AcceptRole);
  ok->setObjectName("legacyExport-select-devices-ok");
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  column->addWidget(buttons);

  // Run after each change so that the widgets follow the state. A side without a device cannot be
  // clicked, and OK needs at least one device.
  const auto render = [=] {
    fromLeft->setEnabled(state->left.has_value());
    fromRight->setEnabled(state->right.has_value());
    const bool markLeft = !state->right || (state->left && state->marked == Chirality::left);
    const QSignalBlocker quietLeft(fromLeft), quietRight(fromRight);
    fromLeft->setChecked(markLeft && (state->left || state->right));
    fromRight->setChecked(!markLeft);
    ok->setEnabled(state->left || state->right);
  };
  const auto idOf = [](QComboBox* box) -> std::optional<std::string> {
    const auto data = box->currentData();
    if (!data.isValid()) return std::nullopt;
    return data.toString().toStdString();
  };
  QObject::connect(left, &QComboBox::currentIndexChanged, dialog, [=] {
    state->left = idOf(left);
    // Clearing the left device moves the mark to the right. The move lasts: choosing a left device
    // again leaves right marked until the mark is changed.
    if (!state->left && state->right) state->marked = Chirality::right;
    render();
  });
  QObject::connect(right, &QComboBox::currentIndexChanged, dialog, [=] {
    state->right = idOf(right);
    if (!state->right && state->left) state->marked = Chirality::left;
    render();
  });
  QObject::connect(fromLeft, &QRadioButton::clicked, dialog, [=] {
    state->marked = Chirality::left;
    render();
  });
  QObject::connect(fromRight, &QRadioButton::clicked, dialog, [=] {
    state->marked = Chirality::right;
    render();
  });
  render();
  const auto answer = co_await answerOf(dialog);
  // A dismissed dialog discards its changes; settingsChirality stays unset there, so settingsSide
  // falls back to left when the preselection has a left device.
  if (answer != QDialog::Accepted) co_return preselection.selected;
  SelectedDeviceIds confirmed;
  confirmed.leftId = state->left;
  confirmed.rightId = state->right;
  confirmed.settingsChirality = confirmedSettingsSide(state->left, state->right, state->marked);
  co_return confirmed;
}

}  // namespace quantorium
