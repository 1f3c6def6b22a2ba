#pragma once
// The camera platform's shared operations are the foundation's (foundation/shared_outcome.h).

#include "foundation/shared_outcome.h"

namespace quantorium::oculane {

using quantorium::SharedOutcome;

}  // namespace quantorium::oculane
