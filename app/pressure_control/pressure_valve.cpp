/*
 * Drives the pressure valve over a serial line: a pressure becomes a whole step of the valve's
 * range, the step becomes a four-byte frame, and the frame is repeated until one answer byte
 * arrives or the attempts run out. Answers carry no mark of the frame they belong to, so frames
 * left unanswered are remembered with their send times and later bytes are set against the oldest
 * first. That record outlives a reconnect to the same port. The controller adds the connection,
 * the range and a flag for a set point still held, which must be released before disconnecting.
 */
#include "pressure_control/pressure_valve.h"

#include <cmath>
#include <utility>

#include "foundation/formatting.h"
#include "pressure_control/pressure_log.h"

namespace quantorium {

namespace pressure_valve {

// Exact comparison is enough because the listed ranges are whole numbers, which a double holds
// exactly. NaN equals none of them and is refused.
bool isSupportedRange(double maxPressureBar) {
  for (double range : {1.0, 3.0, 10.0, 16.0, 30.0}) {
    if (maxPressureBar == range) return true;
  }
  return false;
}

namespace {
// Also keeps the division by the range in pressureKpaToStep away from zero.
void requireSupportedRange(double maxPressureBar) {
  if (!isSupportedRange(maxPressureBar)) {
    throw ExternalPressureControlException(PressureFailureKind::invalidRequest,
                                           PressureText(PressureTextKey::valveUnsupportedRange, {formatDouble(maxPressureBar)}));
  }
}
}  // namespace

// The last byte is the low byte of 0x25 plus the step: step 57 is 0x39, so the frame is 02 25 39
// 5E.
ValveFrame setPressureCommand(int step) {
  if (step < 0 || step > kMaxStep) throw ExternalPressureControlException(PressureFailureKind::invalidRequest,
                                                                          PressureTextKey::valveStepOutOfRange);
  const auto value = static_cast<std::uint8_t>(step);
  return {0x02, 0x25, value, static_cast<std::uint8_t>((0x25 + value) & 0xFF)};
}

// The range is checked first, then the pressure, so a bad range is reported even when the pressure
// is bad too. Cutting down instead of rounding keeps the step from asking for more than was
// requested: 251 kPa on 10 bar gives 50.2 and becomes step 50. Infinity is refused as above the
// range.
int pressureKpaToStep(double maxPressureBar, double pressureKpa) {
  requireSupportedRange(maxPressureBar);
  // NaN is neither negative nor above the range; it must not reach the cast below.
  if (pressureKpa < 0 || std::isnan(pressureKpa)) throw ExternalPressureControlException(PressureFailureKind::invalidRequest,
                                                                                         PressureTextKey::valveNegativePressure);
  const double bar = pressureKpa / 100;
  if (bar > maxPressureBar) {
    throw ExternalPressureControlException(PressureFailureKind::invalidRequest,
                                           PressureText(PressureTextKey::valveRangeExceeded,
                                                        {formatFixed(pressureKpa, 2), formatFixed(maxPressureBar, 0)}));
  }
  // Divided, divided and multiplied in this order, then cut: 29 kPa on 1 bar is step 57.
  const double step = std::floor((bar / maxPressureBar) * 200);
  return std::min(static_cast<int>(step), kMaxStep);
}

double stepToPressureKpa(double maxPressureBar, int step) {
  requireSupportedRange(maxPressureBar);
  if (step < 0 || step > kMaxStep) throw ExternalPressureControlException(PressureFailureKind::invalidRequest,
                                                                          PressureTextKey::valveStepOutOfRange);
  // Evaluated from the left in double, so the step is not divided as an integer. With 200 steps to
  // the range, step 57 on 1 bar is 28.5 kPa.
  return maxPressureBar * 100 * step / kMaxStep;
}

// The order matters to the probe, which sends them as listed: zero pressure first, then stop.
std::array<ValveFrame, 2> neutralProbeCommands() { return {setPressureCommand(0), kStopCommand}; }

namespace {

// The owed answers past their limit count as lost.
void dropLost(OwedAnswers& owed, PressureStopwatch::time_point now) {
  while (!owed.empty() && now - owed.sentAt.front() >= kAnswerLimit) owed.sentAt.pop_front();
}

// Rounds up so that a remainder of 0.4 ms becomes a 1 ms wait, not a zero one that would end the
// caller's loop early. A deadline already reached gives zero or less.
std::chrono::milliseconds until(PressureStopwatch::time_point deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - PressureStopwatch::now());
}

// Waits for what earlier frames still owe, each byte the answer of the oldest.
void takeOwedAnswers(SerialPortConnection& connection, OwedAnswers& owed, bool logged) {
  if (owed.empty()) return;
  // The wait ends at the earlier of two moments: kOwedWait from now, or when the newest owed
  // answer counts as lost. The send times are appended in order, so the back one is the newest.
  const auto deadline = std::min(PressureStopwatch::now() + kOwedWait, owed.sentAt.back() + kAnswerLimit);
  bool waitedOut = false;
  while (!owed.empty()) {
    const auto left = until(deadline);
    if (left <= std::chrono::milliseconds::zero()) break;
    const auto bytes = connection.read(1, left);
    if (bytes.empty()) {
      waitedOut = true;
      break;
    }
    owed.sentAt.pop_front();
    if (logged) pressureLog().debug("[pressure-valve] command earlier response=" + hexBytes(bytes));
  }
  // A read that waited its time out has reached the deadline, whatever the clock's rounding.
  dropLost(owed, waitedOut ? std::max(PressureStopwatch::now(), deadline) : PressureStopwatch::now());
}

}  // namespace

// Returns only on an acknowledgement; a refusal, an unknown byte, silence and cancellation each
// raise. `owed` is read at the start and extended on the way out, so during the exchange it holds
// only frames of earlier exchanges. The caller must pass the same record for the same port each
// time, or a late answer would be taken for this frame's.
void writeCommandExpectAck(SerialPortConnection& connection, std::span<const std::uint8_t> frame, OwedAnswers& owed,
                           ExchangeLogging logging, const CancellationToken* cancellation) {
  const bool logged = logging == ExchangeLogging::logged;
  takeOwedAnswers(connection, owed, logged);
  // Nothing is owed: whatever is left unread cannot be this frame's answer.
  if (owed.empty()) {
    // Done only when nothing is owed: flushing an owed answer away would leave its entry behind,
    // and this frame's own answer would then be counted against it.
    connection.flush(SerialBuffers::input);
  } else if (logged) {
    pressureLog().debug("[pressure-valve] command sent with " + std::to_string(owed.sentAt.size()) +
                        " earlier answer(s) still owed");
  }
  // This exchange's frames, as they went out; those left unanswered are owed from here on.
  std::vector<PressureStopwatch::time_point> sent;
  // With no answer, each frame is owed from its own send time. With one answer it is unknown which
  // frame it belongs to, so the others take the latest time: two sent and one answered leaves one
  // entry dated at the second.
  const auto owedFromHere = [&](std::size_t answered) {
    for (std::size_t i = answered; i < sent.size(); ++i) owed.sentAt.push_back(answered ? sent.back() : sent[i]);
  };
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // Checked only between attempts, so a read under way runs to its end first. Frames already
    // sent are recorded before leaving, because the valve may still answer them.
    if (cancellation && cancellation->isCancelled()) {
      owedFromHere(0);
      throw WorkCancelled();
    }
    if (logged) {
      pressureLog().debug("[pressure-valve] command attempt=" + std::to_string(attempt) + "/" + std::to_string(kAttempts) +
                  " data=" + hexBytes(frame));
    }
    // Nothing is flushed between attempts: a late answer to the first frame answers the
    // exchange, as the valve acts on each of the identical frames it takes.
    const int written = connection.write(frame, kWriteTimeout);
    if (logged) pressureLog().debug("[pressure-valve] command bytesWritten=" + std::to_string(written));
    // A short write is recorded too, as some of its bytes did go out.
    if (written > 0) sent.push_back(PressureStopwatch::now());
    // An incomplete frame is not waited for; the next attempt follows at once, and after the last
    // one the exchange ends as unanswered.
    if (written != static_cast<int>(frame.size())) continue;
    const auto deadline = PressureStopwatch::now() + (attempt == kAttempts ? kLastReadTimeout : kReadTimeout);
    // The deadline is fixed per attempt, so bytes that belong to earlier frames use up this
    // attempt's time instead of extending it.
    for (auto left = until(deadline); left > std::chrono::milliseconds::zero(); left = until(deadline)) {
      const auto answer = connection.read(1, left);
      if (logged) pressureLog().debug("[pressure-valve] command response=" + hexBytes(answer));
      if (answer.empty()) break;
      // Expired entries go first, otherwise a frame whose answer is lost would claim the byte just
      // read.
      dropLost(owed, PressureStopwatch::now());
      if (!owed.empty()) {
        // Not this frame's: an earlier one's answer, still owed.
        owed.sentAt.pop_front();
        continue;
      }
      // The other frames' answers may still come, until the limit of the last one sent.
      owedFromHere(1);
      if (answer[0] == kAck) return;
      // A refusal is final: it raises at once and no further attempt is made.
      if (answer[0] == kNak) throw ExternalPressureControlException(PressureFailureKind::refusedAnswer,
                                                                    PressureTextKey::valveRejected);
      throw ExternalPressureControlException(PressureFailureKind::badAnswer,
                                             PressureText(PressureTextKey::valveUnexpectedAnswer, {std::to_string(answer[0])}));
    }
  }
  owedFromHere(0);
  throw ExternalPressureControlException(PressureFailureKind::noAnswer, PressureTextKey::valveNoAnswer);
}

}  // namespace pressure_valve

