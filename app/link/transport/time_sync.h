#pragma once
// Measures how a device clock relates to the local one: ten request/reply exchanges of the device
// time, each timed locally, give ten round-trip delays and offsets; their mean is the offset.
//
// Thread contract: the owner's event loop.

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "foundation/clock.h"
#include "foundation/result.h"
#include "domain/sensor_controller_failure.h"
#include "domain/tesmar_device_types.h"
#include "link/transport/command_dispatcher.h"

namespace quantorium {

struct DeviceTimeReading {
  SystemTime deviceTime;
  SystemTime receivedAt;  // local time at which the reply was read
};

class TimeSyncImpl : public TimeSync {
 public:
  using ReadDeviceTime = std::function<QCoro::Task<Result<SensorControllerFailure, DeviceTimeReading>>()>;
  // Awaited once before the exchanges; its result does not matter.
  using WarmUp = std::function<QCoro::Task<void>()>;
  using OnStart = std::function<QCoro::Task<void>()>;
  using OnDone = std::function<QCoro::Task<void>(Duration averageOffset)>;

  static constexpr int kExchangeCount = 10;

  TimeSyncImpl(ReadDeviceTime readDeviceTime, WarmUp warmUp, OnStart onStart = {}, OnDone onDone = {},
               Clock& clock = Clock::system());

  // Success after all ten exchanges; Failure without value as soon as one fails.
  QCoro::Task<Result<SensorControllerFailure>> invoke();

  Duration averageOffset() const { return _averageOffset; }
  const TimeSync& record() const { return *this; }

  std::string analyzeResults(const std::string& label) const;
  std::string toString() const { return analyzeResults(""); }

 private:
  ReadDeviceTime _readDeviceTime;
  WarmUp _warmUp;
  OnStart _onStart;
  OnDone _onDone;
  Clock& _clock;
  Duration _averageOffset{0};
};

// The device time over the dispatcher's UDP exchange of GetDateTimeCommand.
TimeSyncImpl::ReadDeviceTime udpDeviceTimeReader(std::shared_ptr<CommandDispatcher> dispatcher);
// The usual warm-up: the device-name request over TCP.
TimeSyncImpl::WarmUp deviceNameWarmUp(std::shared_ptr<CommandDispatcher> dispatcher);

}  // namespace quantorium
