/*
 * Runs uploads and downloads against a real HTTP helper process that serves a temporary card
 * folder, while a separate emulator provides the command dispatcher the transfers queue in. The
 * fixture joins the two: a test starts a server with options that shape its replies, builds a
 * transfer for that server's port, and checks the result, the files on both sides and how often
 * the device was asked to interrupt. Across the failure cases, an earlier local copy must survive
 * unchanged and no partial file may remain. The last tests cover the interrupt command itself and
 * the mapping of card names to local names.
 */
#include "link/device/device_file_transfer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <fstream>

#include "foundation/named_loggers.h"
#include "link/transport/command_dispatcher.h"
#include "link/protocol/status_commands.h"
#include "link_test_support.h"
#include "log_capture.h"
#include "test_tools.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// The device's HTTP side as a child process serving a card folder.
class SdCardProcess {
 public:
  // Waits until the helper prints READY and takes the port from its "HTTP <port>" line: "HTTP
  // 8080" gives 8080, because the prefix is five characters long. If the process does not start,
  // or stays silent for 5 seconds, ready remains false and the caller has to check it.
  SdCardProcess(const QString& folder, const QStringList& extra = {}) {
    _process.setProgram(testing::testToolPath(TESMAR_SD_CARD_PATH));
    _process.setArguments(QStringList{"--sd-card", folder} + extra);
    _process.start();
    if (!_process.waitForStarted(5000)) return;
    while (!ready && _process.waitForReadyRead(5000)) {
      // Output arrives in arbitrary pieces, so only complete lines are taken; the start of a line
      // stays buffered until the rest arrives.
      while (_process.canReadLine()) {
        const QString line = QString::fromUtf8(_process.readLine()).trimmed();
        if (line.startsWith("HTTP ")) port = line.mid(5).toInt();
        if (line == "READY") ready = true;
      }
    }
  }
  // Closing the child's standard input is the request to end. If it is still running after 2
  // seconds it is killed, so a hanging helper cannot block the test run.
  ~SdCardProcess() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(2000)) {
      _process.kill();
      _process.waitForFinished(2000);
    }
  }
  bool ready = false;
  int port = 0;

 private:
  QProcess _process;
};

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// (1792 + 1) & 0xFF = 1. A block that is lost, doubled or moved therefore shows up in a
// comparison, which a plain counter could miss.
Bytes patternOf(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return b;
}

// A file that cannot be opened reads as empty, so comparing with non-empty content also proves
// that the file exists.
Bytes readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces an existing file, which lets the loops below reset
// their starting state.
void writeAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The two versions lie on either side of the feature checks: the old one has the shorter path
// limit and no interrupt command.
const VersionNumber kCurrentFirmware{3, 1, 0, 0};
const VersionNumber kOldFirmware{0, 9, 0, 0};

// The emulator is declared before the dispatcher and so outlives it. Commands go to the emulator
// and file contents to the helper process; the two share nothing but the test.
class DeviceFileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_emulator.ready);
    _dispatcher = testing::dispatcherFor(_emulator);
    ASSERT_TRUE(_dispatcher);
  }
  void TearDown() override {
    // Runs even when SetUp stopped early, hence the null check. The lost-link test has already
    // disposed the dispatcher by then, so dispose has to accept a second call.
    if (_dispatcher) _dispatcher->dispose("test end");
  }

  std::filesystem::path card() const { return std::filesystem::path(_card.path().toStdString()); }
  std::filesystem::path local() const { return std::filesystem::path(_local.path().toStdString()); }

  // The caller must keep the returned process for as long as transfers use its port, since
  // destroying it ends the server. EXPECT is used because ASSERT cannot return from a function
  // with a return value.
  std::unique_ptr<SdCardProcess> serve(const QStringList& extra = {}) {
    auto server = std::make_unique<SdCardProcess>(_card.path(), extra);
    EXPECT_TRUE(server->ready);
    return server;
  }

  // The interrupt callback only counts and reports success; no interrupt command reaches the
  // emulator through it. It captures the fixture, so the transfer must not outlive the test.
  std::unique_ptr<DeviceFileTransfer> transferTo(const SdCardProcess& server, VersionNumber firmware = kCurrentFirmware,
                                                 std::chrono::milliseconds inactivity = 10s) {
    return std::make_unique<DeviceFileTransfer>(
        "127.0.0.1", firmware, _dispatcher,
        [this]() -> DeviceTask<> {
          ++interrupts;
          co_return Success<>::empty();
        },
        "Device - ", DeviceFileTransfer::Settings{server.port, inactivity});
  }

  // The files of a local folder, to see that nothing half-written stays behind.
  static std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::EmulatorProcess _emulator;
  std::shared_ptr<CommandDispatcher> _dispatcher;
  QTemporaryDir _card;
  QTemporaryDir _local;
  int interrupts = 0;
};

