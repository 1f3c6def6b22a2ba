#pragma once
// The few DNS message forms that multicast DNS discovery needs: one-question queries, and the
// PTR, SRV, TXT and A records of an answer. Names compare without regard to case.
//
// Decoding checks every length and offset against the datagram; a broken datagram is a Failure.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace quantorium {

enum class DnsRecordType : std::uint16_t { a = 1, ptr = 12, txt = 16, srv = 33 };

struct DnsRecord {
  std::string name;
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;
  // PTR: the instance name; SRV: the target host; TXT: the strings, each followed by a line feed;
  // A: the address text.
  std::string data;
  // SRV only.
  std::uint16_t port = 0;

  bool operator==(const DnsRecord&) const = default;
  bool is(DnsRecordType recordType) const { return type == static_cast<std::uint16_t>(recordType); }
};

struct DnsQuestion {
  std::string name;
  std::uint16_t type = 0;
  bool operator==(const DnsQuestion&) const = default;
};

struct DnsMessage {
  bool isResponse = false;
  std::vector<DnsQuestion> questions;
  // Answers, authority and additional records, in that order.
  std::vector<DnsRecord> records;
};

// Id 0, flags 0, one question of class IN with the unicast-response bit clear, no records.
std::vector<std::uint8_t> encodeDnsQuery(const std::string& name, DnsRecordType type);

// A response carrying the records (class IN, cache-flush clear), for the test responder.
std::vector<std::uint8_t> encodeDnsResponse(const std::vector<DnsRecord>& records);

Result<std::string, DnsMessage> decodeDnsMessage(const std::vector<std::uint8_t>& bytes);

bool dnsNamesEqual(const std::string& a, const std::string& b);

}  // namespace quantorium
