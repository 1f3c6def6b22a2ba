#pragma once
// A small multicast DNS querier bound to one interface. Its caller supplies the socket factory
// (which binds the listening socket and may set socket options on it) and the interface address on
// which it joins the group. Lookups send one query and deliver every matching record of every
// response that arrives until their time-out.
//
// Thread contract: the owner's event loop. Stop the client before dropping the last reference
// while lookups run.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/stream.h"
#include "link/discovery/dns_message.h"

class QUdpSocket;

namespace quantorium {

// Where queries go. A unicast address stands for one peer that answers each query to its source
// (a responder on 127.0.0.1 in tests): nothing is joined and no multicast packet is sent.
struct MdnsGroup {
  std::string address = "224.0.0.251";
  std::uint16_t port = 5353;
};

// Binds a datagram socket to host and port with the given multicast time-to-live; throws
// std::runtime_error when it cannot.
using MdnsSocketFactory = std::function<std::unique_ptr<QUdpSocket>(const std::string& host, std::uint16_t port, int ttl)>;

struct MdnsClientSettings {
  std::string listenAddress = "0.0.0.0";
  // The IPv4 address of the one interface on which the client joins the group.
  std::string interfaceAddress;
  MdnsGroup group;
  std::function<void(const std::string& error)> onSocketError;
};

class MdnsClient : public std::enable_shared_from_this<MdnsClient> {
 public:
  // Binds through the factory and joins the group; throws std::runtime_error on failure.
  static std::shared_ptr<MdnsClient> start(MdnsClientSettings settings, const MdnsSocketFactory& factory, Clock& clock);
  ~MdnsClient();

  QUdpSocket* socket() const { return _socket.get(); }
  const MdnsGroup& group() const { return _settings.group; }

  // Ends every lookup and closes the socket. Later calls do nothing.
  void stop();
  bool isStopped() const { return _stopped; }

  // Sends one query; throws std::runtime_error when the datagram does not go out whole.
  void sendQuery(const std::string& name, DnsRecordType type);

  // Sends a query and delivers the matching records until the time-out or the cancel; onDone runs
  // once when the time-out passes or the client stops (not on cancel).
  Subscription lookup(const std::string& name, DnsRecordType type, Duration timeout,
                      std::function<void(const DnsRecord&)> onRecord, std::function<void()> onDone = {});

  // The first matching record within the time-out, or nothing.
  QCoro::Task<std::optional<DnsRecord>> first(std::string name, DnsRecordType type, Duration timeout);
  // Every matching record that arrives within the time-out.
  QCoro::Task<std::vector<DnsRecord>> all(std::string name, DnsRecordType type, Duration timeout);

 private:
  struct Lookup {
    std::string name;
    DnsRecordType type;
    std::function<void(const DnsRecord&)> onRecord;
    std::function<void()> onDone;
    Timer timer;
    bool active = true;
  };

  MdnsClient(MdnsClientSettings settings, std::unique_ptr<QUdpSocket> socket, Clock& clock);
  void readDatagrams();
  void finish(const std::shared_ptr<Lookup>& lookup);

  MdnsClientSettings _settings;
  std::unique_ptr<QUdpSocket> _socket;
  Clock& _clock;
  std::list<std::shared_ptr<Lookup>> _lookups;
  bool _stopped = false;
};

}  // namespace quantorium
