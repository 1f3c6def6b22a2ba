#pragma once
// The frames every TESMAR command travels in, the objects that describe one command (a request that
// encodes itself and a response description that checks and decodes the reply), and the generic
// payload decoders.
//
// Request:  FA FF | u16 length (2 + argument bytes) | u16 command code | arguments
// Response: FA FF | u16 length (2 + payload bytes)  | u16 command code | payload

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "foundation/formatting.h"
#include "foundation/result.h"
#include "domain/version_number.h"
#include "link/protocol/set_command_responses.h"
#include "link/protocol/wire_bytes.h"

namespace quantorium {

inline constexpr std::uint8_t kSyncByte0 = 0xFA;
inline constexpr std::uint8_t kSyncByte1 = 0xFF;
inline constexpr std::size_t kFrameHeaderLength = 6;  // sync, length, command code

class CommandRequest {
 public:
  enum class Kind { get, set };

  int commandCode() const { return _commandCode; }
  Kind kind() const { return _kind; }
  // The argument bytes of a Set request; absent counts as none.
  const std::optional<Bytes>& arguments() const { return _arguments; }

 protected:
  CommandRequest(Kind kind, int commandCode, std::optional<Bytes> arguments)
      : _kind(kind), _commandCode(commandCode), _arguments(std::move(arguments)) {}

 private:
  Kind _kind;
  int _commandCode;
  std::optional<Bytes> _arguments;
};

class GetCommandRequest : public CommandRequest {
 public:
  explicit GetCommandRequest(int commandCode) : CommandRequest(Kind::get, commandCode, std::nullopt) {}
};

class SetCommandRequest : public CommandRequest {
 public:
  explicit SetCommandRequest(int commandCode, std::optional<Bytes> arguments = std::nullopt)
      : CommandRequest(Kind::set, commandCode, std::move(arguments)) {}
};

// UTF-8 bytes of a text, no terminator.
Bytes encodeStringArgument(std::string_view text);

class StringArgumentCommandRequest : public SetCommandRequest {
 public:
  StringArgumentCommandRequest(int commandCode, std::string_view text)
      : SetCommandRequest(commandCode, encodeStringArgument(text)) {}
};

class Uint16ArgumentCommandRequest : public SetCommandRequest {
 public:
  Uint16ArgumentCommandRequest(int commandCode, std::uint16_t value);
};

class Uint64ArgumentCommandRequest : public SetCommandRequest {
 public:
  Uint64ArgumentCommandRequest(int commandCode, std::uint64_t value);
};

struct CommandArgumentParser {
  static Bytes stringParser(std::string_view text) { return encodeStringArgument(text); }
  // One byte: 1 for true, 0 for false.
  static Bytes boolParser(bool flag) { return Bytes{static_cast<std::uint8_t>(flag ? 1 : 0)}; }
};

// The request frame of a request.
Bytes commandPacketBytesFrom(const CommandRequest& request);

struct CommandResponseHeader {
  int dataLength = 0;
};

// Why a reply was refused: the device's result code when it reported one, absent when the reply
// was malformed.
struct CommandResponseError {
  std::optional<SetCommandResponses> response;
  bool operator==(const CommandResponseError&) const = default;
  std::string toString() const;
};

template <class T>
struct CommandResponse {
  int commandCode = 0;
  // The exact payload length the reply must have; absent accepts any length.
  std::optional<int> expectedDataLength;
  std::function<T(ByteView)> resultParser;
};

// The reply of command `commandCode`, decoded by `parser`.
template <class T, class Parser>
CommandResponse<T> replyOf(int commandCode, Parser parser, std::optional<int> expectedLength = std::nullopt) {
  return CommandResponse<T>{commandCode, expectedLength, parser};
}

// ---------------------------------------------------------------------------------------------
// Generic payload decoders; each throws ReplyDecodeError on a payload that does not fit.

SetCommandResponses setCommandResultParser(ByteView payload);
// Strict UTF-8 from the offset to the end, without its last character (the device's NUL).
std::string stringResultParser(ByteView payload, std::size_t offset = 0);
std::uint32_t uint32ResultParser(ByteView payload);
std::uint16_t uint16ResultParser(ByteView payload);
// Signed microseconds since the epoch.
SystemTime dateTimeResultParser(ByteView payload);
VersionNumber versionNumberResultParser(ByteView payload);
// "1.0.4" -> 1.0.4.0; parts that are not numbers become -1, missing minor or patch 0.
VersionNumber versionNumberFrom(std::string_view text);

struct SetCommandResponse : CommandResponse<SetCommandResponses> {
  explicit SetCommandResponse(int code) : CommandResponse{code, std::nullopt, setCommandResultParser} {}
};
struct StringCommandResponse : CommandResponse<std::string> {
  explicit StringCommandResponse(int code)
      : CommandResponse{code, std::nullopt, [](ByteView p) { return stringResultParser(p); }} {}
};
struct Uint32CommandResponse : CommandResponse<std::uint32_t> {
  explicit Uint32CommandResponse(int code) : CommandResponse{code, std::nullopt, uint32ResultParser} {}
};
struct Uint16CommandResponse : CommandResponse<std::uint16_t> {
  explicit Uint16CommandResponse(int code) : CommandResponse{code, std::nullopt, uint16ResultParser} {}
};
struct DateTimeCommandResponse : CommandResponse<SystemTime> {
  explicit DateTimeCommandResponse(int code) : CommandResponse{code, std::nullopt, dateTimeResultParser} {}
};
struct VersionNumberResponse : CommandResponse<VersionNumber> {
  explicit VersionNumberResponse(int code) : CommandResponse{code, std::nullopt, versionNumberResultParser} {}
};

// ---------------------------------------------------------------------------------------------
// Commands

template <class T>
class Command {
 public:
  using Value = T;

