#pragma once
// The preview's app-bar item that uploads its measurement file to Google Drive: "Upload",
// "Uploading n%", "Uploaded" or "Retry". Signed out, a press asks for the sign-in instead and
// starts no upload; the user presses again once signed in.
//
// Thread contract: the UI thread.
#include <QToolButton>

#include <filesystem>
#include <memory>

#include "google_drive/uploading_bloc.h"

namespace quantorium {

class GoogleDriveAuthBloc;

class UploadToDriveButton final : public QToolButton {
 public:
  UploadToDriveButton(std::filesystem::path file, std::shared_ptr<GoogleDrive> drive,
                      std::shared_ptr<GoogleDriveAuthBloc> auth, QWidget* parent = nullptr);
  ~UploadToDriveButton() override;
  UploadingBloc& bloc() { return *_bloc; }

 private:
  void pressed();
  void showState(const UploadingState& state);

  std::shared_ptr<UploadingBloc> _bloc;
  std::shared_ptr<GoogleDriveAuthBloc> _auth;
  Subscription _states;
};

}  // namespace quantorium
