/*
 * Shows three dialogs with the title filter at work: one too narrow for its title has to widen,
 * while one of fixed size and one without a title keep their widths.
 */
#include "widgets/dialog_title_room.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QPushButton>
#include <QVBoxLayout>

namespace quantorium {
namespace {

TEST(DialogTitleRoomTest, ADialogNarrowerThanItsTitleWidensWhenShownAndAFixedOneIsLeftAlone) {
  DialogTitleRoom room;
  // On the application object the filter sees the events of all the dialogs, so it has to be
  // installed before they are shown.
  qApp->installEventFilter(&room);
  QDialog narrow;
  narrow.setWindowTitle("Recommended action for the measurement on the card");
  (new QVBoxLayout(&narrow))->addWidget(new QPushButton("OK", &narrow));
  QDialog fixed;
  fixed.setWindowTitle(narrow.windowTitle());
  fixed.setFixedSize(120, 80);
  QDialog untitled;
  untitled.resize(90, 60);
  for (auto* dialog : {&narrow, &fixed, &untitled}) dialog->show();
  QApplication::processEvents();
  EXPECT_GE(narrow.width(), DialogTitleRoom::widthForTitle(narrow));
  EXPECT_GT(DialogTitleRoom::widthForTitle(narrow), QFontMetrics(narrow.font()).horizontalAdvance(narrow.windowTitle()));
  EXPECT_EQ(fixed.width(), 120) << "a fixed size stays";
  // 0 is the QWidget default: without a title no minimum was set.
  EXPECT_EQ(untitled.minimumWidth(), 0);
  qApp->removeEventFilter(&room);
}

}  // namespace
}  // namespace quantorium
