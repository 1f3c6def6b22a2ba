/*
 * Drives the account page's widgets with typed keys and clicks against an account service on
 * loopback, then checks both what the page shows and what body the service received. The service,
 * store, clock, client and cubit are wired up first, and each page test puts a page on top of the
 * cubit. Answers arrive over HTTP, so a step that depends on one waits with pumpUntil before it
 * checks anything. The checks of the registration rules and of the translated texts need neither
 * page nor service.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <nlohmann/json.hpp>

#include "account_service_fake.h"
#include "ai_account/account_page.h"
#include "ai_account/account_page_cubit.h"
#include "ai_account/email_password_sign_in.h"
#include "shell_interface/zelvo_app_bar.h"
#include "test_support.h"
#include "texts_test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::AccountServiceFake;
using testing::pumpUntil;
using testing::runTask;
using testing::saveScreenshot;

// Members are destroyed in reverse order, so the cubit and the client are let go before the clock
// and the service they were built with. Keep the service first and the cubit last when adding
// members.
struct AccountPageFixture : ::testing::Test {
  AccountServiceFake service;
  VirtualClock clock;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<EmailPasswordSignIn> client;
  std::shared_ptr<AccountPageCubit> account;

  // The service has bound its port by the time this body runs, so its base URL is known. Client
  // and cubit share one store. The restore runs to its end here on an empty store, so a test
  // starts signed out and idle.
  AccountPageFixture() {
    AccountCloudSettings settings;
    settings.baseUrl = QUrl(QString::fromStdString(service.baseUrl()));
    client = std::make_shared<EmailPasswordSignIn>(settings, store, clock);
    account = std::make_shared<AccountPageCubit>(client, store, clock);
    runTask(account->restorePersistedLogin());
  }
};

TEST(RegistrationChecksTest, EmailAndPasswordChecksInTheirOrder) {
  // A blank address counts as missing, not as malformed, so three spaces give emailIsRequired.
  // Spaces around an address are accepted while a space inside it is refused.
  const std::vector<std::pair<const char*, RegistrationCheck>> emails = {
      {"", RegistrationCheck::emailIsRequired},          {"   ", RegistrationCheck::emailIsRequired},
      {"ana@example", RegistrationCheck::enterValidEmail}, {"a b@example.org", RegistrationCheck::enterValidEmail},
      {"  ana@example.org  ", RegistrationCheck::accepted}};
  for (const auto& [email, check] : emails) EXPECT_EQ(checkRegistrationEmail(email), check) << email;
  // The length check comes before the content check: "a1!b2" has a number and a symbol but five
  // characters, so its length is reported, while the six characters of "abc12." pass. "abc123"
  // lacks a symbol and "abcdef!" lacks a number. "ab c12" is long enough and has a number, but its
  // space does not count as a symbol.
  const std::vector<std::pair<const char*, RegistrationCheck>> passwords = {
      {"", RegistrationCheck::passwordIsRequired},
      {"a1!b2", RegistrationCheck::passwordMinLength},
      {"abc123", RegistrationCheck::passwordIncludeNumberSymbol},
      {"abcdef!", RegistrationCheck::passwordIncludeNumberSymbol},
      {"abc12.", RegistrationCheck::accepted},
      {"ab c12", RegistrationCheck::passwordIncludeNumberSymbol}};
  for (const auto& [password, check] : passwords) EXPECT_EQ(checkRegistrationPassword(password), check) << password;
}

TEST_F(AccountPageFixture, AUserSignsInThroughTheFormAndOutThroughTheAppBar) {
  // The account is stored with its surrounding spaces because the fake compares addresses exactly.
  // A login that trimmed the field would find no account and fail the test.
  service.addAccount(" ana@example.org ", "s3cret!pw");
  AccountPage page(account, nullptr, clock);
  page.resize(1100, 720);
  page.show();
  EXPECT_TRUE(page.loginForm()->isVisible());
  EXPECT_FALSE(page.logoutItem()->isVisible());
  saveScreenshot(&page, "account_signed_out");

  // The login form sends the fields untrimmed.
  QTest::keyClicks(page.emailField(), " ana@example.org ");
  QTest::keyClicks(page.passwordField(), "s3cret!pw");
  QTest::keyClick(page.passwordField(), Qt::Key_Return);
  // The busy state is checked before pumpUntil runs the event loop, so the answer cannot have been
  // handled yet. Pumping first would make these two checks depend on timing.
  EXPECT_FALSE(page.loginButton()->isEnabled());
  EXPECT_TRUE(page.findChild<QProgressBar*>("accountLoginBusy")->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return account->state().isLoggedIn; }));
  // The fake records a request before it answers it, so the sign-in body is there once the state
  // is logged in.
  EXPECT_EQ(nlohmann::json::parse(service.requests().back().body)["email"], " ana@example.org ");
  EXPECT_FALSE(page.loginForm()->isVisible());
  EXPECT_TRUE(page.logoutItem()->isVisible());
  saveScreenshot(&page, "account_signed_in");

  page.logoutItem()->click();
  // Waiting for the end of loading as well means the sign-out has finished, so the next login
  // starts from an idle cubit.
  ASSERT_TRUE(pumpUntil([&] { return !account->state().isLoggedIn && !account->state().loading; }));
  EXPECT_TRUE(page.loginForm()->isVisible());
  EXPECT_FALSE(client->isSignedIn());

  // A failure shows with its prefix.
  page.passwordField()->setText("wrong!1");
  page.loginButton()->click();
  // No account has the password "wrong!1", so the service refuses. Only the prefix is compared;
  // the reason after it is left to the sign-in tests.
  ASSERT_TRUE(pumpUntil([&] { return page.snackBars().label()->text().startsWith("Login failed: "); }));
  EXPECT_TRUE(page.loginButton()->isEnabled());
  saveScreenshot(&page, "account_login_failed");
}

// As shipped no account service is set up: the login says so at once, in the page's words.
TEST(AccountPageAsShippedTest, ALoginSaysAtOnceThatNoAccountServiceIsSetUp) {
  VirtualClock clock;
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  AccountCloudSettings none;  // what the environment gives without the setting
  auto account = std::make_shared<AccountPageCubit>(std::make_shared<EmailPasswordSignIn>(none, store, clock), store, clock);
  AccountPage page(account, nullptr, clock);
  page.resize(1100, 720);
  page.show();
  page.emailField()->setText("ana@example.org");
  page.passwordField()->setText("s3cret!pw");
  page.loginButton()->click();
  // The virtual clock is not advanced in this test, so a message that waited for a time limit on
  // that clock would not appear and the wait would fail.
  ASSERT_TRUE(pumpUntil([&] { return !page.snackBars().label()->text().isEmpty(); }, std::chrono::seconds(2)));
  // The expected text comes from the English resources, so rewording the message there does not
  // break this test.
  EXPECT_EQ(page.snackBars().label()->text(), testing::appTexts("en")->accountServiceNotSetUp());
  EXPECT_TRUE(page.loginButton()->isEnabled());
  EXPECT_TRUE(page.loginForm()->isVisible());
  saveScreenshot(&page, "account_login_no_service");
}

TEST_F(AccountPageFixture, TheRegistrationPageChecksItsFormSendsTheTrimmedAddressAndClosesAfterAFailure) {
  // The address is already taken in its trimmed form. Sent untrimmed it would be a new key for the
  // fake and the registration would succeed, so the failure expected below also proves the
  // trimming.
  service.addAccount("ana@example.org", "s3cret!pw");
  AccountPage page(account, nullptr, clock);
  page.resize(1100, 720);
  page.show();
  page.emailField()->setText("  ana@example.org  ");
  page.passwordField()->setText("abc123");
  page.registerButton()->click();
  // The registration page is looked up right after the click, without pumping, so the button has
  // to create it synchronously. It becomes the current widget on top of the account page.
  auto* form = page.findChild<RegisterPage*>("registerPage");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(page.currentWidget(), form);
  // What was typed into the login form is carried over as it stands; the spaces go only when the
  // request is sent.
  EXPECT_EQ(form->emailField()->text(), "  ana@example.org  ");
  EXPECT_EQ(form->passwordField()->echoMode(), QLineEdit::Password);

  form->createButton()->click();
  auto* passwordError = form->findChild<QLabel*>("registerPasswordError");
  EXPECT_TRUE(passwordError->isVisible());
  EXPECT_EQ(passwordError->text(), "Include a number and a symbol");
  EXPECT_FALSE(form->findChild<QLabel*>("registerEmailError")->isVisible());
  // The form's own checks stop the submission before anything is sent. The list covers the whole
  // test so far, so the restore in the fixture sent nothing either.
  EXPECT_TRUE(service.requests().empty());
  saveScreenshot(&page, "account_register_checks");

  form->passwordField()->setText("abc12.");
  form->createButton()->click();
  // A count of one means that just the account page is left: the registration page closes although
  // the service refused, and the reason shows on the page beneath it.
  ASSERT_TRUE(pumpUntil([&] { return page.count() == 1; }));
  EXPECT_EQ(nlohmann::json::parse(service.requests().back().body)["email"], "ana@example.org");
  EXPECT_EQ(page.snackBars().label()->text(),
            "Registration failed: an account with this e-mail address already exists");
  EXPECT_FALSE(account->state().isLoggedIn);

  // The back button leaves without registering.
  page.registerButton()->click();
  auto* again = page.findChild<RegisterPage*>("registerPage");
  ASSERT_NE(again, nullptr);
  again->findChild<QPushButton*>("registerBack")->click();
  // No pumping here: the back button has to take the page off the stack within the click.
  EXPECT_EQ(page.count(), 1);
}

TEST(AccountTextsTest, TheAiAndAccountTextsInEveryLanguage) {
  // Each row holds a language, a script (empty for the default one), the text to fetch and its
  // expected wording. Chinese appears both without a script and as Hant, so a lookup that ignored
  // the script would fail. The escapes are an ellipsis and non-breaking hyphens, which look like
  // ordinary characters on screen but compare as different ones.
  testing::expectTexts({
      {"en", "", [](const AppLocalizations& t) { return t.aiRequestFailed("The AI request timed out."); },
       "AI request failed: The AI request timed out."},
      {"en", "", [](const AppLocalizations& t) { return t.analyzing(); }, "Analyzing\u2026"},
      {"en", "", [](const AppLocalizations& t) { return t.register_(); }, "Register"},
      {"zh", "", [](const AppLocalizations& t) { return t.aiRequestFailed("x"); }, "AI 请求失败：x"},
      {"zh", "Hant", [](const AppLocalizations& t) { return t.pending(); }, "處理中"},
      {"de", "", [](const AppLocalizations& t) { return t.enterOpenAiApiKey(); }, "OpenAI\u2011API\u2011Schlüssel eingeben"},
      {"fr", "", [](const AppLocalizations& t) { return t.failedToPickFiles("e"); }, "Impossible de choisir les fichiers : e"},
      {"ja", "", [](const AppLocalizations& t) { return t.createAccount(); }, "アカウントを作成"},
      {"ko", "", [](const AppLocalizations& t) { return t.passwordIncludeNumberSymbol(); }, "숫자와 기호를 포함하세요"},
      {"es", "", [](const AppLocalizations& t) { return t.noFilesOrFolders(); }, "No hay archivos ni carpetas"},
      {"en", "", [](const AppLocalizations& t) { return t.accountServiceNotSetUp(); },
       "No account service is set up for this installation, so there is nothing to sign in to."},
      {"zh", "Hant", [](const AppLocalizations& t) { return t.accountServiceNotSetUp(); }, "此安裝未設定帳戶服務，因此無法登入。"},
  });
}

}  // namespace
}  // namespace quantorium
