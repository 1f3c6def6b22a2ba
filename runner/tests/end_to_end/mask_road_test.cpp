// A mask's road through the real program under xvfb-run: the simulated mats connected, a mask
// drawn on their configurations in the mask tab and saved, then applied from the measure tab while
// both mats measure, and its areas in the live results. Each step leaves an X screenshot in
// $QUANTORIUM_E2E_SHOTS; every wait is for a condition.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "application_start.h"
#include "core/file_kinds.h"
#include "core/file_storage_repository.h"
#include "dde_bridge.h"
#include "device_config/device_information.h"
#include "end_to_end_support.h"
#include "mask_road_helpers.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_repository.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_pages/tesmar_area_select_cells.h"
#include "mask_pages/tesmar_mask_page.h"
#include "mask_results/live_mask_results_panel.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "pressure_views/tesmar_geometry_selectors.h"
#include "settings/measurement_identification_cubit.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "tesmar_files/mask_file.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "velgar_window.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing::e2e;
namespace fs = std::filesystem;
using Tab = LeftNavigationMenuState;

// One scenario in four stages, each living on what the one before left behind: the configurations
// give the mask its sensors, the saved file is what the selection page lists, and the running
// measurement feeds the results. A failed ASSERT therefore ends the whole test.
TEST(MaskRoadTest, AMaskDrawnInTheMaskTabIsAppliedWhileMeasuringAndShowsInTheLiveResults) {
  // Qt derives its settings and standard data paths from these names, so they are set before
  // anything starts.
  QCoreApplication::setApplicationName("zelvo_quantorium");
  QCoreApplication::setOrganizationName("zelvo");
  QCoreApplication::setApplicationVersion("0.0.0");
  // Locals are destroyed in reverse order: the application goes first, then the window, and the
  // channels they were given go last.
  MethodChannelRegistry channels;
  DdeBridge bridge(channels);
  DdeServer ddeServer;
  VelgarWindow window;
  RunningApplication application(channels);
  ASSERT_TRUE(window.create(bridge, &ddeServer, channels));
  testing::runTask(application.start(&window, {}));
  ASSERT_FALSE(application.error().has_value()) << *application.error();
  auto* root = application.root();
  ASSERT_NE(root, nullptr);
  auto* page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
  const auto storage = *root->read<FileStorageRepository>();

  // (1) Both simulated mats, configured from their cards; their configurations also wait in the
  // configuration folder, where the mask tab finds them.
  root->read<SimulatedDebugSettings>()->setSimulatedDevicesEnabled(true);
  const auto mats = root->read<SimulatedTesmarRepository>()->devices();
  ASSERT_GE(mats.size(), 2u);
  fs::create_directories(storage.tesmarConfigDirPath());
  for (const auto& simulated : mats) {
    // The same bytes go to the mat's card and to the configuration folder, under the mat's id both
    // times, so mat and mask tab work from one configuration.
    const auto configuration = testing::calibratedGridConfiguration(simulated->id(), 8, 8);
    const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(configuration);
    ASSERT_TRUE(testing::runTask(simulated->uploadBytes(bytes, "/sdcard/configuration/" + simulated->id() + ".tesmarconfig", {}))
                    .isSuccess());
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the mask tab looks for it.
    std::ofstream(storage.tesmarConfigDirPath() / (simulated->id() + ".tesmarconfig"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  click(page->navigation()->entry(Tab::manageDevices));
  // The content is asked for through a lambda because switching tabs can change it. An ASSERT
  // inside a helper only leaves the helper; this wrapper makes its failure end the test too.
  ASSERT_NO_FATAL_FAILURE(connectMatsUntilConfigured([&] { return page->currentContent(); }, *root, 2));
  screenshot("1_mats_connected");

  // (2) The mask tab: both configurations chosen, one area drawn with the marquee, saved.
  click(page->navigation()->entry(Tab::mask));
  TesmarMaskPage* wizard = nullptr;
  ASSERT_TRUE(pump([&] { return (wizard = shown<TesmarMaskPage>(page->currentContent())) != nullptr; }));
  // The connected mats' applied configurations, one box each.
  QList<QCheckBox*> boxes;
  ASSERT_TRUE(pump([&] {
    // Each poll starts afresh, otherwise boxes from an earlier poll would be counted twice.
    boxes.clear();
    for (auto* box : wizard->findChildren<QCheckBox*>("deviceConfigurationCheckBox")) {
      if (box->isVisible()) boxes.push_back(box);
    }
    return boxes.size() == static_cast<qsizetype>(mats.size());
  }));
  for (auto* box : boxes) click(box);
  screenshot("2_configurations_chosen");
  click(shownNamed<QAbstractButton>(wizard, "mask-page-continue"));
  // drawOneArea uses the current selector without a null check, so both the editor and its
  // selector must be there first.
  ASSERT_TRUE(pump([&] { return wizard->editor() != nullptr && wizard->editor()->currentSelector() != nullptr; }));
  // On a layer of 400 x 200 pixels at the origin the marquee runs from (20, 40) to (380, 100). The
  // helper returns once the area holds active cells and the selecting has ended.
  ASSERT_NO_FATAL_FAILURE(drawOneArea(wizard));
  screenshot("3_area_drawn");
  ASSERT_NO_FATAL_FAILURE(saveMask(wizard, "road"));
  screenshot("4_mask_created");
  // The name must be the one given to saveMask, which has already waited for the fileCreated step;
  // the file is therefore checked without another wait.
  const auto file = TesmarMaskKind("road").path(storage);
  ASSERT_TRUE(fs::exists(file));

  // (3) Measuring both mats; the mask chosen from the measure tab's mask item.
  root->read<MeasurementIdentificationCubit>()->toggleSlot(0, true);
  click(page->navigation()->entry(Tab::measure));
  auto measuring = root->read<TesmarMeasuringBloc>();
  QDialog* dialog = nullptr;
  // The dialog asks for the slot switched on above; its value goes into valueField0.
  ASSERT_TRUE(pump([&] { return (dialog = openDialog("measurementIdentificationDialog")) != nullptr; }));
  QTest::keyClicks(dialog->findChild<QLineEdit*>("valueField0"), "mask-road");
  click(dialog->findChild<QAbstractButton*>("continue"));
  QAbstractButton* start = nullptr;
  ASSERT_TRUE(pump([&] { return (start = shownNamed<QAbstractButton>(page->currentContent(), "startMeasurement")) != nullptr; }));
  click(start);
  // The identification dialog can come up again after the start, so every poll answers it until
  // the measurement runs.
  ASSERT_TRUE(pump([&] {
    if (auto* again = openDialog("measurementIdentificationDialog")) {
      if (auto* next = again->findChild<QAbstractButton*>("continue")) next->click();
    }
    return measuring->state().isRunning();
  }, 60s));
  QAbstractButton* maskItem = nullptr;
  // The mask item is looked for under two object names, the second only when the first is not
  // shown.
  ASSERT_TRUE(pump([&] {
    maskItem = shownNamed<QAbstractButton>(page->currentContent(), "maskButton");
    if (!maskItem) maskItem = shownNamed<QAbstractButton>(page->currentContent(), "maskItem");
    return maskItem != nullptr;
  }));
  click(maskItem);
  SelectTesmarMaskPage* selection = nullptr;
  ASSERT_TRUE(pump([&] { return (selection = shownPage<SelectTesmarMaskPage>("select-tesmar-mask-page")) != nullptr; }));
  // Exactly one entry is expected, so a mask left in the storage by an earlier run would make this
  // wait time out.
  ASSERT_TRUE(pump([&] { return selection->list()->count() == 1; }));
  EXPECT_TRUE(selection->list()->item(0)->text().endsWith("Can be applied to 2 of 2 devices"))
      << selection->list()->item(0)->text().toStdString();
  screenshot("5_mask_selection");
  // List items are not widgets: the click goes to the viewport, in whose coordinates
  // visualItemRect answers.
  const QRect row = selection->list()->visualItemRect(selection->list()->item(0));
  QTest::mouseClick(selection->list()->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  auto active = root->read<TesmarMaskCubit>();
  // The active mask must be the very file saved in step 2; stored() is tested before it is
  // dereferenced.
  ASSERT_TRUE(pump([&] { return active->state().stored() && active->state().stored()->file == file; }));
  // Continue is pressed only once the page has finished its work on the chosen mask.
  ASSERT_TRUE(pump([&] { return !selection->isBusy(); }));
  click(shownNamed<QAbstractButton>(selection, "select-mask-continue"));
  ASSERT_TRUE(pump([&] { return shownPage<SelectTesmarMaskPage>("select-tesmar-mask-page") == nullptr; }));

  // (4) The live results follow the mask's area.
  LiveMaskResultsPanel* results = nullptr;
  // The panel is looked up anew on each poll and counts only when its scope has a series.
  ASSERT_TRUE(pump([&] {
    results = shown<LiveMaskResultsPanel>(page->currentContent());
    return results && !results->scope().series().empty();
  }, 60s));
  screenshot("6_live_results");
  // Series follow areas and not mats: one area across two mats gives 1, not 2.
  EXPECT_EQ(results->scope().series().size(), 1u) << "the one area drawn";

  click(page->navigation()->entry(Tab::measure));
  QAbstractButton* stop = nullptr;
  ASSERT_TRUE(pump([&] { return (stop = shownNamed<QAbstractButton>(page->currentContent(), "stopMeasurement")) != nullptr; }));
  click(stop);
  // The test waits for the measurement to end, so that the window and application are not torn
  // down while it is still running.
  ASSERT_TRUE(pump([&] { return !measuring->state().isRunning(); }, 60s));
}

}  // namespace
}  // namespace quantorium
