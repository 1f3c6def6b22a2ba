// A file the index cannot read is marked in the archive list with the catalogue's reason.

#include <gtest/gtest.h>

#include "archive_browser/archive_lists.h"
#include "archive_catalog/archive_metadata.h"
#include "archive_catalog/ulmerax_file.h"
#include "texts/app_localizations.h"

namespace quantorium {
namespace {

TEST(UnreadableRowTest, ARowWhoseFileTheIndexCannotReadIsMarkedWithTheReason) {
  const auto texts = AppLocalizations::delegate().load(Locale{"de", "", ""});
  ArchiveListInputs inputs;
  inputs.texts = texts.get();
  const auto file = LocalUlmeraxFile::fromFile("/archive/2026-03-02/2026-03-02_09-30-00-000.tesmar");
  DayListTile broken(file, 0, MetadataState::error(), inputs);
  EXPECT_TRUE(broken.property("unreadable").toBool());
  EXPECT_EQ(broken.subtitleText(), "Die Messdatei ist beschädigt und kann nicht angezeigt werden.");
  // Loading or not yet indexed is no mark.
  for (const auto& state : {std::optional<MetadataState>(MetadataState::loading()), std::optional<MetadataState>()}) {
    DayListTile row(file, 0, state, inputs);
    EXPECT_FALSE(row.property("unreadable").toBool());
    EXPECT_TRUE(row.subtitleText().isEmpty());
  }
}

TEST(UnreadableRowTest, ANewRecordingShowsTheStartItsNameHoldsUntilItIsIndexed) {
  const auto texts = AppLocalizations::delegate().load(Locale{"en", "", ""});
  ArchiveListInputs inputs;
  inputs.texts = texts.get();
  const auto named = LocalUlmeraxFile::fromFile("/archive/2026-03-02/hulva_2026-03-02_09-30-05-000.tesmar");
  DayListTile fresh(named, 0, std::nullopt, inputs);
  EXPECT_EQ(fresh.dateText(), "2026-03-02");
  EXPECT_EQ(fresh.timeText(), "09:30:05");
  // A name that holds no start gives nothing to show.
  DayListTile plain(LocalUlmeraxFile::fromFile("/archive/walk.tesmar"), 0, std::nullopt, inputs);
  EXPECT_EQ(plain.dateText(), "--");
  EXPECT_EQ(plain.timeText(), "--:--:--");
}

}  // namespace
}  // namespace quantorium
