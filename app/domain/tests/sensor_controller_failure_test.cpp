#include "domain/sensor_controller_failure.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/result.h"

namespace quantorium {
namespace {

TEST(SensorControllerFailureTest, KindsSurviveACopyIntoAResult) {
  Result<SensorControllerFailure, int> result =
      Failure(FileTooBigSensorControllerFailure("Download cancelled due to file size limit", true, "limit"));
  const auto failure = *result.failure();
  EXPECT_TRUE(failure.is<FileTooBigSensorControllerFailure>());
  EXPECT_TRUE(failure.is<FileManagementSensorControllerFailure>());
  EXPECT_TRUE(failure.is<SensorControllerFailure>());
  EXPECT_FALSE(failure.is<WifiSensorControllerFailure>());
  EXPECT_TRUE(failure.cancelled());
  EXPECT_EQ(failure.detail(), "limit");

  struct Case {
    SensorControllerFailure failure;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{
           {WifiSensorControllerFailure("TCP command timed out"), "WifiSensorControllerFailure(message: TCP command timed out, error: null)"},
           {NotSupportedFailure("Restart not supported"), "NotSupportedFailure(message: Restart not supported)"},
           {SensorControllerUnsupportedFailure(), "SensorControllerUnsupportedFailure(message: )"},
           {StateFailure(), "StateFailure(message: )"},
           {BluetoothSensorControllerFailure(), "BluetoothSensorControllerFailure(message: )"},
           {FileManagementSensorControllerFailure("Upload cancelled", true, "Upload cancelled"),
            "FileManagementSensorControllerFailure(message: Upload cancelled, cancelled: true, detail: Upload cancelled)"}}) {
    EXPECT_EQ(c.failure.toString(), c.text);
  }
}

TEST(SensorControllerFailureTest, CauseKeepsTheErrorForInspection) {
  struct DeviceRefusal {
    int code;
    std::string toString() const { return "refused " + std::to_string(code); }
  };
  WifiSensorControllerFailure refused("Command response was an error", FailureCause::of(DeviceRefusal{100}));
  ASSERT_TRUE(refused.error());
  EXPECT_EQ(refused.error()->text(), "refused 100");
  ASSERT_NE(refused.error()->as<DeviceRefusal>(), nullptr);
  EXPECT_EQ(refused.error()->as<DeviceRefusal>()->code, 100);
  EXPECT_EQ(refused.error()->as<int>(), nullptr);

  const auto fromException = FailureCause::fromException(std::make_exception_ptr(std::runtime_error("socket gone")));
  EXPECT_EQ(fromException.text(), "socket gone");
  EXPECT_TRUE(fromException.exception());
}

TEST(SensorControllerFailureTest, BailOnFailMatchesSubclassesAsTheBase) {
  auto result = bailOnFail([]() -> Result<SensorControllerFailure, int> {
    Result<SensorControllerFailure, int> step = Failure(StateFailure());
    return Success(~step);
  });
  ASSERT_TRUE(result.hasFailureValue());
  EXPECT_TRUE(result.failure()->is<StateFailure>());
}

}  // namespace
}  // namespace quantorium
