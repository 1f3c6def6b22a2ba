/*
 * Converts between DNS message bytes and the DnsMessage structures used by discovery. The encoders
 * append to a growing byte vector and write names uncompressed. The decoder moves one Reader
 * cursor through the header, the questions and the records, in that order, because nothing but the
 * end of one part tells where the next begins. Helpers report bad input by throwing:
 * decodeDnsMessage turns that into a Failure, while the encoders let it reach their caller.
 */
#include "link/discovery/dns_message.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "foundation/ascii_case.h"

namespace quantorium {

namespace {

constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxNameLength = 255;
// Every compression pointer must point backwards, so a name can hold no more jumps than labels.
constexpr int kMaxPointerJumps = 64;

using Bytes = std::vector<std::uint8_t>;

// High byte first, the byte order of DNS: 0x8400 goes out as 0x84, 0x00.
void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}
void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value >> 16));
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

// Writes each label after a length byte and ends with a zero byte: "a.local" becomes 1, "a", 5,
// "local", 0. An empty name is the zero byte alone. One trailing dot is accepted, but "a..b"
// throws for its empty label. Labels stop at 63 bytes because the top two bits of a length byte
// mark a pointer.
void putName(Bytes& out, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    auto end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    const auto length = end - start;
    if (length == 0 || length > 63) throw std::invalid_argument("DNS label of wrong length in " + name);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start), name.begin() + static_cast<std::ptrdiff_t>(end));
    start = end + 1;
  }
  out.push_back(0);
}

// The id is always 0, and so are the last two counts, authority and additional records. The six
// fields make up the kHeaderSize bytes.
void putHeader(Bytes& out, std::uint16_t flags, std::uint16_t questions, std::uint16_t answers) {
  put16(out, 0);
  put16(out, flags);
  put16(out, questions);
  put16(out, answers);
  put16(out, 0);
  put16(out, 0);
}

// Holds the bytes by reference, so they must outlive the reader. `at` is the next unread byte.
struct Reader {
  const Bytes& bytes;
  std::size_t at = 0;

  void need(std::size_t count) const {
    if (at + count > bytes.size()) throw std::out_of_range("DNS message ends early at byte " + std::to_string(at));
  }
  std::uint16_t u16() {
    need(2);
    const auto value = static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
    at += 2;
    return value;
  }
  std::uint32_t u32() {
    // Read in a statement of its own: the operands of | have no fixed order, so two u16() calls in
    // one expression could swap the halves.
    const std::uint32_t high = u16();
    return (high << 16) | u16();
  }

  // Reads a possibly compressed name starting at `at`, leaving `at` after its encoding here.
  std::string name() {
    std::string result;
    // `position` follows the name through its jumps, while `at` is set once, where the encoding at
    // the starting place ends.
    std::size_t position = at;
    bool jumped = false;
    int jumps = 0;
    while (true) {
      if (position >= bytes.size()) throw std::out_of_range("DNS name runs past the message");
      const std::uint8_t length = bytes[position];
      if ((length & 0xC0) == 0xC0) {
        if (position + 1 >= bytes.size()) throw std::out_of_range("DNS name pointer cut off");
        // The lower 14 bits are an offset from the start of the message: 0xC0 0x0C points to byte
        // 12, just after the header.
        const std::size_t target = static_cast<std::size_t>(((length & 0x3F) << 8) | bytes[position + 1]);
        if (target >= position) throw std::invalid_argument("DNS name pointer does not point backwards");
        // Pointing backwards does not by itself end a loop: a one-byte label at 12 followed by a
        // pointer at 14 back to 12 would repeat forever. This count stops it.
        if (++jumps > kMaxPointerJumps) throw std::invalid_argument("DNS name has too many pointers");
        // Only the first pointer counts here, since the caller's next field follows its two bytes.
        if (!jumped) at = position + 2;
        jumped = true;
        position = target;
        continue;
      }
      if ((length & 0xC0) != 0) throw std::invalid_argument("DNS label of unknown kind");
      if (length == 0) {
        if (!jumped) at = position + 1;
        return result;
      }
      if (position + 1 + length > bytes.size()) throw std::out_of_range("DNS label runs past the message");
      if (!result.empty()) result += '.';
      result.append(reinterpret_cast<const char*>(bytes.data() + position + 1), length);
      // Measured on the joined text, dots included.
      if (result.size() > kMaxNameLength) throw std::invalid_argument("DNS name too long");
      position += 1 + length;
    }
  }
};

