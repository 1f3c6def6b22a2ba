/*
 * Runs the installer of the network check's pages on plain inputs and inspects what it leaves
 * behind. The installer adds to the slot filler it is given and sets the view factories on the
 * pages, so the test first calls the filler on a set of providers and then builds the views from
 * the factories. The store lives in memory and the clock belongs to the test.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "network_check/network_check_shell_pages.h"
#include "network_check/network_overlap.h"
#include "network_check/wifi_channel_quality.h"
#include "shell/global_dependency_injection.h"
#include "shell_interface/root_providers.h"
#include "shell_interface/shell_pages.h"
#include "test_support.h"

namespace quantorium {
namespace {

// The program's wiring: the overlap check lands in its root slot (after the slots other rooms
// fill), and the bottom bar and the settings page get their views.
TEST(NetworkCheckShellPagesTest, FillsTheOverlapSlotAndTheShellEntries) {
  VirtualClock clock;
  MethodChannelRegistry channels;
  RootObjectInputs inputs;
  inputs.clock = &clock;
  inputs.store = std::make_shared<InMemoryPersistedStateStore>();
  bool othersFilled = false;
  // Set before the installer runs: the flag shows that this earlier filler is still called once
  // the installer has added its own work.
  inputs.fillSlots = [&othersFilled](RootProviders&) { othersFilled = true; };
  installNetworkCheckShellPages(inputs.pages, inputs.fillSlots, inputs.store, *inputs.clock, channels);

  RootProviders providers;
  providers.slot<root_slots::NetworkOverlapCubit>("NetworkOverlapCubit");
  inputs.fillSlots(providers);
  EXPECT_TRUE(othersFilled);
  auto overlap = providers.read<root_slots::NetworkOverlapCubit>();
  ASSERT_NE(overlap, nullptr);
  EXPECT_NE(dynamic_cast<NetworkOverlapCubit*>(overlap.get()), nullptr);

  ASSERT_TRUE(inputs.pages.wifiNameDisplay);
  ASSERT_TRUE(inputs.pages.networkCheckCards);
  QWidget place;
  const auto cards = inputs.pages.networkCheckCards(&place);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0]->objectName(), "checkNetworkTile");
  EXPECT_NE(cards[0]->findChild<QPushButton*>("openNetworkCheck"), nullptr);
  EXPECT_NE(dynamic_cast<WifiChannelQualityCard*>(cards[1]), nullptr);
  EXPECT_EQ(inputs.pages.wifiNameDisplay(&place)->objectName(), "wifiNameDisplay");
  testing::drainEvents();
  providers.closeAll();
}

}  // namespace
}  // namespace quantorium
