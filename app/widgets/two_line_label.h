#pragma once
// The two-line form of an app bar label.

#include <QString>

namespace quantorium {

// Breaks a label at the whitespace nearest before (else after) its middle; a label without a
// usable whitespace longer than 10 characters is split in its middle. A label that already has a
// line break stays as it is.
QString twoLineLabel(const QString& label);

}  // namespace quantorium
