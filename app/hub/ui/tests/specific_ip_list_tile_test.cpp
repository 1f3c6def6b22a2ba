/*
 * Exercises the address tile through its own widgets: the chips, the switch, the add dialog, the
 * question before a removal and the line that reports a probe. Results are read both from the tile
 * and from the cubit that holds the addresses, because the tile has to follow that holder. Chips
 * and dialogs change through the event loop, so most steps wait for a condition before they read.
 * The tile is reached through the cards that contain it, except in the layout test, which builds
 * it alone.
 */
#include "hub/ui/specific_ip_list_tile.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "foundation/completer.h"
#include "hub/ui/add_static_ip_dialog.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

// The holder's addresses as address:port text in the holder's own order, the counterpart of
// chipTexts, which reads the same list from the widgets.
std::vector<std::string> listed(const StaticDevicesCubit& cubit) {
  std::vector<std::string> texts;
  for (const auto& endpoint : cubit.state().endpoints()) texts.push_back(endpoint.toString());
  return texts;
}

// Reads the texts in the tile's chip order. Each chip must contain a label named chipLabel, since
// the found child is used directly.
QStringList chipTexts(const SpecificIpListTile& tile) {
  QStringList texts;
  for (QFrame* chip : tile.chips()) texts << chip->findChild<QLabel*>("chipLabel")->text();
  return texts;
}

class SpecificIpListTileTest : public ::testing::Test {
 protected:
  // The width is the parameter because it decides the tile's layout; the height stays the same.
  // Draining lets pending layout work finish before a test reads any geometry.
  void show(QWidget& widget, int width) {
    widget.resize(width, 220);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    testing::drainEvents();
  }

  // Opens the dialog from the tile's add button, as a user does.
  AddStaticIpDialog* openAddDialog(SpecificIpListTile& tile) {
    // The result is null when no dialog of that name and type is open, so callers assert on it
    // before they use it.
    QTest::mouseClick(tile.addButton(), Qt::LeftButton);
    return dynamic_cast<AddStaticIpDialog*>(testing::openDialog(kAddStaticIpDialogName));
  }

  // Presses the first chip's "×" and answers its question with the named button.
  static void removeFirstChip(SpecificIpListTile& tile, const char* answer = "removeButton") {
    // Needs at least one chip. An ASSERT that fails in here leaves only this helper, so callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    QTest::mouseClick(tile.chips()[0]->findChild<QToolButton*>("removeChip"), Qt::LeftButton);
    auto* dialog = testing::openDialog("removeAddressDialog");
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>(answer), Qt::LeftButton);
  }

  // Replaces the field's text but presses no Return, so each test chooses how the dialog is
  // confirmed.
  void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
  }

  // Declared before the cubit, whose initializer takes it.
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  StaticDevicesCubit cubit{{}, store};
};

// Two devices on one address at different ports are two chips; each chip's delete takes its own.
TEST_F(SpecificIpListTileTest, TwoPortsOnOneAddressAreTwoChipsRemovedOneByOne) {
  ConnectByStaticIp card(cubit);
  show(card, 700);
  SpecificIpListTile& tile = *card.tile();
  // Both calls must succeed: the port is part of what makes an endpoint distinct, so the second is
  // no duplicate of the first.
  ASSERT_TRUE(cubit.addEndpoint(QHostAddress(QStringLiteral("127.0.0.63")), 10063).isSuccess());
  ASSERT_TRUE(cubit.addEndpoint(QHostAddress(QStringLiteral("127.0.0.63")), 10163).isSuccess());
  ASSERT_TRUE(testing::waitUntil([&] { return tile.chips().size() == 2; }));
  EXPECT_EQ(chipTexts(tile), (QStringList{"127.0.0.63:10063", "127.0.0.63:10163"}));
  ASSERT_NO_FATAL_FAILURE(removeFirstChip(tile));
  ASSERT_TRUE(testing::waitUntil([&] { return tile.chips().size() == 1; }));
  // Removal has to match address and port together; matching the address alone would have emptied
  // the list.
  EXPECT_EQ(chipTexts(tile), QStringList{"127.0.0.63:10163"});
  EXPECT_EQ(listed(cubit), std::vector<std::string>{"127.0.0.63:10163"});
}

