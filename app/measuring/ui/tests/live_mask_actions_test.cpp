/*
 * Drives the live mask functions against a measurement on two devices and checks the mask state
 * they change. LiveMask supplies the devices, their configurations and a few masks. A test then
 * either calls applyLiveMask directly, or starts the library or editor as a coroutine and clicks
 * through its pages while that coroutine waits. The outcome is read from f.views.mask: the stored
 * mask, its file and the measurement id it is bound to. Pages react with a delay, so each step
 * waits for the state it needs before it clicks or compares.
 */
#include "measuring/ui/live_mask_actions.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <fstream>

#include <gtest/gtest.h>

#include "mask_editor/mask_file_saving.h"
#include "mask_fixtures.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_pages/tesmar_area_select_cells.h"
#include "mask_pages/tesmar_mask_page.h"
#include "measuring_ui_test_support.h"
#include "tesmar_files/mask_file.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/snack_bar.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

// The library opened from the app bar, done once the page is closed.
QCoro::Task<bool> librarySelection(QWidget* page, MeasuringViews views) {
  co_await openLiveMaskSelection(page, std::move(views));
  // The value is there for Pending<bool>, which the tests use to see that the page has been
  // closed.
  co_return true;
}

// Adds masks and configurations to the measuring fixture. Forwarding is on, so a start or stop
// sent through the views reaches the measuring object and changes its state.
struct LiveMask : testing::MeasuringViewsFixture {
  LiveMask() {
    forward = true;
    states->setConnected({devices.make({"A"}), devices.make({"B"})});
  }
  // Two mats of different layouts, and masks drawn on other mats of those layouts.
  TesmarConfiguration left = configurationOn("A", squareGridGeometry(2, 3, 10, "left"));
  // The layouts have 6 and 9 cells, so a mask part drawn on one cannot be taken for a part of the
  // other.
  TesmarConfiguration right = configurationOn("B", squareGridGeometry(3, 3, 10, "right"));
  // Same layouts as A and B under other device ids. A mask drawn on these has to be mapped by
  // layout before it names a measuring device.
  TesmarConfiguration leftDrawn = configurationOn("L-OLD", squareGridGeometry(2, 3, 10, "left"));
  TesmarConfiguration rightDrawn = configurationOn("R-OLD", squareGridGeometry(3, 3, 10, "right"));
  // Heel has a part on both layouts, toe only on the right one and arch only on the left one.
  std::shared_ptr<const TesmarMask> threeAreas = maskOf(
      {TesmarArea({partOn(leftDrawn, {0, 1}), partOn(rightDrawn, {1, 2})}, "heel", "Heel"),
       TesmarArea({partOn(rightDrawn, {5})}, "toe", "Toe"), TesmarArea({partOn(leftDrawn, {3})}, "arch", "Arch")},
      "three");
  // The one area lies on the right layout alone, so mapping gives a single part, for B, and
  // nothing for A.
  std::shared_ptr<const TesmarMask> rightOnly = maskOf({TesmarArea({partOn(rightDrawn, {4, 5})}, "fore", "Fore")}, "right");
  // A 4 by 4 layout matches neither measuring device, so no part of this mask can be mapped.
  std::shared_ptr<const TesmarMask> misfit =
      maskOf({TesmarArea({partOn(configurationOn("X", squareGridGeometry(4, 4)), {0})}, "x")}, "misfit");

  // Puts a mask where the library lists it and returns the path for later comparison. The stream
  // is a temporary that closes at the end of its statement, so the file is complete on return.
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
  // Copied, because the measuring state is replaced by the stop and the reset further down while
  // the id is still needed.
  const std::string id = f.measuring->state().measuring()->measurementId;

  ASSERT_TRUE(applyLiveMask(f.views, f.rightOnly, std::nullopt));
  const auto& active = f.views.mask->state();
  ASSERT_TRUE(active.stored());
  ASSERT_EQ(active.stored()->mask->areas().size(), 1u);
  ASSERT_EQ(active.stored()->mask->areas()[0].areasForDevices().size(), 1u);
  EXPECT_EQ(active.stored()->mask->areas()[0].areasForDevices()[0].deviceId(), "B") << "mapped onto the right device";
  EXPECT_EQ(active.pendingMeasurementId(), id);
  EXPECT_EQ(active.stored()->file.parent_path(), f.views.storage->tesmarMaskDirPath()) << "a draft name in the mask folder";