  Command(std::string className, CommandRequest request, CommandResponse<T> response)
      : _className(std::move(className)), _request(std::move(request)), _response(std::move(response)) {}
  virtual ~Command() = default;

  const CommandRequest& request() const { return _request; }
  const CommandResponse<T>& response() const { return _response; }
  int commandCode() const { return _request.commandCode(); }
  const std::string& className() const { return _className; }

  // The log print: "GetBatteryStatusCommand(commandCode: 2301)" unless a command says otherwise.
  virtual std::string toString() const {
    return _className + "(commandCode: " + std::to_string(commandCode()) + ")";
  }

 private:
  std::string _className;
  CommandRequest _request;
  CommandResponse<T> _response;
};

// A command whose reply is a result code.
class SettingsConfirmationCommand : public Command<SetCommandResponses> {
 public:
  SettingsConfirmationCommand(std::string className, SetCommandRequest request)
      : Command(std::move(className), request, SetCommandResponse(request.commandCode())) {}
};

// A command whose reply is a value.
template <class T>
class GetCommand : public Command<T> {
 public:
  using Command<T>::Command;
};

// ---------------------------------------------------------------------------------------------
// Checking replies

Result<CommandResponseError, CommandResponseHeader> commandResponseHeaderParser(ByteView bytes);

namespace detail {
// The checks of a whole reply before its payload is decoded; Failure ends the check.
Result<CommandResponseError, ByteView> checkReplyFrame(int commandCode, std::optional<int> expectedDataLength,
                                                       ByteView bytes);
void logCommandFailed(SetCommandResponses code);
}  // namespace detail

// Checks a complete reply against the response description and decodes its payload. Throws what
// the decoder throws (ReplyDecodeError, std::invalid_argument for a result code outside the table).
template <class T>
Result<CommandResponseError, T> commandResponseParser(const CommandResponse<T>& response, ByteView bytes) {
  auto payload = detail::checkReplyFrame(response.commandCode, response.expectedDataLength, bytes);
  if (payload.isFailure()) return Failure(*payload.failure());
  T value = response.resultParser(payload.value());
  if constexpr (std::is_same_v<T, SetCommandResponses>) {
    if (value != SetCommandResponses::success) {
      detail::logCommandFailed(value);
      return Failure(CommandResponseError{value});
    }
  }
  return Success(std::move(value));
}

}  // namespace quantorium
