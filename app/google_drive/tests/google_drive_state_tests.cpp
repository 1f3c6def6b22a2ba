/*
 * Checks the Drive sign-in state and the list of measurement files against a loopback fake and a
 * scripted sign-in. The first test sends login events to the auth bloc and records the kinds it
 * emits. The second joins bloc and archive through a mediator, so a sign-in on the scripted login
 * leads to a filled list and a logout empties it. The last gives stored JSON to a cubit without a
 * drive and looks at the state it starts with. Blocs react through the event loop, so the first
 * two tests pump or drain it before they check a reaction.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "google_drive/google_drive_state.h"
#include "google_fake_server.h"
#include "google_test_support.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using Kind = GoogleDriveAuthState::Kind;

// A loading state and a finished but empty list both count 0, so the tests check the loading flag
// separately.
std::size_t fileCount(const GoogleDriveArchiveState& state) {
  std::size_t count = 0;
  for (const auto& month : state.months)
    for (const auto& day : month.days) count += day.files.size();
  return count;
}

TEST(GoogleDriveAuthBlocTest, FollowsTheSignInFlagAndReturnsToSignedOutWhenASignInFails) {
  testing::GoogleFakeServer google;
  auto login = std::make_shared<testing::ScriptedGoogleLogIn>();
  login->clientToHand = testing::fakeGoogleClient(google, Clock::system());
  auto bloc = std::make_shared<GoogleDriveAuthBloc>(login);
  std::vector<Kind> kinds;
  auto watch = bloc->stream().listen([&](const GoogleDriveAuthState& state) { kinds.push_back(state.kind); });
  EXPECT_EQ(bloc->state().kind, Kind::unauthorized);

  login->loginFailure = "The browser did not answer within the consent time limit";
  bloc->add(GoogleDriveLogin{});
  testing::drainEvents();
  // The list begins with loggingIn: the state already held when the listener was added is not
  // replayed to it.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::loggingIn, Kind::unauthorized}));
  EXPECT_EQ(bloc->state().failure, login->loginFailure);

  // Without a scripted failure the next login succeeds, and the earlier failure text must be gone
  // from the state.
  login->loginFailure.reset();
  bloc->add(GoogleDriveLogin{});
  testing::drainEvents();
  EXPECT_EQ(bloc->state().kind, Kind::authorized);
  EXPECT_EQ(bloc->state().name, "Ada Lovelace");
  EXPECT_EQ(bloc->state().email, "ada@example.org");
  EXPECT_FALSE(bloc->state().failure.has_value());

  // Signed in, a further sign-in request does nothing.
  bloc->add(GoogleDriveLogin{});
  testing::drainEvents();
  // The two logins are the failed one and the successful one; the third event never reached the
  // sign-in.
  EXPECT_EQ(login->logins, 2);

  // The logout goes to the sign-in directly, so the bloc can learn of it only by following the
  // flag.
  testing::runTask(login->logout());
  testing::drainEvents();
  EXPECT_EQ(bloc->state(), GoogleDriveAuthState::unauthorized("", ""));
  bloc->close();
}

TEST(GoogleDriveArchiveCubitTest, SignInListsTheMeasurementFilesUploadsRefreshAndSignOutEmpties) {
  testing::GoogleFakeServer google;
  testing::TempDir folder;
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  auto login = std::make_shared<testing::ScriptedGoogleLogIn>();
  login->clientToHand = testing::fakeGoogleClient(google, Clock::system());
  google.addFile({"", "2024-03-05_10-11-12-123.tesmar", "", {}, "left", false, "x"});
  google.addFile({"", "2024-03-05_10-11-12-123.txt", "text/plain", {}, {}, false, "x"});
  auto drive = std::make_shared<GoogleDrive>(login, google.baseUrl());
  auto auth = std::make_shared<GoogleDriveAuthBloc>(login);
  auto archive = std::make_shared<GoogleDriveArchiveCubit>(drive, store);
  // Built before the sign-in, so that it is there to pass the change on to the archive.
  GoogleDriveAuthMediator mediator(auth, archive);
  std::vector<bool> loading;
  auto watch = archive->stream().listen([&](const GoogleDriveArchiveState& state) { loading.push_back(state.loading); });

  login->signIn();
  ASSERT_TRUE(testing::pumpUntil([&] { return !archive->state().loading; }));
  EXPECT_EQ(fileCount(archive->state()), 1u);  // the ASCII export is not shown
  ASSERT_EQ(archive->state().months.size(), 1u);
  EXPECT_EQ(archive->state().months[0].days[0].files[0].comment(), "left");
  EXPECT_EQ(loading, (std::vector<bool>{true, false}));

  const auto path = folder.path() / "2024-04-02_08-00-00-000.load";
  std::ofstream(path) << "load";
  EXPECT_TRUE(testing::runTask(drive->upload(path, "", {})).isSuccess());
  // The loading flag alone would not do, as it is already false before the refresh begins; the
  // count of 2 shows that the new file was listed. Nothing here asks the archive to refresh, the
  // upload through the shared drive is enough. Dated April, the file opens a second month.
  ASSERT_TRUE(testing::pumpUntil([&] { return !archive->state().loading && fileCount(archive->state()) == 2; }));
  EXPECT_EQ(archive->state().months.size(), 2u);

  // Persisted under its class name, and emptied at sign-out.
  const auto stored = store->read(GoogleDriveArchiveCubit::kStorageKey);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["runtimeType"], "GoogleArchiveState");
  testing::runTask(login->logout());
  testing::drainEvents();
  EXPECT_TRUE(archive->state().loading);
  EXPECT_TRUE(archive->state().months.empty());
  // Signing out does not remove the stored record but replaces it with one of the loading type.
  EXPECT_EQ((*store->read(GoogleDriveArchiveCubit::kStorageKey))["runtimeType"], "GoogleArchiveLoadingState");
  auth->close();
  archive->close();
}

TEST(GoogleDriveArchiveCubitTest, TheStoredListIsReadBack) {
  struct Case {
    nlohmann::ordered_json stored;
    bool loading;
  };
  const CloudUlmeraxFile file = CloudUlmeraxFile::from("c", "id-1", "2024-03-05_10-11-12-123.tesmar");
  // Written by the cubit's own codec, so this case checks that a saved list survives the round
  // trip.
  auto withMonths = GoogleDriveArchiveCubit::codec().toJson(GoogleDriveArchiveState::done(monthsFromUlmeraxFile<CloudUlmeraxFile>({file})));
  // A known type without months reads as a finished empty list, while an unknown type falls back
  // to loading even though it has months.
  for (const auto& test : std::vector<Case>{{{{"runtimeType", "GoogleArchiveState"}}, false},
                                            {{{"runtimeType", "Unknown"}, {"months", nlohmann::ordered_json::array()}}, true},
                                            {withMonths, false}}) {
    SCOPED_TRACE(test.stored.dump());
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    store->write(GoogleDriveArchiveCubit::kStorageKey, test.stored);
    // The null drive works only as long as restoring and closing make no use of it.
    GoogleDriveArchiveCubit archive(nullptr, store);
    EXPECT_EQ(archive.state().loading, test.loading);
    // The contains check must come first: operator[] on a const JSON object requires the key to
    // exist, and the first case has no months.
    EXPECT_EQ(fileCount(archive.state()), test.stored.contains("months") && !test.stored["months"].empty() ? 1u : 0u);
    archive.close();
  }
}

}  // namespace
}  // namespace quantorium
