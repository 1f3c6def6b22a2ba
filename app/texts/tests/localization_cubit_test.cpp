/*
 * Checks how the chosen language is kept as a tag, saved to a store and restored, and how tags
 * turn into locales and display names. A cubit starts from what its store holds under one key,
 * falls back to "en", and writes each new choice back as a small JSON object. Several cubits made
 * on one in-memory store stand for successive program starts. The last tests cover the list of
 * languages and the name shown for each.
 */
#include "texts/localization_cubit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "texts/supported_locale.h"

namespace quantorium {
namespace {

// The key under which the cubit keeps its state. The tests use it to read and to seed the store,
// so changing it in the cubit fails here; choices already saved under the old key would not be
// found again.
const std::string kKey = "localization_cubitlocalization";

TEST(LocalizationCubitTest, FirstStartIsEnglish) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  LocalizationCubit cubit(store);
  EXPECT_EQ(cubit.state(), "en");
  // Starting alone writes nothing: the default is not stored as if the user had chosen it.
  EXPECT_FALSE(store->storedText(kKey));
  cubit.close();
}

TEST(LocalizationCubitTest, AChoiceIsPersistedAtOnceAndRestoredAtTheNextStart) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    LocalizationCubit cubit(store);
    std::vector<std::string> seen;
    // The listener sees changes made after it subscribed, so the starting "en" is not in the list.
    auto subscription = cubit.stream().listen([&](const std::string& tag) { seen.push_back(tag); });
    cubit.setLocale("zh-Hant");
    EXPECT_EQ(cubit.state(), "zh-Hant");
    EXPECT_EQ(seen, std::vector<std::string>{"zh-Hant"});
    // Read before close(), which shows that the choice is saved by setLocale itself. The text is
    // compared exactly, compact and without blanks.
    EXPECT_EQ(store->storedText(kKey), std::optional<std::string>(R"({"locale":"zh-Hant"})"));
    cubit.close();
  }
  LocalizationCubit restarted(store);
  EXPECT_EQ(restarted.state(), "zh-Hant");
  restarted.setLocale("de");
  // A second cubit on the same store already reads "de" while the first is still open.
  EXPECT_EQ(LocalizationCubit(store).state(), "de");
  restarted.close();
}

TEST(LocalizationCubitTest, AStoredStateWithoutATagRestoresAsEnglish) {
  // Covers an absent tag, null, a number, a foreign key and a state that is an array instead of an
  // object. None of them may throw or leave the state empty.
  for (const char* stored : {R"({})", R"({"locale":null})", R"({"locale":3})", R"([])", R"({"other":"de"})"}) {
    SCOPED_TRACE(stored);
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    // Seeded before the cubit is made, since a stored state is restored at its start.
    store->write(kKey, nlohmann::json::parse(stored));
    LocalizationCubit cubit(store);
    EXPECT_EQ(cubit.state(), "en");
    cubit.close();
  }
}

// The cubit shares ownership of its store. The weak pointer observes the store without keeping it
// alive, so after first.reset() it is the cubit that holds it.
TEST(LocalizationCubitTest, KeepsWritingToTheStoreItWasMadeWithWhenItsMakerLetsGoOfIt) {
  auto first = std::make_shared<InMemoryPersistedStateStore>();
  auto second = std::make_shared<InMemoryPersistedStateStore>();
  const std::weak_ptr<InMemoryPersistedStateStore> kept = first;
  LocalizationCubit cubit(first);
  first.reset();
  cubit.setLocale("ko");
  EXPECT_FALSE(second->storedText(kKey));
  EXPECT_EQ(LocalizationCubit(second).state(), "en");
  // Fatal on purpose: if the store were gone, kept.lock() below would hand a null store to a new
  // cubit.
  ASSERT_FALSE(kept.expired());
  EXPECT_EQ(LocalizationCubit(kept.lock()).state(), "ko");
  cubit.close();
}

TEST(LocalizationCubitTest, JsonForm) {
  EXPECT_EQ(LocalizationCubit::toJson("ko"), nlohmann::json::parse(R"({"locale":"ko"})"));
  EXPECT_EQ(LocalizationCubit::fromJson(nlohmann::json::parse(R"({"locale":"fr"})")), std::optional<std::string>("fr"));
  // An object without a tag gives no value; choosing "en" is left to the caller.
  EXPECT_EQ(LocalizationCubit::fromJson(nlohmann::json::parse(R"({})")), std::nullopt);
}

TEST(LocalizationCubitTest, TagsBecomeLocales) {
  const std::pair<const char*, Locale> cases[] = {
      {"zh-Hant", {"zh", "Hant", ""}},
      {"de", {"de", "", ""}},
      {"en-Latn-GB", {"en", "", ""}},
      {"", {"", "", ""}},
  };
  for (const auto& [tag, locale] : cases) EXPECT_EQ(localeOfTag(tag), locale) << tag;
}

TEST(SupportedLocaleTest, LanguagePageOrderWithOwnNames) {
  std::vector<std::string> tags;
  std::vector<std::string> names;
  for (SupportedLocale locale : kSupportedLocales) {
    tags.emplace_back(languageTag(locale));
    names.emplace_back(displayName(locale));
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"de", "en", "fr", "es", "ja", "ko", "zh", "zh-Hant"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Deutsch", "English", "Français", "Español", "日本語", "한국어",
                                             "中文\uff08简体\uff09", "中文\uff08繁體\uff09"}));
}

// Language and script match without regard to case, so "ZH" with "HANT" is found. A region
// prevents the match: "de" with "DE" gives "English", the same answer as for the unlisted "pt".
TEST(SupportedLocaleTest, DisplayNameOfALocale) {
  const std::pair<Locale, const char*> cases[] = {
      {{"zh", "Hant", ""}, "中文（繁體）"}, {{"ZH", "HANT", ""}, "中文（繁體）"}, {{"zh", "", ""}, "中文（简体）"},
      {{"de", "", ""}, "Deutsch"},          {{"de", "", "DE"}, "English"},        {{"pt", "", ""}, "English"},
      {{"fr", "", ""}, "Français"},
  };
  for (const auto& [locale, name] : cases) EXPECT_EQ(getLocalizedLocaleString(locale), name) << locale.toString();
}

}  // namespace
}  // namespace quantorium
