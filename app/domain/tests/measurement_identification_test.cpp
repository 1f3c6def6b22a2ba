#include "domain/measurement_identification.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quantorium {
namespace {

TEST(MeasurementIdentificationTest, ReadsAbsentAndPresentSlotsAndWritesAllFourKeys) {
  const auto json = nlohmann::json::parse(R"({"field0": null, "field1": {"id": "42", "name": "Visit ID"}})");
  auto identification = MeasurementIdentification::fromJson(json);
  ASSERT_TRUE(identification.isSuccess());
  EXPECT_FALSE(identification.value().field0());
  EXPECT_EQ(identification.value().field1(), (MeasurementIdentificationField{"42", "Visit ID"}));
  EXPECT_FALSE(identification.value().field2());
  EXPECT_FALSE(identification.value().field3());
  EXPECT_EQ(identification.value().toJson().dump(),
            R"({"field0":null,"field1":{"id":"42","name":"Visit ID"},"field2":null,"field3":null})");
  EXPECT_EQ(MeasurementIdentification().toJson().dump(),
            R"({"field0":null,"field1":null,"field2":null,"field3":null})");
}

TEST(MeasurementIdentificationTest, FieldWithoutTextsFailsToRead) {
  for (const char* text : {R"({"field2": {"id": "1"}})", R"({"field0": {"id": 1, "name": "n"}})", R"({"field3": 5})"}) {
    EXPECT_TRUE(MeasurementIdentification::fromJson(nlohmann::json::parse(text)).isFailure()) << text;
  }
}

TEST(MeasurementIdentificationTest, CopyClearsOnlyTheNamedSlot) {
  const MeasurementIdentificationField a{"1", "Subject"};
  const MeasurementIdentificationField b{"2", "Visit"};
  const MeasurementIdentification full(a, b, a, b);
  const auto cleared = full.withField2(std::nullopt);
  EXPECT_EQ(cleared, MeasurementIdentification(a, b, std::nullopt, b));
  EXPECT_NE(cleared, full);
  EXPECT_EQ(full.withField0(b).field0(), b);
}

}  // namespace
}  // namespace quantorium
