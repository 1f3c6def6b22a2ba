/*
 * Checks stream descriptions from creation to what a receiver reads back: the limits on creation,
 * independence from the caller's collections, metadata keys, the frame clock, and descriptions
 * written by other programs. Tests that need the library bind to the natives of a Standin. Most of
 * those publish an outlet, resolve it and open an inlet, because labels and metadata are read from
 * the inlet's full information. The test on cutting long texts reads straight from the info it
 * wrote and publishes nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lsl/lsl_inlet.h"
#include "lsl/lsl_outlet.h"
#include "lsl/lsl_stream_description.h"
#include "lsl_test_support.h"
#include "test_support.h"

namespace quantorium::lsl {
namespace {

using testing::Standin;

// Identical channels, so a case depends on their count alone; a count of zero gives the empty list
// that creation must refuse.
std::vector<LslChannel> channels(std::size_t count) { return std::vector<LslChannel>(count, LslChannel{"l", "u", "t"}); }

TEST(LslStreamDescriptionTest, CreationChecksNameSourceChannelsAndRateTogether) {
  struct Case {
    std::string name;
    std::string sourceId;
    std::size_t channels;
    double rate;
    bool valid;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Each refused row breaks one rule on otherwise accepted arguments: 8192 channels pass and 8193
  // do not, and rate 0 passes while -1, infinity and NaN do not.
  const std::vector<Case> cases = {
      {"n", "s", 1, 0, true},        {"n", "s", 8192, 500, true}, {"n", "s", 8193, 500, false},
      {"n", "s", 0, 500, false},     {"", "s", 1, 0, false},      {"n", "", 1, 0, false},
      {"n", "s", 1, -1, false},      {"n", "s", 1, inf, false},   {"n", "s", 1, std::nan(""), false},
  };
  for (const auto& c : cases) {
    try {
      LslStreamDescription::create(channels(c.channels), {}, c.name, c.sourceId, c.rate);
      // Reached only when create returned, so a row marked invalid fails here, and the catch
      // covers the opposite. An exception of another type leaves the loop and fails the test.
      EXPECT_TRUE(c.valid) << c.channels << " " << c.rate;
    } catch (const LslArgumentError& error) {
      EXPECT_FALSE(c.valid) << c.channels << " " << c.rate;
      // The text is the same whichever argument was refused, so the rows can share one check.
      EXPECT_EQ(std::string(error.what()), "Invalid LSL stream description");
    }
  }
}

TEST(LslStreamDescriptionTest, TheCallersCollectionsDoNotReachTheDescription) {
  auto list = channels(2);
  // The key "a" is given twice: the later value wins and the key counts once, so three pairs end
  // as two entries and "a" reads "3".
  LslMetadata metadata{{"a", "1"}, {"b", "2"}, {"a", "3"}};
  const auto description = LslStreamDescription::create(list, metadata, "n", "s", 10);
  // Both collections are changed after create has returned; a description that still referred to
  // them would show the new label or lose its metadata.
  list[0].label = "changed";
  metadata.clear();
  EXPECT_EQ(description.channels()[0].label, "l");
  ASSERT_EQ(description.metadata().size(), 2u);
  EXPECT_EQ(description.metadataValue("a"), "3");
}

TEST(LslStreamDescriptionTest, MetadataKeysFollowThePattern) {
  for (const char* key : {"_x1", "epoch_reason", "A9"}) EXPECT_TRUE(isValidMetadataKey(key)) << key;
  // "channels" is made of allowed characters and is still refused: the description keeps its
  // channel list in an element of that name.
  for (const char* key : {"channels", "1abc", "a-b", "", "a b"}) EXPECT_FALSE(isValidMetadataKey(key)) << key;
}

TEST(LslFrameClockTest, TimestampsFollowTheAnchorAndAResetCounterIsRefused) {
  const LslFrameClock clock(1000, 10.0, 100.0);
  EXPECT_EQ(clock.timestampFor(1000), 10.0);
  // 50 frames after the anchor at 100 frames per second is 0.5 s, so 10.0 becomes 10.5.
  EXPECT_DOUBLE_EQ(clock.timestampFor(1050), 10.5);
  try {
    // A single frame before the anchor already counts as a reset; there is no tolerance for a
    // counter that runs backwards.
    clock.timestampFor(999);
    FAIL();
  } catch (const LslStateError& error) {
    EXPECT_EQ(std::string(error.what()), "Frame counter reset; establish a new acquisition epoch");
  }
  EXPECT_DOUBLE_EQ(clock.timestampFor(1100), 11.0);  // still usable after the refusal
  // Either half of the anchor can spoil it: a time of zero or NaN with a good rate, or a good time
  // with a rate that is zero, negative or infinite.
  for (auto [time, rate] : {std::pair{0.0, 100.0}, {10.0, 0.0}, {10.0, -5.0}, {std::nan(""), 100.0},
                            {10.0, std::numeric_limits<double>::infinity()}}) {
    try {
      LslFrameClock(0, time, rate);
      ADD_FAILURE() << time << " " << rate;
    } catch (const LslArgumentError& error) {
      EXPECT_EQ(std::string(error.what()), "Invalid acquisition clock anchor");
    }
  }
}

// Publishes `description` and reads it back from the inlet's full information, as another
// program sees it.
LslStreamDescription roundTrip(LslBinding& binding, const LslStreamDescription& description) {
  auto info = writeStreamInfo(binding, description);
  // The outlet lives until the function returns, so the stream is still published while the inlet
  // fetches its full information.
  auto outlet = createOutlet(binding, *info);
  auto found = resolveStreams(binding);
  // Throws where a test body would assert: the ASSERT macros return without a value, which a
  // function returning a description cannot do.
  if (found.size() != 1) throw std::runtime_error("expected one stream");
  // A resolved stream gives only the short form: the label sent is replaced by CH1 and the
  // metadata is empty.
  const auto shortForm = readStreamDescription(*found[0], false, false);
  EXPECT_EQ(shortForm.channels()[0].label, "CH1");
  EXPECT_TRUE(shortForm.metadata().empty());
  auto inlet = createInlet(binding, *found[0], false);
  auto full = inlet->getFullInfo();
  return readStreamDescription(*full, true, false);
}

TEST(LslStreamDescriptionTest, ADescriptionRoundTripsThroughAStreamInfo) {
  Standin standin;
  LslBinding binding(standin.natives);
  // The second channel has three empty texts, which must come back empty and not be filled with a
  // default such as CH2.
  const auto sent = LslStreamDescription::create({{"pressure_cell_1", "kPa", "pressure"}, {"", "", ""}},
                                                 {{"device_id", "T-17"}, {"epoch_reason", "start"}},
                                                 "TESMAR T-17 pressure", "T-17", 100);
  const auto read = roundTrip(binding, sent);
  EXPECT_EQ(read.name(), sent.name());
  EXPECT_EQ(read.sourceId(), sent.sourceId());
  EXPECT_EQ(read.channels(), sent.channels());
  EXPECT_EQ(read.metadata(), sent.metadata());
  EXPECT_EQ(read.nominalRate(), 100);
  EXPECT_EQ(read.format(), LslValueFormat::numeric);
  // The sent description was given no uid or hostname, so these are checked only for being
  // present.
  EXPECT_FALSE(read.uid().empty());
  EXPECT_FALSE(read.hostname().empty());

  auto info = writeStreamInfo(binding, sent);
  EXPECT_EQ(info->streamType(), LslContentType("ZelvoMeasurement", true));
  EXPECT_EQ(info->channelFormat(), LSLChannelFormat::double64);
  EXPECT_THROW(writeStreamInfo(binding, LslStreamDescription::create(channels(1), {{"a-b", "x"}}, "n", "s", 0)),
               LslArgumentError);
}

TEST(LslStreamDescriptionTest, MismatchedChannelListsGiveTheDefaultsAndAnEmptySourceIsAnonymous) {
  Standin standin;
  LslBinding binding(standin.natives);
  auto info = createStreamInfo(binding, "two of three", LslContentType("EEG", false), 3, 0, LSLChannelFormat::float32, "");
  // Two channel elements for a stream of three channels: the list cannot be matched to the
  // channels, so it is dropped as a whole and no label "x" survives.
  auto list = info->description().value.addChildElement("channels");
  for (int i = 0; i < 2; ++i) list.addChildElement("channel").addChildValue("label", "x");
  info->description().value.addChildValue("note", "kept");
  auto outlet = createOutlet(binding, *info);
  auto found = resolveStreams(binding);
  std::unique_ptr<LSLStreamInfo> mine;
  for (auto& candidate : found) {
    // Picked by name, and moved out of the list because the inlet and the uid check below still
    // need it.
    if (candidate->streamName() == "two of three") mine = std::move(candidate);
  }
  ASSERT_TRUE(mine);
  auto inlet = createInlet(binding, *mine, false);
  const auto described = readStreamDescription(*inlet->getFullInfo(), true, false);
  ASSERT_EQ(described.channels().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(described.channels()[static_cast<std::size_t>(i)],
                                        (LslChannel{"CH" + std::to_string(i + 1), "", "EEG"}));
  // The source id was published empty, so the reader builds one from the stream's uid, which keeps
  // two such streams apart.
  EXPECT_EQ(described.sourceId(), "anonymous:" + *mine->uid());
  EXPECT_EQ(described.metadataValue("note"), "kept");
}

TEST(LslStreamDescriptionTest, WhatAnotherProgramDescribesIsReadWithinBounds) {
  Standin standin;
  LslBinding binding(standin.natives);
  auto info = createStreamInfo(binding, "wide desc", LslContentType("EEG", false), 2, 0, LSLChannelFormat::float32, "w");
  auto root = info->description().value;
  auto list = root.addChildElement("channels");
  for (int i = 0; i < 3; ++i) list.addChildElement("channel").addChildValue("label", "x");
  // 300 entries exceed the entry bound and the 5000 characters of key0 exceed the text bound, so
  // one stream tests both. Entries are kept from the front: key0 survives, key299 does not.
  for (int i = 0; i < 300; ++i) root.addChildValue("key" + std::to_string(i), std::string(i == 0 ? 5000 : 1, 'v'));
  auto outlet = createOutlet(binding, *info);
  auto found = resolveStreams(binding);
  ASSERT_EQ(found.size(), 1u);
  auto inlet = createInlet(binding, *found[0], false);
  const auto read = readStreamDescription(*inlet->getFullInfo(), true, false);
  EXPECT_EQ(read.channels()[0].label, "CH1");  // three elements for two channels
  EXPECT_EQ(read.metadata().size(), kMaxLslMetadataEntries);
  EXPECT_EQ(read.metadataValue("key0")->size(), kMaxLslDescriptionText);
  EXPECT_FALSE(read.metadataValue("key299"));
}

// A text past the bound is cut before the character that crosses it, whatever its width and
// however many of its bytes lie before the bound: never inside a character.
TEST(LslStreamDescriptionTest, ALongTextIsCutAtTheCharacterBoundaryBeforeTheBound) {
  Standin standin;
  LslBinding binding(standin.natives);
  struct Case {
    std::string character;
    std::size_t bytesBefore;  // of the character, before the bound
    std::size_t kept;
  };
  constexpr std::size_t bound = kMaxLslDescriptionText;
  const std::vector<Case> cases = {
      {"\u00e9", 1, bound - 1},        // two bytes, one before
      {"\u20ac", 1, bound - 1},        // three bytes, one before
      {"\u20ac", 2, bound - 2},        // three bytes, two before
      {"\U0001F600", 1, bound - 1},    // four bytes, one before
      {"\U0001F600", 3, bound - 3},    // four bytes, three before
      {"\u20ac", 0, bound},            // the character begins at the bound
  };
  auto info = createStreamInfo(binding, "cut", LslContentType("EEG", false), 1, 0, LSLChannelFormat::float32, "c");
  auto root = info->description().value;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The filler ends bytesBefore bytes short of the bound, so the character starts there. With a
    // three-byte character and two bytes before, it fills bytes bound-2 to bound, crosses the
    // bound and is dropped whole, leaving bound-2 letters. The tail keeps the text too long in
    // each case.
    root.addChildValue("text" + std::to_string(i), std::string(bound - c.bytesBefore, 'a') + c.character + "tail");
  }
  const auto read = readStreamDescription(*info, true, false);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto value = read.metadataValue("text" + std::to_string(i));
    ASSERT_TRUE(value) << i;
    // Compares the whole text, not just its length, so a stray leading byte of the cut character
    // would show.
    EXPECT_EQ(*value, std::string(cases[i].kept, 'a')) << "case " << i;
  }
}

}  // namespace
}  // namespace quantorium::lsl
