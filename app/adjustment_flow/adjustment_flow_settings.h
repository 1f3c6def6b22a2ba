#pragma once
// The six settings of the adjustment flow that outlive a flow, each a plain value under its own
// key of the persisted-state store. Readers give the default for an absent key; a value of the
// wrong type throws (nlohmann's type error). Only the cycle count is held to 1..100.

#include <vector>

namespace quantorium {

bool readIsUsingPredefinedReferencePoints();
void persistIsUsingPredefinedReferencePoints(bool value);
std::vector<double> readRequiredReferencePoints();
void persistRequiredReferencePoints(const std::vector<double>& points);
int readAutomatedRunSettleSeconds();
void persistAutomatedRunSettleSeconds(int seconds);
bool readRunAutomaticCalibrationAfterAdjustment();
void persistRunAutomaticCalibrationAfterAdjustment(bool value);
bool readForceManualManometerTara();
void persistForceManualManometerTara(bool value);
int readAutomaticCalibrationCycleCount();
void persistAutomaticCalibrationCycleCount(int count);

}  // namespace quantorium
