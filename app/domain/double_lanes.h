#pragma once

// Four doubles a step in the compiler's vectors (two SSE2 registers each, or one AVX register in a
// function built for it): the same operations as on one double, each correctly rounded, so the
// same bits. The helpers are inlined into the function that uses them: no vector crosses a call,
// whatever the calling convention would make of it. Users put their lane code between
// QUANTORIUM_LANES_BEGIN and QUANTORIUM_LANES_END, and offer an AVX2 copy through
// QUANTORIUM_LANES_WIDE where the processor has it (never FMA: a fused multiply-add rounds once,
// not twice).

#include <cstdint>
#include <cstring>

#define QUANTORIUM_LANES_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpsabi\"")
#define QUANTORIUM_LANES_END _Pragma("GCC diagnostic pop")

#if defined(__x86_64__) && defined(__GNUC__)
#define QUANTORIUM_LANES_HAVE_WIDE 1
#define QUANTORIUM_LANES_WIDE [[gnu::target("avx2")]]
#else
#define QUANTORIUM_LANES_HAVE_WIDE 0
#define QUANTORIUM_LANES_WIDE
#endif

namespace quantorium::lanes {

QUANTORIUM_LANES_BEGIN
using Lanes = double __attribute__((vector_size(32)));
using LaneMask = std::int64_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 4;

template <class Vector, class T>
[[gnu::always_inline]] inline Vector loadLanes(const T* from) {
  Vector v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

template <class Vector, class T>
[[gnu::always_inline]] inline void storeLanes(T* into, const Vector& v) {
  std::memcpy(into, &v, sizeof v);
}

[[gnu::always_inline]] inline Lanes splat(double x) { return Lanes{x, x, x, x}; }
[[gnu::always_inline]] inline bool allOf(LaneMask m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }
// x where the mask is set, else +0.
[[gnu::always_inline]] inline Lanes selected(LaneMask m, Lanes x) {
  return reinterpret_cast<Lanes>(m & reinterpret_cast<LaneMask>(x));
}
// x where the mask is set, else y.
[[gnu::always_inline]] inline Lanes chosen(LaneMask m, Lanes x, Lanes y) {
  return reinterpret_cast<Lanes>((m & reinterpret_cast<LaneMask>(x)) | (~m & reinterpret_cast<LaneMask>(y)));
}

// Whether the wide copies may run here.
inline bool wideLanes() {
#if QUANTORIUM_LANES_HAVE_WIDE
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
#else
  return false;
#endif
}
QUANTORIUM_LANES_END

}  // namespace quantorium::lanes
