#pragma once
// Bulk actions over a mask whose areas span a left and a right sensor of the same kind: mirror an
// area's cells onto the other side (extend), copy one side's areas to the other (copy), merge two
// mirrored one-sided areas (merge) and split two-sided areas per side (split). Cells correspond by
// their label. Each can* test says whether its action applies; an action that does not apply
// returns the very mask it was given, so callers see by identity that nothing changed.
//
//   if (canSplitTesmarMaskAreas(*mask)) mask = splitTesmarMaskAreas(mask);

#include <memory>
#include <string>

#include "domain/tesmar_mask.h"

namespace quantorium {

using TesmarMaskPtr = std::shared_ptr<const TesmarMask>;

bool canTransferTesmarMaskCells(const TesmarMask& mask, const std::string& sourceDeviceId,
                                const std::string& targetDeviceId);
TesmarMaskPtr extendTesmarMaskCells(const TesmarMaskPtr& mask, const std::string& sourceDeviceId,
                                    const std::string& targetDeviceId);

bool canCopyTesmarMaskAreas(const TesmarMask& mask, const std::string& sourceDeviceId, const std::string& targetDeviceId);
TesmarMaskPtr copyTesmarMaskAreas(const TesmarMaskPtr& mask, const std::string& sourceDeviceId,
                                  const std::string& targetDeviceId);

bool canMergeTesmarMaskAreas(const TesmarMask& mask);
TesmarMaskPtr mergeTesmarMaskAreas(const TesmarMaskPtr& mask);

bool canSplitTesmarMaskAreas(const TesmarMask& mask);
TesmarMaskPtr splitTesmarMaskAreas(const TesmarMaskPtr& mask);

// A new random (version 4) UUID text, for areas the operations create.
std::string newAreaUuid();

}  // namespace quantorium
