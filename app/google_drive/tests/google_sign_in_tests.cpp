/*
 * Checks the Google sign-in from the consent page to the stored record, with the fake server as
 * Google and curl as the browser. SignInRig joins server, key storage, prompt and clock, and each
 * login it makes works on the same storage, which lets a test act out a second start of the
 * program. The first tests go through the consent, the next start from a stored record and call
 * silentLogin, which loads it and probes the account. The last ones cover TimeoutGoogleLogIn,
 * which limits how long a caller waits, and the functions for verifier, state and challenge.
 * Virtual clocks stand in wherever a time limit is tested.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include "google_drive/google_sign_in.h"
#include "foundation/named_loggers.h"
#include "google_fake_server.h"
#include "google_test_support.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::CurlBrowser;
using testing::GoogleFakeServer;
using testing::LogCapture;
using testing::TempDir;

// Joins the captured log into one text, so that one search covers all of it and a failed check can
// print it.
std::string lines(const LogCapture& log) {
  std::string all;
  for (const auto& line : log.lines()) all += line + "\n";
  return all;
}

// One sign-in against the fake with its store in a temporary folder; the prompt hands the consent
// address to curl.
struct SignInRig {
  GoogleFakeServer google;
  TempDir home;
  // Built from home's path, so home has to be declared first; it also outlives the storage member
  // that writes into it.
  std::shared_ptr<FileSecureKeyStorage> keys = std::make_shared<FileSecureKeyStorage>(home.path() / "keys.json");
  CurlBrowser browser;
  QUrl consent;
  // Tests replace this to leave the consent unanswered or to answer it differently. The address is
  // passed fully encoded, because a decoded one would break the redirect address nested in its
  // query.
  std::function<void(const QUrl&)> onPrompt = [this](const QUrl& address) { browser.open(address.toString(QUrl::FullyEncoded)); };
  // Held as a plain pointer and passed on to the login, so a test's own clock has to be declared
  // ahead of the rig to outlive it.
  Clock* clock = &Clock::system();

  // Without a limit the settings keep their own. Each call gives a new login over the same
  // storage, with nothing carried over in memory.
  std::shared_ptr<GoogleLoginDesktop> make(std::optional<Duration> consentLimit = {}) {
    auto settings = testing::fakeGoogleSettings(google);
    if (consentLimit) settings.consentTimeLimit = *consentLimit;
    // The address is noted before onPrompt runs, so it is there even if the prompt does nothing.
    // onPrompt is looked up at this moment, which is why a test can still exchange it after
    // arranging the rig.
    return GoogleLoginDesktop::create({settings, keys, clock, [this](const QUrl& address) -> Result<std::string> {
                                         consent = address;
                                         onPrompt(address);
                                         return Success<>::empty();
                                       }});
  }
  // Unreadable, absent and empty all count as not stored, so the tests do not depend on whether a
  // sign-out deletes the record or blanks it.
  std::optional<std::string> stored() {
    auto value = keys->read(kGoogleCredentialsKey);
    if (value.isFailure() || !value.value() || value.value()->empty()) return std::nullopt;
    return *value.value();
  }
  // Writes the record a past sign-in would have left. The ASSERT only leaves this function, so the
  // calling test goes on after a failed write.
  void storeRecord(SystemTime expiry, std::optional<std::string> refresh = "refresh-1") {
    StoredGoogleAccount account;
    account.credentials.accessToken = "access-stored";
    account.credentials.expiry = expiry;
    account.credentials.refreshToken = refresh;
    account.name = "Ada Lovelace";
    account.email = "ada@example.org";
    ASSERT_TRUE(keys->write(kGoogleCredentialsKey, account.toJson().dump()).isSuccess());
  }
};

TEST(GoogleSignInTest, ConsentThroughTheLoopbackRedirectSignsInAndStoresTheCredentials) {
  SignInRig rig;
  LogCapture log(archiveLog());
  auto login = rig.make();
  std::vector<bool> flags;
  // Attached before the sign-in, so the list starts with the state at that time, false.
  auto watch = login->isAuthorizedStream().listen([&](const bool& flag) { flags.push_back(flag); });

  testing::runTask(login->login());

  // The address that reached the prompt is taken apart to check what the consent page is asked
  // for.
  const QUrlQuery query(rig.consent);
  EXPECT_EQ(rig.consent.path().toStdString(), "/o/oauth2/v2/auth");
  EXPECT_EQ(query.queryItemValue("client_id").toStdString(), GoogleFakeServer::kClientId);
  EXPECT_EQ(query.queryItemValue("response_type").toStdString(), "code");
  EXPECT_EQ(query.queryItemValue("code_challenge_method").toStdString(), "S256");
  EXPECT_EQ(query.queryItemValue("scope", QUrl::FullyDecoded).toStdString(),
            "https://www.googleapis.com/auth/drive.file https://www.googleapis.com/auth/userinfo.profile "
            "https://www.googleapis.com/auth/userinfo.email");
  EXPECT_EQ(query.queryItemValue("state").size(), 32);  // 24 bytes in base64url, no padding
  // The redirect goes to the numeric loopback address with an empty path; the port is left out of
  // the checks because it differs from run to run.
  const QUrl redirect(query.queryItemValue("redirect_uri", QUrl::FullyDecoded));
  EXPECT_EQ(redirect.host().toStdString(), "127.0.0.1");
  EXPECT_EQ(redirect.path().toStdString(), "");
  // The verifier the token request carried is the one the challenge was made from.
  EXPECT_EQ(rig.google.lastVerifier().size(), 128u);
  // Computed here from the verifier that the token request sent, and compared with the challenge
  // from the consent address, so the two requests are proved to belong together.
  EXPECT_EQ(testing::s256ChallengeOf(rig.google.lastVerifier()), rig.google.lastChallenge());

  const auto [page, status] = rig.browser.result();
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("<title>Authorization successful.</title>"), std::string::npos);
  EXPECT_NE(page.find("This window can be closed now."), std::string::npos);

  EXPECT_TRUE(login->isAuthorized());
  EXPECT_EQ(login->email(), "ada@example.org");
  EXPECT_EQ(login->displayName(), "Ada Lovelace");
  EXPECT_EQ(flags, (std::vector<bool>{false, true}));
  // The listener exists only while a consent is open.
  EXPECT_FALSE(login->consentPort().has_value());
  // The record may be written after login has returned, so the test keeps the event loop running
  // until it appears.
  ASSERT_TRUE(testing::pumpUntil([&] { return rig.stored().has_value(); }));
  const auto record = nlohmann::ordered_json::parse(*rig.stored());
  EXPECT_EQ(record["accessToken"]["type"], "Bearer");
  EXPECT_EQ(record["refreshToken"], "refresh-1");
  EXPECT_EQ(record["idToken"], "id-token");
  EXPECT_EQ(record["scopes"].size(), 3u);
  EXPECT_EQ(record["name"], "Ada Lovelace");
  EXPECT_EQ(record["email"], "ada@example.org");
  EXPECT_TRUE(log.contains("Successfully tested client after login"));

  // Tokens and the secret never reach the log, nor the account above debug.
  const auto logged = lines(log);
  // The tokens issued by the fake start with this text, so one search covers whichever number was
  // given out.
  EXPECT_EQ(logged.find("access-"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("refresh-1"), std::string::npos);
  EXPECT_EQ(logged.find(GoogleFakeServer::kClientSecret), std::string::npos);
  for (const auto& line : log.lines())
    if (line.find("ada@example.org") != std::string::npos) EXPECT_NE(line.find("(debug)"), std::string::npos) << line;

  // A second sign-in while signed in opens no consent.
  rig.consent = QUrl();
  testing::runTask(login->login());
  EXPECT_TRUE(rig.consent.isEmpty());
  EXPECT_TRUE(log.contains("Already logged in"));
}

// Each case spoils one step between consent and token, and reason is the part of the error message
// that names it.
TEST(GoogleSignInTest, ARefusedOrForgedRedirectFailsWithStatus500AndStoresNothing) {
  struct Case {
    const char* name;
    std::function<void(SignInRig&)> arrange;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"state mismatch", [](SignInRig& rig) { rig.google.setRedirectState("forged"); }, "state does not match"},
      {"consent refused", [](SignInRig& rig) { rig.google.setConsentGranted(false); },
       "Error occurred while obtaining access credentials: access_denied"},
      {"POST redirect",
       [](SignInRig& rig) {
         // Takes the browser's part and sends code and state itself. The state is copied from the
         // address and therefore right, so the method is the only thing that can be refused.
         rig.onPrompt = [&rig](const QUrl& address) {
           const QUrlQuery query(address);
           const auto target = query.queryItemValue("redirect_uri", QUrl::FullyDecoded) +
                               "/?code=stolen&state=" + query.queryItemValue("state", QUrl::FullyDecoded);
           rig.browser.open(target, {"-X", "POST"});
         };
       },
       "not a GET"},
      {"token exchange refused", [](SignInRig& rig) { rig.google.failNext("/token", 400); }, "token request was refused"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SignInRig rig;
    test.arrange(rig);
    LogCapture log(archiveLog());
    auto login = rig.make();
    // login reports failure by throwing, so getting past it is the error here.
    try {
      testing::runTask(login->login());
      ADD_FAILURE() << "the sign-in went through";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(test.reason), std::string::npos) << error.what();
    }
    // The browser has to learn of the failure as well. For the refused token exchange this means
    // that the page is held back until the exchange has ended.
    EXPECT_EQ(rig.browser.result().second, 500);
    EXPECT_FALSE(login->isAuthorized());
    EXPECT_TRUE(login->client().isNone());
    EXPECT_FALSE(login->consentPort().has_value());
    EXPECT_FALSE(rig.stored().has_value());
    // The log is checked in addition to the exception, as the two reach different readers.
    EXPECT_TRUE(log.contains("Failed to obtain credentials: "));
  }
}

TEST(GoogleSignInTest, TheConsentEndsAfterItsTimeLimitOrWhenANewSignInStarts) {
  VirtualClock clock;
  SignInRig rig;
  rig.clock = &clock;
  // With no browser answering, only the time limit or another sign-in can end the consent.
  rig.onPrompt = [](const QUrl&) {};  // nobody answers
  auto login = rig.make(std::chrono::minutes(3));

  // The failure is kept and looked at later, once the second sign-in has caused it.
  std::exception_ptr first;
  bool firstDone = false;
  auto waiting = [&]() -> QCoro::Task<> {
    try {
      co_await login->login();
    } catch (...) {
      first = std::current_exception();
    }
    firstDone = true;
  }();
  // Lets the first sign-in come as far as listening for the redirect.
  testing::drainEvents();
  ASSERT_TRUE(login->consentPort().has_value());
  // Copied now, because the port is replaced when the second sign-in starts.
  const int firstPort = *login->consentPort();

  // A second sign-in ends the first consent and listens on a port of its own.
  bool secondDone = false;
  std::exception_ptr second;
  auto replacing = [&]() -> QCoro::Task<> {
    try {
      co_await login->login();
    } catch (...) {
      second = std::current_exception();
    }
    secondDone = true;
  }();
  ASSERT_TRUE(testing::pumpUntil([&] { return firstDone; }));
  ASSERT_TRUE(first);
  try {
    std::rethrow_exception(first);
  } catch (const std::exception& error) {
    // The message names the new sign-in as the cause, which tells this end apart from the time
    // limit: the clock has not moved yet.
    EXPECT_NE(std::string(error.what()).find("new sign-in"), std::string::npos) << error.what();
  }
  ASSERT_TRUE(login->consentPort().has_value());
  EXPECT_NE(*login->consentPort(), firstPort);

  // The limit is 3 minutes: after 2 the sign-in still waits, and the third ends it.
  clock.advance(std::chrono::minutes(2));
  EXPECT_FALSE(secondDone);
  clock.advance(std::chrono::minutes(1));
  ASSERT_TRUE(testing::pumpUntil([&] { return secondDone; }));
  ASSERT_TRUE(second);
  EXPECT_FALSE(login->consentPort().has_value());
  EXPECT_FALSE(login->isAuthorized());
}

// The probe's status decides what becomes of a stored sign-in. 400, 401 and 403 speak against the
// credentials and remove them; 404, 408, 429 and 500 say nothing about them, so the user stays
// signed in.
TEST(GoogleSignInTest, SilentSignInReadsTheStoredRecordAndOnlyBadCredentialAnswersSignOut) {
  struct Case {
    int probeStatus;
    bool staysSignedIn;
  };
  for (const auto& test : std::vector<Case>{{200, true}, {400, false}, {401, false}, {403, false},
                                            {404, true}, {408, true}, {429, true}, {500, true}}) {
    SCOPED_TRACE(test.probeStatus);
    SignInRig rig;
    // An hour left, so no refresh comes before the probe and the armed status is what decides.
    rig.storeRecord(std::chrono::system_clock::now() + std::chrono::hours(1));
    if (test.probeStatus != 200) rig.google.failNext("/oauth2/v1/userinfo", test.probeStatus);
    auto login = rig.make();
    std::vector<bool> flags;
    auto watch = login->isAuthorizedStream().listen([&](const bool& flag) { flags.push_back(flag); });

    testing::runTask(login->silentLogin());

    EXPECT_EQ(login->isAuthorized(), test.staysSignedIn);
    EXPECT_EQ(rig.stored().has_value(), test.staysSignedIn);
    // The sign-in is announced before the probe has answered, so a refused probe shows up as a
    // third value that takes it back.
    EXPECT_EQ(flags, (test.staysSignedIn ? std::vector<bool>{false, true} : std::vector<bool>{false, true, false}));
    // The name and address come from the stored record where the probe failed, so they stay
    // available.
    if (test.staysSignedIn) EXPECT_EQ(login->email(), "ada@example.org");
  }
}

// A probe without an answer is no verdict on the credentials. Neither a missing network nor a
// refused refresh may cost the user the stored record; the two differ only in what is logged.
TEST(GoogleSignInTest, SilentSignInKeepsTheSignInWhenTheProbeCannotReachGoogle) {
  struct Case {
    const char* name;
    bool reachable;
    bool expired;
    const char* logged;
  };
  for (const auto& test : std::vector<Case>{{"no network", false, false, "No internet connection: "},
                                            {"revoked refresh", true, true, "Failed to test client: "}}) {
    SCOPED_TRACE(test.name);
    SignInRig rig;
    LogCapture log(archiveLog());
    rig.storeRecord(std::chrono::system_clock::now() + (test.expired ? -std::chrono::hours(1) : std::chrono::hours(1)));
    // Done for both cases but felt only by the expired token, as a valid one is used without a
    // refresh.
    rig.google.revokeRefreshTokens();
    auto settings = testing::fakeGoogleSettings(rig.google);
    if (!test.reachable) {
      // A port nobody listens on: the probe gets no answer at all.
      QTcpServer closed;
      closed.listen(QHostAddress::LocalHost, 0);
      const auto port = closed.serverPort();
      closed.close();
      settings.apiRoot = "http://127.0.0.1:" + std::to_string(port) + "/";
      // The token address is moved too, so no request can slip through to the running fake.
      settings.tokenRoot = settings.apiRoot;
    }
    // Built without the rig's make, because the changed settings have to be used. No prompt is
    // passed, as a silent sign-in must not open a consent.
    auto login = GoogleLoginDesktop::create({settings, rig.keys, &Clock::system(), {}});
    testing::runTask(login->silentLogin());
    EXPECT_TRUE(login->isAuthorized());
    EXPECT_TRUE(rig.stored().has_value());
    EXPECT_TRUE(log.contains(test.logged)) << lines(log);
  }
}

// Three ways to have nothing usable: an empty record, text that is no JSON, and JSON of the wrong
// shape. The empty one is reported as no credentials, the other two as a failure to load.
TEST(GoogleSignInTest, AStoredRecordThatCannotBeReadLeavesTheUserSignedOut) {
  for (const std::string stored : {"", "not json", R"({"accessToken": {"data": 1}})"}) {
    SCOPED_TRACE(stored);
    SignInRig rig;
    LogCapture log(archiveLog());
    ASSERT_TRUE(rig.keys->write(kGoogleCredentialsKey, stored).isSuccess());
    auto login = rig.make();
    testing::runTask(login->silentLogin());
    EXPECT_FALSE(login->isAuthorized());
    EXPECT_TRUE(log.contains(stored.empty() ? "No credentials found" : "Failed to load auto refresh client: "));
    // Without credentials there is nothing to probe, so no request may go out.
    EXPECT_TRUE(rig.google.requestsTo("/oauth2").empty());
  }
}

TEST(GoogleSignInTest, TheClientRefreshesAnExpiredTokenBeforeARequest) {
  SignInRig rig;
  rig.storeRecord(std::chrono::system_clock::now() - std::chrono::minutes(5));
  auto login = rig.make();
  testing::runTask(login->silentLogin());
  ASSERT_TRUE(login->isAuthorized());
  EXPECT_EQ(rig.google.refreshGrants(), 1);
  const auto probes = rig.google.requestsTo("/oauth2/v1/userinfo");
  // Exactly one probe: the refresh came first and was not the answer to a refused attempt.
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].authorization.rfind("Bearer access-", 0), 0u);
  EXPECT_NE(probes[0].authorization, "Bearer access-stored");
  // The refreshed token lives in memory only: the record keeps the one of the sign-in.
  EXPECT_NE(rig.stored()->find("access-stored"), std::string::npos);
}

// A token that would expire during the request is refreshed first; one with time left is used.
TEST(GoogleSignInTest, ATokenWithin30sOfItsExpiryIsRefreshedFirst) {
  // 10 s and 29 s fall within the margin and are refreshed although the token is still valid; 10
  // minutes do not.
  struct Case {
    std::chrono::seconds left;
    bool refreshed;
  };
  for (const auto& c : {Case{std::chrono::seconds(10), true}, Case{std::chrono::seconds(29), true},
                        Case{std::chrono::minutes(10), false}}) {
    SCOPED_TRACE(std::to_string(c.left.count()) + " s left");
    SignInRig rig;
    rig.storeRecord(std::chrono::system_clock::now() + c.left);
    auto login = rig.make();
    testing::runTask(login->silentLogin());
    ASSERT_TRUE(login->isAuthorized());
    EXPECT_EQ(rig.google.refreshGrants(), c.refreshed ? 1 : 0);
    const auto probes = rig.google.requestsTo("/oauth2/v1/userinfo");
    ASSERT_EQ(probes.size(), 1u);
    // The two sides are truth values: the stored token must be the one sent exactly when no
    // refresh was expected.
    EXPECT_EQ(probes[0].authorization == "Bearer access-stored", !c.refreshed) << probes[0].authorization;
  }
}

TEST(GoogleSignInTest, SignOutForgetsTheAccountAndTheRecord) {
  SignInRig rig;
  rig.storeRecord(std::chrono::system_clock::now() + std::chrono::hours(1));
  auto login = rig.make();
  testing::runTask(login->silentLogin());
  ASSERT_TRUE(login->isAuthorized());
  testing::runTask(login->logout());
  EXPECT_FALSE(login->isAuthorized());
  // Besides the flag, the client has to go as well, or requests could still be made with the old
  // tokens.
  EXPECT_TRUE(login->client().isNone());
  EXPECT_FALSE(login->email().has_value());
  EXPECT_FALSE(rig.stored().has_value());
  // The next start finds nothing.
  auto next = rig.make();
  // A new login over the same storage, so only the record could bring the account back.
  testing::runTask(next->silentLogin());
  EXPECT_FALSE(next->isAuthorized());
}

// A silent sign-in that ends only when the test says so.
class HeldSilentLogIn final : public GoogleLogIn {
 public:
  // Counts the calls that got through to this object, which shows whether the wrapper shared an
  // attempt or started another.
  int attempts = 0;
  // Completing this lets waiting attempts go on. It stays completed, so attempts started later do
  // not wait.
  Completer<bool> release;
  QCoro::Task<> login() override { co_return; }
  QCoro::Task<> silentLogin() override {
    ++attempts;
    // The copy lives in the coroutine and shares its outcome with the member, so completing the
    // member wakes the waiting attempt.
    auto released = release;
    (void)co_await released.outcome();
    _flag.add(true);
  }
  QCoro::Task<> logout() override { co_return; }
  bool isAuthorized() const override { return _flag.value().value_or(false); }
  Stream<bool> isAuthorizedStream() const override { return _flag.stream(); }
  Option<std::shared_ptr<GoogleAuthDesktopClient>> client() const override {
    return None<std::shared_ptr<GoogleAuthDesktopClient>>();
  }
  std::optional<std::string> email() const override { return std::nullopt; }
  std::optional<std::string> displayName() const override { return std::nullopt; }
  bool isSetUp() const override { return true; }

 private:
  ValueStreamController<bool> _flag{false};
};

// In virtual time the callers start at 0 s and 4 s and give up at 10 s and 14 s: each has its own
// limit although both wait for the same attempt.
TEST(TimeoutGoogleLogInTest, ConcurrentCallersShareOneAttemptAndEachWaitsAtMostTenSeconds) {
  VirtualClock clock;
  LogCapture log(zelvoLog());
  auto inner = std::make_shared<HeldSilentLogIn>();
  auto login = std::make_shared<TimeoutGoogleLogIn>(inner, clock);
  int finished = 0;
  // Kept in a variable, because the coroutines reach the captured names through this object after
  // they resume, so it has to outlive them.
  const auto caller = [&]() -> QCoro::Task<> {
    co_await login->silentLogin();
    ++finished;
  };
  auto first = caller();
  clock.advance(std::chrono::seconds(4));
  auto second = caller();
  EXPECT_EQ(inner->attempts, 1);
  // The second call joins the attempt in progress, which the log states once.
  EXPECT_EQ(log.count("[google-auth] reusing pending silent login"), 1);

  // 4 + 6 = 10 s since the first call, but only 6 s since the second, which goes on waiting.
  clock.advance(std::chrono::seconds(6));
  testing::drainEvents();
  EXPECT_EQ(finished, 1);  // the first caller's 10 s are up
  EXPECT_TRUE(log.contains("[google-auth] silent login timed out after 10000 ms; continuing without Google Drive"));
  clock.advance(std::chrono::seconds(4));
  testing::drainEvents();
  EXPECT_EQ(finished, 2);

  // The attempt goes on and can still sign in; the next call starts a new one after it ended.
  inner->release.complete(true);
  testing::drainEvents();
  EXPECT_TRUE(login->isAuthorized());
  EXPECT_TRUE(log.contains("[google-auth] underlying silent login completed authorized=true"));
  auto third = caller();
  testing::drainEvents();
  // A finished attempt is not reused, so the third call makes it two.
  EXPECT_EQ(inner->attempts, 2);
}

TEST(TimeoutGoogleLogInTest, AFirstStartWithoutARecordEndsAtOnce) {
  VirtualClock clock;
  SignInRig rig;
  LogCapture log(archiveLog());
  auto login = std::make_shared<TimeoutGoogleLogIn>(rig.make(), clock);
  testing::runTask(login->silentLogin());
  EXPECT_FALSE(login->isAuthorized());
  EXPECT_TRUE(log.contains("No credentials found"));
  // The attempt ended long before the limit, and the timer for it must not stay behind.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(GoogleSignInTextsTest, VerifierStateAndChallengeHaveTheirForms) {
  const auto verifier = makeCodeVerifier();
  ASSERT_EQ(verifier.size(), 128u);
  // The characters allowed are letters, digits and - . _ ~, which need no escaping in an address.
  EXPECT_EQ(verifier.find_first_not_of("0123456789-._~abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
  // Two calls must differ, which a fixed or repeated seed would break.
  EXPECT_NE(makeCodeVerifier(), verifier);
  // The state travels in a query, where the + / = of ordinary base64 would need escaping.
  EXPECT_EQ(makeOAuthState().find_first_of("+/="), std::string::npos);
  // RFC 7636, appendix B.
  EXPECT_EQ(codeChallengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace quantorium
