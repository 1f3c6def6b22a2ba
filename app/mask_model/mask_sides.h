#pragma once
// The texts masks compare: names and ids without surrounding white space, and the side of a
// device ("left", "right", ...) as its geometry's chirality, trimmed and lower-cased.

#include <string>
#include <string_view>

#include "domain/tesmar_mask.h"

namespace quantorium {

std::string trimmedText(std::string_view text);
std::string sensorSideOf(const TesmarConfiguration& configuration);
// Whether the part selects at least one cell.
inline bool isActivePart(const TesmarAreaForDevice& part) { return !part.activeCells().empty(); }

}  // namespace quantorium
