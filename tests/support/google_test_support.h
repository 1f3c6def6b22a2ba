#pragma once
// Helpers of the Google sign-in and Drive tests: settings that point at the loopback fake, curl
// as the browser that follows the consent, and a sign-in whose outcome a test decides.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "google_drive/google_sign_in.h"
#include "foundation/stream.h"
#include "google_fake_server.h"

namespace quantorium::testing {

inline GoogleSignInSettings fakeGoogleSettings(const GoogleFakeServer& google) {
  GoogleSignInSettings settings;
  settings.clientId = GoogleFakeServer::kClientId;
  settings.clientSecret = GoogleFakeServer::kClientSecret;
  settings.accountsRoot = google.baseUrl();
  settings.tokenRoot = google.baseUrl();
  settings.apiRoot = google.baseUrl();
  return settings;
}

// Plays the system browser with curl: follows the consent address through the fake's redirect to
// the program's loopback listener, and keeps the page and status it got last.
class CurlBrowser {
 public:
  // extra: more curl arguments (for example {"-X", "POST"}).
  void open(const QString& address, QStringList extra = {}) {
    _process = std::make_unique<QProcess>();
    QStringList arguments{"-s", "-L", "--max-time", "20", "-w", "\n%{http_code}"};
    arguments << extra << address;
    _process->start("curl", arguments);
  }
  // The last page's body and status; runs the event loop until curl ends.
  std::pair<std::string, int> result() {
    if (!_process) return {"", 0};
    const QElapsedTimer started = [] {
      QElapsedTimer timer;
      timer.start();
      return timer;
    }();
    while (_process->state() != QProcess::NotRunning && started.elapsed() < 25'000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      _process->waitForFinished(5);
    }
    const auto output = _process->readAllStandardOutput().toStdString();
    const auto cut = output.rfind('\n');
    if (cut == std::string::npos) return {"", 0};
    return {output.substr(0, cut), std::atoi(output.substr(cut + 1).c_str())};
  }

 private:
  std::unique_ptr<QProcess> _process;
};

// A sign-in whose state the test sets; login() signs in with `client` or throws `loginFailure`.
class ScriptedGoogleLogIn final : public GoogleLogIn {
 public:
  std::shared_ptr<GoogleAuthDesktopClient> clientToHand;
  std::optional<std::string> loginFailure;
  // False: an installation without a client of its own.
  bool setUp = true;
  int logins = 0;
  int silentLogins = 0;
  std::function<void()> onLogin;  // called when login starts

  QCoro::Task<> login() override {
    ++logins;
    if (onLogin) onLogin();
    if (loginFailure) throw std::runtime_error(*loginFailure);
    signIn();
    co_return;
  }
  QCoro::Task<> silentLogin() override {
    ++silentLogins;
    co_return;
  }
  QCoro::Task<> logout() override {
    _client.reset();
    _flag.add(false);
    co_return;
  }
  void signIn() {
    _client = clientToHand;
    _flag.add(true);
  }
  bool isAuthorized() const override { return _flag.value().value_or(false); }
  bool isSetUp() const override { return setUp; }
  Stream<bool> isAuthorizedStream() const override { return _flag.stream(); }
  Option<std::shared_ptr<GoogleAuthDesktopClient>> client() const override {
    if (!_client) return None<std::shared_ptr<GoogleAuthDesktopClient>>();
    return Some(_client);
  }
  std::optional<std::string> email() const override {
    return _client ? std::optional<std::string>("ada@example.org") : std::nullopt;
  }
  std::optional<std::string> displayName() const override {
    return _client ? std::optional<std::string>("Ada Lovelace") : std::nullopt;
  }

 private:
  std::shared_ptr<GoogleAuthDesktopClient> _client;
  ValueStreamController<bool> _flag{false};
};

// An authorized client of the fake with a fresh access token.
inline std::shared_ptr<GoogleAuthDesktopClient> fakeGoogleClient(const GoogleFakeServer& google, Clock& clock) {
  GoogleCredentials credentials;
  credentials.accessToken = "access-0";
  credentials.expiry = clock.now() + std::chrono::hours(1);
  credentials.refreshToken = "refresh-1";
  return std::make_shared<GoogleAuthDesktopClient>(credentials, fakeGoogleSettings(google), clock);
}

}  // namespace quantorium::testing
