#include "mask_editor/device_geometry_arrangement.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

#include "foundation/ascii_case.h"
#include "foundation/named_loggers.h"
#include "mask_editor/configuration_selection_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

void logArrangement(const std::string& text) { zelvoLog()->debug(std::string(kMaskCreationLogPrefix) + text); }

std::string lowerText(std::string text) {
  text = asciiLower(text);
  return text;
}

double geometryMinX(const TesmarConfiguration& configuration) { return configuration.sensorGeometry().minPointMm().x; }
double geometryMaxX(const TesmarConfiguration& configuration) { return configuration.sensorGeometry().maxPointMm().x; }

std::shared_ptr<const TesmarMask> maskWith(const TesmarMask& mask, std::vector<TesmarArea> areas) {
  return std::make_shared<const TesmarMask>(mask.withAreas(std::move(areas)));
}

}  // namespace

int chiralityRank(const TesmarAreaForDevice& part) {
  return lowerText(part.initialConfiguration().sensorGeometry().sensorChirality()) == "left" ? 0 : 1;
}

std::vector<const TesmarAreaForDevice*> devicesInDisplayOrder(const TesmarArea& area) {
  std::vector<const TesmarAreaForDevice*> parts;
  for (const auto& part : area.areasForDevices()) parts.push_back(&part);
  std::stable_sort(parts.begin(), parts.end(), [](const TesmarAreaForDevice* a, const TesmarAreaForDevice* b) {
    if (a->position().position.x != b->position().position.x) return a->position().position.x < b->position().position.x;
    if (chiralityRank(*a) != chiralityRank(*b)) return chiralityRank(*a) < chiralityRank(*b);
    return a->deviceId() < b->deviceId();
  });
  return parts;
}

std::optional<std::string> deviceIdAtDisplayIndex(const TesmarArea& area, std::size_t displayIndex) {
  const auto parts = devicesInDisplayOrder(area);
  if (displayIndex >= parts.size()) return std::nullopt;
  return parts[displayIndex]->deviceId();
}

InsertionOrderedMap<std::string, DeviceGeometryOriginInMaskSpace> computeLeftToRightPlacements(
    const InsertionOrderedMap<std::string, TesmarSensorGeometry>& geometries) {
  std::vector<const std::pair<std::string, TesmarSensorGeometry>*> ordered;
  for (const auto& entry : geometries) ordered.push_back(&entry);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return lowerText(a->second.sensorChirality()) == "left" && lowerText(b->second.sensorChirality()) != "left";
  });
  InsertionOrderedMap<std::string, DeviceGeometryOriginInMaskSpace> placements;
  double offset = 0;
  for (const auto* entry : ordered) {
    const double minX = entry->second.minPointMm().x;
    placements.emplace_back(entry->first, DeviceGeometryOriginInMaskSpace{Point3{offset - minX, 0, 0}});
    offset += entry->second.maxPointMm().x - minX;
  }
  return placements;
}

bool isDeviceIdUsed(const TesmarMask& mask, const std::string& deviceId, const std::optional<std::string>& ignoredDeviceId) {
  if (ignoredDeviceId && *ignoredDeviceId == deviceId) return false;
  return std::any_of(mask.areas().begin(), mask.areas().end(), [&](const TesmarArea& area) {
    return std::any_of(area.areasForDevices().begin(), area.areasForDevices().end(),
                       [&](const TesmarAreaForDevice& part) { return part.deviceId() == deviceId; });
  });
}

bool moveDeviceGeometry(TesmarMaskEditorState& editor, std::size_t areaIndex, const std::string& deviceId, int step) {
  const auto& areas = editor.mask()->areas();
  std::optional<std::size_t> from;
  std::vector<const TesmarAreaForDevice*> order;
  if (areaIndex < areas.size()) {
    order = devicesInDisplayOrder(areas[areaIndex]);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i]->deviceId() == deviceId) {
        from = i;
        break;
      }
    }
  }
  const long long target = from ? static_cast<long long>(*from) + step : -1;
  if (!from || target < 0 || target >= static_cast<long long>(order.size())) {
    zelvoLog()->warning(std::string(kMaskCreationLogPrefix) + "Cannot move device " + deviceId + " by " +
                        std::to_string(step) + " from display index " + (from ? std::to_string(*from) : "-1"));
    return false;
  }
  const std::string other = order[static_cast<std::size_t>(target)]->deviceId();
  editor.edit([&] {
    std::vector<TesmarArea> next;
    for (const auto& area : editor.mask()->areas()) {
      const TesmarAreaForDevice* mine = nullptr;
      const TesmarAreaForDevice* theirs = nullptr;
      for (const auto& part : area.areasForDevices()) {
        if (!mine && part.deviceId() == deviceId) mine = &part;
        if (!theirs && part.deviceId() == other) theirs = &part;
      }
      if (!mine || !theirs) {
        next.push_back(area);
        continue;
      }
      const auto minePosition = mine->position();
      const auto theirPosition = theirs->position();
      std::vector<TesmarAreaForDevice> parts;
      for (const auto& part : area.areasForDevices()) {
        if (part.deviceId() == deviceId) {
          parts.push_back(part.withPosition(theirPosition));
        } else if (part.deviceId() == other) {
          parts.push_back(part.withPosition(minePosition));
        } else {
          parts.push_back(part);
        }
      }
      next.push_back(area.withAreasForDevices(std::move(parts)));
    }
    editor.setMask(maskWith(*editor.mask(), std::move(next)));
  });
  logArrangement("Moved device " + deviceId + " by " + std::to_string(step) + " position and swapped it with " + other +
                 " across " + std::to_string(editor.mask()->areas().size()) + " area(s)");
  return true;
}

