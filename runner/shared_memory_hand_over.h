#pragma once
// The hand-over between a second start and the running instance, over objects in the user's
// private runtime folder, where no other user can name, take or reach them: the 2056-byte record
// in a file mapped by both (0600), a lock file (0600) whose advisory lock is the mutex that guards
// every access to the record, and a datagram socket as the auto-reset event that wakes the
// running instance. The lock is the kernel's: it goes with the process that holds it, so a second
// start killed while holding it leaves it free. The receiver takes a pending record when the event
// arrives, without ever waiting; a lock still held is looked at again for at most the sender's
// wait. The sender waits for the lock at most `kHandOverMutexWait`.
//
//   SharedMemoryReceiver receiver(*objects, {.openFile = ..., .bringToFront = ...});
//   receiver.initialize();            // once the main window exists
//   SharedMemoryFileHandOver(objects).send("/m/walk.tesmar");   // in the second start
//
// Thread contract: the receiver on the UI thread; the sender on the second start's only thread.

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

// Whether a datagram received with SO_PASSCRED came from a process of this user.
bool sentByThisUser(msghdr& message);

// "-<uid>-<digest of the folder>": what makes a machine-wide name this user's and this session's.
std::string userObjectSuffix(const std::filesystem::path& runtimeFolder);

// The three objects, all in the runtime folder.
struct HandOverObjects {
  std::filesystem::path memoryFile;
  std::filesystem::path mutexFile;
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
  // retryLimit: how long a record whose lock is held is looked at again after its event.
  SharedMemoryReceiver(HandOverObjects objects, HandOverReceiverLinks links,
                       std::chrono::milliseconds retryLimit = kHandOverMutexWait);
  ~SharedMemoryReceiver();
  SharedMemoryReceiver(const SharedMemoryReceiver&) = delete;
  SharedMemoryReceiver& operator=(const SharedMemoryReceiver&) = delete;

  // Creates the three objects afresh (a stale set, left by a crash, is replaced) and starts taking
  // hand-overs when the event arrives; false, logged, when it cannot.
  bool initialize();
  // Takes a pending record; true when it held a path. Never waits.
  bool check();
  // Removes the objects; the next instance makes them afresh.
  void cleanup();
  bool isInitialized() const { return _view != nullptr; }
  // Whether a record whose lock was held is being looked at again.
  bool retrying() const { return _retry.isActive(); }

 private:
  enum class Check { taken, nothing, held };
  Check take();
  void takeEvents();
  bool pending() const;
  void checkUntilFree();

  HandOverObjects _objects;
  HandOverReceiverLinks _links;
  std::chrono::milliseconds _retryLimit;
  int _memory = -1;
  void* _view = nullptr;
  int _mutex = -1;
  int _event = -1;
  std::unique_ptr<QSocketNotifier> _notifier;
  QTimer _retry;
  std::chrono::steady_clock::time_point _retryUntil;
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
