#pragma once
// Lets saved uEye properties reach the camera before every open and before its properties dialog:
// the root calls this once at start, before the first camera opens.

namespace quantorium {

class CameraRepository;

void installUeyeSavedPropertiesApplier(CameraRepository& cameras);

}  // namespace quantorium
