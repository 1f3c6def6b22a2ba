#pragma once
// What the roads of a new user share: widgets found by the words a person reads, a wait that leaves
// a screenshot where it gave up, a tab opened from the navigation, a box ticked where its mark is.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QLabel>
#include <QTest>

#include <chrono>
#include <functional>
#include <source_location>
#include <string>

#include "end_to_end_support.h"
#include "hub/ui/add_static_ip_dialog.h"
#include "shell_interface/zelvo_app_bar.h"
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

// A screenshot as the window stands, and one with the window at 1100 x 720, the smallest size
// every control must stay whole at; the window gets its size back afterwards.
inline void screenshotAtBothSizes(QWidget* window, const std::string& step) {
  screenshot(step);
  const bool maximized = window->isMaximized();
  const QRect before = window->geometry();
  if (maximized) window->showNormal();
  window->resize(1100, 720);
  pump([&] { return window->width() == 1100 && window->height() == 720; }, 10s);
  screenshot(step + "_1100x720");
  // Without a window manager a maximised state sets no size: the geometry comes back as it was.
  window->resize(before.size());
  window->move(before.topLeft());
  if (maximized) window->showMaximized();
  pump([&] { return window->isMaximized() == maximized && window->size() == before.size(); }, 10s);
  settle();
}

// A dialog as the widget paints itself (the display's copy shows a dialog's window black).
inline void dialogShot(QWidget* dialog, const std::string& step) {
  const char* folder = std::getenv("QUANTORIUM_E2E_SHOTS");
  if (!folder || !dialog) return;
  EXPECT_TRUE(dialog->grab().save(QString("%1/%2.png").arg(folder, QString::fromStdString(step)))) << step;
}

// A simulated mat's Connect, then its card.
inline void connectMat(MainPage& page, const QString& id, const QString& name) {
  QWidget* available = nullptr;
  ASSERT_TRUE(waitFor([&] { return (available = cardShowing(&page, "availableDeviceItem", id)) != nullptr; }))
      << id.toStdString();
  click(shownNamed<QAbstractButton>(available, "connectButton"));
  QWidget* card = nullptr;
  ASSERT_TRUE(waitFor([&] { return (card = cardShowing(&page, "connectedDeviceItem", name)) != nullptr; }));
  EXPECT_TRUE(waitFor([&] { return showsText(card, "Not configured"); }, 30s)) << name.toStdString();
}

// The bundled configuration of that name taken from the select page's list.
inline void chooseBundled(QWidget* chooser, const QString& file) {
  QComboBox* bundled = nullptr;
  ASSERT_TRUE(waitFor([&] { return (bundled = shown<QComboBox>(chooser)) && bundled->findText(file) >= 0; }))
      << "the bundled configurations are offered";
  QTest::mouseClick(bundled, Qt::LeftButton);
  QAbstractItemView* list = bundled->view();
  ASSERT_TRUE(waitFor([&] { return list->isVisible(); }, 10s));
  // The list is walked with the arrow keys and the entry taken with Return (a click right after
  // the list opens is taken for the click that opened it).
  const int wanted = bundled->findText(file);
  for (int i = 0; i <= bundled->count() && list->currentIndex().row() != wanted; ++i) QTest::keyClick(list, Qt::Key_Down);
  ASSERT_EQ(list->currentIndex().row(), wanted);
  QTest::keyClick(list, Qt::Key_Return);
}

// The entries ticked in the select page's two lists.
inline QStringList tickedEntries(QWidget* chooser) {
  QStringList ticked;
  for (auto* list : chooser->findChildren<QListWidget*>()) {
    if (!list->isVisibleTo(chooser)) continue;
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->checkState() == Qt::Checked) ticked << list->item(i)->text().section('\n', 0, 0);
    }
  }
  return ticked;
}

