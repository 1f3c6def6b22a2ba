#include "link/transport/measurement_data_receiver.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/async.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "link/protocol/measurement_datagram.h"

namespace quantorium {

namespace {
// Datagrams per recvmmsg call, and calls per socket before the other sockets get their turn.
constexpr std::size_t kBatch = 32;
constexpr int kBatchesPerTurn = 4;
// The largest UDP payload fits.
constexpr std::size_t kMaxDatagram = 65'536;
// Frames held for an owner thread that does not take them: 4 s at 1000 Hz. Beyond that the
// newest are dropped (and show as a gap) rather than growing without bound.
constexpr std::size_t kMaxQueuedFrames = 4096;
// Unused value lists kept for reuse per socket: half a second at 1000 Hz.
constexpr std::size_t kKeptValueLists = 512;
// Malformed datagrams kept for the log per hand-over; the rest are only counted.
constexpr std::size_t kMaxKeptMalformed = 16;
// The owner's thread is woken at most this often: every wake-up costs it a pass through its
// event loop and a task switch, whatever the number of frames it carries, so at high rates each
// one carries several frames of every device. Twice per 60 Hz display frame: a picture never
// waits for frames already received longer than half a frame.
constexpr auto kHandOverInterval = std::chrono::milliseconds(8);
// While datagrams stream, the receive thread reads at most this often: at 1000 Hz each read takes
// two datagrams of every device instead of a wake-up for each. Short beside the hand-over, so a
// frame arriving after a hand-over waits at most this much longer than if read at once, and a
// socket's buffer, sized for a second, fills in that time only from a device sending hundreds of
// times its rate.
constexpr auto kReadInterval = std::chrono::milliseconds(2);
constexpr auto kLossReportInterval = std::chrono::seconds(1);
constexpr int kReceiveNice = -10;

std::string kib(int bytes) { return std::to_string(bytes / 1024) + " KiB"; }

// The device's address in the forms a datagram's sender can take.
struct DeviceAddress {
  std::optional<in_addr> v4;
  std::optional<in6_addr> v6;

  explicit DeviceAddress(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 ip = address.toIPv4Address(&isV4);  // also from an IPv4-mapped IPv6 address
    if (isV4) {
      v4 = in_addr{htonl(ip)};
      in6_addr mapped{};
      mapped.s6_addr[10] = 0xFF;
      mapped.s6_addr[11] = 0xFF;
      std::memcpy(&mapped.s6_addr[12], &v4->s_addr, 4);
      v6 = mapped;
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
      const Q_IPV6ADDR bytes = address.toIPv6Address();
      in6_addr a{};
      std::memcpy(a.s6_addr, bytes.c, 16);
      v6 = a;
    }
  }

  bool matches(const sockaddr_storage& sender) const {
    if (sender.ss_family == AF_INET && v4) {
      return reinterpret_cast<const sockaddr_in&>(sender).sin_addr.s_addr == v4->s_addr;
    }
    if (sender.ss_family == AF_INET6 && v6) {
      return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(sender).sin6_addr, &*v6, sizeof(in6_addr)) == 0;
    }
    return false;
  }
};
}  // namespace

ReceiveBufferGrant requestReceiveBuffer(int descriptor, int bytes) {
  ReceiveBufferGrant grant;
  grant.requestedBytes = bytes;
  grant.forced = ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
  if (!grant.forced) ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int reported = 0;
  socklen_t length = sizeof reported;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &reported, &length) == 0) {
#ifdef __linux__
    grant.grantedBytes = reported / 2;
#else
    grant.grantedBytes = reported;
#endif
  }
  return grant;
}

// ---------------------------------------------------------------------------------------------
// What the receive thread and the owner's thread share for one socket.

class MeasurementDataReceiver::Channel {
 public:
  Channel(int socket, int wake, DeviceAddress address) : socket(socket), wake(wake), address(address) {}

