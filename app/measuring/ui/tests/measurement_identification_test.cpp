/*
 * Checks the functions that fill, clear and read the four identification slots, then the dialog
 * that asks the user for them. The slot tests are tables of cases and need no widgets. The dialog
 * tests go through a fixture that opens the prompt over a page, keeps its unfinished result and
 * reads that result after a button press. An absent identification and an empty one are kept apart
 * throughout: cancelling gives the first, continuing with nothing filled in gives the second.
 */
#include "measuring/ui/measurement_identification_dialog.h"
#include "measuring/ui/measurement_identification_slots.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using Field = MeasurementIdentificationField;

// Slots are counted from 0 to 3. An index outside that range returns the identification it was
// given, but an absent one still comes back as an empty identification, so the result can be
// compared without unwrapping.
TEST(MeasurementIdentificationSlotsTest, CopyAtIndexTrimsClearsAndIgnoresOutOfRange) {
  const MeasurementIdentification some(Field{"A-1", "Subject ID"}, Field{"Ann", "Subject name"}, std::nullopt, std::nullopt);
  struct Case {
    const char* what;
    OptionalIdentification start;
    int index;
    std::optional<std::string> value;
    std::string name;
    MeasurementIdentification expected;
  };
  // Emptiness is judged on the raw text, before trimming. That is why "" clears the slot while "
  // " keeps it with the value "". An empty name clears the slot even when a value such as "B" is
  // given.
  const Case cases[] = {
      {"index 7 on absent gives the empty identification", std::nullopt, 7, "x", "n", MeasurementIdentification()},
      {"negative index changes nothing", some, -1, "x", "n", some},
      {"empty value clears", some, 1, "", "Subject name", some.withField1(std::nullopt)},
      {"absent value clears", some, 0, std::nullopt, "Subject ID", some.withField0(std::nullopt)},
      {"empty name clears", some, 0, "B", "", some.withField0(std::nullopt)},
      {"blanks keep a slot with an empty value", std::nullopt, 1, "  ", "Name", MeasurementIdentification().withField1(Field{"", "Name"})},
      {"value and name trimmed", std::nullopt, 0, "  42 ", " Subject ID\t", MeasurementIdentification().withField0(Field{"42", "Subject ID"})},
      {"slot 3 set", some, 3, "7", "Visit ID", some.withField3(Field{"7", "Visit ID"})},
  };
  for (const auto& c : cases) EXPECT_EQ(copyAtIndex(c.start, c.index, c.value, c.name), c.expected) << c.what;

  // The slot exists here with its name, so looking for filled slots is not enough: hasAnyValue has
  // to look at the value text as well.
  EXPECT_FALSE(hasAnyValue(copyAtIndex(std::nullopt, 1, "  ", "Name"))) << "a value of blanks is no value";
  EXPECT_FALSE(hasAnyValue(std::nullopt));
  EXPECT_TRUE(hasAnyValue(some));
  EXPECT_EQ(valueAt(some, 1), "Ann");
  EXPECT_EQ(nameAt(some, 0), "Subject ID");
  // Index 4 is the first one past the end and index 2 is a valid slot that holds nothing. Both
  // read as nullopt, so a caller can't tell them apart.
  EXPECT_EQ(valueAt(some, 4), std::nullopt);
  EXPECT_EQ(valueAt(some, 2), std::nullopt);
  EXPECT_EQ(nameAt(std::nullopt, 0), std::nullopt);
}

// The visit id is taken from the slot at index 3, and just when its name matches once case and
// whitespace are disregarded: "Visit  \t ID" matches, while the hyphen in "Visit-ID" is no
// whitespace and breaks the match.
TEST(MeasurementIdentificationSlotsTest, VisitIdOnlyFromASlotNamedVisitId) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<std::int64_t> visitId;
  };
  // The whole value, less its outer blanks, must be a decimal integer that fits 64 bits. "12a4"
  // and "1.5" are refused instead of being cut to 12 and 1. 9223372036854775807 is the largest
  // such number and passes; the twenty-digit one overflows and gives nothing.
  const Case cases[] = {
      {"Visit ID", " 1234 ", 1234},
      {"  visit id ", "1234", 1234},
      {"VISITID", "5", 5},
      {"Visit  \t ID", "5", 5},
      {"Visit-ID", "1234", std::nullopt},
      {"Visit ID", "12a4", std::nullopt},
      {"Visit ID", "1.5", std::nullopt},
      {"Visit ID", "-3", -3},
      {"Visit ID", "99999999999999999999", std::nullopt},
      {"Visit ID", "9223372036854775807", 9223372036854775807LL},
      {"Subject ID", "1234", std::nullopt},
  };
  for (const auto& c : cases) {
    // The field is built directly, not through copyAtIndex, so the blanks are not trimmed by that
    // function beforehand.
    const auto identification = MeasurementIdentification().withField3(Field{c.value, c.name});
    EXPECT_EQ(visitIdFromId4NamedVisitId(identification), c.visitId) << "'" << c.name << "' = '" << c.value << "'";
  }
  // An empty value gives no id, not 0. The line after it has a good name and number, but in slot
  // 2, where they don't count.
  EXPECT_EQ(visitIdFromId4NamedVisitId(MeasurementIdentification().withField3(Field{"", "Visit ID"})), std::nullopt);
  EXPECT_EQ(visitIdFromId4NamedVisitId(MeasurementIdentification().withField2(Field{"5", "Visit ID"})), std::nullopt);
}

