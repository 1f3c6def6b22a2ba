/*
 * Sorts devices into a fixed order and gives each a colour by its side, with lighter shades for
 * further devices of the same side. The order depends only on the geometry's chirality and the id,
 * while the colour's side is looked for in the id first, so a device can be sorted as left and
 * coloured as right. Positions in the sorted order also pick the fallback colours.
 */
#include "pressure_views/tesmar_device_palette.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "foundation/ascii_case.h"

namespace quantorium {

namespace {

enum class Side { left, right, none, unknown };

constexpr std::uint32_t kBlue = 0xFF1976D2;
constexpr std::uint32_t kRed = 0xFFD32F2F;
constexpr std::uint32_t kOrange = 0xFFFB8C00;
constexpr std::array<std::uint32_t, 10> kFallbackColors = {0xFF1976D2, 0xFFD32F2F, 0xFFFBC02D, 0xFFFB8C00,
                                                           0xFF388E3C, 0xFF00897B, 0xFF303F9F, 0xFFFFC107,
                                                           0xFF7B1FA2, 0xFF455A64};

std::string lowerCased(std::string_view text) {
  std::string out(text);
  out = asciiLower(out);
  return out;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

const std::string& idOf(const TesmarOfflineDeviceInformation& d) {
  return d.configuration().hardwareIdentifiers().tesmarId();
}
const std::string& chiralityOf(const TesmarOfflineDeviceInformation& d) {
  return d.configuration().sensorGeometry().sensorChirality();
}

// Sorts left, none, right, then anything else, including an empty text. Matching is by substring
// and ignores ASCII case.
int chiralitySortKey(const std::string& chirality) {
  const auto lower = lowerCased(chirality);
  if (contains(lower, "left")) return 0;
  if (contains(lower, "none")) return 1;
  if (contains(lower, "right")) return 2;
  return 3;
}

// The id is asked before the geometry, so an id ending in "r" makes a right device whatever the
// geometry says.
Side detectSide(const TesmarOfflineDeviceInformation& device) {
  const auto id = lowerCased(idOf(device));
  // Right is tested before left, so an id that matches both, such as "left 2 right", counts as
  // right.
  if (contains(id, "right") || contains(id, " r") || id.ends_with('r')) return Side::right;
  if (contains(id, "left") || contains(id, " l") || id.ends_with('l')) return Side::left;
  const auto chirality = lowerCased(chiralityOf(device));
  if (contains(chirality, "right")) return Side::right;
  if (contains(chirality, "left")) return Side::left;
  if (contains(chirality, "none")) return Side::none;
  return Side::unknown;
}

// The swap exchanges only the left and right colours. For an unknown side the index is the
// position among all devices, and the eleventh (index 10) starts the list again.
std::uint32_t colorForIndexAndSide(std::size_t index, Side side, bool swapLeftRight) {
  switch (side) {
    case Side::left: return swapLeftRight ? kRed : kBlue;
    case Side::right: return swapLeftRight ? kBlue : kRed;
    case Side::none: return kOrange;
    case Side::unknown: break;
  }
  return kFallbackColors[index % kFallbackColors.size()];
}

// Every channel, alpha included, linearly towards opaque white.
std::uint32_t blendTowardsWhite(std::uint32_t color, double fraction) {
  std::uint32_t out = 0;
  for (int shift : {24, 16, 8, 0}) {
    const double channel = static_cast<double>((color >> shift) & 0xFF);
    const double blended = channel + (255.0 - channel) * fraction;
    out |= static_cast<std::uint32_t>(std::lround(blended)) << shift;
  }
  return out;
}

}  // namespace

std::vector<TesmarOfflineDeviceInformation> tesmarDeviceOrder(std::span<const TesmarOfflineDeviceInformation> devices) {
  std::vector<TesmarOfflineDeviceInformation> ordered(devices.begin(), devices.end());
  // The stable sort keeps devices with equal chirality key and id in their input order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    const int ka = chiralitySortKey(chiralityOf(a));
    const int kb = chiralitySortKey(chiralityOf(b));
    if (ka != kb) return ka < kb;
    return idOf(a) < idOf(b);  // byte-wise, as the ids' code units
  });
  return ordered;
}

// The entries come out in the order of tesmarDeviceOrder, one per device, with duplicates kept.
DeviceColorMap createTesmarDevicePalette(std::span<const TesmarOfflineDeviceInformation> devices,
                                         bool swapLeftRightColors) {
  DeviceColorMap palette;
  std::map<Side, int> earlierOfSide;
  const auto ordered = tesmarDeviceOrder(devices);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const Side side = detectSide(ordered[i]);
    // A side not seen before starts at 0, so its first device keeps the full colour.
    const int n = earlierOfSide[side]++;
    std::uint32_t color = colorForIndexAndSide(i, side, swapLeftRightColors);
    // The second, third and fourth device of a side are lightened by 0.25, 0.5 and 0.7. Without
    // the cap the fifth would be pure white; with it, the fourth and later ones of a left, right
    // or none side share one shade.
    if (n > 0) color = blendTowardsWhite(color, std::min(0.25 * n, 0.7));
    palette.emplace_back(ordered[i], color);
  }
  return palette;
}

}  // namespace quantorium
