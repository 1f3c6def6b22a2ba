#pragma once
// The stand-in's subset of the LSL network protocol, as bytes only (no sockets), so the fuzz
// target reaches every decoder: the discovery query and its short-info answer (UDP), the stream
// feed's request, answer header and samples (TCP), and the time probes (UDP). Everything read
// from a peer is bounded before memory is taken for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lsl_standin {

inline constexpr int kProtocolVersion = 110;
inline constexpr int kDefaultDiscoveryPort = 16571;
inline constexpr std::size_t kMaxDatagram = 65507;
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxInfoXmlBytes = 1 << 20;
inline constexpr std::size_t kMaxWireChannels = 65536;
inline constexpr std::size_t kMaxWireStringBytes = 1 << 20;
inline constexpr double kTestPatternTimestamp = 123456.789;

class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Channel formats by their library numbers.
enum Format : int { undefinedFormat = 0, float32 = 1, double64 = 2, string = 3, int32 = 4, int16 = 5, int8 = 6, int64 = 7 };
// Bytes per value, 0 for strings and undefined.
std::size_t valueSize(int format);
const char* formatName(int format);
std::optional<int> formatFromName(std::string_view name);

struct WireInfo {
  std::string name;
  std::string type;
  int channelCount = 0;
  int channelFormat = 0;
  std::string sourceId;
  double nominalRate = 0;
  std::string createdAt;
  std::string uid;
  std::string sessionId = "default";
  std::string hostname;
  int dataPort = 0;
  int servicePort = 0;
  std::string descXml;  // the <desc> element's inner XML; empty for short infos
};

// <?xml ...?><info>...</info>; `full` adds the description.
std::string infoToXml(const WireInfo& info, bool full);
// Refuses what is too long, malformed, or has a channel count or format outside the bounds.
WireInfo infoFromXml(std::string_view xml);

struct Query {
  std::string query;  // key='value' clauses joined by " and "; empty matches everything
  int returnPort = 0;
  std::string queryId;
};
std::string encodeQuery(const Query& query);
std::optional<Query> decodeQuery(std::string_view datagram);
bool queryMatches(std::string_view query, const WireInfo& info);

// "<query id>\r\n<short info XML>"
std::string encodeAnswer(const std::string& queryId, const WireInfo& info);
std::optional<WireInfo> decodeAnswer(std::string_view datagram, const std::string& queryId);

// The request line and headers an inlet sends, and what the outlet reads from them.
std::string encodeFeedRequest(const std::string& uid);
struct FeedRequest {
  enum Kind { streamFeed, fullInfo, shortInfo } kind = streamFeed;
  std::string uid;
  int version = 0;
};
// nullopt while the header block is incomplete; WireError when it is malformed or too long.
std::optional<FeedRequest> decodeFeedRequest(std::string_view bytes);
std::string encodeFeedAnswer(const std::string& uid);
// Checks the status line "LSL/110 200 OK"; the length of the header block, nullopt while
// incomplete; WireError for a refusal or a malformed or too long header.
std::optional<std::size_t> decodeFeedAnswer(std::string_view bytes);

struct WireSample {
  double timestamp = 0;
  std::vector<double> reals;          // float32, double64
  std::vector<std::int64_t> integers; // int8 .. int64
  std::vector<std::string> texts;     // string
};

// Tag 2 (timestamp transmitted), then the values in little-endian order; strings as a 1-byte
// length width (1, 4 or 8), the length, the bytes.
void encodeSample(std::string& out, int format, int channels, const WireSample& sample);
WireSample testPattern(int format, int channels, int offset);

// Decodes whole samples from the front of `bytes` into `out` (at most `maxSamples`); returns the
// bytes consumed. A partial sample at the end waits for more bytes. `lastTimestamp` carries the
// stream's clock for deduced timestamps (tag 1).
std::size_t decodeSamples(std::string_view bytes, int format, int channels, double nominalRate, double& lastTimestamp,
                          std::vector<WireSample>& out, std::size_t maxSamples);

// Time probes: "LSL:timedata\r\n<wave> <t0>\r\n" and the answer " <wave> <t0> <t1> <t2>".
std::string encodeTimeProbe(int wave, double t0);
struct TimeProbe {
  int wave = 0;
  double t0 = 0;
};
std::optional<TimeProbe> decodeTimeProbe(std::string_view datagram);
std::string encodeTimeAnswer(const TimeProbe& probe, double t1, double t2);
struct TimeAnswer {
  int wave = 0;
  double t0 = 0, t1 = 0, t2 = 0;
};
std::optional<TimeAnswer> decodeTimeAnswer(std::string_view datagram);

}  // namespace lsl_standin
