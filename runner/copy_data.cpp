/*
 * Announces the runner's window in a shared-memory record and turns datagrams sent to that window
 * into events, patient texts and visit ids. initialize publishes the record, then binds the socket
 * and puts a notifier on it. From there the event loop drives receive, which checks the sender,
 * splits the bytes with readCopyDataMessage and passes name and value to handleCopyData. Effects
 * leave through CopyDataLinks, where each link may be unset. uninitialize takes back both halves,
 * also after an initialize that failed at the socket.
 */
#include "copy_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dde_bridge.h"
#include "dde_server_engine.h"
#include "foundation/named_loggers.h"
#include "shared_memory_hand_over.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRegistrationBaseName = "zelvo-quantorium-starter_Mapping_{ADF90F35-E5FB-44E5-B718-D45CCF95FD42}";

bool isPatientField(const std::string& name) {
  return std::any_of(kPatientFieldTable.begin(), kPatientFieldTable.end(), [&](const char* field) { return name == field; });
}

}  // namespace

// Handle 0x2A00007 gives the text "02A0000700000000" from byte 8 on. Bits above the low 32 are
// dropped, so 0x100000007 and 7 publish the same record.
std::array<std::uint8_t, kCopyDataRecordSize> copyDataRegistration(std::uint64_t windowHandle) {
  std::array<std::uint8_t, kCopyDataRecordSize> record{};
  record[0] = 16;
  record[4] = 16;
  // Sixteen digits and the NUL snprintf writes; only the digits are copied, which fills the record
  // to its last byte.
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(windowHandle & 0xffffffffu), 0u);
  std::memcpy(record.data() + 8, text, 16);
  return record;
}

std::optional<CopyDataMessage> readCopyDataMessage(const std::string& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::uint32_t length = 0;
  // The length is little-endian. The cast through unsigned char keeps a byte of 0x80 or more from
  // being sign-extended into the higher bits.
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  // The size check above keeps the subtraction from wrapping. With 4, "open", "/a" there are 10
  // bytes: 4 is at most 6, so the name is "open" and the value "/a". A value may be empty.
  if (length > 255 || length > bytes.size() - 4) return std::nullopt;
  return CopyDataMessage{bytes.substr(4, length), bytes.substr(4 + length)};
}

std::uint32_t handleCopyData(const CopyDataLinks& links, const std::string& name, const std::string& data) {
  if (name.empty()) return 0;
  // The value is text of this system (UTF-8) up to its first NUL.
  const std::string value = data.substr(0, data.find('\0'));
  runnerDiagnostic("HandleZelvoProtocolCopyData: id='" + name + "', size=" + std::to_string(data.size()));
  // A missing callback drops the event silently; the message still counts as handled.
  auto queue = [&](const char* event, EncodableMap fields = {}) {
    if (links.queueEvent) links.queueEvent(event, std::move(fields));
  };
  auto front = [&] {
    if (links.bringToFront) links.bringToFront();
  };
  if (name == "end of transfer") {
    front();
    queue("calculate");
  } else if (name == "prepare") {
    queue("prepare");
  } else if (name == "close all") {
    queue("close_all");
  } else if (name == "open") {
    queue("open_file", EncodableMap{{"fileName", value}});
    front();
  } else if (isPatientField(name)) {
    if (links.server) {
      links.server->setPatientText(name, value);
      runnerDiagnostic("Zelvo protocol field " + name + " = " + value);
    }
  } else if (name == "visitid") {
    if (links.server) {
      // The test is whether an id was parsed, not its value, so a visit id of 0 would be taken
      // too. Text that does not parse leaves the earlier visit in place, yet the window still
      // comes to the front.
      if (const auto visit = parseVisitId(value, true); visit && links.connection) {
        links.connection->setVisit(*visit);
        runnerDiagnostic("Zelvo protocol visit_id: " + std::to_string(*visit));
      }
      front();
    }
  }
  // Reached for every name that is not empty, including one that matched no branch and a field
  // that found no server.
  return 1;
}

CopyDataReceiver::CopyDataReceiver(fs::path folder, CopyDataLinks links)
    : _folder(std::move(folder)), _links(std::move(links)) {}

CopyDataReceiver::~CopyDataReceiver() { uninitialize(); }

// Built from the folder alone, which is set only in the constructor, so uninitialize arrives at
// the same name that initialize created.
std::string CopyDataReceiver::registrationName() const {
  return std::string("/") + kRegistrationBaseName + userObjectSuffix(_folder);
}