// "Select config file" on the mat's card, the bundled configuration picked from the list,
// by its display name, and Back to the card, which reads "Ready" with the configuration's name.
inline void configureMat(MainPage& page, const QString& name, const QString& file, const QString& step) {
  QWidget* card = cardShowing(&page, "connectedDeviceItem", name);
  ASSERT_NE(card, nullptr) << name.toStdString();
  click(buttonWithText(card, "Select config file"));
  QWidget* chooser = nullptr;
  ASSERT_TRUE(waitFor([&] { return (chooser = shownNamed(&page, "selectConfigFilePage")) != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return showsText(chooser, "Select config file for: ") && showsText(chooser, name); }));
  ASSERT_NO_FATAL_FAILURE(chooseBundled(chooser, file));
  ASSERT_TRUE(waitFor([&] { return showsText(page.window(), "Device configuration saved."); }, 60s)) << file.toStdString();
  screenshot(step.toStdString());
  click(shownNamed<QAbstractButton>(chooser, "backButton"));
  ASSERT_TRUE(waitFor([&] {
    card = cardShowing(&page, "connectedDeviceItem", name);
    return card && showsText(card, "Ready") && showsText(card, QFileInfo(file).completeBaseName());
  }, 60s)) << name.toStdString();
}

// The device at 127.0.0.1:port added on the settings page, searched, found by "Scan Wi-Fi" on the
// devices tab and connected: its card shows Disconnect and the emulator's firmware.
inline void connectByAddress(MainPage& page, int port, const std::string& typedShot, const std::string& foundShot) {
  ASSERT_NO_FATAL_FAILURE(openTab(page, "Settings"));
  QWidget* byAddress = nullptr;
  ASSERT_TRUE(waitFor([&] { return (byAddress = shownNamed(&page, "connectByStaticIp")) != nullptr; }));
  click(shownNamed<QAbstractButton>(byAddress, "addButton"));
  AddStaticIpDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = dynamic_cast<AddStaticIpDialog*>(openDialog(kAddStaticIpDialogName))) != nullptr; }));
  QTest::keyClicks(dialog->addressField(), "127.0.0.1");
  dialog->portField()->selectAll();
  QTest::keyClicks(dialog->portField(), QString::number(port));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, 10'000));
  screenshot(typedShot);
  click(dialog->addButton());
  const QString chip = QString("127.0.0.1:%1").arg(port);
  ASSERT_TRUE(waitFor([&] { return showsText(byAddress, chip); }));
  auto* active = shownNamed<QAbstractButton>(byAddress, "activeSwitch");
  ASSERT_NE(active, nullptr);
  if (!active->isChecked()) tick(active);
  ASSERT_TRUE(waitFor([&] { return active->isChecked(); }));
  ASSERT_NO_FATAL_FAILURE(openTab(page, "Manage Devices"));
  QWidget* found = nullptr;
  std::string seen;
  // Each press of "Scan Wi-Fi" sweeps the listed address once.
  ASSERT_TRUE(waitFor([&] {
    found = cardShowing(&page, "availableDeviceItem", chip);
    if (found) return true;
    BusyAppBarItem* scan = nullptr;
    seen.clear();
    for (auto* item : page.findChildren<BusyAppBarItem*>()) {
      if (!item->isVisibleTo(&page)) continue;
      seen += " [" + item->label().toStdString() + (item->isBusy() ? " busy" : "") + "]";
      // The label keeps "Wi-Fi" on one line with a non-breaking hyphen.
      if (wordsOf(item->label()) == QString::fromUtf8("Scan Wi\u2011Fi")) scan = item;
    }
    if (scan && scan->isEnabled() && !scan->isBusy()) {
      QTest::mouseClick(scan, Qt::LeftButton);
    }
    return false;
  }, 120s)) << "app bar items:" << seen;
  screenshot(foundShot);
  click(shownNamed<QAbstractButton>(found, "connectButton"));
  QWidget* emulated = nullptr;
  ASSERT_TRUE(waitFor([&] {
    emulated = cardShowing(&page, "connectedDeviceItem", "127.0.0.1");
    return emulated && buttonWithText(emulated, "Disconnect") && showsText(emulated, "3.1.0.0");
  }, 120s));
}

// On the identification settings page: the first slot enabled and given a name.
inline void defineIdentificationField(QWidget* fields, const QString& name) {
  ASSERT_NE(fields, nullptr);
  auto* enable = buttonWithText(fields, "Enable");
  tick(enable);
  ASSERT_TRUE(waitFor([&] { return enable->isChecked(); }));
  QLineEdit* slotName = nullptr;
  for (auto* field : fields->findChildren<QLineEdit*>()) {
    if (!slotName && field->accessibleName() == "ID name" && field->isEnabled()) slotName = field;
  }
  ASSERT_NE(slotName, nullptr);
  QTest::mouseClick(slotName, Qt::LeftButton);
  QTest::keyClicks(slotName, name);
}

}  // namespace quantorium::testing::e2e
