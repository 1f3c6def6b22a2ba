// The preview's Drive upload item against the loopback Drive fake: sign-in first, the running
// percent, one upload for every item of one file, and the outcome each of them shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <fstream>

#include "archive_browser/upload_to_drive_button.h"
#include "archive_catalog/file_comments.h"
#include "google_drive/google_drive_state.h"
#include "widgets/snack_bar.h"
#include "archive_fixtures.h"
#include "google_fake_server.h"
#include "google_test_support.h"
#include "temp_dir.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

// Binary mode keeps the bytes untouched for an exact comparison. A file that cannot be opened
// gives an empty string, not an error.
std::string bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own loopback server, folder, sign-in and recording. Members are destroyed in
// reverse order, so the server and the folder outlive the blocs and the drive that use them.
class UploadToDriveButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    login->clientToHand = testing::fakeGoogleClient(google, Clock::system());
    drive = std::make_shared<GoogleDrive>(login, google.baseUrl());
    auth = std::make_shared<GoogleDriveAuthBloc>(login);
    // The day in this name matters: the upload test expects a folder "2024-03-05" on the fake
    // drive.
    file = dir.path() / "2024-03-05_10-11-12-123.tesmar";
    testing::writeSmallRecording(file);
  }
  void TearDown() override { auth->close(); }

  // Processing events once after the click lets work that the click queued run before the caller
  // checks the button.
  static void press(QToolButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
  }

  testing::GoogleFakeServer google;
  testing::TempDir dir;
  std::shared_ptr<testing::ScriptedGoogleLogIn> login = std::make_shared<testing::ScriptedGoogleLogIn>();
  std::shared_ptr<GoogleDrive> drive;
  std::shared_ptr<GoogleDriveAuthBloc> auth;
  std::filesystem::path file;
};

TEST_F(UploadToDriveButtonTest, SignedOutAPressAsksForTheSignInAndUploadsNothing) {
  UploadToDriveButton button(file, drive, auth);
  button.show();
  EXPECT_EQ(button.text(), "Upload");
  EXPECT_EQ(button.toolTip(), "Upload to Google Drive");
  press(&button);
  // The sign-in answers through the event loop, so the state is awaited rather than read straight
  // after the press.
  ASSERT_TRUE(pumpUntil([&] { return auth->state().isAuthorized(); }));
  EXPECT_EQ(login->logins, 1);
  EXPECT_EQ(button.text(), "Upload");
  // Gives an upload wrongly started by the finished sign-in the chance to reach the server;
  // without this the empty list would prove little.
  testing::drainEvents();
  EXPECT_TRUE(google.uploads().empty());
}

// A sign-in that cannot start or that fails is told where the user pressed, each press again.
TEST_F(UploadToDriveButtonTest, ASignInThatCannotStartOrFailsIsTold) {
  // Stands in for the page's snack bar and records each message in order.
  struct Messages : SnackBarMessenger {
    void showSnackBar(const QString& message) override { shown << message; }
    QStringList shown;
  };
  struct Case {
    bool setUp;
    std::optional<std::string> failure;
    const char* told;
  };
  const Case cases[] = {
      {false, std::nullopt, "Cloud sign-in is not set up for this installation: it has no client id."},
      {true, "the consent was refused", "Google sign-in failed: the consent was refused"},
  };
  // Each case has a sign-in bloc of its own, so the outcome of one case cannot colour the next.
  for (const auto& c : cases) {
    login->setUp = c.setUp;
    login->loginFailure = c.failure;
    auto signIn = std::make_shared<GoogleDriveAuthBloc>(login);
    QWidget page;
    Messages messages;
    // The button finds the messenger through the page it is a child of, so it must be provided on
    // that page.
    SnackBarMessenger::provide(&page, &messages);
    auto* button = new UploadToDriveButton(file, drive, signIn, &page);
    page.show();
    // The second press starts from the state the first one left behind, which must not silence the
    // message.
    for (int press = 0; press < 2; ++press) {
      messages.shown.clear();
      // Qualified because the loop counter `press` hides the fixture's method of the same name.
      UploadToDriveButtonTest::press(button);
      ASSERT_TRUE(pumpUntil([&] { return !messages.shown.isEmpty(); })) << c.told << ", press " << press;
      // Comparing the whole list, emptied before the press, also catches a message told twice by
      // the time the wait ends.
      EXPECT_EQ(messages.shown, QStringList{c.told});
    }
    EXPECT_TRUE(google.uploads().empty());
    signIn->close();
  }
}