  // A copy is needed here: a reference could follow a change, and the state would then be compared
  // with itself.
  const auto before = f.views.mask->state();
  EXPECT_FALSE(applyLiveMask(f.views, f.misfit, std::nullopt));
  EXPECT_EQ(f.views.mask->state(), before) << "a mask that does not fit changes nothing";
  // The mask fits, so the foreign measurement id alone is what refuses it.
  EXPECT_FALSE(applyLiveMask(f.views, f.rightOnly, std::nullopt, "another-measurement"));

  // Null clears the stored mask but is still an accepted change: the state stays bound to the
  // measurement id.
  ASSERT_TRUE(applyLiveMask(f.views, nullptr, std::nullopt));
  EXPECT_FALSE(f.views.mask->state().stored());
  EXPECT_EQ(f.views.mask->state().pendingMeasurementId(), id);

  ASSERT_TRUE(f.stopMeasuring());
  EXPECT_TRUE(applyLiveMask(f.views, f.threeAreas, f.dir.path() / "three.tesmarmask", id)) << "Done, same id";
  // Compares the pointers, so it is the very mask handed in, still naming L-OLD and R-OLD. While
  // measuring, a mapped mask was stored instead.
  EXPECT_EQ(f.views.mask->state().stored()->mask, f.threeAreas) << "not mapped once stopped";
  EXPECT_FALSE(applyLiveMask(f.views, f.threeAreas, std::nullopt)) << "no id of its own once stopped";

  f.measuring->add(ResetMeasuringState{});
  ASSERT_TRUE(f.waitFor([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }));
  EXPECT_FALSE(applyLiveMask(f.views, f.threeAreas, std::nullopt, id)) << "reset: the id is no longer current";
}

// The shown page of that type, once it is shown (the newest when there are several).
template <class Page>
Page* shownPage(const char* objectName) {
  // Looks again until a visible page has both the type and the object name, for at most 5 seconds.
  // The result is cleared in every round so that a page found earlier is not kept, and it is null
  // after a timeout, which callers must check.
  Page* found = nullptr;
  testing::waitUntil([&] {
    found = nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
      auto* page = dynamic_cast<Page*>(widget);
      if (page && page->objectName() == objectName && page->isVisible()) found = page;
    }
    return found != nullptr;
  }, 5000);
  return found;
}

// Collects the messages so that a test can look for one after the fact.
class LiveMaskMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages << message; }
  QStringList messages;
};

