/*
 * Checks what three settings cubits write to the store and what they make of stored values, good
 * and bad. A restart is played by destroying one cubit and building another over the same store,
 * since the state is read on construction. Damaged states are planted directly as JSON under the
 * cubit's key. The exact stored texts are compared as well, so a renamed key or field shows up
 * here before it costs users their settings.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "settings/archive_preview_settings_cubit.h"
#include "settings/auto_settings_cubit.h"
#include "settings/measurement_identification_cubit.h"

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;

class PersistedSettingsTest : public ::testing::Test {
 protected:
  // Writes under the key without going through a cubit, so a test can plant states that the
  // setters would refuse.
  void store(const char* key, const char* json) { _store->write(key, Json::parse(json)); }

  std::shared_ptr<InMemoryPersistedStateStore> _store = std::make_shared<InMemoryPersistedStateStore>();
};

TEST_F(PersistedSettingsTest, ArchivePreviewSettingsSurviveARestartAndOddStoredValuesGiveDefaults) {
  {
    ArchivePreviewSettingsCubit cubit(_store);
    EXPECT_EQ(cubit.state(), ArchivePreviewSettings{});
    EXPECT_EQ(cubit.state().initialDuration(), std::chrono::seconds(600));
    cubit.setInitialSeconds(90);
    // Refused values leave the 90 in place. The largest accepted value is 31,536,000, set further
    // down, and one more is already refused.
    for (std::int64_t invalid : {0ll, -5ll, 31'536'001ll}) cubit.setInitialSeconds(invalid);
    cubit.setShowAll(true);
    // Showing everything means there is no duration at all. The 90 seconds are kept behind it and
    // return when the switch goes off.
    EXPECT_EQ(cubit.state().initialDuration(), std::nullopt);
  }
  EXPECT_EQ(*_store->storedText("ArchivePreviewSettingsCubit"), R"({"showAll":true,"initialSeconds":90})");
  {
    ArchivePreviewSettingsCubit cubit(_store);
    EXPECT_EQ(cubit.state(), (ArchivePreviewSettings{true, 90}));
    cubit.setShowAll(false);
    EXPECT_EQ(cubit.state().initialDuration(), std::chrono::seconds(90));
    cubit.setInitialSeconds(31'536'000);
    EXPECT_EQ(cubit.state().initialSeconds, 31'536'000);
  }

  // Values of the wrong type are not converted: 1 is not true and 90.5 is not rounded.
  // 18446744073709551615 does not fit a signed 64-bit number and 1e300 is far beyond it, so both
  // give the default 600 instead of a wrapped value.
  const std::vector<std::pair<const char*, ArchivePreviewSettings>> cases = {
      {R"({"showAll":"yes","initialSeconds":0})", {false, 600}},
      {R"({"showAll":1,"initialSeconds":90.5})", {false, 600}},
      {R"({"initialSeconds":18446744073709551615})", {false, 600}},
      {R"({"initialSeconds":1e300})", {false, 600}},
      {R"({"showAll":true,"initialSeconds":1})", {true, 1}},
      {"{}", {false, 600}},
  };
  for (const auto& [stored, expected] : cases) {
    store("ArchivePreviewSettingsCubit", stored);
    EXPECT_EQ(ArchivePreviewSettingsCubit(_store).state(), expected) << stored;
  }
}

TEST_F(PersistedSettingsTest, AutomaticActionsSurviveARestartAndNeedAllThreeSwitches) {
  {
    AutoSettingsCubit cubit(_store);
    cubit.setAutoCreateAscii(true);
    cubit.setAutoUploadAscii(true);
    cubit.setAutoCreateAscii(false);  // the upload switch stays as it is
  }
  // This key is not the class name. It must stay as it is, or settings already stored would no
  // longer be found.
  EXPECT_EQ(*_store->storedText("tesmarAsciiAutoSettings"),
            R"({"autoUploadNewMeasurements":false,"autoCreateAscii":false,"autoUploadAscii":true})");
  EXPECT_EQ(AutoSettingsCubit(_store).state(), (AutoSettingsState{false, false, true}));

  // One missing or wrongly typed field discards the whole state. In the second text two switches
  // are properly true, yet the 1 in the third turns all three off.
  for (const char* refused : {R"({"autoUploadNewMeasurements":true})",
                              R"({"autoUploadNewMeasurements":true,"autoCreateAscii":true,"autoUploadAscii":1})"}) {
    store("tesmarAsciiAutoSettings", refused);
    EXPECT_EQ(AutoSettingsCubit(_store).state(), AutoSettingsState{}) << refused;
  }
}

TEST_F(PersistedSettingsTest, IdentificationSlotsStartEmptyAndKeepTheirEdits) {
  {
    MeasurementIdentificationCubit cubit(_store);
    ASSERT_EQ(cubit.state(), MeasurementIdentificationSettingsState::initial());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cubit.state().slots[i].displayName(), "ID " + std::to_string(i + 1));

    int emitted = 0;
    auto listening = cubit.stream().listen([&](const auto&) { ++emitted; });
    cubit.toggleSlot(1, false);  // already off
    cubit.toggleSlot(9, true);   // no such slot
    // Switching off a slot that is already off, or naming slot 9 of four, must not emit: listeners
    // would otherwise be told of a change that did not happen.
    EXPECT_EQ(emitted, 0);

    cubit.toggleSlot(1, true);
    cubit.updateNamePlaceholder(1, "  Subject  ");
    cubit.updateDefaultValue(1, "  P-17 ");
    cubit.updateNamePlaceholder(2, "Visit");
    cubit.updateNamePlaceholder(2, "   ");
    EXPECT_EQ(cubit.state().slots[1].customName, std::optional<std::string>("Subject"));
    EXPECT_EQ(cubit.state().slots[1].defaultValue, "  P-17 ");
    // The blank text removed the name "Visit" instead of storing spaces, so the slot shows its
    // numbered name again.
    EXPECT_EQ(cubit.state().slots[2].customName, std::nullopt);
    EXPECT_EQ(cubit.state().slots[2].displayName(), "ID 3");
  }
  // A slot without a name is stored as null, not as an empty text. The value of slot 1 keeps its
  // spaces in the store too.
  EXPECT_EQ(*_store->storedText("measurement_identification_cubit"),
            R"({"slots":[{"index":0,"isEnabled":false,"customName":null,"defaultValue":""},)"
            R"({"index":1,"isEnabled":true,"customName":"Subject","defaultValue":"  P-17 "},)"
            R"({"index":2,"isEnabled":false,"customName":null,"defaultValue":""},)"
            R"({"index":3,"isEnabled":false,"customName":null,"defaultValue":""}]})");
  MeasurementIdentificationCubit again(_store);
  EXPECT_EQ(again.state().slots[1].displayName(), "Subject");
  EXPECT_TRUE(again.state().slots[1].isEnabled);
}

TEST_F(PersistedSettingsTest, AnotherSlotCountOrAWrongFieldGivesTheInitialSlotsAndNoValueIsLogged) {
  testing::LogCapture log(zelvoLog());
  // In turn: three slots instead of four, an index that is a text, a value that is a number, an
  // index too large for an integer, and no slots at all. The first four carry a name that must not
  // reach the log.
  const char* stored[] = {
      R"({"slots":[{"index":0},{"index":1},{"index":2,"defaultValue":"Jane Doe"}]})",
      R"({"slots":[{"index":0},{"index":1},{"index":2},{"index":"3","defaultValue":"Jane Doe"}]})",
      R"({"slots":[{"index":0},{"index":1},{"index":2},{"index":3,"defaultValue":42,"customName":"Jane Doe"}]})",
      R"({"slots":[{"index":0},{"index":1},{"index":2},{"index":1e300,"defaultValue":"Jane Doe"}]})",
      R"({})",
  };
  for (const char* json : stored) {
    store("measurement_identification_cubit", json);
    EXPECT_EQ(MeasurementIdentificationCubit(_store).state(), MeasurementIdentificationSettingsState::initial()) << json;
  }
  EXPECT_FALSE(log.contains("Jane"));
  // All five texts give the initial slots, but the key is counted only three times, so falling
  // back does not by itself mean a log entry.
  EXPECT_EQ(log.count("measurement_identification_cubit"), 3);
}

}  // namespace
}  // namespace quantorium
