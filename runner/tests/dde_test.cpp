/*
 * Checks the DDE exchange between the application and a database program at several levels: the
 * engine alone, the byte frames, a local socket server, registration of a file with a database
 * program, and the receiver of window messages with its event queue. Engine tests call the engine
 * directly and read back the texts, the connection state and the recorded window. Socket tests
 * share one folder per test, where both sides meet under "dde-" plus the service name. Server and
 * test run on the same event loop, so a test that waits has to pump that loop instead of blocking.
 * Idle and transaction limits are checked with a virtual clock that the test advances itself.
 */
#include <gtest/gtest.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <thread>

#include <fstream>
#include <nlohmann/json.hpp>

#include "dde_bridge.h"
#include "dde_server_engine.h"
#include "copy_data.h"
#include "dde_wire.h"
#include "foundation/named_loggers.h"
#include "local_dde.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Keeps the whole history of what was done to the window, so a test can compare it in one step:
// enabled equal to {false, true} means disabled once, then enabled once, with no repeated call in
// between.
struct WindowRecord {
  std::vector<bool> enabled;
  int raised = 0;
  std::vector<EncodableMap> events;

  // The callbacks capture this, so the record must stay in place and outlive whatever holds the
  // links. As a fixture member it does outlive the servers and receivers that are local to a test
  // body.
  DdeEngineLinks links() {
    return {
        .enableWindow = [this](bool on) { enabled.push_back(on); },
        .bringToFront = [this] { ++raised; },
        .queueEvent =
            [this](const std::string& name, EncodableMap fields) {
              // The name joins the fields under the key "event", so a single map comparison covers
              // both the event and its data.
              fields.set("event", name);
              events.push_back(std::move(fields));
            },
    };
  }
};

// Members are initialised in declaration order. The engine is built from the three objects above
// it, so it has to stay last; it is then also destroyed first.
class DdeEngineTest : public ::testing::Test {
 protected:
  DdeServer texts;
  DatabaseConnectionState connection;
  WindowRecord window;
  DdeServerEngine engine{texts, connection, window.links()};
};

// The service name is compared with its case: "Zelvo-Quantorium-Starter" is refused although the
// topic is known. An empty service or topic is refused like an unknown one.
TEST_F(DdeEngineTest, OnlyTheServiceWithAKnownTopicIsAccepted) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"zelvo-quantorium-starter", "connect", true},       {"zelvo-quantorium-starter", "end of transfer", true},
      {"zelvo-quantorium-starter", "countappclose", true}, {"zelvo-quantorium-starter", "status", false},
      {"zelvo-quantorium-starter", "", false},             {"Zelvo-Quantorium-Starter", "connect", false},
      {"", "connect", false},
  };
  for (const auto& [service, topic, accepted] : cases) {
    SCOPED_TRACE(service + "/" + topic);
    EXPECT_EQ(engine.connect(service, topic), accepted);
  }
}

TEST_F(DdeEngineTest, AVisitIdCountsOnlyAsAWholeNonZeroNumber) {
  // Leading blanks and a sign are accepted, anything after the digits is not, so "123 " gives no
  // value while " \t+7" gives 7. "-1" wraps to 4294967295. "99999999999" gives the same number by
  // being capped, not wrapped: reduced modulo 2^32 it would be 1215752191.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"123", 123u},           {" \t+7", 7u},           {"-1", 4294967295u}, {"99999999999", 4294967295u},
      {"12a", std::nullopt},   {"", std::nullopt},      {"0", std::nullopt}, {"-", std::nullopt},
      {"123 ", std::nullopt},
  };
  for (const auto& [text, visit] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseVisitId(text), visit);
  }
  // Pokes that do not count are still acknowledged and change nothing.
  EXPECT_EQ(engine.poke("visitid", std::string("12a\0", 4)), kDdeAcknowledged);
  EXPECT_FALSE(connection.read().connected);
  // The explicit length of 4 puts the closing zero byte into the string, which a plain literal
  // would leave out. The three digits before it are read as 123, so the zero does not count as
  // trailing text.
  EXPECT_EQ(engine.poke("visitid", std::string("123\0", 4)), kDdeAcknowledged);
  EXPECT_EQ(connection.read().visitId, 123u);
  EXPECT_TRUE(connection.read().connected);
  // A poked visit leaves the window where it is. The window-message route raises it for the same
  // item.
  EXPECT_EQ(window.raised, 0);
}

