#pragma once
// The database program's second way in, besides the DDE conversations: the running instance
// publishes its window in a 24-byte record (16, 16, the window's handle as "%08X00000000") in a
// shared-memory object of this user, and takes "window messages" on a datagram socket of the
// private runtime folder named after that handle, "zelvo-quantorium-window-<8 hex digits>". A
// message is u32 name length | name | value bytes; its sender, when it bound an address, gets one
// byte back, the message result. Senders of another user are ignored and logged.
//
//   CopyDataReceiver receiver(folder, links);
//   receiver.initialize(window.winId());          // right after the DDE server starts
//
// Thread contract: the UI thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/standard_message_codec.h"

class QSocketNotifier;

namespace quantorium {

class DdeServer;
class DatabaseConnectionState;

inline constexpr std::size_t kCopyDataRecordSize = 24;
// Messages taken from the socket at one wake of the UI thread.
inline constexpr std::size_t kCopyDataBatch = 32;

// The record of a window handle: 16, 16 and the handle's low 32 bits as 8 upper-case hex digits
// followed by "00000000".
std::array<std::uint8_t, kCopyDataRecordSize> copyDataRegistration(std::uint64_t windowHandle);

struct CopyDataLinks {
  // Null while no DDE server runs: fields and visit ids then change nothing.
  DdeServer* server = nullptr;
  DatabaseConnectionState* connection = nullptr;
  std::function<void()> bringToFront;
  std::function<void(const std::string& name, EncodableMap fields)> queueEvent;
};

// One message: 1 when the name was understood, else 0. The value ends at its first NUL.
std::uint32_t handleCopyData(const CopyDataLinks& links, const std::string& name, const std::string& value);

// A message's bytes: the name and the value, or nothing when they do not fit.
struct CopyDataMessage {
  std::string name;
  std::string value;
};
std::optional<CopyDataMessage> readCopyDataMessage(const std::string& bytes);

class CopyDataReceiver {
 public:
  CopyDataReceiver(std::filesystem::path folder, CopyDataLinks links);
  ~CopyDataReceiver();
  CopyDataReceiver(const CopyDataReceiver&) = delete;
  CopyDataReceiver& operator=(const CopyDataReceiver&) = delete;

  // Publishes the handle (exclusively, 0600) and listens; false, logged, when it cannot.
  bool initialize(std::uint64_t windowHandle);
  void uninitialize();
  std::filesystem::path windowSocket() const { return _socketPath; }
  std::string registrationName() const;

 private:
  void receive();

  std::filesystem::path _folder;
  CopyDataLinks _links;
  int _registration = -1;
  int _socket = -1;
  std::filesystem::path _socketPath;
  std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace quantorium
