#include "measuring/ui/live_mask_actions.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include <gtest/gtest.h>

#include "mask_fixtures.h"
#include "measuring_ui_test_support.h"
#include "tesmar_files/mask_file.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

struct LiveMask : testing::MeasuringViewsFixture {
  LiveMask() {
    forward = true;
    states->setConnected({devices.make({"A"}), devices.make({"B"})});
  }
  // Two mats of different layouts, and masks drawn on other mats of those layouts.
  TesmarConfiguration left = configurationOn("A", squareGridGeometry(2, 3, 10, "left"));
  TesmarConfiguration right = configurationOn("B", squareGridGeometry(3, 3, 10, "right"));
  TesmarConfiguration leftDrawn = configurationOn("L-OLD", squareGridGeometry(2, 3, 10, "left"));
  TesmarConfiguration rightDrawn = configurationOn("R-OLD", squareGridGeometry(3, 3, 10, "right"));
  std::shared_ptr<const TesmarMask> threeAreas = maskOf(
      {TesmarArea({partOn(leftDrawn, {0, 1}), partOn(rightDrawn, {1, 2})}, "heel", "Heel"),
       TesmarArea({partOn(rightDrawn, {5})}, "toe", "Toe"), TesmarArea({partOn(leftDrawn, {3})}, "arch", "Arch")},
      "three");
  std::shared_ptr<const TesmarMask> rightOnly = maskOf({TesmarArea({partOn(rightDrawn, {4, 5})}, "fore", "Fore")}, "right");
  std::shared_ptr<const TesmarMask> misfit =
      maskOf({TesmarArea({partOn(configurationOn("X", squareGridGeometry(4, 4)), {0})}, "x")}, "misfit");

  std::filesystem::path writeToLibrary(const std::shared_ptr<const TesmarMask>& mask, const std::string& name) {
    std::filesystem::create_directories(dir.path() / "masks");
    const auto file = dir.path() / "masks" / (name + ".tesmarmask");
    const auto bytes = TesmarMaskSerializer::maskFileBytes(*mask);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return file;
  }
};

TEST(LiveMaskActionsTest, ApplyIsBoundToTheRunningOrJustStoppedMeasurement) {
  LiveMask f;
  EXPECT_FALSE(applyLiveMask(f.views, f.rightOnly, std::nullopt)) << "no measurement, no id";
  ASSERT_TRUE(f.startMeasuring({f.left, f.right})) << f.measuring->state().toString();
  const std::string id = f.measuring->state().measuring()->measurementId;

  ASSERT_TRUE(applyLiveMask(f.views, f.rightOnly, std::nullopt));
  const auto& active = f.views.mask->state();
  ASSERT_TRUE(active.stored());
  ASSERT_EQ(active.stored()->mask->areas().size(), 1u);
  ASSERT_EQ(active.stored()->mask->areas()[0].areasForDevices().size(), 1u);
  EXPECT_EQ(active.stored()->mask->areas()[0].areasForDevices()[0].deviceId(), "B") << "mapped onto the right device";
  EXPECT_EQ(active.pendingMeasurementId(), id);
  EXPECT_EQ(active.stored()->file.parent_path(), f.views.storage->tesmarMaskDirPath()) << "a draft name in the mask folder";

  const auto before = f.views.mask->state();
  EXPECT_FALSE(applyLiveMask(f.views, f.misfit, std::nullopt));
  EXPECT_EQ(f.views.mask->state(), before) << "a mask that does not fit changes nothing";
  EXPECT_FALSE(applyLiveMask(f.views, f.rightOnly, std::nullopt, "another-measurement"));

  ASSERT_TRUE(applyLiveMask(f.views, nullptr, std::nullopt));
  EXPECT_FALSE(f.views.mask->state().stored());
  EXPECT_EQ(f.views.mask->state().pendingMeasurementId(), id);

  ASSERT_TRUE(f.stopMeasuring());
  EXPECT_TRUE(applyLiveMask(f.views, f.threeAreas, f.dir.path() / "three.tesmarmask", id)) << "Done, same id";
  EXPECT_EQ(f.views.mask->state().stored()->mask, f.threeAreas) << "not mapped once stopped";
  EXPECT_FALSE(applyLiveMask(f.views, f.threeAreas, std::nullopt)) << "no id of its own once stopped";

  f.measuring->add(ResetMeasuringState{});
  ASSERT_TRUE(f.waitFor([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }));
  EXPECT_FALSE(applyLiveMask(f.views, f.threeAreas, std::nullopt, id)) << "reset: the id is no longer current";
}

