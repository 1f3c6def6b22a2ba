#pragma once
// The preview's app-bar item that uploads its measurement file to Google Drive: "Upload",
// "Uploading n%", "Uploaded" or "Retry". Signed out, a press asks for the sign-in instead and
// starts no upload; the user presses again once signed in. A sign-in that cannot start (the
// installation has no client) or that fails is told in the snack bar.
//
// Thread contract: the UI thread.
#include <QToolButton>

#include <filesystem>
#include <memory>

#include "google_drive/uploading_bloc.h"

namespace quantorium {

class GoogleDriveAuthBloc;
struct GoogleDriveAuthState;

class UploadToDriveButton final : public QToolButton {
 public:
  UploadToDriveButton(std::filesystem::path file, std::shared_ptr<GoogleDrive> drive,
                      std::shared_ptr<GoogleDriveAuthBloc> auth, QWidget* parent = nullptr);
  ~UploadToDriveButton() override;
  UploadingBloc& bloc() { return *_bloc; }

 private:
  void pressed();
  void showState(const UploadingState& state);
  void followSignIn(const GoogleDriveAuthState& state);
  void tell(const QString& text);

  std::shared_ptr<UploadingBloc> _bloc;
  std::shared_ptr<GoogleDriveAuthBloc> _auth;
  Subscription _states;
  Subscription _signIn;
  bool _askedSignIn = false;
};

}  // namespace quantorium
