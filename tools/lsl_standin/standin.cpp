// A stand-in for the LSL library: the C functions the program's binding names, written from what
// the program relies on. Infos keep their descriptions in pugixml documents; outlets serve the
// stream feed over TCP on loopback and answer discovery queries and time probes over UDP; inlets
// read a feed into a bounded queue that non-blocking pulls drain. Every native object is counted
// so tests can see each was destroyed once; faults are injected and calls held through
// lsl_standin_control.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"

using namespace lsl_standin;

// Plays both ends of the LSL protocol inside one process, behind the library's C interface. An
// outlet runs a server thread that hands out its feed and answers time probes, while one shared
// responder thread answers discovery. An inlet connects through openFeed, then its reader thread
// fills the queue that pullChunk drains. Handles are raw pointers listed in gLive, which most
// calls check through alive() before use. Global state is guarded by gMutex, while feeds and
// queues have locks of their own. The control function injects faults, holds calls, shifts the
// clock and reports the counters.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// --- clock, faults, counters

std::atomic<double> gClockOffset{0.0};

// Monotonic time in seconds, untouched by wall-clock changes. gClockOffset shifts stamps and
// deadlines alike, so advancing it by 5 makes a wait with 3 seconds left expire at once.
double localClock() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9 + gClockOffset.load();
}

std::mutex gMutex;  // guards everything below
std::string gLastError;
// Read once at start-up. An unset or empty variable gives the default port, and text that is no
// number becomes 0 through atoi, which lets the system choose.
int gDiscoveryPort = [] {
  if (const char* port = std::getenv("QUANTORIUM_LSL_DISCOVERY_PORT"); port && *port) return std::atoi(port);
  return kDefaultDiscoveryPort;
}();
// A positive `times` counts down with the calls, 0 means spent, and a negative one never runs out.
struct Fault {
  int code = 0;
  int times = 0;
};
std::map<std::string, Fault> gFaults;
std::map<std::string, std::int64_t> gCreated;
std::map<std::string, std::int64_t> gDestroyed;
// Handles of infos, outlets and inlets alike. The kind is not stored, so a lookup proves that an
// object is alive but not what type it has.
std::set<void*> gLive;
std::int64_t gBadDestroys = 0;
// Strings handed out by pulls and not yet returned through lsl_destroy_string; 0 means that none
// is outstanding.
std::int64_t gStrings = 0;
unsigned long gLastPullData = 0;
unsigned long gLastPullStamps = 0;
std::map<std::string, long> gCallerThreads;
std::set<std::string> gHolds;  // functions whose calls wait for a release
std::set<std::string> gHeld;   // functions with a call waiting now
std::condition_variable gHoldsChanged;

// Which thread made the last call of a blocking function.
void recordCaller(const char* function) {
  std::lock_guard lock(gMutex);
  gCallerThreads[function] = static_cast<long>(::gettid());
}

// The code of the next injected fault of `function`, 0 for none.
int takeFault(const std::string& function) {
  std::lock_guard lock(gMutex);
  auto it = gFaults.find(function);
  // With times = 2 the first two calls fail and the third passes here. A spent entry stays in the
  // map until it is replaced or reset.
  if (it == gFaults.end() || it->second.times == 0) return 0;
  if (it->second.times > 0) --it->second.times;
  gLastError = "injected fault in " + function;
  return it->second.code;
}

// Lets a test keep a blocking call in progress until it has queued what must arrive meanwhile.
// Bounded, so a test that fails before its release cannot hang the caller's thread for ever.
void waitWhileHeld(const std::string& function) {
  std::unique_lock lock(gMutex);
  if (!gHolds.contains(function)) return;
  // Entered before the wait, so a test that asks with "held" learns that the call has really
  // reached this point.
  gHeld.insert(function);
  gHoldsChanged.notify_all();
  // The wait gives up gMutex, which lets the release command in. After 30 seconds the call goes on
  // even if the hold is still set.
  gHoldsChanged.wait_for(lock, std::chrono::seconds(30), [&] { return !gHolds.contains(function); });
  gHeld.erase(function);
}

void setLastError(std::string text) {
  std::lock_guard lock(gMutex);
  gLastError = std::move(text);
}

// The counters are kept per kind; `kind` must be the same word that untrack gets later, or the
// created and destroyed counts no longer pair up.
void track(const char* kind, void* object) {
  std::lock_guard lock(gMutex);
  ++gCreated[kind];
  gLive.insert(object);
}

// False for an object that is not alive (destroyed twice, never made): it is then left alone.
bool untrack(const char* kind, void* object) {
  std::lock_guard lock(gMutex);
  // Erasing and testing in one step under the lock means that of two racing destroys just one gets
  // true and may delete.
  if (!gLive.erase(object)) {
    ++gBadDestroys;
    return false;
  }
  ++gDestroyed[kind];
  return true;
}

std::string newUid() {
  // One generator per thread, so no lock is needed to draw from it.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::uint64_t a = random(), b = random();
  char text[40];
  // The 128 random bits are cut into groups of 8-4-4-4-12 hex digits: `a` fills the first three,
  // `b` the last two. That is 36 characters and the terminator, which fits in 40.
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return text;
}

