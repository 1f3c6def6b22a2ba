#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measuring/tesmar_measurement_reservations.h"

namespace quantorium {
namespace {

TEST(TesmarMeasurementReservationsTest, AnIdStaysReservedUntilEveryReservationOfItIsReleased) {
  TesmarMeasurementReservations reservations;
  auto first = reservations.reserve({"A", "A", "B"});
  auto second = reservations.reserve({"A"});
  EXPECT_TRUE(reservations.isReserved("A"));
  EXPECT_TRUE(reservations.isReserved("B"));
  EXPECT_FALSE(reservations.isReserved("C"));

  first();
  EXPECT_TRUE(reservations.isReserved("A"));  // the duplicate in the first reservation counted once
  EXPECT_FALSE(reservations.isReserved("B"));
  first();  // a second release must not take the other reservation's count
  EXPECT_TRUE(reservations.isReserved("A"));

  second();
  EXPECT_FALSE(reservations.isReserved("A"));
  second();
  EXPECT_FALSE(reservations.isReserved("A"));
  auto third = reservations.reserve({"A"});
  EXPECT_TRUE(reservations.isReserved("A"));  // counts never went below zero
  third();
  EXPECT_FALSE(reservations.isReserved("A"));
}

TEST(TesmarMeasurementReservationsTest, AReleaseOutlivingTheReservationsIsHarmless) {
  TesmarMeasurementReservations::Release release;
  {
    TesmarMeasurementReservations reservations;
    release = reservations.reserve({"A"});
  }
  release();
}

TEST(SamplingRateDifferenceTest, DifferenceAboveFivePercentOfTheLargestRate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> rates;
    bool significant;
  };
  const Case cases[] = {
      {{100, 102}, false},
      {{100, 105}, false},        // 4.8 %
      {{100, 106}, true},         // 5.7 %
      {{95, 100}, false},         // exactly 5 %: not more
      {{100, 200}, true},
      {{99.6, 100.4}, false},     // both round to 100
      {{94.5, 100}, false},       // a half rounds away from zero: 95, exactly 5 %
      {{94.4, 100}, true},        // 94: 6 %
      {{100}, false},
      {{}, false},
      {{100, 0, nan, -200}, false},
      {{100, inf, 300}, true},    // the infinity is dropped, 100 vs 300 remains
      {{500, 500, 500}, false},
  };
  for (const auto& c : cases) {
    std::string text;
    for (double r : c.rates) text += std::to_string(r) + " ";
    EXPECT_EQ(haveSignificantlyDifferentSamplingRates(c.rates), c.significant) << text;
  }
}

}  // namespace
}  // namespace quantorium
