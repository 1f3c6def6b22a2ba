/*
 * Checks the encrypted log line format from single records up to whole files and ZIP archives.
 * LogRecordCodec turns a text into one line of the form QLOG1, key id and base64 payload, and
 * turns it back only if the key and the authentication match. The readers build on it: they detect
 * a source's format, split it into lines and return the readable records together with numbered
 * issues for the rest. One bad line therefore does not end the reading. The fixture makes new
 * random keys for each test, so no expectation depends on particular ciphertext.
 */
#include "core/log_record_codec.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>

#include "core/log_record_reader.h"
#include "core/zip_archive.h"
#include "core_test_support.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::TempDir;
using testing::writeText;

// 32 bytes is the one key length that LogRecordCodec::create accepts.
std::vector<unsigned char> randomCodecKey() {
  std::vector<unsigned char> key(32);
  randombytes_buf(key.data(), key.size());
  return key;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot stand in a function
// that returns one.
std::shared_ptr<const LogRecordCodec> codecWith(std::map<std::string, std::vector<unsigned char>> ring) {
  auto codec = LogRecordCodec::create(ring);
  EXPECT_TRUE(codec.isSuccess());
  return codec.value();
}

class LogRecordCodecTest : public ::testing::Test {
 protected:
  std::vector<unsigned char> _key = randomCodecKey();
  std::vector<unsigned char> _otherKey = randomCodecKey();
  // Declared after both keys because members are initialized in order of declaration and this one
  // reads them. New records are written under zelvo-logs-v1; old-key is there for decoding.
  std::shared_ptr<const LogRecordCodec> _codec = codecWith({{"zelvo-logs-v1", _key}, {"old-key", _otherKey}});
};

TEST_F(LogRecordCodecTest, EncodesAndDecodesRecordsWithLineBreaks) {
  const std::string text = "2024-03-05T14:07:09.000 (warning): lost\n#0 frame\n#1 frame ü";
  const std::string line = _codec->encode(text);
  EXPECT_EQ(line.rfind("QLOG1:zelvo-logs-v1:", 0), 0u);
  // A record takes up exactly one line of a log file, so its own line breaks must not show in the
  // encoded form.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(_codec->decode(line).value(), text);
  EXPECT_NE(_codec->encode(text), line);  // a fresh nonce every time
  // The prefix "QLOG1:zelvo-logs-v1:" is 20 characters long. The payload behind it is a 24-byte
  // nonce, the text in bytes and a 16-byte tag, which makes 40 bytes for an empty text.
  EXPECT_EQ(base64Decode(line.substr(20))->size(), 24u + text.size() + 16u);
  EXPECT_EQ(base64Decode(_codec->encode("").substr(20))->size(), 40u);
}

TEST_F(LogRecordCodecTest, RefusesBadKeyRings) {
  EXPECT_EQ(LogRecordCodec::create({{"zelvo-logs-v1", std::vector<unsigned char>(31)}}).failure(),
            "Log keys need a safe ID and exactly 32 bytes");
  // One bad id spoils the whole ring, even though the writing key beside it is valid.
  EXPECT_EQ(LogRecordCodec::create({{"zelvo-logs-v1", _key}, {"bad id", _key}}).failure(),
            "Log keys need a safe ID and exactly 32 bytes");
  // A ring without zelvo-logs-v1 has nothing to encode with, so it is refused at creation and not
  // at the first record.
  EXPECT_EQ(LogRecordCodec::create({{"other", _key}}).failure(), "Missing writing key");
}

TEST_F(LogRecordCodecTest, DecodeNamesWhatIsWrong) {
  const std::string line = _codec->encode("record");
  std::string tampered = line;
  // Character 30 lies ten characters into the payload, within the nonce. Exchanging A and B keeps
  // the base64 valid, so the record gets as far as authentication.
  tampered[30] = tampered[30] == 'A' ? 'B' : 'A';
  // The same record moved under another identifier in the ring fails: the associated data differs.
  const std::string moved = "QLOG1:old-key:" + line.substr(20);
  struct Case {
    std::string line;
    const char* error;
  };
  // The cases also fix the order of the checks: "AAAA" holds only three bytes, yet under an
  // unknown id the id is reported and not the length.
  for (const auto& c : {Case{"QLOG2:zelvo-logs-v1:AAAA", "Unsupported encrypted log format"},
                        Case{"QLOG1:zelvo-logs-v1:AA:AA", "Unsupported encrypted log format"},
                        Case{"QLOG1:unknown:AAAA", "Unknown log key ID"},
                        Case{"QLOG1:zelvo-logs-v1:AAAA", "Incomplete encrypted record"},
                        Case{tampered, "Authentication failed"}, Case{moved, "Authentication failed"}}) {
    EXPECT_EQ(_codec->decode(c.line).failure(), c.error) << c.line;
  }
}

TEST_F(LogRecordCodecTest, BundledCodecTakesTheDeploymentKey) {
  const std::string keyText = base64Encode(std::string(_key.begin(), _key.end()));
  // 32 bytes fill eleven base64 groups of four characters, the last one padded with a single "=".
  ASSERT_EQ(keyText.size(), 44u);
  auto bundled = createBundledLogCodec(keyText);
  ASSERT_TRUE(bundled.isSuccess());
  EXPECT_EQ(_codec->decode(bundled.value()->encode("x")).value(), "x");
  // The first value lacks its padding, the second has the right length of 44 but characters
  // outside the alphabet, and the third is empty.
  for (const std::string& bad : {keyText.substr(0, 43), std::string("not base64 at all, but forty-four chars lo=="), std::string()}) {
    auto failed = createBundledLogCodec(bad);
    ASSERT_TRUE(failed.isFailure()) << bad;
    // The message may end up in a log or on a console, so it must not repeat the key.
    EXPECT_EQ(failed.failure()->find(keyText), std::string::npos);
  }
}

TEST_F(LogRecordCodecTest, TheDeploymentSettingGivesTheCodecOrSaysWhyNot) {
  const std::string keyText = base64Encode(std::string(_key.begin(), _key.end()));
  const auto logger = defaultLogger();
  {
    testing::LogCapture log(logger);
    const auto codec = deploymentLogCodec(keyText.c_str(), *logger);
    ASSERT_TRUE(codec);
    EXPECT_EQ(_codec->decode(codec->encode("x")).value(), "x");
    // A usable key is accepted silently.
    EXPECT_TRUE(log.lines().empty());
  }
  // Only the padding is missing, so this text still gives away the whole key and must not appear
  // in the log either. It is a named variable because the table below keeps a pointer into it.
  const std::string nearlyTheKey = keyText.substr(0, 43);
  const struct {
    const char* setting;
    std::string reason;
  } cases[] = {
      {nullptr, "No log record key configured (QUANTORIUM_LOG_RECORD_KEY); log files are not written"},
      {"", "No log record key configured (QUANTORIUM_LOG_RECORD_KEY); log files are not written"},
      {nearlyTheKey.c_str(), "must be standard base64 of 32 bytes, 44 characters; log files are not written"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the count of one refers to this setting alone.
    testing::LogCapture log(logger);
    EXPECT_FALSE(deploymentLogCodec(c.setting, *logger)) << c.reason;
    EXPECT_EQ(log.count(c.reason), 1) << c.reason;
    EXPECT_EQ(log.count(nearlyTheKey), 0);
  }
}

TEST_F(LogRecordCodecTest, PreservableRecordsAreWellFormedAndAuthentic) {
  const std::string line = _codec->encode("kept");
  EXPECT_TRUE(canPreserveEncryptedLogRecord(line, *_codec));
  // The ring has no key of this id, so the record cannot be authenticated and its form alone
  // decides.
  EXPECT_TRUE(canPreserveEncryptedLogRecord("QLOG1:foreign-key:" + line.substr(20), *_codec));
  std::string tampered = line;
  tampered[25] = tampered[25] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(canPreserveEncryptedLogRecord(tampered, *_codec));
  // A foreign record still has to be long enough for nonce and tag; three bytes are not.
  EXPECT_FALSE(canPreserveEncryptedLogRecord("QLOG1:foreign-key:AAAA", *_codec));
  // The whole line has to be the record, so even one trailing blank rules it out.
  EXPECT_FALSE(canPreserveEncryptedLogRecord(line + " ", *_codec));
}

TEST_F(LogRecordCodecTest, DetectsTheFormatOfBytes) {
  struct Case {
    std::string bytes;
    LogSourceFormat format;
  };
  // One matching line is enough, wherever it stands, and a byte order mark before it is skipped. A
  // control character makes the source unsupported even where the line would otherwise pass, as in
  // "(info) ok" followed by byte 1.
  for (const auto& c : {Case{std::string("PK\x03\x04rest", 8), LogSourceFormat::zip},
                        Case{"hello\nQLOG\n", LogSourceFormat::encrypted},
                        Case{"\xEF\xBB\xBFQLOG1:x:y\r\n", LogSourceFormat::encrypted},
                        Case{"noise\n2024-03-05T14:07:09.000 (info): started\n", LogSourceFormat::plaintext},
                        Case{"  [W] TIME: x\n", LogSourceFormat::plaintext},
                        Case{"\x1b[32m(info) coloured\n", LogSourceFormat::unsupported},
                        Case{"(info) ok\x01\n", LogSourceFormat::unsupported},
                        Case{"just some text\n", LogSourceFormat::unsupported}}) {
    EXPECT_EQ(detectLogSourceFormat(c.bytes), c.format) << c.bytes;
  }
}

TEST_F(LogRecordCodecTest, ReadsEncryptedStreamsLineByLine) {
  const std::string a = _codec->encode("first");
  const std::string b = _codec->encode("second\nwith break");
  // Four lines: a record ending in "\r\n", a plain line, a second record, and a record cut after
  // 30 characters with no line end. The first chunk border falls right after "QLOG", since the
  // byte order mark takes three of the seven bytes.
  const std::string bytes = "\xEF\xBB\xBF" + a + "\r\n" + "plain line\n" + b + "\n" + a.substr(0, 30);
  // Chunk boundaries fall anywhere.
  auto result = readLogStream({bytes.substr(0, 7), bytes.substr(7, 40), bytes.substr(47)}, _codec.get());
  EXPECT_EQ(result.records, (std::vector<std::string>{"first", "second\nwith break"}));
  // Issues are numbered by line and the good records count too, hence 2 and 4.
  ASSERT_EQ(result.issues.size(), 2u);
  EXPECT_EQ(result.issues[0].toString(), "Record 2: Cannot decrypt record (format, key, or authentication failure)");
  EXPECT_EQ(result.issues[1], (LogReadIssue{4, "Incomplete final record ignored"}));
  // Number 0 stands for the source as a whole, so the text carries no record prefix.
  EXPECT_EQ((LogReadIssue{0, "whole"}).toString(), "whole");
}

// A record needs a 24-byte nonce and a 16-byte tag; anything shorter is incomplete, whatever part of
// the nonce it still holds, and never reaches the cipher.
TEST_F(LogRecordCodecTest, RecordsCutShorterThanNonceAndTagAreIncomplete) {
  // An empty text leaves just nonce and tag, the shortest payload that can be valid.
  const std::string full = *base64Decode(_codec->encode("").substr(std::string("QLOG1:zelvo-logs-v1:").size()));
  ASSERT_EQ(full.size(), 40u);
  // The lengths lie on both sides of the nonce's end at 24 and go up to one byte short of a full
  // record.
  for (std::size_t length : {0u, 1u, 23u, 24u, 25u, 39u}) {
    const auto decoded = _codec->decode("QLOG1:zelvo-logs-v1:" + base64Encode(full.substr(0, length)));
    ASSERT_TRUE(decoded.isFailure()) << length;
    EXPECT_EQ(*decoded.failure(), "Incomplete encrypted record") << length;
  }
  EXPECT_EQ(_codec->decode("QLOG1:zelvo-logs-v1:" + base64Encode(full)).value(), "");
  std::string altered = full;
  // Byte 39 is the last one of the tag. The length is still right, so the failure comes from
  // authentication.
  altered[39] ^= 1;
  EXPECT_EQ(*_codec->decode("QLOG1:zelvo-logs-v1:" + base64Encode(altered)).failure(), "Authentication failed");
}

TEST_F(LogRecordCodecTest, ReadsPlainTextStreams) {
  // The byte 0xff cannot occur in UTF-8. Only its own line is lost, and the last line counts
  // although no line end follows it.
  auto result = readLogStream({"(info) one\r\n(info) two\xff\n(info) three"}, _codec.get());
  EXPECT_EQ(result.records, (std::vector<std::string>{"(info) one", "(info) three"}));
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0], (LogReadIssue{2, "Unsupported binary data or invalid UTF-8 text"}));
}

