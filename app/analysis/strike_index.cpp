/*
 * Turns a step's frames into load positions in percent. The sensor division is reduced to a
 * direction group, the number of areas in the first frame selects the calculation, and the group
 * selects the area weights. Two and three areas share one weighted mean, while a single area
 * yields a constant.
 */
#include "analysis/strike_index.h"

#include <array>
#include <span>

namespace quantorium {

namespace {

// Weights are matched to forces by iteration order, not by id, so the order of forces() must agree
// with the weight tables.
std::vector<double> weighted(const std::vector<FrameWithIndex>& frames, std::span<const double> weights) {
  std::vector<double> indices;
  indices.reserve(frames.size());
  for (const auto& entry : frames) {
    if (entry.frame.isDrop()) continue;
    double sum = 0;
    double weightedSum = 0;
    std::size_t area = 0;
    for (const auto& [id, force] : entry.frame.forces()) {
      // Areas beyond the weights are left out of both sums, which keeps the index within the range
      // of the weights.
      if (area >= weights.size()) break;
      sum += force.newton;
      weightedSum += force.newton * weights[area++];
    }
    // Forces of 100 and 300 with weights 0.21 and 0.71 give (21 + 213) / 400, an index of 58.5.
    indices.push_back(weightedSum / sum * 100.0);
  }
  return indices;
}

}  // namespace

AnatomicDirection anatomicDirectionOf(OmbrilexSensorDivision division) {
  using D = OmbrilexSensorDivision;
  switch (division) {
    case D::frontHeel:
    case D::anteriorPosterior:
    case D::frontMidHeel:
    case D::anteriorCentralPosterior:
      return AnatomicDirection::group2;
    case D::heelMedialLateral:
    case D::posteriorMedialLateral:
      return AnatomicDirection::group3;
    case D::lateralMedialHeel:
    case D::lateralMedialPosterior:
      return AnatomicDirection::group4;
    // Every division not listed above, including one added later, falls into group1.
    default:
      return AnatomicDirection::group1;
  }
}

std::vector<double> calculateStrikeIndecesForOneSensor(const std::vector<FrameWithIndex>& frames) {
  std::vector<double> indices;
  for (const auto& entry : frames) {
    // One area cannot show a shift of load, so the force does not enter the value.
    if (!entry.frame.isDrop()) indices.push_back(56.0);
  }
  return indices;
}

std::vector<double> calculateStrikeIndecesForTwoSensors(const std::vector<FrameWithIndex>& frames,
                                                        AnatomicDirection direction) {
  static constexpr std::array<double, 2> kGroup1{0.21, 0.71};
  static constexpr std::array<double, 2> kGroup2{0.71, 0.21};
  if (direction == AnatomicDirection::group1) return weighted(frames, kGroup1);
  if (direction == AnatomicDirection::group2) return weighted(frames, kGroup2);
  // The other groups have no weights for two areas, so the result is empty rather than one value
  // per frame.
  return {};
}

std::vector<double> calculateStrikeIndecesForThreeSensors(const std::vector<FrameWithIndex>& frames,
                                                          AnatomicDirection direction) {
  // The direction's numeric value picks the row, so the rows must stay in enumerator order.
  static constexpr std::array<std::array<double, 3>, 4> kWeights{{
      {0.21, 0.42, 0.76},
      {0.76, 0.42, 0.21},
      {0.21, 0.71, 0.71},
      {0.71, 0.71, 0.21},
  }};
  return weighted(frames, kWeights[static_cast<std::size_t>(direction)]);
}

std::vector<double> calculateStrikeIndeces(const std::vector<FrameWithIndex>& frames, OmbrilexSensorDivision division) {
  if (frames.empty()) return {};
  const auto direction = anatomicDirectionOf(division);
  // The first frame decides for the whole step; if it holds no forces, the result is empty
  // whatever follows.
  switch (frames.front().frame.forces().size()) {
    case 1:
      return calculateStrikeIndecesForOneSensor(frames);
    case 2:
      return calculateStrikeIndecesForTwoSensors(frames, direction);
    case 3:
      return calculateStrikeIndecesForThreeSensors(frames, direction);
    default:
      return {};
  }
}

}  // namespace quantorium