TEST_F(SpecificIpListTileTest, AUserAddsTogglesAndRemovesAddresses) {
  ConnectByStaticIp card(cubit);
  show(card, 700);
  SpecificIpListTile& tile = *card.tile();
  EXPECT_EQ(tile.findChild<QLabel*>("title")->text(), "Connect by specific IP");
  EXPECT_FALSE(tile.activeSwitch()->isChecked());

  // The title labels the switch: clicking it toggles the switch.
  auto* title = tile.findChild<QLabel*>("title");
  // In Qt a buddy only gives the label a target for its mnemonic. Toggling on a mouse click is
  // separate behaviour, so the clicks below check it on their own.
  EXPECT_EQ(title->buddy(), tile.activeSwitch());
  EXPECT_EQ(tile.activeSwitch()->accessibleName(), "Connect by specific IP");
  EXPECT_EQ(tile.activeSwitch()->toolTip(), "Connect by specific IP");
  QTest::mouseClick(title, Qt::LeftButton);
  EXPECT_TRUE(cubit.state().isActive());
  EXPECT_TRUE(tile.activeSwitch()->isChecked());
  // The second click switches it off again, so the click on the switch itself starts from the
  // inactive state.
  QTest::mouseClick(title, Qt::LeftButton);
  EXPECT_FALSE(cubit.state().isActive());

  QTest::mouseClick(tile.activeSwitch(), Qt::LeftButton);
  EXPECT_TRUE(cubit.state().isActive());
  EXPECT_TRUE(tile.activeSwitch()->isChecked());

  // An address with the port the dialog offers.
  auto* dialog = openAddDialog(tile);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Add specific IP");
  EXPECT_EQ(dialog->portField()->text(), "10000");
  // The offered port is not enough: the button stays disabled until an address has been entered.
  EXPECT_FALSE(dialog->addButton()->isEnabled());
  type(dialog->addressField(), "192.168.0.20");
  EXPECT_TRUE(dialog->addButton()->isEnabled());
  testing::saveScreenshot(dialog, "add_static_ip_dialog");
  QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return tile.chips().size() == 1; }));
  EXPECT_EQ(listed(cubit), std::vector<std::string>{"192.168.0.20:10000"});

  // A second one confirmed with Return in the port field.
  dialog = openAddDialog(tile);
  ASSERT_NE(dialog, nullptr);
  type(dialog->addressField(), "10.0.0.7");
  type(dialog->portField(), "4000");
  QTest::keyClick(dialog->portField(), Qt::Key_Return);
  ASSERT_TRUE(testing::waitUntil([&] { return tile.chips().size() == 2; }));
  // A new address goes to the end, so the chips keep the order in which they were added.
  EXPECT_EQ(chipTexts(tile), (QStringList{"192.168.0.20:10000", "10.0.0.7:4000"}));
  testing::saveScreenshot(&card, "specific_ip_list_tile_wide");

  // What the dialog refuses: no address, IPv6, a port out of range; then the user cancels.
  dialog = openAddDialog(tile);
  ASSERT_NE(dialog, nullptr);
  // 300 does not fit in one part of an IPv4 address, whose limit is 255. Return must then leave
  // the dialog open and say why.
  type(dialog->addressField(), "300.1.1.1");
  QTest::keyClick(dialog->addressField(), Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->message()->text(), "Invalid IP address");
  EXPECT_FALSE(dialog->addButton()->isEnabled());
  // This is a well-formed address, but an IPv6 one, so it gets a message of its own, which appears
  // without pressing Return.
  type(dialog->addressField(), "fe80::1");
  EXPECT_EQ(dialog->message()->text(), "Only IPv4 addresses can be used");
  EXPECT_FALSE(dialog->addButton()->isEnabled());
  // With a valid address back in place, only the port can be what keeps the button disabled: 70000
  // is above the highest port, 65535.
  type(dialog->addressField(), "10.0.0.8");
  type(dialog->portField(), "70000");
  EXPECT_FALSE(dialog->addButton()->isEnabled());
  QTest::keyClick(dialog->portField(), Qt::Key_Return);
  EXPECT_EQ(dialog->message()->text(), "Enter a port between 1 and 65535");
  testing::saveScreenshot(dialog, "add_static_ip_dialog_refusal");
  QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return !dialog->isVisible(); }));
  // Lets anything still queued by the closed dialog run, so an address added by mistake would show
  // in the count.
  testing::drainEvents();
  EXPECT_EQ(listed(cubit).size(), 2u);

  // The chip's delete action asks first: cancelled, the address stays; confirmed, it goes.
  QTest::mouseClick(tile.chips()[0]->findChild<QToolButton*>("removeChip"), Qt::LeftButton);
  auto* question = testing::openDialog("removeAddressDialog");
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(listed(cubit).size(), 2u) << "nothing is removed before the answer";
  ASSERT_NE(qobject_cast<QMessageBox*>(question), nullptr);
  EXPECT_EQ(qobject_cast<QMessageBox*>(question)->text(), "Remove 192.168.0.20:10000 from the list of addresses?");
  // The default button is the one Return presses, so an unconsidered Return must not remove
  // anything.
  EXPECT_EQ(qobject_cast<QMessageBox*>(question)->defaultButton()->objectName(), "cancelButton") << "Return keeps the address";
  testing::saveScreenshot(question, "remove_address_question");
  QTest::mouseClick(question->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_EQ(listed(cubit).size(), 2u);
  ASSERT_NO_FATAL_FAILURE(removeFirstChip(tile));
  ASSERT_TRUE(testing::waitUntil([&] { return tile.chips().size() == 1; }));
  // Then the switch.
  EXPECT_EQ(listed(cubit), std::vector<std::string>{"10.0.0.7:4000"});
  // The switch was turned on near the start, and adding and removing addresses left it on, so this
  // click turns it off.
  QTest::mouseClick(tile.activeSwitch(), Qt::LeftButton);
  EXPECT_FALSE(cubit.state().isActive());

  // The tile follows changes made elsewhere.
  cubit.setActive(true);
  EXPECT_TRUE(tile.activeSwitch()->isChecked());
}

