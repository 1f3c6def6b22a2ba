#pragma once
// The developer tools a test starts as processes (tesmar_emulator, mdns_responder, tesmar_sd_card)
// are named relative to the test executable's folder, so the test binaries and their cache entries
// do not depend on where the tree was checked out.

#include <QCoreApplication>
#include <QString>

namespace quantorium::testing {

inline QString testToolPath(const char* relativeToExecutable) {
  return QCoreApplication::applicationDirPath() + '/' + QString::fromUtf8(relativeToExecutable);
}

}  // namespace quantorium::testing
