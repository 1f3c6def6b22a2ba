#pragma once
// Putting a mask on the running measurement, or on the one just stopped and not yet saved: the
// change is bound to the measurement's id, and whether its file gets the new mask is asked later
// (confirmPendingLiveMaskSaves). The mask selection page and the mask editor page open over the
// measure tab.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mask_model/mask_for_measurement.h"
#include "mask_pages/mask_pages_context.h"
#include "measuring/ui/measuring_views.h"

namespace quantorium {

// The running measurement's configurations by device id, in its order.
MeasurementConfigurations measurementConfigurationsOf(const TesmarMeasuringStateMeasuring& measuring);

// A running measurement with at least one device.
bool isLiveMeasurement(const TesmarMeasuringState& state);

// Makes the mask (none: no mask) the active one, bound to the measurement: the given id, else the
// running measurement's. While measuring the mask is first mapped onto the measuring devices.
// False, changing nothing, when there is no id, the mask does not fit, the mask holder is closed,
// or the id is not the current Measuring or Done measurement's.
bool applyLiveMask(const MeasuringViews& views, std::shared_ptr<const TesmarMask> mask,
                   std::optional<std::filesystem::path> file, std::optional<std::string> measurementId = std::nullopt);

// What the mask pages take from the measuring views.
MaskPagesContext maskPagesContextOf(const MeasuringViews& views);

struct LiveMaskEditorOptions {
  bool createNew = false;
  std::shared_ptr<const TesmarMask> initialMask;
  std::optional<std::filesystem::path> initialMaskFile;
};

// Opens the editor bound to the running measurement; nothing when no measurement is live.
// Completes when the editor is closed.
QCoro::Task<> openLiveMaskEditor(QWidget* context, MeasuringViews views, LiveMaskEditorOptions options = {});

// Opens the library from the app bars; live or not is decided once, at opening.
QCoro::Task<> openLiveMaskSelection(QWidget* context, MeasuringViews views);

}  // namespace quantorium
