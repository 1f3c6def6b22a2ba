#pragma once
// Gait parameters: detected steps become step records (stance, swing, stride, cadence, peak force,
// loading rate, first contact), and an analysis gets its summary: the steps of each foot, the
// number of steps, the factor of imbalance, the average cadence and, for force input, the averages
// of each side. Every device keeps its own frame period.
//
// Thread contract: plain values.

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/gait_model.h"

namespace quantorium {

template <class Device, class Step>
struct DeviceSteps {
  Device device;
  std::chrono::microseconds framePeriod{0};
  std::vector<Step> steps;
};

template <class Device, class Step>
using StepsPerDevice = std::vector<DeviceSteps<Device, Step>>;

using TesmarBaseStepsPerDevice = StepsPerDevice<TesmarOfflineDeviceInformation, BaseTesmarStep>;
using TesmarStepsPerDevice = StepsPerDevice<TesmarOfflineDeviceInformation, TesmarStep>;
using OmbrilexBaseStepsPerDevice = StepsPerDevice<OmbrilexDeviceOfflineProperties, BaseOmbrilexStep>;
using OmbrilexStepsPerDevice = StepsPerDevice<OmbrilexDeviceOfflineProperties, OmbrilexStep>;

inline double periodMs(std::chrono::microseconds period) { return static_cast<double>(period.count()) / 1000.0; }

// Thrown by the conversions and the summary for a value that the step records or results cannot
// hold; the analysis turns it into an invalidInput failure carrying it.
class GaitValueOutOfRangeError : public std::runtime_error {
 public:
  explicit GaitValueOutOfRangeError(GaitValueOutOfRange value)
      : std::runtime_error("The " + value.quantity + " of " + value.device + " lies out of range"), _value(std::move(value)) {}
  const GaitValueOutOfRange& value() const { return _value; }

 private:
  GaitValueOutOfRange _value;
};

// The value as an int, truncated towards zero; throws GaitValueOutOfRangeError naming it when it is
// not finite or lies beyond the int range.
int checkedGaitInt(double value, const std::string& device, const char* quantity, const char* unit);

// The side a pressure device's geometry names, compared without case: "left", "right", or none
// for a device without a side (which counts in the number of steps only).
Chirality tesmarDeviceSide(const TesmarOfflineDeviceInformation& device);

TesmarStepsPerDevice convertBaseStepsToTesmarSteps(const TesmarBaseStepsPerDevice& steps);
OmbrilexStepsPerDevice convertBaseStepsToOmbrilexSteps(const OmbrilexBaseStepsPerDevice& steps);

double calculateTesmarStepLoadingRate(const BaseTesmarStep& step, double peakForce, double framePeriodMs);
double calculateOmbrilexStepLoadingRate(const BaseOmbrilexStep& step, double peakForce, double framePeriodMs);

// The steps of the first device of that side (and its frame period); none: no steps, period 0.
const DeviceSteps<TesmarOfflineDeviceInformation, TesmarStep>* determineTesmarSensorOrientation(
    const TesmarStepsPerDevice& steps, Chirality side);
const DeviceSteps<OmbrilexDeviceOfflineProperties, OmbrilexStep>* determineOmbrilexSensorOrientation(
    const OmbrilexStepsPerDevice& steps, Chirality side);

FactorOfImbalance calculateFactorOfImbalanceTesmar(const std::vector<TesmarStep>& left,
                                                   const std::vector<TesmarStep>& right);
FactorOfImbalance calculateFactorOfImbalanceOmbrilex(const std::vector<OmbrilexStep>& left,
                                                     const std::vector<OmbrilexStep>& right);

// Steps a minute between the first and the last step start of both feet.
int calculateAverageCadenceTesmar(const std::vector<TesmarStep>& left, std::chrono::microseconds leftPeriod,
                                  const std::vector<TesmarStep>& right, std::chrono::microseconds rightPeriod);
int calculateAverageCadenceOmbrilex(const std::vector<OmbrilexStep>& left, std::chrono::microseconds leftPeriod,
                                    const std::vector<OmbrilexStep>& right, std::chrono::microseconds rightPeriod);

AverageAndStandardDeviationForFeatures calculateAverageAndStandardDeviationForFeatures(
    const std::vector<OmbrilexStep>& steps);

TesmarBasicGaitAnalysisResult calculateTesmarBasicGaitAnalysisParameters(const TesmarStepsPerDevice& steps);
OmbrilexBasicGaitAnalysisResult calculateOmbrilexBasicGaitAnalysisParameters(const OmbrilexStepsPerDevice& steps);

}  // namespace quantorium