bool CopyDataReceiver::initialize(std::uint64_t windowHandle) {
  if (windowHandle == 0) {
    zelvoLog()->info("InitializeZelvoProtocol: invalid window handle");
    return false;
  }
  const auto name = registrationName();
  // Ours alone: a stale record of ours is replaced, one of anyone else cannot be and refuses.
  int memory = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Unlinking frees the name only if this user may remove it. Otherwise the second exclusive open
  // fails like the first and initialize gives up.
  if (memory < 0 && errno == EEXIST) {
    ::shm_unlink(name.c_str());
    memory = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  // A new object has size 0; without ftruncate, writing through the mapping would raise SIGBUS.
  if (memory < 0 || ::ftruncate(memory, kCopyDataRecordSize) != 0) {
    if (memory >= 0) ::close(memory);
    zelvoLog()->info("InitializeZelvoProtocol: CreateFileMapping failed");
    return false;
  }
  void* view = ::mmap(nullptr, kCopyDataRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (view == MAP_FAILED) {
    ::close(memory);
    ::shm_unlink(name.c_str());
    zelvoLog()->info("InitializeZelvoProtocol: MapViewOfFile failed");
    return false;
  }
  const auto record = copyDataRegistration(windowHandle);
  std::memcpy(view, record.data(), record.size());
  ::munmap(view, kCopyDataRecordSize);
  // Kept from here on so that uninitialize, called when the socket fails below, also withdraws the
  // record. The mapping is no longer needed: the bytes stay in the object.
  _registration = memory;

  char handle[9];
  std::snprintf(handle, sizeof handle, "%08X", static_cast<unsigned>(windowHandle & 0xffffffffu));
  _socketPath = _folder / (std::string("zelvo-quantorium-window-") + handle);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int passCredentials = 1;
  _socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Strictly smaller, to leave room for the NUL. A path too long is not copied and leaves sun_path
  // empty, which the next check refuses; Linux would not bind such an address to a file.
  if (_socketPath.string().size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, _socketPath.c_str(), _socketPath.string().size() + 1);
  }
  ::unlink(_socketPath.c_str());
  // The order matters: bind fails on an existing path, hence the unlink before it, and chmod needs
  // the file that bind creates. SO_PASSCRED makes the kernel attach the sender's credentials,
  // which receive relies on.
  if (_socket < 0 || address.sun_path[0] == '\0' ||
      ::bind(_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(_socketPath.c_str(), 0600) != 0 ||
      ::setsockopt(_socket, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0) {
    zelvoLog()->info("InitializeZelvoProtocol: the window's socket cannot be opened");
    uninitialize();
    return false;
  }
  // The lambda holds this, but the notifier belongs to this object and is its own context, so no
  // call arrives after uninitialize has reset it.
  _notifier = std::make_unique<QSocketNotifier>(_socket, QSocketNotifier::Read);
  QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [this] { receive(); });
  runnerDiagnostic("InitializeZelvoProtocol: registered window handle for zelvo protocol");
  return true;
}

void CopyDataReceiver::receive() {
  // A bounded batch: the notifier fires again for the rest, after the loop's other work.
  for (std::size_t taken = 0; taken < kCopyDataBatch; ++taken) {
    char buffer[65536];
    iovec part{buffer, sizeof buffer};
    // Room for one ucred, aligned as the control message header requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    sockaddr_un from{};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const auto received = ::recvmsg(_socket, &message, MSG_DONTWAIT);
    // Normally the socket is drained; other errors end the batch as well.
    if (received < 0) return;
    if (!sentByThisUser(message)) {
      zelvoLog()->warning("HandleZelvoProtocolCopyData: a message from another user was ignored");
      // No reply goes out, but the message uses up one of the batch's turns.
      continue;
    }
    const auto parsed = readCopyDataMessage(std::string(buffer, static_cast<std::size_t>(received)));
    // Stays 0 for bytes that do not parse, and a sender with an address is told so.
    std::uint32_t result = 0;
    if (!parsed) {
      runnerDiagnostic("HandleZelvoProtocolCopyData: GlobalGetAtomName failed");
    } else {
      result = handleCopyData(_links, parsed->name, parsed->value);
    }
    // A sender that bound an address hears the result.
    if (message.msg_namelen > sizeof(sa_family_t)) {
      // The result is 0 or 1, so one byte holds it. The send neither waits nor reports failure, so
      // a sender that does not read its answers cannot stall the UI thread.
      const char answer = static_cast<char>(result);
      (void)::sendto(_socket, &answer, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from),
                     message.msg_namelen);
    }
  }
}

// May be called repeatedly: each descriptor is tested and then set to -1. The notifier goes first,
// because it must not watch a descriptor that is already closed.
void CopyDataReceiver::uninitialize() {
  _notifier.reset();
  if (_socket >= 0) {
    ::close(_socket);
    ::unlink(_socketPath.c_str());
  }
  _socket = -1;
  if (_registration >= 0) {
    ::close(_registration);
    ::shm_unlink(registrationName().c_str());
    runnerDiagnostic("UninitializeZelvoProtocol: unregistered");
  }
  _registration = -1;
}

}  // namespace quantorium
