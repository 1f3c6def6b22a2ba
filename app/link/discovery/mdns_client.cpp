/*
 * Puts DNS queries out through one UDP socket and hands the matching records of arriving responses
 * to the lookups in progress. Each lookup sits in a shared list until its timer, its cancel or
 * stop() takes it out; readDatagrams() offers every decoded record to that list. The coroutines
 * first() and all() are thin layers over lookup() that wait for its callbacks. Timers and socket
 * signals hold only weak references, so they do not keep a client alive.
 */
#include "link/discovery/mdns_client.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "foundation/completer.h"

namespace quantorium {

namespace {

void joinGroup(QUdpSocket& socket, const std::string& group, const std::string& interfaceAddress) {
  ip_mreq request{};
  // inet_pton returns 1 only for a well-formed address, so an interfaceAddress left empty ends
  // here as well.
  if (inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1 ||
      inet_pton(AF_INET, interfaceAddress.c_str(), &request.imr_interface) != 1)
    throw std::runtime_error("Not an IPv4 address: " + group + " or " + interfaceAddress);
  if (setsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
    throw std::runtime_error("Cannot join " + group + " on " + interfaceAddress + ": " + std::strerror(errno));
}

}  // namespace

std::shared_ptr<MdnsClient> MdnsClient::start(MdnsClientSettings settings, const MdnsSocketFactory& factory, Clock& clock) {
  // A unicast group is one peer that answers to the query's source: the client listens on a port
  // of its own and joins nothing.
  const bool multicast = QHostAddress(QString::fromStdString(settings.group.address)).isMulticast();
  // Port 0 lets the system pick a free port; a multicast group needs its own port, because
  // responses are sent to the group there. The last argument is the time-to-live: 1 keeps queries
  // on the local network.
  auto socket = factory(settings.listenAddress, multicast ? settings.group.port : 0, 1);
  if (!socket) throw std::runtime_error("The socket factory gave no socket");
  if (multicast) joinGroup(*socket, settings.group.address, settings.interfaceAddress);
  // The constructor is private, which rules out std::make_shared.
  auto client = std::shared_ptr<MdnsClient>(new MdnsClient(std::move(settings), std::move(socket), clock));
  // The client owns the socket and the socket owns these handlers, so a strong reference here
  // would be a cycle that never frees the client.
  std::weak_ptr<MdnsClient> weak = client;
  QObject::connect(client->_socket.get(), &QUdpSocket::readyRead, client->_socket.get(), [weak] {
    if (auto self = weak.lock()) self->readDatagrams();
  });
  QObject::connect(client->_socket.get(), &QUdpSocket::errorOccurred, client->_socket.get(), [weak] {
    if (auto self = weak.lock())
      if (self->_settings.onSocketError) self->_settings.onSocketError(self->_socket->errorString().toStdString());
  });
  return client;
}

MdnsClient::MdnsClient(MdnsClientSettings settings, std::unique_ptr<QUdpSocket> socket, Clock& clock)
    : _settings(std::move(settings)), _socket(std::move(socket)), _clock(clock) {}

MdnsClient::~MdnsClient() { stop(); }

// The flag goes up before any callback runs: a coroutine resumed here that starts another lookup
// gets its onDone at once instead of using the closed socket. The list is emptied first, so
// callbacks cannot disturb the loop.
void MdnsClient::stop() {
  if (_stopped) return;
  _stopped = true;
  _socket->close();
  // Finishing resumes waiting coroutines, which may start nothing new on a stopped client.
  const auto lookups = std::exchange(_lookups, {});
  for (const auto& lookup : lookups) finish(lookup);
}

void MdnsClient::sendQuery(const std::string& name, DnsRecordType type) {
  if (_stopped) throw std::runtime_error("mDNS client is stopped");
  const auto packet = encodeDnsQuery(name, type);
  const auto sent = _socket->writeDatagram(reinterpret_cast<const char*>(packet.data()), static_cast<qint64>(packet.size()),
                                           QHostAddress(QString::fromStdString(_settings.group.address)),
                                           _settings.group.port);
  // writeDatagram gives -1 on an error, which this comparison catches together with a short write.
  if (sent != static_cast<qint64>(packet.size()))
    throw std::runtime_error("mDNS query was not sent: " + _socket->errorString().toStdString());
}

Subscription MdnsClient::lookup(const std::string& name, DnsRecordType type, Duration timeout,
                                std::function<void(const DnsRecord&)> onRecord, std::function<void()> onDone) {
  auto lookup = std::make_shared<Lookup>(Lookup{name, type, std::move(onRecord), std::move(onDone), {}, true});
  // This check must stay ahead of shared_from_this(), which throws when the destructor is what
  // stopped the client.
  if (_stopped) {
    finish(lookup);
    return Subscription();
  }
  _lookups.push_back(lookup);
  std::weak_ptr<MdnsClient> weak = shared_from_this();
  std::weak_ptr<Lookup> weakLookup = lookup;
  lookup->timer = _clock.singleShot(timeout, [weak, weakLookup] {
    auto self = weak.lock();
    auto lookup = weakLookup.lock();
    if (!self || !lookup) return;
    self->_lookups.remove(lookup);
    self->finish(lookup);
  });
  try {
    sendQuery(name, type);
  } catch (const std::exception& error) {
    // A failed send does not end the lookup: it stays listed until its time-out and still takes
    // records that answer some other query, such as a later repeat on the same socket.
    if (_settings.onSocketError) _settings.onSocketError(error.what());
  }
  return Subscription([weak, weakLookup] {
    auto lookup = weakLookup.lock();
    if (!lookup) return;
    // Clearing the flag also silences a lookup that readDatagrams() still holds in its copy of the
    // list. onDone is not called on this path.
    lookup->active = false;
    lookup->timer.cancel();
    if (auto self = weak.lock()) self->_lookups.remove(lookup);
  });
}

// Time-out and stop both end here, and the flag lets only the first of them run onDone. Moving
// onDone out releases what it captured as soon as it has run.
void MdnsClient::finish(const std::shared_ptr<Lookup>& lookup) {
  if (!lookup->active) return;
  lookup->active = false;
  lookup->timer.cancel();
  if (auto done = std::exchange(lookup->onDone, nullptr)) done();
}

void MdnsClient::readDatagrams() {
  // The socket is drained fully, since Qt does not signal readyRead again while a datagram is left
  // unread. The flag is tested on each round because a callback may stop the client and close the
  // socket.
  while (!_stopped && _socket->hasPendingDatagrams()) {
    const QNetworkDatagram datagram = _socket->receiveDatagram();
    const QByteArray data = datagram.data();
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    auto message = decodeDnsMessage(bytes);
    // Queries reach this socket too, including its own when multicast loopback is on; only
    // responses carry answers.
    if (message.isFailure() || !message.value().isResponse) continue;
    for (const auto& record : message.value().records) {
      // A copy: a callback may end its own or another lookup.
      const auto lookups = _lookups;
      for (const auto& lookup : lookups)
        if (lookup->active && record.is(lookup->type) && dnsNamesEqual(record.name, lookup->name)) lookup->onRecord(record);
    }
  }
}

QCoro::Task<std::optional<DnsRecord>> MdnsClient::first(std::string name, DnsRecordType type, Duration timeout) {
  Completer<std::optional<DnsRecord>> done;
  // A record completes the wait with a value; the time-out or a stopped client completes it with
  // nothing.
  Subscription subscription = lookup(
      name, type, timeout, [done](const DnsRecord& record) mutable { done.complete(record); },
      [done]() mutable { done.complete(std::nullopt); });
  auto waiting = done.future();
  auto result = co_await std::move(waiting);
  subscription.cancel();
  co_return result;
}

// Waits for onDone even after records have come, because more may follow: with a limit of 1.5 s
// the result takes 1.5 s unless the client stops earlier. It is empty when nothing matched.
QCoro::Task<std::vector<DnsRecord>> MdnsClient::all(std::string name, DnsRecordType type, Duration timeout) {
  auto records = std::make_shared<std::vector<DnsRecord>>();
  Completer<bool> done;
  Subscription subscription = lookup(
      name, type, timeout, [records](const DnsRecord& record) { records->push_back(record); },
      [done]() mutable { done.complete(true); });
  auto waiting = done.future();
  co_await std::move(waiting);
  subscription.cancel();
  co_return std::move(*records);
}

}  // namespace quantorium
