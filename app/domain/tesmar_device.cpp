/*
 * Compares and serialises devices by looking through their decorators to the device inside.
 */
#include "domain/tesmar_device.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <typeinfo>

#include "foundation/text_form.h"

namespace quantorium {

bool TesmarDeviceDecorator::equals(const TesmarDevice* other) const {
  if (!other) return false;
  if (other == this) return true;
  if (const auto* decorator = dynamic_cast<const TesmarDeviceDecorator*>(other)) {
    // The call lands in the wrapped device's own equals, so nested decorators are peeled off layer
    // by layer on both sides.
    return _device->equals(decorator->decorated().get());
  }
  return _device->equals(other);
}

nlohmann::json TesmarDeviceConverter::toJson(const TesmarDevice& device) {
  // Tested first, so a decorator is always written as its wrapped device; the recursion handles
  // several layers.
  if (const auto* decorator = dynamic_cast<const TesmarDeviceDecorator*>(&device)) {
    return toJson(*decorator->decorated());
  }
  if (const auto* writable = dynamic_cast<const JsonWritableTesmarDevice*>(&device)) return writable->toJson();
  throw std::logic_error("Converting " + shortTypeName(typeid(device)) + " to JSON is not implemented");
}

}  // namespace quantorium
