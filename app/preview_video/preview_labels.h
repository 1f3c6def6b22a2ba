#pragma once
// Texts of the preview family: the device name the pressure charts, the time shift and the video
// export use in legends, and the two-line form of an app bar label.

#include <QString>

#include <string>

namespace quantorium {

class TesmarOfflineDeviceInformation;

// The geometry's SKU and side, trimmed and lower-cased, joined by "_" when both are there; the
// device's tesmarId when neither is.
std::string configStyleDeviceNameForLegend(const TesmarOfflineDeviceInformation& device);

// Breaks a label at the whitespace nearest before (else after) its middle; a label without a
// usable whitespace longer than 10 characters is split in its middle. A label that already has a
// line break stays as it is.
QString twoLineLabel(const QString& label);

}  // namespace quantorium
