#pragma once
// Two dialogs of the preview's chart items: the pressure filter's settings and the devices a
// basic gait analysis looks at.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_measurement.h"
#include "mask_results/mask_chart_viewport.h"
#include "pressure_charts/tesmar_chart_state.h"
#include "pressure_charts/tesmar_totals.h"

class QWidget;

namespace quantorium {

// The four values typed, or none when cancelled. Apply keeps the dialog open with "Please enter
// valid filter parameters" unless each value reads: a threshold of 0 or more, step and reversal
// above 0, a whole frame count of 1 or more (a decimal point only; no comma).
QCoro::Task<std::optional<TesmarPressureHysteresisFilter>> askFilterSettings(QWidget* context,
                                                                             TesmarPressureHysteresisFilter current);
// What the dialog accepts; none for input it refuses.
std::optional<TesmarPressureHysteresisFilter> filterFromTexts(const QString& threshold, const QString& step,
                                                              const QString& reversal, const QString& minOffFrames);

// Up to two of the measurement's devices, in the order they were ticked; none when cancelled.
QCoro::Task<std::optional<std::vector<std::string>>> chooseGaitDevices(QWidget* context,
                                                                       RawTesmarMeasurementInformation info);

// The windows the preview's mask charts start with, by mask metric (force, pressure, mean pressure,
// area): the loaded chunk's time span in seconds (one second when it is a single frame) over 0 to
// the nice maximum of the metric's loaded axis maximum (1 when that is not above 0).
std::map<int, MaskChartRange> previewChartValueRanges(const TesmarChartLoaded& chart);

inline constexpr const char* kFilterSettingsDialog = "preview-filter-settings";
inline constexpr const char* kGaitDevicesDialog = "preview-gait-devices";

}  // namespace quantorium
