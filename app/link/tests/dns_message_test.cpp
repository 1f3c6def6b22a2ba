#include "link/discovery/dns_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quantorium {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DnsMessageTest, AQueryIsOneQuestionOfClassInWithoutTheUnicastBit) {
  const Bytes expected = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,                        // header
                          7, '_', 't', 'e', 's', 'm', 'a', 'r', 4, '_', 'u', 'd', 'p',  //
                          5, 'l', 'o', 'c', 'a', 'l', 0,                                //
                          0, 12, 0, 1};
  EXPECT_EQ(encodeDnsQuery("_tesmar._udp.local", DnsRecordType::ptr), expected);
  const auto decoded = decodeDnsMessage(expected);
  ASSERT_TRUE(decoded.isSuccess());
  EXPECT_FALSE(decoded.value().isResponse);
  EXPECT_EQ(decoded.value().questions, (std::vector<DnsQuestion>{{"_tesmar._udp.local", 12}}));
}

TEST(DnsMessageTest, RecordsOfEveryKindSurviveARoundTrip) {
  const std::vector<DnsRecord> records = {
      {"_tesmar._udp.local", 12, 120, "left._tesmar._udp.local", 0},
      {"left._tesmar._udp.local", 33, 120, "left.local", 5001},
      {"left._tesmar._udp.local", 16, 120, "ID=TSM-1\nmodel=T\n", 0},
      {"left.local", 1, 120, "192.168.4.1", 0},
  };
  const auto decoded = decodeDnsMessage(encodeDnsResponse(records));
  ASSERT_TRUE(decoded.isSuccess()) << decoded.toString();
  EXPECT_TRUE(decoded.value().isResponse);
  EXPECT_EQ(decoded.value().records, records);
}

TEST(DnsMessageTest, ReadsCompressedNamesAndSkipsUnknownRecords) {
  Bytes message = {0, 0, 0x84, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  // Record 1: "a.local" (name at offset 12), an unknown type 99 with two data bytes.
  const Bytes first = {1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 99, 0, 1, 0, 0, 0, 10, 0, 2, 0xAB, 0xCD};
  message.insert(message.end(), first.begin(), first.end());
  // Record 2: PTR named by a pointer to offset 14 ("local"), naming "b" + pointer to offset 12.
  const Bytes second = {0xC0, 14, 0, 12, 0, 1, 0, 0, 0, 10, 0, 4, 1, 'b', 0xC0, 12};
  message.insert(message.end(), second.begin(), second.end());
  const auto decoded = decodeDnsMessage(message);
  ASSERT_TRUE(decoded.isSuccess()) << decoded.toString();
  ASSERT_EQ(decoded.value().records.size(), 2u);
  EXPECT_EQ(decoded.value().records[0].type, 99);
  EXPECT_EQ(decoded.value().records[1].name, "local");
  EXPECT_EQ(decoded.value().records[1].data, "b.a.local");
}

TEST(DnsMessageTest, BrokenDatagramsAreFailuresNotCrashes) {
  const Bytes header = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  auto with = [&](const Bytes& tail) {
    Bytes message = header;
    message.insert(message.end(), tail.begin(), tail.end());
    return message;
  };
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"shorter than a header", {0, 0, 0x84}},
      {"a record announced but absent", header},
      {"a label past the end", with({9, 'a'})},
      {"a pointer to itself", with({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
      {"a pointer forwards", with({0xC0, 40, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
      {"data longer than the datagram", with({0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 40, 1, 2, 3, 4})},
      {"an A record of three bytes", with({0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3})},
      {"a TXT string past its record", with({0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 2, 5, 'x', 'y', 'z'})},
      {"an SRV target past its record", with({0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 1, 3, 'a', 'b', 'c', 0})},
  };
  for (const auto& [title, bytes] : cases) {
    const auto decoded = decodeDnsMessage(bytes);
    EXPECT_TRUE(decoded.isFailure()) << title;
  }
}

TEST(DnsMessageTest, NamesCompareWithoutCase) {
  EXPECT_TRUE(dnsNamesEqual("Left._TESMAR._udp.local", "left._tesmar._udp.LOCAL"));
  EXPECT_FALSE(dnsNamesEqual("left.local", "left.local."));
}

}  // namespace
}  // namespace quantorium