TEST(LiveMaskActionsTest, LibraryWhileMeasuringChoosesResetsAndOpensTheBoundEditor) {
  LiveMask f;
  // Written before the library opens, so that the list has exactly this one entry to wait for.
  const auto rightFile = f.writeToLibrary(f.rightOnly, "fore");
  ASSERT_TRUE(f.startMeasuring({f.left, f.right}));
  const std::string id = f.measuring->state().measuring()->measurementId;
  QWidget page;
  page.resize(900, 600);
  page.show();
  // Runs alongside the test from here on and ends only when the library is closed with its
  // continue button below.
  testing::Pending<bool> selection(librarySelection(&page, f.views));
  auto* library = shownPage<SelectTesmarMaskPage>("select-tesmar-mask-page");
  ASSERT_NE(library, nullptr);
  ASSERT_TRUE(testing::waitUntil([&] { return library->list()->count() == 1; }));
  EXPECT_NE(library->findChild<QToolButton*>("select-mask-edit"), nullptr) << "live: the active mask can be edited";
  // The mask has a part for the right layout only, so it fits B and not A: 1 of 2.
  EXPECT_TRUE(library->list()->item(0)->text().endsWith("Can be applied to 1 of 2 devices"))
      << library->list()->item(0)->text().toStdString();
  testing::saveScreenshot(library, "live_mask_library");

  // The list's own signal is emitted in place of a mouse click, so no item position is needed.
  Q_EMIT library->list()->itemClicked(library->list()->item(0));
  ASSERT_TRUE(testing::waitUntil([&] { return f.views.mask->state().stored() != nullptr; }));
  EXPECT_EQ(f.views.mask->state().stored()->file, rightFile);
  EXPECT_EQ(f.views.mask->state().pendingMeasurementId(), id);
  EXPECT_EQ(f.views.mask->state().stored()->mask->areas()[0].areasForDevices()[0].deviceId(), "B");

  // The mask already active again: the handler gets none and the mask is cleared.
  ASSERT_TRUE(testing::waitUntil([&] { return !library->isBusy(); }));
  Q_EMIT library->list()->itemClicked(library->list()->item(0));
  ASSERT_TRUE(testing::waitUntil([&] { return !f.views.mask->state().stored(); }));
  EXPECT_EQ(f.views.mask->state().pendingMeasurementId(), id);

  // Create new opens the editor bound to the measurement, on its devices.
  ASSERT_TRUE(testing::waitUntil([&] { return !library->isBusy(); }));
  library->findChild<QToolButton*>("select-mask-create")->click();
  auto* editor = shownPage<TesmarMaskPage>("tesmar-mask-page");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isMeasurementMode());
  ASSERT_TRUE(testing::waitUntil([&] { return editor->editor() != nullptr; }));
  // One configuration for each measuring device, A and B.
  EXPECT_EQ(editor->editor()->configurations().size(), 2u);
  testing::saveScreenshot(editor, "live_mask_editor");
  // Leaving the new mask unsaved applies it to the measurement as it is.
  QPointer<TesmarMaskPage> editorGuard(editor);
  // Leaving deletes the page. The QPointer taken before the click turns null then, while the plain
  // pointer must not be used any more.
  editor->findChild<QToolButton*>("mask-page-back")->click();
  auto* asked = testing::openDialog(kMaskSaveQuestionDialog);
  ASSERT_NE(asked, nullptr);
  asked->findChild<QPushButton*>(kMaskSaveDeclineButton)->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !editorGuard; }));
  // The second click on the list had cleared the mask, so what is stored now came from the editor.
  ASSERT_TRUE(f.views.mask->state().stored());
  EXPECT_EQ(f.views.mask->state().pendingMeasurementId(), id);

  ASSERT_TRUE(testing::waitUntil([&] { return !library->isBusy(); }));
  // Closing the library lets the coroutine finish; it has to be done before the page it was opened
  // on is destroyed.
  library->findChild<QPushButton*>("select-mask-continue")->click();
  ASSERT_TRUE(selection.waitDone(std::chrono::seconds(10)));
  ASSERT_TRUE(f.stopMeasuring());
}

