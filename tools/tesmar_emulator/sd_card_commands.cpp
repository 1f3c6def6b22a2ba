/*
 * Answers the folder-listing, new-folder and delete commands of an SD card from a local folder.
 * parse() has to take "--sd-card" first, since payloadFor() returns nothing while the folder is
 * empty. Each command's argument goes through localPath(), and a path refused there becomes a
 * failure code in the reply rather than an empty optional.
 */
#include "sd_card_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tesmar_emulator {

namespace {

constexpr int kListFolders = 2601;
constexpr int kNewFolder = 602;
constexpr int kDeleteFile = 623;
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kFailure = 1;

// Appends the low 16 bits, low byte first: kFailure becomes 01 00.
void putCode(SdCardCommands::Bytes& b, std::uint32_t code) {
  b.push_back(static_cast<std::uint8_t>(code & 0xFF));
  b.push_back(static_cast<std::uint8_t>((code >> 8) & 0xFF));
}

void putText(SdCardCommands::Bytes& b, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  b.insert(b.end(), utf8.begin(), utf8.end());
  b.push_back(0);
}

}  // namespace

bool SdCardCommands::parse(const std::string& option, const char* value) {
  if (option == "--sd-listed-name") {
    _listedNames.push_back(value);
    return true;
  }
  if (option != "--sd-card") return false;
  _folder = value;
  QDir().mkpath(QString::fromStdString(_folder));
  return true;
}

std::optional<std::string> SdCardCommands::localPath(const Bytes& args) const {
  std::string path(args.begin(), args.end());
  while (!path.empty() && path.back() == '\0') path.pop_back();
  // Must come before the split, so that ".." between backslashes is also seen as a segment.
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string root = "/sdcard";
  if (path.rfind(root, 0) != 0) return std::nullopt;
  std::string rest = path.substr(root.size());
  // Refuses "/sdcardx", which merely shares the prefix; "/sdcard" alone leaves rest empty and
  // yields the folder itself.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  std::string local = _folder;
  std::size_t at = 0;
  // at stays on a '/': "/a/b" adds "/a", then "/b". A trailing slash gives an empty segment, so
  // "/sdcard/" is refused.
  while (at < rest.size()) {
    const std::size_t start = at + 1;
    std::size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    const std::string segment = rest.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    local += "/" + segment;
    at = end;
  }
  return local;
}

std::optional<SdCardCommands::Bytes> SdCardCommands::payloadFor(int code, const Bytes& args) const {
  if (_folder.empty() || (code != kListFolders && code != kNewFolder && code != kDeleteFile)) return std::nullopt;
  Bytes p;
  const auto local = localPath(args);
  if (code == kListFolders) {
    const QDir dir(QString::fromStdString(local.value_or("")));
    // An empty path makes QDir mean the current directory, so !local is what rejects a refused
    // path here.
    if (!local || !dir.exists()) {
      putCode(p, kFailure);
      return p;
    }
    putText(p, "[DIRs]");
    for (const auto& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) putText(p, name);
    putText(p, "[FILEs]");
    for (const auto& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
      if (!name.endsWith(".part")) putText(p, name);
    }
    // Added unfiltered, whether or not such files exist.
    for (const auto& name : _listedNames) putText(p, QString::fromStdString(name));
    return p;
  }
  if (code == kNewFolder) {
    // mkpath also succeeds for a folder that already exists.
    putCode(p, local && QDir().mkpath(QString::fromStdString(*local)) ? kSuccess : kFailure);
    return p;
  }
  const QString file = QString::fromStdString(local.value_or(""));
  putCode(p, local && QFileInfo(file).isFile() && QFile::remove(file) ? kSuccess : kFailure);
  return p;
}

}  // namespace tesmar_emulator
