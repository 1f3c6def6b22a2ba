/*
 * Finds devices by sending an HTTP GET for "/" to listed addresses and taking status 200 as a
 * device. start() probes the distinct endpoints side by side and collects the hits in one shared
 * vector, published empty at the start and filled at the end; probe() checks a single endpoint and
 * reports just its outcome. Both go through scanIpAddress, which turns network errors into
 * outcomes and log lines. The shared vector has no lock, so everything must run on one event loop.
 */
#include "link/discovery/ip_scan.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <set>

#include "foundation/async.h"
#include "foundation/completer.h"

namespace quantorium {

namespace {

std::string listText(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return "[" + text + "]";
}

// `error` is set only when no HTTP status arrived, so a 404 is a status here and not an error.
struct Reply {
  int status = 0;
  std::string body;
  std::optional<std::string> error;
  bool refused = false;
};

}  // namespace

IpScan::IpScan(std::shared_ptr<NetworkInterfaceRepository> interfaces, Clock& clock, IpScanSettings settings)
    : Scan("IP"), _interfaces(std::move(interfaces)), _clock(clock), _settings(settings) {}

IpScan::~IpScan() = default;

QCoro::Task<> IpScan::start(std::string) {
  // A call during a running scan returns at once and publishes nothing.
  if (_running) co_return;
  if (_endpoints.empty()) {
    _log.warning("No IP addresses to scan. Please check your network connection.");
    co_return;
  }
  // Keeps this object alive across the co_await below. If no shared_ptr owns it, this is null and
  // the caller must keep it alive.
  auto keepAlive = weak_from_this().lock();
  _running = true;
  _scanning.add(true);
  auto found = std::make_shared<std::vector<DiscoveredDevice>>();
  // Clears the previous scan's devices for the listeners.
  _devices.add(*found);

  std::vector<NetworkInterfaceInfo> interfaces;
  try {
    interfaces = _interfaces->listInfo();
  } catch (const std::exception& error) {
    // Without the list no probe can match an interface; each logs its own miss.
    _log.warning(std::string("Failed to list network interfaces: ") + error.what());
  }
  std::vector<std::string> texts;
  for (const auto& endpoint : _endpoints) texts.push_back(endpoint.toString());
  _log.debug("IP addresses to scan: " + listText(texts));

  std::vector<Endpoint> distinct;
  for (const auto& endpoint : _endpoints)
    if (std::find(distinct.begin(), distinct.end(), endpoint) == distinct.end()) distinct.push_back(endpoint);

  std::vector<QCoro::Task<>> probes;
  // A QCoro task starts when called, so the requests overlap and the scan lasts as long as its
  // slowest probe, not the sum of all.
  for (const auto& endpoint : distinct) probes.push_back(probeInto(endpoint, interfaces, found));
  co_await waitForAll(std::move(probes));

  _running = false;
  _scanning.add(false);
  _devices.add(*found);
  std::vector<std::string> names;
  for (const auto& device : *found) names.push_back(device.toString());
  _log.debug("Scan finished");
  _log.debug("Found devices: " + listText(names));
}

// Leaves the scan's running flag and published list alone. If the interfaces cannot be listed, a
// host that answers is reported as offNetwork.
QCoro::Task<EndpointProbeOutcome> IpScan::probe(Endpoint endpoint) {
  auto keepAlive = weak_from_this().lock();
  std::vector<NetworkInterfaceInfo> interfaces;
  try {
    interfaces = _interfaces->listInfo();
  } catch (const std::exception& error) {
    _log.warning(std::string("Failed to list network interfaces: ") + error.what());
  }
  const auto probed = co_await scanIpAddress(std::move(endpoint), std::move(interfaces));
  co_return probed.outcome;
}

QCoro::Task<> IpScan::probeInto(Endpoint endpoint, std::vector<NetworkInterfaceInfo> interfaces,
                                std::shared_ptr<std::vector<DiscoveredDevice>> found) {
  // Nothing is awaited after this line, so no other probe can add the same id between the check
  // and the push_back.
  const auto device = (co_await scanIpAddress(endpoint, std::move(interfaces))).device;
  if (!device) {
    _log.debug("Device at " + endpoint.ip + " not found");
  } else if (std::any_of(found->begin(), found->end(), [&](const auto& d) { return d.id == device->id; })) {
    _log.debug("Device at " + endpoint.ip + " already found");
  } else {
    _log.debug("Found device: " + device->toString());
    found->push_back(*device);
  }
}

std::string IpScan::loggedBody(const std::string& body) const {
  // Any host on the list may answer, with anything: only a bounded, printable head is logged.
  std::string head = body.substr(0, std::min(body.size(), _settings.loggedBodyLimit));
  // The cast matters where char is signed: bytes from 0x80 up would compare as negative and turn
  // into '?', spoiling UTF-8 text.
  for (auto& c : head)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') c = '?';
  if (body.size() > head.size()) head += "... (" + std::to_string(body.size()) + " bytes)";
  return head;
}

QCoro::Task<IpScan::Probed> IpScan::scanIpAddress(Endpoint endpoint, std::vector<NetworkInterfaceInfo> interfaces) {
  if (!_http) _http = std::make_unique<QNetworkAccessManager>();
  QUrl url;
  url.setScheme("http");
  url.setHost(QString::fromStdString(endpoint.ip));
  // The request goes to the port from the settings; endpoint.port serves only the log text and the
  // resulting device.
  if (_settings.httpPort != 80) url.setPort(_settings.httpPort);
  url.setPath("/");
  QNetworkRequest request(url);
  request.setTransferTimeout(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(_settings.requestLimit).count()));
  QPointer<QNetworkReply> reply = _http->get(request);