// Leaves the reader exactly at the end of the record's data whatever the type, so that the next
// record starts in the right place. Types without a case keep their number and get empty data.
DnsRecord readRecord(Reader& reader) {
  DnsRecord record;
  record.name = reader.name();
  record.type = reader.u16();
  reader.u16();  // class, with the cache-flush bit
  record.ttl = reader.u32();
  const std::size_t length = reader.u16();
  // Proves that all the data lies inside the message; the TXT and A cases rely on this when they
  // index the bytes directly.
  reader.need(length);
  const std::size_t end = reader.at + length;
  switch (static_cast<DnsRecordType>(record.type)) {
    case DnsRecordType::ptr:
      record.data = reader.name();
      break;
    case DnsRecordType::srv:
      reader.u16();  // priority
      reader.u16();  // weight
      record.port = reader.u16();
      record.data = reader.name();
      break;
    case DnsRecordType::txt:
      // The bytes 3, "a=1", 0 give "a=1\n\n": an empty string still leaves its line feed.
      while (reader.at < end) {
        const std::size_t count = reader.bytes[reader.at++];
        if (reader.at + count > end) throw std::out_of_range("TXT string runs past its record");
        record.data.append(reinterpret_cast<const char*>(reader.bytes.data() + reader.at), count);
        record.data += '\n';
        reader.at += count;
      }
      break;
    case DnsRecordType::a:
      if (length != 4) throw std::invalid_argument("A record of " + std::to_string(length) + " bytes");
      record.data = std::to_string(reader.bytes[reader.at]) + "." + std::to_string(reader.bytes[reader.at + 1]) + "." +
                    std::to_string(reader.bytes[reader.at + 2]) + "." + std::to_string(reader.bytes[reader.at + 3]);
      break;
    default:
      break;
  }
  // A name or the SRV fields can read past the record into the next one without leaving the
  // message, which need() would not notice.
  if (reader.at > end) throw std::out_of_range("DNS record data runs past its length");
  reader.at = end;
  return record;
}

}  // namespace

std::vector<std::uint8_t> encodeDnsQuery(const std::string& name, DnsRecordType type) {
  Bytes out;
  putHeader(out, 0, 1, 0);
  putName(out, name);
  put16(out, static_cast<std::uint16_t>(type));
  put16(out, kClassIn);
  return out;
}

std::vector<std::uint8_t> encodeDnsResponse(const std::vector<DnsRecord>& records) {
  Bytes out;
  // 0x8000 marks a response, the bit decodeDnsMessage tests; 0x0400 marks an authoritative answer.
  putHeader(out, 0x8400, 0, static_cast<std::uint16_t>(records.size()));
  for (const auto& record : records) {
    putName(out, record.name);
    put16(out, record.type);
    put16(out, kClassIn);
    put32(out, record.ttl);
    // Built apart because its length has to be written before it.
    Bytes data;
    switch (static_cast<DnsRecordType>(record.type)) {
      case DnsRecordType::ptr:
        putName(data, record.data);
        break;
      case DnsRecordType::srv:
        put16(data, 0);
        put16(data, 0);
        put16(data, record.port);
        putName(data, record.data);
        break;
      case DnsRecordType::txt: {
        std::size_t start = 0;
        // Splits at line feeds, the reverse of readRecord: "a=1\nb=2\n" gives two strings, and the
        // last line feed starts no third. A string is cut at 255 bytes, the most its length byte
        // can hold.
        while (start < record.data.size()) {
          auto end = record.data.find('\n', start);
          if (end == std::string::npos) end = record.data.size();
          const auto text = record.data.substr(start, std::min<std::size_t>(end - start, 255));
          data.push_back(static_cast<std::uint8_t>(text.size()));
          data.insert(data.end(), text.begin(), text.end());
          start = end + 1;
        }
        // TXT data needs at least one string, so empty data becomes one empty string, which
        // decodes as "\n".
        if (data.empty()) data.push_back(0);
        break;
      }
      case DnsRecordType::a: {
        unsigned parts[4] = {};
        if (std::sscanf(record.data.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4)
          throw std::invalid_argument("not an IPv4 address: " + record.data);
        for (unsigned part : parts) data.push_back(static_cast<std::uint8_t>(part));
        break;
      }
      default:
        data.assign(record.data.begin(), record.data.end());
    }
    put16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// All or nothing: one broken question or record discards the whole message. Bytes after the last
// counted record are ignored.
Result<std::string, DnsMessage> decodeDnsMessage(const std::vector<std::uint8_t>& bytes) {
  try {
    Reader reader{bytes};
    if (bytes.size() < kHeaderSize) return Failure(std::string("DNS message shorter than its header"));
    reader.u16();  // id
    const auto flags = reader.u16();
    const auto questions = reader.u16();
    // The three counts are only summed, so the order in which they are read does not matter. The
    // sum is at most 196605.
    const std::size_t records = std::size_t{reader.u16()} + reader.u16() + reader.u16();
    DnsMessage message;
    message.isResponse = (flags & 0x8000) != 0;
    for (unsigned i = 0; i < questions; ++i) {
      DnsQuestion question;
      question.name = reader.name();
      question.type = reader.u16();
      reader.u16();
      message.questions.push_back(std::move(question));
    }
    for (std::size_t i = 0; i < records; ++i) message.records.push_back(readRecord(reader));
    return Success(std::move(message));
  } catch (const std::exception& error) {
    return Failure(std::string("Broken DNS message: ") + error.what());
  }
}

// The size check must come first, as std::equal reads as many bytes of b as a has. A trailing dot
// counts: "a.local" and "a.local." differ.
bool dnsNamesEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

}  // namespace quantorium