std::string hostName() {
  // Zero-filled and read one byte short, so the name stays terminated even when gethostname cuts
  // it off.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// --- XML: a missing child or sibling is answered with this empty element, never null.

pugi::xml_document& sentinelDocument() {
  static pugi::xml_document document;
  // The initialiser of a static runs once even with several threads, so the document gets exactly
  // one element and sentinel() keeps returning the same pointer.
  static bool made = [] {
    document.append_child("");
    return true;
  }();
  (void)made;
  return document;
}
pugi::xml_node_struct* sentinel() { return sentinelDocument().first_child().internal_object(); }
pugi::xml_node nodeOf(void* element) { return pugi::xml_node(static_cast<pugi::xml_node_struct*>(element)); }
// The handle is a borrowed pointer into the document that owns the node. It is valid as long as
// that info lives and must not be destroyed on its own.
void* handleOf(pugi::xml_node node) { return node ? static_cast<void*>(node.internal_object()) : static_cast<void*>(sentinel()); }

// --- infos

struct Info {
  WireInfo wire;
  // The description as an editable tree. Its text form in wire.descXml is made from it when a
  // request needs it.
  pugi::xml_document desc;
  std::string address = "127.0.0.1";

  Info() { desc.append_child("desc"); }
  // pugixml documents cannot be copied by construction, so reset() clones the tree. Each Info then
  // owns its nodes, and element handles of the source do not reach into the copy.
  Info(const Info& other) : wire(other.wire), address(other.address) { desc.reset(other.desc); }
  // Moving is a copy as well: the source keeps its document, and handles into that document stay
  // valid.
  Info(Info&& other) : Info(static_cast<const Info&>(other)) {}
  Info& operator=(const Info& other) {
    // Needed because reset() empties the target before it copies; assigning an info to itself
    // would lose the description.
    if (this == &other) return *this;
    wire = other.wire;
    address = other.address;
    desc.reset(other.desc);
    return *this;
  }
  pugi::xml_node root() { return desc.child("desc"); }
  // Works on a copy of the wire part, so the stored info stays unchanged and the server thread can
  // call this without a lock.
  WireInfo withDescription() const {
    WireInfo out = wire;
    std::ostringstream text;
    desc.child("desc").print(text, "", pugi::format_raw);
    out.descXml = text.str();
    return out;
  }
};

// The caller of the C function that returns this handle owns it and must hand it to
// lsl_destroy_streaminfo.
Info* makeInfo(Info info) {
  auto* made = new Info(std::move(info));
  track("info", made);
  return made;
}

// --- sockets

int udpSocket(std::uint32_t address, int port, bool reuse) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // On Linux, UDP sockets that all set this may share a port, so several processes can listen on
  // the discovery port and each gets the broadcast queries.
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives the port in host order after a bind to port 0, which is how callers learn what the system
// picked.
int boundPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

// The first byte of the address decides: the whole 127 block counts as this machine.
bool isLoopback(const sockaddr_in& peer) { return (ntohl(peer.sin_addr.s_addr) >> 24) == 127; }

bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error return; otherwise SIGPIPE would end the process by default.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The limit holds for each single socket call, not for a whole exchange. 1.5 becomes 1 second and
// 500000 microseconds; 0 means no limit to the kernel.
void setTimeouts(int fd, double seconds) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(seconds);
  value.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

// --- outlets

struct Outlet {
  // Complete before the server thread starts and not changed afterwards, which is why serve and
  // push read it without a lock.
  Info info;
  int listenFd = -1;
  int serviceFd = -1;
  std::thread server;
  std::atomic<bool> stopping{false};
  // May be taken while gMutex is held, as loseStreams does. Code that holds this one must
  // therefore not ask for gMutex.
  std::mutex feedsMutex;  // guards feeds
  std::vector<int> feeds;

  void serve();
  void handleConnection(int fd);
  void push(const std::vector<WireSample>& samples);
  // The readers at the far end see their connection end and mark their streams as lost. The outlet
  // itself keeps serving and accepts new feeds.
  void dropFeeds() {
    std::lock_guard lock(feedsMutex);
    for (int fd : feeds) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    feeds.clear();
  }
};

std::vector<Outlet*> gOutlets;  // guarded by gMutex

void Outlet::handleConnection(int fd) {
  // Stays in force after the feed is registered, so a later push to a consumer that stopped
  // reading waits about a second in send and then drops it.
  setTimeouts(fd, 1.0);
  std::string request;
  char buffer[4096];
  std::optional<FeedRequest> decoded;
  try {
    // A request may arrive in pieces, so the collected text is decoded again after each read until
    // it is complete. End of input, a timeout or a malformed request leaves `decoded` empty.
    while (!decoded) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      decoded = decodeFeedRequest(request);
    }
  } catch (const WireError&) {
    decoded.reset();
  }
  if (!decoded) {
    ::close(fd);
    return;
  }
  // Anything but a stream feed is answered with one XML document. Closing the connection marks its
  // end, which is what fetchXml reads up to.
  if (decoded->kind != FeedRequest::streamFeed) {
    sendAll(fd, infoToXml(info.withDescription(), decoded->kind == FeedRequest::fullInfo));
    ::close(fd);
    return;
  }
  // An empty uid in the request accepts whatever outlet is listening. A filled one must match, so
  // a consumer with an outdated port does not get another stream's data.
  if (decoded->version != kProtocolVersion || (!decoded->uid.empty() && decoded->uid != info.wire.uid)) {
    sendAll(fd, "LSL/" + std::to_string(kProtocolVersion) + " 404 Not found\r\n\r\n");
    ::close(fd);
    return;
  }
  std::string opening = encodeFeedAnswer(info.wire.uid);
  // The two test samples go out before real data; openFeed at the other end takes exactly two off
  // before it passes the rest on.
  for (int offset : {4, 2}) encodeSample(opening, info.wire.channelFormat, info.wire.channelCount,
                                         testPattern(info.wire.channelFormat, info.wire.channelCount, offset));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Held from the opening until the feed is listed. A push made meanwhile waits and then includes
  // this feed, so no sample falls between the two steps.
  std::lock_guard lock(feedsMutex);
  if (!sendAll(fd, opening)) {
    ::close(fd);
    return;
  }
  feeds.push_back(fd);
}

void Outlet::serve() {
  while (!stopping) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {serviceFd, POLLIN, 0}};
    // The 50 ms limit is how soon the loop notices `stopping`, and so about how long destroying an
    // idle outlet waits for the join.
    if (::poll(fds, 2, 50) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      // Handled on this same thread, so a client that connects and sends nothing delays other
      // requests and time probes until its one-second limit.
      if (fd >= 0) handleConnection(fd);
    }
    if (fds[1].revents & POLLIN) {
      char buffer[512];
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      ssize_t n = ::recvfrom(serviceFd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
      // Taken right after the receive. The answer carries this and a second reading made when it
      // is encoded, so the inlet can subtract the time spent here.
      const double received = localClock();
      if (n > 0 && isLoopback(peer)) {
        if (auto probe = decodeTimeProbe(std::string_view(buffer, static_cast<std::size_t>(n)))) {
          std::string answer = encodeTimeAnswer(*probe, received, localClock());
          ::sendto(serviceFd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
        }
      }
    }
  }
}

void Outlet::push(const std::vector<WireSample>& samples) {
  std::string bytes;
  // Encoded once, before the lock, and the same bytes go to every feed.
  for (const auto& sample : samples) encodeSample(bytes, info.wire.channelFormat, info.wire.channelCount, sample);
  std::lock_guard lock(feedsMutex);
  // A feed whose send fails or times out is closed and removed in the same pass. The push still
  // counts as successful, since the pusher has no part in a consumer's end.
  std::erase_if(feeds, [&](int fd) {
    if (sendAll(fd, bytes)) return false;
    ::close(fd);
    return true;
  });
}

// One responder per process answers discovery queries for every live outlet.
struct Responder {
  int fd = -1;
  int port = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};

  void run() {
    while (!stopping) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      // Sized for the largest datagram the protocol allows, so a query within that limit is not
      // cut off.
      std::vector<char> buffer(kMaxDatagram);
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
      // Queries from other machines are not answered: the stand-in serves this machine only.
      if (n <= 0 || !isLoopback(peer)) continue;
      auto query = decodeQuery(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (!query) continue;
      std::vector<std::string> answers;
      {
        // Answers are encoded under the lock, because destroying an outlet takes it off gOutlets
        // under the same lock before deleting it. Sending happens after the release.
        std::lock_guard lock(gMutex);
        for (Outlet* outlet : gOutlets) {
          if (queryMatches(query->query, outlet->info.wire)) answers.push_back(encodeAnswer(query->queryId, outlet->info.wire));
        }
      }
      // The answer goes to the port named in the query, not to the port the datagram came from.
      peer.sin_port = htons(static_cast<std::uint16_t>(query->returnPort));
      for (const auto& answer : answers) {
        ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
      }
    }
  }
};

