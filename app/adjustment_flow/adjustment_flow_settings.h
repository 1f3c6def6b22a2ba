#pragma once
// The settings of the adjustment flow that outlive a flow, each a plain value under its own key of
// the persisted-state store. Readers give the default for an absent key; a value of the wrong type
// throws (nlohmann's type error), but for the custom points kept while the predefined ones are in
// use, which read as a fresh list then. Only the cycle count is held to 1..100.

#include <vector>

#include "foundation/persisted_state_store.h"

namespace quantorium {

bool readIsUsingPredefinedReferencePoints(const PersistedStateStore& store);
void persistIsUsingPredefinedReferencePoints(PersistedStateStore& store, bool value);
std::vector<double> readRequiredReferencePoints(const PersistedStateStore& store);
void persistRequiredReferencePoints(PersistedStateStore& store, const std::vector<double>& points);
// The custom points the user had when switching to the predefined ones; [0.0] when none.
std::vector<double> readCustomReferencePoints(const PersistedStateStore& store);
void persistCustomReferencePoints(PersistedStateStore& store, const std::vector<double>& points);
int readAutomatedRunSettleSeconds(const PersistedStateStore& store);
void persistAutomatedRunSettleSeconds(PersistedStateStore& store, int seconds);
bool readRunAutomaticCalibrationAfterAdjustment(const PersistedStateStore& store);
void persistRunAutomaticCalibrationAfterAdjustment(PersistedStateStore& store, bool value);
bool readForceManualManometerTara(const PersistedStateStore& store);
void persistForceManualManometerTara(PersistedStateStore& store, bool value);
int readAutomaticCalibrationCycleCount(const PersistedStateStore& store);
void persistAutomaticCalibrationCycleCount(PersistedStateStore& store, int count);

}  // namespace quantorium
