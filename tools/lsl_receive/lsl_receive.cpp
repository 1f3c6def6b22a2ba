// Resolves an LSL stream by name on this computer and prints its samples, one line each: the
// timestamp, then the values. A second process for the tests, with its own reading of the wire
// (discovery query and answer over UDP, the stream feed over TCP), sharing no code with the
// program or the stand-in.
//
//   lsl_receive <name> [--count N] [--port P] [--timeout SECONDS] [--info 1]
//
// With --info it first prints the stream's full description: "info <channel count> <format>",
// then "channel <label>|<unit>|<type>" per channel and "meta <key>=<value>" per metadata entry.
// Prints "connected <uid>" once the feed is open; exits 0 after N samples, 1 on a failure, 2 when
// the time ran out first.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Stream {
  std::string uid;
  std::string format;
  int channels = 0;
  int port = 0;
  in_addr address{};
};

int fail(const char* what) {
  std::fprintf(stderr, "lsl_receive: %s\n", what);
  return 1;
}

bool findStream(const std::string& name, int discoveryPort, Clock::time_point deadline, Stream& stream) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string id = "4711";
  const std::string query = "LSL:shortinfo\r\nname='" + name + "'\r\n" + std::to_string(ntohs(local.sin_port)) + " " + id + "\r\n";
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(discoveryPort));
  ::inet_pton(AF_INET, "127.255.255.255", &target.sin_addr);
  std::vector<char> buffer(65536);
  while (Clock::now() < deadline) {
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (n <= 0) continue;
    std::string answer(buffer.data(), static_cast<std::size_t>(n));
    if (answer.rfind(id + "\r\n", 0) != 0) continue;
    pugi::xml_document doc;
    if (!doc.load_string(answer.c_str() + id.size() + 2)) continue;
    auto info = doc.child("info");
    if (std::string(info.child_value("name")) != name) continue;
    stream.uid = info.child_value("uid");
    stream.format = info.child_value("channel_format");
    stream.channels = std::atoi(info.child_value("channel_count"));
    stream.port = std::atoi(info.child_value("v4data_port"));
    stream.address = peer.sin_addr;
    ::close(fd);
    return stream.channels > 0 && stream.channels <= 65536 && stream.port > 0;
  }
  ::close(fd);
  return false;
}

// Reads exactly `size` bytes, false at the end of the feed or the deadline.
bool readExactly(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

int valueBytes(const std::string& format) {
  if (format == "float32" || format == "int32") return 4;
  if (format == "double64" || format == "int64") return 8;
  if (format == "int16") return 2;
  if (format == "int8") return 1;
  return 0;
}

std::string valueText(const std::string& format, const char* bytes) {
  char text[64];
  if (format == "float32") {
    float v;
    std::memcpy(&v, bytes, 4);
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  } else if (format == "double64") {
    double v;
    std::memcpy(&v, bytes, 8);
    std::snprintf(text, sizeof text, "%.17g", v);
  } else {
    std::int64_t v = 0;
    if (format == "int8") v = static_cast<std::int8_t>(bytes[0]);
    if (format == "int16") { std::int16_t s; std::memcpy(&s, bytes, 2); v = s; }
    if (format == "int32") { std::int32_t s; std::memcpy(&s, bytes, 4); v = s; }
    if (format == "int64") std::memcpy(&v, bytes, 8);
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
  }
  return text;
}

// Asks the outlet for its full description and prints it.
bool printFullInfo(const Stream& stream, Clock::time_point deadline) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(stream.port));
  peer.sin_addr = stream.address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return false;
  }
  const std::string request = "LSL:fullinfo\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string xml;
  char buffer[4096];
  while (Clock::now() < deadline && xml.size() < (1u << 20)) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    xml.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str())) return false;
  auto info = doc.child("info");
  std::printf("info %s %s\n", info.child_value("channel_count"), info.child_value("channel_format"));
  for (auto child : info.child("desc").children()) {
    if (std::string(child.name()) == "channels") {
      for (auto channel : child.children("channel")) {
        std::printf("channel %s|%s|%s\n", channel.child_value("label"), channel.child_value("unit"),
                    channel.child_value("type"));
      }
    } else {
      std::printf("meta %s=%s\n", child.name(), child.child_value());
    }
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: lsl_receive <name> [--count N] [--port P] [--timeout SECONDS]");
  const std::string name = argv[1];
  long count = 1;
  int discoveryPort = 16571;
  double timeout = 10;
  bool info = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--count") count = std::atol(argv[i + 1]);
    else if (option == "--port") discoveryPort = std::atoi(argv[i + 1]);
    else if (option == "--timeout") timeout = std::atof(argv[i + 1]);
    else if (option == "--info") info = std::string(argv[i + 1]) == "1";
    else return fail("unknown option");
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(timeout * 1000));
  Stream stream;
  if (!findStream(name, discoveryPort, deadline, stream)) return fail("stream not found");
  const int width = valueBytes(stream.format);
  if (width == 0 && stream.format != "string") return fail("unsupported channel format");
  if (info && !printFullInfo(stream, deadline)) return fail("no full description");

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(stream.port));
  peer.sin_addr = stream.address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) return fail("cannot connect");
  const std::string request = "LSL:streamfeed/110 " + stream.uid +
                              "\r\nNative-Byte-Order: 1234\r\nData-Protocol-Version: 110\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return fail("cannot send the request");
  }
  // The answer's header block, byte by byte up to its blank line.
  std::string header;
  char byte;
  while (header.size() < 16384 && header.find("\r\n\r\n") == std::string::npos) {
    if (!readExactly(fd, &byte, 1, deadline)) return fail("no answer");
    header.push_back(byte);
  }
  if (header.rfind("LSL/110 200 OK\r\n", 0) != 0) return fail("refused");

  long printed = 0;
  long seen = 0;
  std::vector<char> value(8);
  while (printed < count) {
    char tag;
    if (!readExactly(fd, &tag, 1, deadline)) return Clock::now() >= deadline ? 2 : fail("feed ended");
    double timestamp = 0;
    if (tag == 2) {
      char bytes[8];
      if (!readExactly(fd, bytes, 8, deadline)) return 2;
      std::memcpy(&timestamp, bytes, 8);
    } else if (tag != 1) {
      return fail("unknown sample tag");
    }
    std::string line;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.9f", timestamp);
    line += stamp;
    for (int k = 0; k < stream.channels; ++k) {
      line += ' ';
      if (width > 0) {
        if (!readExactly(fd, value.data(), static_cast<std::size_t>(width), deadline)) return 2;
        line += valueText(stream.format, value.data());
        continue;
      }
      char lengthWidth;
      if (!readExactly(fd, &lengthWidth, 1, deadline)) return 2;
      std::uint64_t length = 0;
      if (lengthWidth != 1 && lengthWidth != 4 && lengthWidth != 8) return fail("bad string length");
      char lengthBytes[8] = {};
      if (!readExactly(fd, lengthBytes, static_cast<std::size_t>(lengthWidth), deadline)) return 2;
      std::memcpy(&length, lengthBytes, static_cast<std::size_t>(lengthWidth));
      if (length > (1u << 20)) return fail("string too long");
      std::string text(static_cast<std::size_t>(length), '\0');
      if (!readExactly(fd, text.data(), text.size(), deadline)) return 2;
      line += text;
    }
    // The feed opens with two test samples.
    if (++seen <= 2) {
      if (seen == 2) {
        std::printf("connected %s\n", stream.uid.c_str());
        std::fflush(stdout);
      }
      continue;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++printed;
  }
  ::close(fd);
  return 0;
}