// Guarded by gMutex. Never destroyed at exit: its thread runs until the process ends.
Responder* gResponder = nullptr;

// False when the discovery port cannot be bound (another socket holds it).
bool ensureResponder() {
  std::unique_ptr<Responder> old;
  {
    std::lock_guard lock(gMutex);
    // The usual case: a responder on the right port is kept, so creating more outlets starts no
    // further threads.
    if (gResponder && gResponder->port == gDiscoveryPort) return true;
    old.reset(std::exchange(gResponder, nullptr));
  }
  if (old) {
    // Joined without gMutex, because run() takes it to read gOutlets; waiting for the thread with
    // the lock held could block both for ever.
    old->stopping = true;
    old->thread.join();
    ::close(old->fd);
  }
  auto responder = std::make_unique<Responder>();
  std::lock_guard lock(gMutex);
  // Port 0: the system chooses one nobody holds, and keeps others off it (no address reuse).
  responder->fd = udpSocket(INADDR_ANY, gDiscoveryPort, gDiscoveryPort != 0);
  // The old responder is gone by now and gResponder is null, so discovery stays unanswered until a
  // later call succeeds in binding.
  if (responder->fd < 0) return false;
  // The chosen port replaces the 0, so the next call finds a matching responder and
  // lsl_resolve_all sends its queries there.
  if (gDiscoveryPort == 0) gDiscoveryPort = boundPort(responder->fd);
  responder->port = gDiscoveryPort;
  responder->thread = std::thread([raw = responder.get()] { raw->run(); });
  gResponder = responder.release();
  return true;
}

// --- inlets

struct Inlet {
  Info info;
  // Counted in samples, not values; lsl_create_inlet_ex replaces it according to rate and channel
  // count.
  std::size_t capacity = 200;
  int fd = -1;
  std::thread reader;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards queue, lost
  std::deque<WireSample> queue;
  bool lost = false;
  // Atomic, so the control command can raise it under gMutex without taking the inlet's own lock.
  std::atomic<bool> clockReset{false};

  // Runs on the reader thread. `pending` starts with the bytes that openFeed received beyond the
  // test samples, so decoding comes before the first wait on the socket.
  void read(std::string pending) {
    double last = 0;
    std::vector<WireSample> decoded;
    char buffer[65536];
    try {
      while (!stopping) {
        decoded.clear();
        // `last` is carried from one call to the next as the decoder's timestamp state. At most
        // 4096 samples are taken per round, and bytes of an unfinished sample stay in `pending`.
        std::size_t used = decodeSamples(pending, info.wire.channelFormat, info.wire.channelCount,
                                         info.wire.nominalRate, last, decoded, 4096);
        pending.erase(0, used);
        if (!decoded.empty()) {
          std::lock_guard lock(mutex);
          for (auto& sample : decoded) {
            // A full queue loses its oldest sample: with a capacity of 3, samples 1 2 3 become 2 3
            // 4 when the fourth arrives.
            if (queue.size() == capacity) queue.pop_front();
            queue.push_back(std::move(sample));
          }
          // Goes back to decoding, since `pending` may hold more than one round's worth; the
          // socket is read when nothing complete is left.
          continue;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
    } catch (const WireError& error) {
      setLastError(error.what());
    }
    std::lock_guard lock(mutex);
    // Leaving because of close() is no loss. Leaving because the peer ended the connection or sent
    // malformed data is, and pullChunk reports it.
    lost = !stopping;
  }

  void close() {
    // The order matters: the flag ends the loop, the join waits for it, and then the descriptor
    // that the thread was polling may be closed. A second call finds nothing left to do.
    stopping = true;
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Connects to the outlet's feed and reads the answer and the two test samples within `timeout`.
int openFeed(Inlet& inlet, double timeout, std::string& rest) {
  // One deadline covers connecting, the request and the answer. The result is 0, -1 when time ran
  // out, -2 when the connection or its data failed, or -4 without a socket.
  const double deadline = localClock() + timeout;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -4;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(inlet.info.wire.dataPort));
  ::inet_pton(AF_INET, inlet.info.address.c_str(), &peer.sin_addr);
  auto waitFor = [&](short events) {
    const double left = deadline - localClock();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    // The extra millisecond rounds up: 0.25 s left waits 251 ms, and 0.4 ms left waits 1 ms
    // instead of spinning with a zero timeout.
    return ::poll(&entry, 1, static_cast<int>(left * 1000) + 1) > 0;
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) < 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -2;
  }
  if (!waitFor(POLLOUT)) {
    ::close(fd);
    return -1;
  }
  // A refused connection also makes the socket writable, so the outcome of the connect has to be
  // read from SO_ERROR.
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) {
    ::close(fd);
    return -2;
  }
  const std::string request = encodeFeedRequest(inlet.info.wire.uid);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -2;
  }
  std::string bytes;
  char buffer[4096];
  std::optional<std::size_t> header;
  std::vector<WireSample> tests;
  double last = 0;
  try {
    while (tests.size() < 2) {
      if (!waitFor(POLLIN)) {
        ::close(fd);
        return -1;
      }
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(fd);
        return -2;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (!header) {
        header = decodeFeedAnswer(bytes);
        if (!header) continue;
        // The header is cut off so that `bytes` starts at the first sample. The same read may
        // already hold sample data, which the decoding below then uses.
        bytes.erase(0, *header);
      }
      // The bound is on the samples held in `tests`, those of earlier reads included: test samples
      // wider than one read arrive in parts.
      std::size_t used = decodeSamples(bytes, inlet.info.wire.channelFormat, inlet.info.wire.channelCount,
                                       inlet.info.wire.nominalRate, last, tests, 2);
      bytes.erase(0, used);
    }
  } catch (const WireError& wire) {
    setLastError(wire.what());
    ::close(fd);
    return -2;
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Set on success alone, so a descriptor of 0 or more in an inlet means that a feed was opened.
  inlet.fd = fd;
  // Real samples can arrive in the same read as the test samples; they go to the reader thread
  // instead of being dropped.
  rest = std::move(bytes);
  return 0;
}

std::vector<Inlet*> gInlets;  // guarded by gMutex

// A request on the outlet's TCP port answered with one XML document, bounded in size.
std::optional<std::string> fetchXml(const Info& info, const char* request, double timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Bounds each receive, and on Linux the connect as well through the send limit.
  setTimeouts(fd, timeout);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(info.wire.dataPort));
  ::inet_pton(AF_INET, info.address.c_str(), &peer.sin_addr);
  std::string bytes;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 && sendAll(fd, request)) {
    char buffer[8192];
    ssize_t n;
    // The peer closes after the document, so the end of input ends the loop. The size check inside
    // stops an endless answer soon after the limit is passed.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() > kMaxInfoXmlBytes) break;
    }
  }
  ::close(fd);
  if (bytes.empty() || bytes.size() > kMaxInfoXmlBytes) return std::nullopt;
  return bytes;
}