// Goes to a step and back to show what the valve would really be given: 29 kPa on 1 bar becomes
// step 57 and, with 200 steps, 28.5 kPa. A request the conversion refuses comes back unchanged, so
// this does not serve as a check.
double PressureValveController::givenPressureKpa(double maxPressureBar, double pressureKpa) const {
  try {
    return pressure_valve::stepToPressureKpa(maxPressureBar, pressure_valve::pressureKpaToStep(maxPressureBar, pressureKpa));
  } catch (const ExternalPressureControlException&) {
    return pressureKpa;
  }
}

SerialPressureValveController::SerialPressureValveController(std::shared_ptr<const SerialPortConnectionFactory> factory,
                                                             PressureDriverForm form,
                                                             std::optional<CancellationToken> cancellation)
    : _factory(std::move(factory)), _form(form), _cancellation(std::move(cancellation)) {}

SerialPressureValveController::~SerialPressureValveController() = default;

// This and the other coroutines below never suspend: the serial work blocks the calling thread,
// and a failure is raised where the task is awaited.
QCoro::Task<> SerialPressureValveController::connect(std::string port, double maxPressureBar) {
  connectNow(port, maxPressureBar);
  co_return;
}
QCoro::Task<> SerialPressureValveController::setPressureKpa(double pressureKpa) {
  setPressureKpaNow(pressureKpa);
  co_return;
}
QCoro::Task<> SerialPressureValveController::stop() {
  stopNow();
  co_return;
}
QCoro::Task<> SerialPressureValveController::disconnect() {
  disconnectNow();
  co_return;
}
QCoro::Task<std::vector<std::string>> SerialPressureValveController::listPorts() { co_return _factory->listPorts(); }

