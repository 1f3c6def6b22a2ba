/*
 * Cuts white space off both ends of a text and derives a device's side from it, so " Right " and
 * "right" compare equal.
 */
#include "mask_model/mask_sides.h"

#include <algorithm>
#include <cctype>

#include "foundation/ascii_case.h"

namespace quantorium {

namespace {
// The cast matters because std::isspace is undefined for negative char values.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string trimmedText(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string sensorSideOf(const TesmarConfiguration& configuration) {
  std::string side = trimmedText(configuration.sensorGeometry().sensorChirality());
  side = asciiLower(side);
  return side;
}

}  // namespace quantorium