template <class T>
T* alive(void* object) {
  // The lock covers just the lookup, so the caller must not destroy the object while another call
  // on it is running. Null is never in the set and gives null.
  std::lock_guard lock(gMutex);
  return gLive.contains(object) ? static_cast<T*>(object) : nullptr;
}

// --- pushing and pulling, per element type

template <class T>
std::int32_t pushChunk(void* outletHandle, const T* data, unsigned long elements, const double* timestamps) {
  if (int code = takeFault("push")) return code;
  auto* outlet = alive<Outlet>(outletHandle);
  if (!outlet || !data) return -3;
  const auto channels = static_cast<unsigned long>(outlet->info.wire.channelCount);
  // With 4 channels, 10 elements leave a remainder of 2 and are refused whole; 8 make two samples.
  if (elements % channels != 0) {
    setLastError("data elements are not a whole number of samples");
    return -3;
  }
  const double now = localClock();
  std::vector<WireSample> samples(elements / channels);
  // Without timestamps the last sample is stamped now and, at a regular rate, those before it one
  // sample interval apart, as the library does; not all at once.
  const double rate = outlet->info.wire.nominalRate;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto before = static_cast<double>(samples.size() - 1 - i);
    // Three samples at 100 Hz pushed at time 50 get 49.98, 49.99 and 50.00. An irregular stream
    // has no interval to divide by, so all of them get `now`.
    samples[i].timestamp = timestamps ? timestamps[i] : rate > 0 ? now - before / rate : now;
    for (unsigned long k = 0; k < channels; ++k) {
      // Values lie sample after sample, with the channels of one sample side by side. The element
      // type of the call picks the list filled here; the stream's format goes to encodeSample
      // separately.
      const T& value = data[i * channels + k];
      if constexpr (std::is_same_v<T, const char*>) {
        samples[i].texts.emplace_back(value ? value : "");
      } else if constexpr (std::is_floating_point_v<T>) {
        samples[i].reals.push_back(static_cast<double>(value));
      } else {
        samples[i].integers.push_back(static_cast<std::int64_t>(value));
      }
    }
  }
  outlet->push(samples);
  return 0;
}

template <class T>
unsigned long pullChunk(void* inletHandle, T* data, double* timestamps, unsigned long dataElements,
                        unsigned long timestampElements, double timeout, std::int32_t* ec) {
  {
    std::lock_guard lock(gMutex);
    // Recorded before the fault and handle checks, so a test sees the capacities even of a call
    // that fails.
    gLastPullData = dataElements;
    gLastPullStamps = timestampElements;
  }
  if (ec) *ec = 0;
  if (int code = takeFault("pull")) {
    if (ec) *ec = code;
    return 0;
  }
  auto* inlet = alive<Inlet>(inletHandle);
  if (!inlet || !data) {
    if (ec) *ec = -3;
    return 0;
  }
  const auto channels = static_cast<unsigned long>(inlet->info.wire.channelCount);
  // Only whole samples are delivered: 10 elements at 4 channels give room for 2, and a timestamp
  // array of 1 cuts that to 1.
  unsigned long room = dataElements / channels;
  if (timestamps && timestampElements < room) room = timestampElements;
  const double deadline = localClock() + timeout;
  while (true) {
    std::unique_lock lock(inlet->mutex);
    // Ends as soon as anything is queued, without waiting to fill the buffer. With a timeout of 0
    // the deadline has already been reached, so the call does not block.
    if (!inlet->queue.empty() || inlet->lost || localClock() >= deadline) break;
    // Released before the sleep, or the reader thread could not add the samples being waited for.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(inlet->mutex);
  unsigned long count = 0;
  for (; count < room && !inlet->queue.empty(); ++count) {
    WireSample sample = std::move(inlet->queue.front());
    inlet->queue.pop_front();
    if (timestamps) timestamps[count] = sample.timestamp;
    for (unsigned long k = 0; k < channels; ++k) {
      T& slot = data[count * channels + k];
      if constexpr (std::is_same_v<T, char*>) {
        const std::string text = k < sample.texts.size() ? sample.texts[k] : std::string();
        // Allocated with malloc because lsl_destroy_string releases it with free. The caller owns
        // each string of the result.
        slot = static_cast<char*>(std::malloc(text.size() + 1));
        std::memcpy(slot, text.c_str(), text.size() + 1);
        // Here gMutex is taken inside the inlet's lock. Code that holds gMutex must not lock an
        // inlet, or the two could wait for each other.
        std::lock_guard counts(gMutex);
        ++gStrings;
      } else if (!sample.reals.empty()) {
        slot = static_cast<T>(sample.reals[k]);
      } else if (!sample.integers.empty()) {
        slot = static_cast<T>(sample.integers[k]);
      } else {
        // A text sample pulled as numbers is parsed; text that does not start with a number gives
        // 0.
        slot = static_cast<T>(std::strtod(sample.texts[k].c_str(), nullptr));
      }
    }
  }
  // A loss is reported when no samples came out, so those received before the break are still
  // delivered by earlier pulls.
  if (count == 0 && inlet->lost && ec) {
    *ec = -2;
    setLastError("the stream was lost");
  }
  // Counts elements, not samples: 2 samples of 4 channels return 8.
  return count * channels;
}

}  // namespace

// ---------------------------------------------------------------- infos

STANDIN_EXPORT void* lsl_create_streaminfo(const char* name, const char* type, std::int32_t channels, double rate,
                                           std::int32_t format, const char* sourceId) {
  // Writing !(rate >= 0) refuses NaN as well as negative rates. A rate of 0 is accepted and stands
  // for an irregular stream.
  if (!name || !type || !sourceId || channels < 0 || format < 0 || format > int64 || !(rate >= 0)) {
    setLastError("invalid stream info arguments");
    return nullptr;
  }
  Info info;
  info.wire.name = name;
  info.wire.type = type;
  info.wire.channelCount = channels;
  info.wire.nominalRate = rate;
  info.wire.channelFormat = format;
  // The uid is left empty here; creating an outlet or calling lsl_reset_uid fills it in.
  info.wire.sourceId = sourceId;
  info.wire.hostname = hostName();
  info.wire.createdAt = std::to_string(localClock());
  return makeInfo(std::move(info));
}

STANDIN_EXPORT void* lsl_copy_streaminfo(void* info) {
  auto* source = alive<Info>(info);
  // The copy has its own description tree and must be destroyed separately.
  return source ? makeInfo(*source) : nullptr;
}

