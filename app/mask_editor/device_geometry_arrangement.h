#pragma once
// The device geometries of a mask laid side by side in the mask plane (mm) and the editor's
// actions on them: move a geometry one place left or right, add another device's geometry, switch
// a device to another configuration, delete a device. Every change is one history edit.
//
//   DeviceGeometryArrangement arrangement(editorWidget, editor);
//   row->addWidget(arrangement.buildGeometryActions(areaIndex, displayIndex));

#include <QObject>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_mask.h"
#include "mask_model/mask_editor_history.h"

namespace quantorium {

// 0 for a geometry whose chirality (lower case) is "left", else 1.
int chiralityRank(const TesmarAreaForDevice& part);
// Placement x ascending, left geometries first on ties, then device id.
std::vector<const TesmarAreaForDevice*> devicesInDisplayOrder(const TesmarArea& area);
std::optional<std::string> deviceIdAtDisplayIndex(const TesmarArea& area, std::size_t displayIndex);

// Left geometries first (then map order), each placed so that it starts where the one before ends,
// the first at x = 0.
InsertionOrderedMap<std::string, DeviceGeometryOriginInMaskSpace> computeLeftToRightPlacements(
    const InsertionOrderedMap<std::string, TesmarSensorGeometry>& geometries);

// Whether some area has a part of the device, other than the ignored one.
bool isDeviceIdUsed(const TesmarMask& mask, const std::string& deviceId,
                    const std::optional<std::string>& ignoredDeviceId = std::nullopt);

// The edits themselves, without dialogs.
// Swaps the device's placement with its neighbour's (in the area's display order) in every area;
// false, with a warning, when there is no neighbour that way.
bool moveDeviceGeometry(TesmarMaskEditorState& editor, std::size_t areaIndex, const std::string& deviceId, int step);
// Appends the device to every area at the area's right edge (never left of x = 0) and to the map.
void addDeviceGeometry(TesmarMaskEditorState& editor, const TesmarConfiguration& configuration);
// Rebinds the device's parts to the configuration (its tesmarId becomes their id); the map entry
// moves to the end under the new id.
void switchDeviceGeometry(TesmarMaskEditorState& editor, const std::string& deviceId,
                          const TesmarConfiguration& configuration);
// Removes the device from every area and the map; false when it is the first area's only device.
bool deleteDeviceGeometry(TesmarMaskEditorState& editor, const std::string& deviceId);

// The flows behind the geometry action buttons: dialogs, then the edits above, and snack bars
// through the messenger provided above `host`.
class DeviceGeometryArrangement : public QObject {
 public:
  DeviceGeometryArrangement(QWidget* host, TesmarMaskEditorState& editor);

  // Buttons for the geometry at the display index of the area: "geometry-move-left",
  // "geometry-move-right", "geometry-switch", "geometry-delete", "geometry-add", each only where
  // it applies.
  QWidget* buildGeometryActions(std::size_t areaIndex, std::size_t displayIndex, QWidget* parent = nullptr);

  void addDeviceConfiguration();
  void switchDeviceConfiguration(const std::string& deviceId);
  void deleteDeviceConfiguration(const std::string& deviceId);

 private:
  void showSnackBar(const QString& text);

  QWidget* _host;
  TesmarMaskEditorState& _editor;
};

}  // namespace quantorium