  const int socket;
  const int wake;  // the eventfd of the owner thread's waker
  const DeviceAddress address;
  const std::shared_ptr<RawValuePool> valueLists = RawValuePool::create(kKeptValueLists);
  std::uint64_t id = 0;

  // Held by the receive thread while it reads the socket; closing takes it, so the descriptor is
  // never closed under a read.
  std::mutex io;
  bool closed = false;

  // Handed over to the owner's thread.
  std::mutex queueMutex;
  std::vector<TesmarFrame> frames;
  std::vector<Bytes> malformed;
  std::uint64_t malformedCount = 0;
  std::uint64_t foreignCount = 0;
  std::optional<sockaddr_storage> firstForeign;
  std::uint64_t overflowCount = 0;
  bool wakePending = false;  // queued for a wake-up, or woken and not drained yet
  // Deliveries the owner asked for (delivered), and the last one whose datagrams the receive
  // thread has read and handed over.
  std::uint64_t deliveriesAsked = 0;
  std::uint64_t deliveriesRead = 0;

  bool awaitingWake = false;  // the receive thread's own: in its list of channels to wake
  // The receive thread's own: value lists of the size of the channel's last datagram, one per
  // message of a batch, that the next datagrams' cells are read into.
  std::size_t cellCount = 0;
  std::array<std::shared_ptr<std::int16_t[]>, kBatch> cells;
};

// ---------------------------------------------------------------------------------------------
// The owner thread's side of the wake-ups: one eventfd and notifier for all its receivers. A
// descriptor of its own per receiver would add one to every poll of the thread's event loop and
// one activation to every wake-up for each streaming device.

class MeasurementDataReceiver::Waker : public std::enable_shared_from_this<Waker> {
 public:
  explicit Waker(int descriptor)
      : _descriptor(descriptor), _notifier(new QSocketNotifier(descriptor, QSocketNotifier::Read)) {
    QObject::connect(_notifier, &QSocketNotifier::activated, _notifier, [this] { takeAll(); });
    QObject::connect(_notifier, &QObject::destroyed, [descriptor] { ::close(descriptor); });
  }

  // Possibly inside the notifier's own signal, when a listener lets go of the thread's last
  // receiver: the notifier goes later, and the eventfd with it.
  ~Waker() {
    _notifier->setEnabled(false);
    QObject::disconnect(_notifier, &QSocketNotifier::activated, nullptr, nullptr);
    _notifier->deleteLater();
  }

  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int descriptor() const { return _descriptor; }
  void enlist(MeasurementDataReceiver* receiver) { _receivers.push_back(receiver); }
  void leave(MeasurementDataReceiver* receiver) { std::erase(_receivers, receiver); }

 private:
  void takeAll() {
    std::uint64_t drained = 0;
    (void)!::read(_descriptor, &drained, sizeof drained);
    const auto keep = shared_from_this();
    // Listeners may close or destroy receivers and make new ones, or run a nested event loop that
    // comes back here: walk a list of this call's own, and skip receivers that have left.
    std::vector<MeasurementDataReceiver*> walking;
    walking.swap(_spare);
    walking.assign(_receivers.begin(), _receivers.end());
    for (MeasurementDataReceiver* receiver : walking) {
      if (std::ranges::find(_receivers, receiver) != _receivers.end()) receiver->takeReceived();
    }
    walking.clear();
    if (_spare.capacity() < walking.capacity()) _spare.swap(walking);
  }

  const int _descriptor;
  QSocketNotifier* const _notifier;
  std::vector<MeasurementDataReceiver*> _receivers;
  std::vector<MeasurementDataReceiver*> _spare;  // the walking list, kept so a wake-up allocates nothing
};

// ---------------------------------------------------------------------------------------------
// The receive thread: one for all receivers of a MeasurementReceiving, alive while any of them is.

