/*
 * Makes the desktop open two file types with this program. Functions that touch no file build each
 * text from the executable's path and the type table; registerFileAssociations then writes them in
 * a worker and runs the cache tools, which need the files in place first. The default-application
 * list is the one file merged with its earlier content; the others are built afresh.
 */
#include "file_associations.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "dde_bridge.h"
#include "foundation/worker.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

constexpr const char* kApplications = "Software\\Classes\\Applications\\";

struct FileType {
  const char* extension;
  const char* progId;
  const char* description;
  const char* mimeType;
};
// Drives the registry values, the MIME package and the default applications. desktopEntry() names
// its two MIME types itself, so a new row needs a change there as well.
constexpr FileType kFileTypes[] = {
    {"tesmar", "ZelvoQuantorium.tesmar", "Zelvo Quantorium Project", kTesmarMimeType},
    {"load", "ZelvoQuantorium.load", "Zelvo Quantorium Load File", kLoadMimeType},
};

// An unset, empty or relative variable falls back to the folder below HOME; the XDG rules tell
// programs to ignore relative paths.
std::optional<fs::path> folderFromEnvironment(const char* variable, const char* fallbackBelowHome) {
  if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute()) return fs::path(value);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / fallbackBelowHome;
}

// Exec's quoting: a path with a reserved character goes in double quotes, inside which '"', '`',
// '$' and '\' take a backslash; '%' is doubled. The file's string escapes then double every
// backslash once more. A plain path stays bare: simple launchers split Exec on blanks only.
std::string quotedExec(const std::string& path) {
  if (path.find_first_of(" \t\"'\\><~|&;$*?#()`%") == std::string::npos) return path;
  // Example: /opt/a$b gets one backslash before the '$' here and a second one in the pass below; a
  // path with just a blank gains only the quotes.
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Has to be the second pass: a reader undoes the string escapes first and the quoting after. A
  // backslash in the path thus ends up as four.
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Blocks for up to 30 seconds, so it belongs in a worker. A missing tool, a timeout, a crash and a
// non-zero exit code all give false; a tool still running then is killed as `tool` is destroyed.
bool refreshCache(const QString& program, const QStringList& arguments) {
  const auto found = QStandardPaths::findExecutable(program);
  if (found.isEmpty()) return false;
  QProcess tool;
  tool.start(found, arguments);
  return tool.waitForFinished(30'000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// A file that does not exist reads as empty text, from which mergedMimeApps() starts a new list.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// HOME matters only for a variable that gives no absolute path; with both set, it is not
// consulted.
std::optional<AssociationFolders> userAssociationFolders() {
  auto data = folderFromEnvironment("XDG_DATA_HOME", ".local/share");
  auto config = folderFromEnvironment("XDG_CONFIG_HOME", ".config");
  if (!data || !config) return std::nullopt;
  return AssociationFolders{std::move(*data), std::move(*config)};
}

std::vector<RegistryValue> fileAssociationValues(const fs::path& executable) {
  if (executable.empty()) return {};
  const std::string exe = executable.string();
  const std::string name = executable.filename().string();
  // The quotes keep a path with blanks in one piece, for the program as well as for the file put
  // in place of %1.
  const std::string command = "\"" + exe + "\" \"%1\"";
  const std::string icon = exe + ",0";
  std::vector<RegistryValue> values = {
      {kApplications + name, "FriendlyAppName", "Zelvo Quantorium"},
      {kApplications + name + "\\shell\\open\\command", "", command},
      {kApplications + name + "\\DefaultIcon", "", icon},
  };
  if (name == "zelvo_quantorium") {
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zelvo_quantorium";
    values.push_back({key, "", exe});
    const auto folder = executable.parent_path().string();
    // An executable given as a bare file name has no parent folder, and then no "Path" value is
    // added.
    if (!folder.empty()) values.push_back({key, "Path", folder});
  }
  for (const auto& type : kFileTypes) {
    const std::string progId = std::string("Software\\Classes\\") + type.progId;
    // The extension points to the program id, and the command and icon hang on that id's key, so
    // both places must use the same progId.
    values.push_back({std::string("Software\\Classes\\.") + type.extension, "", type.progId});
    values.push_back({progId, "", type.description});
    values.push_back({progId + "\\shell\\open\\command", "", command});
    values.push_back({progId + "\\DefaultIcon", "", icon});
  }
  return values;
}

std::optional<std::string> desktopEntry(const fs::path& executable) {
  const auto path = executable.string();
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the string would
  // end before it.
  if (path.empty() || path.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return std::nullopt;
  // %f is added outside quotedExec(), which would double its '%' and turn the placeholder into
  // plain text. NoDisplay keeps the entry out of menus while it still opens files.
  return std::string("[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=Zelvo Quantorium\n"
                     "Exec=") +
         quotedExec(path) +
         " %f\n"
         "MimeType=" + kTesmarMimeType + ";" + kLoadMimeType + ";\n"
         "Terminal=false\n"
         "NoDisplay=true\n";
}

// The table's texts go in without XML escaping, so a description must not contain '&' or '<'.
std::string mimePackage() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const auto& type : kFileTypes) {
    xml += std::string("  <mime-type type=\"") + type.mimeType + "\">\n    <comment>" + type.description +
           "</comment>\n    <glob pattern=\"*." + type.extension + "\"/>\n  </mime-type>\n";
  }
  return xml + "</mime-info>\n";
}

// Drops this program's two types from the default section and puts them back right below its
// heading, with the other lines in their order. Feeding the result in again returns the same text,
// so repeated starts do not make the list grow.
std::string mergedMimeApps(const std::string& existing) {
  const std::string section = "[Default Applications]";
  std::istringstream in(existing);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto ours = [](const std::string& line) {
    for (const auto& type : kFileTypes) {
      // The '=' belongs to the match: without it, a longer type name with the same beginning would
      // be dropped too.
      if (line.rfind(std::string(type.mimeType) + "=", 0) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> merged;
  bool inDefaults = false;
  bool placed = false;
  auto place = [&] {
    for (const auto& type : kFileTypes) merged.push_back(std::string(type.mimeType) + "=" + kDesktopEntryName);
    placed = true;
  };
  for (const auto& line : lines) {
    if (!line.empty() && line.front() == '[') {
      // Any other heading ends the section, so lines for the same types under, say, "[Added
      // Associations]" are kept.
      inDefaults = line == section;
      merged.push_back(line);
      // If the heading occurs twice, the entries go under the first; old ones under the second are
      // still dropped.
      if (inDefaults && !placed) place();
      continue;
    }
    if (inDefaults && ours(line)) continue;
    merged.push_back(line);
  }
  if (!placed) {
    // Sets the new section off with a blank line, unless the list is empty or already ends with
    // one.
    if (!merged.empty() && !merged.back().empty()) merged.emplace_back();
    merged.push_back(section);
    place();
  }
  std::string text;
  for (const auto& line : merged) text += line + "\n";
  return text;
}

QCoro::Task<Result<std::string>> registerFileAssociations(fs::path executable, std::optional<AssociationFolders> folders) {
  co_return co_await runInWorker("file associations", [executable, folders](const CancellationToken&) -> Result<std::string> {
    if (!folders) return Failure(std::string("No home folder for the file associations"));
    const auto entry = desktopEntry(executable);
    if (!entry) return Failure(std::string("The program's path cannot be named in a desktop entry"));
    nlohmann::ordered_json registry = nlohmann::ordered_json::object();
    // Values with the same key share one object: the App Paths key holds both "" and "Path". The
    // ordered JSON type keeps them in insertion order.
    for (const auto& value : fileAssociationValues(executable)) registry[value.key][value.name] = value.data;
    const auto applications = folders->dataHome / "applications";
    const auto mime = folders->dataHome / "mime";
    // The texts, including the merge with the present list, are complete before the first write.
    const std::pair<fs::path, std::string> files[] = {
        {folders->dataHome / "zelvo_quantorium" / "user_registry.json", registry.dump(2) + "\n"},
        {applications / kDesktopEntryName, *entry},
        {mime / "packages" / "zelvo_quantorium.xml", mimePackage()},
        {folders->configHome / "mimeapps.list", mergedMimeApps(readText(folders->configHome / "mimeapps.list"))},
    };
    for (const auto& [file, text] : files) {
      std::error_code ignored;
      fs::create_directories(file.parent_path(), ignored);
      // The first failed write ends the task; files written before it stay, and the caches are not
      // refreshed.
      if (auto written = writeFileAtomically(file, text); written.isFailure()) return written;
    }
    // The tool gets the folder above "packages", where it looks for the package files itself. A
    // failure is logged and does not change the result.
    if (!refreshCache("update-mime-database", {QString::fromStdString(mime.string())})) {
      runnerDiagnostic("RegisterFileAssociations: the MIME cache was not refreshed");
    }
    if (!refreshCache("update-desktop-database", {QString::fromStdString(applications.string())})) {
      runnerDiagnostic("RegisterFileAssociations: the desktop cache was not refreshed");
    }
    return Success<void>::empty();
  });
}

}  // namespace quantorium
