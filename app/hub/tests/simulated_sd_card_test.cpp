/*
 * Puts one file on the simulated card under a relative backslash path, then reads, lists and
 * deletes it through other spellings of that path.
 */
#include "hub/simulated_sd_card.h"

#include <gtest/gtest.h>

namespace quantorium {
namespace {

TEST(SimulatedSdCardTest, ReadsBothSeparatorsAndRelativePathsAsTheSameFile) {
  SimulatedSdCard card;
  card.putFile("data\\260101_101010_AP01_0001", SdCardFile(Bytes{1, 2, 3}));
  for (const std::string path : {"data/260101_101010_AP01_0001", "/sdcard/data/260101_101010_AP01_0001",
                                 "\\sdcard\\data\\260101_101010_AP01_0001", "data\\260101_101010_AP01_0001"}) {
    SCOPED_TRACE(path);
    // Stops the test on a null file, which the next line would dereference.
    ASSERT_NE(card.file(path), nullptr);
    EXPECT_EQ(card.file(path)->size(), 3u);
  }
  const auto listing = card.list("\\sdcard\\data");
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->files, std::vector<std::string>{"260101_101010_AP01_0001"});
  // Deleted by a different spelling than it was stored under.
  card.deleteFile("/sdcard/data/260101_101010_AP01_0001");
  EXPECT_EQ(card.file("data\\260101_101010_AP01_0001"), nullptr);
}

}  // namespace
}  // namespace quantorium
