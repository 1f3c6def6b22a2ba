#pragma once
// Which network failures mean "no connection" (the host cannot be reached, the link or a proxy
// dropped it) rather than an answer the other side gave. Users of this header link Qt Network.

#include <QNetworkReply>

namespace quantorium {

bool isConnectionError(QNetworkReply::NetworkError error);

}  // namespace quantorium