TEST(LiveMaskActionsTest, LibraryWhileMeasuringChoosesResetsAndOpensTheBoundEditor) {
  LiveMask f;
  const auto rightFile = f.writeToLibrary(f.rightOnly, "fore");
  ASSERT_TRUE(f.startMeasuring({f.left, f.right}));
  const std::string id = f.measuring->state().measuring()->measurementId;
  QWidget page;
  page.resize(700, 500);
  page.show();
  testing::Pending<bool> selection([](QWidget* p, MeasuringViews v) -> QCoro::Task<bool> {
    co_await openLiveMaskSelection(p, v);
    co_return true;
  }(&page, f.views));
  auto* library = static_cast<LiveMaskLibraryPage*>(testing::openDialog("liveMaskLibraryPage"));
  ASSERT_NE(library, nullptr);
  ASSERT_EQ(library->maskList()->count(), 1);
  EXPECT_NE(library->button("edit"), nullptr) << "live: the active mask can be edited";
  testing::saveScreenshot(library, "live_mask_library");

  Q_EMIT library->maskList()->itemActivated(library->maskList()->item(0));
  ASSERT_TRUE(f.views.mask->state().stored());
  EXPECT_EQ(f.views.mask->state().stored()->file, rightFile);
  EXPECT_EQ(f.views.mask->state().pendingMeasurementId(), id);
  EXPECT_EQ(f.views.mask->state().stored()->mask->areas()[0].areasForDevices()[0].deviceId(), "B");

  // The mask already active again: the choose action gets none and the mask is cleared.
  Q_EMIT library->maskList()->itemActivated(library->maskList()->item(0));
  EXPECT_FALSE(f.views.mask->state().stored());
  EXPECT_EQ(f.views.mask->state().pendingMeasurementId(), id);

  // Create new opens the editor bound to the measurement.
  QTest::mouseClick(library->button("createNewMask"), Qt::LeftButton);
  auto* editor = static_cast<LiveMaskEditorPage*>(testing::openDialog("liveMaskEditorPage"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->measurementId(), id);
  EXPECT_TRUE(editor->isCreateNew());
  QTest::mouseClick(editor->button("cancel"), Qt::LeftButton);
  testing::waitUntil([&] { return !editor->isVisible(); });

  QTest::mouseClick(library->button("continue"), Qt::LeftButton);
  ASSERT_TRUE(selection.waitDone(std::chrono::seconds(10)));
  ASSERT_TRUE(f.stopMeasuring());
}

TEST(LiveMaskActionsTest, AnEditorOpenedWhileMeasuringSavesAfterTheStopButNotAfterAReset) {
  LiveMask f;
  f.views.mask->setMask(f.threeAreas, f.dir.path() / "three.tesmarmask");
  ASSERT_TRUE(f.startMeasuring({f.left, f.right}));
  QWidget page;
  page.resize(700, 500);
  page.show();
  for (const bool resetFirst : {false, true}) {
    SCOPED_TRACE(resetFirst ? "reset before saving" : "stopped before saving");
    if (resetFirst) ASSERT_TRUE(f.startMeasuring({f.left, f.right}));
    auto opening = openLiveMaskEditor(&page, f.views);
    auto* editor = static_cast<LiveMaskEditorPage*>(testing::openDialog("liveMaskEditorPage"));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(f.stopMeasuring());
    if (resetFirst) {
      f.measuring->add(ResetMeasuringState{});
      ASSERT_TRUE(f.waitFor([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }));
    }
    QTest::mouseClick(editor->button("save"), Qt::LeftButton);
    if (resetFirst) {
      EXPECT_EQ(editor->message(), "Error");
      testing::saveScreenshot(editor, "live_mask_editor_error");
      QTest::mouseClick(editor->button("cancel"), Qt::LeftButton);
    } else {
      ASSERT_TRUE(testing::waitUntil([&] { return !editor->isVisible(); })) << editor->message().toStdString();
      EXPECT_TRUE(f.views.mask->state().pendingMeasurementId().has_value());
    }
    testing::waitUntil([&] { return !editor->isVisible(); });
    if (!resetFirst) {
      f.measuring->add(ResetMeasuringState{});
      ASSERT_TRUE(f.waitFor([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }));
    }
  }
}

TEST(LiveMaskActionsTest, WithoutAMeasurementTheLibraryResetsWithoutBinding) {
  LiveMask f;
  f.views.mask->setMask(f.threeAreas, f.dir.path() / "three.tesmarmask");
  QWidget page;
  page.show();
  testing::Pending<bool> selection([](QWidget* p, MeasuringViews v) -> QCoro::Task<bool> {
    co_await openLiveMaskSelection(p, v);
    co_return true;
  }(&page, f.views));
  auto* library = static_cast<LiveMaskLibraryPage*>(testing::openDialog("liveMaskLibraryPage"));
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->button("edit"), nullptr);
  QTest::mouseClick(library->button("reset"), Qt::LeftButton);
  EXPECT_FALSE(f.views.mask->state().stored());
  EXPECT_FALSE(f.views.mask->state().pendingMeasurementId());
  QTest::mouseClick(library->button("createNewMask"), Qt::LeftButton);
  auto* editor = static_cast<LiveMaskEditorPage*>(testing::openDialog("liveMaskEditorPage"));
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(editor->isCreateNew()) << "the plain editor";
  EXPECT_EQ(editor->measurementId(), "");
  QTest::mouseClick(editor->button("cancel"), Qt::LeftButton);
  testing::waitUntil([&] { return !editor->isVisible(); });
  QTest::mouseClick(library->button("continue"), Qt::LeftButton);
  ASSERT_TRUE(selection.waitDone(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quantorium
