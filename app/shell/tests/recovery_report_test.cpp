// What the start tells the user of the recordings the last run left: each recovered file with the
// span it kept (and that the rest was lost when the program's end cut it off), then those that
// could not be recovered.

#include <gtest/gtest.h>

#include <QDateTime>

#include "shell/recovery_report.h"
#include "texts_test_support.h"

namespace quantorium {
namespace {

// A local time, as the user's clock showed it.
DateTime at(int day, int hour, int minute, int second, int millisecond = 0) {
  // The clock reading is taken in the machine's own time zone and turned into the instant behind
  // it, so the expected texts can hold the same digits in whatever zone the test runs. The factor
  // 1000 turns milliseconds into microseconds: 300 ms after the second adds 300 to the first count
  // and 300000 to the second.
  return DateTime::utc(QDateTime(QDate(2026, 3, day), QTime(hour, minute, second, millisecond)).toMSecsSinceEpoch() * 1000);
}

// Each case gives the recordings and the whole text expected for them, so line breaks, blank lines
// and the order of the parts are checked along with the words. A change of wording in the English
// texts has to be made here too.
TEST(RecoveryReportTest, NamesEachFileWithUpToWhenItWasKeptAndThoseThatCouldNotBeRecovered) {
  const auto texts = testing::appTexts("en");
  // This heading comes once, before the first recovered file, however many follow; with no
  // recovered file it is left out, as the case with only lost files shows.
  const QString saved = "The program ended while it was recording. Recovered into the archive:\n";
  const QString notSaved = "Could not be recovered; the files stay in the temporary folder for the next start:\n";
  // The odd milliseconds test how times are shown: the end 10:00:04.700 reads 10:00:04, cut and
  // not rounded, and the 4.4 s between start and end read 4 s. The closing true marks the
  // recording as cut off, which brings "up to" and the sentence on what was lost.
  const SalvagedRecording cutOff{"/archive/hulva_a.tesmar", at(1, 10, 0, 0, 300), at(1, 10, 0, 4, 700), true};
  struct Case {
    const char* name;
    // The first list holds the recovered recordings, the second the paths that stayed in the
    // temporary folder.
    RecoveredRecordings recovered;
    QString expected;
  };
  // The midnight case tells the two ways of shortening apart: 23:59:58 to 00:00:03.500 is 5.5 s
  // and reads 6 s, rounded, while the end itself reads 00:00:03. An end carries its date just when
  // it falls on another day than the start. Lines on a device follow the span in a fixed order: up
  // to when it was kept, its damaged blocks, then the file that holds its later frames.
  const std::vector<Case> cases{
      {"cut off by the program's end",
       {{cutOff}, {}},
       saved + "/archive/hulva_a.tesmar\nKept from 2026-03-01 10:00:00 up to 10:00:04 (4 s); what was recorded after "
               "10:00:04 was lost when the program ended."},
      {"finished before the end, across midnight",
       {{{"/archive/hulva_b.tesmar", at(1, 23, 59, 58), at(2, 0, 0, 3, 500), false}}, {}},
       saved + "/archive/hulva_b.tesmar\nKept whole, from 2026-03-01 23:59:58 to 2026-03-02 00:00:03 (6 s)."},
      {"chunks left out as damaged, nothing cut off",
       {{{"/archive/hulva_d.tesmar", at(1, 10, 0, 0), at(1, 10, 0, 9), false, false, {{"left", 1}, {"right", 2}}}}, {}},
       saved + "/archive/hulva_d.tesmar\nKept from 2026-03-01 10:00:00 to 10:00:09 (9 s).\nleft: 1 damaged block(s) of frames "
               "left out; its other frames are kept.\nright: 2 damaged block(s) of frames left out; its other frames are kept."},
      // The span is the latest device's; a device whose frames end earlier, or that lost a
      // block, says up to when its own frames go.
      {"one mat's last chunk cut off, the other's block left out",
       {{{"/archive/hulva_e.tesmar", at(1, 10, 0, 0), at(1, 10, 0, 14, 200), true, false, {{"right", 1, at(1, 10, 0, 6)}},
          {{"left", at(1, 10, 0, 12, 100)}, {"right", at(1, 10, 0, 6)}},
          {{"right", at(1, 10, 0, 8), "/archive/hulva_e2.tesmar"}}}},
        {}},
       saved + "/archive/hulva_e.tesmar\nKept from 2026-03-01 10:00:00 up to 10:00:14 (14 s); what was recorded after "
               "10:00:14 was lost when the program ended.\nleft: kept up to 10:00:12.\nright: kept up to 10:00:06.\nright: 1 "
               "damaged block(s) of frames left out, the first after 10:00:06; its other frames are kept.\nright: its frames "
               "from 10:00:08 on, after the damaged block, are kept in a file of their own:\n/archive/hulva_e2.tesmar"},
      {"a device that ended the day after the recording began",
       {{{"/archive/hulva_f.tesmar", at(1, 23, 59, 0), at(2, 0, 0, 30), true, false, {}, {{"left", at(2, 0, 0, 10)}}}}, {}},
       saved + "/archive/hulva_f.tesmar\nKept from 2026-03-01 23:59:00 up to 2026-03-02 00:00:30 (90 s); what was recorded "
               "after 2026-03-02 00:00:30 was lost when the program ended.\nleft: kept up to 2026-03-02 00:00:10."},
      {"a file that does not say its span", {{{"/archive/hulva_c.tesmar", std::nullopt, std::nullopt, false}}, {}},
       saved + "/archive/hulva_c.tesmar"},
      {"stopped, left unsaved on its done page, beside one cut off",
       {{cutOff, {"/archive/hulva_d.tesmar", at(1, 11, 0, 0), at(1, 11, 0, 22), false, true}}, {}},
       saved + "/archive/hulva_a.tesmar\nKept from 2026-03-01 10:00:00 up to 10:00:04 (4 s); what was recorded after "
               "10:00:04 was lost when the program ended.\n\n"
               "The program ended while a stopped measurement waited on its \"Measurement completed\" page, neither saved nor "
               "discarded. Kept in the archive:\n/archive/hulva_d.tesmar\nKept whole, from 2026-03-01 11:00:00 to 11:00:22 (22 s)."},
      {"only what could not be recovered",
       {{}, {"/temp/x_unsynced.tesmar", "/temp/y_unsynced.tesmar"}},
       notSaved + "/temp/x_unsynced.tesmar\n/temp/y_unsynced.tesmar"},
      {"both",
       {{cutOff, {"/archive/hulva_c.tesmar", std::nullopt, std::nullopt, false}}, {"/temp/x_unsynced.tesmar"}},
       saved + "/archive/hulva_a.tesmar\nKept from 2026-03-01 10:00:00 up to 10:00:04 (4 s); what was recorded after "
               "10:00:04 was lost when the program ended.\n\n/archive/hulva_c.tesmar\n\n" +
           notSaved + "/temp/x_unsynced.tesmar"},
  };
  for (const auto& c : cases) {
    // The trace puts the case's name into a failure message, since the loop has one assertion for
    // all the cases.
    SCOPED_TRACE(c.name);
    // Both sides become std::string so that a mismatch is printed as readable text. A failed case
    // does not end the loop.
    EXPECT_EQ(recoveryReportText(c.recovered, *texts).toStdString(), c.expected.toStdString());
  }
}

}  // namespace
}  // namespace quantorium
