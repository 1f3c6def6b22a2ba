#pragma once
// Which step of aligning a video with its measurement the user is in. Selecting the first sync
// point adjusts the offset, a later one the scale; a ready playback returns to `ready`.
//
// Thread contract: the UI thread.

#include <array>
#include <string>
#include <string_view>

#include "domain/enum_names.h"
#include "domain/tesmar_measurement.h"
#include "foundation/state_holder.h"

namespace quantorium {

enum class TesmarTimeshiftStep { offsetMeasurement, offsetVideo, scalePointMeasurement, scalePointVideo, ready };

template <>
struct EnumNames<TesmarTimeshiftStep> {
  static constexpr std::string_view typeName = "TesmarTimeshiftStep";
  static constexpr std::array<std::string_view, 5> names = {"offsetMeasurement", "offsetVideo",
                                                            "scalePointMeasurement", "scalePointVideo", "ready"};
};

struct TesmarTimeshiftState {
  TesmarTimeshiftStep step = TesmarTimeshiftStep::offsetMeasurement;

  TesmarTimeshiftState withStep(TesmarTimeshiftStep next) const { return {next}; }
  std::string toString() const;
  bool operator==(const TesmarTimeshiftState&) const = default;
};

class TesmarTimeshiftCubit : public Cubit<TesmarTimeshiftState> {
 public:
  // A synchronisation with points starts at `ready`.
  explicit TesmarTimeshiftCubit(const VideoSync& videoSync);

  // The points themselves live in the playback's video source; the state keeps only the step.
  void setSynchronization(TesmarTimeshiftStep step = TesmarTimeshiftStep::ready);
  // 1 adjusts the offset point, 2 a later point; other values do nothing.
  void selectPoint(int point);
};

}  // namespace quantorium