// Lines and their "\r\n" cut anywhere by the chunks read the same as one chunk.
TEST_F(LogRecordCodecTest, ChunkBoundariesAnywhereGiveTheSameLines) {
  const std::string bytes = "(info) one\r\n(info) two\n\n(info) three\r\n(info) four";
  const auto whole = readLogStream({bytes}, _codec.get());
  ASSERT_EQ(whole.records, (std::vector<std::string>{"(info) one", "(info) two", "", "(info) three", "(info) four"}));
  // The first "\r\n" is at positions 10 and 11. Chunks of 11 bytes therefore separate the two
  // characters, and chunks of 12 end exactly behind them.
  for (std::size_t size : {1u, 2u, 3u, 11u, 12u}) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < bytes.size(); at += size) chunks.push_back(bytes.substr(at, size));
    EXPECT_EQ(readLogStream(chunks, _codec.get()).records, whole.records) << size;
  }
}

// A line of 4 MB in 64-byte chunks: re-reading what was pending on every chunk took about a minute.
TEST_F(LogRecordCodecTest, ALongLineInSmallChunksIsReadInLinearTime) {
  const std::string chunk(64, 'x');
  // 4 MB in pieces of 64 bytes makes 65536 chunks.
  constexpr std::size_t kChunks = (4u << 20) / 64;
  LogStreamReader reader(_codec.get());
  const auto started = std::chrono::steady_clock::now();
  // The line begins with a level, so the reader can recognise the stream as plain text.
  reader.add("(info) ");
  for (std::size_t i = 0; i < kChunks; ++i) reader.add(chunk);
  reader.add("\n(info) next");
  const auto result = reader.finish();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(result.records.size(), 2u);
  // The 7 characters of "(info) " come before the chunks.
  EXPECT_EQ(result.records[0].size(), 7 + kChunks * 64);
  EXPECT_EQ(result.records[1], "(info) next");
  // Far above what a linear reader needs and far below a minute, so a slow machine does not fail
  // the test.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(LogSourceFormatTest, RecognisesPlainTextLinesByTheirHead) {
  // Leading blanks are skipped and the rest of the head is strict. Parentheses need the full level
  // name, so "(warn)" fails while "[WARN]" passes, and a date needs two-digit parts and a blank or
  // "T" before the time.
  const struct {
    std::string text;
    LogSourceFormat format;
  } cases[] = {
      {"2024-05-01T10:11:12.123 started", LogSourceFormat::plaintext},
      {"  2024-05-01 10:11:12 started", LogSourceFormat::plaintext},
      {"\t(warning) low battery", LogSourceFormat::plaintext},
      {"[WARN] x", LogSourceFormat::plaintext},
      {"[E] x", LogSourceFormat::plaintext},
      {"[ERRORS] x", LogSourceFormat::unsupported},
      {"(warn) x", LogSourceFormat::unsupported},
      {"2024-05-01_10:11:12", LogSourceFormat::unsupported},
      {"2024-5-01 10:11:12", LogSourceFormat::unsupported},
      {"hello", LogSourceFormat::unsupported},
      // Found by fuzzing: many blanks overflowed the stack of a recursive pattern.
      {std::string(100'000, ' ') + "(info) deep", LogSourceFormat::plaintext},
      {std::string(100'000, ' '), LogSourceFormat::unsupported},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters are printed, because two of the texts hold 100000 blanks.
    EXPECT_EQ(detectLogSourceFormat(c.text), c.format) << c.text.substr(0, 40);
  }
}

TEST_F(LogRecordCodecTest, ReadsFilesAndZipArchives) {
  TempDir dir;
  writeText(dir / "empty.zelvo_log", "");
  auto empty = readLogSource(dir / "empty.zelvo_log", _codec.get());
  ASSERT_TRUE(empty.isSuccess());
  // An empty file is read successfully and yields an issue, so callers have to look at the issues
  // as well as at the result.
  EXPECT_EQ(empty.value()[0].second.issues[0].message, "File is empty; no log records found");

  const auto zip = dir / "day.zip";
  // The last entry is the 22-byte end record of an empty ZIP. An archive within an archive is not
  // unpacked but reported as unsupported.
  ASSERT_TRUE(writeZipArchive(zip, {{"a.zelvo_log", _codec->encode("a") + "\n"}, {"b/c.log", "(info) c\n"},
                                    {"nested.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')}}, "")
                  .isSuccess());
  auto read = readLogSource(zip, _codec.get());
  ASSERT_TRUE(read.isSuccess());
  ASSERT_EQ(read.value().size(), 3u);
  // For a ZIP, each source is named after its entry.
  EXPECT_EQ(read.value()[0].first, "a.zelvo_log");
  EXPECT_EQ(read.value()[0].second.records, std::vector<std::string>{"a"});
  EXPECT_EQ(read.value()[1].second.records, std::vector<std::string>{"(info) c"});
  EXPECT_EQ(read.value()[2].second.issues[0].message,
            "Unsupported file: expected encrypted log records or plaintext log entries");

  // The signature alone makes this a ZIP, so the damage shows up as an issue of the source and not
  // as a failure to read.
  writeText(dir / "damaged.zip", std::string("PK\x03\x04", 4) + "garbage");
  EXPECT_EQ(readLogSource(dir / "damaged.zip", _codec.get()).value()[0].second.issues[0].message,
            "Cannot open damaged ZIP archive");
  // A name ending in a slash is a folder entry, which does not count as a log file.
  ASSERT_TRUE(writeZipArchive(dir / "folders.zip", {{"only/", ""}}, "").isSuccess());
  EXPECT_EQ(readLogSource(dir / "folders.zip", _codec.get()).value()[0].second.issues[0].message,
            "ZIP archive contains no log files");
  // Only a file that cannot be read at all is a failure.
  EXPECT_TRUE(readLogSource(dir / "missing.zelvo_log", _codec.get()).isFailure());
}

}  // namespace
}  // namespace quantorium
