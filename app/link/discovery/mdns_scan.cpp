/*
 * Runs one mDNS client per eligible network interface, side by side, and turns the service
 * instances they hear of into a growing list of devices. start() lets one scan run at a time;
 * runScan() picks the interfaces, and scanInterface() owns a client from its start to its stop.
 * While scanWithBursts() repeats the query, its listener starts a resolution for each new
 * instance. The interfaces share one Found, so a device heard on two of them is listed once, while
 * the record of which instances are resolved is kept per interface.
 */
#include "link/discovery/mdns_scan.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <QVariant>

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <stdexcept>

#include "foundation/ascii_case.h"
#include "foundation/async.h"
#include "foundation/formatting.h"

namespace quantorium {

namespace {

// Compared with lower-cased names, so entries must be lower case. "br-" drops "br-1a2b" but keeps
// "br0". The array size must equal the number of entries: a larger one would add empty prefixes,
// which match every name.
constexpr std::array<std::string_view, 13> kExcludedPrefixes = {"utun",  "tun",     "tap",    "ppp",       "vpn",
                                                                "vnic",  "vmnet",   "vboxnet", "docker",   "br-",
                                                                "tailscale", "wg",  "zt"};
// Logged as the overall limit of a scan; nothing waits for it.
constexpr std::chrono::seconds kLoggedTimeout{60};
// kServiceName with a leading dot, so that "lamp._tesmar._udp.local" is cut to "lamp". Keep the
// two in step.
constexpr std::string_view kServiceSuffix = "._tesmar._udp.local";

std::string lowerCase(std::string text) {
  text = asciiLower(text);
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}


bool isLinkLocal(unsigned address) { return (address & 0xFFFF0000u) == 0xA9FE0000u; }

// The search goes on from the place of the cut. The part must not be empty, as an empty one would
// be found there for ever.
std::string removeAll(std::string text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

}  // namespace

// State of one scan, shared by all its interfaces. seenKeys holds the keys of the devices already
// listed, so the interface that resolves a device first supplies its entry.
struct MdnsScan::Found {
  std::vector<DiscoveredDevice> devices;
  std::set<std::string> seenKeys;
};

// State of one interface during one scan. An instance is in resolving while its lookups run and in
// resolved once they succeed; resolutions keeps the tasks so that the scan can wait for them.
struct MdnsScan::InterfaceRun {
  EligibleInterface eligible;
  std::shared_ptr<Found> found;
  std::set<std::string> resolving;
  std::set<std::string> resolved;
  std::list<QCoro::Task<>> resolutions;
};

MdnsScan::MdnsScan(std::shared_ptr<NetworkInterfaceRepository> interfaces, Clock& clock, MdnsScanSettings settings)
    : Scan("mDNS"), _interfaces(std::move(interfaces)), _clock(clock), _settings(std::move(settings)) {}

MdnsScan::~MdnsScan() = default;

QCoro::Task<> MdnsScan::start(std::string targetPlatform) {
  // A call during a scan returns at once; it neither queues a second scan nor waits for the
  // running one.
  if (_locked) co_return;
  // Holds the scan alive across the wait when a shared_ptr owns it. Otherwise this is null and the
  // owner must keep the object until the task ends.
  auto keepAlive = weak_from_this().lock();
  _locked = true;
  _scanning.add(true);
  try {
    co_await runScan(std::move(targetPlatform));
  } catch (...) {
    // Released on failure as well, or no later scan could start. The flag changes before the
    // stream reports it, so a listener that calls isScanning() sees the same state.
    _locked = false;
    _scanning.add(false);
    throw;
  }
  _locked = false;
  _scanning.add(false);
}

QCoro::Task<> MdnsScan::runScan(std::string targetPlatform) {
  auto found = std::make_shared<Found>();
  // Publishes an empty list, which clears the devices of the previous scan even if no interface
  // turns out to be eligible.
  publishDevices(found->devices);
  const auto eligible = eligibleInterfaces(_interfaces->listInfo());
  if (eligible.empty()) {
    _log.warning("No eligible IPv4 interfaces found for mDNS scan.");
    co_return;
  }
  _log.debug("Starting mDNS scan with targetPlatform: " + targetPlatform +
             ", includeFakeDevice: false, timeoutDuration: " + formatDuration(kLoggedTimeout) +
             ", scanDuration: " + formatDuration(_settings.scanDuration));
  std::vector<QCoro::Task<>> runs;
  // A QCoro task runs at once up to its first suspension, so each client is started in this loop
  // and the scans then overlap.
  for (const auto& interface : eligible) runs.push_back(scanInterface(interface, found));
  co_await waitForAll(std::move(runs));
  _log.debug("mDNS clients stopped");
}

std::vector<EligibleInterface> MdnsScan::eligibleInterfaces(const std::vector<NetworkInterfaceInfo>& interfaces) {
  std::vector<EligibleInterface> eligible;
  for (const auto& interface : interfaces) {
    const auto name = lowerCase(interface.name);
    const bool excluded = std::any_of(kExcludedPrefixes.begin(), kExcludedPrefixes.end(),
                                      [&](std::string_view prefix) { return name.starts_with(prefix); });
    if (excluded) {
      _log.debug("Skipping interface \"" + interface.name + "\": excluded prefix");
      continue;
    }
    const auto chosen = std::find_if(interface.addresses.begin(), interface.addresses.end(), [](const QHostAddress& address) {
      return address.protocol() == QAbstractSocket::IPv4Protocol && !isLinkLocal(address.toIPv4Address());
    });
    if (chosen == interface.addresses.end()) {
      _log.debug("Skipping interface \"" + interface.name + "\": no eligible IPv4");
      continue;
    }
    eligible.push_back({interface, chosen->toString().toStdString()});
  }
  std::string list;
  for (const auto& item : eligible) list += (list.empty() ? "" : ", ") + item.interface.name + ":" + item.address;
  _log.debug("Eligible interfaces: [" + list + "]");
  return eligible;
}

// Errors derived from std::exception are logged and end here, so one bad interface does not stop
// the others. The interface is taken by value because the coroutine outlives the call that starts
// it.
QCoro::Task<> MdnsScan::scanInterface(EligibleInterface eligible, std::shared_ptr<Found> found) {
  const auto& name = eligible.interface.name;
  std::shared_ptr<MdnsClient> client;
  try {
    // Binding and joining are synchronous here, so the start cannot outrun its limit.
    client = startClient(eligible);
    auto run = std::make_shared<InterfaceRun>(InterfaceRun{eligible, found, {}, {}, {}});
    co_await scanWithBursts(client, run);
  } catch (const std::exception& error) {
    _log.warning("mDNS interface \"" + name + "\" failed: " + error.what(), {.stackTrace = StackTrace::current()});
  }
  if (client) {
    // The entry goes before the client does, as it is keyed by the client's address and points to
    // a socket the client owns.
    _clientSockets.erase(client.get());
    client->stop();
  }
}

// The callbacks copy the name and address but hold a bare pointer to this scan, so the scan must
// outlive the client.
std::shared_ptr<MdnsClient> MdnsScan::startClient(const EligibleInterface& eligible) {
  const auto name = eligible.interface.name;
  const auto address = eligible.address;
  MdnsClientSettings settings;
  settings.interfaceAddress = address;
  settings.group = _settings.group;
  settings.onSocketError = [this, name](const std::string& error) {
    _log.warning("mDNS socket error on " + name + ": " + error);
  };
  auto factory = [this, name, address](const std::string& host, std::uint16_t port, int ttl) {
    // A time-to-live of 0 would keep queries on this host, hence the floor of 1.
    auto socket = bindMdnsSocket(host, port, ttl > 0 ? ttl : 1);
    in_addr outgoing{};
    inet_pton(AF_INET, address.c_str(), &outgoing);
    // Queries must leave through this interface, not through the default route.
    if (setsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_IP, IP_MULTICAST_IF, &outgoing,
                   sizeof outgoing) != 0)
      throw std::runtime_error("Cannot set the multicast interface to " + address + ": " + std::strerror(errno));
    _log.debug("Set IPv4 multicast interface for \"" + name + "\" to " + address);
    return socket;
  };
  auto client = MdnsClient::start(std::move(settings), factory, _clock);
  // sendPtrProbe() finds the socket through this entry; without it every repeat of the query would
  // fail.
  _clientSockets[client.get()] = client->socket();
  return client;
}

std::unique_ptr<QUdpSocket> MdnsScan::bindMdnsSocket(const std::string& host, std::uint16_t port, int ttl) {
  auto socket = std::make_unique<QUdpSocket>();
  // Address sharing is required: the client of each interface binds the same host and port, and
  // the second bind would otherwise fail.
  if (!socket->bind(QHostAddress(QString::fromStdString(host)), port, QAbstractSocket::ShareAddress))
    throw std::runtime_error("Cannot bind mDNS socket to " + host + ":" + std::to_string(port) + ": " +
                             socket->errorString().toStdString());
  // Options are set after the bind, because Qt ignores them while the socket has no descriptor.
  // Loopback lets a responder on this same host hear the queries.
  socket->setSocketOption(QAbstractSocket::MulticastTtlOption, ttl);
  socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
  return socket;
}

// Writes to the socket directly and adds no lookup: the answers reach the listener that
// scanWithBursts() already has running.
void MdnsScan::sendPtrProbe(const MdnsClient& client) {
  const auto entry = _clientSockets.find(&client);
  if (entry == _clientSockets.end() || client.isStopped()) throw std::runtime_error("No mDNS socket for client");
  const auto packet = encodeDnsQuery(std::string(kServiceName), DnsRecordType::ptr);
  const auto sent = entry->second->writeDatagram(reinterpret_cast<const char*>(packet.data()),
                                                 static_cast<qint64>(packet.size()),
                                                 QHostAddress(QString::fromStdString(_settings.group.address)),
                                                 _settings.group.port);
  if (sent != static_cast<qint64>(packet.size())) throw std::runtime_error("mDNS PTR datagram was not sent");
}

// Listens for instances while repeating the query, then waits for the resolutions under way. With
// the defaults, queries go out at about 0, 1.5, 3 and so on to 13.5 s, ten in all, and listening
// ends at 15 s. Fewer bursts shorten the scan: two end it after 3 s.
QCoro::Task<> MdnsScan::scanWithBursts(std::shared_ptr<MdnsClient> client, std::shared_ptr<InterfaceRun> run) {
  const auto& name = run->eligible.interface.name;
  const auto started = _clock.monotonicNow();
  // This lookup sends the first query itself. Its callback holds the client, which in turn holds
  // the lookup; the cycle lasts until the lookup is cancelled, times out or the client stops.
  Subscription listener = client->lookup(std::string(kServiceName), DnsRecordType::ptr, _settings.scanDuration,
                                         [this, client, run](const DnsRecord& record) {
                                           const auto& instance = record.data;
                                           if (run->resolved.contains(instance) || run->resolving.contains(instance))
                                             return;
                                           // Marked before the task starts, because the task
                                           // begins running inside the call and removes the mark
                                           // when it ends.
                                           run->resolving.insert(instance);
                                           auto task = trackResolution(client, run, instance);
                                           run->resolutions.push_back(std::move(task));
                                         });
  // The error is kept and thrown later, since a catch block cannot co_await and the resolutions
  // must end first.
  std::exception_ptr failure;
  try {
    for (int burst = 0; burst < _settings.maxBursts; ++burst) {
      const auto elapsed = std::chrono::duration_cast<Duration>(_clock.monotonicNow() - started);
      if (elapsed >= _settings.scanDuration) break;
      // Burst 0 only waits, as the lookup above has already sent its query.
      if (burst > 0) {
        try {
          sendPtrProbe(*client);
        } catch (const std::exception& error) {
          _log.warning("PTR send failed on " + name + ": " + error.what());
        }
      }
      // The last wait is cut to the time left: at 14 s of 15 s it sleeps 1 s, not 1.5 s.
      co_await sleepFor(_clock, std::min(_settings.burstInterval, _settings.scanDuration - elapsed));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancelled before the loop so that no new resolution joins the list while it is being walked.
  // The resolutions still need the running client, and with three lookups of up to 1.5 s each they
  // can add about 4.5 s to the scan.
  listener.cancel();
  for (auto& resolution : run->resolutions) co_await std::move(resolution);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> MdnsScan::trackResolution(std::shared_ptr<MdnsClient> client, std::shared_ptr<InterfaceRun> run,
                                         std::string instance) {
  const bool resolved = co_await resolveInstance(client, run, instance);
  // Nothing suspends between this and the insert below, so the listener cannot see a resolved
  // instance as unknown.
  run->resolving.erase(instance);
  // A failed instance may be tried again on a later PTR answer.
  if (resolved) run->resolved.insert(instance);
}

// Case matters, and all text after the mark is kept: "ID=1 ID= 42 " gives "42", "ID=42;v=2" gives
// "42;v=2", and "id=7" is returned whole.
std::string MdnsScan::idFromTxt(const std::string& txt) {
  const auto at = txt.rfind("ID=");
  return trimmed(at == std::string::npos ? txt : txt.substr(at + 3));
}

// Asks for SRV, TXT and A in turn, as the A query needs the target named by SRV. A missing answer
// gives false, so a later PTR answer can start again. The kind variable tells the error log which
// step failed.
QCoro::Task<bool> MdnsScan::resolveInstance(std::shared_ptr<MdnsClient> client, std::shared_ptr<InterfaceRun> run,
                                            std::string instance) {
  const auto& name = run->eligible.interface.name;
  const char* kind = "SRV";
  try {
    const auto srv = co_await client->first(instance, DnsRecordType::srv, _settings.recordLookupLimit);
    if (!srv) {
      _log.debug(std::string(kind) + " lookup timed out for " + instance + " on " + name);
      co_return false;
    }
    kind = "TXT";
    const auto txt = co_await client->first(instance, DnsRecordType::txt, _settings.recordLookupLimit);
    if (!txt) {
      _log.debug(std::string(kind) + " lookup timed out for " + instance + " on " + name);
      co_return false;
    }
    kind = "A";
    const auto& target = srv->data;
    const auto addresses = co_await client->all(target, DnsRecordType::a, _settings.recordLookupLimit);
    if (addresses.empty()) {
      _log.debug("No A records for " + target + " on " + name);
      co_return false;
    }
    const auto id = idFromTxt(txt->data);
    auto& found = *run->found;
    for (const auto& a : addresses) {
      const auto key = !id.empty() ? "id:" + id : lowerCase(instance) + "|" + a.data + "|" + std::to_string(srv->port);
      if (!found.seenKeys.insert(key).second) continue;
      // Values go by position; the first is this host's own address on the interface where the
      // device answered.
      DiscoveredDevice device{run->eligible.address, target, id, a.data, removeAll(srv->name, kServiceSuffix),
                              srv->port, false};
      found.devices.push_back(device);
      publishDevices(found.devices);
      _log.debug("Found device on " + name + ": " + target + " " + a.data + ":" + std::to_string(srv->port) +
                 " id=" + id + " appIp=" + device.appIp);
    }
    // True even when every key was already known, for instance from another interface, so the
    // instance is not looked up again here.
    co_return true;
  } catch (const std::exception& error) {
    _log.warning("Failed resolving " + std::string(kind) + " for " + instance + " on " + name + ": " + error.what(),
                 {.stackTrace = StackTrace::current()});
    co_return false;
  }
}

// Sends the whole list each time, not just the new device.
void MdnsScan::publishDevices(const std::vector<DiscoveredDevice>& devices) { _devices.add(devices); }

}  // namespace quantorium
