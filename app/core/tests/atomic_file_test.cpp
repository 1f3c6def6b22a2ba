/*
 * Checks that files are replaced without a moment at which a crash or an error could leave a
 * damaged one. A SyscallTrace on the test's folder records the file operations, so their order can
 * be compared, and it can make a chosen call fail. It is created after the starting files are
 * written, which keeps the setup out of the comparison. The tests cover writing content directly,
 * committing a temporary file made by the caller, choosing a free name, and setting the file mode.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/atomic_file.h"
#include "core_test_support.h"
#include "syscall_trace.h"

namespace quantorium {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The one temporary file the writer renamed over the target.
fs::path renamedOnto(const SyscallTrace& trace, const fs::path& target) {
  // Gives an empty path when no rename reached the target, which the caller must check before
  // using it.
  for (const auto& event : trace.events()) {
    if (event.call == "rename" && event.target == target) return event.path;
  }
  return {};
}

// If the rename came before the flush, a crash could leave the target's name on incomplete
// content. The folder is synced last because the rename is a change to the folder and is not
// durable until then.
TEST(AtomicFileTest, TheContentReachesTheDiskBeforeTheRenameAndTheFolderAfterIt) {
  TempDir dir;
  const auto target = dir / "state.bin";
  testing::writeText(target, "old");
  SyscallTrace trace(dir.path());

  ASSERT_TRUE(writeFileAtomically(target, "new content").isSuccess());

  const auto temporary = renamedOnto(trace, target);
  ASSERT_FALSE(temporary.empty()) << trace.toString();
  const auto flushed = trace.indexOf("fsync", temporary);
  const auto renamed = trace.indexOf("rename", target);
  const auto folderSynced = trace.indexOf("fsync", dir.path());
  // The positions are optional, so they are checked before being dereferenced; a failure prints
  // the whole trace.
  ASSERT_TRUE(flushed && renamed && folderSynced) << trace.toString();
  EXPECT_LT(*flushed, *renamed);
  EXPECT_LT(*renamed, *folderSynced);
  EXPECT_EQ(testing::readText(target), "new content");
}

TEST(AtomicFileTest, ACommittedTemporaryFileIsFlushedBeforeItTakesThePlace) {
  TempDir dir;
  const auto target = dir / "archive.zip";
  // The temporary file lies in the target's folder because a rename works only within one file
  // system.
  const auto temporary = temporaryPathBeside(target);
  testing::writeText(temporary, "zip bytes");
  SyscallTrace trace(dir.path());

  ASSERT_TRUE(commitTemporaryFile(temporary, target).isSuccess());

  const auto flushed = trace.indexOf("fsync", temporary);
  const auto renamed = trace.indexOf("rename", target);
  const auto folderSynced = trace.indexOf("fsync", dir.path());
  ASSERT_TRUE(flushed && renamed && folderSynced) << trace.toString();
  EXPECT_LT(*flushed, *renamed);
  EXPECT_LT(*renamed, *folderSynced);
}

// A row of names: the file takes the first that is free and leaves every taken one as it was; with
// none free it fails and leaves no temporary file.
TEST(AtomicFileTest, AFileCommittedToAFreeNameNeverReplacesATakenOne) {
  TempDir dir;
  const auto nameOf = [&](int n) { return dir / ("walk-" + std::to_string(n) + ".load"); };
  testing::writeText(nameOf(1), "first");
  testing::writeText(nameOf(2), "second");
  struct Case {
    int names;
    std::optional<int> taken;
  };
  // With names 1 and 2 taken, a row of three yields walk-3.load. A row of two runs out and fails,
  // even though the first case has left walk-3.load behind.
  for (const auto& [names, taken] : {Case{3, 3}, Case{2, std::nullopt}}) {
    const auto temporary = temporaryPathBeside(nameOf(1));
    // Written anew for each case, because the commit removes the temporary file on success and on
    // failure alike.
    testing::writeText(temporary, "new");
    // An empty optional ends the row of names. The copy "names = names" is needed because C++17
    // does not let a lambda capture a structured binding directly.
    const auto committed = commitTemporaryFileToFreeName(temporary, [&, names = names](int n) {
      return n <= names ? std::optional(nameOf(n)) : std::nullopt;
    });
    EXPECT_FALSE(fs::exists(temporary)) << names;
    EXPECT_EQ(testing::readText(nameOf(1)), "first");
    EXPECT_EQ(testing::readText(nameOf(2)), "second");
    if (!taken) {
      ASSERT_TRUE(committed.isFailure());
      EXPECT_EQ(*committed.failure(), nameOf(2).string() + " exists already");
      continue;
    }
    ASSERT_TRUE(committed.isSuccess()) << *committed.failure();
    EXPECT_EQ(committed.value(), nameOf(*taken));
    EXPECT_EQ(testing::readText(nameOf(*taken)), "new");
  }
}

TEST(AtomicFileTest, AFailedFlushKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "state.bin";
  testing::writeText(target, "old");
  SyscallTrace trace(dir.path());
  // The failure strikes before the rename, so the old content must still be in place and the
  // temporary file must be cleaned up.
  trace.failNext("fsync", EIO);

  const auto written = writeFileAtomically(target, "new");

  ASSERT_TRUE(written.isFailure());
  EXPECT_NE(written.failure()->find("Cannot flush"), std::string::npos) << *written.failure();
  EXPECT_EQ(testing::readText(target), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"state.bin"});
}

// An explicit mode is meant exactly, whatever the process's umask takes away at creation.
TEST(AtomicFileTest, AnExplicitModeIsKeptDespiteTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // With umask 077, a file created with 0640 ends up as 0600, and with 022, 0666 becomes 0644; the
  // mode has to be set again after creation. The last case has nothing masked and checks that 0600
  // is not widened.
  for (const auto c : {Case{077, 0640}, Case{077, 0644}, Case{022, 0666}, Case{0, 0600}}) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.mode));
    TempDir dir;
    const auto target = dir / "key";
    // The umask belongs to the whole process, so it is restored before any assertion can leave the
    // test early.
    const mode_t previous = ::umask(c.umask);
    const auto written = writeFileAtomically(target, "secret", {.mode = c.mode});
    ::umask(previous);
    ASSERT_TRUE(written.isSuccess());
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask 07777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(status.st_mode & 07777, c.mode);
  }
}

}  // namespace
}  // namespace quantorium
