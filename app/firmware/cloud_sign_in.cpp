#include "firmware/cloud_sign_in.h"

#include <QByteArray>
#include <QtGlobal>

namespace quantorium {

DeploymentCloudSignIn DeploymentCloudSignIn::fromEnvironment() {
  const QByteArray token = qgetenv("QUANTORIUM_CLOUD_ID_TOKEN");
  return DeploymentCloudSignIn(token.isEmpty() ? std::nullopt : std::optional(token.toStdString()));
}

QCoro::Task<Result<std::string, std::string>> DeploymentCloudSignIn::idToken() {
  if (!_token) co_return Failure(std::string("Nobody is signed in to the cloud account"));
  co_return Success(*_token);
}

}  // namespace quantorium
