#pragma once
// The pressure valve: its wire protocol, the controller interface every valve implements, and the
// one driver that speaks the protocol through a serial connection (a real port, or a device inside
// this process behind the same interface).
//
// Frame to the valve (4 bytes): 0x02, command, value, check = (command + value) & 0xFF.
//   set pressure: 02 25 <step 0..200> <(0x25 + step) & 0xFF>     stop: 02 26 00 26
// Answer: one byte, 0x06 accepted (ACK) or 0x15 rejected (NAK). Step 200 is the valve's full
// scale (1, 3, 10, 16 or 30 bar), step 0 no pressure.
//
// Thread contract: the protocol is stateless; a driver is used by one thread at a time and blocks
// it for its serial time-outs: the valve's worker runs it on real ports, a controller runs it in
// place on ports that answer at once (InProcessSerialPorts).

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/worker.h"
#include "pressure_control/pressure_log.h"
#include "pressure_control/serial_port_connection.h"

namespace quantorium {

using ValveFrame = std::array<std::uint8_t, 4>;

namespace pressure_valve {

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr int kMaxStep = 200;
inline constexpr int kAttempts = 2;
inline constexpr std::chrono::milliseconds kWriteTimeout{1600};
inline constexpr std::chrono::milliseconds kReadTimeout{500};
// The last attempt listens longer: on a busy computer the answer to the first frame has been seen
// to arrive 1.2 s after it was sent.
inline constexpr std::chrono::milliseconds kLastReadTimeout{1000};
inline constexpr SerialLineSettings kLineSettings{19200, SerialModemLine::off, SerialModemLine::off};
inline constexpr ValveFrame kStopCommand{0x02, 0x26, 0x00, 0x26};


bool isSupportedRange(double maxPressureBar);
ValveFrame setPressureCommand(int step);
int pressureKpaToStep(double maxPressureBar, double pressureKpa);
// The pressure a step asks of a valve of that range: its share of the full scale, in kPa.
double stepToPressureKpa(double maxPressureBar, int step);
// The set frame for step 0, then the stop frame: what brings a valve to a neutral state.
std::array<ValveFrame, 2> neutralProbeCommands();

enum class ExchangeLogging { logged, quiet };

// How long after its frame an answer is still awaited: later than that it counts as lost. On a
// busy computer answers have been seen 1.2 s after their frame.
inline constexpr std::chrono::milliseconds kAnswerLimit{1500};
// How long an exchange waits, from its own start, for the answers earlier frames still owe before
// it sends: with both attempts' writes and reads it stays within the worker's 6 s per command.
inline constexpr std::chrono::milliseconds kOwedWait{1200};

// The valve answers each frame it takes with one byte, in order: which frame a byte answers is
// known only by counting. These are the frames sent whose answer has not come yet, oldest first,
// each with the time it went out.
struct OwedAnswers {
  std::deque<PressureStopwatch::time_point> sentAt;
  bool empty() const { return sentAt.empty(); }
};

// Before the first attempt the exchange takes what earlier frames still owe (each arriving byte
// answers the oldest of them), until none is owed, kOwedWait from its own start has passed or the
// newest one is past kAnswerLimit; an owed answer past its limit counts as lost. With nothing
// owed the input is flushed. Where an answer is still owed (the line in doubt), the bytes that come
// first are taken as those answers, and only a byte beyond them is this frame's: when none comes,
// the command is not answered, never accepted.
// Two attempts: write (1600 ms), read (500 ms, the last attempt 1000 ms); the second attempt's
// read also takes a late answer to the first frame. ACK ends it; NAK and any other byte fail at
// once; a short write or silence moves on to the next attempt. This exchange's frames still
// unanswered are added to `owed`, also when it fails.
// A cancelled token ends the exchange with WorkCancelled before its next attempt.
void writeCommandExpectAck(SerialPortConnection& connection, std::span<const std::uint8_t> frame, OwedAnswers& owed,
                           ExchangeLogging logging = ExchangeLogging::logged,
                           const CancellationToken* cancellation = nullptr);

}  // namespace pressure_valve

class PressureValveController {
 public:
  virtual ~PressureValveController() = default;
  virtual QCoro::Task<> connect(std::string port, double maxPressureBar) = 0;
  virtual QCoro::Task<> setPressureKpa(double pressureKpa) = 0;
  virtual QCoro::Task<> stop() = 0;
  virtual QCoro::Task<> disconnect() = 0;
  virtual QCoro::Task<std::vector<std::string>> listPorts() = 0;
  // The pressure a set of `pressureKpa` gives a valve of `maxPressureBar`: one on a wire takes
  // only its steps (70 kPa on 10 bar is step 13, 65 kPa). A pressure
  // the valve refuses is returned as it is.
  virtual double givenPressureKpa(double maxPressureBar, double pressureKpa) const;
};

// How a driver behaves where the worker and the in-place use differ. The in-place form logs its
// steps and takes a stop while not connected as done; the worker's form is quiet (the worker
// logs its requests), refuses a stop without a port, names the device by its worker's kind when
// a port does not open, and ends an exchange early when its worker was given up on.
enum class PressureDriverForm { inPlace, worker };

class SerialPressureValveController : public PressureValveController {
 public:
  explicit SerialPressureValveController(std::shared_ptr<const SerialPortConnectionFactory> factory,
                                         PressureDriverForm form = PressureDriverForm::inPlace,
                                         std::optional<CancellationToken> cancellation = std::nullopt);
  ~SerialPressureValveController() override;

  QCoro::Task<> connect(std::string port, double maxPressureBar) override;
  QCoro::Task<> setPressureKpa(double pressureKpa) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> disconnect() override;
  QCoro::Task<std::vector<std::string>> listPorts() override;

  // The blocking forms behind the tasks. A connect without a range opens the port for stop and
  // probe only; a set then fails as not connected.
  void connectNow(const std::string& port, std::optional<double> maxPressureBar);
  void setPressureKpaNow(double pressureKpa);
  void stopNow();
  // The set frame for step 0, then the stop frame, each to be acknowledged.
  void probeNeutralStateNow();
  // Releases the port; a close that fails still frees it and then raises.
  void disconnectNow();
  // A valve let go of while it holds a set point still regulates: zero, then stop, each tried
  // whatever became of the other; failures are logged, not raised. Not cancellable.
  void releaseHeldSetPoint();

  bool isConnected() const { return static_cast<bool>(_connection); }
  // The failure of a port that did not open, worded for this driver's form.
  ExternalPressureControlException openFailure(const std::string& port, std::optional<PressureText> reason) const;

 private:
  void exchange(std::span<const std::uint8_t> frame);
  bool logged() const { return _form == PressureDriverForm::inPlace; }

  std::shared_ptr<const SerialPortConnectionFactory> _factory;
  PressureDriverForm _form;
  std::optional<CancellationToken> _cancellation;
  std::unique_ptr<SerialPortConnection> _connection;
  std::optional<double> _maxPressureBar;
  // A set point was accepted and no stop followed, so the valve still regulates.
  bool _setPointHeld = false;
  // Answers earlier frames may still bring; kept over a reconnect to the same port, where they still come.
  pressure_valve::OwedAnswers _owed;
  std::optional<std::string> _owedPort;
};

}  // namespace quantorium
