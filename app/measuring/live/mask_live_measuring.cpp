/*
 * Presents the measuring bloc through the interface the mask editor reads. The polled state and
 * every streamed one pass through the same conversion, so both give a measurement with its device
 * streams while one runs and nullopt otherwise.
 */
#include "measuring/live/mask_live_measuring.h"

namespace quantorium {

namespace {

class BlocLiveMeasuring final : public MaskLiveMeasuring {
 public:
  explicit BlocLiveMeasuring(std::shared_ptr<TesmarMeasuringBloc> bloc) : _bloc(std::move(bloc)) {}

  std::optional<MaskLiveMeasurement> current() const override { return maskLiveMeasurementOf(_bloc->state()); }
  Subscription listen(std::function<void(const std::optional<MaskLiveMeasurement>&)> onState) const override {
    return _bloc->stream().listen(
        [onState = std::move(onState)](const TesmarMeasuringState& state) { onState(maskLiveMeasurementOf(state)); });
  }

 private:
  // Shared, so the bloc lives at least as long as this adapter does.
  std::shared_ptr<TesmarMeasuringBloc> _bloc;
};

}  // namespace

std::optional<MaskLiveMeasurement> maskLiveMeasurementOf(const TesmarMeasuringState& state) {
  const auto* running = state.measuring();
  if (!running) return std::nullopt;
  MaskLiveMeasurement measurement{running->measurementId, {}};
  for (const auto& [device, info] : running->deviceToMeasuringInfo) {
    // Only the id and the stream are taken over, so the result holds no device handle of its own.
    measurement.adjustedStreams.emplace_back(device->id(), info.adjustedStream);
  }
  return measurement;
}

std::shared_ptr<const MaskLiveMeasuring> maskLiveMeasuringOf(std::shared_ptr<TesmarMeasuringBloc> bloc) {
  return std::make_shared<BlocLiveMeasuring>(std::move(bloc));
}

}  // namespace quantorium