TEST_F(SpecificIpListTileTest, BelowFiveHundredTwentyPixelsTheTileStacksAndTheChipsStartLeft) {
  // The addresses are in the holder before the tile exists, so its chips come from the initial
  // state and not from a later change.
  ASSERT_TRUE(cubit.addEndpoint(QHostAddress("192.168.0.20"), 10000).isSuccess());
  ASSERT_TRUE(cubit.addEndpoint(QHostAddress("10.0.0.7"), 4000).isSuccess());
  // The callback for the switch does nothing, since this test only looks at the layout.
  SpecificIpListTile tile(cubit, "Connect by specific IP", [](bool) {});
  struct Case {
    int width;
    bool narrow;
    const char* screenshot;
  };
  // 519 and 521 lie on either side of the limit of 520. One tile goes through all widths, so the
  // last case also checks that a wide tile goes back to the stacked layout.
  for (const auto& c : {Case{519, true, "specific_ip_list_tile_narrow"}, Case{521, false, nullptr},
                        Case{400, true, nullptr}}) {
    show(tile, c.width);
    EXPECT_EQ(tile.isNarrow(), c.narrow) << c.width;
    EXPECT_EQ(tile.chipAlignment(), c.narrow ? FlowLayout::RowAlignment::start : FlowLayout::RowAlignment::end);
    const QRect add = tile.addButton()->geometry();
    const QRect toggle = tile.activeSwitch()->geometry();
    if (c.narrow) {
      EXPECT_GT(add.top(), toggle.bottom()) << "the add button has a line of its own";
    } else {
      EXPECT_GT(add.left(), toggle.right()) << "the add button follows the switch";
    }
    const QFrame* first = tile.chips().front();
    // The position is mapped into the tile's coordinates, so it can be compared with the tile's
    // width whatever container the chip sits in.
    const QPoint chipLeft = first->mapTo(&tile, QPoint(0, 0));
    if (c.narrow) {
      EXPECT_LT(chipLeft.x(), 40) << c.width;
    } else {
      const QFrame* last = tile.chips().back();
      const int right = last->mapTo(&tile, QPoint(last->width(), 0)).x();
      // At width 521 the last chip should end at 521 - 16 - 16 = 489, give or take 2 pixels.
      EXPECT_NEAR(right, c.width - 16 - 16, 2) << "chips end 16 pixels in from the tile's inner edge";
    }
    if (c.screenshot) testing::saveScreenshot(&tile, c.screenshot);
  }
}

TEST_F(SpecificIpListTileTest, TheNetworkCheckTileHandsTheSwitchToItsOwnerAndShowsTheHoldersValue) {
  std::vector<bool> handed;
  // The callback only records the requested value. The cubit stays inactive, which makes the
  // switch's value after the click a real check.
  StaticIpDevices devices(cubit, [&](bool on) { handed.push_back(on); });
  show(devices, 600);
  EXPECT_EQ(devices.tile()->findChild<QLabel*>("title")->text(), "Include specific IP for TCP check");
  QTest::mouseClick(devices.tile()->activeSwitch(), Qt::LeftButton);
  // Exactly one entry: putting the switch back to the holder's value must not call the owner a
  // second time with false.
  EXPECT_EQ(handed, std::vector<bool>{true});
  // The owner did not change the holder: the switch shows the holder's value.
  EXPECT_FALSE(devices.tile()->activeSwitch()->isChecked());
}

