#pragma once
// Receives a measuring device's data datagrams on the local data socket and publishes them as
// frames on the owner's thread.
//
// The datagrams are read off the socket by a receive thread that every receiver made with one
// MeasurementReceiving shares, in batches (recvmmsg), and turned into frames there; the owner's thread takes them over
// in batches. While datagrams stream the receive thread reads every 2 ms what came meanwhile,
// instead of waking for each datagram. So a busy owner thread (painting, a long handler) leaves nothing in the kernel's
// buffer, which holds only a few datagrams of a large mat unless it is enlarged: the receiver asks
// for kDataReceiveBufferBytes and logs when the kernel grants less. Only datagrams from the
// device's own address are taken; anything else is counted and dropped, so another host on the
// network cannot inject frames. Frame numbers are checked as the frames are published: every gap
// is counted and logged.
//
// Thread contract: created, used and destroyed on the owner's thread, whose event loop delivers
// the frames, synchronously and in arrival order. A listener may close the receiver, or close or
// destroy any other receiver of the same thread. The receivers made with one MeasurementReceiving
// share one wake-up descriptor in the thread's event loop, so a wake-up costs the thread one
// activation however many devices stream.

#include <QUdpSocket>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/completer.h"
#include "foundation/logger.h"
#include "foundation/stream.h"
#include "domain/tesmar_frame.h"
#include "link/protocol/wire_bytes.h"

namespace quantorium {

// What the kernel granted for a socket's receive buffer.
struct ReceiveBufferGrant {
  int requestedBytes = 0;
  // The room for datagrams. Linux reports twice the size it was given, the second half being its
  // own bookkeeping; this is the first half.
  int grantedBytes = 0;
  // Granted above the system's limit (net.core.rmem_max), which needs CAP_NET_ADMIN.
  bool forced = false;

  bool isShort() const { return grantedBytes < requestedBytes; }
};

// Asks for a receive buffer of `bytes`: above the system's limit where the process may
// (SO_RCVBUFFORCE), else up to it (SO_RCVBUF); reads back what was granted.
ReceiveBufferGrant requestReceiveBuffer(int descriptor, int bytes);

// Room for `seconds` of datagrams of `cells` values at `rateHz`.
constexpr int dataReceiveBufferBytes(int rateHz, int cells, double seconds) {
  return static_cast<int>(rateHz * (22.0 + 2.0 * cells) * seconds);
}
// A second of the largest mat at the highest rate (64 x 64 cells, 1000 Hz), since the rate and the
// mat can change while the socket is open. The receive thread needs the room only for the 2 ms
// between its reads and its own scheduling delays on a loaded machine; the kernel takes the memory
// only for what waits.
inline constexpr int kDataReceiveBufferBytes = dataReceiveBufferBytes(1000, 64 * 64, 1.0);

class MeasurementReceiving;

class MeasurementDataReceiver {
 public:
  // receiving: the receive thread and wake-ups this receiver shares, of the calling thread;
  // socket: bound to the local data port (the receiver takes its descriptor over and closes the
  // Qt object); deviceAddress: the device's IP address literal; log: where the receiver's lines go
  // (the communication log when null).
  MeasurementDataReceiver(MeasurementReceiving& receiving, std::unique_ptr<QUdpSocket> socket,
                          const std::string& deviceAddress, std::shared_ptr<Logger> log = nullptr,
                          Clock& clock = Clock::system());
  ~MeasurementDataReceiver();
  MeasurementDataReceiver(const MeasurementDataReceiver&) = delete;
  MeasurementDataReceiver& operator=(const MeasurementDataReceiver&) = delete;

  Stream<TesmarFrame> frames() const { return _frames.stream(); }
  quint16 localPort() const { return _localPort; }
  bool isOpen() const;
  const ReceiveBufferGrant& receiveBuffer() const { return _receiveBuffer; }
  // "Udp data socket(<device ip>:<local port>):", the label of the receiver's log lines.
  const std::string& label() const { return _label; }

  std::uint64_t framesReceived() const { return _framesReceived; }
  std::uint64_t foreignDatagrams() const { return _foreignDatagrams; }
  std::uint64_t malformedDatagrams() const { return _malformedDatagrams; }
  // Frame numbers that never arrived, and the runs of them.
  std::uint64_t lostFrames() const { return _lostFrames; }
  std::uint64_t frameGaps() const { return _frameGaps; }

  // Completes with true once every datagram that had reached the socket when this was called has
  // been delivered (at once when the receiver is not open), with false when `limit` passes first.
  // A device answers a stop after the last frame it sent: a stop that waits for this has handed
  // on every frame when it completes, instead of leaving the last few in the receive thread's
  // batch. The receive thread reads the socket at once and the hand-over does not wait its turn.
  QCoro::Task<bool> delivered(Duration limit);

  // Stops receiving and closes the socket; frames not yet delivered are dropped. Also from inside
  // a listener.
  void close();

 private:
  friend class MeasurementReceiving;
  class Channel;
  class Loop;
  class Waker;

  void takeReceived();
  void deliver(const TesmarFrame& frame, bool& destroyed);
  void checkFrameNumber(std::int64_t frameNumber);
  void reportLosses();
  void leaveWaker();

  std::shared_ptr<Logger> _log;
  Clock& _clock;
  std::string _deviceAddress;
  std::string _label;
  quint16 _localPort = 0;
  ReceiveBufferGrant _receiveBuffer;
  std::shared_ptr<Channel> _channel;
  std::shared_ptr<Loop> _loop;
  std::shared_ptr<Waker> _waker;
  StreamController<TesmarFrame> _frames;
  std::vector<TesmarFrame> _spare;  // trades places with the hand-over list
  // The deliveries waited for, by the number the channel counts them with.
  std::vector<std::pair<std::uint64_t, Completer<bool>>> _deliveries;
  bool* _destroyed = nullptr;  // set by the destructor while frames are being delivered

  std::uint64_t _framesReceived = 0;
  std::uint64_t _foreignDatagrams = 0;
  std::uint64_t _malformedDatagrams = 0;
  std::uint64_t _lostFrames = 0;
  std::uint64_t _frameGaps = 0;
  std::optional<std::int64_t> _expectedFrame;
  // The most recent gap, so that a frame that arrives late is told from a stream that starts anew.
  std::int64_t _gapFirst = 0;
  std::int64_t _gapLast = -1;
  // Losses not reported yet: at most one line per second.
  std::uint64_t _unreportedLost = 0;
  std::uint64_t _unreportedGaps = 0;
  std::optional<MonotonicTime> _lastReport;
  Timer _reportTimer;
};

// The receive thread and the owner thread's wake-up descriptor that the receivers made with it
// share: the program makes one, so that however many devices stream, one thread reads them all and
// a hand-over wakes the owner's thread once. Both are made for the first receiver and go with the
// last one (a receiver holds them), so this may go before its receivers.
//
// Thread contract: made, used and destroyed on the owner's thread, the thread of its receivers.
class MeasurementReceiving {
 public:
  MeasurementReceiving();
  ~MeasurementReceiving();
  MeasurementReceiving(const MeasurementReceiving&) = delete;
  MeasurementReceiving& operator=(const MeasurementReceiving&) = delete;

 private:
  friend class MeasurementDataReceiver;
  // Null when no eventfd can be made.
  std::shared_ptr<MeasurementDataReceiver::Waker> waker();
  std::shared_ptr<MeasurementDataReceiver::Loop> loop();

  std::weak_ptr<MeasurementDataReceiver::Waker> _waker;
  std::weak_ptr<MeasurementDataReceiver::Loop> _loop;
};

}  // namespace quantorium