void addDeviceGeometry(TesmarMaskEditorState& editor, const TesmarConfiguration& configuration) {
  const std::string id = configuration.hardwareIdentifiers().tesmarId();
  const double minX = geometryMinX(configuration);
  editor.edit([&] {
    std::vector<TesmarArea> next;
    for (const auto& area : editor.mask()->areas()) {
      double rightEdge = 0;
      for (const auto& part : area.areasForDevices()) {
        rightEdge = std::max(rightEdge, part.position().position.x + geometryMaxX(part.initialConfiguration()));
      }
      auto parts = area.areasForDevices();
      parts.emplace_back(id, configuration, DeviceGeometryOriginInMaskSpace{Point3{rightEdge - minX, 0, 0}},
                         std::vector<TesmarAreaCell>{});
      next.push_back(area.withAreasForDevices(std::move(parts)));
    }
    editor.setMask(maskWith(*editor.mask(), std::move(next)));
    auto& configurations = editor.mutableConfigurations();
    std::erase_if(configurations, [&](const auto& entry) { return entry.first == id; });
    configurations.emplace_back(id, configuration);
  });
  logArrangement("Added geometry for device " + id + " to " + std::to_string(editor.mask()->areas().size()) + " area(s)");
}

void switchDeviceGeometry(TesmarMaskEditorState& editor, const std::string& deviceId,
                          const TesmarConfiguration& configuration) {
  const std::string newId = configuration.hardwareIdentifiers().tesmarId();
  editor.edit([&] {
    std::vector<TesmarArea> next;
    for (const auto& area : editor.mask()->areas()) {
      auto parts = area.areasForDevices();
      for (auto& part : parts) {
        if (part.deviceId() == deviceId) part = part.copyWithNewValidConfiguration(configuration);
      }
      next.push_back(area.withAreasForDevices(std::move(parts)));
    }
    editor.setMask(maskWith(*editor.mask(), std::move(next)));
    auto& configurations = editor.mutableConfigurations();
    std::erase_if(configurations, [&](const auto& entry) { return entry.first == deviceId || entry.first == newId; });
    configurations.emplace_back(newId, configuration);
  });
  logArrangement("Switched device configuration from " + deviceId + " to " + newId + " across " +
                 std::to_string(editor.mask()->areas().size()) + " area(s)");
}

bool deleteDeviceGeometry(TesmarMaskEditorState& editor, const std::string& deviceId) {
  const auto& areas = editor.mask()->areas();
  if (areas.empty() || areas.front().areasForDevices().size() <= 1) {
    zelvoLog()->warning(std::string(kMaskCreationLogPrefix) + "Refusing to delete device configuration " + deviceId +
                        " because it is the last configuration");
    return false;
  }
  editor.edit([&] {
    std::vector<TesmarArea> next;
    for (const auto& area : editor.mask()->areas()) {
      auto parts = area.areasForDevices();
      std::erase_if(parts, [&](const TesmarAreaForDevice& part) { return part.deviceId() == deviceId; });
      next.push_back(area.withAreasForDevices(std::move(parts)));
    }
    editor.setMask(maskWith(*editor.mask(), std::move(next)));
    std::erase_if(editor.mutableConfigurations(), [&](const auto& entry) { return entry.first == deviceId; });
  });
  logArrangement("Deleted device configuration " + deviceId + " from " + std::to_string(editor.mask()->areas().size()) +
                 " area(s); " + std::to_string(editor.mask()->areas().front().areasForDevices().size()) +
                 " device configuration(s) remain");
  return true;
}

DeviceGeometryArrangement::DeviceGeometryArrangement(QWidget* host, TesmarMaskEditorState& editor)
    : QObject(host), _host(host), _editor(editor) {}

void DeviceGeometryArrangement::showSnackBar(const QString& text) {
  if (auto* messenger = SnackBarMessenger::of(_host)) messenger->showSnackBar(text);
}

