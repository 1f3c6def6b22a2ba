#pragma once
// The display text of a mask area: its trimmed name (or a fallback), prefixed with the sides or
// device names it covers. The plain form prefixes every area; the adjustment form counts the names
// of a mask first and prefixes only names that occur more than once.
//
//   MaskAreaNames().displayName(area);                       // "left+right: Heel"
//   MaskAreaNames::forAdjustment(mask.areas()).displayName(area, names);  // "Mat A+Mat B:Heel"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_mask.h"

namespace quantorium {

class MaskAreaNames {
 public:
  using DeviceNames = std::map<std::string, std::string>;

  MaskAreaNames() = default;
  static MaskAreaNames forAdjustment(const std::vector<TesmarArea>& areas);

  std::string displayName(const TesmarArea& area, const std::optional<DeviceNames>& deviceNames = std::nullopt,
                          const std::optional<std::string>& fallbackName = std::nullopt) const;

 private:
  std::optional<std::map<std::string, int>> _nameCounts;
};

}  // namespace quantorium