TEST_F(SpecificIpListTileTest, AnAddedAddressIsProbedAtOnceAndTheLineSaysWhatAnswered) {
  ConnectByStaticIp card(cubit);
  show(card, 700);
  SpecificIpListTile& tile = *card.tile();
  EXPECT_EQ(tile.activeSwitch()->text(), "Search these addresses");
  EXPECT_FALSE(tile.probeMessage()->isVisible()) << "nothing said before an address is added";
  // Both lists grow by one entry per probe. The completers let the test decide when, and in which
  // order, the probes end.
  std::vector<std::string> probed;
  std::vector<Completer<EndpointProbeOutcome>> answers;
  tile.setAddressProbe([&](Endpoint endpoint) -> QCoro::Task<EndpointProbeOutcome> {
    probed.push_back(endpoint.toString());
    answers.emplace_back();
    // A copy, not a reference: a later probe may make the vector reallocate while this coroutine
    // is suspended. Completing the element in the vector still ends this wait.
    const auto answer = answers.back();
    co_return co_await answer.future();
  });
  auto add = [&](const QString& address, const QString& port) {
    auto* dialog = openAddDialog(tile);
    ASSERT_NE(dialog, nullptr);
    type(dialog->addressField(), address);
    type(dialog->portField(), port);
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    // Waits until the dialog is gone, so the next search for an open dialog cannot find this one.
    ASSERT_TRUE(testing::waitUntil([&] { return !dialog->isVisible(); }));
  };

  const std::vector<std::pair<EndpointProbeOutcome, QString>> outcomes = {
      {EndpointProbeOutcome::refused, "No device answers at 127.0.0.1:9: the connection was refused."},
      {EndpointProbeOutcome::noAnswer, "No device answers at 127.0.0.1:9: nothing answered in time."},
      {EndpointProbeOutcome::notADevice, "Something answers at 127.0.0.1:9, but it is not a measuring device."},
      {EndpointProbeOutcome::offNetwork, "127.0.0.1:9 is on none of this computer's networks."},
      {EndpointProbeOutcome::answers, "A device answers at 127.0.0.1:9."},
  };
  for (const auto& [outcome, text] : outcomes) {
    add("127.0.0.1", "9");
    // The last completer of an earlier round is already done, so an unfinished one shows that this
    // round's probe has started.
    ASSERT_TRUE(testing::waitUntil([&] { return answers.size() == probed.size() && !answers.empty() && !answers.back().isDone(); }));
    EXPECT_TRUE(tile.probeMessage()->isVisible());
    // The probe is still open here, so the line has to show the text for a search in progress.
    EXPECT_EQ(tile.probeMessage()->text(), QString::fromUtf8("Looking for a device at 127.0.0.1:9\u2026"));
    answers.back().complete(outcome);
    ASSERT_TRUE(testing::waitUntil([&] { return tile.probeMessage()->text() == text; })) << text.toStdString();
    if (outcome == EndpointProbeOutcome::refused) testing::saveScreenshot(&card, "specific_ip_nothing_answers");
    // Removing the address takes what was said about it along.
    ASSERT_NO_FATAL_FAILURE(removeFirstChip(tile));
    ASSERT_TRUE(testing::waitUntil([&] { return tile.chips().empty(); }));
    EXPECT_FALSE(tile.probeMessage()->isVisible());
  }
  // One probe for each added address; the removals in between started none.
  EXPECT_EQ(probed.size(), outcomes.size());

  // Only the latest address speaks: an earlier probe that ends later says nothing.
  add("127.0.0.1", "9");
  // Five probes ran in the loop, so this is the sixth and the next one the seventh.
  ASSERT_TRUE(testing::waitUntil([&] { return answers.size() == outcomes.size() + 1; })) << chipTexts(tile).join(",").toStdString();
  add("127.0.0.2", "10");
  ASSERT_TRUE(testing::waitUntil([&] { return answers.size() == outcomes.size() + 2; })) << chipTexts(tile).join(",").toStdString();
  answers.back().complete(EndpointProbeOutcome::refused);
  answers[answers.size() - 2].complete(EndpointProbeOutcome::answers);
  testing::drainEvents();
  EXPECT_EQ(tile.probeMessage()->text(), "No device answers at 127.0.0.2:10: the connection was refused.");
}

}  // namespace
}  // namespace quantorium
