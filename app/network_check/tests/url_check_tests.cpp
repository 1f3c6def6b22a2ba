/*
 * Drives the URL check against loopback HTTP peers, from checkUrl alone up to the widget with its
 * saved list. StatusServer answers completely from a thread of its own, while EndlessAnswer lives
 * on the test's event loop and so moves only while the test pumps events. Answers reach the test
 * through that same loop, which is why each wait goes through pumpUntil or pumpFor instead of a
 * sleep. An in-memory store shared between cubits stands for a later visit.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <thread>

#include "network_check/url_check.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// A loopback HTTP peer that answers every path with one status, pointing elsewhere when given a
// location.
class StatusServer {
 public:
  // Returns only once the server is running, so a test may request url() right after construction.
  explicit StatusServer(int status, std::string location = "") {
    _server.Get(".*", [status, location](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      if (!location.empty()) response.set_header("Location", location);
      // A redirect comes whole with its headers, as servers send them.
      if (location.empty()) response.set_content("x", "text/plain");
    });
    // The port is bound before the thread starts: _port is final before anything reads it, and a
    // failed bind throws while there is no joinable thread, whose destruction would end the
    // program.
    _port = _server.bind_to_any_port("127.0.0.1");
    if (_port <= 0) throw std::runtime_error("no loopback port");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return; joining first would wait for a loop that nobody ends.
  ~StatusServer() {
    _server.stop();
    _thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }

 private:
  httplib::Server _server;
  int _port = 0;
  std::thread _thread;
};

// A loopback peer that answers every connection with `head`, then feeds `body` again and again
// every few milliseconds, never ending the answer.
class EndlessAnswer {
 public:
  // Port 0 lets the system choose a free port, which url() reads back from the server. The head is
  // written as soon as a connection is accepted, without reading the request.
  EndlessAnswer(QByteArray head, QByteArray body) : _head(std::move(head)), _body(std::move(body)) {
    if (!_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no loopback port");
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (auto* socket = _server.nextPendingConnection()) {
        _socket = socket;
        QObject::connect(socket, &QTcpSocket::disconnected, [this] { closedByClient = true; });
        socket->write(_head);
      }
    });
    _feed.setInterval(2);
    QObject::connect(&_feed, &QTimer::timeout, [this] {
      // The shift binds tighter than the comparison, so feeding pauses once 1 MiB waits to be
      // sent. A client that stops reading therefore stalls the feed instead of letting the buffer
      // grow without end.
      if (_socket && _socket->state() == QAbstractSocket::ConnectedState && _socket->bytesToWrite() < 1 << 20) {
        _socket->write(_body);
        fed += _body.size();
      }
    });
    _feed.start();
  }
  QUrl url() const { return QUrl("http://127.0.0.1:" + QString::number(_server.serverPort()) + "/"); }
  qint64 fed = 0;
  bool closedByClient = false;

 private:
  QTcpServer _server;
  QTimer _feed;
  // Holds the latest accepted connection, the one being fed, and turns null when that socket is
  // deleted.
  QPointer<QTcpSocket> _socket;
  QByteArray _head;
  QByteArray _body;
};

TEST(UrlCheckTest, AnAnswerEndsWithItsHeadersHoweverLongItsBody) {
  // The promised length is about 100 GB, so the request cannot finish by itself during the test; a
  // result can come only from the headers.
  EndlessAnswer endless("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n", QByteArray(64 * 1024, 'x'));
  auto cubit = std::make_shared<UrlCheckCubit>(std::make_shared<InMemoryPersistedStateStore>());
  UrlCheckWidget widget(cubit);
  widget.field()->setPlainText(endless.url().toString());
  widget.checkButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return widget.rows()[0]->text().endsWith(": Reachable via HTTP"); }))
      << widget.rows()[0]->text().toStdString();
  // The client hangs up: the body is neither read nor waited for.
  EXPECT_TRUE(testing::pumpUntil([&] { return endless.closedByClient; }));
  // Counts bytes handed to the socket, including those still in buffers, so the bound is loose: 64
  // MiB is 1024 feeds of 64 KiB, far below the promised length.
  EXPECT_LT(endless.fed, qint64{64} << 20);
}

TEST(UrlCheckTest, AnAnswerThatTricklesInEndsAtTheLimitWithTheClientsReason) {
  // Neither head contains the blank line that closes HTTP headers, and the first does not even end
  // its status line. Feeding more spaces or letters never completes them, so no status becomes
  // known although bytes keep arriving.
  const struct {
    const char* name;
    QByteArray head;
    QByteArray body;
  } cases[] = {
      {"a status line that never ends", "HTTP/1.1 200 OK", " "},
      {"a header that never ends", "HTTP/1.1 200 OK\r\nX-Slow: ", "a"},
  };
  for (const auto& [name, head, body] : cases) {
    SCOPED_TRACE(name);
    EndlessAnswer slow(head, body);
    QNetworkAccessManager network;
    std::optional<UrlAnswer> answer;
    QElapsedTimer took;
    took.start();
    // A short limit in place of the 30 s default keeps the test quick.
    checkUrl(network, slow.url(), [&](UrlAnswer a) { answer = std::move(a); }, std::chrono::milliseconds(300));
    ASSERT_TRUE(testing::pumpUntil([&] { return answer.has_value(); }));
    // Ended by the limit (a coarse timer fires up to 5 % early), not by the answer.
    EXPECT_GE(took.elapsed(), 280);
    EXPECT_FALSE(answer->status.has_value());
    EXPECT_FALSE(answer->error.isEmpty());
  }
}

// A redirect is the address's own answer: counted as it is, the address it points to never asked.
TEST(UrlCheckTest, ARedirectIsTheAnswerAndIsNotFollowed) {
  // Atomic because the handler counts on the server's thread while the test reads the number on
  // its own.
  std::atomic<int> asked{0};
  httplib::Server target;
  target.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++asked;
    response.status = 200;
  });
  const int port = target.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { target.listen_after_bind(); });
  while (!target.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const StatusServer moved(302, "http://127.0.0.1:" + std::to_string(port) + "/elsewhere");
  QNetworkAccessManager network;
  std::optional<UrlAnswer> answer;
  checkUrl(network, QUrl(QString::fromStdString(moved.url())), [&](UrlAnswer a) { answer = std::move(a); },
           std::chrono::milliseconds(5000));
  ASSERT_TRUE(testing::pumpUntil([&] { return answer.has_value(); }));
  // The status arrives as 302 and not as the 200 the target would give.
  EXPECT_EQ(answer->status, std::optional<int>(302));
  // Time for a followed request to arrive, had one been sent.
  testing::pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(asked.load(), 0);
  // The server has to stop before the join, as the thread is inside listen_after_bind until then.
  target.stop();
  serving.join();
}

TEST(UrlCheckCubitTest, RestoresPersistsAndFallsBackToTheDefaultList) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    // This cubit is gone at the end of the block, so the list read afterwards can come only from
    // the store.
    UrlCheckCubit cubit(store);
    ASSERT_EQ(cubit.state().urls.size(), 11u);
    EXPECT_EQ(cubit.state().urls.front(), "http://192.168.4.100");
    EXPECT_EQ(cubit.state().urls.back(), "http://192.168.4.110");
    cubit.updateUrls({"http://a", "http://b"});
  }
  EXPECT_EQ((UrlCheckCubit(store).state().urls), (std::vector<std::string>{"http://a", "http://b"}));
  EXPECT_EQ(store->read("url_check_cubit"), nlohmann::ordered_json::parse(R"({"urls":["http://a","http://b"]})"));
  // Three ways not to be a stored list: elements that are not texts, no urls key, and no object at
  // all. Each brings back the whole default list of eleven, never a part of the stored one.
  for (const char* stored : {R"({"urls": [1, 2]})", R"({"other": []})", R"([])"}) {
    store->write("url_check_cubit", nlohmann::ordered_json::parse(stored));
    EXPECT_EQ(UrlCheckCubit(store).state().urls.size(), 11u) << stored;
  }
}

TEST(UrlCheckTest, FieldTextIsSplitTrimmedAndEmptyLinesDropped) {
  // The line holding only a tab counts as empty, because trimming comes before the test for
  // emptiness.
  EXPECT_EQ(urlsOfFieldText("  http://a  \n\n\t\nhttp://b\n"), (std::vector<std::string>{"http://a", "http://b"}));
  EXPECT_TRUE(urlsOfFieldText("\n  \n").empty());
}

TEST(UrlCheckWidgetTest, ChecksEveryUrlAtOnceAndShowsEachAnswer) {
  StatusServer ok(200), missing(404), broken(500);
  // Listening and closing again yields a port number on which nobody listens, so a connection to
  // it is refused at once instead of timing out.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const auto unreachable = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/";
  closed.close();
  // A redirect is the address's own answer, wherever it points.
  StatusServer moved(302, unreachable);

  auto store = std::make_shared<InMemoryPersistedStateStore>();
  auto cubit = std::make_shared<UrlCheckCubit>(store);
  QWidget place;
  place.resize(900, 400);
  auto* widget = new UrlCheckWidget(cubit, &place);
  widget->resize(880, 380);
  place.show();
  // Seven lines give six rows: the blank second line is dropped and the spaces around the first
  // URL are trimmed.
  widget->field()->setPlainText(QString::fromStdString("  " + ok.url() + " \n\n" + missing.url() + "\n" + broken.url() +
                                                       "\n" + unreachable + "\nnot a url\n" + moved.url()));
  widget->checkButton()->click();
  EXPECT_EQ(cubit->state().urls,
            (std::vector<std::string>{ok.url(), missing.url(), broken.url(), unreachable, "not a url", moved.url()}));
  const auto rows = widget->rows();
  ASSERT_EQ(rows.size(), 6u);
  // No events have been pumped since the click, so an answer cannot have been delivered yet and
  // the row still shows its first text.
  EXPECT_TRUE(rows[0]->text().endsWith(": Checking...")) << rows[0]->text().toStdString();
  ASSERT_TRUE(testing::pumpUntil([&] {
    for (auto* row : widget->rows()) {
      if (row->text().endsWith("Checking...")) return false;
    }
    return true;
  }));
  const auto shown = [&](int i) { return widget->rows()[i]->text().toStdString(); };
  // Rows 1, 2 and 5 answered 404, 500 and 302; a status of any kind counts as reachable, since it
  // proves that an HTTP server replied.
  for (int i : {0, 1, 2, 5}) EXPECT_NE(shown(i).find(": Reachable via HTTP"), std::string::npos) << shown(i);
  EXPECT_NE(shown(3).find(unreachable + ": Error\n"), std::string::npos) << shown(3);
  EXPECT_GT(shown(3).size(), (unreachable + ": Error\n").size()) << "the client's reason is shown";
  // rfind at position 0 asks whether the text begins this way. This row failed while the list was
  // being built, without a request.
  EXPECT_EQ(shown(4).rfind("not a url: Error\n", 0), 0u) << shown(4);
  testing::saveScreenshot(&place, "url_check_rows");

  // An empty field saves an empty list and shows no rows; the next visit starts empty.
  widget->field()->setPlainText("");
  widget->checkButton()->click();
  EXPECT_TRUE(cubit->state().urls.empty());
  EXPECT_TRUE(widget->rows().empty());
  // A new cubit over the same store must keep the saved empty list apart from a missing one, which
  // would bring the defaults back.
  UrlCheckWidget next(std::make_shared<UrlCheckCubit>(store));
  EXPECT_EQ(next.field()->toPlainText(), "");
}

}  // namespace
}  // namespace quantorium
