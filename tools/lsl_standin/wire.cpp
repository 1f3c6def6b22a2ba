#include "wire.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

namespace lsl_standin {

namespace {

std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::optional<long long> parseInteger(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> parseReal(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// The header block's length including its blank line, nullopt while incomplete.
std::optional<std::size_t> headerEnd(std::string_view bytes) {
  auto end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (bytes.size() > kMaxHeaderBytes) throw WireError("header too long");
    return std::nullopt;
  }
  if (end + 4 > kMaxHeaderBytes) throw WireError("header too long");
  return end + 4;
}

template <class T>
void putLittle(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
T getLittle(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

std::size_t valueSize(int format) {
  switch (format) {
    case float32: return 4;
    case double64: return 8;
    case int32: return 4;
    case int16: return 2;
    case int8: return 1;
    case int64: return 8;
    default: return 0;
  }
}

const char* formatName(int format) {
  switch (format) {
    case float32: return "float32";
    case double64: return "double64";
    case string: return "string";
    case int32: return "int32";
    case int16: return "int16";
    case int8: return "int8";
    case int64: return "int64";
    default: return "undefined";
  }
}

std::optional<int> formatFromName(std::string_view name) {
  for (int format = 0; format <= int64; ++format) {
    if (name == formatName(format)) return format;
  }
  return std::nullopt;
}

std::string infoToXml(const WireInfo& info, bool full) {
  pugi::xml_document doc;
  auto declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  auto root = doc.append_child("info");
  auto text = [&](const char* name, const std::string& value) { root.append_child(name).text().set(value.c_str()); };
  text("name", info.name);
  text("type", info.type);
  text("channel_count", std::to_string(info.channelCount));
  text("channel_format", formatName(info.channelFormat));
  text("source_id", info.sourceId);
  text("nominal_srate", number(info.nominalRate));
  text("version", "1.1");
  text("created_at", info.createdAt);
  text("uid", info.uid);
  text("session_id", info.sessionId);
  text("hostname", info.hostname);
  text("v4address", "");
  text("v4data_port", std::to_string(info.dataPort));
  text("v4service_port", std::to_string(info.servicePort));
  text("v6address", "");
  text("v6data_port", "0");
  text("v6service_port", "0");
  pugi::xml_document desc;
  if (full && !info.descXml.empty() && desc.load_buffer(info.descXml.data(), info.descXml.size()) &&
      desc.child("desc")) {
    root.append_copy(desc.child("desc"));
  } else {
    root.append_child("desc");
  }
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

WireInfo infoFromXml(std::string_view xml) {
  if (xml.size() > kMaxInfoXmlBytes) throw WireError("stream info too long");
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
    throw WireError("stream info is not XML");
  }
  auto root = doc.child("info");
  if (!root) throw WireError("stream info has no info element");
  auto text = [&](const char* name) { return std::string(root.child(name).text().get()); };
  WireInfo info;
  info.name = text("name");
  info.type = text("type");
  auto channels = parseInteger(text("channel_count"));
  if (!channels || *channels < 1 || *channels > static_cast<long long>(kMaxWireChannels)) {
    throw WireError("channel count out of bounds");
  }
  info.channelCount = static_cast<int>(*channels);
  auto format = formatFromName(text("channel_format"));
  if (!format) throw WireError("unknown channel format");
  info.channelFormat = *format;
  info.sourceId = text("source_id");
  auto rate = parseReal(text("nominal_srate"));
  if (!rate || !std::isfinite(*rate) || *rate < 0) throw WireError("nominal rate out of bounds");
  info.nominalRate = *rate;
  info.createdAt = text("created_at");
  info.uid = text("uid");
  info.sessionId = text("session_id");
  info.hostname = text("hostname");
  auto port = [&](const char* name) {
    auto value = parseInteger(text(name));
    if (!value || *value < 0 || *value > 65535) throw WireError(std::string(name) + " out of bounds");
    return static_cast<int>(*value);
  };
  info.dataPort = port("v4data_port");
  info.servicePort = port("v4service_port");
  if (auto desc = root.child("desc"); desc && desc.first_child()) {
    std::ostringstream out;
    desc.print(out, "", pugi::format_raw);
    info.descXml = out.str();
  }
  return info;
}

std::string encodeQuery(const Query& query) {
  return "LSL:shortinfo\r\n" + query.query + "\r\n" + std::to_string(query.returnPort) + " " + query.queryId + "\r\n";
}

std::optional<Query> decodeQuery(std::string_view datagram) {
  constexpr std::string_view kHead = "LSL:shortinfo\r\n";
  if (datagram.size() > kMaxDatagram || !datagram.starts_with(kHead)) return std::nullopt;
  datagram.remove_prefix(kHead.size());
  auto lineEnd = datagram.find("\r\n");
  if (lineEnd == std::string_view::npos) return std::nullopt;
  Query query;
  query.query = std::string(datagram.substr(0, lineEnd));
  datagram.remove_prefix(lineEnd + 2);
  auto end = datagram.find("\r\n");
  if (end != std::string_view::npos) datagram = datagram.substr(0, end);
  auto space = datagram.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto port = parseInteger(datagram.substr(0, space));
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  query.returnPort = static_cast<int>(*port);
  query.queryId = std::string(datagram.substr(space + 1));
  if (query.queryId.empty() || query.queryId.size() > 64) return std::nullopt;
  return query;
}

bool queryMatches(std::string_view query, const WireInfo& info) {
  while (!query.empty()) {
    auto andAt = query.find(" and ");
    std::string_view clause = query.substr(0, andAt);
    query = andAt == std::string_view::npos ? std::string_view() : query.substr(andAt + 5);
    while (!clause.empty() && clause.front() == ' ') clause.remove_prefix(1);
    while (!clause.empty() && clause.back() == ' ') clause.remove_suffix(1);
    if (clause.empty()) continue;
    auto equals = clause.find("='");
    if (equals == std::string_view::npos || clause.back() != '\'' || clause.size() < equals + 3) return false;
    std::string_view key = clause.substr(0, equals);
    std::string_view value = clause.substr(equals + 2, clause.size() - equals - 3);
    const std::string* field = key == "name"         ? &info.name
                               : key == "type"       ? &info.type
                               : key == "source_id"  ? &info.sourceId
                               : key == "uid"        ? &info.uid
                               : key == "session_id" ? &info.sessionId
                               : key == "hostname"   ? &info.hostname
                                                     : nullptr;
    if (!field || *field != value) return false;
  }
  return true;
}

std::string encodeAnswer(const std::string& queryId, const WireInfo& info) {
  return queryId + "\r\n" + infoToXml(info, false);
}

std::optional<WireInfo> decodeAnswer(std::string_view datagram, const std::string& queryId) {
  if (datagram.size() > kMaxDatagram) return std::nullopt;
  auto lineEnd = datagram.find("\r\n");
  if (lineEnd == std::string_view::npos || datagram.substr(0, lineEnd) != queryId) return std::nullopt;
  try {
    return infoFromXml(datagram.substr(lineEnd + 2));
  } catch (const WireError&) {
    return std::nullopt;
  }
}

std::string encodeFeedRequest(const std::string& uid) {
  return "LSL:streamfeed/" + std::to_string(kProtocolVersion) + " " + uid +
         "\r\nNative-Byte-Order: 1234\r\nEndian-Performance: 0\r\nHas-IEEE754-Floats: 1\r\nSupports-Subnormals: 1\r\n"
         "Value-Size: 0\r\nData-Protocol-Version: " +
         std::to_string(kProtocolVersion) + "\r\nMax-Buffer-Length: 360\r\nMax-Chunk-Length: 0\r\nSession-Id: default\r\n\r\n";
}

std::optional<FeedRequest> decodeFeedRequest(std::string_view bytes) {
  // The short requests end with their first line.
  for (auto [head, kind] : {std::pair{std::string_view("LSL:fullinfo\r\n"), FeedRequest::fullInfo},
                            std::pair{std::string_view("LSL:shortinfo\r\n"), FeedRequest::shortInfo}}) {
    if (bytes.starts_with(head)) return FeedRequest{kind, {}, 0};
  }
  auto end = headerEnd(bytes);
  if (!end) {
    if (!std::string_view("LSL:streamfeed").starts_with(bytes.substr(0, 14))) throw WireError("unknown request");
    return std::nullopt;
  }
  std::string_view line = bytes.substr(0, bytes.find("\r\n"));
  constexpr std::string_view kFeed = "LSL:streamfeed/";
  if (!line.starts_with(kFeed)) throw WireError("unknown request");
  line.remove_prefix(kFeed.size());
  auto space = line.find(' ');
  auto version = parseInteger(line.substr(0, space));
  if (!version) throw WireError("bad protocol version");
  FeedRequest request;
  request.version = static_cast<int>(*version);
  if (space != std::string_view::npos) request.uid = std::string(line.substr(space + 1));
  return request;
}

std::string encodeFeedAnswer(const std::string& uid) {
  return "LSL/" + std::to_string(kProtocolVersion) + " 200 OK\r\nUID: " + uid +
         "\r\nByte-Order: 1234\r\nSuppress-Subnormals: 0\r\nData-Protocol-Version: " +
         std::to_string(kProtocolVersion) + "\r\n\r\n";
}

std::optional<std::size_t> decodeFeedAnswer(std::string_view bytes) {
  auto end = headerEnd(bytes);
  if (!end) return std::nullopt;
  std::string_view line = bytes.substr(0, bytes.find("\r\n"));
  if (line != "LSL/110 200 OK") throw WireError("feed refused: " + std::string(line.substr(0, 80)));
  // Only little-endian peers are served.
  std::string_view headers = bytes.substr(0, *end);
  auto order = headers.find("Byte-Order: ");
  if (order != std::string_view::npos && headers.substr(order + 12, 4) != "1234") throw WireError("unsupported byte order");
  return end;
}

void encodeSample(std::string& out, int format, int channels, const WireSample& sample) {
  out.push_back(2);
  putLittle(out, sample.timestamp);
  for (int k = 0; k < channels; ++k) {
    const auto index = static_cast<std::size_t>(k);
    switch (format) {
      case float32: putLittle(out, static_cast<float>(sample.reals[index])); break;
      case double64: putLittle(out, sample.reals[index]); break;
      case int8: putLittle(out, static_cast<std::int8_t>(sample.integers[index])); break;
      case int16: putLittle(out, static_cast<std::int16_t>(sample.integers[index])); break;
      case int32: putLittle(out, static_cast<std::int32_t>(sample.integers[index])); break;
      case int64: putLittle(out, sample.integers[index]); break;
      case string: {
        const std::string& text = sample.texts[index];
        if (text.size() <= 0xFF) {
          out.push_back(1);
          putLittle(out, static_cast<std::uint8_t>(text.size()));
        } else {
          out.push_back(4);
          putLittle(out, static_cast<std::uint32_t>(text.size()));
        }
        out.append(text);
        break;
      }
      default: break;
    }
  }
}

WireSample testPattern(int format, int channels, int offset) {
  WireSample sample;
  sample.timestamp = kTestPatternTimestamp;
  for (int k = 0; k < channels; ++k) {
    const long long value = static_cast<long long>(k + offset) * (k % 2 == 0 ? 1 : -1);
    if (format == string) {
      sample.texts.push_back(std::to_string(value));
    } else if (format == float32 || format == double64) {
      sample.reals.push_back(static_cast<double>(value));
    } else {
      sample.integers.push_back(value);
    }
  }
  return sample;
}

std::size_t decodeSamples(std::string_view bytes, int format, int channels, double nominalRate, double& lastTimestamp,
                          std::vector<WireSample>& out, std::size_t maxSamples) {
  if (channels < 1 || static_cast<std::size_t>(channels) > kMaxWireChannels) throw WireError("channel count out of bounds");
  if (format < float32 || format > int64) throw WireError("unknown channel format");
  std::size_t consumed = 0;
  while (out.size() < maxSamples) {
    std::size_t at = consumed;
    if (at >= bytes.size()) break;
    const auto tag = static_cast<unsigned char>(bytes[at++]);
    double timestamp = 0;
    if (tag == 2) {
      if (bytes.size() - at < 8) break;
      timestamp = getLittle<double>(bytes.data() + at);
      at += 8;
    } else if (tag == 1) {
      timestamp = nominalRate > 0 ? lastTimestamp + 1.0 / nominalRate : lastTimestamp;
    } else {
      throw WireError("unknown sample tag");
    }
    WireSample sample;
    sample.timestamp = timestamp;
    const std::size_t size = valueSize(format);
    bool complete = true;
    if (format == string) {
      for (int k = 0; k < channels && complete; ++k) {
        if (at >= bytes.size()) {
          complete = false;
          break;
        }
        const auto width = static_cast<unsigned char>(bytes[at++]);
        if (width != 1 && width != 4 && width != 8) throw WireError("bad string length width");
        if (bytes.size() - at < width) {
          complete = false;
          break;
        }
        std::uint64_t length = width == 1   ? getLittle<std::uint8_t>(bytes.data() + at)
                               : width == 4 ? getLittle<std::uint32_t>(bytes.data() + at)
                                            : getLittle<std::uint64_t>(bytes.data() + at);
        at += width;
        if (length > kMaxWireStringBytes) throw WireError("string too long");
        if (bytes.size() - at < length) {
          complete = false;
          break;
        }
        sample.texts.emplace_back(bytes.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
      }
    } else {
      const std::size_t need = size * static_cast<std::size_t>(channels);
      if (bytes.size() - at < need) break;
      const char* values = bytes.data() + at;
      for (int k = 0; k < channels; ++k) {
        const char* value = values + static_cast<std::size_t>(k) * size;
        switch (format) {
          case float32: sample.reals.push_back(getLittle<float>(value)); break;
          case double64: sample.reals.push_back(getLittle<double>(value)); break;
          case int8: sample.integers.push_back(getLittle<std::int8_t>(value)); break;
          case int16: sample.integers.push_back(getLittle<std::int16_t>(value)); break;
          case int32: sample.integers.push_back(getLittle<std::int32_t>(value)); break;
          case int64: sample.integers.push_back(getLittle<std::int64_t>(value)); break;
          default: break;
        }
      }
      at += need;
    }
    if (!complete) break;
    lastTimestamp = timestamp;
    out.push_back(std::move(sample));
    consumed = at;
  }
  return consumed;
}

std::string encodeTimeProbe(int wave, double t0) {
  return "LSL:timedata\r\n" + std::to_string(wave) + " " + number(t0) + "\r\n";
}

std::optional<TimeProbe> decodeTimeProbe(std::string_view datagram) {
  constexpr std::string_view kHead = "LSL:timedata\r\n";
  if (datagram.size() > 256 || !datagram.starts_with(kHead)) return std::nullopt;
  std::istringstream in(std::string(datagram.substr(kHead.size())));
  TimeProbe probe;
  if (!(in >> probe.wave >> probe.t0) || !std::isfinite(probe.t0)) return std::nullopt;
  return probe;
}

std::string encodeTimeAnswer(const TimeProbe& probe, double t1, double t2) {
  return " " + std::to_string(probe.wave) + " " + number(probe.t0) + " " + number(t1) + " " + number(t2);
}

std::optional<TimeAnswer> decodeTimeAnswer(std::string_view datagram) {
  if (datagram.size() > 256) return std::nullopt;
  std::istringstream in{std::string(datagram)};
  TimeAnswer answer;
  if (!(in >> answer.wave >> answer.t0 >> answer.t1 >> answer.t2)) return std::nullopt;
  if (!std::isfinite(answer.t0) || !std::isfinite(answer.t1) || !std::isfinite(answer.t2)) return std::nullopt;
  return answer;
}

}  // namespace lsl_standin
