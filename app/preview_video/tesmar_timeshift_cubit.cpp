/*
 * Moves between the alignment steps by emitting a state, with no check here on whether the step
 * differs from the current one.
 */
#include "preview_video/tesmar_timeshift_cubit.h"

namespace quantorium {

std::string TesmarTimeshiftState::toString() const { return "TesmarTimeshiftState(step: " + quantorium::toString(step) + ")"; }

TesmarTimeshiftCubit::TesmarTimeshiftCubit(const VideoSync& videoSync) : Cubit(TesmarTimeshiftState{}) {
  // Without points the step stays offsetMeasurement, which timeshiftStepReadyForSaving does not
  // accept.
  if (!videoSync.syncPoints().empty()) setSynchronization();
}

void TesmarTimeshiftCubit::setSynchronization(TesmarTimeshiftStep step) {
  emit(state().withStep(step));
}

void TesmarTimeshiftCubit::selectPoint(int point) {
  if (point == 1) emit(state().withStep(TesmarTimeshiftStep::offsetVideo));
  if (point == 2) emit(state().withStep(TesmarTimeshiftStep::scalePointVideo));
}

}  // namespace quantorium