// Each known key goes to a fixed slot under a fixed name: patientId to 0, the two names to 1,
// dateOfVisit to 2 and visitId to 3. A missing key leaves its slot unset.
TEST(MeasurementIdentificationSlotsTest, DatabaseStateFillsTheSlotsItHolds) {
  struct Case {
    const char* what;
    nlohmann::json state;
    MeasurementIdentification expected;
  };
  // Names are trimmed and joined by one blank when both are there, so a lone name carries no stray
  // blank. A visitId of 0 counts as no visit, while 12 is stored as the text "12". A key without a
  // slot, such as "connected", is passed over.
  const Case cases[] = {
      {"first name alone", {{"patientFirstName", " Ann "}}, MeasurementIdentification().withField1(Field{"Ann", "Subject name"})},
      {"family name alone", {{"patientName", "Berg"}}, MeasurementIdentification().withField1(Field{"Berg", "Subject name"})},
      {"both names joined", {{"patientFirstName", "Ann"}, {"patientName", "Berg"}},
       MeasurementIdentification().withField1(Field{"Ann Berg", "Subject name"})},
      {"visit id 0 leaves slot 3", {{"visitId", 0}, {"connected", true}}, MeasurementIdentification()},
      {"blank patient id leaves slot 0", {{"patientId", "   "}}, MeasurementIdentification()},
      {"visit date and id", {{"dateOfVisit", "2026-12-17"}, {"visitId", 5}},
       MeasurementIdentification().withField2(Field{"2026-12-17", "Visit date"}).withField3(Field{"5", "Visit ID"})},
      {"all four", {{"patientId", "P7"}, {"patientFirstName", "Ann"}, {"patientName", "Berg"}, {"dateOfVisit", "d"}, {"visitId", 12}},
       MeasurementIdentification(Field{"P7", "Subject ID"}, Field{"Ann Berg", "Subject name"}, Field{"d", "Visit date"},
                                 Field{"12", "Visit ID"})},
  };
  for (const auto& c : cases) {
    const auto result = measurementIdentificationFromDdeState(c.state);
    // Ends the test on a failure, so that value() is not read from a failed result.
    ASSERT_TRUE(result.isSuccess()) << c.what;
    EXPECT_EQ(result.value(), c.expected) << c.what;
  }
  // A wrong type fails the whole state instead of being converted: the text "5" is no visit id and
  // the number 5 is no patient id. The top level must be an object, hence the empty array.
  for (const auto& wrong : {nlohmann::json{{"patientId", 5}}, nlohmann::json{{"visitId", "5"}},
                            nlohmann::json{{"visitId", 1.5}}, nlohmann::json::array()}) {
    EXPECT_TRUE(measurementIdentificationFromDdeState(wrong).isFailure()) << wrong.dump();
  }
  // The failure names the key, never the value (patient data).
  EXPECT_EQ(*measurementIdentificationFromDdeState({{"patientName", 17}}).failure(), "\"patientName\" is not a text");
}

// Starts from the initial settings, in which no slot is enabled, and replaces the listed slots.
// Each is placed by its own index, which must name an existing slot; with a repeated index the
// last one wins.
MeasurementIdentificationSettingsState slots(std::initializer_list<MeasurementIdentificationSlotSettings> enabled) {
  auto state = MeasurementIdentificationSettingsState::initial();
  for (const auto& slot : enabled) state.slots[slot.index] = slot;
  return state;
}

// Holds what one prompt needs while it is open. The dialog pointer is borrowed and stays null
// until open() has found the dialog, so tests check it before use. The page is declared before the
// pending result and therefore outlives it.
struct PromptFixture {
  QWidget page;
  std::unique_ptr<testing::Pending<OptionalIdentification>> pending;
  MeasurementIdentificationDialog* dialog = nullptr;