TEST_F(DeviceFileTransferTest, UploadsAndDownloadsWithProgress) {
  // Sending the body in pieces with pauses gives the download time to report progress more than
  // once.
  auto server = serve({"--chunk", "35000:30"});
  auto transfer = transferTo(*server);
  const Bytes content = patternOf(700'000);

  // The space and the ampersand have to survive the request encoding: the file on the card must
  // carry exactly this name.
  auto uploaded = testing::await(transfer->uploadBytes(content, "/configs/a b&c.tesmarconfig", {}));
  ASSERT_TRUE(uploaded.isSuccess()) << uploaded.toString();
  EXPECT_EQ(uploaded.value(), "/configs/a b&c.tesmarconfig");
  EXPECT_EQ(readAll(card() / "configs" / "a b&c.tesmarconfig"), content);

  writeAll(local() / "source.bin", patternOf(1234));
  auto fromFile = testing::await(transfer->uploadFile(local() / "source.bin", "/data/source.bin", {}));
  ASSERT_TRUE(fromFile.isSuccess()) << fromFile.toString();
  EXPECT_EQ(readAll(card() / "data" / "source.bin"), patternOf(1234));

  // Capturing starts after the uploads, so the percentages counted below belong to the download
  // alone.
  LogCapture log(tesmarCommunicationLog());
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  auto downloaded = testing::await(transfer->downloadFile(
      "/configs/a b&c.tesmarconfig", local() / "copy.bin",
      [&](std::int64_t received, std::int64_t total) { reports.emplace_back(received, total); }, {}));
  ASSERT_TRUE(downloaded.isSuccess()) << downloaded.toString();
  EXPECT_EQ(downloaded.value(), local() / "copy.bin");
  EXPECT_EQ(readAll(local() / "copy.bin"), content);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.back(), std::make_pair(std::int64_t(700'000), std::int64_t(700'000)));
  // Progress may repeat a value but must not go back.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
  // Many reports can fall within the same ten percent, yet each step may be logged only once. Zero
  // is accepted as well, because a large piece can jump over a step; only 100% must appear exactly
  // once.
  for (int percent = 0; percent <= 100; percent += 10) {
    EXPECT_LE(log.count("Download progress of file to " + (local() / "copy.bin").string() + ": " + std::to_string(percent) + "%"), 1);
  }
  EXPECT_EQ(log.count(": 100%"), 1);
  EXPECT_EQ(interrupts, 0);
  // The exact list also shows that no temporary file was left beside the finished copy.
  EXPECT_EQ(filesIn(local()), (std::vector<std::string>{"copy.bin", "source.bin"}));
}

