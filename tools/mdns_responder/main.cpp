// mdns_responder: answers multicast DNS queries for "_tesmar._udp.local" like TESMAR devices do.
//
//   mdns_responder [--port N] [--interface ADDRESS] [--group ADDRESS]
//                  --device "INSTANCE|HOST|PORT|TXT|A1,A2" ... [--log-queries]
//
// Every --device announces: a PTR record of "_tesmar._udp.local" naming
// "INSTANCE._tesmar._udp.local", that instance's SRV record (target HOST, port PORT) and TXT record
// (TXT as one string; empty gives the empty TXT record), and one A record of HOST per address.
// Answers go to the group (default 224.0.0.251) on the port (default 5353) through the interface
// address (default 127.0.0.1). A unicast group address (127.0.0.1) is where the responder listens
// instead, joining nothing, and each answer goes back to the query's source; there port 0 lets the
// system choose a free one. It prints "PORT <port>" and "READY" once it listens, "QUERY <type>
// <name>" per question with --log-queries, and ends when stdin closes.

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QStringList>
#include <QUdpSocket>
#include <QVariant>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kTypeA = 1, kTypePtr = 12, kTypeTxt = 16, kTypeSrv = 33;
const std::string kService = "_tesmar._udp.local";

struct Device {
  std::string instance;
  std::string host;
  std::uint16_t port = 0;
  std::string txt;
  std::vector<std::string> addresses;
  std::string fullName() const { return instance + "." + kService; }
};

void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void putName(Bytes& b, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    auto end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    b.push_back(static_cast<std::uint8_t>(end - start));
    b.insert(b.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(end));
    start = end + 1;
  }
  b.push_back(0);
}

// One resource record, class IN with the cache-flush bit for unique records, TTL 120 s.
void putRecord(Bytes& b, const std::string& name, unsigned type, const Bytes& data, bool unique) {
  putName(b, name);
  put16(b, type);
  put16(b, unique ? 0x8001 : 0x0001);
  put16(b, 0);
  put16(b, 120);
  put16(b, static_cast<unsigned>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
}

bool namesEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The questions of a query; names are read without compression, as queriers send one question.
bool readQuestions(const QByteArray& data, std::vector<std::pair<std::string, unsigned>>& questions) {
  if (data.size() < 12) return false;
  const auto byte = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(data[i])); };
  if (byte(2) & 0x80) return false;  // a response
  const unsigned count = (byte(4) << 8) | byte(5);
  int at = 12;
  for (unsigned q = 0; q < count; ++q) {
    std::string name;
    while (true) {
      if (at >= data.size()) return false;
      const unsigned length = byte(at);
      if (length == 0) { ++at; break; }
      if (length & 0xC0 || at + 1 + static_cast<int>(length) > data.size()) return false;
      if (!name.empty()) name += '.';
      name.append(data.constData() + at + 1, length);
      at += 1 + static_cast<int>(length);
    }
    if (at + 4 > data.size()) return false;
    questions.emplace_back(name, (byte(at) << 8) | byte(at + 1));
    at += 4;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::uint16_t port = 5353;
  std::string interfaceAddress = "127.0.0.1";
  std::string group = "224.0.0.251";
  bool logQueries = false;
  std::vector<Device> devices;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--log-queries") { logQueries = true; continue; }
    if (i + 1 >= argc) { std::fprintf(stderr, "missing value for %s\n", arg.c_str()); return 2; }
    const std::string value = argv[++i];
    if (arg == "--port") {
      port = static_cast<std::uint16_t>(std::stoi(value));
    } else if (arg == "--interface") {
      interfaceAddress = value;
    } else if (arg == "--group") {
      group = value;
    } else if (arg == "--device") {
      const QStringList parts = QString::fromStdString(value).split('|');
      if (parts.size() != 5) { std::fprintf(stderr, "bad --device %s\n", value.c_str()); return 2; }
      Device device{parts[0].toStdString(), parts[1].toStdString(), static_cast<std::uint16_t>(parts[2].toUInt()),
                    parts[3].toStdString(), {}};
      for (const auto& address : parts[4].split(',', Qt::SkipEmptyParts)) device.addresses.push_back(address.toStdString());
      devices.push_back(device);
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }

  const QHostAddress groupAddress(QString::fromStdString(group));
  const bool multicast = groupAddress.isMulticast();
  QUdpSocket socket;
  const bool bound = multicast ? socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress)
                               : socket.bind(groupAddress, port);
  if (!bound) {
    std::fprintf(stderr, "cannot bind port %u: %s\n", port, qPrintable(socket.errorString()));
    return 1;
  }
  if (multicast) {
    const int fd = static_cast<int>(socket.socketDescriptor());
    ip_mreq request{};
    inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr);
    inet_pton(AF_INET, interfaceAddress.c_str(), &request.imr_interface);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request.imr_interface, sizeof request.imr_interface) != 0) {
      std::perror("multicast setup");
      return 1;
    }
    socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
  }

  QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
    while (socket.hasPendingDatagrams()) {
      const QNetworkDatagram datagram = socket.receiveDatagram();
      std::vector<std::pair<std::string, unsigned>> questions;
      if (!readQuestions(datagram.data(), questions)) continue;
      Bytes answers;
      unsigned count = 0;
      for (const auto& [name, type] : questions) {
        if (logQueries) {
          std::printf("QUERY %u %s\n", type, name.c_str());
          std::fflush(stdout);
        }
        for (const auto& device : devices) {
          if (type == kTypePtr && namesEqual(name, kService)) {
            Bytes data;
            putName(data, device.fullName());
            putRecord(answers, kService, kTypePtr, data, false);
            ++count;
          } else if (type == kTypeSrv && namesEqual(name, device.fullName())) {
            Bytes data;
            put16(data, 0);
            put16(data, 0);
            put16(data, device.port);
            putName(data, device.host);
            putRecord(answers, device.fullName(), kTypeSrv, data, true);
            ++count;
          } else if (type == kTypeTxt && namesEqual(name, device.fullName())) {
            Bytes data;
            data.push_back(static_cast<std::uint8_t>(device.txt.size()));
            data.insert(data.end(), device.txt.begin(), device.txt.end());
            putRecord(answers, device.fullName(), kTypeTxt, data, true);
            ++count;
          } else if (type == kTypeA && namesEqual(name, device.host)) {
            for (const auto& address : device.addresses) {
              in_addr value{};
              inet_pton(AF_INET, address.c_str(), &value);
              const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
              putRecord(answers, device.host, kTypeA, Bytes(raw, raw + 4), true);
              ++count;
            }
          }
        }
      }
      if (count == 0) continue;
      Bytes packet;
      put16(packet, 0);
      put16(packet, 0x8400);
      put16(packet, 0);
      put16(packet, count);
      put16(packet, 0);
      put16(packet, 0);
      packet.insert(packet.end(), answers.begin(), answers.end());
      const QHostAddress to = multicast ? groupAddress : datagram.senderAddress();
      const quint16 toPort = multicast ? port : static_cast<quint16>(datagram.senderPort());
      socket.writeDatagram(reinterpret_cast<const char*>(packet.data()), static_cast<qint64>(packet.size()), to, toPort);
    }
  });

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  std::printf("PORT %u\nREADY\n", static_cast<unsigned>(socket.localPort()));
  std::fflush(stdout);
  return app.exec();
}
