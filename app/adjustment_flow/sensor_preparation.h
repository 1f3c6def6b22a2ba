#pragma once
// Sensor preparation: each device's configuration or geometry, its cells, the sensor settings,
// the palettes and limits of the configurations, the warm-up count-down and the zeroing.
//
// Thread contract: the flow's event loop, as every run; no locks. The count-downs tick there too.

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

#include "adjustment_flow/flow_run.h"
#include "foundation/clock.h"

namespace quantorium {

inline constexpr std::chrono::milliseconds kWarmupDuration{60000};
inline constexpr int kZeroingAveragingCount = 50;

class SensorPreparation : private FlowRun {
 public:
  SensorPreparation(FlowRunContext& flow, Clock& clock) : FlowRun(flow), _clock(clock) {}

  QCoro::Task<> selectConfiguration(DeviceSelectConfiguration event);
  void setFile(AdjustmentFlowSetFile event);
  void addSensorGeometry(DeviceAdjustmentAddSensorGeometries event);
  void finishAddingSensorGeometries();
  QCoro::Task<> updateSensorGeometry(DeviceAdjustmentUpdateSensorGeometry event);
  QCoro::Task<> addSensorSettings(SetSensorSettings event);
  void resetSettingsDone();
  // Each changes every configuration on the event's geometry.
  void setPressureCutoff(const SetPressureCutoff& event);
  void setPressureResolution(const SetPressureResolution& event);
  void setColorPalette(const SetTesmarColorPalette& event);
  QCoro::Task<> warmupDevice(std::size_t index);
  QCoro::Task<> abortWarmUp(std::size_t index);
  void stopWarmUps();
  QCoro::Task<> zeroDevice(std::size_t index);

 private:
  void editConfigurations(const TesmarSensorGeometry& geometry,
                          const std::function<TesmarConfiguration(const TesmarConfiguration&)>& change);

  Clock& _clock;
};

}  // namespace quantorium
