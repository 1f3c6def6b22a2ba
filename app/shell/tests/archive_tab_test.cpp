#include "shell/archive_tab.h"

#include <QStackedWidget>

#include <gtest/gtest.h>

#include "archive_browser/archive_open.h"
#include "archive_browser/local_archive_page.h"
#include "shell/zelvo_app_bar.h"
#include "shell_test_support.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

// The archive tab in its own navigator under the root tree.
struct ArchiveTab {
  ArchiveTab() : root(fixture.inputs()) {
    root.attachTo(&window);
    stack = new QStackedWidget(&window);
    navigator = std::make_unique<StackedPageNavigator>(stack);
    provideInTree<PageNavigator>(stack, navigator.get());
    body = archiveTabBody(stack);
    stack->addWidget(body);
    window.resize(1100, 720);
    window.show();
  }
  ~ArchiveTab() {
    delete stack;
    testing::drainEvents();
    root.close();
  }
  std::filesystem::path record(const std::string& name) {
    const auto file = fixture.folder.path() / name;
    const auto pattern = [](std::int64_t frame, int cell) { return static_cast<std::int16_t>(frame + cell); };
    const auto written = testing::await(testing::writeRecordedMeasurement(
        file, {{testing::calibratedGridConfiguration("TM-1", 2, 2), 20, pattern}}));
    EXPECT_TRUE(written.isSuccess());
    return file;
  }
  TesmarMeasurementPreview* preview() const {
    return stack->count() == 2 ? dynamic_cast<TesmarMeasurementPreview*>(stack->widget(1)) : nullptr;
  }

  testing::RootFixture fixture;
  GlobalDependencyInjection root;
  QWidget window;
  QStackedWidget* stack = nullptr;
  std::unique_ptr<StackedPageNavigator> navigator;
  QWidget* body = nullptr;
};

TEST(ArchiveTabTest, AMeasurementOpensInThePreviewOnTheTabsNavigator) {
  ArchiveTab tab;
  const auto file = tab.record("walk.tesmar");
  auto* archive = dynamic_cast<LocalArchivePage*>(tab.body);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(archive->openMeasurementPreview(LocalUlmeraxFile::fromFile(file)).isSuccess());
  ASSERT_NE(tab.preview(), nullptr);
  EXPECT_EQ(tab.preview()->file(), file);
  ASSERT_TRUE(pumpUntil([&] { return tab.preview()->view() == TesmarMeasurementPreview::View::loaded; }, 30s));
  EXPECT_NE(dynamic_cast<ZelvoAppBar*>(tab.preview()->appBar()), nullptr);
  tab.navigator->pop();
  testing::drainEvents();
}

TEST(ArchiveTabTest, AFileAnotherPartAsksForOpensInThePreview) {
  ArchiveTab tab;
  const auto file = tab.record("asked.tesmar");
  auto pending = tab.root.read<PendingArchiveOpenCubit>();
  ASSERT_NE(pending, nullptr);
  pending->open(file.string());
  ASSERT_TRUE(pumpUntil([&] { return tab.preview() != nullptr; }, 30s));
  EXPECT_EQ(tab.preview()->file(), file);
  EXPECT_EQ(pending->state(), std::nullopt);
}

}  // namespace
}  // namespace quantorium
