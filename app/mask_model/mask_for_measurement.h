#pragma once
// Binding a mask to the devices of a measurement. A mask is drawn on the devices it was made with;
// a measurement's devices have other ids and configurations, and only their cell layout must match.
// Layouts match when every cell has the same outline after each geometry is normalised to its own
// bounding box (1 % of the box's extent on each axis), starting at any corner, in either direction.
//
//   auto bound = maskForMeasurement(mask, {{"TM-0001", configuration}});
//   if (!bound) snackBar(texts.maskNotCompatibleWithMeasurement());

#include <memory>
#include <string>

#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_mask.h"

namespace quantorium {

// Measurement devices by id, in the measurement's order.
using MeasurementConfigurations = InsertionOrderedMap<std::string, TesmarConfiguration>;

// Whether two geometries have the same cells (by scanning-order number) with the same normalised
// outlines. Labels, sides, z, status and absolute size and position are not compared.
bool areMaskGeometriesCompatible(const TesmarSensorGeometry& first, const TesmarSensorGeometry& second);

// The mask rebound to the measurement's devices, configurations and cells, or null when it cannot
// be applied. A mask without areas comes back as the same object. Costs up to 2n alignments per
// cell: callers that work per frame or per file bind once (see MaskMeasurementBinding).
std::shared_ptr<const TesmarMask> maskForMeasurement(const std::shared_ptr<const TesmarMask>& mask,
                                                     const MeasurementConfigurations& configurations);

// Remembers the last binding, so asking again for the same mask object and equal configurations
// gives the same result without comparing geometries again.
class MaskMeasurementBinding {
 public:
  std::shared_ptr<const TesmarMask> bind(const std::shared_ptr<const TesmarMask>& mask,
                                         const MeasurementConfigurations& configurations);

 private:
  std::shared_ptr<const TesmarMask> _mask;
  MeasurementConfigurations _configurations;
  std::shared_ptr<const TesmarMask> _bound;
  bool _valid = false;
};

}  // namespace quantorium
