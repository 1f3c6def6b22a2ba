#pragma once
// The application's cloud sign-in as the firmware feature sees it: the current ID token of the
// signed-in account, which the catalogue and download requests carry as their bearer token.
//
// Until the account sign-in exists the root tree holds DeploymentCloudSignIn: the token is a
// deployment setting (QUANTORIUM_CLOUD_ID_TOKEN, D7), and without it nobody is signed in.
//
// Thread contract: the UI event loop. The token never reaches a log.

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

#include "foundation/result.h"

namespace quantorium {

class CloudSignInClient {
 public:
  virtual ~CloudSignInClient() = default;
  // The current ID token (refreshed when it expired); a Failure says why there is none.
  virtual QCoro::Task<Result<std::string, std::string>> idToken() = 0;
};

class DeploymentCloudSignIn final : public CloudSignInClient {
 public:
  explicit DeploymentCloudSignIn(std::optional<std::string> token) : _token(std::move(token)) {}
  // The token of QUANTORIUM_CLOUD_ID_TOKEN; none when unset or empty.
  static DeploymentCloudSignIn fromEnvironment();

  QCoro::Task<Result<std::string, std::string>> idToken() override;

 private:
  std::optional<std::string> _token;
};

}  // namespace quantorium
