/*
 * Exercises the on-disk layout and failure handling of section files and note files, plus some
 * list and stream helpers, against real files in a temporary directory. The section tests drive a
 * writer through open, add, flush and done, then read the raw bytes back and follow the stored
 * offset to the header part. The note tests push notes through a stream to a file written by a
 * worker, wait for it with a time limit, and parse the blocks between separators. A FIFO stands in
 * for a hung disk, to show that destroying or deleting a notes file does not wait for a blocked
 * open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <fstream>
#include <sstream>

#include "foundation/named_loggers.h"
#include "foundation/stranded_workers.h"
#include "log_capture.h"
#include "schemas/util.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/recording_notes_file.h"
#include "tesmar_files/section_file.h"
#include "tesmar_files/tesmar_file_io.h"
#include "tesmar_files_test_support.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;
using testing::Bytes;
using testing::runTask;

Bytes separatorBytes() { return Bytes(zb::zelvoBufferSeparator().begin(), zb::zelvoBufferSeparator().end()); }

// Reads the eight-byte big-endian offset stored at the given position. The span has a fixed length
// and nothing checks the file size, so the caller must pass at least position + 8 bytes.
std::uint64_t headerPartOffsetAt(const Bytes& file, std::size_t position) {
  return tesmar_format::readUint64BigEndian(std::span<const std::uint8_t, 8>(file.data() + position, 8));
}

TEST(SectionFileTest, ChunksFromSixteenAndTheHeaderPartAtH) {
  testing::TempDir dir;
  WriteTmpFile section(dir / "run.tesmar_section", tesmar_format::kSectionHeader);
  const Bytes provisional{7, 7, 7};
  ASSERT_TRUE(section.openWrite(provisional).isSuccess());
  ASSERT_TRUE(section.openWrite(provisional).isSuccess());  // a second open writes nothing more
  // A non-empty provisional header goes to a file of its own beside the section, named by
  // appending "_header" to the section's path. It exists only until done() has written the final
  // header part.
  ASSERT_TRUE(section.sideFile().has_value());
  EXPECT_EQ(section.sideFile()->string(), (dir / "run.tesmar_section_header").string());
  EXPECT_EQ(testing::readBytes(*section.sideFile()), provisional);

  const Bytes chunkA{1, 2, 3}, chunkB{4, 5};
  ASSERT_TRUE(section.add(chunkA).isSuccess());
  ASSERT_TRUE(section.add(separatorBytes()).isSuccess());
  ASSERT_TRUE(section.add(chunkB).isSuccess());
  ASSERT_TRUE(section.add(separatorBytes()).isSuccess());
  ASSERT_TRUE(section.flush().isSuccess());
  const Bytes sensorHeader{9, 9}, chunkIndex{8};
  ASSERT_TRUE(section.done({sensorHeader, separatorBytes(), chunkIndex, separatorBytes()}).isSuccess());
  EXPECT_FALSE(std::filesystem::exists(*section.sideFile()));

  const auto file = testing::readBytes(section.file());
  const auto header = tesmar_format::kSectionHeader.toBytes();
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), Bytes(header.begin(), header.end()));
  const auto h = headerPartOffsetAt(file, 8);
  // 16 bytes of prefix (8 of section header, 8 of offset), then chunkA with 3, a separator with
  // 22, chunkB with 2 and another separator with 22: the header part starts at 65.
  EXPECT_EQ(h, 16u + 3 + 22 + 2 + 22);
  EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 19), chunkA);
  Bytes headerPart = sensorHeader;
  for (const auto& block : {separatorBytes(), chunkIndex, separatorBytes()}) headerPart.insert(headerPart.end(), block.begin(), block.end());
  // Comparing through to the end of the file also proves that nothing follows the header part,
  // here 2 + 22 + 1 + 22 = 47 bytes.
  EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(h), file.end()), headerPart);
}

TEST(SectionFileTest, EmptySectionsAndSectionsWithoutHeader) {
  testing::TempDir dir;
  struct Case {
    std::optional<MagicNumberAndVersion> header;
    std::size_t offsetAt;
    std::uint64_t h;
  };
  // With no chunks the header part follows the prefix directly. A section header puts the offset
  // at 8 and h at 16; without one the offset field comes first, at 0, and h is 8. The files are
  // thus 39 and 31 bytes long.
  for (const auto& c : {Case{tesmar_format::kSectionHeader, 8, 16}, Case{std::nullopt, 0, 8}}) {
    WriteTmpFile section(dir / ("s" + std::to_string(c.h)), c.header);
    // An empty provisional header creates no side file.
    ASSERT_TRUE(section.openWrite({}).isSuccess());
    EXPECT_FALSE(section.sideFile().has_value());
    ASSERT_TRUE(section.done({Bytes{1}, separatorBytes()}).isSuccess());
    const auto file = testing::readBytes(section.file());
    EXPECT_EQ(headerPartOffsetAt(file, c.offsetAt), c.h);
    EXPECT_EQ(file.size(), c.h + 1 + 22);
  }
}

TEST(SectionFileTest, FinishingFailuresArePassedOnAndDisposeRemovesEverything) {
  testing::TempDir dir;
  WriteTmpFile never(dir / "never", tesmar_format::kSectionHeader);
  // Adding before openWrite() reports success yet creates no file; the missing open surfaces as a
  // failure only in done().
  EXPECT_TRUE(never.add(Bytes{1}).isSuccess());
  EXPECT_FALSE(std::filesystem::exists(never.file()));
  const auto neverDone = never.done({});
  ASSERT_TRUE(neverDone.isFailure());
  EXPECT_EQ(neverDone.failure(), "Cannot close file, because it was never opened");

  // The file vanished before its header part could be written: the section is not reported as written.
  WriteTmpFile vanished(dir / "vanished", tesmar_format::kSectionHeader);
  ASSERT_TRUE(vanished.openWrite(Bytes{1}).isSuccess());
  std::filesystem::remove(vanished.file());
  EXPECT_TRUE(vanished.done({Bytes{1}}).isFailure());
  vanished.dispose();

  WriteTmpFile disposed(dir / "disposed", tesmar_format::kSectionHeader);
  ASSERT_TRUE(disposed.openWrite(Bytes{1}).isSuccess());
  disposed.dispose();
  // Covers all three writers above: the unopened one left nothing, and dispose() also cleared the
  // side file of the section that had vanished.
  EXPECT_EQ(dir.names(), std::vector<std::string>{});

  testing::writeBytes(dir / "plain", {1});
  // The parent of this path is a regular file, so the open must fail whatever the user's
  // permissions.
  WriteTmpFile unwritable(dir / "plain" / "section", tesmar_format::kSectionHeader);
  EXPECT_TRUE(unwritable.openWrite({}).isFailure());
}

// A section whose first bytes were overwritten after it was opened is damaged: neither finishing
// it nor copying it into a container goes on as if it were whole.
TEST(SectionFileTest, ASectionWithoutItsHeaderIsRefused) {
  testing::TempDir dir;
  const auto damage = [](const std::filesystem::path& file) {
    // Opening for both reading and writing keeps the existing content; output mode alone would
    // truncate the file. Only the first four bytes change, and the stream's destructor flushes
    // them before the lambda returns.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.write("\0\0\0\0", 4);
  };
  WriteTmpFile unfinished(dir / "unfinished", tesmar_format::kSectionHeader);
  ASSERT_TRUE(unfinished.openWrite({}).isSuccess());
  ASSERT_TRUE(unfinished.add(Bytes{1, 2}).isSuccess());
  ASSERT_TRUE(unfinished.flush().isSuccess());
  damage(unfinished.file());
  const auto done = unfinished.done({Bytes{1}, separatorBytes()});
  ASSERT_TRUE(done.isFailure());
  EXPECT_NE(done.failure()->find("does not begin with the section header"), std::string::npos) << *done.failure();

  WriteTmpFile finished(dir / "finished", tesmar_format::kSectionHeader);
  ASSERT_TRUE(finished.openWrite({}).isSuccess());
  ASSERT_TRUE(finished.done({Bytes{1}, separatorBytes()}).isSuccess());
  std::ostringstream container;
  // The same file copies successfully while intact, so the refusal further down can only come from
  // the damage.
  ASSERT_TRUE(writeTmpFilesIntoCompoundFile(container, {finished.file()}, tesmar_format::kSectionHeader).isSuccess());
  damage(finished.file());
  std::ostringstream again;
  const auto copied = writeTmpFilesIntoCompoundFile(again, {finished.file()}, tesmar_format::kSectionHeader);
  ASSERT_TRUE(copied.isFailure());
  EXPECT_NE(copied.failure()->find("does not begin with the section header"), std::string::npos) << *copied.failure();
}

class NotesFileTest : public ::testing::Test {
 protected:
  // Sends the notes through a stream, closes it so that the file can finish, and reads the result
  // back. The checks are EXPECT rather than ASSERT because ASSERT needs a function returning void;
  // a failed read therefore yields an empty list.
  std::vector<TimeInMsToNote> writeAndRead(const std::vector<TesmarNote>& notes) {
    TmpNoteFile file(_dir / "run.tesmar_notes");
    file.openWrite();
    StreamController<TesmarNote> stream;
    file.addStream(stream.stream());
    for (const auto& note : notes) stream.add(note);
    stream.close();
    EXPECT_TRUE(runTask(file.waitUntilDone(Clock::system(), std::chrono::seconds(5))));
    auto read = runTask(file.read());
    EXPECT_TRUE(read.isSuccess());
    return read.isSuccess() ? read.value() : std::vector<TimeInMsToNote>{};
  }

  testing::TempDir _dir;
  testing::LogCapture _log{measurementIoLog()};
};

TEST_F(NotesFileTest, NotesReadBackInOrderWithTheirTimes) {
  EXPECT_EQ(writeAndRead({}), std::vector<TimeInMsToNote>{});
  EXPECT_EQ(testing::readBytes(_dir / "run.tesmar_notes").size(), 0u);
  const auto notes = writeAndRead({{1500, "start"}, {0, ""}, {-20, "before"}, {90'000, "a ZELVO-BUFFER-SEPARATOR b"}});
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0], (TimeInMsToNote{1500, "start"}));
  EXPECT_EQ(notes[1], (TimeInMsToNote{0, ""}));
  EXPECT_EQ(notes[2], (TimeInMsToNote{-20, "before"}));
  EXPECT_EQ(notes[3].timeInMs, 90'000);
  // One separator per note. The last note spells out the separator's name in its text, and that
  // must not count as a fifth match.
  EXPECT_EQ(zb::Kmp::findAllIndices(zb::zelvoBufferSeparator(), testing::readBytes(_dir / "run.tesmar_notes")).size(), 4u);
}

TEST_F(NotesFileTest, PartialAndTextlessBlocksAreLeftOut) {
  const auto block = [](std::optional<std::string> text, std::uint32_t time) {
    auto bytes = zb::TimeStampNoteObjectBuilder{.relativeTimestampMs = time, .note = std::move(text)}.toBytes();
    return bytes;
  };
  Bytes file;
  // Of the five blocks only "one" and "three" survive. The second has no text, the third cannot be
  // decoded, and the last is complete in itself but lacks the closing separator, so it counts as
  // still being written.
  for (const auto& part : {block("one", 1), separatorBytes(), block(std::nullopt, 2), separatorBytes(), Bytes{0xDE, 0xAD},
                           separatorBytes(), block("three", 3), separatorBytes(), block("unfinished", 4)}) {
    file.insert(file.end(), part.begin(), part.end());
  }
  EXPECT_EQ(TmpNoteFile::parse(file), (std::vector<TimeInMsToNote>{{1, "one"}, {3, "three"}}));
  EXPECT_TRUE(_log.contains("Note is null, skipping"));
  EXPECT_TRUE(_log.contains("Damaged note skipped"));
}

TEST_F(NotesFileTest, ANeverOpenedFileTouchesNothing) {
  TmpNoteFile file(_dir / "x_notes");
  file.done();
  EXPECT_TRUE(_log.contains("Cannot close file, because it was never opened"));
  file.tryDelete();
  EXPECT_TRUE(_log.contains("Tmp note file was never opened, skipping delete"));
  EXPECT_TRUE(runTask(file.read()).isFailure());
  EXPECT_EQ(_dir.names(), std::vector<std::string>{});

  // The opened counterpart: done() ends the writing, the wait lets the worker finish, and only
  // then does tryDelete() run, leaving the directory empty.
  TmpNoteFile opened(_dir / "y_notes");
  opened.openWrite();
  opened.add({.relativeTimestampMs = 1, .note = "n"});
  opened.done();
  EXPECT_TRUE(runTask(opened.waitUntilDone(Clock::system(), std::chrono::seconds(5))));
  opened.tryDelete();
  EXPECT_EQ(_dir.names(), std::vector<std::string>{});
}

// A FIFO without a reader holds the notes worker in its open() as a hung disk would; opening the
// read end (at the latest after 3 s, so a blocking owner fails the timing instead of hanging) lets
// it go on.
class StuckNotesFile {
 public:
  explicit StuckNotesFile(std::filesystem::path path) : _path(std::move(path)) {
    EXPECT_EQ(::mkfifo(_path.c_str(), 0600), 0);
    _releaser = std::thread([this] {
      std::unique_lock lock(_mutex);
      _changed.wait_for(lock, std::chrono::seconds(3), [this] { return _released; });
      // A non-blocking open of the read end returns at once even without a writer, so this thread
      // cannot get stuck itself.
      _reader = ::open(_path.c_str(), O_RDONLY | O_NONBLOCK);
    });
  }
  ~StuckNotesFile() {
    release();
    // Waits up to 5 s for the count of stranded workers to fall back to its starting value. The
    // read end is closed only afterwards, because writing to a FIFO with no reader raises SIGPIPE.
    for (int i = 0; i < 500 && _stranded.running() > _strandedBefore; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(_stranded.running(), _strandedBefore);
    if (_reader >= 0) ::close(_reader);
  }
  // May be called repeatedly: the destructor calls it again after a test has done so, and
  // joinable() skips the second join. The join also makes _reader readable without the lock.
  void release() {
    {
      std::lock_guard lock(_mutex);
      _released = true;
    }
    _changed.notify_all();
    if (_releaser.joinable()) _releaser.join();
  }

 private:
  std::filesystem::path _path;
  StrandedWorkers _stranded;
  // Baseline taken before the test starts its own worker. It is initialized from _stranded and so
  // must be declared after it.
  const int _strandedBefore = _stranded.running();
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _released = false;
  int _reader = -1;
  std::thread _releaser;
};

// Each FIFO has to exist before openWrite(), otherwise the worker would have nothing to block on.
// Both time limits are measured before the FIFO is released; an owner that waited for the worker
// would be held for about 3 s and miss the 500 ms limit.
TEST_F(NotesFileTest, AStuckWriteHoldsNeitherTheDestructorNorTheDeleteOfItsOwner) {
  using Clock = std::chrono::steady_clock;
  {
    StuckNotesFile stuck(_dir / "dropped_notes");
    const auto started = Clock::now();
    {
      TmpNoteFile file(_dir / "dropped_notes");
      file.openWrite();
    }
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500));
  }
  {
    StuckNotesFile stuck(_dir / "deleted_notes");
    TmpNoteFile file(_dir / "deleted_notes");
    file.openWrite();
    file.add({.relativeTimestampMs = 1, .note = "late"});
    const auto started = Clock::now();
    file.tryDelete();
    EXPECT_LT(Clock::now() - started, WorkerThread::kDestructionGrace + std::chrono::milliseconds(500));
    // Deleted once the stuck write returned.
    stuck.release();
    for (int i = 0; i < 500 && std::filesystem::exists(_dir / "deleted_notes"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(_dir / "deleted_notes"));
  }
}

TEST(TesmarFileIoTest, ListAndStreamHelpers) {
  struct Item {
    char letter;
    int n;
  };
  // The first item for each key wins and the order is kept: {'a', 2} is dropped in favour of {'a',
  // 1}.
  const auto distinct = distinctBy(std::vector<Item>{{'a', 1}, {'b', 1}, {'a', 2}}, [](const Item& i) { return i.letter; });
  ASSERT_EQ(distinct.size(), 2u);
  EXPECT_EQ(distinct[0].n, 1);
  EXPECT_EQ(distinct[1].letter, 'b');

  // Sample count times interval, cut to whole seconds: 1000 × 1500 µs is 1.5 s and gives 1 s.
  EXPECT_EQ(measurementLengthFrom(1000, std::chrono::microseconds(1500)), std::chrono::seconds(1));
  EXPECT_EQ(measurementLengthFrom(1000, std::chrono::microseconds(10'000)), std::chrono::seconds(10));

  // Lists hold up to 240,000 items and closing the source sends the remainder, here a single item.
  // An exact multiple adds no empty list at the end, and an empty source yields no list but still
  // signals the end.
  for (const auto& [count, sizes] : std::vector<std::pair<int, std::vector<std::size_t>>>{
           {480'001, {240'000, 240'000, 1}}, {240'000, {240'000}}, {0, {}}}) {
    StreamController<int> source;
    Chunker<int> chunker(source.stream());
    std::vector<std::size_t> seen;
    bool ended = false;
    auto subscription = chunker.stream().listen([&](const std::vector<int>& list) { seen.push_back(list.size()); },
                                                [&] { ended = true; });
    for (int i = 0; i < count; ++i) source.add(i);
    source.close();
    // Checked straight after close() without waiting, so the chunker has to deliver its lists and
    // the end signal synchronously.
    EXPECT_EQ(seen, sizes) << count;
    EXPECT_TRUE(ended);
  }

  StreamController<int> controller;
  closeAlways(controller);
  // Closing an already closed controller must be harmless.
  closeAlways(controller);
  EXPECT_TRUE(controller.isClosed());
}

}  // namespace
}  // namespace quantorium
