#include "link/protocol/command_frame.h"

#include <charconv>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

void logError(ByteView bytes, const std::string& message) {
  firmwareLogger()->error("Error parsing data: " + bytesToText(bytes));
  firmwareLogger()->error(message);
}

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that cannot start one.
int sequenceLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Validates strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) and returns the
// offset of the last character's first byte.
std::size_t validateUtf8(ByteView bytes) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const int length = sequenceLength(bytes[i]);
    if (length == 0 || i + length > bytes.size()) throw ReplyDecodeError("Malformed UTF-8 in reply text");
    for (int k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) throw ReplyDecodeError("Malformed UTF-8 in reply text");
    }
    if (length == 3) {
      const std::uint8_t b1 = bytes[i + 1];
      if ((bytes[i] == 0xE0 && b1 < 0xA0) || (bytes[i] == 0xED && b1 >= 0xA0))
        throw ReplyDecodeError("Malformed UTF-8 in reply text");
    } else if (length == 4) {
      const std::uint8_t b1 = bytes[i + 1];
      if ((bytes[i] == 0xF0 && b1 < 0x90) || (bytes[i] == 0xF4 && b1 >= 0x90))
        throw ReplyDecodeError("Malformed UTF-8 in reply text");
    }
    last = i;
    i += static_cast<std::size_t>(length);
  }
  return last;
}

int decimalPart(std::string_view part) {
  int value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc() || end != part.data() + part.size()) return -1;
  return value;
}

}  // namespace

Bytes encodeStringArgument(std::string_view text) { return Bytes(text.begin(), text.end()); }

Uint16ArgumentCommandRequest::Uint16ArgumentCommandRequest(int commandCode, std::uint16_t value)
    : SetCommandRequest(commandCode, [value] {
        Bytes out;
        appendU16(out, value);
        return out;
      }()) {}

Uint64ArgumentCommandRequest::Uint64ArgumentCommandRequest(int commandCode, std::uint64_t value)
    : SetCommandRequest(commandCode, [value] {
        Bytes out;
        appendU64(out, value);
        return out;
      }()) {}

Bytes commandPacketBytesFrom(const CommandRequest& request) {
  const Bytes noArguments;
  const Bytes& arguments =
      request.kind() == CommandRequest::Kind::set && request.arguments() ? *request.arguments() : noArguments;
  const std::size_t length = 2 + arguments.size();
  if (length > 0xFFFF) {
    throw std::length_error("Command " + std::to_string(request.commandCode()) + " has " +
                            std::to_string(arguments.size()) + " argument bytes; a frame holds at most 65533");
  }
  Bytes frame;
  frame.reserve(4 + length);
  frame.push_back(kSyncByte0);
  frame.push_back(kSyncByte1);
  appendU16(frame, static_cast<std::uint16_t>(length));
  appendU16(frame, static_cast<std::uint16_t>(request.commandCode()));
  frame.insert(frame.end(), arguments.begin(), arguments.end());
  return frame;
}

std::string CommandResponseError::toString() const {
  return "CommandResponseError(response: " + (response ? quantorium::toString(*response) : std::string("null")) +
         ")";
}

Result<CommandResponseError, CommandResponseHeader> commandResponseHeaderParser(ByteView bytes) {
  if (bytes.size() < kFrameHeaderLength) {
    firmwareLogger()->error("empty response");
    return Failure(CommandResponseError{});
  }
  if (bytes[0] != kSyncByte0 || bytes[1] != kSyncByte1) {
    logError(bytes, "Invalid response header");
    return Failure(CommandResponseError{});
  }
  return Success(CommandResponseHeader{ByteReader(bytes).u16(2)});
}

namespace detail {

void logCommandFailed(SetCommandResponses code) {
  firmwareLogger()->error("Command failed with response: " + toString(code));
}

Result<CommandResponseError, ByteView> checkReplyFrame(int commandCode, std::optional<int> expectedDataLength,
                                                       ByteView bytes) {
  auto header = commandResponseHeaderParser(bytes);
  if (header.isFailure()) return Failure(*header.failure());
  if (bytes.size() != static_cast<std::size_t>(header.value().dataLength) + 4) {
    logError(bytes, "Invalid response length");
    return Failure(CommandResponseError{});
  }
  const ByteReader reader(bytes);
  const int received = reader.u16(4);
  if (received != commandCode) {
    const std::string detail = "expected: " + std::to_string(commandCode) + ", got: " + std::to_string(received);
    firmwareLogger()->error("invalid command code, " + detail);
    logError(bytes, "Invalid command code, " + detail);
    return Failure(CommandResponseError{});
  }
  const ByteView payload = bytes.subspan(kFrameHeaderLength);
  const int p = static_cast<int>(payload.size());
  if (!expectedDataLength || *expectedDataLength == p) return Success(payload);
  if (p == 2) {
    // A Get command the device refused answers with a bare result code.
    const auto code = setCommandResponseFromValueOrNull(ByteReader(payload).u16(0));
    if (code && *code != SetCommandResponses::success) {
      logCommandFailed(*code);
      return Failure(CommandResponseError{*code});
    }
  }
  logError(bytes, "Invalid response data length, expected: " + std::to_string(*expectedDataLength) +
                      ", got: " + std::to_string(p));
  return Failure(CommandResponseError{});
}

}  // namespace detail

SetCommandResponses setCommandResultParser(ByteView payload) {
  return setCommandResponseFromValue(ByteReader(payload).u16(0));
}

std::string stringResultParser(ByteView payload, std::size_t offset) {
  if (offset >= payload.size()) return {};
  const ByteView text = payload.subspan(offset);
  const std::size_t last = validateUtf8(text);
  return std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(last));
}

std::uint32_t uint32ResultParser(ByteView payload) { return ByteReader(payload).u32(0); }

std::uint16_t uint16ResultParser(ByteView payload) { return ByteReader(payload).u16(0); }

SystemTime dateTimeResultParser(ByteView payload) {
  const std::int64_t micros = ByteReader(payload).i64(0);
  if (!fitsSystemTime(micros)) throw ReplyDecodeError("Device time out of range: " + std::to_string(micros) + " us");
  return fromMicrosecondsSinceEpoch(micros);
}

VersionNumber versionNumberResultParser(ByteView payload) { return versionNumberFrom(stringResultParser(payload)); }

VersionNumber versionNumberFrom(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
  }
  std::vector<std::string_view> parts;
  std::string_view rest = kept;
  for (;;) {
    const auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const int major = decimalPart(parts[0]);
  const int minor = parts.size() >= 2 ? decimalPart(parts[1]) : 0;
  const int patch = parts.size() >= 3 ? decimalPart(parts[2]) : 0;
  return VersionNumber(major, minor, patch, 0);
}

}  // namespace quantorium
