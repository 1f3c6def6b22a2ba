#pragma once
// The mask tab's editor as a person uses it: one area drawn with the marquee across the sensors,
// then the mask saved under a name.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include "end_to_end_support.h"
#include "mask_pages/tesmar_area_select_cells.h"
#include "mask_pages/tesmar_mask_page.h"
#include "pressure_views/tesmar_geometry_selectors.h"

namespace quantorium::testing::e2e {

// A marquee from the left to the right edge over the upper half of the sensors' picture.
inline void drawOneArea(TesmarMaskPage* wizard) {
  auto* editor = wizard->editor();
  ASSERT_NE(editor, nullptr);
  settle();
  auto* layer = editor->currentSelector()->marqueeLayer();
  const QRect r = layer->rect();
  const QPoint from = r.topLeft() + QPoint(r.width() / 20, r.height() / 5);
  const QPoint to = r.topLeft() + QPoint(r.width() * 19 / 20, r.height() / 2);
  QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(layer, (from + to) / 2);
  QTest::mouseMove(layer, to);
  QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, to);
  ASSERT_TRUE(pump([&] {
    std::size_t cells = 0;
    for (const auto& part : editor->mask()->areas()[0].areasForDevices()) cells += part.activeCells().size();
    return cells > 0 && !editor->state().isSelecting();
  }));
}

inline void saveMask(TesmarMaskPage* wizard, const QString& name) {
  click(shownNamed<QAbstractButton>(wizard->editor(), "editor-continue"));
  QLineEdit* field = nullptr;
  ASSERT_TRUE(pump([&] { return (field = shownNamed<QLineEdit>(wizard, "mask-save-name")) != nullptr; }));
  field->setText(name);
  click(shownNamed<QAbstractButton>(wizard, "mask-save-button"));
  ASSERT_TRUE(pump([&] { return wizard->cubit().step() == TesmarMaskCreationStep::fileCreated; }));
}

}  // namespace quantorium::testing::e2e
