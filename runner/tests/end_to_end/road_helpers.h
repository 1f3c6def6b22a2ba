#pragma once
// What the roads of a new user share: widgets found by the words a person reads, a wait that leaves
// a screenshot where it gave up, a tab opened from the navigation, a box ticked where its mark is.

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <chrono>
#include <functional>
#include <source_location>
#include <string>

#include "end_to_end_support.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"

namespace quantorium::testing::e2e {

// A button's words as shown: the line breaks of two-line labels left out.
inline QString wordsOf(const QString& text) { return text.simplified(); }

inline QAbstractButton* buttonWithText(QWidget* root, const QString& text) {
  if (!root) return nullptr;
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(root) && wordsOf(button->text()) == text) return button;
  }
  return nullptr;
}

inline bool showsText(QWidget* root, const QString& text) {
  if (!root) return false;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root) && label->text().contains(text)) return true;
  }
  return false;
}

// The device cards on the devices tab whose visible lines name `text`.
inline QWidget* cardShowing(QWidget* root, const char* kind, const QString& text) {
  if (!root) return nullptr;
  for (auto* card : root->findChildren<QWidget*>(kind)) {
    if (card->isVisibleTo(root) && showsText(card, text)) return card;
  }
  return nullptr;
}

// A wait that leaves a screenshot of what the screen showed when it timed out.
inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 90s,
                    std::source_location where = std::source_location::current()) {
  if (pump(done, limit)) return true;
  screenshot("failed_at_line_" + std::to_string(where.line()));
  return false;
}

inline void openTab(MainPage& page, const QString& name) {
  QAbstractButton* entry = nullptr;
  ASSERT_TRUE(waitFor([&] { return (entry = buttonWithText(page.navigation(), name)) != nullptr; }, 30s)) << name.toStdString();
  click(entry);
  settle();
}

// A box is ticked where its mark is drawn: a stretched box takes no press beyond its words.
inline void tick(QAbstractButton* box, std::source_location where = std::source_location::current()) {
  ASSERT_NE(box, nullptr) << "at line " << where.line();
  ASSERT_TRUE(pump([&] { return box->isVisible() && box->isEnabled(); })) << "at line " << where.line();
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(std::min(8, box->width() / 2), box->height() / 2));
}

}  // namespace quantorium::testing::e2e
