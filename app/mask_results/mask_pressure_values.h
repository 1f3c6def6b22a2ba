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

// The table's values without the widget: one result channel per area, group 0 for all devices
// and one group per device; compute() fills preallocated slots, nothing allocated per frame.
class MaskPressureValuesModel {
 public:
  // Rebuilds the channels and slots when the areas or devices differ; true when they did.
  bool setInputs(std::vector<TesmarArea> areas, std::vector<std::string> deviceIds);
  void compute(const MaskFramesByDevice& frames);

  const std::vector<TesmarArea>& areas() const { return _areas; }
  const std::vector<MaskResultChannel>& channels() const { return _channels; }
  // None for the Total group.
  const std::vector<std::optional<std::string>>& groupDevices() const { return _groupDevices; }
  const std::optional<MaskFrameValues>& values(std::size_t group, std::size_t row) const {
    return _values[group * _areas.size() + row];
  }

 private:
  std::vector<TesmarArea> _areas;
  std::vector<std::string> _deviceIds;
  std::vector<MaskResultChannel> _channels;
  std::vector<std::optional<std::string>> _groupDevices{std::nullopt};
  std::vector<std::optional<MaskFrameValues>> _values;  // group-major
};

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
  const MaskPressureValuesModel& model() const { return _model; }

 private:
  struct Group {
    std::optional<std::string> deviceId;
    QWidget* box = nullptr;
    QLabel* title = nullptr;
    std::vector<std::array<QLabel*, 4>> rows;
  };

  void rebuildStructure();
  void writeTexts();

  std::shared_ptr<DisplaySettingsCubit> _displaySettings;
  Subscription _settings;
  MaskPressureValuesModel _model;
  std::vector<Group> _groups;
  QHBoxLayout* _strip = nullptr;
  QTimer _refresh;
  bool _dirty = false;
};

}  // namespace quantorium