class MeasurementDataReceiver::Loop {
 public:
  Loop()
      : _epoll(::epoll_create1(EPOLL_CLOEXEC)),
        _stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        _delivery(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (_epoll < 0 || _stop < 0 || _delivery < 0) {
      throw std::runtime_error(std::string("Cannot set up the data receive thread: ") + std::strerror(errno));
    }
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = 0;
    ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _stop, &stop);
    epoll_event delivery{};
    delivery.events = EPOLLIN;
    delivery.data.u64 = kDeliveryId;
    ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _delivery, &delivery);
    // Each message is read in three pieces: the header and anything past the cells of the
    // expected size go into the thread's buffer, the cells straight into a value list.
    _buffers.resize(kBatch * kMaxDatagram);
    for (std::size_t i = 0; i < kBatch; ++i) {
      std::uint8_t* buffer = _buffers.data() + i * kMaxDatagram;
      _vectors[i] = {iovec{buffer, kPacketHeaderLength}, iovec{nullptr, 0},
                     iovec{buffer + kPacketHeaderLength, kMaxDatagram - kPacketHeaderLength}};
      _messages[i].msg_hdr.msg_iov = _vectors[i].data();
      _messages[i].msg_hdr.msg_iovlen = _vectors[i].size();
      _messages[i].msg_hdr.msg_name = &_senders[i];
    }
    _parsed.reserve(kBatch);
    // The receive loop is the worker's one piece of work; it ends when _stop is signalled.
    _worker = std::make_unique<WorkerThread>("data receive");
    _worker->post([this] { run(); });
    std::unique_lock lock(_mutex);
    _startedChanged.wait(lock, [this] { return _started; });
  }

  ~Loop() {
    const std::uint64_t one = 1;
    (void)!::write(_stop, &one, sizeof one);
    // The loop returns as soon as it sees _stop; it uses this object, so it must have ended first.
    while (!_worker->stop()) {
    }
    ::close(_delivery);
    ::close(_stop);
    ::close(_epoll);
  }

  // Has the thread read the sockets whose owners wait for a delivery.
  void askDelivery() {
    const std::uint64_t one = 1;
    (void)!::write(_delivery, &one, sizeof one);
  }

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  bool add(const std::shared_ptr<Channel>& channel) {
    const std::lock_guard lock(_mutex);
    channel->id = _nextId++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = channel->id;
    if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, channel->socket, &event) != 0) return false;
    _channels[channel->id] = channel;
    return true;
  }

  // Once this returns, the thread no longer reads the channel's socket.
  void remove(Channel& channel) {
    {
      const std::lock_guard lock(_mutex);
      _channels.erase(channel.id);
      ::epoll_ctl(_epoll, EPOLL_CTL_DEL, channel.socket, nullptr);
    }
    const std::lock_guard io(channel.io);
    channel.closed = true;
  }

  // The receive thread's nice value after asking for kReceiveNice.
  int niceValue() const { return _nice; }

 private:
  void run() {
    ::pthread_setname_np(::pthread_self(), "data receive");
    // Where the process may (CAP_SYS_NICE or RLIMIT_NICE), a higher priority than the rest of the
    // machine's work, which could otherwise starve this thread until the kernel's buffers overflow.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kReceiveNice);
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    {
      const std::lock_guard lock(_mutex);
      _nice = errno == 0 ? nice : 0;
      _started = true;
    }
    _startedChanged.notify_all();
    std::array<epoll_event, 64> events{};
    for (;;) {
      // While datagrams stream the thread reads every kReadInterval instead of waking for each
      // one: what arrives meanwhile waits in the sockets' buffers and is read in one go. A due
      // hand-over ends the sleep, and a backlog is read without one.
      int timeout = -1;
      const auto now = std::chrono::steady_clock::now();
      const auto handOverDue = _lastWake + kHandOverInterval;
      if (!_backlog && now < _lastRead + kReadInterval) {
        const auto until = _toWake.empty() ? _lastRead + kReadInterval : std::min(_lastRead + kReadInterval, handOverDue);
        if (stopsWithin(until - now)) return;
        timeout = 0;
      } else if (!_toWake.empty()) {
        timeout = static_cast<int>(std::max<std::int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(handOverDue - now).count()));
      }
      const int ready = ::epoll_wait(_epoll, events.data(), static_cast<int>(events.size()), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        // Nothing to recover: pause instead of spinning on a broken descriptor.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (ready > 0) _lastRead = std::chrono::steady_clock::now();
      _backlog = false;
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
        if (id == 0) return;
        if (id == kDeliveryId) {
          deliverAsked();
          continue;
        }
        std::shared_ptr<Channel> channel;
        {
          const std::lock_guard lock(_mutex);
          if (auto it = _channels.find(id); it != _channels.end()) channel = it->second;
        }
        if (!channel) continue;
        bool wake = false;
        {
          const std::lock_guard io(channel->io);
          if (!channel->closed) wake = read(*channel);
        }
        if (wake && !channel->awaitingWake) {
          channel->awaitingWake = true;
          _toWake.push_back(std::move(channel));
        }
      }
      wakeOwners();
    }
  }

  // Reads to its end every socket whose owner waits for a delivery and wakes the owner at once,
  // whatever came: its wait ends with what the socket held when it asked.
  void deliverAsked() {
    std::uint64_t drained = 0;
    (void)!::read(_delivery, &drained, sizeof drained);
    std::vector<std::shared_ptr<Channel>> channels;
    {
      const std::lock_guard lock(_mutex);
      for (const auto& [id, channel] : _channels) channels.push_back(channel);
    }
    for (const auto& channel : channels) {
      std::uint64_t asked = 0;
      {
        const std::lock_guard lock(channel->queueMutex);
        asked = channel->deliveriesAsked;
        if (asked == channel->deliveriesRead) continue;
      }
      const std::lock_guard io(channel->io);
      if (channel->closed) continue;
      const bool backlog = _backlog;
      do {
        _backlog = false;
        read(*channel);
      } while (_backlog);
      _backlog = backlog;
      {
        const std::lock_guard lock(channel->queueMutex);
        channel->deliveriesRead = asked;
        channel->wakePending = true;
      }
      const std::uint64_t one = 1;
      (void)!::write(channel->wake, &one, sizeof one);
    }
  }

  // Sleeps for `time` or until the thread is asked to stop; whether it was.
  bool stopsWithin(std::chrono::steady_clock::duration time) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd stop{_stop, POLLIN, 0};
    return ::ppoll(&stop, 1, &wait, nullptr) > 0 && (stop.revents & POLLIN);
  }

  // Wakes the owner of every channel with something new, unless the last wake-up was too recent;
  // an owner thread with several such channels is woken once.
  void wakeOwners() {
    if (_toWake.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < _lastWake + kHandOverInterval) return;
    _woken.clear();
    for (const auto& channel : _toWake) {
      channel->awaitingWake = false;
      // The owner lets go of the eventfd only after it has marked the channel closed.
      const std::lock_guard io(channel->io);
      if (channel->closed || std::ranges::find(_woken, channel->wake) != _woken.end()) continue;
      const std::uint64_t one = 1;
      (void)!::write(channel->wake, &one, sizeof one);
      _woken.push_back(channel->wake);
    }
    _toWake.clear();
    _lastWake = now;
  }

  // Points each message's middle piece at a value list of the channel's datagram size; the last
  // piece takes the rest of kMaxDatagram, so a message still fits its buffer once joined.
  void prepareCells(Channel& channel) {
    const std::size_t bytes = channel.cellCount * sizeof(std::int16_t);
    for (std::size_t k = 0; k < kBatch; ++k) {
      auto& cells = channel.cells[k];
      if (!cells && bytes > 0) cells = channel.valueLists->take(channel.cellCount);
      _vectors[k][1] = {cells.get(), cells ? bytes : 0};
      _vectors[k][2].iov_len = kMaxDatagram - kPacketHeaderLength - _vectors[k][1].iov_len;
    }
  }

  // Message k's bytes in one piece, in its buffer: the cells read into its value list are copied
  // in after the header and what followed them is moved up behind.
  ByteView joined(const Channel& channel, std::size_t k) {
    std::uint8_t* buffer = _buffers.data() + k * kMaxDatagram;
    const std::size_t length = _messages[k].msg_len;
    const std::size_t inCells = _vectors[k][1].iov_len;
    if (length > kPacketHeaderLength && inCells > 0) {
      const std::size_t cells = std::min(inCells, length - kPacketHeaderLength);
      if (length > kPacketHeaderLength + cells) {
        std::memmove(buffer + kPacketHeaderLength + cells, buffer + kPacketHeaderLength,
                     length - kPacketHeaderLength - cells);
      }
      std::memcpy(buffer + kPacketHeaderLength, channel.cells[k].get(), cells);
    }
    return ByteView(buffer, length);
  }

  // Whether the owner's thread needs waking.
  bool read(Channel& channel) {
    bool wake = false;
    for (int turn = 0; turn < kBatchesPerTurn; ++turn) {
      for (auto& message : _messages) message.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      prepareCells(channel);
      const int count = ::recvmmsg(channel.socket, _messages.data(), static_cast<unsigned>(kBatch), MSG_DONTWAIT, nullptr);
      if (count <= 0) return wake;
      std::uint64_t foreign = 0;
      std::optional<sockaddr_storage> firstForeign;
      std::vector<Bytes> malformed;
      std::uint64_t malformedCount = 0;
      const std::size_t expected = channel.cellCount;
      for (int m = 0; m < count; ++m) {
        const auto k = static_cast<std::size_t>(m);
        if (!channel.address.matches(_senders[k])) {
          if (foreign++ == 0) firstForeign = _senders[k];
          continue;
        }
        const std::size_t length = _messages[k].msg_len;
        const ByteView header(_buffers.data() + k * kMaxDatagram, std::min(length, kPacketHeaderLength));
        if (expected > 0 && length >= kMinimumDatagramLength && (length - kPacketHeaderLength) / 2 == expected &&
            header[0] == 0xFA && header[1] == 0xFF) {
          _parsed.push_back(frameOfReceivedCells(header, std::move(channel.cells[k]), expected));
          continue;
        }
        const ByteView datagram = joined(channel, k);
        if (!isMeasurementDatagram(datagram)) {
          if (malformedCount++ < kMaxKeptMalformed) malformed.emplace_back(datagram.begin(), datagram.end());
          continue;
        }
        _parsed.push_back(frameOfMeasurementDatagram(datagram, channel.valueLists.get()));
        // A datagram of another size (a new mat, or the first): the next ones are read into lists
        // of its size.
        channel.cellCount = (datagram.size() - kPacketHeaderLength) / 2;
      }
      // The lists of the older size go back to the pool.
      if (channel.cellCount != expected) {
        for (auto& cells : channel.cells) cells.reset();
      }
      wake = handOver(channel, foreign, firstForeign, std::move(malformed), malformedCount) || wake;
      if (static_cast<std::size_t>(count) < kBatch) return wake;
    }
    _backlog = true;  // more may wait: the socket gets its next turn without a sleep
    return wake;
  }

  bool handOver(Channel& channel, std::uint64_t foreign, const std::optional<sockaddr_storage>& firstForeign,
                std::vector<Bytes> malformed, std::uint64_t malformedCount) {
    bool wake = false;
    {
      const std::lock_guard lock(channel.queueMutex);
      for (auto& frame : _parsed) {
        if (channel.frames.size() < kMaxQueuedFrames) {
          channel.frames.push_back(std::move(frame));
        } else {
          ++channel.overflowCount;
        }
      }
      if (foreign > 0 && !channel.firstForeign) channel.firstForeign = firstForeign;
      channel.foreignCount += foreign;
      channel.malformedCount += malformedCount;
      for (auto& bytes : malformed) {
        if (channel.malformed.size() < kMaxKeptMalformed) channel.malformed.push_back(std::move(bytes));
      }
      const bool anything = !_parsed.empty() || foreign > 0 || malformedCount > 0;
      if (anything && !channel.wakePending) wake = channel.wakePending = true;
    }
    _parsed.clear();
    return wake;
  }

  // The epoll key of the delivery requests; channels count from 1, and 0 is the stop.
  static constexpr std::uint64_t kDeliveryId = std::numeric_limits<std::uint64_t>::max();

  const int _epoll;
  const int _stop;
  const int _delivery;
  std::mutex _mutex;
  std::map<std::uint64_t, std::shared_ptr<Channel>> _channels;
  std::uint64_t _nextId = 1;
  // Used by the thread alone.
  std::vector<std::uint8_t> _buffers;
  std::array<std::array<iovec, 3>, kBatch> _vectors{};
  std::array<mmsghdr, kBatch> _messages{};
  std::array<sockaddr_storage, kBatch> _senders{};
  std::vector<TesmarFrame> _parsed;
  std::condition_variable _startedChanged;
  bool _started = false;
  int _nice = 0;
  std::vector<std::shared_ptr<Channel>> _toWake;
  std::vector<int> _woken;  // the eventfds written in this round of wake-ups
  std::chrono::steady_clock::time_point _lastWake;
  std::chrono::steady_clock::time_point _lastRead;  // the last round that found datagrams
  bool _backlog = false;  // a socket had more than a turn's datagrams waiting
  std::unique_ptr<WorkerThread> _worker;
};

