#pragma once
// The random numbers of the simulations (pressure hardware, simulated devices): uniform doubles in
// [0, 1) from a 64-bit Mersenne twister, and normal samples by the Box-Muller transform. Seeded,
// so a simulation can be replayed draw for draw.

#include <cstdint>
#include <random>

namespace quantorium {

class SimulationRandom {
 public:
  explicit SimulationRandom(std::uint64_t seed) : _engine(seed) {}
  // Seeded from the system's random source.
  static SimulationRandom unseeded() { return SimulationRandom(std::random_device()() | (std::uint64_t(std::random_device()()) << 32)); }

  // Uniform in [0, 1): the top 53 bits of one draw, so 1.0 never comes out.
  double uniform() { return static_cast<double>(_engine() >> 11) * 0x1.0p-53; }

  // A normal sample of that standard deviation; 0 without drawing for a deviation of 0. Two draws
  // per sample; the transform's second value is not kept.
  double gaussian(double standardDeviation);

 private:
  std::mt19937_64 _engine;
};

}  // namespace quantorium
