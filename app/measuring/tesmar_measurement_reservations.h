#pragma once
// Device ids that another activity (the adjustment flow) drives itself: a live measurement never
// adopts a reserved device. A reservation is held through its release callback; an id stays
// reserved while any live reservation includes it.
//
// Thread contract: the UI event loop.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quantorium {

class TesmarMeasurementReservations {
 public:
  // Releases one reservation; a second call does nothing.
  using Release = std::function<void()>;

  TesmarMeasurementReservations();

  bool isReserved(const std::string& deviceId) const;
  // An id given twice counts once for this reservation. The callback may outlive this object.
  Release reserve(const std::vector<std::string>& deviceIds);

 private:
  // id -> number of live reservations that include it; never 0.
  std::shared_ptr<std::map<std::string, int>> _counts;
};

// Whether the rates differ by more than 5 % of the largest, after rounding each to a whole Hz.
// Rates that are not finite or not above 0 are left out; fewer than two rates never differ.
bool haveSignificantlyDifferentSamplingRates(const std::vector<double>& ratesHz);

}  // namespace quantorium
