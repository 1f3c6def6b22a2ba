#pragma once
// The LSL tests' hold on the stand-in lives with the shared test helpers, so the rooms above this
// one test against the same stand-in.

#include "lsl_standin_support.h"
