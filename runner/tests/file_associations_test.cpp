/*
 * Checks how the program registers itself as the opener of .tesmar and .load files. The first
 * three tests work on values alone: from a program path or an existing list they expect exact
 * registry values, an Exec line and a merged default application list. The last test runs the
 * whole registration as a task against a temporary home and reads back what it wrote, with
 * desktop-file-validate as an outside judge.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "file_associations.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up later, as a
// failed search or as a JSON parse error in the caller.
std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FileAssociationsTest, TheRegistryStandInHoldsTheKeysOfBothTypesAndTheAppPathOnlyForTheProgramsName) {
  const auto values = fileAssociationValues("/opt/Zelvo Apps/zelvo_quantorium");
  // The program path is quoted because its folder holds a space; "%1", where the shell puts the
  // file, is quoted for the same reason.
  const std::string command = "\"/opt/Zelvo Apps/zelvo_quantorium\" \"%1\"";
  const std::string icon = "/opt/Zelvo Apps/zelvo_quantorium,0";
  const std::string app = "Software\\Classes\\Applications\\zelvo_quantorium";
  const std::string paths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zelvo_quantorium";
  // Vector equality makes the order count too: five rows for the program itself, then four for
  // each of the two types, 13 in all.
  const std::vector<RegistryValue> expected = {
      {app, "FriendlyAppName", "Zelvo Quantorium"},
      {app + "\\shell\\open\\command", "", command},
      {app + "\\DefaultIcon", "", icon},
      {paths, "", "/opt/Zelvo Apps/zelvo_quantorium"},
      {paths, "Path", "/opt/Zelvo Apps"},
      {"Software\\Classes\\.tesmar", "", "ZelvoQuantorium.tesmar"},
      {"Software\\Classes\\ZelvoQuantorium.tesmar", "", "Zelvo Quantorium Project"},
      {"Software\\Classes\\ZelvoQuantorium.tesmar\\shell\\open\\command", "", command},
      {"Software\\Classes\\ZelvoQuantorium.tesmar\\DefaultIcon", "", icon},
      {"Software\\Classes\\.load", "", "ZelvoQuantorium.load"},
      {"Software\\Classes\\ZelvoQuantorium.load", "", "Zelvo Quantorium Load File"},
      {"Software\\Classes\\ZelvoQuantorium.load\\shell\\open\\command", "", command},
      {"Software\\Classes\\ZelvoQuantorium.load\\DefaultIcon", "", icon},
  };
  EXPECT_EQ(values, expected);
  // Under another program name the two App Paths rows are missing, 13 - 2 = 11, and the
  // Applications key takes the new file name.
  const auto renamed = fileAssociationValues("/opt/zelvo_quantorium_test");
  EXPECT_EQ(renamed.size(), expected.size() - 2);
  EXPECT_EQ(renamed[0].key, "Software\\Classes\\Applications\\zelvo_quantorium_test");
  EXPECT_TRUE(fileAssociationValues("").empty());
}

TEST(FileAssociationsTest, TheDesktopEntryQuotesEveryCharacterThatExecGivesAMeaning) {
  // Exec values are unescaped twice, first as a string and then as a quoted argument, so a quote
  // in the path needs two backslashes before it and one backslash becomes four. A percent sign is
  // doubled because a single one starts a field code such as %f. A line break cannot stand in the
  // entry, so that path gives no entry at all.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/opt/zelvo/zelvo_quantorium", R"(Exec=/opt/zelvo/zelvo_quantorium %f)"},
      {"/opt/my apps/zelvo_quantorium", R"(Exec="/opt/my apps/zelvo_quantorium" %f)"},
      {"/opt/my apps/100% \"z\" $HOME `x` a\\b", R"(Exec="/opt/my apps/100%% \\"z\\" \\$HOME \\`x\\` a\\\\b" %f)"},
      {"/opt/two\nlines", std::nullopt},
  };
  for (const auto& [path, exec] : cases) {
    SCOPED_TRACE(path);
    const auto entry = desktopEntry(path);
    // Stops here on a mismatch, since the next line dereferences exec whenever there is an entry.
    ASSERT_EQ(entry.has_value(), exec.has_value());
    // The line breaks on both sides make this a match of the whole line, so needless quotes around
    // a plain path would fail too.
    if (entry) EXPECT_NE(entry->find("\n" + *exec + "\n"), std::string::npos) << *entry;
  }
}

TEST(FileAssociationsTest, TheDefaultApplicationListKeepsEverythingElse) {
  // The three cases are an empty list, a list whose section already names another program for
  // .tesmar, and a list without the section. In the second, old.desktop is replaced, both lines go
  // directly below the heading and text/plain stays; in the third, the section is appended after a
  // blank line.
  const std::pair<std::string, std::string> cases[] = {
      {"", "[Default Applications]\napplication/x-zelvo-quantorium-tesmar=zelvo_quantorium.desktop\n"
           "application/x-zelvo-quantorium-load=zelvo_quantorium.desktop\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\ntext/plain=gedit.desktop\n"
       "application/x-zelvo-quantorium-tesmar=old.desktop\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
       "application/x-zelvo-quantorium-tesmar=zelvo_quantorium.desktop\n"
       "application/x-zelvo-quantorium-load=zelvo_quantorium.desktop\ntext/plain=gedit.desktop\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
       "application/x-zelvo-quantorium-tesmar=zelvo_quantorium.desktop\n"
       "application/x-zelvo-quantorium-load=zelvo_quantorium.desktop\n"},
  };
  for (const auto& [existing, merged] : cases) {
    SCOPED_TRACE(existing);
    EXPECT_EQ(mergedMimeApps(existing), merged);
    // Merging a merged list must change nothing, or each registration would add its lines again.
    EXPECT_EQ(mergedMimeApps(merged), merged);
  }
}

TEST(FileAssociationsTest, TheFilesAreWrittenForThisUserAndTheDesktopsToolsAcceptThem) {
  testing::TempDir home;
  const AssociationFolders folders{home / "data", home / "config"};
  fs::create_directories(folders.configHome);
  // The list exists before the registration, so the task has to merge into it rather than write a
  // new one.
  std::ofstream(folders.configHome / "mimeapps.list") << "[Default Applications]\ntext/plain=gedit.desktop\n";
  const auto registered = testing::runTask(registerFileAssociations("/opt/Zelvo Apps/zelvo_quantorium", folders));
  ASSERT_TRUE(registered.isSuccess()) << *registered.failure();

  // The registry file is an object of keys, each an object of value names; the empty name is the
  // key's default value.
  const auto registry = nlohmann::json::parse(readText(folders.dataHome / "zelvo_quantorium" / "user_registry.json"));
  EXPECT_EQ(registry["Software\\Classes\\.tesmar"][""], "ZelvoQuantorium.tesmar");
  EXPECT_EQ(registry["Software\\Classes\\ZelvoQuantorium.load\\shell\\open\\command"][""],
            "\"/opt/Zelvo Apps/zelvo_quantorium\" \"%1\"");
  const auto entry = folders.dataHome / "applications" / "zelvo_quantorium.desktop";
  EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0) << readText(entry);
  EXPECT_NE(readText(folders.configHome / "mimeapps.list").find("text/plain=gedit.desktop"), std::string::npos);
  // The MIME cache now knows the patterns; no temporary file stays behind.
  const auto globs = readText(folders.dataHome / "mime" / "globs2");
  // Only type and pattern are searched for, so the weight that globs2 puts before them may be
  // anything.
  EXPECT_NE(globs.find("application/x-zelvo-quantorium-tesmar:*.tesmar"), std::string::npos) << globs;
  EXPECT_NE(globs.find("application/x-zelvo-quantorium-load:*.load"), std::string::npos);
  for (const auto& file : fs::recursive_directory_iterator(home.path())) {
    EXPECT_EQ(file.path().filename().string().find(".tmp"), std::string::npos) << file.path();
  }

  // Without folders there is nowhere to write, and the task must end as a failure.
  const auto homeless = testing::runTask(registerFileAssociations("/opt/zelvo_quantorium", std::nullopt));
  EXPECT_TRUE(homeless.isFailure());
}

}  // namespace
}  // namespace quantorium
