/*
 * Checks the sign-in client and the account cubit without widgets: where credentials may go, how
 * long tokens last, what a refusal or a silent service leads to, and how a saved login is
 * restored. Most tests talk to the loopback fake and keep their state in an in-memory store; a
 * restart is a new client or cubit on the same store. Expiry and time limits are tested by
 * advancing a VirtualClock, so no test waits for them in real time. Where the service itself does
 * not matter, a scripted client takes its place.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "account_service_fake.h"
#include "ai_account/account_page_cubit.h"
#include "ai_account/account_shell_pages.h"
#include "ai_account/email_password_sign_in.h"
#include "foundation/formatting.h"
#include "log_capture.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::AccountServiceFake;
using testing::LogCapture;
using testing::runTask;

constexpr const char* kEmail = "ana@example.org";
constexpr const char* kPassword = "s3cret!pw";

// Each call of client() builds a new client on the one store, so a second call acts as a program
// restart.
struct SignInFixture : ::testing::Test {
  AccountServiceFake service;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();

  // The clock is taken by reference and read again later, so a test declares its VirtualClock
  // before the client that uses it.
  std::shared_ptr<EmailPasswordSignIn> client(Clock& clock = Clock::system()) {
    AccountCloudSettings settings;
    settings.baseUrl = QUrl(QString::fromStdString(service.baseUrl()));
    return std::make_shared<EmailPasswordSignIn>(settings, store, clock);
  }
};

TEST(AccountAddressTest, CredentialsGoOnlyOverHttpsOrToLoopback) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://accounts.zelvo.example/", true}, {"http://127.0.0.1:8080/", true}, {"http://localhost:1/", true},
      {"http://[::1]:9/", true},                  {"http://accounts.zelvo.example/", false},
      {"http://192.168.1.4/", false},             {"ftp://127.0.0.1/", false}, {"not a url", false}};
  for (const auto& [address, accepted] : cases) {
    EXPECT_EQ(isAcceptedAccountAddress(QUrl(address)), accepted) << address;
  }
}

TEST_F(SignInFixture, ASignInHoldsItsTokensAcrossARestartAndSignOutEndsItAtOnce) {
  service.addAccount(kEmail, kPassword);
  // The capture starts before the first request, so the search at the end covers the log lines of
  // the whole test.
  LogCapture log(zelvoLog());
  auto first = client();
  EXPECT_FALSE(first->isSignedIn());
  // Without a sign-in the token call fails, and it sends nothing: the first recorded request below
  // is the sign-in.
  EXPECT_TRUE(runTask(first->idToken()).isFailure());
  ASSERT_TRUE(runTask(first->signIn(kEmail, kPassword)).isSuccess());
  EXPECT_TRUE(first->isSignedIn());
  EXPECT_EQ(runTask(first->idToken()).value(), "id-token-1");
  const auto sent = nlohmann::json::parse(service.requests().front().body);
  EXPECT_EQ(sent["email"], kEmail);
  EXPECT_EQ(sent["password"], kPassword);

  // A restart: a new client on the same store holds the sign-in.
  auto second = client();
  EXPECT_TRUE(second->isSignedIn());
  // The same token number shows that it came from the store; a refresh would have fetched
  // id-token-2.
  EXPECT_EQ(runTask(second->idToken()).value(), "id-token-1");
  ASSERT_TRUE(runTask(second->signOut()).isSuccess());
  EXPECT_FALSE(second->isSignedIn());
  // The entry itself is gone from the store, so the client made below starts signed out.
  EXPECT_FALSE(store->read(EmailPasswordSignIn::kTokenStoreKey).has_value());
  EXPECT_EQ(service.requests().back().endpoint, "signOut");
  EXPECT_FALSE(client()->isSignedIn());
  // Neither the password nor a token may appear in a log line. The fake's tokens all contain
  // "id-token" or "refresh-token", so searching for those two words finds any of them.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("id-token"), std::string::npos) << line;
    EXPECT_EQ(line.find("refresh-token"), std::string::npos) << line;
  }
}

TEST_F(SignInFixture, AnExpiredIdTokenIsRefreshedAndARefusedRefreshSignsOut) {
  service.addAccount(kEmail, kPassword);
  service.setExpiresIn(3600);
  VirtualClock clock;
  auto signIn = client(clock);
  ASSERT_TRUE(runTask(signIn->signIn(kEmail, kPassword)).isSuccess());
  // 3000 of the 3600 seconds are used, which leaves ten minutes, so the held token is still handed
  // out.
  clock.advance(std::chrono::minutes(50));
  EXPECT_EQ(runTask(signIn->idToken()).value(), "id-token-1");
  clock.advance(std::chrono::minutes(10));  // within the margin of its expiry
  EXPECT_EQ(runTask(signIn->idToken()).value(), "id-token-2");
  EXPECT_EQ(service.requests().back().endpoint, "refresh");
  // The refresh sends the token that came with id-token-1, not the id token itself.
  EXPECT_EQ(nlohmann::json::parse(service.requests().back().body)["refreshToken"], "refresh-token-1");

  // The service no longer knows the refresh token.
  store->write(EmailPasswordSignIn::kTokenStoreKey,
               nlohmann::ordered_json{{"idToken", "old"}, {"refreshToken", "revoked"}, {"idTokenExpiresAt", 0}});
  // The new client reads the entry just written. Its expiry of 0 lies in the past, so the first
  // token call has to refresh, and the fake refuses "revoked" because it lacks the expected
  // prefix.
  auto restarted = client(clock);
  // Holding stored tokens is enough to count as signed in; the service is not asked until a token
  // is needed.
  ASSERT_TRUE(restarted->isSignedIn());
  const auto refused = runTask(restarted->idToken());
  ASSERT_TRUE(refused.isFailure());
  // The failure text may be shown or logged, so it must not quote the refresh token.
  EXPECT_EQ(refused.failure()->find("revoked"), std::string::npos);
  EXPECT_FALSE(restarted->isSignedIn());
}

TEST_F(SignInFixture, ATokenWithinTheMarginOfItsExpiryIsRefreshedBeforeUse) {
  service.addAccount(kEmail, kPassword);
  service.setExpiresIn(3600);
  // Used time and expected result on both sides of the margin: after 3539 seconds 61 are left and
  // the token is kept, after 3541 seconds 59 are left and it is replaced.
  const struct {
    std::chrono::seconds used;
    bool refreshed;
  } cases[] = {{std::chrono::seconds(3600 - 61), false}, {std::chrono::seconds(3600 - 59), true},
               {std::chrono::seconds(3600 - 30), true}};
  for (const auto& [used, refreshed] : cases) {
    SCOPED_TRACE(used.count());
    VirtualClock clock;
    auto signIn = client(clock);
    ASSERT_TRUE(runTask(signIn->signIn(kEmail, kPassword)).isSuccess());
    // The token is compared with the one just held, not with a fixed number, because the fake goes
    // on counting from one case to the next.
    const auto held = runTask(signIn->idToken()).value();
    clock.advance(used);
    EXPECT_EQ(runTask(signIn->idToken()).value() != held, refreshed);
  }
}

TEST_F(SignInFixture, ARefreshTheServiceRefusesEndsTheSignInAndOneItCannotAnswerKeepsIt) {
  // A refusal (400 or 403) means the refresh token is no longer good, so the sign-in ends. A 503
  // says nothing about the token, so the sign-in is kept and a later call can try again.
  const struct {
    const char* name;
    int status;  // 0: the fake's own refusal of an unknown refresh token
    bool signedInAfter;
  } cases[] = {
      {"unknown refresh token", 0, false},
      {"refused with another code", 400, false},
      {"forbidden", 403, false},
      {"the service failed", 503, true},
  };
  for (const auto& [name, status, signedInAfter] : cases) {
    SCOPED_TRACE(name);
    // Each case gets its own fake, since a forced status cannot be taken back, and its own store,
    // since a refused refresh removes the entry.
    AccountServiceFake fake;
    if (status != 0) fake.failWith("refresh", status);
    AccountCloudSettings settings;
    settings.baseUrl = QUrl(QString::fromStdString(fake.baseUrl()));
    auto stored = std::make_shared<InMemoryPersistedStateStore>();
    // The expiry of 0 forces a refresh. With status 0 the token is one the fake refuses by itself;
    // otherwise it is one the fake would accept, so the forced status alone causes the failure.
    stored->write(EmailPasswordSignIn::kTokenStoreKey,
                  nlohmann::ordered_json{{"idToken", "old"},
                                         {"refreshToken", status == 0 ? "revoked" : "refresh-token-9"},
                                         {"idTokenExpiresAt", 0}});
    auto signIn = std::make_shared<EmailPasswordSignIn>(settings, stored);
    ASSERT_TRUE(signIn->isSignedIn());
    EXPECT_TRUE(runTask(signIn->idToken()).isFailure());
    // Exactly one request: a failed refresh is not repeated within the same call, not even after a
    // 503.
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(signIn->isSignedIn(), signedInAfter);
    // Memory and store have to agree; an entry left behind after a refusal would bring the sign-in
    // back at the next start.
    EXPECT_EQ(stored->read(EmailPasswordSignIn::kTokenStoreKey).has_value(), signedInAfter);
  }
}

TEST(IdTokenExpiryTest, AnAnswersLifetimeIsAWholeNumberOfSecondsCutToTheLongest) {
  const SystemTime now(std::chrono::seconds(1'700'000'000));
  const auto longest = now + kMaxIdTokenLifetime;
  // Lifetimes are cut to the range from zero to the longest. 9300000000 seconds no longer fit a
  // 64-bit count of nanoseconds, and 18446744073709551615 would turn into -1 if read as signed, so
  // both must be cut before any time arithmetic. A negative number, a string, a floating-point
  // number or a missing field gives now, which makes the token count as expired at once.
  const std::pair<const char*, SystemTime> cases[] = {
      {R"({"expiresIn": 3600})", now + std::chrono::seconds(3600)},
      {R"({"expiresIn": 86400})", longest},
      {R"({"expiresIn": 9300000000})", longest},
      {R"({"expiresIn": 18446744073709551615})", longest},
      {R"({"expiresIn": 9223372036854775807})", longest},
      {R"({"expiresIn": -9223372036854775808})", now},
      {R"({"expiresIn": -5})", now},
      {R"({"expiresIn": "3600"})", now},
      {R"({"expiresIn": 1e300})", now},
      {R"({})", now},
      {R"([1])", now},
  };
  for (const auto& [answer, expiry] : cases) {
    EXPECT_EQ(idTokenExpiryOf(now, nlohmann::json::parse(answer)), expiry) << answer;
  }
  // Stored expiries are milliseconds since the epoch: 1'700'000'060'000 is 60 seconds after now.
  // Values too far ahead are cut to the longest lifetime from now, while zero and the smallest
  // integer both give the epoch, so such a token needs a refresh before use.
  const std::pair<std::int64_t, SystemTime> stored[] = {
      {1'700'000'060'000, now + std::chrono::seconds(60)},
      {std::numeric_limits<std::int64_t>::max(), longest},
      {1'700'000'000'000 + 86'400'001, longest},
      {0, SystemTime{}},
      {std::numeric_limits<std::int64_t>::min(), SystemTime{}},
  };
  for (const auto& [milliseconds, expiry] : stored) {
    EXPECT_EQ(storedIdTokenExpiry(now, milliseconds), expiry) << milliseconds;
  }
}

TEST_F(SignInFixture, ALifetimeBeyondTheClockKeepsTheTokenForTheLongestAndNeverAsExpired) {
  service.addAccount(kEmail, kPassword);
  // More seconds than a 64-bit nanosecond count can hold. An unchecked addition would overflow and
  // could put the expiry in the past, with a refresh on each call as the result.
  service.setExpiresIn(9'300'000'000);
  VirtualClock clock;
  auto signIn = client(clock);
  ASSERT_TRUE(runTask(signIn->signIn(kEmail, kPassword)).isSuccess());
  const auto stored = store->read(EmailPasswordSignIn::kTokenStoreKey);
  ASSERT_TRUE(stored.has_value());
  // The store keeps the expiry after the cut, in milliseconds, so the lifetime named by the
  // service is not found there.
  const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(
      (clock.now() + kMaxIdTokenLifetime).time_since_epoch()).count();
  EXPECT_EQ((*stored)["idTokenExpiresAt"].get<std::int64_t>(), expected);
  EXPECT_EQ(runTask(signIn->idToken()).value(), "id-token-1");
  // The second call returns the same token, so the first did not set off a refresh.
  EXPECT_EQ(runTask(signIn->idToken()).value(), "id-token-1");
  // After the full longest lifetime the token has expired, whatever the service had promised, and
  // the next call fetches a new one.
  clock.advance(kMaxIdTokenLifetime);
  EXPECT_EQ(runTask(signIn->idToken()).value(), "id-token-2");

  // A stored expiry beyond the clock reads as the longest too.
  store->write(EmailPasswordSignIn::kTokenStoreKey,
               nlohmann::ordered_json{{"idToken", "kept"},
                                      {"refreshToken", "refresh-token-2"},
                                      {"idTokenExpiresAt", std::numeric_limits<std::int64_t>::max()}});
  auto restarted = client(clock);
  EXPECT_EQ(runTask(restarted->idToken()).value(), "kept");
  // One sign-in and one refresh. The restarted client used its stored token without asking the
  // service.
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(SignInFixture, FailuresHaveKindsAndTextsWithoutCredentials) {
  service.addAccount(kEmail, kPassword);
  auto signIn = client();
  // The call is stored as a function so that it runs in its turn; the server failure case changes
  // the fake only when it is reached.
  struct Case {
    const char* name;
    std::function<Result<AccountFailure>()> call;
    AccountFailure::Kind kind;
  };
  // The order matters: the last case forces a status on signUp that stays in force, so the
  // existing account case has to come before it to get the fake's own EMAIL_EXISTS. An unknown
  // address and a wrong password give the same kind of failure.
  const std::vector<Case> cases = {
      {"wrong password", [&] { return runTask(signIn->signIn(kEmail, "wrong!1")); }, AccountFailure::Kind::wrongCredentials},
      {"unknown account", [&] { return runTask(signIn->signIn("x@y.z", kPassword)); }, AccountFailure::Kind::wrongCredentials},
      {"existing account", [&] { return runTask(signIn->signUp(kEmail, kPassword)); }, AccountFailure::Kind::accountExists},
      {"server failure",
       [&] {
         service.failWith("signUp", 500);
         return runTask(signIn->signUp("new@example.org", kPassword));
       },
       AccountFailure::Kind::serviceFailed},
  };
  for (const auto& c : cases) {
    const auto outcome = c.call();
    ASSERT_TRUE(outcome.isFailure()) << c.name;
    EXPECT_EQ(outcome.failure()->kind, c.kind) << c.name;
    // Password and address are searched for in each text because these texts reach the page and
    // the log.
    EXPECT_EQ(outcome.failure()->text.find(kPassword), std::string::npos) << c.name;
    EXPECT_EQ(outcome.failure()->text.find(kEmail), std::string::npos) << c.name;
  }
  EXPECT_FALSE(signIn->isSignedIn());
  // The account exists, but the status forced by the last case is applied first, so the text names
  // HTTP 500 and not the existing account.
  EXPECT_EQ(runTask(signIn->signUp(kEmail, kPassword)).failure()->text, "the account service failed (HTTP 500)");

  // Plain http to another host is refused before anything is sent.
  AccountCloudSettings elsewhere;
  elsewhere.baseUrl = QUrl("http://accounts.zelvo.example/");
  auto outside = std::make_shared<EmailPasswordSignIn>(elsewhere, store);
  const auto before = service.requests().size();
  // The credentials are valid and the failure has its own kind, so it is the address that was
  // refused. The unchanged request count covers only the fake.
  EXPECT_EQ(runTask(outside->signIn(kEmail, kPassword)).failure()->kind, AccountFailure::Kind::refusedAddress);
  EXPECT_EQ(service.requests().size(), before);
}

// A sign-in ends within its bound and says what failed: at once where no service is set up (as
// shipped), as soon as the connection is refused where nothing listens, and at the time limit
// where the service takes the request and never answers. The log shows each from its start.
TEST(SignInBoundTest, ASignInEndsWithinItsBoundAndSaysWhatFailed) {
  AccountServiceFake silent;
  silent.holdAnswers();
  // The probe listens on a free port and closes it when the lambda returns, which leaves a port
  // number where a connection is refused.
  const auto closedPort = [] {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
  }();
  struct Case {
    const char* name;
    std::optional<std::string> address;  // none: from the environment, without the setting
    AccountFailure::Kind kind;
    std::string text;
    bool asked;                          // the log names the request
    std::chrono::seconds limit;          // virtual time it may take
  };
  const std::vector<Case> cases = {
      {"as shipped", std::nullopt, AccountFailure::Kind::notConfigured,
       "no account service is set up (QUANTORIUM_ACCOUNT_SERVICE_URL)", false, std::chrono::seconds(0)},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(closedPort) + "/", AccountFailure::Kind::unreachable,
       "the account service cannot be reached (Connection refused)", true, std::chrono::seconds(0)},
      {"never answers", silent.baseUrl(), AccountFailure::Kind::timedOut, "the account service did not answer in time",
       true, EmailPasswordSignIn::kRequestTimeLimit},
  };
  // The value is copied into a string before the variable is removed, since the pointer from
  // getenv need not outlive that. The end of the test puts it back, so tests that run later in
  // this process see the same environment.
  const std::optional<std::string> configured =
      std::getenv("QUANTORIUM_ACCOUNT_SERVICE_URL") ? std::optional<std::string>(std::getenv("QUANTORIUM_ACCOUNT_SERVICE_URL"))
                                                    : std::nullopt;
  ::unsetenv("QUANTORIUM_ACCOUNT_SERVICE_URL");
  for (const auto& c : cases) {
    VirtualClock clock;
    LogCapture log(zelvoLog());
    auto settings = AccountCloudSettings::fromEnvironment();
    // With the variable removed, the case without an address keeps the settings as the environment
    // gives them; the other cases put their own address on top.
    if (c.address) settings.baseUrl = QUrl(QString::fromStdString(*c.address));
    auto signIn = std::make_shared<EmailPasswordSignIn>(settings, std::make_shared<InMemoryPersistedStateStore>(), clock);
    auto account = std::make_shared<AccountPageCubit>(signIn, std::make_shared<InMemoryPersistedStateStore>(), clock);
    // The cubit is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, while captures belong to the temporary lambda, which is gone while the login still
    // waits.
    testing::Pending<bool> login([](std::shared_ptr<AccountPageCubit> account) -> QCoro::Task<bool> {
      co_await account->login(kEmail, kPassword);
      co_return true;
    }(account));
    // Cases with a limit of zero skip this block, so their login has to end without the virtual
    // clock moving at all.
    if (c.limit > std::chrono::seconds(0)) {
      // Short of the limit the request still waits, and the log says for what.
      ASSERT_TRUE(testing::pumpUntil([&] { return silent.requests().size() > 0; })) << c.name;
      // One second short of the limit. Draining the events lets a timer that is already due fire
      // before the checks, so a limit that ended too early would be seen.
      clock.advance(c.limit - std::chrono::seconds(1));
      testing::drainEvents();
      EXPECT_FALSE(login.done()) << c.name;
      EXPECT_TRUE(account->state().loading) << c.name;
      clock.advance(std::chrono::seconds(1));
    }
    // The ten seconds keep the test itself from hanging; they do not count towards the limit,
    // since the virtual clock stands still here.
    ASSERT_TRUE(login.waitDone(std::chrono::seconds(10))) << c.name;
    EXPECT_EQ(account->state().error, std::optional<std::string>("Login failed: " + c.text)) << c.name;
    EXPECT_EQ(account->state().errorKind, std::optional(c.kind)) << c.name;
    EXPECT_FALSE(account->state().loading) << c.name;
    EXPECT_FALSE(account->state().isLoggedIn) << c.name;
    // The request line may appear only where a request was really made, so the case without a
    // service must not log it.
    EXPECT_EQ(log.contains("Asking the account service at "), c.asked) << c.name;
    EXPECT_TRUE(log.contains("Error: " + c.text)) << c.name;
  }
  if (configured) ::setenv("QUANTORIUM_ACCOUNT_SERVICE_URL", configured->c_str(), 1);
}

// A client whose sign-in a test sets; sign-out can be made to fail.
class ScriptedSignIn final : public AccountSignIn {
 public:
  // Tests set and read these fields directly. signIn ignores its credentials and always succeeds.
  bool signedIn = false;
  bool signOutFails = false;
  int signOuts = 0;
  QCoro::Task<Result<AccountFailure>> signIn(std::string, std::string) override {
    signedIn = true;
    co_return Success<>::empty();
  }
  QCoro::Task<Result<AccountFailure>> signUp(std::string, std::string) override { co_return Success<>::empty(); }
  // A failed sign-out is counted but leaves signedIn set, so the client goes on reporting a
  // sign-in until forgetSignIn() is called.
  QCoro::Task<Result<AccountFailure>> signOut() override {
    ++signOuts;
    if (signOutFails) co_return Failure(AccountFailure{AccountFailure::Kind::unreachable, "offline"});
    signedIn = false;
    co_return Success<>::empty();
  }
  bool isSignedIn() const override { return signedIn; }
  void forgetSignIn() override { signedIn = false; }
};

TEST(AccountPageCubitTest, ARestoreKeepsASignInFor70DaysFromTheLastLoginThroughTheForm) {
  using std::chrono::hours;
  using std::chrono::seconds;
  // A day is a fixed 24 hours here, so the limit of 70 days is 6,048,000 seconds.
  const auto day = hours(24);
  struct Case {
    const char* name;
    bool clientSignedIn;
    // Time since the last login through the form, measured back from the clock's present time.
    std::optional<std::chrono::seconds> loginAge;  // none: no stored time
    bool storedLoggedIn;
    bool signOutFails;
    bool loggedIn;
    bool expiredNotice;
  };
  // The limit is inclusive: 6,048,000 seconds still restore and one second more expires. The
  // client decides whether there is a sign-in at all: a stored flag alone does not log in, and a
  // signed-in client without a stored time is taken over with a period that starts now. In the
  // last case the sign-out fails, yet both state and client have to end signed out.
  const std::vector<Case> cases = {
      {"day 69", true, std::chrono::duration_cast<seconds>(69 * day), true, false, true, false},
      {"exactly 70 days", true, seconds(6'048'000), true, false, true, false},
      {"70 days and a second", true, seconds(6'048'001), true, false, false, true},
      {"day 71", true, std::chrono::duration_cast<seconds>(71 * day), true, false, false, true},
      {"no stored time starts now", true, std::nullopt, false, false, true, false},
      {"stored signed in, client holds none", false, seconds(60), true, false, false, false},
      {"expired and sign-out fails", true, std::chrono::duration_cast<seconds>(71 * day), true, true, false, false},
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    // The store is filled the way an earlier run would have left it, with the time as ISO 8601
    // text or null.
    nlohmann::ordered_json stored{{"isLoggedIn", c.storedLoggedIn}, {"lastInteractiveLoginAt", nullptr}};
    if (c.loginAge) stored["lastInteractiveLoginAt"] = formatIso8601Utc(clock.now() - *c.loginAge);
    store->write(AccountPageCubit::kStoragePrefix, stored);
    auto client = std::make_shared<ScriptedSignIn>();
    client->signedIn = c.clientSignedIn;
    client->signOutFails = c.signOutFails;
    auto account = std::make_shared<AccountPageCubit>(client, store, clock);
    runTask(account->restorePersistedLogin());
    EXPECT_EQ(account->state().isLoggedIn, c.loggedIn) << c.name;
    // Never signed out in the state while the client still answers with a token.
    EXPECT_EQ(client->isSignedIn(), c.loggedIn) << c.name;
    EXPECT_FALSE(account->state().loading) << c.name;
    // The notice is for expiry alone. A client that simply holds no sign-in ends logged out
    // without one, as does the case where the sign-out fails.
    EXPECT_EQ(account->state().infoMessage.has_value(), c.expiredNotice) << c.name;
    if (c.expiredNotice) EXPECT_EQ(*account->state().infoMessage, "Your saved login expired. Please log in again.");
    if (c.loggedIn) {
      ASSERT_TRUE(account->state().lastInteractiveLoginAt) << c.name;
      // The restore keeps the original login time and does not renew it; otherwise each start
      // would extend the 70 days.
      EXPECT_EQ(*account->state().lastInteractiveLoginAt, clock.now() - c.loginAge.value_or(seconds(0))) << c.name;
    } else {
      EXPECT_FALSE(account->state().lastInteractiveLoginAt) << c.name;
    }
    const auto persisted = store->read(AccountPageCubit::kStoragePrefix);
    // The outcome is written back, so the next start does not find a flag that contradicts this
    // one.
    EXPECT_EQ((*persisted)["isLoggedIn"], c.loggedIn) << c.name;
  }
}

TEST(AccountPageCubitTest, StoredFormsThatDoNotReadGiveTheInitialValues) {
  const auto codec = accountPageStateCodec();
  // No fields, null in place of the flag, text that is not a time, and null as a time. Each must
  // read successfully with the initial values, so a damaged entry leads to a signed-out start and
  // not to an error.
  for (const auto* text : {R"({})", R"({"isLoggedIn":null,"lastInteractiveLoginAt":"yesterday"})",
                           R"({"lastInteractiveLoginAt":null})"}) {
    const auto state = codec.fromJson(nlohmann::ordered_json::parse(text));
    ASSERT_TRUE(state.isSuccess()) << text;
    EXPECT_FALSE(state.value().isLoggedIn) << text;
    EXPECT_FALSE(state.value().lastInteractiveLoginAt) << text;
  }
}

TEST_F(SignInFixture, LoginRegisterAndLogoutThroughTheServiceSetTheStateAndTheirFailurePrefixes) {
  service.addAccount(kEmail, kPassword);
  VirtualClock clock;
  auto signIn = client(clock);
  auto account = std::make_shared<AccountPageCubit>(signIn, store, clock);
  // The restore runs before the listener below is attached, so its busy phase is not among those
  // counted at the end.
  runTask(account->restorePersistedLogin());
  std::vector<bool> loading;
  // The returned subscription is kept in a variable for the whole test so that it stays alive
  // while the operations run.
  auto states = account->stream().listen([&](const AccountPageState& s) { loading.push_back(s.loading); });

  runTask(account->login(kEmail, "wrong!1"));
  EXPECT_EQ(account->state().error, std::optional<std::string>("Login failed: wrong e-mail address or password"));
  EXPECT_FALSE(account->state().isLoggedIn);

  runTask(account->registerAccount(kEmail, kPassword));
  EXPECT_EQ(account->state().error,
            std::optional<std::string>("Registration failed: an account with this e-mail address already exists"));
  runTask(account->registerAccount("new@example.org", kPassword));
  // The error from the refused registration is cleared by the successful one and does not linger.
  EXPECT_FALSE(account->state().error);
  EXPECT_FALSE(account->state().isLoggedIn);  // registering does not sign in
  EXPECT_TRUE(service.hasAccount("new@example.org"));

  runTask(account->login(kEmail, kPassword));
  EXPECT_TRUE(account->state().isLoggedIn);
  EXPECT_EQ(account->state().lastInteractiveLoginAt, std::optional(clock.now()));
  EXPECT_FALSE(account->state().loading);

  // The service fails the sign-out: the sign-in still ended here, and the state says so.
  service.failWith("signOut", 500);
  runTask(account->logout());
  EXPECT_EQ(account->state().error, std::optional<std::string>("Logout failed: the account service failed (HTTP 500)"));
  EXPECT_FALSE(account->state().isLoggedIn);
  EXPECT_FALSE(signIn->isSignedIn());
  // No token is given out after the failed sign-out, so nothing can go on using the ended sign-in.
  EXPECT_FALSE(runTask(signIn->idToken()).isSuccess());
  EXPECT_FALSE(loading.empty());
  EXPECT_FALSE(loading.back());
  // Each of the five operations was busy once, and none is busy at the end.
  int starts = 0;
  // Counts the changes from idle to busy, not the busy states, because one operation may publish
  // several: false, true, true, false, true gives 2. The five are two logins, two registrations
  // and one logout.
  for (std::size_t i = 0; i < loading.size(); ++i) starts += loading[i] && (i == 0 || !loading[i - 1]) ? 1 : 0;
  EXPECT_EQ(starts, 5);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST_F(SignInFixture, TheRootSlotHoldsTheRestoredAccountAndTheSignInServesTheFirmwareToken) {
  service.addAccount(kEmail, kPassword);
  VirtualClock clock;
  AccountCloudSettings settings;
  settings.baseUrl = QUrl(QString::fromStdString(service.baseUrl()));
  {
    // The first client and cubit live only in this block. What the later starts know comes from
    // the store alone.
    auto first = makeAccountObjects(store, settings, clock);
    auto account = std::make_shared<AccountPageCubit>(first.client, store, clock);
    runTask(account->login(kEmail, kPassword));
    ASSERT_TRUE(account->state().isLoggedIn);
  }
  // A start 69 days later: the tree made at start restores the sign-in into its slot.
  clock.advance(std::chrono::hours(24 * 69));
  auto objects = makeAccountObjects(store, settings, clock);
  RootProviders providers;
  // The slot is declared, then filled, then inserted, and only after that read. The second start
  // below follows the same order.
  providers.slot<root_slots::AccountPageCubit>("AccountPageCubit");
  objects.fillSlots(providers);
  providers.insert();
  auto held = providers.read<root_slots::AccountPageCubit>();
  ASSERT_NE(held, nullptr);
  // The restore is not finished when the slot is first read, so its result is waited for.
  ASSERT_TRUE(testing::pumpUntil([&] { return held->isLoggedIn(); }));
  // The firmware uses the same client through its narrower interface. The id token expired long
  // ago, so this call also shows that the restored refresh token still fetches a new one.
  std::shared_ptr<CloudSignInClient> firmware = objects.client;
  EXPECT_TRUE(runTask(firmware->idToken()).isSuccess());
  providers.closeAll();

  // Two more days: the saved sign-in has expired, and the firmware gets no token either.
  clock.advance(std::chrono::hours(24 * 2));
  // 71 days have now passed since the login. The start on day 69 did not restart the period, so
  // this one finds the login expired.
  auto later = makeAccountObjects(store, settings, clock);
  RootProviders again;
  again.slot<root_slots::AccountPageCubit>("AccountPageCubit");
  later.fillSlots(again);
  again.insert();
  // The slot's type is an interface; the cast reaches the cubit behind it, whose state carries the
  // notice.
  auto expired = std::dynamic_pointer_cast<AccountPageCubit>(again.read<root_slots::AccountPageCubit>());
  ASSERT_TRUE(testing::pumpUntil([&] { return expired->state().infoMessage.has_value(); }));
  EXPECT_FALSE(expired->isLoggedIn());
  // The expiry has to end the sign-in in the client too. With the page alone logged out, the
  // firmware could still obtain tokens.
  EXPECT_TRUE(runTask(later.client->idToken()).isFailure());
  again.closeAll();
}

}  // namespace
}  // namespace quantorium
