#pragma once
// The two-line form of an app bar label.

#include <QString>

namespace quantorium {
// Its own namespace: the measure tab's app bar has a twoLineLabel of its own.
namespace preview {

// Breaks a label at the whitespace nearest before (else after) its middle; a label without a
// usable whitespace longer than 10 characters is split in its middle. A label that already has a
// line break stays as it is.
QString twoLineLabel(const QString& label);

}  // namespace preview
using preview::twoLineLabel;
}  // namespace quantorium