TEST_F(DdeEngineTest, PokesKeepPatientBytesAndOpenFilesAndExecutesAnswerOnTheConnectTopicOnly) {
  // The text ends at the first zero byte, so "junk" is dropped. The bytes before it are kept
  // unconverted: 0xfc stays a single byte and is not turned into UTF-8.
  EXPECT_EQ(engine.poke("patientname", std::string("M\xfcller\0junk", 11)), kDdeAcknowledged);
  EXPECT_EQ(texts.patientText("patientname"), "M\xfcller");
  EXPECT_EQ(engine.poke("visits query", "v"), kDdeAcknowledged);
  EXPECT_EQ(texts.patientText("visits query"), "v");
  // An unknown item is acknowledged as well, so the answer to a poke does not tell the sender
  // whether the text was stored.
  EXPECT_EQ(engine.poke("unknown", "x"), kDdeAcknowledged);
  EXPECT_EQ(texts.patientText("unknown"), "");
  EXPECT_EQ(engine.poke("patientid", ""), kDdeAcknowledged);

  const std::u16string path = u"/m/gang ü.tesmar";
  std::string data;
  // Builds the path as UTF-16 with the low byte first: "ü" (U+00FC) becomes fc 00. The terminator
  // is then two zero bytes. The event below carries the same path as UTF-8.
  for (const char16_t unit : path) data += {static_cast<char>(unit & 0xff), static_cast<char>(unit >> 8)};
  data += std::string(2, '\0');
  EXPECT_EQ(engine.poke("open", data), kDdeAcknowledged);
  ASSERT_EQ(window.events.size(), 1u);
  EXPECT_EQ(window.events[0], (EncodableMap{{"fileName", "/m/gang ü.tesmar"}, {"event", "open_file"}}));
  EXPECT_EQ(window.raised, 1);

  // The columns are topic, command, answer and how often the window is raised. The same command,
  // "end of transfer", is acknowledged on "connect" and gets 0 on "prepare". Its length of 17 is
  // 15 letters and blanks, a zero byte and an "x" that must be ignored.
  const std::tuple<std::string, std::string, std::uint32_t, int> executes[] = {
      {"connect", "close all", kDdeAcknowledged, 0}, {"connect", "prepare", kDdeAcknowledged, 0},
      {"connect", std::string("end of transfer\0x", 17), kDdeAcknowledged, 1},
      {"prepare", "end of transfer", 0, 0},         {"connect", "calculate", 0, 0},
  };
  for (const auto& [topic, command, answer, raises] : executes) {
    SCOPED_TRACE(topic + "/" + command);
    // The open poke above has already raised the window, so each command is judged by the
    // difference and not by the total.
    const int before = window.raised;
    EXPECT_EQ(engine.execute(topic, command), answer);
    EXPECT_EQ(window.raised - before, raises);
  }
}

