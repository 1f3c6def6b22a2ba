/*
 * Checks how a second start of the program hands its file path to the running instance: a record
 * in a shared memory file, guarded by a locked mutex file and announced by a datagram on a Unix
 * socket. The record's layout is tested alone first, then sender and receiver work against each
 * other in a temporary folder. The fixture plays the other process by opening the same files
 * itself. The receiver has to be initialized before a send can succeed, and its callbacks fill
 * opened and raised, so the tests run the event loop before they look at them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/named_loggers.h"
#include "hand_over_record.h"
#include "log_capture.h"
#include "shared_memory_hand_over.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

// Builds a record without the real writer, so that a test can also have a wrong magic or a length
// that does not fit the text. Numbers and characters are stored lowest byte first: 0x5A454C56
// becomes 56 4C 45 5A, which reads "VLEZ".
HandOverRecord recordWith(std::uint32_t magic, std::uint32_t length, const std::u16string& field) {
  HandOverRecord record{};
  for (int i = 0; i < 4; ++i) {
    record[i] = static_cast<std::uint8_t>(magic >> (8 * i));
    record[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  // No NUL is written: for a shorter text the zeroed rest of the record serves as one, while a
  // text of 1024 characters fills the field and has none.
  for (std::size_t i = 0; i < field.size() && i < kHandOverPathUnits; ++i) {
    record[8 + 2 * i] = static_cast<std::uint8_t>(field[i] & 0xff);
    record[9 + 2 * i] = static_cast<std::uint8_t>(field[i] >> 8);
  }
  return record;
}

TEST(HandOverRecordTest, APathUpTo1022CharactersIsWrittenWithMagicLengthAndNul) {
  for (const std::size_t characters : {std::size_t{1}, std::size_t{1022}}) {
    HandOverRecord record{};
    const std::u16string path(characters, u'a');
    ASSERT_TRUE(writeHandOverRecord(record, path));
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "VLEZ");
    const std::uint32_t length = record[4] | record[5] << 8 | record[6] << 16 | record[7] << 24;
    // The length counts bytes and includes the NUL: 1022 characters give (1022 + 1) * 2 = 2046.
    EXPECT_EQ(length, (characters + 1) * 2);
    EXPECT_EQ(record[8 + 2 * characters], 0);
    EXPECT_EQ(readHandOverRecord(record), path);
  }
  HandOverRecord record{};
  // One character more is refused, and the record must stay untouched rather than hold a cut path.
  EXPECT_FALSE(writeHandOverRecord(record, std::u16string(1023, u'a')));
  EXPECT_EQ(record, HandOverRecord{});
}

TEST(HandOverRecordTest, OnlyARecordWithTheMagicAndALengthIsPending) {
  // The length is in bytes, so 4 cuts "abcdef" to "ab", and a length beyond the field is held to
  // its 1024 characters. The wrong magic differs from the right one only in its first stored byte.
  // An empty field under a valid head is pending with an empty path, which is not the same as
  // nothing pending.
  const struct {
    const char* name;
    HandOverRecord record;
    std::optional<std::u16string> path;
  } cases[] = {
      {"all zero", HandOverRecord{}, std::nullopt},
      {"wrong magic", recordWith(0x5A454C57u, 8, u"a.tesmar"), std::nullopt},
      {"no length", recordWith(kHandOverMagic, 0, u"a.tesmar"), std::nullopt},
      {"empty field", recordWith(kHandOverMagic, 20, u""), std::u16string()},
      {"length shorter than the path", recordWith(kHandOverMagic, 4, u"abcdef"), u"ab"},
      {"length beyond the field, no NUL", recordWith(kHandOverMagic, 0xffffffffu, std::u16string(1024, u'x')),
       std::u16string(1024, u'x')},
  };
  for (const auto& [name, record, path] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readHandOverRecord(record), path);
  }
}

// The two directions report bad text differently: towards UTF-16 there is no value, towards UTF-8
// the result is empty. A surrogate without its partner counts as bad both in the middle of the
// text and at its end.
TEST(HandOverRecordTest, TextThatIsNotUnicodeIsNeitherSentNorOpened) {
  EXPECT_EQ(handOverUtf16("/m/gang ü 😀.tesmar"), u"/m/gang ü 😀.tesmar");
  EXPECT_EQ(handOverUtf16("/m/\xff.tesmar"), std::nullopt);
  EXPECT_EQ(handOverUtf8(u"/m/gang ü 😀.tesmar"), "/m/gang ü 😀.tesmar");
  EXPECT_EQ(handOverUtf8(std::u16string(u"/m/") + char16_t(0xD800) + u".tesmar"), "");
  EXPECT_EQ(handOverUtf8(std::u16string(u"/m/") + char16_t(0xDC00)), "");
}

// The objects of one test live in its own private runtime folder.
class SharedMemoryHandOverTest : public ::testing::Test {
 protected:
  SharedMemoryHandOverTest() {
    fs::permissions(folder.path(), fs::perms::owner_all, fs::perm_options::replace);
    objects = *HandOverObjects::inFolder(folder.path());
  }

  // The callbacks hold a pointer to the fixture, so a receiver must not outlive its test. The
  // caller still has to call initialize().
  SharedMemoryReceiver makeReceiver() {
    return SharedMemoryReceiver(objects, {
                                             .openFile = [this](const std::string& path) { opened.push_back(path); },
                                             .bringToFront = [this] { ++raised; },
                                         });
  }

  fs::path memoryFile() const { return objects.memoryFile; }
  fs::path mutexFile() const { return objects.mutexFile; }

  // The lock as another process of this user takes it: an open file of its own.
  int holdMutex() const {
    const int fd = ::open(mutexFile().c_str(), O_RDWR | O_CLOEXEC);
    // flock belongs to the open file, not to the process, so this descriptor conflicts with the
    // receiver's even inside one process. LOCK_NB makes a held lock give -1 at once instead of
    // blocking the test; closing the returned descriptor frees the lock.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // A record and its event, written as a sender would but without its lock.
  void leaveRecord(const HandOverRecord& record) const {
    // Needs an initialized receiver, as the file is opened without being created.
    const int memory = ::open(memoryFile().c_str(), O_RDWR | O_CLOEXEC);
    // MAP_SHARED is what lets the receiver see the bytes; a private mapping would keep them here.
    void* view = ::mmap(nullptr, kHandOverRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    std::memcpy(view, record.data(), record.size());
    ::munmap(view, kHandOverRecordSize);
    ::close(memory);
    // The event goes out after the record is in place, so a receiver woken by it finds the record.
    // A datagram socket needs no connection for this.
    const int event = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, objects.eventSocket.c_str());
    (void)::sendto(event, "1", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(event);
  }

  // Reads through the file, so a test sees what is really shared and not what the receiver
  // reports.
  HandOverRecord sharedRecord() const {
    HandOverRecord record{};
    std::ifstream in(memoryFile(), std::ios::binary);
    in.read(reinterpret_cast<char*>(record.data()), record.size());
    return record;
  }

  testing::TempDir folder;
  HandOverObjects objects;
  // Paths in the order in which they were opened, so a double or a lost hand-over shows up as a
  // wrong vector.
  std::vector<std::string> opened;
  int raised = 0;
};

TEST_F(SharedMemoryHandOverTest, AHandedOverPathBecomesOneOpenFileEventAndTheWindowComesForward) {
  auto receiver = makeReceiver();
  ASSERT_TRUE(receiver.initialize());
  const std::string path = (folder.path() / "walk with space ü.tesmar").string();
  ASSERT_TRUE(SharedMemoryFileHandOver(objects).send(path));
  // Taken by the running loop, no check called by hand.
  ASSERT_TRUE(testing::pumpUntil([&] { return !opened.empty(); }));
  // Runs what is still queued, so that a second open for the same record would be noticed below.
  testing::drainEvents();
  EXPECT_EQ(opened, std::vector<std::string>{path});
  EXPECT_EQ(raised, 1);
  // Taking a record sets all its bytes to zero, which is why the next check finds nothing pending.
  EXPECT_EQ(sharedRecord(), HandOverRecord{});
  EXPECT_FALSE(receiver.check());

  // The notice only brings the window forward.
  ASSERT_TRUE(SharedMemoryFileHandOver(objects).send(kEmptyHandOverNotice));
  // raised goes from 1 to 2 while opened keeps its single path.
  ASSERT_TRUE(testing::pumpUntil([&] { return raised == 2; }));
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(SharedMemoryHandOverTest, TwoHandOversBeforeTheNextCheckLeaveOnlyTheLater) {
  auto receiver = makeReceiver();
  ASSERT_TRUE(receiver.initialize());
  ASSERT_TRUE(SharedMemoryFileHandOver(objects).send("/m/first.tesmar"));
  // The event loop does not run between the sends, so the first record is still waiting and is
  // overwritten: there is one slot, not a queue.
  ASSERT_TRUE(SharedMemoryFileHandOver(objects).send("/m/second.load"));
  EXPECT_TRUE(receiver.check());
  // Lets the events of both sends arrive as well; with the record already taken they must not open
  // anything more.
  testing::drainEvents();
  EXPECT_EQ(opened, std::vector<std::string>{"/m/second.load"});
}

TEST_F(SharedMemoryHandOverTest, TheRecordReadsBackWithAnIndependentReader) {
  auto receiver = makeReceiver();
  ASSERT_TRUE(receiver.initialize());
  ASSERT_TRUE(SharedMemoryFileHandOver(objects).send("/m/gang ü.tesmar"));
  // The script reads the file before the event loop runs again, as the receiver would otherwise
  // take the record and clear it.
  const auto script = folder.path() / "read.py";
  std::ofstream(script) << "import struct, sys\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "magic, length = struct.unpack_from('<II', data, 0)\n"
                           "path = data[8:8 + length - 2].decode('utf-16-le')\n"
                           "print(len(data), data[:4].decode('ascii'), hex(magic), length, path, sep='|')\n";
  const auto output = folder.path() / "out.txt";
  const auto command = "python3 '" + script.string() + "' '" + memoryFile().string() + "' > '" + output.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::stringstream read;
  read << std::ifstream(output).rdbuf();
  // The record is 8 bytes of head and 2048 of path. The path has 16 characters, so its length is
  // (16 + 1) * 2 = 34.
  EXPECT_EQ(read.str(), "2056|VLEZ|0x5a454c56|34|/m/gang ü.tesmar\n");
}

TEST_F(SharedMemoryHandOverTest, TheSenderRefusesLongPathsGivesUpOnAHeldMutexAndFindsNoneWithoutReceiver) {
  testing::LogCapture log(zelvoLog());
  // No receiver has been initialized yet, so there is no memory file to open.
  EXPECT_FALSE(SharedMemoryFileHandOver(objects).send("/m/a.tesmar"));
  EXPECT_TRUE(log.contains("SendFileToExistingInstance: No existing instance found (shared memory doesn't exist)"));
  EXPECT_FALSE(SharedMemoryFileHandOver(std::nullopt).send("/m/a.tesmar"));

  auto receiver = makeReceiver();
  ASSERT_TRUE(receiver.initialize());
  // With the slash this is 1023 characters, one too many; the send two lines below has 1022 and
  // fits. That second record stays pending, because the loop is not run, and is used again at the
  // end.
  EXPECT_FALSE(SharedMemoryFileHandOver(objects).send("/" + std::string(1022, 'a')));
  EXPECT_TRUE(log.contains("SendFileToExistingInstance: File path too long"));
  EXPECT_TRUE(SharedMemoryFileHandOver(objects).send("/" + std::string(1021, 'a')));

  // The running instance holds the mutex: the sender waits its limit, then gives up.
  EXPECT_EQ(kHandOverMutexWait, std::chrono::milliseconds(5000));
  const int mutex = holdMutex();
  ASSERT_GE(mutex, 0);
  const auto started = std::chrono::steady_clock::now();
  // A limit of 300 ms replaces the default 5 seconds to keep the test short.
  EXPECT_FALSE(SharedMemoryFileHandOver(objects, std::chrono::milliseconds(300)).send("/m/late.tesmar"));
  // Only the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_TRUE(log.contains("SendFileToExistingInstance: WaitForSingleObject failed, waitResult="));
  // Nor does the receiver wait for it.
  EXPECT_FALSE(receiver.check());
  ::close(mutex);
  // With the mutex free, the record sent before the lock was taken is still there.
  EXPECT_TRUE(receiver.check());
  testing::drainEvents();
  // Shows that the sender which gave up had not written its path over the waiting one.
  EXPECT_EQ(opened, std::vector<std::string>{"/" + std::string(1021, 'a')});
}

TEST_F(SharedMemoryHandOverTest, AnEventThatFindsTheMutexHeldIsTakenOnceTheMutexIsFree) {
  auto receiver = makeReceiver();
  ASSERT_TRUE(receiver.initialize());
  const int mutex = holdMutex();
  ASSERT_GE(mutex, 0);
  // A record and its event arrive while someone else holds the mutex.
  HandOverRecord record{};
  ASSERT_TRUE(writeHandOverRecord(record, u"/m/late.tesmar"));
  leaveRecord(record);
  // The event is taken; the record waits for the mutex.
  testing::drainEvents();
  EXPECT_FALSE(receiver.check());
  EXPECT_TRUE(opened.empty());
  // The event is used up by now, so without this retrying state nothing would make the receiver
  // look at the record again.
  EXPECT_TRUE(receiver.retrying());
  ::close(mutex);
  // No further event is sent; the receiver has to come back to the record by itself.
  EXPECT_TRUE(testing::pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"/m/late.tesmar"});
  EXPECT_FALSE(receiver.retrying());
}

// The kernel drops a flock lock when the last descriptor of its open file closes, which the death
// of a process brings about.
TEST_F(SharedMemoryHandOverTest, ASenderKilledWhileHoldingTheMutexLeavesItFree) {
  auto receiver = makeReceiver();
  ASSERT_TRUE(receiver.initialize());
  // The pipe tells the parent when the child holds the lock; a kill before that would prove
  // nothing.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child only calls what is safe after a fork.
  const std::string lockFile = mutexFile().string();
  // The lock file's name is made before this, because building a string in the child could
  // allocate memory.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the file itself, so the lock is on its own open file and ends with it.
    const int fd = ::open(lockFile.c_str(), O_RDWR);
    const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &held, 1);
    // Keeps the child holding the lock, and out of the rest of the test program, until it is
    // killed.
    for (;;) ::pause();
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  ::kill(child, SIGKILL);
  // Once the child has been waited for, its descriptors are closed, so the send below cannot meet
  // a lock that is still being released.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(SharedMemoryFileHandOver(objects, std::chrono::milliseconds(300)).send("/m/after.tesmar"));
  ASSERT_TRUE(testing::pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"/m/after.tesmar"});
}

TEST_F(SharedMemoryHandOverTest, NothingIsLookedAtAgainOnceTheRecordCannotBeTakenOrIsNoPath) {
  // The last argument limits how long the receiver keeps trying for a held lock, here 200 ms.
  auto receiver = SharedMemoryReceiver(objects, {.openFile = [this](const std::string& path) { opened.push_back(path); }},
                                       std::chrono::milliseconds(200));
  ASSERT_TRUE(receiver.initialize());
  // A pending record without a path: the lock is free, there is nothing to wait for.
  leaveRecord(recordWith(kHandOverMagic, 20, u""));
  testing::drainEvents();
  EXPECT_FALSE(receiver.retrying());
  // A lock that its holder keeps: looked at again, but only for the limit.
  const int mutex = holdMutex();
  ASSERT_GE(mutex, 0);
  HandOverRecord record{};
  ASSERT_TRUE(writeHandOverRecord(record, u"/m/kept.tesmar"));
  leaveRecord(record);
  ASSERT_TRUE(testing::pumpUntil([&] { return receiver.retrying(); }));
  // The mutex is still held at this point, so it is the limit that ends the retrying.
  EXPECT_TRUE(testing::pumpUntil([&] { return !receiver.retrying(); }));
  EXPECT_TRUE(opened.empty());
  ::close(mutex);
  // The next event takes it.
  leaveRecord(record);
  // Giving up is not final: a later event starts the receiver looking again.
  ASSERT_TRUE(testing::pumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"/m/kept.tesmar"});
}

TEST_F(SharedMemoryHandOverTest, TheObjectsAreThisUsersAloneAndAStaleSetIsReplaced) {
  // A crashed instance left its objects, readable by others.
  for (const auto& file : {memoryFile(), mutexFile()}) {
    // The leftover is shorter than a record and has mode 0644, so neither its size nor its rights
    // can be kept.
    std::ofstream(file) << "stale";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  {
    // The receiver lives only in this inner block, so that the checks after it see what its
    // destruction leaves behind.
    auto receiver = makeReceiver();
    ASSERT_TRUE(receiver.initialize());
    for (const auto& file : {memoryFile(), mutexFile(), objects.eventSocket}) {
      SCOPED_TRACE(file.string());
      struct stat info {};
      // lstat does not follow a symbolic link, so the mode and owner are those of the object
      // itself.
      ASSERT_EQ(::lstat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      EXPECT_EQ(info.st_uid, ::getuid());
    }
    // The replaced mutex is free again: a hand-over goes through.
    EXPECT_TRUE(SharedMemoryFileHandOver(objects, std::chrono::milliseconds(300)).send("/m/a.tesmar"));

    // A pending record without a path stays as it is.
    EXPECT_TRUE(receiver.check());
    const int memory = ::open(memoryFile().c_str(), O_RDWR);
    // A second view of the same memory, written while the receiver is alive and without taking the
    // mutex.
    void* view = ::mmap(nullptr, kHandOverRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    const auto pending = recordWith(kHandOverMagic, 20, u"");
    std::memcpy(view, pending.data(), pending.size());
    // The record counts as pending but its path is empty, so check() takes nothing and does not
    // clear it either.
    EXPECT_FALSE(receiver.check());
    EXPECT_EQ(sharedRecord(), pending);
    ::munmap(view, kHandOverRecordSize);
    ::close(memory);

    // Objects that are not this user's own, or open to others, are not written to.
    testing::LogCapture log(zelvoLog());
    // Read and write for everyone is enough for the sender to refuse the mutex, although the owner
    // is still right.
    ASSERT_EQ(::chmod(mutexFile().c_str(), 0666), 0);
    EXPECT_FALSE(SharedMemoryFileHandOver(objects, std::chrono::milliseconds(300)).send("/m/b.tesmar"));
    EXPECT_TRUE(log.contains("SendFileToExistingInstance: the mutex is not this user's own; not used"));
    // Put back so that the next refusal can only come from the shared memory.
    ASSERT_EQ(::chmod(mutexFile().c_str(), 0600), 0);
    // Giving a file to another user takes root's rights, so this part is left out for an ordinary
    // user.
    if (::getuid() == 0) {
      ASSERT_EQ(::chown(memoryFile().c_str(), 65534, 65534), 0);
      EXPECT_FALSE(SharedMemoryFileHandOver(objects, std::chrono::milliseconds(300)).send("/m/b.tesmar"));
      EXPECT_TRUE(log.contains("SendFileToExistingInstance: the shared memory is not this user's own; not used"));
    }
  }
  // Cleanup removes them; a sender then finds no instance.
  EXPECT_FALSE(fs::exists(memoryFile()));
  EXPECT_FALSE(fs::exists(mutexFile()));
  EXPECT_FALSE(fs::exists(objects.eventSocket));
  EXPECT_FALSE(SharedMemoryFileHandOver(objects).send("/m/a.tesmar"));
}

TEST(HandOverObjectsTest, TheObjectsLieInThePrivateRuntimeFolderWhereNoOtherUserCanNameThem) {
  const auto a = HandOverObjects::inFolder(fs::path("/run/user/1/a"));
  ASSERT_TRUE(a);
  // Each object lies directly in the folder, so the folder's own rights decide who can reach it.
  for (const auto& file : {a->memoryFile, a->mutexFile, a->eventSocket}) {
    EXPECT_EQ(file.parent_path(), fs::path("/run/user/1/a")) << file;
  }
  EXPECT_EQ(a->memoryFile.filename(), "zelvo_quantorium_shared_memory");
  EXPECT_EQ(a->mutexFile.filename(), "zelvo_quantorium_shared_mutex");
  EXPECT_EQ(a->eventSocket.filename(), "zelvo_quantorium_shared_event");
  // Without a runtime folder there are no objects; a sender given none reports failure, as tested
  // above.
  EXPECT_FALSE(HandOverObjects::inFolder(std::nullopt));
}

}  // namespace
}  // namespace quantorium
