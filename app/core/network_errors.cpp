/*
 * Sorts Qt's network error codes with one switch, so a code counts as a lost connection only if it
 * is listed.
 */
#include "core/network_errors.h"

namespace quantorium {

bool isConnectionError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
      return true;
    // NoError, HTTP status errors, TLS failures and cancelled requests all end here.
    default:
      return false;
  }
}

}  // namespace quantorium
