/*
 * Draws a tool button from two state streams, the upload's and the sign-in's, and turns a click
 * into one of three things: an upload, a sign-in request or a message. _askedSignIn ties a request
 * to its answer: pressed() sets it and followSignIn() clears it, so the outcome of a sign-in that
 * this button did not ask for is not told here.
 */
#include "archive_browser/upload_to_drive_button.h"

#include <QStyle>

#include "google_drive/google_drive_state.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"

namespace quantorium {

UploadToDriveButton::UploadToDriveButton(std::filesystem::path file, std::shared_ptr<GoogleDrive> drive,
                                         std::shared_ptr<GoogleDriveAuthBloc> auth, QWidget* parent)
    : QToolButton(parent),
      _bloc(std::make_shared<UploadingBloc>(std::move(drive), LocalUlmeraxFile::fromFile(file))),
      _auth(std::move(auth)) {
  setObjectName("upload-to-drive-button");
  setToolTip("Upload to Google Drive");
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  connect(this, &QToolButton::clicked, this, [this] { pressed(); });
  _states = _bloc->stream().listen([this](const UploadingState& state) { showState(state); });
  // Shows the current state at once, so an item made during an upload does not wait for the next
  // change.
  showState(_bloc->state());
  if (_auth) _signIn = _auth->stream().listen([this](const GoogleDriveAuthState& state) { followSignIn(state); });
}

// The listeners hold a bare `this`, so they are cancelled before the bloc closes. The sign-in bloc
// is shared and stays open.
UploadToDriveButton::~UploadToDriveButton() {
  _states.cancel();
  _signIn.cancel();
  _bloc->close();
}

void UploadToDriveButton::pressed() {
  if (!_auth) {
    tell(uiTexts(this).googleSignInNotSetUp());
    return;
  }
  if (!_auth->state().isAuthorized()) {
    // One consent at a time: a press while it is open adds nothing.
    if (_auth->state().kind == GoogleDriveAuthState::Kind::loggingIn) return;
    // Known not to start: no new state would follow the request to tell it.
    if (_auth->state().notSetUp) {
      tell(uiTexts(this).googleSignInNotSetUp());
      return;
    }
    // Set before the request, so that even an immediate answer is recognised.
    _askedSignIn = true;
    _auth->add(GoogleDriveLogin{});
    return;
  }
  _bloc->startUpload();
}

void UploadToDriveButton::followSignIn(const GoogleDriveAuthState& state) {
  // loggingIn is only a step on the way and keeps the flag set for the final answer.
  if (!_askedSignIn || state.kind == GoogleDriveAuthState::Kind::loggingIn) return;
  _askedSignIn = false;
  if (state.kind != GoogleDriveAuthState::Kind::unauthorized) return;
  if (state.notSetUp) {
    tell(uiTexts(this).googleSignInNotSetUp());
  } else if (state.failure) {
    tell(uiTexts(this).googleSignInFailed(QString::fromStdString(*state.failure)));
  }
}

void UploadToDriveButton::tell(const QString& text) {
  // Without a messenger the text is dropped silently.
  if (auto* messenger = SnackBarMessenger::of(this)) messenger->showSnackBar(text);
}

void UploadToDriveButton::showState(const UploadingState& state) {
  using K = UploadingState::Kind;
  setEnabled(state.kind != K::inProgress);
  switch (state.kind) {
    case K::ready:
      setText("Upload");
      setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
      break;
    case K::inProgress:
      // Progress is a fraction: 0.426 shows 43%, and 0.996 already shows 100% while the upload
      // still runs.
      setText(QString("Uploading %1%").arg(std::lround(state.progress * 100)));
      setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
      break;
    case K::done:
      setText("Uploaded");
      setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
      break;
    case K::failure:
      setText("Retry");
      setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
      break;
  }
}

}  // namespace quantorium