  void open(MeasurementIdentificationSettingsState settings, OptionalIdentification current) {
    page.resize(600, 400);
    page.show();
    pending = std::make_unique<testing::Pending<OptionalIdentification>>(
        promptMeasurementIdentification(&page, std::move(settings), std::move(current)));
    // The cast is unchecked and relies on the object name belonging to this dialog type.
    dialog = static_cast<MeasurementIdentificationDialog*>(testing::openDialog("measurementIdentificationDialog"));
  }
  // Clicks the child button with the given object name and waits for the prompt to complete, since
  // the answer may need the event loop to run. Call it after open() has found a dialog.
  OptionalIdentification press(const char* button) {
    QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    EXPECT_TRUE(pending->waitDone(std::chrono::seconds(10)));
    return pending->value();
  }
};

TEST(PromptMeasurementIdentificationTest, TypedSlotsDefaultsAndEmptiedFields) {
  PromptFixture prompt;
  const MeasurementIdentification current = MeasurementIdentification().withField2(Field{"old", "Visit date"});
  // Slot 3 has a name and a default but is disabled, which shows that the flag decides whether a
  // slot is asked for.
  prompt.open(slots({{0, true, "Patient", "P-default"}, {2, true, std::nullopt, ""}, {3, false, "Visit ID", "9"}}),
              current);
  ASSERT_NE(prompt.dialog, nullptr);
  // Slot 0 starts from its settings, slot 2 from the identification; slot 3 is not asked.
  EXPECT_EQ(prompt.dialog->valueField(0)->text(), "P-default");
  EXPECT_EQ(prompt.dialog->nameField(0)->text(), "Patient");
  EXPECT_EQ(prompt.dialog->nameField(0)->placeholderText(), "Patient");
  EXPECT_EQ(prompt.dialog->valueField(2)->text(), "old");
  // The settings give slot 2 no name, so the one in the current identification is used.
  EXPECT_EQ(prompt.dialog->nameField(2)->text(), "Visit date");
  EXPECT_EQ(prompt.dialog->valueField(3), nullptr);
  EXPECT_EQ(prompt.dialog->valueField(0)->placeholderText(), "Enter value");
  testing::saveScreenshot(prompt.dialog, "identification_dialog");

  // Selecting first makes the typed text replace "P-default" instead of being added to it.
  prompt.dialog->valueField(0)->selectAll();
  QTest::keyClicks(prompt.dialog->valueField(0), " S-17 ");
  prompt.dialog->valueField(2)->clear();  // an emptied value keeps what the slot held
  prompt.dialog->nameField(2)->clear();   // an emptied name takes the display name
  const auto result = prompt.press("continue");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->field0(), (Field{"S-17", "Patient"}));
  // Index 2 is displayed counting from one, hence "ID 3".
  EXPECT_EQ(result->field2(), (Field{"old", "ID 3"}));
  EXPECT_EQ(result->field3(), std::nullopt);
}

// The first three blocks end without an identification; the last one ends with one that is empty.
TEST(PromptMeasurementIdentificationTest, CancelEscapeAndNoEnabledSlotGiveNothing) {
  {
    PromptFixture prompt;
    prompt.open(slots({{1, true, std::nullopt, "x"}}), std::nullopt);
    ASSERT_NE(prompt.dialog, nullptr);
    EXPECT_EQ(prompt.press("cancel"), std::nullopt);
  }
  {
    PromptFixture prompt;
    prompt.open(slots({{1, true, std::nullopt, "x"}}), std::nullopt);
    ASSERT_NE(prompt.dialog, nullptr);
    QTest::keyClick(prompt.dialog, Qt::Key_Escape);
    ASSERT_TRUE(prompt.pending->waitDone(std::chrono::seconds(10)));
    EXPECT_EQ(prompt.pending->value(), std::nullopt);
  }
  {
    QWidget page;
    testing::Pending<OptionalIdentification> pending(
        promptMeasurementIdentification(&page, MeasurementIdentificationSettingsState::initial(), std::nullopt));
    // With nothing to ask the prompt is finished on return, before any events are processed.
    EXPECT_TRUE(pending.done()) << "completes at once";
    EXPECT_EQ(pending.value(), std::nullopt);
  }
  {
    // Every enabled value empty and no identification yet: the empty identification, which callers drop.
    PromptFixture prompt;
    prompt.open(slots({{0, true, std::nullopt, ""}}), std::nullopt);
    ASSERT_NE(prompt.dialog, nullptr);
    const auto result = prompt.press("continue");
    // The optional is filled here, unlike after cancel, so testing it for presence doesn't tell
    // whether anything was entered.
    ASSERT_TRUE(result);
    EXPECT_FALSE(hasAnyValue(result));
  }
}

}  // namespace
}  // namespace quantorium
