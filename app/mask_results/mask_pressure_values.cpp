/*
 * Shows each area's force, peak pressure and contact area in a scrollable strip of boxes, one for
 * all devices together and one per listed device. New inputs go through the model first, which
 * tells whether its channels and value slots changed; only then are the widgets rebuilt. Frames
 * are computed into the slots at once, while the label texts wait for a zero-time timer and the
 * dirty flag. Model and widgets share the same group and row indexes, so a change of structure in
 * the model has to reach the widgets before texts are written.
 */
#include "mask_results/mask_pressure_values.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/formatting.h"
#include "mask_model/mask_area_names.h"
#include "settings/display_settings_cubit.h"

namespace quantorium {

namespace {

QLabel* valueLabel(const QString& text, bool numeric) {
  auto* label = new QLabel(text);
  label->setAlignment((numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  label->setMinimumHeight(32);
  label->setMaximumHeight(36);
  return label;
}

}  // namespace

// Builds the strip once and fills it through rebuildStructure, so even before the first inputs the
// Total box shows with its headings and no rows.
MaskPressureValues::MaskPressureValues(std::shared_ptr<DisplaySettingsCubit> displaySettings, QWidget* parent)
    : QWidget(parent), _displaySettings(std::move(displaySettings)) {
  setObjectName("mask-pressure-values");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* strip = new QWidget;
  _strip = new QHBoxLayout(strip);
  _strip->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  scroll->setWidget(strip);
  outer->addWidget(scroll);
  setMaximumHeight(kMaxHeight);
  _refresh.setSingleShot(true);
  _refresh.setInterval(0);
  connect(&_refresh, &QTimer::timeout, this, [this] { refreshNow(); });
  if (_displaySettings) {
    // Changed settings can alter the number of digits without any new frame, so the texts are
    // marked stale by hand; otherwise refreshNow would skip them.
    _settings = _displaySettings->stream().listen([this](const DisplaySettingsState&) {
      _dirty = true;
      refreshNow();
    });
  }
  rebuildStructure();
}

// An explicit list wins unchanged. Otherwise areas with parts on B, A and then B, C give B, A, C;
// this order also sets the order of the boxes and their numbers.
std::vector<std::string> MaskPressureValues::deviceListOf(const std::vector<TesmarArea>& areas,
                                                          const std::vector<std::string>& deviceIds) {
  if (!deviceIds.empty()) return deviceIds;
  std::vector<std::string> devices;
  for (const auto& area : areas) {
    for (const auto& part : area.areasForDevices()) {
      if (std::find(devices.begin(), devices.end(), part.deviceId()) == devices.end()) devices.push_back(part.deviceId());
    }
  }
  return devices;
}

bool MaskPressureValuesModel::setInputs(std::vector<TesmarArea> areas, std::vector<std::string> deviceIds) {
  auto devices = MaskPressureValues::deviceListOf(areas, deviceIds);
  // Compares the resolved device list, so passing an empty list and later the same devices by name
  // rebuilds nothing. The order counts: A, B and B, A differ. The size check makes sure the slots
  // really fit the groups and areas before they are kept.
  if (areas == _areas && devices == _deviceIds && _values.size() == _groupDevices.size() * _areas.size()) return false;
  _areas = std::move(areas);
  _deviceIds = std::move(devices);
  _channels.clear();
  const MaskAreaNames names;
  // Channels stay parallel to the areas, because compute and the widgets use one row index for
  // both.
  for (const auto& area : _areas) _channels.emplace_back(area, names.displayName(area));
  // The empty entry comes first and stands for the total, so device n of the list is group n + 1.
  // Two devices and three areas give three groups and nine slots.
  _groupDevices.assign(1, std::nullopt);
  for (const auto& id : _deviceIds) _groupDevices.emplace_back(id);
  _values.assign(_groupDevices.size() * _areas.size(), std::nullopt);
  return true;
}

// Overwrites every slot, so values of earlier frames never linger. With three areas, group 2 and
// row 1 land in slot 2 * 3 + 1 = 7, the same formula values() reads with.
void MaskPressureValuesModel::compute(const MaskFramesByDevice& frames) {
  const std::size_t rows = _areas.size();
  for (std::size_t g = 0; g < _groupDevices.size(); ++g) {
    const auto& deviceId = _groupDevices[g];
    for (std::size_t r = 0; r < rows; ++r) {
      _values[g * rows + r] = deviceId ? _channels[r].calculateValues(frames, std::string_view(*deviceId))
                                       : _channels[r].calculateValues(frames);
    }
  }
}

void MaskPressureValues::setInputs(std::vector<TesmarArea> areas, const MaskFramesByDevice& frames,
                                   std::vector<std::string> deviceIds) {
  // A rebuild empties the model's slots, so setFrames has to follow it; it also runs when the
  // structure stays, as the frames may still be new.
  if (_model.setInputs(std::move(areas), std::move(deviceIds))) rebuildStructure();
  setFrames(frames);
}

void MaskPressureValues::rebuildStructure() {
  // Deleting a box deletes its labels too, as Qt children. The trailing stretch is an item without
  // a widget, for which deleting null does nothing; taking it out as well keeps a single stretch
  // after each rebuild.
  while (auto* item = _strip->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // The groups only borrow label pointers, which dangle once the boxes are gone, so they are
  // dropped before new ones are made.
  _groups.clear();
  const auto& groupDevices = _model.groupDevices();
  const auto& areas = _model.areas();
  for (std::size_t g = 0; g < groupDevices.size(); ++g) {
    Group group;
    group.deviceId = groupDevices[g];
    auto* box = new QFrame;
    box->setObjectName(QString::fromStdString(group.deviceId ? "mask-values-device-" + *group.deviceId : "mask-values-total"));
    // The selector names this box alone; a bare border rule would be inherited by the labels
    // inside it.
    box->setStyleSheet("#" + box->objectName() + " { border: 1px solid palette(mid); border-radius: 6px; }");
    auto* column = new QVBoxLayout(box);
    // Group 0 is the total, so the index already counts devices from 1. The id is filled in last,
    // so a percent sign within it is not taken for a placeholder.
    group.title = new QLabel(group.deviceId ? QString("Device %1 \u00B7 %2").arg(g).arg(QString::fromStdString(*group.deviceId))
                                            : QString("Total"));
    QFont bold = group.title->font();
    bold.setBold(true);
    group.title->setFont(bold);
    column->addWidget(group.title);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 0, 12, 0);
    grid->setHorizontalSpacing(16);
    const QStringList headings = {"Mask", "Force (N)", "Peak (kPa)", "Area (cm\u00B2)"};
    for (int c = 0; c < headings.size(); ++c) {
      auto* heading = valueLabel(headings[c], c > 0);
      heading->setFixedHeight(32);
      heading->setFont(bold);
      grid->addWidget(heading, 0, c);
    }
    for (std::size_t r = 0; r < areas.size(); ++r) {
      const auto& area = areas[r];
      auto* nameCell = new QWidget;
      auto* nameRow = new QHBoxLayout(nameCell);
      nameRow->setContentsMargins(0, 0, 0, 0);
      nameRow->setSpacing(6);
      auto* square = new QLabel;
      square->setFixedSize(12, 12);
      // An area without a colour keeps its empty square, so the names stay aligned. Alpha is kept
      // in the text: 0x80FF0000 becomes #80ff0000.
      if (area.colorAsArgb()) {
        square->setStyleSheet(QString("background: %1;").arg(QColor::fromRgba(*area.colorAsArgb()).name(QColor::HexArgb)));
      }
      auto* name = valueLabel(QString::fromStdString(_model.channels()[r].displayName()), false);
      nameRow->addWidget(square);
      nameRow->addWidget(name, 1);
      // Grid row 0 holds the headings, so area r sits in grid row r + 1.
      grid->addWidget(nameCell, static_cast<int>(r) + 1, 0);
      // The array index equals the grid column. Column 0 is the name, written only here;
      // writeTexts touches columns 1 to 3.
      std::array<QLabel*, 4> cells{name, nullptr, nullptr, nullptr};
      for (int c = 1; c < 4; ++c) {
        cells[static_cast<std::size_t>(c)] = valueLabel(kNoValue, true);
        grid->addWidget(cells[static_cast<std::size_t>(c)], static_cast<int>(r) + 1, c);
      }
      group.rows.push_back(cells);
    }
    column->addLayout(grid);
    group.box = box;
    _strip->addWidget(box, 0, Qt::AlignTop);
    _groups.push_back(std::move(group));
  }
  _strip->addStretch();
  // The new cells hold only dashes, even if values exist, so the next refresh must write them all.
  _dirty = true;
}

void MaskPressureValues::setFrames(const MaskFramesByDevice& frames) {
  _model.compute(frames);
  _dirty = true;
  // A running timer is left alone: the first frame of a burst starts it, and later ones only
  // replace the values it will find.
  if (!_refresh.isActive()) _refresh.start();
}

// If this is called directly while the timer is pending, the later timeout finds the flag cleared
// and does nothing.
void MaskPressureValues::refreshNow() {
  if (_dirty) writeTexts();
  _dirty = false;
}

void MaskPressureValues::writeTexts() {
  const auto settings = _displaySettings ? _displaySettings->state() : DisplaySettingsState();
  const std::size_t rows = _model.areas().size();
  for (std::size_t g = 0; g < _groups.size(); ++g) {
    for (std::size_t r = 0; r < rows; ++r) {
      const auto& values = _model.values(g, r);
      auto& cells = _groups[g].rows[r];
      // A dash means that no value could be formed, for example because a needed frame is absent;
      // it is not the same as a zero.
      if (!values) {
        for (int c = 1; c < 4; ++c) cells[static_cast<std::size_t>(c)]->setText(kNoValue);
        continue;
      }
      cells[1]->setText(QString::fromStdString(formatFixed(values->forceN, static_cast<int>(settings.fractionDigitsForce))));
      cells[2]->setText(QString::fromStdString(formatFixed(values->peakPressurekPa, static_cast<int>(settings.fractionDigitsPressure))));
      cells[3]->setText(QString::fromStdString(formatFixed(values->areaSqCm, static_cast<int>(settings.fractionDigitsArea))));
    }
  }
}

QString MaskPressureValues::groupTitle(int group) const { return _groups.at(static_cast<std::size_t>(group)).title->text(); }

// Returns what the label shows, which can lag behind values() until the next refresh. An index out
// of range throws, as at() checks it, also for a negative one after the cast.
QString MaskPressureValues::cellText(int group, int row, int column) const {
  return _groups.at(static_cast<std::size_t>(group)).rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column))->text();
}

const std::optional<MaskFrameValues>& MaskPressureValues::values(int group, int row) const {
  return _model.values(static_cast<std::size_t>(group), static_cast<std::size_t>(row));
}

}  // namespace quantorium