STANDIN_EXPORT void lsl_destroy_streaminfo(void* info) {
  // untrack decides before the pointer is used, so a second destroy is counted and touches no
  // freed memory.
  if (untrack("info", info)) delete static_cast<Info*>(info);
}

// These getters read the handle without asking alive(), so it must be a live info. The returned
// text belongs to the info and is not to be freed.
STANDIN_EXPORT const char* lsl_get_name(void* info) { return static_cast<Info*>(info)->wire.name.c_str(); }
STANDIN_EXPORT const char* lsl_get_type(void* info) { return static_cast<Info*>(info)->wire.type.c_str(); }
STANDIN_EXPORT const char* lsl_get_source_id(void* info) { return static_cast<Info*>(info)->wire.sourceId.c_str(); }
STANDIN_EXPORT const char* lsl_get_hostname(void* info) { return static_cast<Info*>(info)->wire.hostname.c_str(); }
STANDIN_EXPORT const char* lsl_get_uid(void* info) { return static_cast<Info*>(info)->wire.uid.c_str(); }
STANDIN_EXPORT std::int32_t lsl_get_channel_count(void* info) { return static_cast<Info*>(info)->wire.channelCount; }
STANDIN_EXPORT double lsl_get_nominal_srate(void* info) { return static_cast<Info*>(info)->wire.nominalRate; }
STANDIN_EXPORT std::int32_t lsl_get_channel_format(void* info) { return static_cast<Info*>(info)->wire.channelFormat; }
STANDIN_EXPORT const char* lsl_reset_uid(void* info) {
  auto* target = static_cast<Info*>(info);
  // Replaces the string, so a pointer from an earlier lsl_get_uid must no longer be used.
  target->wire.uid = newUid();
  return target->wire.uid.c_str();
}
STANDIN_EXPORT void* lsl_get_desc(void* info) { return handleOf(static_cast<Info*>(info)->root()); }

// ---------------------------------------------------------------- XML

STANDIN_EXPORT void* lsl_first_child(void* e) { return e == sentinel() ? e : handleOf(nodeOf(e).first_child()); }
// Stepping on from the empty element gives the empty element again, so a walk may go past the end
// and test lsl_empty afterwards.
STANDIN_EXPORT void* lsl_last_child(void* e) { return e == sentinel() ? e : handleOf(nodeOf(e).last_child()); }
STANDIN_EXPORT void* lsl_next_sibling(void* e) { return e == sentinel() ? e : handleOf(nodeOf(e).next_sibling()); }
// A null handle counts as empty too, such as the one that appending to the empty element returns.
STANDIN_EXPORT std::int32_t lsl_empty(void* e) { return e == sentinel() || !nodeOf(e) ? 1 : 0; }
STANDIN_EXPORT const char* lsl_name(void* e) { return nodeOf(e).name(); }
STANDIN_EXPORT const char* lsl_value(void* e) { return nodeOf(e).value(); }
// pugixml answers with an empty string when there is no text, so the result is never null. It
// lives in the document and ends with it.
STANDIN_EXPORT const char* lsl_child_value(void* e) { return nodeOf(e).child_value(); }
STANDIN_EXPORT const char* lsl_child_value_n(void* e, const char* name) { return nodeOf(e).child_value(name); }
STANDIN_EXPORT void* lsl_append_child(void* e, const char* name) {
  // The empty element is shared by all infos; a child added to it would turn up in every failed
  // lookup.
  if (e == sentinel()) return nullptr;
  return handleOf(nodeOf(e).append_child(name));
}
STANDIN_EXPORT void* lsl_append_child_value(void* e, const char* name, const char* value) {
  if (e == sentinel()) return nullptr;
  auto child = nodeOf(e).append_child(name);
  child.append_child(pugi::node_pcdata).set_value(value);
  // Returns the parent, not the new child, so the next value can be appended beside this one.
  return e;
}

// ---------------------------------------------------------------- outlets

