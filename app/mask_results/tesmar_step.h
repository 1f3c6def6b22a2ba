#pragma once
// The mask step reports take the steps the gait analysis detected: a step's results frames in
// frame order and its 1-based number among the device's steps.

#include "analysis/gait_model.h"