  Completer<Reply> done;
  // The reply is also the context object, so the handler cannot run once it is deleted.
  QObject::connect(reply.data(), &QNetworkReply::finished, reply.data(), [reply, done]() mutable {
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll().toStdString();
    // Qt also reports an error for statuses such as 404. With a status present the host did
    // answer, and the check for 200 below decides.
    if (reply->error() != QNetworkReply::NoError && result.status == 0) {
      result.error = reply->errorString().toStdString();
      result.refused = reply->error() == QNetworkReply::ConnectionRefusedError;
    }
    done.complete(std::move(result));
  });
  // Qt's transfer timeout has the same limit. If it ends the request first, there is an answer
  // holding an error; otherwise the answer is empty. Both give noAnswer.
  auto answer = co_await withTimeout(_clock, _settings.requestLimit, done);
  if (reply) {
    // Must come before abort(), which emits finished on a running request and would call the
    // handler after the wait is over.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
  }
  const auto where = endpoint.ip + ":" + std::to_string(endpoint.port);
  if (!answer || answer->error) {
    const std::string error = answer ? *answer->error : "timed out after " + formatDouble(std::chrono::duration<double>(_settings.requestLimit).count()) + " s";
    _log.warning("Failed to send get request to " + where + " " + error, {.stackTrace = StackTrace::current()});
    co_return Probed{answer && answer->refused ? EndpointProbeOutcome::refused : EndpointProbeOutcome::noAnswer, {}};
  }
  if (answer->status != 200) {
    _log.warning("Device at " + endpoint.ip + " returned status code: " + std::to_string(answer->status));
    co_return Probed{EndpointProbeOutcome::notADevice, {}};
  }
  _log.debug("Found device at " + endpoint.ip + ": " + loggedBody(answer->body));

  // The app's own address towards the device. Without one the device is left out, although it
  // answered.
  const auto appIp = findMatchingInterfaceInfo(endpoint.ip, interfaces);
  if (!appIp) {
    _log.warning("Found device with IP " + endpoint.ip + ", but no matching interface found.");
    co_return Probed{EndpointProbeOutcome::offNetwork, {}};
  }
  // The body is not parsed, so hostname and name stay empty and the id is made from address and
  // port.
  DiscoveredDevice device{*appIp, "", provisionalDeviceId(endpoint.ip, endpoint.port), endpoint.ip, "", endpoint.port, true};
  _log.debug("Found device with provisional ID: " + device.id);
  co_return Probed{EndpointProbeOutcome::answers, device};
}

}  // namespace quantorium
