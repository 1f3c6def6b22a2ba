/*
 * Finds one device's frames in a piece and turns a piece into the domain measurement. Both
 * conversions share one template, which copies the frame lists of a piece that is kept and moves
 * them out of one given up as an rvalue.
 */
#include "tesmar_files/tesmar_measurement_piece.h"

#include <utility>

namespace quantorium {

std::string TesmarDeviceSlot::toString() const { return "device " + std::to_string(section) + " (" + tesmarId + ")"; }

const std::vector<TesmarFrame>* TesmarMeasurementPiece::framesOf(const TesmarDeviceSlot& slot) const {
  for (const auto& [key, list] : frames) {
    if (key == slot) return &list;
  }
  return nullptr;
}

namespace {

template <class Piece>
TesmarMeasurement measurementOf(Piece&& piece) {
  const auto& headers = *piece.headers;
  TesmarMeasurement::SensorData sensorData;
  sensorData.reserve(headers.sensorHeaders.size());
  // Starts each device with an empty list at the index of its section: a piece holding only
  // section 1 of two leaves section 0 empty.
  for (const auto& header : headers.sensorHeaders) sensorData.emplace_back(header, std::vector<TesmarFrame>{});
  for (auto& [slot, list] : piece.frames) {
    if (slot.section >= sensorData.size()) continue;  // not a device of these headers
    // Only the frame lists are moved; the headers are shared and const, so they are copied either
    // way.
    if constexpr (std::is_rvalue_reference_v<Piece&&>) {
      sensorData[slot.section].second = std::move(list);
    } else {
      sensorData[slot.section].second = list;
    }
  }
  return TesmarMeasurement(headers.id, headers.mainHeader, headers.analysisInformation, headers.visualTransformation,
                           std::move(sensorData), headers.metadata);
}

}  // namespace

TesmarMeasurement TesmarMeasurementPiece::toMeasurement() const& { return measurementOf(*this); }

TesmarMeasurement TesmarMeasurementPiece::toMeasurement() && { return measurementOf(std::move(*this)); }

}  // namespace quantorium