TEST_F(UploadToDriveButtonTest, EveryItemOfOneFileWatchesTheOneUploadAndShowsItsOutcome) {
  auth->add(GoogleDriveLogin{});
  ASSERT_TRUE(pumpUntil([&] { return auth->state().isAuthorized(); }));
  // Read up front, to be compared with the description stored on the drive.
  const auto comment = testing::runTask(readCommentFrom(file));
  ASSERT_TRUE(comment.isSuccess());

  // Two items with separate blocs but the same file and drive: what they share is the upload, not
  // the bloc.
  UploadToDriveButton first(file, drive, auth);
  UploadToDriveButton second(file, drive, auth);
  first.show();
  second.show();
  press(&first);
  EXPECT_TRUE(first.text().startsWith("Uploading ")) << first.text().toStdString();
  EXPECT_FALSE(first.isEnabled());
  testing::saveScreenshot(&first, "drive_upload_running");
  press(&second);  // joins
  // An item made while the upload runs (the preview opened again) shows it too.
  auto third = std::make_unique<UploadToDriveButton>(file, drive, auth);
  // The third item is never pressed, so its text shows that construction alone picks up a running
  // upload.
  EXPECT_TRUE(third->text().startsWith("Uploading ")) << third->text().toStdString();
  ASSERT_TRUE(pumpUntil([&] { return first.text() == "Uploaded"; }, 20s));
  ASSERT_TRUE(pumpUntil([&] { return second.text() == "Uploaded" && third->text() == "Uploaded"; }));
  EXPECT_TRUE(first.isEnabled());
  ASSERT_EQ(google.uploads().size(), 1u) << "one upload for all three items";
  const auto files = google.files();
  const auto stored = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.name == file.filename().string(); });
  ASSERT_NE(stored, files.end());
  EXPECT_EQ(stored->content, bytesOf(file)) << "the exact bytes";
  // The "?" keeps a missing description from passing as an empty comment.
  EXPECT_EQ(stored->description.value_or("?"), comment.value());
  const auto folders = google.folders();
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [](const auto& f) { return f.name == "2024-03-05"; }));

  // A failed transfer: "Retry" on the item pressed and on the one that joined it.
  google.failNext("/upload", 500);
  // "Uploaded" is no final state: both items are enabled again, and a press starts another
  // transfer, which meets the failure set above.
  press(&first);
  press(&second);
  ASSERT_TRUE(pumpUntil([&] { return first.text() == "Retry" && second.text() == "Retry"; }, 20s));
  EXPECT_EQ(first.bloc().state().failure, CloudFailure::other());
  // Pressed again, a new upload runs.
  press(&first);
  ASSERT_TRUE(pumpUntil([&] { return first.text() == "Uploaded"; }, 20s));
  // An existing item follows an upload only after its own press, so the second keeps the outcome
  // of the one it joined.
  EXPECT_EQ(second.text(), "Retry") << "not joined this time";
}

TEST_F(UploadToDriveButtonTest, AFileWhoseCommentCannotBeReadIsNotUploaded) {
  auth->add(GoogleDriveLogin{});
  ASSERT_TRUE(pumpUntil([&] { return auth->state().isAuthorized(); }));
  const auto broken = dir.path() / "2024-03-06_10-11-12-123.tesmar";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // button is made. Only the content is bad; the name still holds a valid start time.
  std::ofstream(broken, std::ios::binary) << "not a recording";
  UploadToDriveButton button(broken, drive, auth);
  press(&button);
  ASSERT_TRUE(pumpUntil([&] { return button.text() == "Retry"; }, 20s));
  EXPECT_TRUE(google.uploads().empty()) << "no error text goes up as the description";
}

}  // namespace
}  // namespace quantorium