QWidget* DeviceGeometryArrangement::buildGeometryActions(std::size_t areaIndex, std::size_t displayIndex, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("geometry-actions");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch();
  const auto& areas = _editor.mask()->areas();
  if (areaIndex >= areas.size()) return row;
  const auto order = devicesInDisplayOrder(areas[areaIndex]);
  if (displayIndex >= order.size()) return row;
  const std::string deviceId = order[displayIndex]->deviceId();
  const std::size_t last = order.size() - 1;
  const auto& texts = uiTexts(_host);
  const auto add = [&](const char* name, QStyle::StandardPixmap icon, const QString& tooltip, auto action) {
    auto* button = new QToolButton(row);
    button->setObjectName(name);
    button->setIcon(row->style()->standardIcon(icon));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setMinimumSize(36, 36);
    button->setIconSize(QSize(24, 24));
    connect(button, &QToolButton::clicked, this, action);
    layout->addWidget(button);
  };
  if (displayIndex >= 1) {
    add("geometry-move-left", QStyle::SP_ArrowLeft, texts.moveGeometryLeft(),
        [this, areaIndex, deviceId] { moveDeviceGeometry(_editor, areaIndex, deviceId, -1); });
  }
  if (displayIndex < last) {
    add("geometry-move-right", QStyle::SP_ArrowRight, texts.moveGeometryRight(),
        [this, areaIndex, deviceId] { moveDeviceGeometry(_editor, areaIndex, deviceId, +1); });
  }
  add("geometry-switch", QStyle::SP_BrowserReload, texts.switchConfiguration(),
      [this, deviceId] { switchDeviceConfiguration(deviceId); });
  add("geometry-delete", QStyle::SP_TrashIcon, texts.deleteGeometry(), [this, deviceId] { deleteDeviceConfiguration(deviceId); });
  if (displayIndex == last) {
    add("geometry-add", QStyle::SP_FileDialogNewFolder, texts.addGeometry(), [this] { addDeviceConfiguration(); });
  }
  layout->addStretch();
  return row;
}

void DeviceGeometryArrangement::addDeviceConfiguration() {
  logArrangement("Starting add-geometry configuration flow");
  const auto& texts = uiTexts(_host);
  auto* dialog = new ConfigurationSelectionDialog(
      {.title = texts.addGeometry(),
       .instructions = texts.addGeometryInstructions(),
       .confirmLabel = texts.addGeometry(),
       .currentConfiguration = std::nullopt,
       .isDeviceIdUsed = [this](const std::string& id) { return isDeviceIdUsed(*_editor.mask(), id); },
       .checks = {},
       .overrideAllowed = false,
       .showCompatibilityWarning = false},
      _host);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::finished, this, [this, dialog](int) {
    const auto chosen = dialog->chosenConfiguration();
    if (!chosen) {
      logArrangement("Add-geometry configuration flow canceled");
      return;
    }
    addDeviceGeometry(_editor, *chosen);
  });
  dialog->open();
}

void DeviceGeometryArrangement::switchDeviceConfiguration(const std::string& deviceId) {
  logArrangement("Starting configuration switch for device " + deviceId);
  const auto& texts = uiTexts(_host);
  const auto& configurations = _editor.configurations();
  const auto current = std::find_if(configurations.begin(), configurations.end(),
                                    [&](const auto& entry) { return entry.first == deviceId; });
  if (current == configurations.end()) {
    zelvoLog()->error(std::string(kMaskCreationLogPrefix) + "Cannot switch configuration because the current configuration for device " +
                      deviceId + " is unavailable");
    showSnackBar(texts.oldConfigurationNotFound(QString::fromStdString(deviceId)));
    return;
  }
  auto* dialog = new ConfigurationSelectionDialog(
      {.title = texts.switchConfiguration(),
       .instructions = texts.switchConfigurationInstructions(),
       .confirmLabel = texts.switchConfiguration(),
       .currentConfiguration = current->second,
       .isDeviceIdUsed = [this, deviceId](const std::string& id) { return isDeviceIdUsed(*_editor.mask(), id, deviceId); },
       .checks = switchConfigurationChecks(texts),
       .overrideAllowed = false,
       .showCompatibilityWarning = true},
      _host);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::finished, this, [this, dialog, deviceId](int) {
    const auto chosen = dialog->chosenConfiguration();
    if (!chosen) {
      logArrangement("Configuration switch for device " + deviceId + " canceled");
      return;
    }
    switchDeviceGeometry(_editor, deviceId, *chosen);
  });
  dialog->open();
}

void DeviceGeometryArrangement::deleteDeviceConfiguration(const std::string& deviceId) {
  const auto& texts = uiTexts(_host);
  showSnackBar(deleteDeviceGeometry(_editor, deviceId) ? texts.configurationDeleted() : texts.cannotDeleteLastConfiguration());
}

}  // namespace quantorium
