/*
 * Keeps a count per device id of the live reservations that include it, and compares sampling
 * rates in a separate function. reserve raises the counts and returns the callback that lowers
 * them; isReserved only looks for an entry, so an entry must go once its count reaches zero.
 */
#include "measuring/tesmar_measurement_reservations.h"

#include <algorithm>
#include <cmath>

namespace quantorium {

TesmarMeasurementReservations::TesmarMeasurementReservations() : _counts(std::make_shared<std::map<std::string, int>>()) {}

bool TesmarMeasurementReservations::isReserved(const std::string& deviceId) const { return _counts->contains(deviceId); }

TesmarMeasurementReservations::Release TesmarMeasurementReservations::reserve(const std::vector<std::string>& deviceIds) {
  std::vector<std::string> unique;
  for (const auto& id : deviceIds)
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  for (const auto& id : unique) ++(*_counts)[id];
  // The map is shared with the callback, so a release after the holder is gone is harmless.
  auto released = std::make_shared<bool>(false);
  // Copies of the callback share one flag, so calling two copies still lowers the counts once.
  return [counts = _counts, ids = std::move(unique), released] {
    if (*released) return;
    *released = true;
    for (const auto& id : ids) {
      auto it = counts->find(id);
      if (it == counts->end()) continue;
      if (--it->second <= 0) counts->erase(it);
    }
  };
}

bool haveSignificantlyDifferentSamplingRates(const std::vector<double>& ratesHz) {
  std::vector<double> rounded;
  for (double rate : ratesHz)
    if (std::isfinite(rate) && rate > 0) rounded.push_back(std::round(rate));  // halves away from zero
  if (rounded.size() < 2) return false;
  const auto [min, max] = std::minmax_element(rounded.begin(), rounded.end());
  // The limit itself passes: 100 and 95 Hz give 0.05 and false, 100 and 94 give 0.06 and true.
  return (*max - *min) / *max > 0.05;
}

}  // namespace quantorium