// The form only selects the wording; the failure kind is openFailed either way, with or without a
// reason.
ExternalPressureControlException SerialPressureValveController::openFailure(const std::string& port,
                                                                           std::optional<PressureText> reason) const {
  const bool worker = _form == PressureDriverForm::worker;
  const auto plain = worker ? PressureTextKey::valveWorkerOpenFailed : PressureTextKey::valveOpenFailed;
  const auto because = worker ? PressureTextKey::valveWorkerOpenFailedBecause : PressureTextKey::valveOpenFailedBecause;
  return ExternalPressureControlException(PressureFailureKind::openFailed,
                                          reason ? PressureText::because(because, {port}, *reason) : PressureText(plain, {port}));
}

// Without a range the valve can still be stopped and probed, but setPressureKpaNow refuses to
// work.
void SerialPressureValveController::connectNow(const std::string& port, std::optional<double> maxPressureBar) {
  if (logged()) {
    pressureLog().debug("[pressure-valve] connect started port=" + port +
                        " maxPressureBar=" + (maxPressureBar ? formatDouble(*maxPressureBar) : "null"));
  }
  const auto started = PressureStopwatch::now();
  try {
    // The old port is released before the new one is opened, which is needed when both are the
    // same. A connect that fails after this leaves the controller disconnected.
    disconnectNow();
    auto connection = _factory->create(port);
    if (!connection->openReadWrite()) {
      const auto reason = connection->lastErrorMessage();
      throw openFailure(port, reason ? std::optional<PressureText>(*reason) : std::nullopt);
    }
    // A port that cannot be set up is closed again at once (the connection's destructor).
    connection->configure(pressure_valve::kLineSettings);
    connection->flush(SerialBuffers::both);
    // Stored only once opened, configured and flushed, so a held connection is one that was set up
    // completely.
    _connection = std::move(connection);
    _maxPressureBar = maxPressureBar;
    // Another port's valve owes nothing here.
    if (_owedPort != port) _owed = {};
    _owedPort = port;
    if (logged()) pressureLog().debug("[pressure-valve] connect completed port=" + port + " in " + elapsedMsSince(started) + " ms");
  } catch (const std::exception& failure) {
    if (logged()) {
      pressureLog().error("[pressure-valve] connect failed port=" + port + " after " + elapsedMsSince(started) + " ms: " + failure.what());
    }
    throw;
  }
}

