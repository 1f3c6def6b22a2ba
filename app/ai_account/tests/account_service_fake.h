/*
 * Serves the endpoints from one handler, which records the request, waits while answers are held,
 * applies a forced status and only then looks at the accounts. Tests change that behaviour through
 * setters that share one mutex with the handler. The constructor returns once the server runs, so
 * the base URL can be used at once.
 */
#pragma once
// A loopback stand-in for the account service: signIn, signUp, refresh and signOut with JSON bodies.
// Accounts live in memory; each endpoint can be told to answer a status instead.
//
// Thread contract: the server answers on its own thread; every member is safe from any thread.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quantorium::testing {

class AccountServiceFake {
 public:
  struct Recorded {
    std::string endpoint;
    std::string body;
  };

  // The port is bound before the thread starts, so _port is set before another thread can read it,
  // and a failed bind throws while there is no thread to join.
  AccountServiceFake() {
    for (const char* endpoint : {"signIn", "signUp", "refresh", "signOut"}) {
      // Capturing the endpoint as a pointer is sound because it points to a string literal.
      _server.Post(std::string("/") + endpoint, [this, endpoint](const httplib::Request& request, httplib::Response& response) {
        answer(endpoint, request, response);
      });
    }
    _port = _server.bind_to_any_port("127.0.0.1");
    if (_port <= 0) throw std::runtime_error("the account service fake could not bind a loopback port");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~AccountServiceFake() {
    // A handler still held in answer() would keep the server thread from ending, so it is released
    // before the stop and the join.
    release();
    _server.stop();
    _thread.join();
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port) + "/"; }
  void addAccount(const std::string& email, const std::string& password) {
    std::lock_guard lock(_mutex);
    _accounts[email] = password;
  }
  bool hasAccount(const std::string& email) const {
    std::lock_guard lock(_mutex);
    return _accounts.contains(email);
  }
  // Holds for every later request to the endpoint; another call replaces the status but none
  // removes it.
  void failWith(const std::string& endpoint, int status) {
    std::lock_guard lock(_mutex);
    _statuses[endpoint] = status;
  }
  void setExpiresIn(std::int64_t seconds) {
    std::lock_guard lock(_mutex);
    _expiresIn = seconds;
  }
  // Takes each request and answers none until released (or the fake ends).
  void holdAnswers() {
    std::lock_guard lock(_mutex);
    _holding = true;
  }
  void release() {
    {
      std::lock_guard lock(_mutex);
      _holding = false;
    }
    _released.notify_all();
  }
  // Returns a copy, so a reference into it lasts only as long as that copy.
  std::vector<Recorded> requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
  }

 private:
  void answer(const std::string& endpoint, const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(_mutex);
    // Recorded before the wait, so a test can see that a held request has arrived.
    _requests.push_back({endpoint, request.body});
    // The wait gives up the mutex, so release() and requests() still get through.
    _released.wait(lock, [this] { return !_holding; });
    // A forced status wins over the account logic: a forced signUp failure stores no account.
    if (auto it = _statuses.find(endpoint); it != _statuses.end()) {
      response.status = it->second;
      response.set_content(R"({"error":"INTERNAL"})", "application/json");
      return;
    }
    // Without exceptions, a malformed body becomes a discarded value and each field reads as
    // empty.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    auto field = [&](const char* key) {
      return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    auto refuse = [&](int status, const char* code) {
      response.status = status;
      response.set_content(nlohmann::json{{"error", code}}.dump(), "application/json");
    };
    // Sign-in and refresh share the counter: a sign-in gives id-token-1 and a refresh after it
    // id-token-2.
    auto tokens = [&] {
      ++_issued;
      response.set_content(nlohmann::json{{"idToken", "id-token-" + std::to_string(_issued)},
                                          {"refreshToken", "refresh-token-" + std::to_string(_issued)},
                                          {"expiresIn", _expiresIn}}.dump(),
                           "application/json");
    };
    if (endpoint == "signIn") {
      const auto found = _accounts.find(field("email"));
      if (found == _accounts.end() || found->second != field("password")) return refuse(400, "INVALID_CREDENTIALS");
      return tokens();
    }
    if (endpoint == "signUp") {
      if (_accounts.contains(field("email"))) return refuse(400, "EMAIL_EXISTS");
      _accounts[field("email")] = field("password");
      response.set_content("{}", "application/json");
      return;
    }
    if (endpoint == "refresh") {
      // Any token with the prefix is accepted, issued or not: "refresh-token-9" passes, "revoked"
      // is refused.
      if (field("refreshToken").rfind("refresh-token-", 0) != 0) return refuse(400, "INVALID_CREDENTIALS");
      return tokens();
    }
    response.set_content("{}", "application/json");
  }

  httplib::Server _server;
  std::thread _thread;
  int _port = 0;
  mutable std::mutex _mutex;
  std::condition_variable _released;
  bool _holding = false;
  std::map<std::string, std::string> _accounts;
  std::map<std::string, int> _statuses;
  std::vector<Recorded> _requests;
  std::int64_t _expiresIn = 3600;
  int _issued = 0;
};

}  // namespace quantorium::testing