// ---------------------------------------------------------------------------------------------

MeasurementReceiving::MeasurementReceiving() = default;
MeasurementReceiving::~MeasurementReceiving() = default;

std::shared_ptr<MeasurementDataReceiver::Waker> MeasurementReceiving::waker() {
  auto waker = _waker.lock();
  if (!waker) {
    const int descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0) return nullptr;
    waker = std::make_shared<MeasurementDataReceiver::Waker>(descriptor);
    _waker = waker;
  }
  return waker;
}

std::shared_ptr<MeasurementDataReceiver::Loop> MeasurementReceiving::loop() {
  auto loop = _loop.lock();
  if (!loop) {
    loop = std::make_shared<MeasurementDataReceiver::Loop>();
    _loop = loop;
  }
  return loop;
}

// ---------------------------------------------------------------------------------------------

MeasurementDataReceiver::MeasurementDataReceiver(MeasurementReceiving& receiving, std::unique_ptr<QUdpSocket> socket,
                                                 const std::string& deviceAddress, std::shared_ptr<Logger> log,
                                                 Clock& clock)
    : _log(log ? std::move(log) : tesmarCommunicationLog()), _clock(clock), _deviceAddress(deviceAddress) {
  _localPort = socket ? socket->localPort() : 0;
  _label = "Udp data socket(" + deviceAddress + ":" + (socket ? std::to_string(_localPort) : std::string("null")) + "):";
  if (!socket || socket->socketDescriptor() < 0) {
    _log->debug(_label + " Measurement socket is null");
    return;
  }
  // The descriptor moves to the receive thread; Qt's object, whose notifier would wake this
  // thread for every datagram, goes.
  const int descriptor = ::fcntl(static_cast<int>(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
  socket->close();
  socket.reset();
  _waker = descriptor < 0 ? nullptr : receiving.waker();
  if (descriptor < 0 || !_waker) {
    _log->error(_label + " Cannot receive datagrams: " + std::strerror(errno));
    if (descriptor >= 0) ::close(descriptor);
    return;
  }
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);

  _receiveBuffer = requestReceiveBuffer(descriptor, kDataReceiveBufferBytes);
  if (_receiveBuffer.isShort()) {
    _log->warning(_label + " The receive buffer holds " + kib(_receiveBuffer.grantedBytes) + " of the " +
                  kib(_receiveBuffer.requestedBytes) +
                  " asked for, as the system's limit allows: frames may be lost when receiving is delayed. Raise "
                  "the limit with: sysctl -w net.core.rmem_max=" +
                  std::to_string(_receiveBuffer.requestedBytes));
  } else {
    _log->debug(_label + " Receive buffer of " + kib(_receiveBuffer.grantedBytes) +
                (_receiveBuffer.forced ? " (above the system's limit)" : ""));
  }

  _channel = std::make_shared<Channel>(descriptor, _waker->descriptor(),
                                       DeviceAddress(QHostAddress(QString::fromStdString(deviceAddress))));
  _waker->enlist(this);
  _loop = receiving.loop();
  _log->debug(_label + " Receive thread at nice " + std::to_string(_loop->niceValue()));
  if (!_loop->add(_channel)) {
    _log->error(_label + " Cannot receive datagrams: " + std::strerror(errno));
    ::close(descriptor);
    _channel.reset();
    leaveWaker();
    _loop.reset();
  }
}

MeasurementDataReceiver::~MeasurementDataReceiver() {
  if (_destroyed) *_destroyed = true;
  close();
  _frames.close();
}

bool MeasurementDataReceiver::isOpen() const { return _channel != nullptr; }

QCoro::Task<bool> MeasurementDataReceiver::delivered(Duration limit) {
  if (!_channel) co_return true;
  Completer<bool> done;
  {
    const std::lock_guard lock(_channel->queueMutex);
    _deliveries.emplace_back(++_channel->deliveriesAsked, done);
  }
  _loop->askDelivery();
  // Nothing of this receiver is touched after the wait: a listener may have destroyed it.
  co_return (co_await withTimeout(_clock, limit, done)).value_or(false);
}

void MeasurementDataReceiver::close() {
  // Closing drops what was not delivered: the waits for a delivery end.
  for (auto& [number, done] : std::exchange(_deliveries, {})) done.complete(true);
  if (!_channel) return;
  _loop->remove(*_channel);
  ::close(_channel->socket);
  {
    const std::lock_guard lock(_channel->queueMutex);
    _channel->frames.clear();
  }
  _channel.reset();
  _loop.reset();
  leaveWaker();
  _reportTimer.cancel();
  if (_unreportedLost > 0) reportLosses();
}

void MeasurementDataReceiver::leaveWaker() {
  if (!_waker) return;
  _waker->leave(this);
  _waker.reset();
}

void MeasurementDataReceiver::takeReceived() {
  if (!_channel) return;
  // The two frame lists trade places, so neither allocates once both have grown.
  std::vector<TesmarFrame> frames;
  std::vector<Bytes> malformed;
  std::uint64_t malformedCount = 0, foreignCount = 0, overflowCount = 0;
  std::optional<sockaddr_storage> firstForeign;
  std::uint64_t deliveriesRead = 0;
  {
    const std::lock_guard lock(_channel->queueMutex);
    deliveriesRead = _channel->deliveriesRead;
    frames.swap(_channel->frames);
    _channel->frames.swap(_spare);
    malformed.swap(_channel->malformed);
    malformedCount = std::exchange(_channel->malformedCount, 0);
    foreignCount = std::exchange(_channel->foreignCount, 0);
    overflowCount = std::exchange(_channel->overflowCount, 0);
    if (_foreignDatagrams == 0 && foreignCount > 0) firstForeign = _channel->firstForeign;
    _channel->wakePending = false;
  }

  if (foreignCount > 0) {
    if (_foreignDatagrams == 0 && firstForeign) {
      const QHostAddress sender(reinterpret_cast<const sockaddr*>(&*firstForeign));
      _log->warning(_label + " Ignoring data datagrams from " + sender.toString().toStdString() +
                    ", expected the device at " + _deviceAddress);
    }
    _foreignDatagrams += foreignCount;
  }
  _malformedDatagrams += malformedCount;
  for (const auto& bytes : malformed) {
    (void)tesmarFrameFromDatagram(bytes);  // logs why the header check failed
    _log->error(_label + " Failed to parse packet. Datagram data is: " + bytesToText(bytes));
  }
  if (malformedCount > malformed.size()) {
    _log->error(_label + " " + std::to_string(malformedCount - malformed.size()) + " more datagrams failed to parse");
  }
  if (overflowCount > 0) {
    _log->warning(_label + " Dropped " + std::to_string(overflowCount) + " frames: the program did not take them (over " +
                  std::to_string(kMaxQueuedFrames) + " waiting)");
  }

  bool destroyed = false;
  _destroyed = &destroyed;
  for (const auto& frame : frames) {
    deliver(frame, destroyed);
    if (destroyed || !_channel) break;
  }
  if (destroyed) return;
  _destroyed = nullptr;
  frames.clear();
  if (_spare.capacity() < frames.capacity()) _spare.swap(frames);
  // Every frame of the deliveries read is out: their waits end, last, since a waiter may go on
  // to close or destroy this receiver.
  std::vector<Completer<bool>> ended;
  std::erase_if(_deliveries, [&](const auto& delivery) {
    if (delivery.first > deliveriesRead) return false;
    ended.push_back(delivery.second);
    return true;
  });
  for (auto& done : ended) done.complete(true);
}

void MeasurementDataReceiver::deliver(const TesmarFrame& frame, bool& destroyed) {
  ++_framesReceived;
  checkFrameNumber(frame.frameNumber());
  // The text of a frame's thousands of values costs more than the rest of its delivery.
  if (frame.frameNumber() % 500 == 0 && _log->wants(LogLevel::trace)) {
    _log->trace(_label + " Received frame: " + frame.toString());
  }
  if (destroyed || !_channel) return;
  _frames.add(frame);
}

void MeasurementDataReceiver::checkFrameNumber(std::int64_t frameNumber) {
  if (!_expectedFrame || frameNumber == *_expectedFrame) {
    _expectedFrame = frameNumber + 1;
    return;
  }
  if (frameNumber > *_expectedFrame) {
    const auto missing = static_cast<std::uint64_t>(frameNumber - *_expectedFrame);
    _gapFirst = *_expectedFrame;
    _gapLast = frameNumber - 1;
    _lostFrames += missing;
    ++_frameGaps;
    _unreportedLost += missing;
    ++_unreportedGaps;
    _expectedFrame = frameNumber + 1;
    const auto now = _clock.monotonicNow();
    if (!_lastReport || now - *_lastReport >= kLossReportInterval) {
      reportLosses();
    } else if (!_reportTimer.isActive()) {
      const auto wait = std::chrono::duration_cast<Duration>(kLossReportInterval - (now - *_lastReport));
      _reportTimer = _clock.singleShot(wait, [this] { reportLosses(); });
    }
    return;
  }
  if (frameNumber >= _gapFirst && frameNumber <= _gapLast && _lostFrames > 0) {
    // A frame of the last gap, late: found after all.
    --_lostFrames;
    if (_unreportedLost > 0) --_unreportedLost;
    _log->debug(_label + " Frame " + std::to_string(frameNumber) + " arrived late");
    return;
  }
  // The device numbers every measurement from the start again.
  _log->debug(_label + " Frame numbers start again at " + std::to_string(frameNumber));
  _expectedFrame = frameNumber + 1;
}

void MeasurementDataReceiver::reportLosses() {
  if (_unreportedLost == 0) return;
  const auto counted = [](std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  const std::string range = _gapFirst == _gapLast ? "frame " + std::to_string(_gapFirst)
                                                  : "frames " + std::to_string(_gapFirst) + " to " + std::to_string(_gapLast);
  _log->warning(_label + " Lost " + counted(_unreportedLost, "frame", "frames") + " in " +
                counted(_unreportedGaps, "gap", "gaps") + ", the last " + range + "; " + std::to_string(_lostFrames) +
                " lost since receiving started");
  _unreportedLost = 0;
  _unreportedGaps = 0;
  _lastReport = _clock.monotonicNow();
}

}  // namespace quantorium