// Needs an open connection; each caller checks for it first.
void SerialPressureValveController::exchange(std::span<const std::uint8_t> frame) {
  pressure_valve::writeCommandExpectAck(
      *_connection, frame, _owed, logged() ? pressure_valve::ExchangeLogging::logged : pressure_valve::ExchangeLogging::quiet,
      _cancellation ? &*_cancellation : nullptr);
}

void SerialPressureValveController::setPressureKpaNow(double pressureKpa) {
  if (logged()) pressureLog().debug("[pressure-valve] setPressure started pressureKpa=" + formatDouble(pressureKpa));
  if (!_connection || !_maxPressureBar) {
    throw ExternalPressureControlException(PressureFailureKind::notConnected, PressureTextKey::valveNotConnected);
  }
  // Computed before anything goes out, so a pressure outside the range raises without touching the
  // line.
  const int step = pressure_valve::pressureKpaToStep(*_maxPressureBar, pressureKpa);
  _connection->announceValue(pressureKpa);
  exchange(pressure_valve::setPressureCommand(step));
  _setPointHeld = true;
  if (logged()) pressureLog().debug("[pressure-valve] setPressure completed step=" + std::to_string(step));
}

void SerialPressureValveController::stopNow() {
  if (logged()) pressureLog().debug("[pressure-valve] stop started");
  if (!_connection) {
    // The worker form treats a stop without a connection as a failure, while the in-place form
    // counts it as done.
    if (!logged()) throw ExternalPressureControlException(PressureFailureKind::notConnected, PressureTextKey::valveNotConnected);
    pressureLog().debug("[pressure-valve] stop completed (not connected)");
    return;
  }
  exchange(pressure_valve::kStopCommand);
  // Cleared only after the acknowledgement, so a failed stop still leaves releaseHeldSetPoint
  // something to do.
  _setPointHeld = false;
  if (logged()) pressureLog().debug("[pressure-valve] stop completed");
}

void SerialPressureValveController::probeNeutralStateNow() {
  if (!_connection) throw ExternalPressureControlException(PressureFailureKind::notConnected, PressureTextKey::valveNotConnected);
  for (const auto& frame : pressure_valve::neutralProbeCommands()) {
    pressureLog().debug("[pressure-worker][valve] neutral probe sending command " + hexBytes(frame));
    // A failure here ends the probe: if zero pressure is not accepted, stop is not sent and the
    // held flag stays as it was.
    exchange(frame);
  }
  _setPointHeld = false;
  pressureLog().debug("[pressure-worker][valve] neutral probe accepted zero pressure and stop");
}

// Must run before disconnectNow, which drops both the connection and the flag this depends on.
// Failures of the two exchanges are logged, not raised, so the caller can go on to close the port.
void SerialPressureValveController::releaseHeldSetPoint() {
  if (!_connection || !_setPointHeld) return;
  pressureLog().warning("[pressure-worker][valve] released while holding a set point: sending zero, then stop");
  try {
    _connection->announceValue(0);
    // Bypasses exchange() to leave out the cancellation token; with a cancelled one the frame
    // would never be sent.
    pressure_valve::writeCommandExpectAck(*_connection, pressure_valve::setPressureCommand(0), _owed,
                                          pressure_valve::ExchangeLogging::quiet);
  } catch (const std::exception& failure) {
    pressureLog().error(std::string("[pressure-worker][valve] zero on release failed: ") + failure.what());
  }
  // Tried separately so that a failed zero does not keep the stop from being sent. The stop alone
  // decides whether the set point counts as released.
  try {
    pressure_valve::writeCommandExpectAck(*_connection, pressure_valve::kStopCommand, _owed,
                                          pressure_valve::ExchangeLogging::quiet);
    _setPointHeld = false;
  } catch (const std::exception& failure) {
    pressureLog().error(std::string("[pressure-worker][valve] stop on release failed: ") + failure.what());
  }
}

// Sends nothing to the valve. The owed answers and their port are kept on purpose, so that
// reconnecting to the same port still recognises late ones. Calling it again without a connection
// is harmless.
void SerialPressureValveController::disconnectNow() {
  if (logged()) pressureLog().debug("[pressure-valve] disconnect started");
  // Taken out of the member before closing, so that if close() raises, the controller is already
  // disconnected and the local pointer still destroys the connection.
  auto connection = std::exchange(_connection, nullptr);
  _maxPressureBar.reset();
  _setPointHeld = false;
  if (!connection) {
    if (logged()) pressureLog().debug("[pressure-valve] disconnect completed (no serial port)");
    return;
  }
  connection->close();
  if (logged()) pressureLog().debug("[pressure-valve] disconnect completed");
}

}  // namespace quantorium
