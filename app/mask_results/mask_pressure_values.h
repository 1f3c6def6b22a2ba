#pragma once
// The table of area values below the mask editor: for the frames it shows, every area's force,
// peak pressure and contact area, once for all devices together ("Total") and once per device.
// Values are computed as frames arrive (nothing allocated per frame); their texts are written at
// the next event-loop turn, so a burst of frames is formatted once. Texts are fixed English.
//
//   auto* table = new MaskPressureValues(displaySettings);
//   table->setInputs(visibleAreas, frames, deviceIds);
//   table->setFrames(nextFrames);

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/stream.h"
#include "mask_results/mask_result_channel.h"

class QGridLayout;
class QLabel;
class QHBoxLayout;

namespace quantorium {

class DisplaySettingsCubit;

class MaskPressureValues : public QWidget {
 public:
  static constexpr int kMaxHeight = 210;
  static constexpr const char* kNoValue = "\u2014";

  explicit MaskPressureValues(std::shared_ptr<DisplaySettingsCubit> displaySettings, QWidget* parent = nullptr);

  // The areas as rows, the current frames and the devices with a group of their own.
  void setInputs(std::vector<TesmarArea> areas, const MaskFramesByDevice& frames, std::vector<std::string> deviceIds);
  // New frames for the same areas and devices.
  void setFrames(const MaskFramesByDevice& frames);
  // Writes the pending texts now (the next event-loop turn does it otherwise).
  void refreshNow();

  // The device groups: deviceIds, or else the areas' devices in order of first appearance.
  static std::vector<std::string> deviceListOf(const std::vector<TesmarArea>& areas, const std::vector<std::string>& deviceIds);

  // For looking at what shows: group 0 is "Total"; column 0 the name, 1..3 force, peak, area.
  int groupCount() const { return static_cast<int>(_groups.size()); }
  QString groupTitle(int group) const;
  QString cellText(int group, int row, int column) const;
  const std::optional<MaskFrameValues>& values(int group, int row) const;

 private:
  struct Group {
    std::optional<std::string> deviceId;
    QWidget* box = nullptr;
    QLabel* title = nullptr;
    std::vector<std::array<QLabel*, 4>> rows;
  };

  void rebuildStructure();
  void compute(const MaskFramesByDevice& frames);
  void writeTexts();

  std::shared_ptr<DisplaySettingsCubit> _displaySettings;
  Subscription _settings;
  std::vector<TesmarArea> _areas;
  std::vector<std::string> _deviceIds;
  std::vector<MaskResultChannel> _channels;
  std::vector<Group> _groups;
  // group-major: _values[group * areas + row]
  std::vector<std::optional<MaskFrameValues>> _values;
  QHBoxLayout* _strip = nullptr;
  QTimer _refresh;
  bool _dirty = false;
};

}  // namespace quantorium
