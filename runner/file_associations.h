#pragma once
// Measurement files open with this program from the desktop. Every start of a first instance
// writes, for this user only: the registry stand-in (the keys and values the Windows program keeps
// in the user's registry, as a JSON file), a desktop entry, the two MIME types by their file name
// patterns, and this entry as their default application; then it refreshes the user's MIME and
// desktop caches. Every file is written beside its target and renamed in; the default-application
// list keeps every other entry it holds. The cache tools run with fixed arguments, no shell.
//
//   runDetached(registerFileAssociations(QCoreApplication::applicationFilePath().toStdString(),
//                                        userAssociationFolders()));
//
// Thread contract: the files and the tools run in a worker; the task resumes on the caller's thread.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace quantorium {

inline constexpr const char* kTesmarMimeType = "application/x-zelvo-quantorium-tesmar";
inline constexpr const char* kLoadMimeType = "application/x-zelvo-quantorium-load";
inline constexpr const char* kDesktopEntryName = "zelvo_quantorium.desktop";

struct AssociationFolders {
  std::filesystem::path dataHome;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME, else ~/.config
};
// Nothing without a home folder.
std::optional<AssociationFolders> userAssociationFolders();

// One value of the registry stand-in; an empty name is the key's default value.
struct RegistryValue {
  std::string key;
  std::string name;
  std::string data;
  bool operator==(const RegistryValue&) const = default;
};
// The values in the order they are written; none for an empty path. The App Paths entry only for
// an executable named "zelvo_quantorium".
std::vector<RegistryValue> fileAssociationValues(const std::filesystem::path& executable);

// The desktop entry; nothing for a path a desktop entry cannot carry (a line break, a NUL).
std::optional<std::string> desktopEntry(const std::filesystem::path& executable);
std::string mimePackage();
// The default-application list with this entry as the default of both types, the rest kept.
std::string mergedMimeApps(const std::string& existing);

// The files written, or the first failure; the caches' refresh is best effort.
QCoro::Task<Result<std::string>> registerFileAssociations(std::filesystem::path executable,
                                                          std::optional<AssociationFolders> folders);

}  // namespace quantorium
