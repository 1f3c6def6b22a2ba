#pragma once
// The hand-over between a second start and the running instance, over objects only this user can
// reach: the 2056-byte record in a POSIX shared-memory object (0600), a named semaphore (0600) as
// the mutex that guards every access to it, and a datagram socket in the private runtime folder as
// the auto-reset event that wakes the running instance. The receiver takes a pending record when
// the event arrives, without ever waiting (the loop's other wakes cost nothing); the sender waits
// for the mutex at most `kHandOverMutexWait`.
//
//   SharedMemoryReceiver receiver(*objects, {.openFile = ..., .bringToFront = ...});
//   receiver.initialize();            // once the main window exists
//   SharedMemoryFileHandOver(objects).send("/m/walk.tesmar");   // in the second start
//
// Thread contract: the receiver on the UI thread; the sender on the second start's only thread.

#include <semaphore.h>
#include <sys/socket.h>

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "single_instance.h"

class QSocketNotifier;

namespace quantorium {

inline constexpr std::chrono::milliseconds kHandOverMutexWait{5000};

// The three objects' names. Shared-memory and semaphore names are machine-wide, so they carry the
// user id and a digest of the runtime folder: two sessions of one user with their own folders
// (the tests, a second login) do not meet.
// Whether a datagram received with SO_PASSCRED came from a process of this user.
bool sentByThisUser(msghdr& message);

// "-<uid>-<digest of the folder>": what makes a machine-wide name this user's and this session's.
std::string userObjectSuffix(const std::filesystem::path& runtimeFolder);

struct HandOverObjects {
  std::string memoryName;
  std::string mutexName;
  std::filesystem::path eventSocket;
  // Nothing without a private runtime folder.
  static std::optional<HandOverObjects> inFolder(const std::optional<std::filesystem::path>& runtimeFolder);
};

struct HandOverReceiverLinks {
  // Queues the "open_file" event with the path in UTF-8.
  std::function<void(const std::string& path)> openFile;
  // Brings the main window to the front when it is live.
  std::function<void()> bringToFront;
};

class SharedMemoryReceiver {
 public:
  SharedMemoryReceiver(HandOverObjects objects, HandOverReceiverLinks links);
  ~SharedMemoryReceiver();
  SharedMemoryReceiver(const SharedMemoryReceiver&) = delete;
  SharedMemoryReceiver& operator=(const SharedMemoryReceiver&) = delete;

  // Creates the three objects exclusively for this user (a stale set of ours, left by a crash, is
  // replaced; one of anyone else refuses the start of the receiver) and starts taking hand-overs
  // when the event arrives.
  bool initialize();
  // Takes a pending record; true when it held a path. Never waits.
  bool check();
  // Removes the objects; the next instance makes them afresh.
  void cleanup();
  bool isInitialized() const { return _view != nullptr; }

 private:
  void takeEvents();
  bool pending() const;
  void checkUntilFree();

  HandOverObjects _objects;
  HandOverReceiverLinks _links;
  int _memory = -1;
  void* _view = nullptr;
  sem_t* _mutex = nullptr;
  int _event = -1;
  std::unique_ptr<QSocketNotifier> _notifier;
  QTimer _retry;
};

// The second start's side: writes the record under the mutex and signals the event. Refuses
// objects that are not this user's own.
class SharedMemoryFileHandOver final : public FileHandOverSender {
 public:
  explicit SharedMemoryFileHandOver(std::optional<HandOverObjects> objects,
                                    std::chrono::milliseconds mutexWait = kHandOverMutexWait);
  bool send(const std::string& text) override;

 private:
  std::optional<HandOverObjects> _objects;
  std::chrono::milliseconds _mutexWait;
};

}  // namespace quantorium
