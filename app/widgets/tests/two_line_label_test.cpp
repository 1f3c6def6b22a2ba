#include "widgets/two_line_label.h"

#include <gtest/gtest.h>


namespace quantorium {
namespace {

TEST(TwoLineLabelTest, BreaksAtTheWhitespaceNearestTheMiddle) {
  struct Case {
    QString given;
    QString expected;
  };
  for (const auto& c : std::vector<Case>{
           {"Measurement identification", "Measurement\nidentification"},
           {"  Edit note  ", "Edit\nnote"},
           {"Configure \npalette", "Configure \npalette"},
           {"", ""},
           {"Identification", "Identif\nication"},  // no whitespace, longer than 10: split in the middle
           {"Palette123", "Palette123"},            // 10 characters stay on one line
           {"a bcdefghijklmnop", "a\nbcdefghijklmnop"},  // the only blank lies before the middle
           {"abcdefghijklmno p", "abcdefghijklmno\np"},  // the only blank lies after the middle
       }) {
    EXPECT_EQ(twoLineLabel(c.given), c.expected) << c.given.toStdString();
  }
}

}  // namespace
}  // namespace quantorium
