#pragma once
// The worker of one pressure device: a thread of its own that owns the device's serial port and
// carries out the client's requests one at a time, in arrival order, each answered with one
// message, through the driver of its kind (pressure_valve.h, pressure_manometer.h) in the quiet
// worker form. Every failure inside a request closes the port and is answered with its kind and
// text; a request meant for the other kind of device finds no port of it.
//
// Why a thread and not a process: every serial call here is bounded (at most 1600 ms per write,
// 700 ms per read), so a worker that is given up on (killed) ends its current call, sees its
// cancellation before the next one and closes its port. Its successor's "connect" waits for that
// close through SerialPortClaims, so no killed worker holds the port that a new one opens, and no
// running thread is destroyed (the thread is left to end by itself, see WorkerThread).
//
// Thread contract: SerialPressureWorker is made, fed and killed on the client's thread; the
// requests run on the worker thread, which alone touches the port; answers come back through the
// client's MessageReceiver.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enum_names.h"
#include "foundation/worker.h"
#include "pressure_control/external_pressure_control_types.h"
#include "pressure_control/serial_port_claims.h"
#include "pressure_control/serial_port_connection.h"

namespace quantorium {

enum class PressureWorkerKind { valve, manometer };

template <>
struct EnumNames<PressureWorkerKind> {
  static constexpr std::string_view typeName = "PressureWorkerKind";
  static constexpr std::array<std::string_view, 2> names = {"valve", "manometer"};
};

enum class PressureWorkerOperation { listPorts, connect, setPressure, stop, probeValve, readPressure, disconnect };

template <>
struct EnumNames<PressureWorkerOperation> {
  static constexpr std::string_view typeName = "PressureWorkerOperation";
  static constexpr std::array<std::string_view, 7> names = {"listPorts",  "connect",      "setPressure", "stop",
                                                            "probeValve", "readPressure", "disconnect"};
};

struct PressureWorkerRequest {
  int id = 0;
  PressureWorkerOperation operation = PressureWorkerOperation::listPorts;
  std::optional<std::string> port;            // connect
  std::optional<double> maxPressureBar;       // connect (valve)
  std::optional<double> pressureKpa;          // setPressure
};

// A status message has no id; an answer has the id and operation of its request.
struct PressureWorkerMessage {
  std::optional<int> id;
  std::optional<PressureWorkerOperation> operation;
  // The port's state after the request; none for a listing, which says nothing about the port.
  std::optional<PressureDeviceConnectionPhase> phase;
  std::optional<std::string> port;
  std::optional<double> pressureKpa;            // readPressure's result
  std::vector<std::string> ports;               // listPorts' result
  std::optional<std::int64_t> measuredAtMicros;  // readPressure: when the reading finished
  std::optional<std::string> error;             // English, for the logs
  std::optional<PressureText> errorText;        // the same as the screens word it
  PressureFailureKind errorKind = PressureFailureKind::other;  // with `error`
  std::optional<std::string> stackTrace;
};

class SerialPressureWorker {
 public:
  using Sender = MessageReceiver<PressureWorkerMessage>::Sender;

  // How long a "connect" waits for a killed predecessor to close the port.
  static constexpr std::chrono::milliseconds kPortClaimWait{6000};

  // `claims`: the ports held by this worker's predecessors and peers.
  SerialPressureWorker(PressureWorkerKind kind, std::shared_ptr<const SerialPortConnectionFactory> factory,
                       Sender answers, std::shared_ptr<SerialPortClaims> claims,
                       std::chrono::milliseconds portClaimWait = kPortClaimWait);
  // Kills the worker; a valve that holds a set point is first sent zero, then stop (bounded by the
  // exchange's own time limits), then the port is closed.
  ~SerialPressureWorker();
  SerialPressureWorker(const SerialPressureWorker&) = delete;
  SerialPressureWorker& operator=(const SerialPressureWorker&) = delete;

  void send(PressureWorkerRequest request);
  // Requests still waiting are dropped unanswered, the one running ends at its next serial call,
  // then the port is closed and the thread ends by itself. No release: a client that gave up on
  // a request starts a successor that needs the port at once.
  void kill();

 private:
  struct State;
  std::shared_ptr<State> _state;
  std::unique_ptr<WorkerThread> _thread;
};

}  // namespace quantorium
