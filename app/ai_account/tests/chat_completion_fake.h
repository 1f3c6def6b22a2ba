/*
 * The constructor returns only when the server is listening, so a test can use baseUrl at once.
 * Each POST is recorded first and then answered from the state that answer or stall set last. One
 * mutex guards that state, and a condition variable holds stalled requests until the destructor
 * frees them.
 */
#pragma once
// A loopback stand-in for the chat-completion endpoint: records each request's path, headers and
// body, and answers a scripted status and body, or stalls until the fake goes away.
//
// Thread contract: the server answers on its own thread; every member is safe from any thread.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quantorium::testing {

class ChatCompletionFake {
 public:
  struct Recorded {
    std::string path;
    std::string authorization;
    std::string contentType;
    std::string body;
  };

  static std::string reply(const std::string& content) {
    return R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":)" + quoted(content) + "}}]}";
  }

  ChatCompletionFake() {
    // Matches every path, so a wrong one is recorded for the test to compare instead of ending in
    // a 404.
    _server.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(_mutex);
      _requests.push_back({request.path, request.get_header_value("Authorization"),
                           request.get_header_value("Content-Type"), request.body});
      if (_stall) {
        // Waiting releases the mutex, so requests() still works during a stall. Calling answer()
        // does not free a request that is already waiting, as the condition looks at _stopping
        // alone.
        _released.wait(lock, [this] { return _stopping; });
        return;
      }
      response.status = _status;
      response.set_content(_body, "application/json");
    });
    _port = _server.bind_to_any_port("127.0.0.1");
    if (_port <= 0) throw std::runtime_error("the chat-completion fake could not bind a loopback port");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The flag and the wake-up must come before stop and join, or a stalled handler would keep the
  // server thread from ending.
  ~ChatCompletionFake() {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _released.notify_all();
    _server.stop();
    _thread.join();
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }
  void answer(int status, std::string body) {
    std::lock_guard lock(_mutex);
    _status = status;
    _body = std::move(body);
    _stall = false;
  }
  void stall() {
    std::lock_guard lock(_mutex);
    _stall = true;
  }
  std::vector<Recorded> requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
  }

 private:
  // Escapes quotes, backslashes and newlines only, so reply texts must not contain other control
  // characters.
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "\"";
  }

  httplib::Server _server;
  std::thread _thread;
  int _port = 0;
  mutable std::mutex _mutex;
  std::condition_variable _released;
  bool _stopping = false;
  bool _stall = false;
  int _status = 200;
  std::string _body = reply("ok");
  std::vector<Recorded> _requests;
};

}  // namespace quantorium::testing