STANDIN_EXPORT void* lsl_create_outlet_ex(void* info, std::int32_t, std::int32_t, std::int32_t) {
  if (takeFault("create_outlet")) return nullptr;
  auto* source = alive<Info>(info);
  if (!source) return nullptr;
  auto* outlet = new Outlet();
  // A copy, so the caller may change or destroy its info without affecting the outlet.
  outlet->info = *source;
  // An info that already carries a uid keeps it.
  if (outlet->info.wire.uid.empty()) outlet->info.wire.uid = newUid();
  outlet->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (outlet->listenFd < 0 || ::bind(outlet->listenFd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
      ::listen(outlet->listenFd, 16) < 0) {
    if (outlet->listenFd >= 0) ::close(outlet->listenFd);
    delete outlet;
    setLastError("cannot listen on loopback");
    return nullptr;
  }
  outlet->serviceFd = udpSocket(INADDR_LOOPBACK, 0, false);
  // Both ports were left to the system. They must be in the info before the server thread starts
  // and before the outlet is listed, since discovery answers carry them.
  outlet->info.wire.dataPort = boundPort(outlet->listenFd);
  outlet->info.wire.servicePort = boundPort(outlet->serviceFd);
  outlet->server = std::thread([outlet] { outlet->serve(); });
  ensureResponder();
  track("outlet", outlet);
  // Taken after track(), which locks the same non-recursive mutex itself. From here on the
  // responder can find the outlet.
  std::lock_guard lock(gMutex);
  gOutlets.push_back(outlet);
  return outlet;
}

STANDIN_EXPORT void* lsl_create_outlet(void* info, std::int32_t chunk, std::int32_t maxBuffered) {
  // Both sizes are passed on but not used: push sends samples at once and keeps none back.
  return lsl_create_outlet_ex(info, chunk, maxBuffered, 0);
}

STANDIN_EXPORT void lsl_destroy_outlet(void* handle) {
  if (!untrack("outlet", handle)) return;
  auto* outlet = static_cast<Outlet*>(handle);
  {
    std::lock_guard lock(gMutex);
    // Taken off the list first, so that neither the responder nor loseStreams can reach the outlet
    // while it is being dismantled.
    std::erase(gOutlets, outlet);
  }
  outlet->stopping = true;
  // The thread polls both sockets and may add a feed, so it must have ended before the feeds are
  // dropped and the descriptors closed.
  outlet->server.join();
  outlet->dropFeeds();
  ::close(outlet->listenFd);
  ::close(outlet->serviceFd);
  delete outlet;
}

STANDIN_EXPORT void* lsl_get_info(void* handle) {
  auto* outlet = alive<Outlet>(handle);
  // A new info that the caller must destroy; unlike the one the outlet was made from, it is sure
  // to have the uid and ports.
  return outlet ? makeInfo(outlet->info) : nullptr;
}

STANDIN_EXPORT std::int32_t lsl_have_consumers(void* handle) {
  auto* outlet = alive<Outlet>(handle);
  if (!outlet) return 0;
  std::lock_guard lock(outlet->feedsMutex);
  // A consumer that went away is still counted until a push to it fails.
  return outlet->feeds.empty() ? 0 : 1;
}

// The variants without timestamps pass null, which makes pushChunk derive the stamps from the
// clock and the rate.
STANDIN_EXPORT std::int32_t lsl_push_chunk_f(void* o, const float* d, unsigned long n) { return pushChunk(o, d, n, nullptr); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_d(void* o, const double* d, unsigned long n) { return pushChunk(o, d, n, nullptr); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_l(void* o, const std::int64_t* d, unsigned long n) { return pushChunk(o, d, n, nullptr); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_i(void* o, const std::int32_t* d, unsigned long n) { return pushChunk(o, d, n, nullptr); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_s(void* o, const std::int16_t* d, unsigned long n) { return pushChunk(o, d, n, nullptr); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_c(void* o, const char* d, unsigned long n) {
  // Whether plain char is signed depends on the platform; as int8 the byte 0xC8 is -56 everywhere.
  return pushChunk(o, reinterpret_cast<const std::int8_t*>(d), n, nullptr);
}
STANDIN_EXPORT std::int32_t lsl_push_chunk_str(void* o, const char** d, unsigned long n) { return pushChunk(o, d, n, nullptr); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_ftn(void* o, const float* d, unsigned long n, const double* t) { return pushChunk(o, d, n, t); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_dtn(void* o, const double* d, unsigned long n, const double* t) { return pushChunk(o, d, n, t); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_ltn(void* o, const std::int64_t* d, unsigned long n, const double* t) { return pushChunk(o, d, n, t); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_itn(void* o, const std::int32_t* d, unsigned long n, const double* t) { return pushChunk(o, d, n, t); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_stn(void* o, const std::int16_t* d, unsigned long n, const double* t) { return pushChunk(o, d, n, t); }
STANDIN_EXPORT std::int32_t lsl_push_chunk_ctn(void* o, const char* d, unsigned long n, const double* t) {
  return pushChunk(o, reinterpret_cast<const std::int8_t*>(d), n, t);
}
STANDIN_EXPORT std::int32_t lsl_push_chunk_strtn(void* o, const char** d, unsigned long n, const double* t) { return pushChunk(o, d, n, t); }

// ---------------------------------------------------------------- inlets

STANDIN_EXPORT void* lsl_create_inlet_ex(void* info, std::int32_t maxBuffer, std::int32_t, std::int32_t, std::int32_t) {
  auto* source = alive<Info>(info);
  if (!source) return nullptr;
  auto* inlet = new Inlet();
  inlet->info = *source;
  // The buffer holds `maxBuffer` seconds at the nominal rate, or 100 samples per second's worth
  // for an irregular stream.
  const double rate = source->wire.nominalRate > 0 ? source->wire.nominalRate : 100.0;
  // The nominal rate comes from the network: the queue never holds more than 64 Mi values.
  const double wanted = std::ceil(std::max(1, maxBuffer) * std::min(rate, 1e7));
  // With 8 channels the bound is 67108864 / 8 = 8388608 samples; 360 seconds at 250 Hz want 90000
  // and stay below it.
  const double bound = static_cast<double>((std::size_t{1} << 26) / static_cast<std::size_t>(std::max(1, source->wire.channelCount)));
  // At least 1, because the reader drops the oldest sample when the queue has reached its capacity
  // and must then find one there.
  inlet->capacity = static_cast<std::size_t>(std::max(1.0, std::min(wanted, bound)));
  track("inlet", inlet);
  std::lock_guard lock(gMutex);
  // Listed for the clockReset command. No connection is made yet; that happens in lsl_open_stream.
  gInlets.push_back(inlet);
  return inlet;
}

STANDIN_EXPORT void* lsl_create_inlet(void* info, std::int32_t maxBuffer, std::int32_t maxChunk, std::int32_t recover) {
  return lsl_create_inlet_ex(info, maxBuffer, maxChunk, recover, 0);
}

STANDIN_EXPORT void lsl_open_stream(void* handle, double timeout, std::int32_t* ec) {
  recordCaller("open_stream");
  if (ec) *ec = 0;
  if (int code = takeFault("open_stream")) {
    if (ec) *ec = code;
    return;
  }
  auto* inlet = alive<Inlet>(handle);
  if (!inlet) {
    if (ec) *ec = -3;
    return;
  }
  // Opening an inlet that already has a feed succeeds without a second connection or reader
  // thread.
  if (inlet->fd >= 0) return;
  std::string rest;
  if (int code = openFeed(*inlet, timeout, rest); code != 0) {
    if (ec) *ec = code;
    if (code == -1) setLastError("the stream did not answer in time");
    return;
  }
  // The leftover bytes move into the thread, which needs a mutable lambda. The thread keeps using
  // the inlet until close() has joined it.
  inlet->reader = std::thread([inlet, rest = std::move(rest)]() mutable { inlet->read(std::move(rest)); });
}

STANDIN_EXPORT void lsl_close_stream(void* handle) {
  if (auto* inlet = alive<Inlet>(handle)) inlet->close();
}

STANDIN_EXPORT void lsl_destroy_inlet(void* handle) {
  if (!untrack("inlet", handle)) return;
  auto* inlet = static_cast<Inlet*>(handle);
  {
    std::lock_guard lock(gMutex);
    // Removed before the delete, so that clockReset does not write to a freed inlet.
    std::erase(gInlets, inlet);
  }
  // Joins the reader thread, which works on this object, so it has to come before the delete.
  inlet->close();
  delete inlet;
}

STANDIN_EXPORT void* lsl_get_fullinfo(void* handle, double timeout, std::int32_t* ec) {
  recordCaller("get_fullinfo");
  if (ec) *ec = 0;
  if (int code = takeFault("get_fullinfo")) {
    if (ec) *ec = code;
    return nullptr;
  }
  auto* inlet = alive<Inlet>(handle);
  if (!inlet) {
    if (ec) *ec = -3;
    return nullptr;
  }
  // Uses a connection of its own, so it works before the feed is opened and leaves an open one
  // undisturbed.
  auto xml = fetchXml(inlet->info, "LSL:fullinfo\r\n", timeout);
  if (!xml) {
    // Stands for every way the fetch can fail, including an answer that is too large; a document
    // that arrives but cannot be decoded gives -4 below.
    if (ec) *ec = -1;
    return nullptr;
  }
  try {
    Info info;
    info.wire = infoFromXml(*xml);
    // The address is the one the inlet found its stream under, so the new info can be used to
    // connect to the same outlet.
    info.address = inlet->info.address;
    pugi::xml_document desc;
    // Without a description, or with one that does not parse, the info keeps the empty desc
    // element from its constructor.
    if (!info.wire.descXml.empty() && desc.load_buffer(info.wire.descXml.data(), info.wire.descXml.size())) {
      info.desc.reset(desc);
    }
    // The tree now holds the description, so the text is dropped and cannot go out of step with
    // it.
    info.wire.descXml.clear();
    return makeInfo(std::move(info));
  } catch (const WireError& error) {
    setLastError(error.what());
    if (ec) *ec = -4;
    return nullptr;
  }
}

STANDIN_EXPORT std::int32_t lsl_set_postprocessing(void* handle, std::uint32_t) {
  if (int code = takeFault("set_postprocessing")) return code;
  // The flags are ignored; the call just checks the handle, and timestamps are delivered as they
  // were received.
  return alive<Inlet>(handle) ? 0 : -3;
}

STANDIN_EXPORT unsigned long lsl_pull_chunk_f(void* i, float* d, double* t, unsigned long dn, unsigned long tn, double w, std::int32_t* ec) { return pullChunk(i, d, t, dn, tn, w, ec); }
STANDIN_EXPORT unsigned long lsl_pull_chunk_d(void* i, double* d, double* t, unsigned long dn, unsigned long tn, double w, std::int32_t* ec) { return pullChunk(i, d, t, dn, tn, w, ec); }
STANDIN_EXPORT unsigned long lsl_pull_chunk_l(void* i, std::int64_t* d, double* t, unsigned long dn, unsigned long tn, double w, std::int32_t* ec) { return pullChunk(i, d, t, dn, tn, w, ec); }
STANDIN_EXPORT unsigned long lsl_pull_chunk_i(void* i, std::int32_t* d, double* t, unsigned long dn, unsigned long tn, double w, std::int32_t* ec) { return pullChunk(i, d, t, dn, tn, w, ec); }
STANDIN_EXPORT unsigned long lsl_pull_chunk_s(void* i, std::int16_t* d, double* t, unsigned long dn, unsigned long tn, double w, std::int32_t* ec) { return pullChunk(i, d, t, dn, tn, w, ec); }
STANDIN_EXPORT unsigned long lsl_pull_chunk_c(void* i, char* d, double* t, unsigned long dn, unsigned long tn, double w, std::int32_t* ec) {
  return pullChunk(i, reinterpret_cast<std::int8_t*>(d), t, dn, tn, w, ec);
}
STANDIN_EXPORT unsigned long lsl_pull_chunk_str(void* i, char** d, double* t, unsigned long dn, unsigned long tn, double w, std::int32_t* ec) { return pullChunk(i, d, t, dn, tn, w, ec); }

STANDIN_EXPORT double lsl_time_correction_ex(void* handle, double* remote, double* uncertainty, double timeout,
                                             std::int32_t* ec) {
  recordCaller("time_correction");
  if (ec) *ec = 0;
  if (int code = takeFault("time_correction")) {
    if (ec) *ec = code;
    return 0;
  }
  auto* inlet = alive<Inlet>(handle);
  if (!inlet) {
    if (ec) *ec = -3;
    return 0;
  }
  int fd = udpSocket(INADDR_LOOPBACK, 0, false);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(inlet->info.wire.servicePort));
  ::inet_pton(AF_INET, inlet->info.address.c_str(), &peer.sin_addr);
  const double deadline = localClock() + timeout;
  double bestRoundTrip = INFINITY, bestOffset = 0, bestRemote = 0;
  // Up to four probes are sent, one after the other, and the answer with the shortest round trip
  // wins, because it leaves the least room for error.
  for (int wave = 0; wave < 4 && localClock() < deadline; ++wave) {
    const std::string probe = encodeTimeProbe(wave, localClock());
    ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    while (true) {
      const double left = deadline - localClock();
      pollfd entry{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
      char buffer[256];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      const double t3 = localClock();
      if (n <= 0) break;
      auto answer = decodeTimeAnswer(std::string_view(buffer, static_cast<std::size_t>(n)));
      // An answer to an earlier probe can arrive late; it is skipped and the wait goes on for the
      // current one.
      if (!answer || answer->wave != wave) continue;
      // With t0 = 10.0, t1 = 15.1, t2 = 15.2 and t3 = 10.3, the 0.3 s that passed here less the
      // 0.1 s spent at the outlet leave 0.2 s on the way.
      const double roundTrip = (t3 - answer->t0) - (answer->t2 - answer->t1);
      if (roundTrip < bestRoundTrip) {
        bestRoundTrip = roundTrip;
        // The same numbers give (-5.1 + -4.9) / 2 = -5: added to a stamp of the outlet, whose
        // clock is 5 s ahead, it yields local time.
        bestOffset = ((answer->t0 - answer->t1) + (t3 - answer->t2)) / 2.0;
        bestRemote = answer->t2;
      }
      break;
    }
  }
  ::close(fd);
  // Still infinite when no probe was answered.
  if (!std::isfinite(bestRoundTrip)) {
    if (ec) *ec = -1;
    setLastError("no time answer in time");
    return 0;
  }
  if (remote) *remote = bestRemote;
  // Half the round trip, 0.1 s in that example, is the most the offset can be wrong if the two
  // ways took unequal time.
  if (uncertainty) *uncertainty = bestRoundTrip / 2.0;
  return bestOffset;
}

STANDIN_EXPORT std::int32_t lsl_was_clock_reset(void* handle) {
  auto* inlet = alive<Inlet>(handle);
  // Reading clears the flag, so one reset is reported once.
  return inlet && inlet->clockReset.exchange(false) ? 1 : 0;
}

// ---------------------------------------------------------------- resolver, clock, texts

STANDIN_EXPORT std::int32_t lsl_resolve_all(void** buffer, std::uint32_t size, double wait) {
  recordCaller("resolve_all");
  // Checked before the hold, so a call with an injected fault returns at once even while the
  // function is held.
  if (int code = takeFault("resolve_all")) return code;
  waitWhileHeld("resolve_all");
  int port = 0;
  {
    std::lock_guard lock(gMutex);
    port = gDiscoveryPort;
  }
  int fd = udpSocket(INADDR_ANY, 0, false);
  if (fd < 0) return -4;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // Machine scope only: the loopback broadcast address reaches every process on this computer.
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = htonl(0x7FFFFFFF);
  const std::string queryId = std::to_string(std::random_device{}());
  const std::string query = encodeQuery({"session_id='default'", boundPort(fd), queryId});
  std::vector<Info> found;
  std::set<std::string> uids;
  const double deadline = localClock() + wait;
  // Zero lies in the past, so the first query goes out in the first round; it is then repeated
  // every 0.1 s in case a datagram is lost.
  double nextWave = 0;
  std::vector<char> datagram(kMaxDatagram);
  while (true) {
    const double now = localClock();
    // The call lasts the full wait even after streams were found, as it cannot know how many there
    // are.
    if (now >= deadline) break;
    if (now >= nextWave) {
      ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
      nextWave = now + 0.1;
    }
    pollfd entry{fd, POLLIN, 0};
    const double until = std::min(deadline, nextWave) - localClock();
    // At least 1 ms: a negative timeout would make poll wait without limit, and 0 would make the
    // loop spin.
    if (::poll(&entry, 1, std::max(1, static_cast<int>(until * 1000))) <= 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ssize_t n = ::recvfrom(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
    if (n <= 0 || !isLoopback(peer)) continue;
    auto answer = decodeAnswer(std::string_view(datagram.data(), static_cast<std::size_t>(n)), queryId);
    // Each repeated query is answered again by the same outlets, so a uid already seen is dropped.
    if (!answer || answer->uid.empty() || !uids.insert(answer->uid).second) continue;
    Info info;
    info.wire = std::move(*answer);
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    // The sender's address completes the info: opening a feed, fetching the description and
    // probing the clock all go there.
    info.address = address;
    found.push_back(std::move(info));
  }
  ::close(fd);
  const std::size_t count = std::min<std::size_t>(found.size(), size);
  // Handles are made just for the entries that fit, so none is created that the caller never
  // receives. Slots beyond the returned count are left as they were.
  for (std::size_t i = 0; i < count; ++i) buffer[i] = makeInfo(std::move(found[i]));
  return static_cast<std::int32_t>(count);
}

STANDIN_EXPORT double lsl_local_clock() { return localClock(); }

STANDIN_EXPORT const char* lsl_last_error() {
  // The pointer stays good until the same thread asks again, even if another thread sets a new
  // error. The error itself is shared by the process, so it may stem from another thread's call.
  thread_local std::string copy;
  std::lock_guard lock(gMutex);
  copy = gLastError;
  return copy.c_str();
}

STANDIN_EXPORT void lsl_destroy_string(char* text) {
  // Null is not counted, because no pull handed it out.
  if (!text) return;
  std::free(text);
  std::lock_guard lock(gMutex);
  --gStrings;
}

// ---------------------------------------------------------------- stand-in only

// An info as a full-info answer from the network would make it; null for what the decoder
// refuses. For the fuzz target, which reads it back through the program's binding.
STANDIN_EXPORT void* lsl_standin_info_from_xml(const char* xml, unsigned long size) {
  try {
    Info info;
    info.wire = infoFromXml(std::string_view(xml, size));
    pugi::xml_document desc;
    // Takes the same steps as lsl_get_fullinfo, but with no peer to take an address from the info
    // keeps its loopback default.
    if (!info.wire.descXml.empty() && desc.load_buffer(info.wire.descXml.data(), info.wire.descXml.size())) {
      info.desc.reset(desc);
    }
    info.wire.descXml.clear();
    return makeInfo(std::move(info));
  } catch (const WireError&) {
    return nullptr;
  }
}


// Takes a JSON command, writes a JSON reply; returns its length, or -1 with the reason.
STANDIN_EXPORT int lsl_standin_control(const char* request, char* reply, unsigned capacity) {
  nlohmann::json answer = nlohmann::json::object();
  int status = 0;
  try {
    auto command = nlohmann::json::parse(request);
    const std::string name = command.at("command");
    if (name == "counts") {
      std::lock_guard lock(gMutex);
      for (const char* kind : {"info", "outlet", "inlet"}) {
        // Indexing creates a missing counter as 0, so the reply has all the keys even before the
        // first object is made.
        answer[std::string(kind) + "Created"] = gCreated[kind];
        answer[std::string(kind) + "Destroyed"] = gDestroyed[kind];
      }
      answer["live"] = gLive.size();
      answer["badDestroys"] = gBadDestroys;
      answer["strings"] = gStrings;
    } else if (name == "fault") {
      std::lock_guard lock(gMutex);
      // Replaces an earlier fault of the same function. Without further fields the next call fails
      // once with -1.
      gFaults[command.at("function")] = Fault{command.value("code", -1), command.value("times", 1)};
    } else if (name == "reset") {
      std::lock_guard lock(gMutex);
      // Clears faults, holds and the error text. Counters, the clock offset and the discovery port
      // carry over, so a test compares counts before and after.
      gFaults.clear();
      gLastError.clear();
      gHolds.clear();
      // Wakes calls still being held, whose condition is now met since gHolds is empty.
      gHoldsChanged.notify_all();
    } else if (name == "hold") {
      std::lock_guard lock(gMutex);
      gHolds.insert(command.at("function").get<std::string>());
    } else if (name == "release") {
      std::lock_guard lock(gMutex);
      gHolds.erase(command.at("function").get<std::string>());
      gHoldsChanged.notify_all();
    } else if (name == "held") {
      std::lock_guard lock(gMutex);
      answer["held"] = gHeld.contains(command.at("function").get<std::string>());
    } else if (name == "lastError") {
      // No lock in this branch: setLastError takes gMutex itself.
      setLastError(command.value("text", ""));
    } else if (name == "advanceClock") {
      // Adds to the present offset, so two advances of 5 make 10.
      gClockOffset = gClockOffset.load() + command.at("seconds").get<double>();
    } else if (name == "clockReset") {
      std::lock_guard lock(gMutex);
      for (Inlet* inlet : gInlets) inlet->clockReset = true;
    } else if (name == "loseStreams") {
      std::lock_guard lock(gMutex);
      // Cuts the feeds of this process's outlets; their consumers get the loss from their next
      // pulls once their queues are empty.
      for (Outlet* outlet : gOutlets) outlet->dropFeeds();
    } else if (name == "discoveryPort") {
      {
        std::lock_guard lock(gMutex);
        // The inner scope ends the lock here, because ensureResponder takes gMutex itself.
        gDiscoveryPort = command.at("port");
      }
      // Bound at once, so no socket made meanwhile can take the port; 0 lets the system choose,
      // and the answer tells which.
      if (!ensureResponder()) throw std::runtime_error("discovery port in use");
      std::lock_guard lock(gMutex);
      answer["port"] = gDiscoveryPort;
    } else if (name == "callerThreads") {
      std::lock_guard lock(gMutex);
      // Reports the kernel thread id of the latest call under each function's name; functions not
      // called yet are missing.
      for (const auto& [function, thread] : gCallerThreads) answer[function] = thread;
    } else if (name == "lastPull") {
      std::lock_guard lock(gMutex);
      answer["dataCapacity"] = gLastPullData;
      answer["timestampCapacity"] = gLastPullStamps;
    } else {
      throw std::invalid_argument("unknown command " + name);
    }
  } catch (const std::exception& error) {
    // Bad JSON, missing fields and unknown commands all end here. Anything already put into the
    // reply is replaced by the error text.
    answer = {{"error", error.what()}};
    status = -1;
  }
  const std::string text = answer.dump();
  if (capacity > 0) {
    // One byte is kept for the terminator: a reply of 20 bytes with a capacity of 16 is cut to 15.
    std::size_t copied = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(reply, text.data(), copied);
    reply[copied] = '\0';
  }
  // The full length is returned even when the copy was cut, so a result not smaller than the
  // capacity tells the caller that the text is incomplete.
  return status < 0 ? -1 : static_cast<int>(text.size());
}
