// The edit-borders dialog: its start texts, the parsing of typed numbers, its two messages and the
// result it hands over.

#include "pressure_views/edit_borders_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <vector>

#include "foundation/clock.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

TEST(EditBordersDialogTest, OnlyFiniteDecimalNumbersAreAccepted) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {" 3.5 ", 3.5}, {"\t-2\n", -2}, {"1e3", 1000}, {"0", 0},  {"", std::nullopt},   {"   ", std::nullopt},
      {"abc", std::nullopt}, {"3.5x", std::nullopt}, {"inf", std::nullopt}, {"-inf", std::nullopt},
      {"nan", std::nullopt}, {"1e999", std::nullopt}, {"1,5", std::nullopt},
  };
  // Surrounding whitespace is dropped, but what remains must be a number as a whole: "3.5x" fails
  // rather than giving 3.5. "1e999" overflows a double and is refused like a typed "inf".
  for (const auto& c : cases) EXPECT_EQ(EditBordersDialog::parse(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(EditBordersDialog::formatNum(12.5), "12.500");
  // Rounding to three decimals keeps the sign of a small negative value.
  EXPECT_EQ(EditBordersDialog::formatNum(-0.0004), "-0.000");
}

// Shows a dialog on a virtual clock and collects what it hands over. The dialog gets the clock's
// address and the callback captures this, so a harness must stay where it was built. Members are
// destroyed in reverse order, which takes the dialog down before the clock and the results.
struct DialogHarness {
  DialogHarness() {
    EditBordersDialog::Config config;
    config.start = {1.25, 2.5, {0, 120}, {-10, 350.125}, {0, 40}};
    config.clock = &clock;
    config.onApply = [this](const EditBordersResult& r) { results.push_back(r); };
    dialog = std::make_unique<EditBordersDialog>(config);
    dialog->show();
  }
  void type(EditBordersDialog::Field field, const QString& text) {
    // The field already holds a formatted number that key clicks would add to. Typing an empty
    // text just leaves it cleared.
    dialog->field(field)->clear();
    QTest::keyClicks(dialog->field(field), text);
  }
  VirtualClock clock;
  std::vector<EditBordersResult> results;
  std::unique_ptr<EditBordersDialog> dialog;
};

TEST(EditBordersDialogTest, StartsWithTheRangesInThreeDecimals) {
  DialogHarness h;
  const char* texts[] = {"1.250", "2.500", "0.000", "120.000", "-10.000", "350.125", "0.000", "40.000"};
  // The loop casts 0 to 7 to a Field, so the enumerators must keep the order of these texts: min
  // before max for x, force, pressure and area.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h.dialog->field(EditBordersDialog::Field(i))->text(), texts[i]);
  EXPECT_EQ(h.dialog->windowTitle(), "Edit chart borders");
  h.dialog->resize(460, 520);
  testing::saveScreenshot(h.dialog.get(), "edit_borders_dialog");
}

TEST(EditBordersDialogTest, InvalidInputNamesItsReasonAndKeepsTheDialog) {
  using F = EditBordersDialog;
  const struct {
    const char* name;
    std::vector<std::pair<F::Field, const char*>> typed;
    const char* message;
  } cases[] = {
      {"empty field, and a pair out of order", {{F::forceMin, ""}, {F::xMin, "9"}}, "Enter valid numbers for all fields"},
      {"letters", {{F::areaMax, "lots"}}, "Enter valid numbers for all fields"},
      {"not a number", {{F::pressureMax, "nan"}}, "Enter valid numbers for all fields"},
      {"infinite", {{F::xMax, "inf"}}, "Enter valid numbers for all fields"},
      {"min equal to max", {{F::areaMin, "40"}}, "Min must be less than max for each axis"},
      {"min above max", {{F::xMin, "3"}}, "Min must be less than max for each axis"},
  };
  // The first case breaks both rules, as 9 is above the xMax of 2.5, and expects the number
  // message: parsing errors take precedence over the order of a pair.
  for (const auto& c : cases) {
    DialogHarness h;
    for (const auto& [field, text] : c.typed) h.type(field, text);
    QTest::mouseClick(h.dialog->applyButton(), Qt::LeftButton);
    EXPECT_TRUE(h.results.empty()) << c.name;
    EXPECT_EQ(h.dialog->message().toStdString(), c.message) << c.name;
    EXPECT_TRUE(h.dialog->isVisible()) << c.name;
    EXPECT_EQ(h.dialog->field(c.typed.front().first)->text().toStdString(), c.typed.front().second) << "as typed";
    // Moving the virtual clock 100 ms past the limit clears the message without a real wait.
    h.clock.advance(4100ms);
    EXPECT_EQ(h.dialog->message(), "") << c.name << ": the message goes after 4 s";
  }
}

TEST(EditBordersDialogTest, ApplyHandsOverTrimmedNumbersAndStaysOpenCancelHandsNothing) {
  DialogHarness h;
  h.type(EditBordersDialog::xMin, " 3.5 ");
  // xMax starts at 2.5, so an xMin of 3.5 alone would be refused. The pair only has to be in order
  // when it is applied, not after each typed field.
  h.type(EditBordersDialog::xMax, "4");
  h.type(EditBordersDialog::forceMin, "-20");
  QTest::mouseClick(h.dialog->applyButton(), Qt::LeftButton);
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_EQ(h.results[0], (EditBordersResult{3.5, 4, {-20, 120}, {-10, 350.125}, {0, 40}}));
  EXPECT_TRUE(h.dialog->isVisible()) << "the host closes it";
  EXPECT_EQ(h.dialog->message(), "");

  DialogHarness cancelled;
  // 0.5 is a valid xMin, below 2.5, so the empty results come from cancelling and not from refused
  // input.
  cancelled.type(EditBordersDialog::xMin, "0.5");
  QTest::mouseClick(cancelled.dialog->cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(cancelled.dialog->isVisible());
  EXPECT_TRUE(cancelled.results.empty());
}

}  // namespace
}  // namespace quantorium
