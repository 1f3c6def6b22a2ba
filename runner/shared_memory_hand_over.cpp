/*
 * Passes one path, or a bare request to come forward, from a second start to the running instance
 * through three objects in the runtime folder: a mapped record, a lock file and a datagram socket.
 * The receiver creates them and the sender only opens them. A sender takes the lock, writes the
 * record, releases the lock and then sends one byte. That byte wakes the receiver, which takes the
 * lock, acts on the record and zeroes it. The receiver never blocks on the lock but looks again on
 * a short timer.
 */
#include "shared_memory_hand_over.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>

#include "dde_bridge.h"
#include "foundation/named_loggers.h"
#include "hand_over_record.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMemoryBaseName = "zelvo_quantorium_shared_memory";
constexpr const char* kMutexBaseName = "zelvo_quantorium_shared_mutex";
constexpr const char* kEventBaseName = "zelvo_quantorium_shared_event";

// Reads errno as it stands, so it has to be called before cleanup, close or another system call
// can change it. The log texts name Win32 functions, but the number after them is an errno value.
std::string errorCode() { return std::to_string(static_cast<unsigned>(errno)); }

// An expected outcome (no instance, a path too long): logged without a stack.
void failure(const std::string& line) { zelvoLog()->info(line); }

// FNV-1a: the same folder gives the same digest in every process of this program.
std::string folderDigest(const fs::path& folder) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : folder.string()) {
    // Unsigned arithmetic wraps at 64 bits, which the hash relies on.
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Sixteen hex digits and the NUL. Leading zeros are kept, so the digest always has the same
  // length: 0xab prints as fourteen zeros and "ab".
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Mode 0600 leaves no bits under the mask 0077 and passes; 0640 leaves 0040 and is refused.
bool ownedPrivately(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

std::optional<sockaddr_un> socketAddress(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = path.string();
  // The path must fit with its NUL. With the 108 bytes Linux gives sun_path, 107 characters pass
  // and 108 are refused; a cut-off path would name a different socket.
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Made afresh and ours alone; in the private folder only this user can have left one before.
int createExclusiveFile(const fs::path& file, bool& existed) {
  // Removing the old name first gives a new file, so a process that still has the previous one
  // mapped or locked shares nothing with it. O_EXCL then fails if another process creates the name
  // in between.
  existed = ::unlink(file.c_str()) == 0;
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// An existing file of the objects, refused unless it is a regular file of this user closed to others.
int openOwnFile(const fs::path& file) {
  // The result has three forms: a descriptor, -1 with the errno of open, or -2 for a file that was
  // opened but refused. A symbolic link already fails in open and gives -1. The checks use the
  // descriptor, so they describe the very file that was opened.
  const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !ownedPrivately(info))) {
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = EPERM;
    return -2;
  }
  return fd;
}

// The lock belongs to the open file, not to the process, so two separate opens exclude each other.
// An interrupted call is repeated; when another holder has the lock, errno is left at EWOULDBLOCK,
// which waitForMutex looks for.
bool tryLock(int fd) {
  int result = 0;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

void unlock(int fd) { (void)::flock(fd, LOCK_UN); }

}  // namespace

// Only credentials attached to the message count. A message without them gives false, which is why
// the receiving socket has to ask for them with SO_PASSCRED.
bool sentByThisUser(msghdr& message) {
  for (auto* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
      return reinterpret_cast<const ucred*>(CMSG_DATA(header))->uid == ::getuid();
    }
  }
  return false;
}

// User 1000 gets "-1000-" followed by the folder's sixteen digits, so neither two users nor two
// folders are meant to share a name.
std::string userObjectSuffix(const fs::path& runtimeFolder) {
  return "-" + std::to_string(::getuid()) + "-" + folderDigest(runtimeFolder);
}

// Only puts the names together and creates nothing. Without a runtime folder there are no objects,
// and both ends treat that as no hand-over.
std::optional<HandOverObjects> HandOverObjects::inFolder(const std::optional<fs::path>& runtimeFolder) {
  if (!runtimeFolder) return std::nullopt;
  return HandOverObjects{*runtimeFolder / kMemoryBaseName, *runtimeFolder / kMutexBaseName,
                         *runtimeFolder / kEventBaseName};
}

// ---- receiver -----------------------------------------------------------------------------------

SharedMemoryReceiver::SharedMemoryReceiver(HandOverObjects objects, HandOverReceiverLinks links,
                                           std::chrono::milliseconds retryLimit)
    : _objects(std::move(objects)), _links(std::move(links)), _retryLimit(retryLimit) {}

// Harmless after an explicit cleanup, which leaves nothing for a second call to do.
SharedMemoryReceiver::~SharedMemoryReceiver() { cleanup(); }

// Builds the memory, the lock and the socket in that order. A failure after the first step is
// logged and then undone by cleanup, so a false return leaves no object open.
bool SharedMemoryReceiver::initialize() {
  runnerDiagnostic("InitializeSharedMemoryReceiver: Starting initialization");
  bool existed = false;
  _memory = createExclusiveFile(_objects.memoryFile, existed);
  if (_memory < 0) {
    failure("InitializeSharedMemoryReceiver: CreateFileMappingW failed, error=" + errorCode());
    return false;
  }
  runnerDiagnostic(existed ? "InitializeSharedMemoryReceiver: Shared memory already exists (unexpected)"
                           : "InitializeSharedMemoryReceiver: Created new shared memory");
  // A new file is empty, and touching a mapping beyond the end of its file kills the process.
  // Senders also insist on exactly this size.
  if (::ftruncate(_memory, kHandOverRecordSize) != 0) {
    failure("InitializeSharedMemoryReceiver: CreateFileMappingW failed, error=" + errorCode());
    cleanup();
    return false;
  }
  void* view = ::mmap(nullptr, kHandOverRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, _memory, 0);
  if (view == MAP_FAILED) {
    failure("InitializeSharedMemoryReceiver: MapViewOfFile failed, error=" + errorCode());
    cleanup();
    return false;
  }
  // Stored only after the MAP_FAILED test, because pending, take and cleanup read any non-null
  // value as a live mapping.
  _view = view;
  std::memset(_view, 0, kHandOverRecordSize);
  bool mutexExisted = false;
  _mutex = createExclusiveFile(_objects.mutexFile, mutexExisted);
  if (_mutex < 0) {
    failure("InitializeSharedMemoryReceiver: CreateMutexW failed, error=" + errorCode());
    cleanup();
    return false;
  }
  const auto address = socketAddress(_objects.eventSocket);
  _event = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int passCredentials = 1;
  // bind refuses a name that already exists, even when no process listens on it any more.
  if (_event >= 0 && address) ::unlink(_objects.eventSocket.c_str());
  if (_event < 0 || !address ||
      ::bind(_event, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(_objects.eventSocket.c_str(), 0600) != 0 ||
      ::setsockopt(_event, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0) {
    failure("InitializeSharedMemoryReceiver: CreateEventW failed, error=" + errorCode());
    cleanup();
    return false;
  }
  // Made once the socket is bound and configured; from here on the event loop reports arriving
  // signals.
  _notifier = std::make_unique<QSocketNotifier>(_event, QSocketNotifier::Read);
  _retry.setInterval(5);
  // The timer does not repeat by itself: checkUntilFree starts it again only while the lock is
  // held and time remains.
  _retry.setSingleShot(true);
  QObject::connect(&_retry, &QTimer::timeout, &_retry, [this] { checkUntilFree(); });
  QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [this] {
    // Emptied before the record is looked at. A signal that arrives after this wakes the notifier
    // again, so a record written during the check is still noticed.
    takeEvents();
    // Each wake-up gets the full limit again, also when an earlier one was still retrying.
    _retryUntil = std::chrono::steady_clock::now() + _retryLimit;
    checkUntilFree();
  });
  runnerDiagnostic("InitializeSharedMemoryReceiver: Successfully initialized");
  return true;
}

// Called for a signal and for each tick of the retry timer. take runs before the deadline is
// compared, so at least one attempt is made however late the call comes.
void SharedMemoryReceiver::checkUntilFree() {
  // Another sender holds the lock with a record pending: look again shortly, never waiting, and
  // no longer than a sender waits for it. Nothing pending, or a record that is not a path, is not
  // looked at again until the next event.
  if (take() == Check::held && std::chrono::steady_clock::now() < _retryUntil) {
    if (!_retry.isActive()) _retry.start();
  } else {
    _retry.stop();
  }
}

// Looks at the length field, four bytes into the record, without the lock. This is only a hint
// that spares locking; the record itself is read under the lock. The mapping starts on a page
// boundary, so the field has the alignment atomic_ref requires.
bool SharedMemoryReceiver::pending() const {
  return _view && std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(
                                                     static_cast<void*>(static_cast<std::uint8_t*>(_view) + 4)))
                          .load(std::memory_order_acquire) != 0;
}

void SharedMemoryReceiver::takeEvents() {
  // Auto-reset: every signal waiting is consumed; only this user's are counted as signals.
  for (;;) {
    char byte = 0;
    iovec part{&byte, 1};
    // Room for exactly one set of credentials, aligned because the CMSG macros read the bytes as a
    // cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // recvmsg overwrites the lengths in the header, so it is built anew on each pass.
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // An empty queue ends the loop here, as does any other error.
    if (::recvmsg(_event, &message, MSG_DONTWAIT) < 0) return;
    if (!sentByThisUser(message)) {
      zelvoLog()->warning("CheckSharedMemoryForFile: a signal from another user was ignored");
    }
  }
}

// True only when a record was consumed; a held lock and an empty record look the same to the
// caller.
bool SharedMemoryReceiver::check() { return take() == Check::taken; }

SharedMemoryReceiver::Check SharedMemoryReceiver::take() {
  // Covers calls before initialize and after cleanup, when there is nothing mapped to read.
  if (!_view || _mutex < 0) return Check::nothing;
  // Nothing pending costs one read: a sender sets the length under the lock and signals the
  // event after, so the check the event brings sees it.
  if (!pending()) return Check::nothing;
  if (!tryLock(_mutex)) return Check::held;
  std::span<std::uint8_t, kHandOverRecordSize> record(static_cast<std::uint8_t*>(_view), kHandOverRecordSize);
  bool taken = false;
  const auto path = readHandOverRecord(record);
  // A record without the right magic or with an empty path is neither acted on nor cleared. It
  // stays until a sender writes over it.
  if (path && !path->empty()) {
    const auto utf8 = handOverUtf8(*path);
    runnerDiagnostic("CheckSharedMemoryForFile: Found file path: " + utf8);
    // This text is a marker and not a path: the window comes forward and no file is opened.
    if (*path == u"--empty--") {
      runnerDiagnostic("CheckSharedMemoryForFile: Empty notification received - bringing window to foreground");
      if (_links.bringToFront) _links.bringToFront();
    } else {
      // A path that is not text opens nothing rather than an empty name.
      if (utf8.empty()) {
        // The window still comes forward below and the record is still cleared, so the same bad
        // path is not met again.
        failure("CheckSharedMemoryForFile: the handed-over path is not valid text");
      } else if (_links.openFile) {
        _links.openFile(utf8);
      }
      runnerDiagnostic("CheckSharedMemoryForFile: Bringing window to foreground");
      if (_links.bringToFront) _links.bringToFront();
    }
    // Cleared after the links have run and before the lock is released, so the next sender starts
    // from an empty record. The links run under the lock: while they take time, a sender uses up
    // its own wait.
    std::memset(_view, 0, kHandOverRecordSize);
    taken = true;
  }
  unlock(_mutex);
  return taken ? Check::taken : Check::nothing;
}

void SharedMemoryReceiver::cleanup() {
  // Also serves an initialize that stopped halfway: each object is released only if it was made,
  // and its marker is reset so that it is not released twice.
  if (_memory < 0 && !_view && _mutex < 0 && _event < 0) return;
  runnerDiagnostic("CleanupSharedMemoryReceiver: Cleaning up");
  // Goes before the socket is closed; otherwise it would watch a descriptor number that the system
  // may already have given to something else.
  _notifier.reset();
  _retry.stop();
  if (_view) ::munmap(_view, kHandOverRecordSize);
  // From here on take and pending report nothing instead of reading unmapped memory.
  _view = nullptr;
  if (_memory >= 0) {
    ::close(_memory);
    ::unlink(_objects.memoryFile.c_str());
  }
  _memory = -1;
  if (_mutex >= 0) {
    ::close(_mutex);
    ::unlink(_objects.mutexFile.c_str());
  }
  _mutex = -1;
  if (_event >= 0) {
    ::close(_event);
    ::unlink(_objects.eventSocket.c_str());
  }
  _event = -1;
  runnerDiagnostic("CleanupSharedMemoryReceiver: Cleanup complete");
}

// ---- sender -------------------------------------------------------------------------------------

SharedMemoryFileHandOver::SharedMemoryFileHandOver(std::optional<HandOverObjects> objects,
                                                   std::chrono::milliseconds mutexWait)
    : _objects(std::move(objects)), _mutexWait(mutexWait) {}

namespace {

// Owns what a sender has opened so far, so that sendThrough can return from any step without its
// own clean-up. Closing the lock's descriptor would also release a lock still held.
struct SenderObjects {
  int memory = -1;
  void* view = nullptr;
  int mutex = -1;
  int event = -1;
  ~SenderObjects() {
    if (event >= 0) ::close(event);
    if (mutex >= 0) ::close(mutex);
    if (view) ::munmap(view, kHandOverRecordSize);
    if (memory >= 0) ::close(memory);
  }
};

// The lock has no timed wait: tried every millisecond up to the limit.
bool waitForMutex(int mutex, std::chrono::milliseconds limit) {
  // A steady clock keeps the limit independent of changes to the system time. With a limit of 0
  // the lock is still tried once.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (tryLock(mutex)) return true;
    // Only a lock held by someone else is worth waiting for; another error would come back on each
    // attempt.
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// Opens and checks the objects, then writes under the lock and signals. The checks come before the
// lock, so a start that finds no usable instance fails without waiting.
bool sendThrough(SenderObjects& objects, const HandOverObjects& names, const std::string& text,
                 std::chrono::milliseconds mutexWait) {
  objects.memory = openOwnFile(names.memoryFile);
  if (objects.memory == -2) {
    zelvoLog()->warning("SendFileToExistingInstance: the shared memory is not this user's own; not used");
    objects.memory = -1;
    return false;
  }
  if (objects.memory < 0) {
    failure("SendFileToExistingInstance: OpenFileMappingW failed, error=" + errorCode());
    failure("SendFileToExistingInstance: No existing instance found (shared memory doesn't exist)");
    return false;
  }
  struct stat info {};
  // A receiver that has just created the file but not yet sized it shows size 0 and is refused
  // here. Mapping a shorter file would end this process on the first access beyond its end.
  if (::fstat(objects.memory, &info) != 0 || info.st_size != static_cast<off_t>(kHandOverRecordSize)) {
    zelvoLog()->warning("SendFileToExistingInstance: the shared memory is not a hand-over record; not used");
    return false;
  }
  void* view = ::mmap(nullptr, kHandOverRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, objects.memory, 0);
  if (view == MAP_FAILED) {
    failure("SendFileToExistingInstance: MapViewOfFile failed, error=" + errorCode());
    return false;
  }
  // Handed over only once it is valid, because the destructor unmaps any non-null view.
  objects.view = view;
  objects.mutex = openOwnFile(names.mutexFile);
  if (objects.mutex == -2) {
    zelvoLog()->warning("SendFileToExistingInstance: the mutex is not this user's own; not used");
    objects.mutex = -1;
    return false;
  }
  if (objects.mutex < 0) {
    failure("SendFileToExistingInstance: OpenMutexW failed, error=" + errorCode());
    return false;
  }
  const auto address = socketAddress(names.eventSocket);
  // The sender's socket stays unbound: it needs no name of its own, since nothing is sent back.
  objects.event = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (objects.event < 0 || !address) {
    failure("SendFileToExistingInstance: OpenEventW failed, error=" + errorCode());
    return false;
  }
  if (!waitForMutex(objects.mutex, mutexWait)) {
    failure("SendFileToExistingInstance: WaitForSingleObject failed, waitResult=" + errorCode());
    return false;
  }
  bool written = false;
  // Invalid or overlong text leaves the record untouched. 1022 characters and the NUL make 1023
  // units, or 2046 bytes, and fit the field; 1023 characters are refused. Both failures go on to
  // the unlock below instead of returning with the lock held.
  const auto path = handOverUtf16(text);
  if (!path) {
    failure("SendFileToExistingInstance: the path is not valid text");
  } else if (path->size() > kHandOverMaxCharacters) {
    failure("SendFileToExistingInstance: File path too long");
  } else {
    (void)writeHandOverRecord(
        std::span<std::uint8_t, kHandOverRecordSize>(static_cast<std::uint8_t*>(objects.view), kHandOverRecordSize),
        *path);
    runnerDiagnostic("SendFileToExistingInstance: File path written to shared memory");
    written = true;
  }
  // Released before the event: the receiver, woken, never finds the lock still held.
  unlock(objects.mutex);
  // Without a new record there is nothing to wake the receiver for.
  if (!written) return false;
  // The byte's value carries no meaning: the receiver discards it and looks at the record.
  const char signal = 1;
  if (::sendto(objects.event, &signal, 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&*address),
               sizeof *address) != 1) {
    failure("SendFileToExistingInstance: SetEvent failed, error=" + errorCode());
    return false;
  }
  runnerDiagnostic("SendFileToExistingInstance: Event signaled successfully");
  return true;
}

}  // namespace

// True means that the record was written and the signal accepted by the receiver's socket, not
// that the file has been opened. Each call opens the objects anew, so it meets whichever instance
// is running at that moment.
bool SharedMemoryFileHandOver::send(const std::string& text) {
  runnerDiagnostic("SendFileToExistingInstance: file=" + text);
  bool result = false;
  if (!_objects) {
    failure("SendFileToExistingInstance: No existing instance found (no private runtime folder)");
  } else {
    // The inner scope closes the descriptors and the mapping before the result is logged.
    SenderObjects objects;
    result = sendThrough(objects, *_objects, text, _mutexWait);
  }
  zelvoLog()->info(std::string("SendFileToExistingInstance: ") + (result ? "SUCCESS" : "FAILED"));
  return result;
}

}  // namespace quantorium
