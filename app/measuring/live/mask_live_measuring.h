#pragma once
// The measuring state holder as the mask editor's pressure source sees it: the running
// measurement's id and each measuring device's adjusted frame stream, by device id.
//
//   auto* source = new MaskPressureSource({.liveDeviceIds = ids, .live = maskLiveMeasuringOf(bloc)});

#include <memory>
#include <optional>

#include "mask_results/mask_pressure_source.h"
#include "measuring/tesmar_measuring_bloc.h"

namespace quantorium {

// The running measurement (measuring, also with an error), or none.
std::optional<MaskLiveMeasurement> maskLiveMeasurementOf(const TesmarMeasuringState& state);

std::shared_ptr<const MaskLiveMeasuring> maskLiveMeasuringOf(std::shared_ptr<TesmarMeasuringBloc> bloc);

}  // namespace quantorium