TEST_F(DeviceFileTransferTest, RefusedDownloadsKeepTheEarlierCopy) {
  writeAll(card() / "rec.bin", patternOf(5000));
  struct Case {
    const char* name;
    QStringList options;
    bool tooBig;
    const char* message;  // nullptr: the client's own words
  };
  // An announced 2,000,000,000 bytes is refused, while the next test gets through with one byte
  // less. A reply without a length counts as too big, since its size cannot be checked beforehand.
  const std::vector<Case> cases = {
      {"no content length", {"--no-content-length"}, true, "Download cancelled due to file size limit"},
      {"2 000 000 000 announced", {"--announce-length", "2000000000"}, true, "Download cancelled due to file size limit"},
      {"missing on the card", {}, false, "HTTP error: 404 Not Found"},
      {"link closed inside the body", {"--cut-after", "3000"}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = serve(c.options);
    auto transfer = transferTo(*server);
    // Puts the earlier copy back for each case, so every check starts from the same three bytes.
    writeAll(local() / "rec.bin", {1, 2, 3});
    bool called = false;
    const bool missing = std::string(c.name) == "missing on the card";
    auto result = testing::await(transfer->downloadFile(std::string(missing ? "/nothing.bin" : "/rec.bin"),
                                                        local() / "rec.bin",
                                                        [&](std::int64_t, std::int64_t) { called = true; }, {}));
    ASSERT_TRUE(result.hasFailureValue());
    if (c.message) EXPECT_EQ(result.failure()->message(), c.message);
    EXPECT_FALSE(result.failure()->message().empty());
    // When the link breaks inside the body the status was already 200. The message must name the
    // real cause, not report a successful status as the error.
    EXPECT_EQ(result.failure()->message().find("HTTP error: 200"), std::string::npos) << result.failure()->message();
    EXPECT_EQ(result.failure()->is<FileTooBigSensorControllerFailure>(), c.tooBig);
    EXPECT_FALSE(result.failure()->cancelled());
    // Refusals decided from the reply's head must come before any progress. The cut link may have
    // delivered bytes first, so that case is left out.
    if (c.message) EXPECT_FALSE(called);
    EXPECT_EQ(readAll(local() / "rec.bin"), (Bytes{1, 2, 3}));
    EXPECT_EQ(filesIn(local()), std::vector<std::string>{"rec.bin"});
    EXPECT_EQ(interrupts, 0);
  }
}

TEST_F(DeviceFileTransferTest, CancellingADownloadStopsItAndInterruptsTheDevice) {
  writeAll(card() / "rec.bin", patternOf(400'000));
  // Announced just below the limit and never completed: allowed, and it runs until cancelled.
  auto server = serve({"--announce-length", "1999999999", "--chunk", "20000:20"});
  auto transfer = transferTo(*server);
  writeAll(local() / "rec.bin", {9});
  TransferCancellationToken token;
  std::int64_t announced = 0;
  auto result = testing::await(transfer->downloadFile(
      "/rec.bin", local() / "rec.bin",
      [&](std::int64_t received, std::int64_t total) {
        // The total comes from the announced length, not from the 400,000 bytes the card file
        // really has.
        announced = total;
        // Cancels from inside the transfer's own progress callback, so the download has to cope
        // with being stopped while it is still reporting. Further reports may cancel again, yet
        // the device is interrupted once.
        if (received >= 60'000) token.cancel();
      },
      token));
  ASSERT_TRUE(result.hasFailureValue());
  EXPECT_EQ(result.failure()->message(), "Download cancelled");
  EXPECT_TRUE(result.failure()->cancelled());
  EXPECT_EQ(announced, 1'999'999'999);
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(readAll(local() / "rec.bin"), Bytes{9});
  EXPECT_EQ(filesIn(local()), std::vector<std::string>{"rec.bin"});
  // The token keeps its registration; cancelling again touches nothing that has ended.
  token.cancel();
  EXPECT_EQ(interrupts, 1);
}

TEST_F(DeviceFileTransferTest, CancellingAnUploadInterruptsTheDevice) {
  // The server never answers the upload, so it is still pending when the timer fires after 300 ms.
  auto server = serve({"--no-upload-reply"});
  auto transfer = transferTo(*server);
  TransferCancellationToken token;
  // The lambda cancels a copy of the token. Copies share their state, otherwise the upload would
  // not notice.
  QTimer::singleShot(300, [token]() mutable { token.cancel(); });
  auto result = testing::await(transfer->uploadBytes(patternOf(1000), "/x.bin", token));
  ASSERT_TRUE(result.hasFailureValue());
  EXPECT_EQ(result.failure()->message(), "Upload cancelled");
  EXPECT_TRUE(result.failure()->cancelled());
  EXPECT_EQ(interrupts, 1);
}

// A device that answers an upload with a malformed reply before the body is read: the reply was
// deleted later than the body it still read from (a use after free under ASan).
TEST_F(DeviceFileTransferTest, AMalformedEarlyAnswerToAnUploadFailsWithoutOutlivingTheBody) {
  // A bare socket server stands in for the helper process because it must answer with a broken
  // status line as soon as a client connects, without reading the request.
  QTcpServer device;
  ASSERT_TRUE(device.listen(QHostAddress::LocalHost));
  QObject::connect(&device, &QTcpServer::newConnection, [&device] {
    while (QTcpSocket* socket = device.nextPendingConnection()) {
      socket->write("HTTP/1.1 25\r\n\r\n");
      socket->disconnectFromHost();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  DeviceFileTransfer transfer("127.0.0.1", kCurrentFirmware, _dispatcher, {}, "Device - ",
                              DeviceFileTransfer::Settings{device.serverPort(), 5s});
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Four million bytes are far more than is sent at once, so the answer arrives while the body
    // is still going out.
    auto result = testing::await(transfer.uploadBytes(patternOf(4'000'000), "/x.bin", {}));
    ASSERT_TRUE(result.hasFailureValue());
    EXPECT_FALSE(result.failure()->cancelled());
    // The reply's deferred deletion runs here, after the upload's frame has gone.
    testing::drainEvents();
  }
}

TEST_F(DeviceFileTransferTest, AStalledTransferTimesOutAndReleasesTheCommandQueue) {
  writeAll(card() / "rec.bin", patternOf(100'000));
  auto server = serve({"--stall-after", "30000"});
  // The limit is far below the 5 seconds the stop command is given, so the stall check has to be
  // what frees the queue.
  auto transfer = transferTo(*server, kCurrentFirmware, 400ms);
  writeAll(local() / "rec.bin", {7, 7});
  testing::Pending download(transfer->downloadFile("/rec.bin", local() / "rec.bin", {}, {}));
  // Lets the download take its place in the queue first; the stop command would otherwise run
  // ahead of it and prove nothing.
  testing::pumpFor(50ms);
  // Queued behind the download: it runs once the stalled download has given up.
  testing::Pending stop(_dispatcher->sendCommand(Commands::actionCommands().stop));
  ASSERT_TRUE(stop.waitDone(5s));
  // Transfers and commands share one queue, so a finished stop means the download has already
  // ended.
  ASSERT_TRUE(download.done());
  ASSERT_TRUE(download.value().hasFailureValue());
  EXPECT_EQ(download.value().failure()->message(), "Download stalled: nothing moved for 400 ms");
  EXPECT_FALSE(download.value().failure()->cancelled());
  EXPECT_TRUE(stop.value().isSuccess()) << stop.value().toString();
  EXPECT_EQ(readAll(local() / "rec.bin"), (Bytes{7, 7}));
  EXPECT_EQ(filesIn(local()), std::vector<std::string>{"rec.bin"});
  // A stall interrupts the device as a cancellation does, but the failure is not marked as
  // cancelled, so callers can tell a timeout from a user's choice.
  EXPECT_EQ(interrupts, 1);

  auto silent = serve({"--no-upload-reply"});
  auto uploads = transferTo(*silent, kCurrentFirmware, 300ms);
  auto upload = testing::await(uploads->uploadBytes(patternOf(10), "/y.bin", {}));
  ASSERT_TRUE(upload.hasFailureValue());
  EXPECT_EQ(upload.failure()->message(), "Upload stalled: nothing moved for 300 ms");
  EXPECT_EQ(interrupts, 2);
}

TEST_F(DeviceFileTransferTest, LosingTheLinkCancelsADownload) {
  writeAll(card() / "rec.bin", patternOf(100'000));
  auto server = serve({"--stall-after", "10000"});
  auto transfer = transferTo(*server);
  testing::Pending download(transfer->downloadFile("/rec.bin", local() / "rec.bin", {}, {}));
  // Time for the download to start and reach its stall; the 10-second inactivity limit is still
  // far off when the link goes.
  testing::pumpFor(200ms);
  _dispatcher->dispose("link lost");
  ASSERT_TRUE(download.waitDone());
  ASSERT_TRUE(download.value().hasFailureValue());
  EXPECT_EQ(download.value().failure()->message(), "Download cancelled");
  EXPECT_TRUE(download.value().failure()->cancelled());
  // There was no earlier copy this time, so a failed download must leave no file under the target
  // name.
  EXPECT_FALSE(std::filesystem::exists(local() / "rec.bin"));
}

TEST_F(DeviceFileTransferTest, UploadFailuresAndPathRules) {
  // Even another 2xx status counts as a failed upload; the code goes into both the message and the
  // detail.
  auto server = serve({"--upload-status", "201"});
  auto transfer = transferTo(*server);
  auto created = testing::await(transfer->uploadBytes(patternOf(10), "/x.bin", {}));
  ASSERT_TRUE(created.hasFailureValue());
  EXPECT_EQ(created.failure()->message(), "Failed to upload file (status code: 201)");
  EXPECT_EQ(created.failure()->detail(), "HTTP 201");
  EXPECT_FALSE(created.failure()->cancelled());

  // The local file cannot be read, so there is no HTTP status to report and the message ends
  // without one.
  auto unreadable = testing::await(transfer->uploadFile(local() / "missing.bin", "/x.bin", {}));
  ASSERT_TRUE(unreadable.hasFailureValue());
  EXPECT_EQ(unreadable.failure()->message(), "Failed to upload file");

  // The leading slash counts: one slash and 63 letters make 64 characters. Old firmware takes 64
  // and refuses 65, and 128 is refused even for current firmware.
  const std::string path64 = "/" + std::string(63, 'a');
  const std::string path65 = "/" + std::string(64, 'a');
  const std::string path128 = "/" + std::string(127, 'a');
  auto old = transferTo(*server, kOldFirmware);
  struct Case {
    const char* name;
    std::function<DeviceTask<>()> run;
    const char* message;  // nullptr: not refused by the path rule
  };
  // Reduces transfers with different result types to one task type for the table, keeping the
  // failure and dropping the value. It captures nothing and takes the task by value, so the
  // coroutine owns what it awaits.
  auto unit = [](auto task) -> DeviceTask<> {
    auto r = co_await std::move(task);
    if (r.hasFailureValue()) co_return Failure(*r.failure());
    co_return Success<>::empty();
  };
  // The source must exist, or the upload cases could fail for a missing file and hide the path
  // rule.
  writeAll(local() / "s.bin", {1});
  const std::vector<Case> cases = {
      {"bytes, 128 characters, any firmware", [&] { return unit(transfer->uploadBytes({1}, path128, {})); }, "File name too long"},
      {"file, 65 characters, old firmware", [&] { return unit(old->uploadFile(local() / "s.bin", path65, {})); }, "File name too long"},
      {"download, 65 characters, old firmware", [&] { return unit(old->downloadFile(path65, local() / "d.bin", {}, {})); },
       "Firmware version does not support long file names"},
      {"file, 64 characters, old firmware", [&] { return unit(old->uploadFile(local() / "s.bin", path64, {})); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = testing::await(c.run());
    // A path that passes the rule still fails here, but with the server's 201, which proves that
    // the request went out.
    if (c.message) {
      ASSERT_TRUE(result.hasFailureValue());
      EXPECT_EQ(result.failure()->message(), c.message);
      EXPECT_EQ(result.failure()->detail(), c.message);
    } else {
      // Reaches the card, which answers 201 here.
      ASSERT_TRUE(result.hasFailureValue());
      EXPECT_EQ(result.failure()->message(), "Failed to upload file (status code: 201)");
    }
  }
}

TEST_F(DeviceFileTransferTest, TheInterruptCommandGoesOnlyToFirmwareThatKnowsIt) {
  LogCapture log(tesmarCommunicationLog());
  EXPECT_TRUE(testing::await(sendInterruptTransfer(*_dispatcher, kCurrentFirmware)).isSuccess());
  EXPECT_TRUE(log.contains("Sending interrupt transfer command to device"));
  EXPECT_TRUE(log.contains("InterruptTransfer()"));
  LogCapture old(tesmarCommunicationLog());
  // Leaving the command out for old firmware is reported as success, so a caller that cancels a
  // transfer need not check the version first.
  EXPECT_TRUE(testing::await(sendInterruptTransfer(*_dispatcher, kOldFirmware)).isSuccess());
  EXPECT_TRUE(old.contains("Firmware does not support interrupt transfer command"));
  EXPECT_FALSE(old.contains("InterruptTransfer()"));
}

// Separators, reserved characters and control characters each become an underscore, and a pair of
// dots becomes one: "../../etc/passwd" turns into four underscores, "etc", one more and "passwd".
// Empty and dot-only names end up as a single underscore, and letters such as ü are kept.
TEST(SdCardNameTest, NamesFromTheCardBecomeSafeLocalNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"REC_0001", "REC_0001"},
      {"../../etc/passwd", "____etc_passwd"},
      {"/abs/path.bin", "_abs_path.bin"},
      {"a\\b:c*?\"<>|", "a_b_c______"},
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {"x..y", "x_y"},
      {std::string("tab\tnew\nline"), "tab_new_line"},
      {"Messung Müller", "Messung Müller"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(localFileNameOf(in), out) << in;
  // In UTF-8 the ü takes two bytes, so the name has 201. Cutting it at 200 would leave half a
  // character, so the whole ü is dropped and 199 remain.
  const std::string longName = std::string(199, 'a') + "ü";
  EXPECT_EQ(localFileNameOf(longName), std::string(199, 'a'));
  // "../x" must stay inside the given folder; its parent would otherwise be /tmp.
  EXPECT_EQ(localPathFor("/tmp/in", "../x").parent_path(), std::filesystem::path("/tmp/in"));
}

}  // namespace
}  // namespace quantorium