TEST_F(DdeEngineTest, TheFirstConversationTakesTheWindowAndOnlyTheLastEndingGivesItBack) {
  engine.conversationEnded();  // not this server's: ignored
  EXPECT_EQ(engine.conversations(), 0);
  engine.conversationStarted();
  engine.conversationStarted();
  // Two starts leave one entry, because only the step from zero to one conversation disables the
  // window.
  EXPECT_EQ(window.enabled, std::vector<bool>{false});
  engine.conversationEnded();
  EXPECT_EQ(window.enabled, std::vector<bool>{false});
  engine.conversationEnded();
  // One ending more than there were starts. The count must stay at 0 and the window must not be
  // enabled or raised again; a count of -1 would make the next start look like no change to an
  // open window.
  engine.conversationEnded();
  EXPECT_EQ(window.enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(window.raised, 1);
  EXPECT_EQ(engine.conversations(), 0);
}

// Frames are taken from the front of a growing buffer: a complete frame is removed, an incomplete
// one leaves the buffer as it was so that later bytes can be appended, and a malformed one is
// reported as such.
TEST(DdeWireTest, FramesRoundTripAndMalformedOnesAreRefused) {
  std::string buffer = encodeDdeRequest({DdeTransaction::poke, "open", std::string("a\0b", 3)}) +
                       encodeDdeRequest({DdeTransaction::connect, "s", "t"});
  // Seven bytes are the four of the length and three of the body, so the length is known but the
  // frame is not yet complete.
  const auto half = buffer.substr(0, 7);
  std::string partial = half;
  EXPECT_EQ(takeDdeRequest(partial).status, DdeFrameRead<DdeRequest>::Status::incomplete);
  EXPECT_EQ(partial, half);
  auto first = takeDdeRequest(buffer);
  ASSERT_EQ(first.status, DdeFrameRead<DdeRequest>::Status::frame);
  // The zero byte inside "a\0b" survives, because fields are framed by their length and not by a
  // terminator.
  EXPECT_EQ(first.frame, (DdeRequest{DdeTransaction::poke, "open", std::string("a\0b", 3)}));
  EXPECT_EQ(takeDdeRequest(buffer).frame, (DdeRequest{DdeTransaction::connect, "s", "t"}));
  EXPECT_TRUE(buffer.empty());

  std::string reply = encodeDdeReply({5, std::string("x")}) + encodeDdeReply({0, std::nullopt});
  EXPECT_EQ(takeDdeReply(reply).frame, (DdeReply{5, std::string("x")}));
  // A reply without data must come back as nullopt, so that it stays distinct from one that
  // carries a text.
  EXPECT_EQ(takeDdeReply(reply).frame, (DdeReply{0, std::nullopt}));

  auto trailing = encodeDdeRequest({DdeTransaction::poke, "a", "b"});
  // The first four bytes hold the body length, low byte first. Raising the first by 3 and
  // appending "xyz" gives a frame whose length is right but whose body has three bytes left over
  // after both fields.
  trailing[0] = static_cast<char>(trailing[0] + 3);
  trailing += "xyz";
  // The first case is a bare length: 01 00 01 00 reads as 65537 and is refused before any body
  // arrives. In the third the body is 5 bytes, one for the transaction and four for a field length
  // of 9, with nothing behind it.
  const std::string malformed[] = {
      std::string("\x01\x00\x01\x00", 4),                       // beyond the limit
      std::string("\x01\x00\x00\x00\x09", 5),                   // unknown transaction
      std::string("\x05\x00\x00\x00\x01\x09\x00\x00\x00", 9),  // field beyond the body
      trailing,
  };
  // Each entry is copied because taking a frame works on the buffer it is given.
  for (auto bytes : malformed) {
    SCOPED_TRACE(bytes.size());
    EXPECT_EQ(takeDdeRequest(bytes).status, DdeFrameRead<DdeRequest>::Status::malformed);
  }
}

// The database program: tools/dde_database_peer, a separate process.
class DatabasePeer {
 public:
  // Returns once the process has started, which does not yet mean it is ready. Where that matters,
  // the test first waits for a line from it.
  explicit DatabasePeer(const QStringList& arguments) {
    _process.setProgram("python3");
    _process.setArguments(QStringList{DDE_DATABASE_PEER} + arguments);
    _process.start();
    _process.waitForStarted();
  }
  // The process is killed and then waited for, so that it has ended before the QProcess member is
  // destroyed and before the test's folder goes.
  ~DatabasePeer() {
    _process.kill();
    _process.waitForFinished();
  }
  // The next line it prints.
  std::optional<std::string> line() {
    // Pumping keeps the server in this process answering while the peer works; a blocking read
    // would leave both sides waiting for each other. After 20 seconds without a line the result is
    // nullopt.
    if (!testing::pumpUntil([&] { return _process.canReadLine(); }, std::chrono::seconds(20))) return std::nullopt;
    return _process.readLine().trimmed().toStdString();
  }
  // One JSON object per line goes out and one line comes back. Commands and answers are paired by
  // order alone, so a command must not be sent before the previous answer has been read.
  std::optional<json> send(const json& command) {
    _process.write(QByteArray::fromStdString(command.dump() + "\n"));
    auto text = line();
    if (!text) return std::nullopt;
    return json::parse(*text);
  }

 private:
  QProcess _process;
};

class LocalDdeTest : public ::testing::Test {
 protected:
  // The folder is restricted to its owner (mode 0700) before any server or receiver uses it.
  LocalDdeTest() { fs::permissions(folder.path(), fs::perms::owner_all, fs::perm_options::replace); }
  testing::TempDir folder;
  MethodChannelRegistry registry;
  // The bridge is built from the registry, which therefore has to be declared first.
  DdeBridge bridge{registry};
  WindowRecord window;
};

TEST_F(LocalDdeTest, ADatabaseProgramPokesPatientVisitAndFileWhileTheWindowWaits) {
  LocalDdeServer server(folder.path(), bridge.connection(), window.links());
  ASSERT_TRUE(server.start());
  bridge.setUp(&server);
  const auto socket = QString::fromStdString((folder.path() / "dde-zelvo-quantorium-starter").string());

  // A refused connect is answered with 0 and then hung up on, so the following poke finds the
  // connection closed. The window check further down, exactly one false, also shows that this
  // attempt did not take the window.
  DatabasePeer refused({"talk", socket});
  EXPECT_EQ(refused.send({{"connect", {"zelvo-quantorium-starter", "status"}}}), (json{{"result", 0}, {"data", nullptr}}));
  EXPECT_EQ(refused.send({{"poke", {"visitid", "1"}}}), (json{{"closed", true}}));

  DatabasePeer peer({"talk", socket});
  EXPECT_EQ((*peer.send({{"connect", {"zelvo-quantorium-starter", "connect"}}}))["result"], 1);
  ASSERT_TRUE(testing::pumpUntil([&] { return !window.enabled.empty(); }));
  EXPECT_EQ(window.enabled, std::vector<bool>{false});
  for (const char* field : kPatientFieldTable) {
    EXPECT_EQ((*peer.send({{"poke", {field, std::string("value of ") + field}}}))["result"], kDdeAcknowledged);
  }
  // The bytes are the UTF-8 text "J\xc3\xa4rn" and a closing zero. They replace the first name set
  // in the loop above, and the state read below shows them without the zero.
  EXPECT_EQ((*peer.send({{"pokehex", {"patientfirstname", "4ac3a4726e00"}}}))["result"], kDdeAcknowledged);
  EXPECT_EQ((*peer.send({{"poke", {"visitid", "4711"}}}))["result"], kDdeAcknowledged);
  EXPECT_EQ((*peer.send({{"poke16", {"open", "/m/gang ü.tesmar"}}}))["result"], kDdeAcknowledged);
  EXPECT_EQ((*peer.send({{"execute", "end of transfer"}}))["result"], kDdeAcknowledged);
  EXPECT_EQ((*peer.send({{"execute", "calculate"}}))["result"], 0);
  // Requests for data are answered with 0 and no data, even for a patient field that was just
  // poked.
  EXPECT_EQ(peer.send({{"request", "patientid"}}), (json{{"result", 0}, {"data", nullptr}}));

  EXPECT_EQ(server.patientText("diagnosis"), "value of diagnosis");
  EXPECT_EQ(server.patientText("r_amputation"), "value of r_amputation");
  // Read through the method channel instead of from the server, so the whole way is covered:
  // socket, engine, shared connection state, bridge and the encoded map.
  const auto state = testing::runTask(MethodChannel(kBridgeChannelName, registry).invokeMethod("getDatabaseConnectionState", {}));
  EXPECT_EQ(state.value(), (EncodableValue(EncodableMap{{"connected", true},
                                                         {"visitId", std::int64_t{4711}},
                                                         {"patientId", "value of patientid"},
                                                         {"patientFirstName", "J\xc3\xa4rn"},
                                                         {"patientName", "value of patientname"},
                                                         {"dateOfVisit", "value of dateofvisit"}})));
  const std::vector<EncodableMap> opened = {EncodableMap{{"fileName", "/m/gang ü.tesmar"}, {"event", "open_file"}}};
  EXPECT_EQ(window.events, opened);
  // "end of transfer" raises the window but does not enable it; the conversation is still open and
  // keeps it disabled.
  EXPECT_EQ(window.enabled, std::vector<bool>{false});

  // A dropped connection ends the conversation too.
  EXPECT_EQ(peer.send({{"close", true}}), (json{{"closed", true}}));
  ASSERT_TRUE(testing::pumpUntil([&] { return window.enabled.size() == 2; }));
  EXPECT_EQ(window.enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(server.engine().conversations(), 0);
}

// A database program's end of one conversation, in this process.
class DdeClient {
 public:
  // The handler is connected before the socket, so no reply can arrive unseen. It captures this,
  // which is why the clients in the limit test are held by pointer and do not move when their
  // vector grows.
  explicit DdeClient(const fs::path& folder) {
    QObject::connect(&_socket, &QLocalSocket::readyRead, [this] {
      const auto bytes = _socket.readAll();
      _buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    });
    _socket.connectToServer(QString::fromStdString((folder / "dde-zelvo-quantorium-starter").string()));
  }
  bool connected() { return testing::pumpUntil([&] { return _socket.state() == QLocalSocket::ConnectedState; }); }
  // Sends one request and pumps until its reply is complete. The result is nullopt if the server
  // hangs up or the wait runs out, and at once if the socket is not connected.
  std::optional<DdeReply> transact(const DdeRequest& request) {
    const auto bytes = encodeDdeRequest(request);
    _socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    std::optional<DdeReply> reply;
    testing::pumpUntil([&] {
      // The buffer is looked at before the socket state, so a reply that came in just before the
      // server hung up is still returned.
      auto taken = takeDdeReply(_buffer);
      if (taken.status == DdeFrameRead<DdeReply>::Status::frame) reply = taken.frame;
      return reply.has_value() || _socket.state() != QLocalSocket::ConnectedState;
    });
    return reply;
  }
  // Result 1 means the conversation was accepted. A missing reply counts as not open.
  bool open() { return transact({DdeTransaction::connect, kDdeServiceName, "connect"}).value_or(DdeReply{}).result == 1; }
  bool ended() { return testing::pumpUntil([&] { return _socket.state() == QLocalSocket::UnconnectedState; }); }

 private:
  QLocalSocket _socket;
  std::string _buffer;
};

TEST_F(LocalDdeTest, AConversationThatGoesQuietIsEndedAndTheWindowTakesInputAgain) {
  // Declared before the server that is given it, so it is still there while the server is
  // destroyed.
  VirtualClock clock;
  LocalDdeServer server(folder.path(), bridge.connection(), window.links(), clock);
  ASSERT_TRUE(server.start());
  DdeClient client(folder.path());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.open());
  EXPECT_EQ(window.enabled, std::vector<bool>{false});
  // Each transaction starts the limit again.
  clock.advance(kDdeConversationIdleLimit - std::chrono::milliseconds(1));
  // Sent 1 ms before the limit. With a limit L the poke comes at L-1, the next check at 2L-2 after
  // only L-1 of quiet, and the end at 2L-1. Without the restart the conversation would have ended
  // at L.
  ASSERT_EQ(client.transact({DdeTransaction::poke, "patientid", "P-1"}).value_or(DdeReply{}).result, kDdeAcknowledged);
  clock.advance(kDdeConversationIdleLimit - std::chrono::milliseconds(1));
  // Gives an ending that came too early the chance to show before the count is checked.
  testing::drainEvents();
  EXPECT_EQ(server.engine().conversations(), 1);
  EXPECT_EQ(window.enabled, std::vector<bool>{false});
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(client.ended());
  EXPECT_EQ(window.enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(server.engine().conversations(), 0);
  EXPECT_EQ(server.connections(), 0u);

  // A connection that never opens a conversation is ended the same way.
  DdeClient silent(folder.path());
  ASSERT_TRUE(silent.connected());
  // The server must have accepted the connection before the clock moves; otherwise its quiet time
  // would start after the advance and the limit would not be reached.
  ASSERT_TRUE(testing::pumpUntil([&] { return server.connections() == 1; }));
  clock.advance(kDdeConversationIdleLimit);
  EXPECT_TRUE(silent.ended());
  // Unchanged: a connection without a conversation never disabled the window, so its end must not
  // enable it again.
  EXPECT_EQ(window.enabled, (std::vector<bool>{false, true}));
}

// A peer that sends transactions and never reads a reply: its unread replies would grow in the
// server without end, so the server ends the conversation and the window takes input again.
TEST_F(LocalDdeTest, AConversationThatReadsNoRepliesIsEndedAndTheWindowTakesInputAgain) {
  LocalDdeServer server(folder.path(), bridge.connection(), window.links());
  ASSERT_TRUE(server.start());
  testing::LogCapture log(zelvoLog());
  // A raw socket is used because DdeClient reads every reply as it arrives. It is non-blocking
  // since a blocked send would stop the event loop on which the server has to read.
  const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = (folder.path() / "dde-zelvo-quantorium-starter").string();
  // The address was zeroed and the copy stops one byte short of its end, so the path is terminated
  // in every case.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  // Writes as much as the socket takes, giving the server its turns meanwhile; false once the
  // server has hung up.
  const auto send = [&](const std::string& bytes) {
    std::size_t sent = 0;
    return testing::pumpUntil([&] {
      // MSG_NOSIGNAL turns writing to a closed connection into an error. Without it SIGPIPE would
      // end the test process as soon as the server hangs up.
      const auto n = ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // A full socket buffer is no failure: the pump goes round again and the rest is sent later.
      // Other errors stop the wait with sent still short of the size, which makes the result
      // false.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
      return sent == bytes.size();
    }) && sent == bytes.size();
  };
  ASSERT_TRUE(send(encodeDdeRequest({DdeTransaction::connect, kDdeServiceName, "connect"})));
  ASSERT_TRUE(testing::pumpUntil([&] { return server.engine().conversations() == 1; }));
  EXPECT_EQ(window.enabled, std::vector<bool>{false});

  // Each reply is a few bytes: far more transactions than the socket's buffers and the server's
  // limit of one frame of unread replies hold.
  std::string pokes;
  // A batch has 256 pokes, so the loop below sends up to 512,000. It normally stops earlier, when
  // the server drops the connection or a send fails.
  for (int i = 0; i < 256; ++i) pokes += encodeDdeRequest({DdeTransaction::poke, "patientid", "P-" + std::to_string(i)});
  int batches = 0;
  while (batches < 2000 && server.connections() == 1 && send(pokes)) ++batches;
  ASSERT_TRUE(testing::pumpUntil([&] { return server.connections() == 0; })) << batches << " batches sent";
  EXPECT_TRUE(log.contains("DDE: a conversation that reads no replies was ended"));
  EXPECT_EQ(server.engine().conversations(), 0);
  EXPECT_EQ(window.enabled, (std::vector<bool>{false, true}));
  ::close(peer);
}

TEST_F(LocalDdeTest, ConnectionsPastTheLimitAreRefusedUntilOneEnds) {
  LocalDdeServer server(folder.path(), bridge.connection(), window.links());
  ASSERT_TRUE(server.start());
  testing::LogCapture log(zelvoLog());
  std::vector<std::unique_ptr<DdeClient>> clients;
  for (std::size_t i = 0; i < kDdeMaxConnections; ++i) {
    clients.push_back(std::make_unique<DdeClient>(folder.path()));
    ASSERT_TRUE(clients.back()->open()) << i;
  }
  EXPECT_EQ(server.engine().conversations(), static_cast<int>(kDdeMaxConnections));
  DdeClient extra(folder.path());
  // The ninth client is hung up on instead of being left to wait, so open() fails without a usable
  // reply.
  EXPECT_FALSE(extra.open());
  EXPECT_TRUE(extra.ended());
  EXPECT_TRUE(log.contains("DDE: a conversation was refused, 8 are open"));
  EXPECT_EQ(server.connections(), kDdeMaxConnections);
  // One ends; the next is taken.
  clients.pop_back();
  ASSERT_TRUE(testing::pumpUntil([&] { return server.connections() == kDdeMaxConnections - 1; }));
  DdeClient next(folder.path());
  EXPECT_TRUE(next.open());
  // The other seven conversations kept the window disabled while one client was replaced, so no
  // further entry was recorded.
  EXPECT_EQ(window.enabled, std::vector<bool>{false});
}

TEST_F(LocalDdeTest, AClosingWindowEndsTheOpenConversationsBeforeItsCloseIsHandled) {
  QWidget shown;
  struct CloseSeen final : QObject {
    std::vector<bool> enabledAtClose;
    bool eventFilter(QObject* watched, QEvent* event) override {
      // Notes whether the window already takes input at the moment its close event reaches this
      // filter. Returning false lets the event go on to the window.
      if (event->type() == QEvent::Close) enabledAtClose.push_back(static_cast<QWidget*>(watched)->isEnabled());
      return false;
    }
  } seen;
  // The window's own handler (the close confirmation) is installed before the server's watch.
  shown.installEventFilter(&seen);
  auto links = window.links();
  links.enableWindow = [&](bool on) {
    // Here the real widget is switched as well, because the filter asks the widget and not the
    // record.
    window.enabled.push_back(on);
    shown.setEnabled(on);
  };
  LocalDdeServer server(folder.path(), bridge.connection(), links);
  ASSERT_TRUE(server.start());
  // Qt calls the event filter installed last first. The server's watch therefore sees the close
  // before the filter above and can end the conversations and enable the window in time; installed
  // in the other order, the filter would find it disabled.
  server.endConversationsOnClose(shown);
  shown.show();
  DdeClient first(folder.path()), second(folder.path());
  ASSERT_TRUE(first.open());
  ASSERT_TRUE(second.open());
  EXPECT_FALSE(shown.isEnabled());
  shown.close();
  EXPECT_EQ(seen.enabledAtClose, std::vector<bool>{true});
  EXPECT_EQ(server.engine().conversations(), 0);
  EXPECT_TRUE(first.ended());
  EXPECT_TRUE(second.ended());
  // Two conversations end with one close, yet the window is enabled a single time.
  EXPECT_EQ(window.enabled, (std::vector<bool>{false, true}));
}

// Another process of this user sending window messages from its own thread, as fast as the
// socket takes them (the system queues only a few datagrams per socket).
class WindowMessageFlood {
 public:
  explicit WindowMessageFlood(const fs::path& socket) {
    _socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    _address.sun_family = AF_UNIX;
    std::strcpy(_address.sun_path, socket.c_str());
  }
  // The thread uses the socket, so it is joined before the socket is closed.
  ~WindowMessageFlood() {
    if (_thread.joinable()) _thread.join();
    ::close(_socket);
  }
  void start(std::vector<std::pair<std::string, std::string>> messages) {
    // The messages are moved into the thread, which owns them from then on. It has to be a
    // separate thread because sendto blocks while the receiver's queue is full, and the receiver
    // reads on the test's own event loop.
    _thread = std::thread([this, messages = std::move(messages)] {
      for (const auto& [name, value] : messages) {
        // A message is four bytes of name length, low byte first, then the name and the value with
        // nothing between them. Only the first length byte is filled in, so names must be shorter
        // than 256 bytes; "patientid" gives 09 00 00 00.
        std::string bytes(4, '\0');
        bytes[0] = static_cast<char>(name.size());
        bytes += name + value;
        if (::sendto(_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&_address),
                     sizeof _address) != static_cast<ssize_t>(bytes.size())) {
          return;
        }
        ++sent;
      }
    });
  }
  std::atomic<int> sent = 0;

 private:
  int _socket = -1;
  sockaddr_un _address{};
  std::thread _thread;
};

TEST_F(LocalDdeTest, AFloodOfWindowMessagesIsQueuedWithinTheLimitAndLeavesTheWindowResponsive) {
  DdeServer texts;
  int handled = 0;
  // The bring-to-front link is left empty, and the events go to the bridge's real queue, whose
  // limit is under test.
  CopyDataReceiver receiver(folder.path(), {&texts, &bridge.connection(), {},
                                            [&](const std::string& name, EncodableMap fields) {
                                              ++handled;
                                              bridge.sendEvent(name, std::move(fields));
                                            }});
  ASSERT_TRUE(receiver.initialize(0x1234ull));
  testing::LogCapture log(zelvoLog());
  // Repeats of one command, then far more distinct files than the queue holds, then a field that
  // says the flood is through.
  std::vector<std::pair<std::string, std::string>> messages(10, {"prepare", ""});
  for (int i = 0; i < 3000; ++i) messages.emplace_back("open", "/m/walk-" + std::to_string(i) + ".tesmar");
  // A patient field goes to the text store and not to the event queue, so this last message
  // arrives although the queue is full by then.
  messages.emplace_back("patientid", "through");
  const auto through = [&] { return texts.patientText("patientid") == "through"; };
  // The loop's other work still runs while the flood is being read.
  int turnsDuringTheFlood = 0;
  QTimer turns;
  turns.setInterval(0);
  QObject::connect(&turns, &QTimer::timeout, [&] {
    // Counts turns of the loop between the first handled event and the end of the flood. A
    // receiver that read everything in one go would leave the count at 0.
    if (handled > 0 && !through()) ++turnsDuringTheFlood;
  });
  turns.start();
  WindowMessageFlood flood(receiver.windowSocket());
  flood.start(std::move(messages));
  ASSERT_TRUE(testing::pumpUntil(through, std::chrono::seconds(60)));
  EXPECT_GT(turnsDuringTheFlood, 0);
  // The ten repeated "prepare" commands take one place, so 63 of the 64 are left for files. 3000 -
  // 63 = 2937 files are refused, the number the later log line reports.
  EXPECT_EQ(bridge.queue().size(), kDdeEventQueueLimit);
  // The refusal is logged for the first file only; the others are just counted until the queue
  // takes events again.
  EXPECT_EQ(log.count("SendDDEEventToVelgar: event open_file refused, 64 events are waiting"), 1);
  EXPECT_EQ(bridge.queue().pop(), (EncodableMap{{"event", "prepare"}}));
  // The oldest events are kept and come out in order of arrival; it is the late ones that are
  // refused.
  EXPECT_EQ(bridge.queue().pop(), (EncodableMap{{"fileName", "/m/walk-0.tesmar"}, {"event", "open_file"}}));
  // Taken by the application, the queue takes events again, and the refusals are counted.
  while (bridge.queue().pop()) {
  }
  bridge.sendEvent("close_all");
  EXPECT_EQ(bridge.queue().size(), 1u);
  EXPECT_TRUE(log.contains("SendDDEEventToVelgar: 2937 event(s) were refused, the queue was full"));
}

// One registration: the request, options for the peer program, the result expected from it, and
// the transactions the peer must have seen, in order.
struct RegistrationCase {
  const char* name;
  DatabaseRegistrationRequest request;
  QStringList peerOptions;
  DatabaseRegistration expected;
  std::vector<json> transactions;
};

TEST_F(LocalDdeTest, ARegistrationConversesWithTheDatabaseProgramAndReturnsItsFileId) {
  // The server is never started here: registering a file makes the application the client and does
  // not need its own socket.
  LocalDdeServer server(folder.path(), bridge.connection(), window.links());
  const auto log = folder.path() / "peer.jsonl";
  const json connect = {{"connect", {"zoderada", "connect"}}};
  const json fileid = {{"request", {"fileid", ""}}};
  const json getfileid = {{"request", {"getfileid", ""}}};
  const json disconnect = {{"disconnect", true}};
  // Pokes carry their closing zero byte, so the expected text has to include it.
  auto poke = [](const std::string& item, const std::string& text) { return json{{"poke", {item, text + '\0'}}}; };
  // The visit is appended to the path after a line break when it is not 0, giving
  // "/m/a.tesmar\n4711". With the fourth request field false, the flag, the visit and the question
  // for an id are all left out. An id is asked for as "fileid" first and as "getfileid" if that
  // gives none. The conversation is ended with a disconnect after a refused poke too.
  const RegistrationCase cases[] = {
      {"advanced with visit and flag", {"zoderada", "/m/a.tesmar", 4711, true, 1, ""}, {},
       {123, ""}, {connect, poke("DynStaFlag", "1"), poke("open", "/m/a.tesmar\n4711"), fileid, disconnect}},
      {"plain: the bare path, no id asked", {"zoderada", "/m/a.tesmar", 4711, false, 1, ""}, {},
       {0, ""}, {connect, poke("open", "/m/a.tesmar"), disconnect}},
      {"no flag, own connection name, id from getfileid", {"zoderada", "/m/a.tesmar", 0, true, -1, "hndq_gwi"},
       {"--answer", "getfileid", "--fileid", "77"}, {77, ""},
       {connect, poke("hndq_gwi", "/m/a.tesmar"), fileid, getfileid, disconnect}},
      {"no file id is a failure", {"zoderada", "/m/a.tesmar", 0, true, -1, ""}, {"--answer", "none"},
       {0, "The database program gave no file id"}, {connect, poke("open", "/m/a.tesmar"), fileid, getfileid, disconnect}},
      {"refused poke", {"zoderada", "/m/a.tesmar", 0, true, -1, ""}, {"--refuse-poke"},
       {0, "Open poke failed: DDE error: 16393"}, {connect, poke("open", "/m/a.tesmar"), disconnect}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's transactions must not be counted for this one.
    fs::remove(log);
    DatabasePeer peer(QStringList{"serve", QString::fromStdString(folder.path().string()), "zoderada",
                                  QString::fromStdString(log.string())} +
                      c.peerOptions);
    // The peer says "ready" once it can be reached; registering earlier could fail for want of a
    // listener.
    ASSERT_EQ(peer.line(), "ready");
    const auto registration = testing::runTask(server.registerFile(c.request));
    EXPECT_EQ(registration.fileId, c.expected.fileId);
    EXPECT_EQ(registration.error, c.expected.error);
    std::vector<json> seen;
    // The peer writes its log in another process, so the disconnect may appear there after the
    // registration has returned. The file is read afresh on each try, hence the clear.
    ASSERT_TRUE(testing::pumpUntil([&] {
      seen.clear();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) seen.push_back(json::parse(line));
      return seen.size() >= c.transactions.size();
    }));
    EXPECT_EQ(seen, c.transactions);
  }
  // No program serves the name; a name that is not plain never becomes a path.
  EXPECT_EQ(testing::runTask(server.registerFile({"absent", "/m/a.tesmar", 0, true, -1, ""})).error,
            "DdeConnect failed: DDE error: 16394");
  EXPECT_EQ(testing::runTask(server.registerFile({"../dde-zoderada", "/m/a.tesmar", 0, true, -1, ""})).error,
            "DdeCreateStringHandle(service) failed: DDE error: 16390");
}

TEST_F(LocalDdeTest, EachTransactionOfARegistrationWaitsAtMostItsLimit) {
  // A database program that opens the conversation and then never answers.
  QLocalServer silent;
  const auto path = folder.path() / "dde-silent";
  ASSERT_TRUE(silent.listen(QString::fromStdString(path.string())));
  std::string received;
  int frames = 0;
  QObject::connect(&silent, &QLocalServer::newConnection, [&] {
    auto* socket = silent.nextPendingConnection();
    // The socket is captured by value because the local pointer is gone when the handler runs; the
    // counters outlive it and are captured by reference.
    QObject::connect(socket, &QLocalSocket::readyRead, [&, socket] {
      const auto bytes = socket->readAll();
      received.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
      while (takeDdeRequest(received).status == DdeFrameRead<DdeRequest>::Status::frame) {
        // Only the first frame, the connect, gets an answer. Later frames are counted and left
        // unanswered.
        if (++frames == 1) socket->write(QByteArray::fromStdString(encodeDdeReply({1, std::nullopt})));
      }
    });
  });
  VirtualClock clock;
  testing::Pending<DatabaseRegistration> pending(
      registerWithDatabaseProgram(folder.path(), clock, {"silent", "/m/a.tesmar", 0, false, -1, ""}));
  // The connect is answered; the poke then waits for an answer that never comes.
  ASSERT_TRUE(testing::pumpUntil([&] { return frames == 2; }));
  // The clock has not moved so far, so the poke's limit began at 0: 599 seconds are still within
  // it, and the 600th ends it.
  clock.advance(std::chrono::seconds(599));
  EXPECT_FALSE(pending.done());
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(pending.waitDone());
  EXPECT_EQ(pending.value().error, "Open poke failed: DDE error: 16395");
  EXPECT_EQ(kDatabaseTransactionLimit, std::chrono::seconds(600));
}


TEST_F(LocalDdeTest, TheWindowIsPublishedAndItsMessagesQueueEventsAndSetTheVisit) {
  DdeServer texts;
  // Builds the same event maps as WindowRecord::links, but passes the receiver the links it needs,
  // with the text store and the connection state beside them.
  CopyDataReceiver receiver(folder.path(), {&texts, &bridge.connection(), [&] { ++window.raised; },
                                            [&](const std::string& name, EncodableMap fields) {
                                              fields.set("event", name);
                                              window.events.push_back(std::move(fields));
                                            }});
  ASSERT_TRUE(receiver.initialize(0x1A2B3C4D5Eull));
  // A shared memory name begins with a slash. Joined as it is, it would count as an absolute path
  // and replace "/dev/shm", so the slash is cut off.
  const auto record = fs::path("/dev/shm") / receiver.registrationName().substr(1);
  struct stat info {};
  ASSERT_EQ(::stat(record.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  DatabasePeer peer({"copydata", QString::fromStdString(record.string()), QString::fromStdString(folder.path().string())});
  // The handle given above, 0x1A2B3C4D5E, is wider than 32 bits. The record holds its low 32 bits,
  // 2B3C4D5E; the leading 1A is dropped.
  EXPECT_EQ(json::parse(*peer.line()),
            (json{{"size", 24}, {"first", 16}, {"second", 16}, {"handle", "2B3C4D5E00000000"}}));
  // The columns are message, result and how often the window is raised. Unlike parseVisitId, this
  // route accepts leading digits: "77abc" sets visit 77. "abc" sets nothing, so 77 remains, yet it
  // still raises the window and returns 1. Just the broken message returns 0.
  const std::tuple<json, int, int> messages[] = {
      {{{"name", "open"}, {"value", "/m/gang ü.tesmar"}}, 1, 1},
      {{{"name", "visitid"}, {"value", "77abc"}}, 1, 1},
      {{{"name", "visitid"}, {"value", "abc"}}, 1, 1},
      {{{"name", "patientname"}, {"value", "Jörn"}}, 1, 0},
      {{{"name", "end of transfer"}}, 1, 1},
      {{{"name", "prepare"}}, 1, 0},
      {{{"name", "close all"}}, 1, 0},
      {{{"name", "unknown"}}, 1, 0},
      {{{"name", "broken"}, {"hex", "ff000000"}}, 0, 0},
  };
  for (const auto& [message, result, raises] : messages) {
    SCOPED_TRACE(message.dump());
    const int before = window.raised;
    EXPECT_EQ(peer.send(message), (json{{"result", result}}));
    EXPECT_EQ(window.raised - before, raises);
  }
  // "end of transfer" arrives as the event "calculate". Visits, patient fields and unknown names
  // queue no event.
  const std::vector<EncodableMap> events = {
      EncodableMap{{"fileName", "/m/gang ü.tesmar"}, {"event", "open_file"}}, EncodableMap{{"event", "calculate"}},
      EncodableMap{{"event", "prepare"}}, EncodableMap{{"event", "close_all"}}};
  EXPECT_EQ(window.events, events);
  EXPECT_EQ(bridge.connection().read().visitId, 77u);
  EXPECT_EQ(texts.patientText("patientname"), "Jörn");

  // Without a DDE server fields and visits change nothing; the record goes with the receiver.
  DatabaseConnectionState untouched;
  // The message still counts as handled with 1, although there is no text store and both callbacks
  // are empty.
  EXPECT_EQ(handleCopyData({nullptr, &untouched, {}, {}}, "visitid", "12"), 1u);
  EXPECT_FALSE(untouched.read().connected);
  receiver.uninitialize();
  EXPECT_FALSE(fs::exists(record));
  // A window handle of 0 is not published.
  EXPECT_FALSE(receiver.initialize(0));
}

}  // namespace
}  // namespace quantorium