TEST(LiveMaskActionsTest, AnEditorOpenedWhileMeasuringSavesAfterTheStopButNotAfterAReset) {
  LiveMask f;
  f.views.mask->setMask(f.threeAreas, f.dir.path() / "three.tesmarmask");
  ASSERT_TRUE(f.startMeasuring({f.left, f.right}));
  QWidget page;
  LiveMaskMessenger messenger;
  SnackBarMessenger::provide(&page, &messenger);
  page.resize(900, 600);
  page.show();
  int round = 0;
  // The first round uses the measurement started above and the second starts its own. The stop
  // comes first, as its saved mask is then the active one for the second round.
  for (const bool resetFirst : {false, true}) {
    SCOPED_TRACE(resetFirst ? "reset before saving" : "stopped before saving");
    messenger.messages.clear();
    if (resetFirst) ASSERT_TRUE(f.startMeasuring({f.left, f.right}));
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine, whereas captures would be gone with the temporary lambda once it first
    // suspends.
    testing::Pending<bool> opening([](QWidget* at, MeasuringViews views) -> QCoro::Task<bool> {
      co_await openLiveMaskEditor(at, std::move(views));
      co_return true;
    }(&page, f.views));
    auto* editor = shownPage<TesmarMaskPage>("tesmar-mask-page");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return editor->editor() != nullptr; }));
    EXPECT_EQ(editor->editor()->mask()->areas().size(), 3u) << "the active mask, on the measuring devices";
    // The editor is already open at this point, so it holds the id of a measurement that ends
    // underneath it.
    ASSERT_TRUE(f.stopMeasuring());
    if (resetFirst) {
      f.measuring->add(ResetMeasuringState{});
      ASSERT_TRUE(f.waitFor([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }));
    }
    QPointer<TesmarMaskPage> guard(editor);
    editor->findChild<QPushButton*>("editor-continue")->click();
    ASSERT_TRUE(testing::waitUntil([&] { return editor->findChild<QLineEdit*>("mask-save-name") != nullptr; }));
    // Counts up to give each round a name of its own: live-1 after the stop, live-2 after the
    // reset.
    editor->findChild<QLineEdit*>("mask-save-name")->setText(QString("live-%1").arg(++round));
    editor->findChild<QPushButton*>("mask-save-button")->click();
    if (resetFirst) {
      // The reset made the editor's measurement id outdated, so the mask is not applied and the
      // user is told.
      ASSERT_TRUE(testing::waitUntil([&] { return messenger.messages.contains("Error"); }));
      EXPECT_TRUE(guard) << "the page stays";
      testing::saveScreenshot(editor, "live_mask_editor_error");
      // The failed save leaves the page open, so it is closed here; otherwise the wait for the
      // coroutine below would time out.
      editor->onClose();
    } else {
      ASSERT_TRUE(testing::waitUntil([&] { return !guard; }));
      EXPECT_TRUE(f.views.mask->state().pendingMeasurementId().has_value());
      EXPECT_EQ(f.views.mask->state().stored()->file.filename(), "live-1.tesmarmask");
    }
    ASSERT_TRUE(opening.waitDone(std::chrono::seconds(10)));
    // After the stop the measurement is still in its finished state. It is brought back to idle so
    // that the next round can start one.
    if (!resetFirst) {
      f.measuring->add(ResetMeasuringState{});
      ASSERT_TRUE(f.waitFor([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }));
    }
  }
}

TEST(LiveMaskActionsTest, WithoutAMeasurementTheLibraryResetsWithoutBinding) {
  LiveMask f;
  const auto file = f.writeToLibrary(f.threeAreas, "three");
  // An active mask is needed first, because the test is about taking it away with the reset
  // button.
  f.views.mask->setMask(f.threeAreas, file);
  QWidget page;
  page.resize(900, 600);
  page.show();
  testing::Pending<bool> selection(librarySelection(&page, f.views));
  auto* library = shownPage<SelectTesmarMaskPage>("select-tesmar-mask-page");
  ASSERT_NE(library, nullptr);
  ASSERT_TRUE(testing::waitUntil([&] { return library->list()->count() == 1; }));
  auto* reset = library->findChild<QToolButton*>("select-mask-reset");
  ASSERT_TRUE(testing::waitUntil([&] { return reset->isEnabled(); }));
  reset->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !f.views.mask->state().stored(); }));
  // With no measurement there is no id to bind to, unlike the cleared mask in the measuring case.
  EXPECT_FALSE(f.views.mask->state().pendingMeasurementId());
  ASSERT_TRUE(testing::waitUntil([&] { return !library->isBusy(); }));
  library->findChild<QToolButton*>("select-mask-create")->click();
  auto* editor = shownPage<TesmarMaskPage>("tesmar-mask-page");
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(editor->isMeasurementMode()) << "the plain editor";
  EXPECT_EQ(editor->cubit().step(), TesmarMaskCreationStep::initial) << "it starts with the choice of configurations";
  // No dialog is answered here: nothing has been drawn yet, so leaving is expected to need no
  // question.
  editor->findChild<QToolButton*>("mask-page-back")->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !library->isBusy(); }));
  library->findChild<QPushButton*>("select-mask-continue")->click();
  ASSERT_TRUE(selection.waitDone(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quantorium
